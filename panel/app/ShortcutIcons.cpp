/*
 * Turns the shortcut icon strips on the frame's four sides between the editor's form (millimetres,
 * gaps, actions) and the frame's ButtonRect records, and records the touches that calibrate them.
 * LoadShortcuts spreads the frame's packed records into slots indexed by side, LoadSide and
 * StoreSide convert one slot, CheckShortcuts decides whether a write is due, and ApplyShortcuts
 * packs the chosen sides again. ShortcutCapture needs the layouts stored first: OnTouches follows
 * one contact, and Tick turns a steady hold into two points per side, then maps them all at the
 * end. The key table serves both key capture and the text shown for an action.
 */
#include "ShortcutIcons.h"

#include "CalibrationMath.h"

#include <algorithm>
#include <cstdio>

namespace panel {

// Takes exactly one side bit. Any other value, 0 or a mix of bits included, falls through to the
// bottom side.
uint8_t SidePosition(uint32_t sideBit)
{
    switch (sideBit) {
    case SideLeft: return PosLeft;
    case SideRight: return PosRight;
    case SideTop: return PosTop;
    default: return PosBottom;
    }
}

// Inverse of SidePosition, except that an unknown position gives 0, so OR-ing the result into a
// mask adds nothing.
uint32_t SideBitOf(uint8_t buttonPos)
{
    switch (buttonPos) {
    case PosLeft: return SideLeft;
    case PosTop: return SideTop;
    case PosRight: return SideRight;
    case PosBottom: return SideBottom;
    default: return 0;
    }
}

// A vertical strip stacks its icons along Top and Bottom; every other position counts as
// horizontal and runs along Left and Right.
bool IsVerticalSide(uint8_t buttonPos) { return buttonPos == PosLeft || buttonPos == PosRight; }

// Each row is the HID keyboard usage, the Windows virtual-key code and the name shown. Row order
// matters: both lookups and CaptureKeys take the first match. Keypad rows share usages with the
// main row, so 0x1E finds the keypad "1", which has the same name; 0x46 finds "Prt" before
// "PrtSc". The virtual-key codes are unique, and the modifiers have no row.
const std::array<KeyName, 93> kKeyNameTable = {{
    {0x29, 0x1B, "Esc"},    {0x3A, 0x70, "F1"},      {0x3B, 0x71, "F2"},    {0x3C, 0x72, "F3"},
    {0x3D, 0x73, "F4"},     {0x3E, 0x74, "F5"},      {0x3F, 0x75, "F6"},    {0x40, 0x76, "F7"},
    {0x41, 0x77, "F8"},     {0x42, 0x78, "F9"},      {0x43, 0x79, "F10"},   {0x44, 0x7A, "F11"},
    {0x45, 0x7B, "F12"},    {0x46, 0x2A, "Prt"},     {0x48, 0x13, "Pause"}, {0x49, 0x2D, "Ins"},
    {0x4C, 0x2E, "Del"},    {0x2A, 0x08, "Back"},    {0x2B, 0x09, "Tab"},   {0x4A, 0x24, "Home"},
    {0x4D, 0x23, "End"},    {0x52, 0x26, "Up"},      {0x51, 0x28, "Down"},  {0x50, 0x25, "Left"},
    {0x4F, 0x27, "Right"},  {0x2C, 0x20, "Space"},   {0x28, 0x0D, "Enter"}, {0x4B, 0x21, "PgUp"},
    {0x4E, 0x22, "PgDn"},   {0x39, 0x14, "CapsLk"},  {0x47, 0x91, "ScrLk"}, {0x46, 0x2C, "PrtSc"},
    // Numeric keypad: the main-row digits' codes.
    {0x27, 0x60, "0"},      {0x1E, 0x61, "1"},       {0x1F, 0x62, "2"},     {0x20, 0x63, "3"},
    {0x21, 0x64, "4"},      {0x22, 0x65, "5"},       {0x23, 0x66, "6"},     {0x24, 0x67, "7"},
    {0x25, 0x68, "8"},      {0x26, 0x69, "9"},       {0x2E, 0x6B, "+"},     {0x2D, 0x6D, "-"},
    {0x37, 0x6E, "."},      {0x38, 0x6F, "/"},
    {0x33, 0xBA, ";"},      {0x38, 0xBF, "/"},       {0x35, 0xC0, "`"},     {0x2F, 0xDB, "["},
    {0x31, 0xDC, "\\"},     {0x30, 0xDD, "]"},       {0x34, 0xDE, "'"},     {0x2E, 0xBB, "+"},
    {0x2D, 0xBD, "-"},      {0x36, 0xBC, ","},       {0x37, 0xBE, "."},
    {0x1E, '1', "1"},       {0x1F, '2', "2"},        {0x20, '3', "3"},      {0x21, '4', "4"},
    {0x22, '5', "5"},       {0x23, '6', "6"},        {0x24, '7', "7"},      {0x25, '8', "8"},
    {0x26, '9', "9"},       {0x27, '0', "0"},
    {0x04, 'A', "A"},       {0x05, 'B', "B"},        {0x06, 'C', "C"},      {0x07, 'D', "D"},
    {0x08, 'E', "E"},       {0x09, 'F', "F"},        {0x0A, 'G', "G"},      {0x0B, 'H', "H"},
    {0x0C, 'I', "I"},       {0x0D, 'J', "J"},        {0x0E, 'K', "K"},      {0x0F, 'L', "L"},
    {0x10, 'M', "M"},       {0x11, 'N', "N"},        {0x12, 'O', "O"},      {0x13, 'P', "P"},
    {0x14, 'Q', "Q"},       {0x15, 'R', "R"},        {0x16, 'S', "S"},      {0x17, 'T', "T"},
    {0x18, 'U', "U"},       {0x19, 'V', "V"},        {0x1A, 'W', "W"},      {0x1B, 'X', "X"},
    {0x1C, 'Y', "Y"},       {0x1D, 'Z', "Z"},
}};

// Null for a code without a row, 0 included. The pointer goes into the static table, so nobody
// frees it.
const KeyName* KeyByCode(uint8_t code)
{
    for (const KeyName& k : kKeyNameTable)
        if (k.code == code)
            return &k;
    return nullptr;
}

// Null for keys without a row; that is how CaptureKeys leaves out a modifier pressed by itself.
const KeyName* KeyByVk(int vk)
{
    for (const KeyName& k : kKeyNameTable)
        if (k.vk == vk)
            return &k;
    return nullptr;
}

namespace {

// Widens byte by byte, so it suits ASCII only. The cast through unsigned char keeps a byte above
// 0x7F from being sign-extended.
std::u16string u16(const char* s)
{
    std::u16string r;
    while (*s)
        r.push_back(char16_t(static_cast<unsigned char>(*s++)));
    return r;
}

// Puts the plus sign only between parts, so callers can add any subset without tracking which one
// came first.
void addPart(std::u16string& text, const char* part)
{
    if (!text.empty())
        text += u'+';
    text += u16(part);
}

// Upper case without leading zeros, 0 giving "0x0". The longest result is ten characters and the
// terminator, which fits the buffer.
std::u16string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return u16(b);
}

} // namespace

// Builds the action and its text together from the keys held now. Modifiers become flags, and at
// most two other keys are kept. With Ctrl and A held and B pressed, key1 is 0x04, key2 is 0x05 and
// the text is "Ctrl+A+B".
IconAction CaptureKeys(const std::set<int>& down, int pressedVk, std::u16string& text)
{
    IconAction a;
    a.flags = KeyCombination;
    text.clear();
    const auto isDown = [&](int vk) { return down.count(vk) != 0; };
    if (isDown(VkControl)) {
        a.flags |= KeyCtrl;
        addPart(text, "Ctrl");
    }
    if (isDown(VkMenu)) {
        a.flags |= KeyAlt;
        addPart(text, "Alt");
    }
    if (isDown(VkShift)) {
        a.flags |= KeyShift;
        addPart(text, "Shift");
    }
    if (isDown(VkLWin) || isDown(VkRWin)) {
        a.flags |= KeyWin;
        addPart(text, "WIN");
    }
    // The first key is the held one that comes earliest in the table, not the one pressed
    // earliest.
    const KeyName* first = nullptr;
    for (const KeyName& k : kKeyNameTable) {
        if (isDown(k.vk)) {
            first = &k;
            break;
        }
    }
    if (first) {
        a.key1 = first->code;
        addPart(text, first->name);
    }
    // The key just pressed is added only when it is not already key1, so a single key is not
    // listed twice.
    if (!first || first->vk != pressedVk) {
        if (const KeyName* k = KeyByVk(pressedVk)) {
            a.key2 = k->code;
            addPart(text, k->name);
        }
    }
    return a;
}

// 0 is a key combination, 1 a broadcast message, 2 a window message and -1 none of them. When
// several flags are set the first test wins. Callers use "> 0" to mean either kind of message.
int ActionType(const IconAction& a)
{
    if (a.flags & KeyCombination)
        return 0;
    if (a.flags & KeyBroadcastMessage)
        return 1;
    if (a.flags & KeyWindowMessage)
        return 2;
    return -1;
}

std::u16string ActionText(const IconAction& a)
{
    std::u16string text;
    switch (ActionType(a)) {
    case 0:
        if (a.flags & KeyCtrl)
            addPart(text, "Ctrl");
        if (a.flags & KeyAlt)
            addPart(text, "Alt");
        if (a.flags & KeyShift)
            addPart(text, "Shift");
        if (a.flags & KeyWin)
            addPart(text, "WIN");
        // Code 0 means no key in that place; a code without a table row is left out of the text.
        for (uint16_t key : {a.key1, a.key2})
            if (key)
                if (const KeyName* k = KeyByCode(uint8_t(key)))
                    addPart(text, k->name);
        return text;
    case 1:
    case 2:
        // A broadcast has no message id of its own, so its second field is always 0x0, as in
        // "Name,0x0,0x1,0x2".
        return a.name + u',' + hex(ActionType(a) == 2 ? a.msgId : 0) + u',' + hex(a.wparam) + u',' + hex(a.lparam);
    default: return text;
    }
}

// The flags decide which fields of the record are read; fields belonging to another action type
// are ignored. With no type flag only the flags are carried over.
IconAction ActionFromInfo(const ButtonInfo& info)
{
    IconAction a;
    a.flags = info.KeyConfig;
    const int type = ActionType(a);
    if (type == 0) {
        a.key1 = info.Key1;
        a.key2 = info.Key2;
    } else if (type > 0) {
        a.configured = true;
        a.name = NameText(info.Name);
        a.wparam = uint32_t(info.WPARAM);
        a.lparam = uint32_t(info.LPARAM);
        if (type == 2)
            a.msgId = uint32_t(info.MsgId);
    }
    return a;
}

// Keeps what can form a number of up to ten characters, room for "0x" and eight hex digits. An x
// counts only as the second character, and hex letters only from the third on, in upper case.
// "0xffz1" becomes "0xFF1".
std::u16string FilterNumberText(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text) {
        if (out.size() >= 10)
            break;
        if (c >= u'0' && c <= u'9')
            out += c;
        else if (out.size() == 1 && (c == u'x' || c == u'X'))
            out += u'x';
        else if (out.size() >= 2 && c >= u'A' && c <= u'F')
            out += c;
        else if (out.size() >= 2 && c >= u'a' && c <= u'f')
            out += char16_t(c - u'a' + u'A');
    }
    return out;
}

// Reads hex when the text starts with 0x or holds a letter from a to f anywhere, so "12" is 12 but
// "12E" is 302. Reading stops at the first character that is not a digit of the base; empty text
// gives 0. Values past 32 bits wrap around.
uint32_t ParseNumber(const std::u16string& text)
{
    const bool hexText = text.rfind(u"0x", 0) == 0 || text.rfind(u"0X", 0) == 0 ||
                         std::any_of(text.begin(), text.end(), [](char16_t c) {
                             return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
                         });
    size_t i = hexText && text.size() >= 2 && (text[1] == u'x' || text[1] == u'X') ? 2 : 0;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hexText && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hexText && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        v = v * (hexText ? 16 : 10) + uint32_t(d);
    }
    return v;
}

// Lays the icons out in tenths of a millimetre. Three icons 10 mm high with 5 mm gaps on a
// vertical side start at 0, 150 and 300, and the strip is 400 long. Every check comes before the
// first write, so a refused layout leaves rect as it was.
bool StoreSide(const SideLayout& l, ButtonRect& rect)
{
    if (l.count < 1 || l.count > int(kMaxIcons) || l.widthMm < 1 || l.heightMm < 1 || l.buttonPos > 3)
        return false;
    const bool vertical = IsVerticalSide(l.buttonPos);
    const int64_t w = int64_t(l.widthMm) * 10, h = int64_t(l.heightMm) * 10;
    const int64_t d = vertical ? l.heightMm : l.widthMm;
    // p(i) in 64 bits: a strip longer than the records' 16-bit fields is refused.
    std::vector<int64_t> p(size_t(l.count) + 1, 0);
    for (int i = 0; i < l.count; ++i) {
        // A missing gap counts as 0, and nothing is added after the last icon, so the final p is
        // the strip's full length.
        const int64_t g = i + 1 < l.count && size_t(i) < l.spacingMm.size() ? l.spacingMm[size_t(i)] : 0;
        p[size_t(i) + 1] = p[size_t(i)] + (d + g) * 10;
        // Icon edges are stored as int16_t. The lower bound catches negative gaps that would move
        // an icon before the strip's start.
        if (p[size_t(i) + 1] > 32767 || p[size_t(i) + 1] < 0)
            return false;
    }
    if (w > 32767 || h > 32767)
        return false;
    const int64_t length = p[size_t(l.count)];
    rect.AreaId = uint8_t(0xB0 + l.buttonPos);
    rect.ButtonPos = l.buttonPos;
    rect.ButtonRow = uint8_t(vertical ? l.count : 1);
    rect.ButtonCol = uint8_t(vertical ? 1 : l.count);
    rect.ButtonWidth = uint16_t(w);
    rect.ButtonHeight = uint16_t(h);
    rect.RectWidth = uint16_t(vertical ? w : length);
    rect.RectHeight = uint16_t(vertical ? length : h);
    for (size_t i = 0; i < kMaxIcons; ++i) {
        ButtonInfo& b = rect.Icons[i];
        // Slots past the count keep their old content; LoadSide reads only as many as rows times
        // columns.
        if (i >= size_t(l.count))
            continue;
        // Cleared first, so a former key or message does not survive under the new action type.
        b = ButtonInfo{};
        const int16_t pi = int16_t(p[i]);
        if (vertical) {
            b.Left = 0;
            b.Top = pi;
            b.Right = int16_t(w);
            b.Bottom = int16_t(pi + h);
        } else {
            b.Left = pi;
            b.Top = 0;
            b.Right = int16_t(pi + w);
            b.Bottom = int16_t(h);
        }
        const IconAction a = i < l.actions.size() ? l.actions[i] : IconAction{};
        b.KeyConfig = a.flags;
        const int type = ActionType(a);
        if (type == 0) {
            b.Key1 = uint8_t(a.key1);
            b.Key2 = uint8_t(a.key2);
            b.Key3 = 0;
        } else if (type > 0) {
            SetName(b.Name, a.name);
            b.WPARAM = int32_t(a.wparam);
            b.LPARAM = int32_t(a.lparam);
            if (type == 2)
                b.MsgId = int32_t(a.msgId);
        }
    }
    return true;
}

// Reverse of StoreSide. Gaps are not stored, so they come from neighbouring edges: a Bottom of 100
// and a next Top of 150 give 5 mm. Division drops tenths. An icon count of 0 or above kMaxIcons
// returns false with l untouched.
bool LoadSide(const ButtonRect& rect, SideLayout& l)
{
    const int n = int(rect.ButtonRow) * rect.ButtonCol;
    if (n == 0 || n > int(kMaxIcons))
        return false;
    l.buttonPos = rect.ButtonPos;
    l.count = n;
    l.widthMm = rect.ButtonWidth / 10;
    l.heightMm = rect.ButtonHeight / 10;
    l.actions.assign(size_t(n), {});
    l.spacingMm.assign(size_t(n), 0);
    const bool vertical = IsVerticalSide(rect.ButtonPos);
    for (int i = 0; i < n; ++i) {
        const ButtonInfo& b = rect.Icons[size_t(i)];
        l.actions[size_t(i)] = ActionFromInfo(b);
        if (i + 1 < n) {
            const ButtonInfo& next = rect.Icons[size_t(i) + 1];
            l.spacingMm[size_t(i)] = vertical ? (next.Top - b.Bottom) / 10 : (next.Left - b.Right) / 10;
        }
    }
    return true;
}

bool LayoutSaved(const ButtonRect& r)
{
    return r.ButtonRow && r.ButtonCol && r.ButtonWidth && r.ButtonHeight && r.RectWidth && r.RectHeight;
}

// One non-zero field is enough; all six at zero means the side was not placed.
bool PositionsCalibrated(const ButtonRect& r)
{
    return r.TouchCoordinateX || r.TouchCoordinateY || r.TouchHorCoordinateDx || r.TouchHorCoordinateDy ||
           r.TouchVerCoordinateDx || r.TouchVerCoordinateDy;
}

// Stops at the first chosen side that fails, layout before calibration. `side` is also set for
// sides that pass, so it names a culprit only with Unconfigured or Uncalibrated.
OkResult CheckShortcuts(const DeviceConfig& edit, const DeviceConfig& frame, uint32_t sideMask, uint8_t* side)
{
    for (uint32_t bit : kSideOrder) {
        if (!(sideMask & bit))
            continue;
        const ButtonRect& r = edit.ButtonRects[SidePosition(bit)];
        if (side)
            *side = SidePosition(bit);
        if (!LayoutSaved(r))
            return OkResult::Unconfigured;
        if (!PositionsCalibrated(r))
            return OkResult::Uncalibrated;
    }
    return edit.ButtonRects == frame.ButtonRects ? OkResult::Unchanged : OkResult::Write;
}

// Packs the chosen sides into the leading slots without gaps, in kSideOrder. The count is copied
// from edit, not worked out from the mask, so the caller must have set it to match.
void ApplyShortcuts(const DeviceConfig& edit, uint32_t sideMask, DeviceConfig& frame)
{
    frame.ButtonRectCount = edit.ButtonRectCount;
    size_t at = 0;
    for (uint32_t bit : kSideOrder)
        if (sideMask & bit)
            frame.ButtonRects[at++] = edit.ButtonRects[SidePosition(bit)];
}

uint32_t LoadShortcuts(const DeviceConfig& frame, DeviceConfig& edit)
{
    edit = DeviceConfig{};
    uint32_t mask = 0;
    // The count comes from the frame's record, so it is limited before it is used to index the
    // array.
    const size_t count = std::min<size_t>(frame.ButtonRectCount, kMaxButtonRects);
    for (size_t i = 0; i < count; ++i) {
        const ButtonRect& r = frame.ButtonRects[i];
        // A position outside the four sides would index past the table.
        if (r.ButtonPos > 3)
            continue;
        mask |= SideBitOf(r.ButtonPos);
        // From here the index is the side, not the record's place. If two records name the same
        // side, the later one stays.
        edit.ButtonRects[r.ButtonPos] = r;
    }
    edit.ButtonRectCount = frame.ButtonRectCount;
    return mask;
}

ShortcutCapture::ShortcutCapture(uint8_t sideMask)
{
    static constexpr struct {
        uint32_t bit;
        uint8_t side;
        uint32_t first, last;
    } kSteps[] = {{SideLeft, PosLeft, 272, 273},
                  {SideRight, PosRight, 274, 275},
                  {SideTop, PosTop, 276, 277},
                  {SideBottom, PosBottom, 278, 279}};
    // One step per chosen side, in the table's order. An empty mask leaves no steps: FirstPrompt
    // gives 0 and Tick does nothing.
    for (const auto& s : kSteps) {
        if (sideMask & s.bit) {
            Step st;
            st.side = s.side;
            st.firstPrompt = s.first;
            st.lastPrompt = s.last;
            steps_.push_back(st);
        }
    }
}

uint32_t ShortcutCapture::FirstPrompt() const { return steps_.empty() ? 0 : steps_[0].firstPrompt; }

int ShortcutCapture::bar() const
{
    std::lock_guard lock(lock_);
    return bar_;
}

// Follows a single contact, treating state 2 as lifted. The first live contact is captured, later
// samples refine it, and its loss releases it.
void ShortcutCapture::OnTouches(const TouchList& list, uint32_t device, int16_t rawX, int16_t rawY)
{
    std::lock_guard lock(lock_);
    if (!captured_) {
        // After a point is taken the same contact must lift first; otherwise a finger still
        // resting there would also fill the next point. The list that reports the lift starts no
        // capture itself.
        if (waitLift_) {
            for (const TouchPoint* p = list.head; p; p = p->next)
                if (p->id == contact_ && p->state == 2)
                    waitLift_ = false;
            return;
        }
        for (const TouchPoint* p = list.head; p; p = p->next) {
            if (p->state == 2)
                continue;
            extentX_ = rawX;
            extentY_ = rawY;
            contact_ = p->id;
            device_ = device;
            x_ = p->x;
            y_ = p->y;
            captured_ = held_ = true;
            return;
        }
        return;
    }
    if (device != device_)
        return;
    for (const TouchPoint* p = list.head; p; p = p->next) {
        if (p->id == contact_ && p->state != 2) {
            // Running average in which each new sample weighs half: from 100, two samples of 200
            // give 150, then 175.
            x_ = (x_ + p->x) / 2;
            y_ = (y_ + p->y) / 2;
            return;
        }
    }
    // The contact lifted or left the list, so the next Tick sets the bar back to 0 and the hold
    // starts over.
    captured_ = held_ = false;
}

// Advances the hold by one timer step. Fifty ticks bring the bar from 0 to 100, each storing the
// averaged position again, and the following tick accepts the point. A side needs two points,
// stage 0 and then stage 1.
ShortcutCapture::TickResult ShortcutCapture::Tick(DeviceConfig& edit)
{
    std::lock_guard lock(lock_);
    TickResult result;
    if (done_ || current_ >= steps_.size())
        return result;
    if (!captured_ || !held_) {
        bar_ = 0;
        return result;
    }
    Step& s = steps_[current_];
    if (bar_ < 100) {
        (s.stage == 0 ? s.x1 : s.x2) = int16_t(x_);
        (s.stage == 0 ? s.y1 : s.y2) = int16_t(y_);
        bar_ += 2;
        return result;
    }
    if (s.stage == 0) {
        s.stage = 1;
    } else {
        ++current_;
    }
    if (current_ < steps_.size()) {
        const Step& next = steps_[current_];
        result.prompt = next.stage == 0 ? next.firstPrompt : next.lastPrompt;
        bar_ = 0;
        // Lets go of the contact but keeps contact_, which OnTouches needs to recognise its lift.
        captured_ = held_ = false;
        waitLift_ = true;
        return result;
    }
    // Sides are mapped only once all points are in, so stopping early leaves edit unchanged. The
    // extents are those of the latest capture and serve every side.
    for (const Step& st : steps_) {
        ButtonRect& r = edit.ButtonRects[st.side];
        StripCalInput in;
        in.AreaId = r.AreaId;
        in.ButtonPos = r.ButtonPos;
        in.ButtonRow = r.ButtonRow;
        in.ButtonCol = r.ButtonCol;
        in.RectWidth = r.RectWidth;
        in.RectHeight = r.RectHeight;
        in.extentX = extentX_;
        in.extentY = extentY_;
        in.x1 = st.x1;
        in.x2 = st.x2;
        in.y1 = st.y1;
        in.y2 = st.y2;
        DesignCentres(r, in);
        MapShortcutRect(in, r);
        // Still all zero after mapping means the side could not be placed; the text number depends
        // on whether its layout was complete.
        if (!PositionsCalibrated(r))
            result.unplaced.push_back({st.side, LayoutSaved(r) ? 294u : 305u});
    }
    done_ = true;
    // "Completed" only when every side was placed.
    if (result.unplaced.empty())
        result.prompt = 280;
    // Set even when some sides were not placed, so the caller must look at `unplaced` as well.
    result.finished = true;
    return result;
}

} // namespace panel
