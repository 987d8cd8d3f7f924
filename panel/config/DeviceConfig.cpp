/*
 * Converts a DeviceConfig between memory and its byte forms, and fills in its defaults. The fixed
 * image gives each field a set offset and each array its full room, while the packed record has a
 * 28-byte head, the rectangles in use and then tagged items for what is not zero or empty. Both
 * forms share the rectangle and strip-header helpers, so a layout change there reaches both. Each
 * writer has a reader that must mirror it byte for byte. The config can also carry its own packed
 * record inside it, which has to be refreshed after the fields change. A short record holds a few
 * settings and is written here but not read.
 */
#include "DeviceConfig.h"

#include "platform/bytes/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace panel {

// The first test that hits wins, so a byte with the bits for both a key combination and a message
// counts as a key combination. Writers and readers both ask here, which keeps them agreed on how
// an icon's bytes are laid out.
IconKind IconKindOf(uint8_t keyConfig)
{
    if (keyConfig & KeyCombination)
        return IconKind::KeyCombination;
    if (keyConfig & KeyBroadcastMessage)
        return IconKind::BroadcastMessage;
    if (keyConfig & KeyWindowMessage)
        return IconKind::WindowMessage;
    return IconKind::None;
}

// Stops at the first zero or at kMaxNameChars, so a name that fills its array without a zero still
// ends.
size_t NameLength(const Name16& name)
{
    size_t n = 0;
    while (n < kMaxNameChars && name[n] != 0)
        ++n;
    return n;
}

std::u16string NameText(const Name16& name) { return std::u16string(name.data(), NameLength(name)); }

// Clears the whole array first, so no tail of a longer old name stays behind in the fixed image,
// which stores every character slot. Text is cut at kMaxNameChars or at its first zero, whichever
// comes sooner.
void SetName(Name16& name, std::u16string_view text)
{
    name.fill(0);
    const size_t n = std::min(text.size(), kMaxNameChars);
    for (size_t i = 0; i < n && text[i] != 0; ++i)
        name[i] = text[i];
}

// Multiplies in size_t and gives 0 when the product exceeds the Icons array, so a loop up to this
// count stays inside it. With room for 32 icons, 5 rows of 6 give 30, but 5 rows of 7 give 0
// rather than 32.
size_t ButtonRect::IconCount() const
{
    const size_t n = static_cast<size_t>(ButtonRow) * ButtonCol;
    return n <= kMaxIcons ? n : 0;
}

// ---- record images ----------------------------------------------------------

void WriteCalRect(const CalRect& r, uint8_t* o)
{
    bytes::PutU32(o + 0, r.TuioAddress);
    bytes::PutU16(o + 4, r.TuioWord);
    bytes::PutU16(o + 6, r.FlashWord);
    o[8] = r.Protocol;
    o[9] = r.TouchRectId;
    o[10] = r.MonitorId;
    o[11] = r.MonitorRotate;
    // The eight values are stored in this order from offset 12, four bytes apart, so the last one
    // ends at 44 where the stretch bytes begin. ReadCalRect lists the same fields in the same
    // order; the two lists must change together.
    const int32_t v[8] = {r.MonitorVirtualX, r.MonitorVirtualY, r.MonitorVirtualWidth,
                          r.MonitorVirtualHeight, r.VirtualCoordrdinateX, r.VirtualCoordrdinateY,
                          r.VirtualCoordinateWidth, r.VirtualCoordinateHeight};
    for (int i = 0; i < 8; ++i)
        bytes::PutI32(o + 12 + 4 * i, v[i]);
    o[44] = static_cast<uint8_t>(r.StretchLeft);
    o[45] = static_cast<uint8_t>(r.StretchRight);
    o[46] = static_cast<uint8_t>(r.StretchTop);
    o[47] = static_cast<uint8_t>(r.StretchBottom);
    // Six 16-bit values from offset 48 end at 60, the size that UnpackConfig counts for each
    // calibration rectangle.
    const int16_t t[6] = {r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx,
                          r.TouchHorCoordinateDy, r.TouchVerCoordinateDx, r.TouchVerCoordinateDy};
    for (int i = 0; i < 6; ++i)
        bytes::PutI16(o + 48 + 2 * i, t[i]);
}

// Reads byte by byte through the helpers instead of casting the pointer, because the rectangles
// start at odd offsets such as 107 in the fixed image.
CalRect ReadCalRect(const uint8_t* p)
{
    CalRect r;
    r.TuioAddress = bytes::GetU32(p + 0);
    r.TuioWord = bytes::GetU16(p + 4);
    r.FlashWord = bytes::GetU16(p + 6);
    r.Protocol = p[8];
    r.TouchRectId = p[9];
    r.MonitorId = p[10];
    r.MonitorRotate = p[11];
    int32_t* v[8] = {&r.MonitorVirtualX, &r.MonitorVirtualY, &r.MonitorVirtualWidth,
                     &r.MonitorVirtualHeight, &r.VirtualCoordrdinateX, &r.VirtualCoordrdinateY,
                     &r.VirtualCoordinateWidth, &r.VirtualCoordinateHeight};
    for (int i = 0; i < 8; ++i)
        *v[i] = bytes::GetI32(p + 12 + 4 * i);
    // The cast back to a signed byte restores negative stretches: a stored 255 becomes -1.
    r.StretchLeft = static_cast<int8_t>(p[44]);
    r.StretchRight = static_cast<int8_t>(p[45]);
    r.StretchTop = static_cast<int8_t>(p[46]);
    r.StretchBottom = static_cast<int8_t>(p[47]);
    int16_t* t[6] = {&r.TouchCoordinateX, &r.TouchCoordinateY, &r.TouchHorCoordinateDx,
                     &r.TouchHorCoordinateDy, &r.TouchVerCoordinateDx, &r.TouchVerCoordinateDy};
    for (int i = 0; i < 6; ++i)
        *t[i] = bytes::GetI16(p + 48 + 2 * i);
    return r;
}

// The order is left, right, top, bottom, unlike an icon's left, top, right, bottom. With the
// contact byte the record takes 9 bytes.
void WriteTouchRect(const TouchRect& r, uint8_t* o)
{
    bytes::PutI16(o + 0, r.Left);
    bytes::PutI16(o + 2, r.Right);
    bytes::PutI16(o + 4, r.Top);
    bytes::PutI16(o + 6, r.Bottom);
    o[8] = r.MaxContacts;
}

TouchRect ReadTouchRect(const uint8_t* p)
{
    return TouchRect{bytes::GetI16(p), bytes::GetI16(p + 2), bytes::GetI16(p + 4), bytes::GetI16(p + 6), p[8]};
}

// Takes 24 bytes: four single bytes, four 16-bit sizes and six 16-bit coordinates. WriteButtonItem
// relies on row and column being bytes 2 and 3, and UnpackButtonItem reads them there before it
// accepts a strip.
void WriteButtonRectHeader(const ButtonRect& r, uint8_t* o)
{
    o[0] = r.AreaId;
    o[1] = r.ButtonPos;
    o[2] = r.ButtonRow;
    o[3] = r.ButtonCol;
    bytes::PutU16(o + 4, r.ButtonWidth);
    bytes::PutU16(o + 6, r.ButtonHeight);
    bytes::PutU16(o + 8, r.RectWidth);
    bytes::PutU16(o + 10, r.RectHeight);
    const int16_t t[6] = {r.TouchCoordinateX, r.TouchCoordinateY, r.TouchHorCoordinateDx,
                          r.TouchHorCoordinateDy, r.TouchVerCoordinateDx, r.TouchVerCoordinateDy};
    for (int i = 0; i < 6; ++i)
        bytes::PutI16(o + 12 + 2 * i, t[i]);
}

// Fills the header fields and leaves the strip's Icons as they are; the callers read those
// themselves.
void ReadButtonRectHeader(const uint8_t* p, ButtonRect& r)
{
    r.AreaId = p[0];
    r.ButtonPos = p[1];
    r.ButtonRow = p[2];
    r.ButtonCol = p[3];
    r.ButtonWidth = bytes::GetU16(p + 4);
    r.ButtonHeight = bytes::GetU16(p + 6);
    r.RectWidth = bytes::GetU16(p + 8);
    r.RectHeight = bytes::GetU16(p + 10);
    int16_t* t[6] = {&r.TouchCoordinateX, &r.TouchCoordinateY, &r.TouchHorCoordinateDx,
                     &r.TouchHorCoordinateDy, &r.TouchVerCoordinateDx, &r.TouchVerCoordinateDy};
    for (int i = 0; i < 6; ++i)
        *t[i] = bytes::GetI16(p + 12 + 2 * i);
}

void WriteButtonInfo(const ButtonInfo& b, uint8_t* o)
{
    // Clears the record first, since bytes 9 to 11 are never written and a key combination uses
    // just three of the 64 bytes shared with the name.
    std::memset(o, 0, kButtonInfoSize);
    bytes::PutI16(o + 0, b.Left);
    bytes::PutI16(o + 2, b.Top);
    bytes::PutI16(o + 4, b.Right);
    bytes::PutI16(o + 6, b.Bottom);
    o[8] = b.KeyConfig;
    // Keys and name share the room from offset 12 to 75, and KeyConfig says which of them is
    // there. A key icon's Name is therefore not stored, nor are the keys of other icons.
    if (IconKindOf(b.KeyConfig) == IconKind::KeyCombination) {
        o[12] = b.Key1;
        o[13] = b.Key2;
        o[14] = b.Key3;
    } else {
        for (size_t i = 0; i < 32; ++i)
            bytes::PutU16(o + 12 + 2 * i, b.Name[i]);
    }
    bytes::PutI32(o + 76, b.LPARAM);
    bytes::PutI32(o + 80, b.WPARAM);
    bytes::PutI32(o + 84, b.MsgId);
}

// KeyConfig has to be read before the shared room at offset 12, because its kind decides whether
// those bytes are keys or a name.
ButtonInfo ReadButtonInfo(const uint8_t* p)
{
    ButtonInfo b;
    b.Left = bytes::GetI16(p);
    b.Top = bytes::GetI16(p + 2);
    b.Right = bytes::GetI16(p + 4);
    b.Bottom = bytes::GetI16(p + 6);
    b.KeyConfig = p[8];
    if (IconKindOf(b.KeyConfig) == IconKind::KeyCombination) {
        b.Key1 = p[12];
        b.Key2 = p[13];
        b.Key3 = p[14];
    } else {
        for (size_t i = 0; i < 32; ++i)
            b.Name[i] = bytes::GetU16(p + 12 + 2 * i);
    }
    b.LPARAM = bytes::GetI32(p + 76);
    b.WPARAM = bytes::GetI32(p + 80);
    b.MsgId = bytes::GetI32(p + 84);
    return b;
}

// Writes every slot of every array, used or not, so the image has one size and fixed offsets
// whatever the counts say. The Unused fields are carried along too, so their values survive
// reading and writing back.
std::vector<uint8_t> DeviceConfigToBytes(const DeviceConfig& c)
{
    std::vector<uint8_t> out(kDeviceConfigSize, 0);
    uint8_t* o = out.data();
    for (size_t i = 0; i < 32; ++i)
        bytes::PutU16(o + 2 * i, c.EditorName[i]);
    bytes::PutU32(o + 64, c.Date);
    bytes::PutU32(o + 68, c.Time);
    bytes::PutU32(o + 72, c.FunSettings);
    bytes::PutU16(o + 76, c.ExpandSettings);
    o[78] = c.ReportProtocol;
    o[79] = c.SmoothQuality;
    o[80] = c.SensitivityGrade;
    o[81] = c.SensitivityGradeEx;
    bytes::PutU16(o + 82, c.MaxPointSizeMM);
    bytes::PutU16(o + 84, c.MinPointSizeMM);
    bytes::PutU16(o + 86, c.ErrorLedSumParam);
    bytes::PutU16(o + 88, c.ErrorLedGroupParam);
    o[90] = c.ErrorAxisValueLimit;
    o[91] = c.MaxContactsLimit;
    bytes::PutU16(o + 92, c.DeadContactsKillTime);
    bytes::PutU16(o + 94, c.Unused94);
    bytes::PutU32(o + 96, c.TuioAddress);
    bytes::PutU16(o + 100, c.TuioWord);
    bytes::PutU16(o + 102, c.FlashWord);
    o[104] = c.CalRectCount;
    o[105] = c.TouchRectCount;
    o[106] = c.ButtonRectCount;
    for (size_t i = 0; i < kMaxCalRects; ++i)
        WriteCalRect(c.CalRects[i], o + 107 + kCalRectSize * i);
    for (size_t i = 0; i < kMaxTouchRects; ++i)
        WriteTouchRect(c.TouchRects[i], o + 2027 + kTouchRectSize * i);
    o[2315] = c.Unused2315;
    // Each strip is a header followed by room for kMaxIcons icons, so strip s starts at 2316 plus
    // s whole strips even when earlier ones hold few icons.
    for (size_t s = 0; s < kMaxButtonRects; ++s) {
        uint8_t* strip = o + 2316 + kButtonRectSize * s;
        WriteButtonRectHeader(c.ButtonRects[s], strip);
        for (size_t i = 0; i < kMaxIcons; ++i)
            WriteButtonInfo(c.ButtonRects[s].Icons[i], strip + kButtonRectHeaderSize + kButtonInfoSize * i);
    }
    std::memcpy(o + 13676, c.PackedCopy.data(), kPackedCopyCapacity);
    bytes::PutU16(o + 15724, c.PackedCopyLength);
    bytes::PutU16(o + 15726, c.Unused15726);
    return out;
}

bool DeviceConfigFromBytes(std::span<const uint8_t> bytes, DeviceConfig& c)
{
    // Checked before anything is written, so a false return leaves the config as it was. Longer
    // input is accepted and the bytes past the image are ignored.
    if (bytes.size() < kDeviceConfigSize)
        return false;
    const uint8_t* p = bytes.data();
    for (size_t i = 0; i < 32; ++i)
        c.EditorName[i] = bytes::GetU16(p + 2 * i);
    c.Date = bytes::GetU32(p + 64);
    c.Time = bytes::GetU32(p + 68);
    c.FunSettings = bytes::GetU32(p + 72);
    c.ExpandSettings = bytes::GetU16(p + 76);
    c.ReportProtocol = p[78];
    c.SmoothQuality = p[79];
    c.SensitivityGrade = p[80];
    c.SensitivityGradeEx = p[81];
    c.MaxPointSizeMM = bytes::GetU16(p + 82);
    c.MinPointSizeMM = bytes::GetU16(p + 84);
    c.ErrorLedSumParam = bytes::GetU16(p + 86);
    c.ErrorLedGroupParam = bytes::GetU16(p + 88);
    c.ErrorAxisValueLimit = p[90];
    c.MaxContactsLimit = p[91];
    c.DeadContactsKillTime = bytes::GetU16(p + 92);
    c.Unused94 = bytes::GetU16(p + 94);
    c.TuioAddress = bytes::GetU32(p + 96);
    c.TuioWord = bytes::GetU16(p + 100);
    c.FlashWord = bytes::GetU16(p + 102);
    // The counts are taken as stored and may exceed the arrays. Code that loops over them has to
    // limit them first, as PackConfig does.
    c.CalRectCount = p[104];
    c.TouchRectCount = p[105];
    c.ButtonRectCount = p[106];
    for (size_t i = 0; i < kMaxCalRects; ++i)
        c.CalRects[i] = ReadCalRect(p + 107 + kCalRectSize * i);
    for (size_t i = 0; i < kMaxTouchRects; ++i)
        c.TouchRects[i] = ReadTouchRect(p + 2027 + kTouchRectSize * i);
    c.Unused2315 = p[2315];
    for (size_t s = 0; s < kMaxButtonRects; ++s) {
        const uint8_t* strip = p + 2316 + kButtonRectSize * s;
        ReadButtonRectHeader(strip, c.ButtonRects[s]);
        for (size_t i = 0; i < kMaxIcons; ++i)
            c.ButtonRects[s].Icons[i] = ReadButtonInfo(strip + kButtonRectHeaderSize + kButtonInfoSize * i);
    }
    std::memcpy(c.PackedCopy.data(), p + 13676, kPackedCopyCapacity);
    c.PackedCopyLength = bytes::GetU16(p + 15724);
    c.Unused15726 = bytes::GetU16(p + 15726);
    return true;
}

// These tie the literal offsets used above to the record sizes and array limits. With 60-byte
// calibration rectangles, 107 + 60 * 32 = 2027; a changed size or limit stops the build instead of
// shifting the fields that follow.
static_assert(107 + kCalRectSize * kMaxCalRects == 2027);
static_assert(2027 + kTouchRectSize * kMaxTouchRects == 2315);
static_assert(2316 + kButtonRectSize * kMaxButtonRects == 13676);
// The last 4 bytes are the 16-bit length of the packed copy and the 16-bit unused field after it.
static_assert(13676 + kPackedCopyCapacity + 4 == kDeviceConfigSize);

// ---- defaults ---------------------------------------------------------------

void SetConfigDefaults(char modelLetter, DeviceConfig& config)
{
    // Starts from a fresh config, so everything the caller had set is lost, calibration rectangles
    // included. SetCalibrationDefaults therefore has to run after this, not before.
    config = DeviceConfig{};
    config.FunSettings |= 0x101F05;
    if (modelLetter == 'S' || modelLetter == 's') {
        // Adds to the common bits: 0x101F05 with 0x204000 gives 0x305F05. Either case of the
        // letter works, and any other letter keeps the common set.
        config.FunSettings |= 0x204000;
        config.DeadContactsKillTime = 16;
    }
    config.ReportProtocol = 1;
    config.SmoothQuality = 255;
    config.SensitivityGrade = 0;
    config.SensitivityGradeEx = 0;
    config.MaxPointSizeMM = 2500;
    config.TuioAddress = 0x7F000001;
    config.TuioWord = 3333;
    config.FlashWord = 3000;
}

// Fills rectangle 0 and makes it the one in use; later slots keep their contents. Address and
// words are copied from the config, so those must be set first, and later changes to them do not
// reach the rectangle.
void SetCalibrationDefaults(DeviceConfig& config)
{
    config.CalRectCount = 1;
    CalRect& r = config.CalRects[0];
    r.TuioAddress = config.TuioAddress;
    r.TuioWord = config.TuioWord;
    r.FlashWord = config.FlashWord;
    // Keeps the low byte of the settings: 0x101F05 gives 0x05.
    r.Protocol = static_cast<uint8_t>(config.FunSettings);
    r.TouchRectId = 0;
    r.MonitorId = 0;
    r.MonitorRotate = 0;
    r.MonitorVirtualX = r.MonitorVirtualY = 0;
    r.MonitorVirtualWidth = 1920;
    r.MonitorVirtualHeight = 1080;
    r.VirtualCoordrdinateX = r.VirtualCoordrdinateY = 0;
    r.VirtualCoordinateWidth = 1920;
    r.VirtualCoordinateHeight = 1080;
    r.StretchLeft = r.StretchRight = r.StretchTop = r.StretchBottom = 15;
    r.TouchCoordinateX = 0x4000;
    r.TouchCoordinateY = 0x4000;
    // As a signed 16-bit value 0xC000 is -16384, so the horizontal vector runs from the origin
    // (16384, 16384) towards smaller X, while the vertical one runs towards larger Y.
    r.TouchHorCoordinateDx = static_cast<int16_t>(0xC000);
    r.TouchHorCoordinateDy = 0;
    r.TouchVerCoordinateDx = 0;
    r.TouchVerCoordinateDy = 0x4000;
}

// ---- packing ----------------------------------------------------------------

namespace {

// A growing byte buffer that appends numbers low byte first, matching what the GetU16 and GetU32
// calls of the unpacker expect.
class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { bytes.push_back(static_cast<uint8_t>(v)); bytes.push_back(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); }
    // Appends n zero bytes and returns a pointer to the first. The pointer holds only until the
    // next append to the same Writer, which may move the buffer.
    uint8_t* grow(size_t n)
    {
        bytes.resize(bytes.size() + n);
        return bytes.data() + bytes.size() - n;
    }
    std::vector<uint8_t> bytes;
};

// True for the two kinds that carry a name and message values. Icons of other kinds add nothing to
// the string pool, even if their Name is filled.
bool IsMessageIcon(const ButtonInfo& b)
{
    const IconKind kind = IconKindOf(b.KeyConfig);
    return kind == IconKind::BroadcastMessage || kind == IconKind::WindowMessage;
}

// Name bytes with their terminating zero, as they sit in the pool.
std::vector<uint8_t> NameBytes(const Name16& name)
{
    // A name of 3 characters gives 8 bytes, the terminating zero included. The size is always
    // even, so names laid end to end all start at even offsets.
    const size_t n = NameLength(name);
    std::vector<uint8_t> out(2 * (n + 1), 0);
    for (size_t i = 0; i < n; ++i)
        bytes::PutU16(out.data() + 2 * i, name[i]);
    return out;
}

// First even offset of the name in the pool, or -1.
int FindPooledName(const std::vector<uint8_t>& pool, const std::vector<uint8_t>& name)
{
    // The match may be the tail of a longer name: "Bar" is found at offset 6 inside "FooBar", as
    // both end with the same zero. That still reads back correctly.
    for (size_t off = 0; off + name.size() <= pool.size(); off += 2)
        if (std::memcmp(pool.data() + off, name.data(), name.size()) == 0)
            return static_cast<int>(off);
    return -1;
}

// The icons of a strip that are packed; a strip claiming more than 32 icons
// is packed empty (its row and column written as 0), as the unpacker would
// refuse it anyway.
size_t PackedIcons(const ButtonRect& strip) { return strip.IconCount(); }

// Writes tag 0x80 and a 16-bit length, then the pool's offset and size, one offset and size pair
// per strip, the pool, and the strip records. Offsets count from just after the tag and length.
// The pool and records are built first because their sizes go into the table ahead of them.
void WriteButtonItem(const DeviceConfig& c, size_t k, Writer& w)
{
    // The string pool: each distinct, non-empty message name once, in icon order.
    std::vector<uint8_t> pool;
    // Holds the names added so far as whole entries, so a name is skipped only when an equal one
    // is there, not when it merely matches the tail of another.
    std::vector<std::vector<uint8_t>> pooled;
    for (size_t s = 0; s < k; ++s) {
        const ButtonRect& strip = c.ButtonRects[s];
        for (size_t i = 0; i < PackedIcons(strip); ++i) {
            const ButtonInfo& b = strip.Icons[i];
            if (!IsMessageIcon(b) || NameLength(b.Name) == 0)
                continue;
            std::vector<uint8_t> name = NameBytes(b.Name);
            if (std::find(pooled.begin(), pooled.end(), name) != pooled.end())
                continue;
            pool.insert(pool.end(), name.begin(), name.end());
            pooled.push_back(std::move(name));
        }
    }

    std::vector<std::vector<uint8_t>> records;
    for (size_t s = 0; s < k; ++s) {
        const ButtonRect& strip = c.ButtonRects[s];
        const size_t icons = PackedIcons(strip);
        Writer r;
        WriteButtonRectHeader(strip, r.grow(kButtonRectHeaderSize));
        // Also covers a strip where just one of row and column is 0. The unpacker multiplies these
        // two bytes to find how many icon entries follow.
        if (icons == 0) {
            r.bytes[2] = 0;
            r.bytes[3] = 0;
        }
        // Message values collect here and go after the fixed 12-byte entries, in icon order.
        // Appending them to r instead would break up the entries and could move the buffer that e
        // points into.
        Writer extra;
        for (size_t i = 0; i < icons; ++i) {
            const ButtonInfo& b = strip.Icons[i];
            uint8_t* e = r.grow(12);
            e[0] = b.KeyConfig;
            switch (IconKindOf(b.KeyConfig)) {
            case IconKind::KeyCombination:
                // The packed order is Key1, Key3, Key2, unlike the fixed image. UnpackButtonItem
                // swaps them back, so both sides must change together.
                e[1] = b.Key1;
                e[2] = b.Key3;
                e[3] = b.Key2;
                break;
            case IconKind::BroadcastMessage:
            case IconKind::WindowMessage:
                // Without a name, length and offset stay 0 from grow, which the unpacker reads as
                // an empty name.
                if (NameLength(b.Name) > 0) {
                    const std::vector<uint8_t> name = NameBytes(b.Name);
                    const int off = FindPooledName(pool, name);
                    if (off >= 0) {
                        // The length is in bytes and includes the zero; the unpacker drops a name
                        // whose zero lies outside it.
                        e[1] = static_cast<uint8_t>(name.size());
                        bytes::PutU16(e + 2, static_cast<uint16_t>(off));
                    }
                }
                // A window message stores 12 bytes, with MsgId first, and a broadcast 8. A
                // broadcast icon's MsgId is therefore not carried in the packed form.
                if (IconKindOf(b.KeyConfig) == IconKind::WindowMessage)
                    extra.u32(static_cast<uint32_t>(b.MsgId));
                extra.u32(static_cast<uint32_t>(b.LPARAM));
                extra.u32(static_cast<uint32_t>(b.WPARAM));
                break;
            case IconKind::None:
                break;
            }
            bytes::PutI16(e + 4, b.Left);
            bytes::PutI16(e + 6, b.Top);
            bytes::PutI16(e + 8, b.Right);
            bytes::PutI16(e + 10, b.Bottom);
        }
        r.bytes.insert(r.bytes.end(), extra.bytes.begin(), extra.bytes.end());
        records.push_back(std::move(r.bytes));
    }

    // The length leaves out the three bytes of tag and length. With two strips the pool starts at
    // 4 + 4 * 2 = 12; with an 8-byte pool the first record is at 20, and if that has one key icon
    // (24 + 12 bytes) the second is at 56.
    size_t length = 4 + 4 * k + pool.size();
    for (const auto& r : records)
        length += r.size();
    w.u8(0x80);
    w.u16(static_cast<uint16_t>(length));
    w.u16(static_cast<uint16_t>(4 + 4 * k));
    w.u16(static_cast<uint16_t>(pool.size()));
    size_t offset = 4 + 4 * k + pool.size();
    for (const auto& r : records) {
        w.u16(static_cast<uint16_t>(offset));
        w.u16(static_cast<uint16_t>(r.size()));
        offset += r.size();
    }
    w.bytes.insert(w.bytes.end(), pool.begin(), pool.end());
    for (const auto& r : records)
        w.bytes.insert(w.bytes.end(), r.begin(), r.end());
}

} // namespace

// Writes the 28-byte head, the rectangles in use and then the optional items. An item has a tag
// and its data length, in one byte for tags below 0x80 and in two from 0x80 up. The head's order
// and the item lengths must match what UnpackConfig expects.
std::vector<uint8_t> PackConfig(const DeviceConfig& c)
{
    // Counts from files or editors are never trusted beyond the record's room;
    // with these bounds the packed form stays well below 65,535 bytes.
    const size_t n = std::min<size_t>(c.CalRectCount, kMaxCalRects);
    const size_t m = std::min<size_t>(c.TouchRectCount, kMaxTouchRects);
    const size_t k = std::min<size_t>(c.ButtonRectCount, kMaxButtonRects);

    Writer w;
    w.u16(0); // total length, filled in at the end
    w.u8(kConfigMarker);
    w.u8(c.ReportProtocol);
    w.u32(c.FunSettings);
    w.u16(c.ExpandSettings);
    w.u8(c.SensitivityGrade);
    w.u8(c.SensitivityGradeEx);
    w.u16(c.MaxPointSizeMM);
    w.u16(c.MinPointSizeMM);
    w.u32(c.TuioAddress);
    w.u16(c.TuioWord);
    w.u16(c.FlashWord);
    w.u8(c.SmoothQuality);
    w.u8(static_cast<uint8_t>(n));
    w.u8(static_cast<uint8_t>(m));
    w.u8(static_cast<uint8_t>(k));
    for (size_t i = 0; i < n; ++i)
        WriteCalRect(c.CalRects[i], w.grow(kCalRectSize));
    for (size_t i = 0; i < m; ++i)
        WriteTouchRect(c.TouchRects[i], w.grow(kTouchRectSize));

    // Left out when all three are 0, which loses nothing: UnpackConfig sets them to 0 before it
    // reads the items. The contact limit and kill time below work the same way.
    if (c.ErrorAxisValueLimit || c.ErrorLedSumParam || c.ErrorLedGroupParam) {
        w.u8(1);
        w.u8(5);
        w.u8(c.ErrorAxisValueLimit);
        w.u16(c.ErrorLedSumParam);
        w.u16(c.ErrorLedGroupParam);
    }
    if (c.MaxContactsLimit) {
        w.u8(4);
        w.u8(1);
        w.u8(c.MaxContactsLimit);
    }
    if (c.DeadContactsKillTime) {
        w.u8(2);
        w.u8(2);
        w.u16(c.DeadContactsKillTime);
    }
    const size_t nameChars = NameLength(c.EditorName);
    // A date or time alone is enough to write the item, with an empty name.
    if (nameChars > 0 || c.Date || c.Time) {
        w.u8(3);
        // Eight bytes for date and time, two per character and two for the closing zero: a name of
        // 2 characters gives 14.
        w.u8(static_cast<uint8_t>(10 + 2 * nameChars));
        w.u32(c.Date);
        w.u32(c.Time);
        for (size_t i = 0; i < nameChars; ++i)
            w.u16(c.EditorName[i]);
        w.u16(0);
    }
    if (k > 0)
        WriteButtonItem(c, k, w);
    // An empty copy, or a length that does not fit below the capacity, is left out. UnpackConfig
    // accepts the same range.
    if (c.PackedCopyLength >= 1 && c.PackedCopyLength < kPackedCopyCapacity) {
        w.u8(0x81);
        w.u16(c.PackedCopyLength);
        w.bytes.insert(w.bytes.end(), c.PackedCopy.begin(), c.PackedCopy.begin() + c.PackedCopyLength);
    }
    // The total counts the whole record, these two bytes included, so it can be set only after the
    // last item.
    bytes::PutU16(w.bytes.data(), static_cast<uint16_t>(w.bytes.size()));
    return std::move(w.bytes);
}

// With a null buffer this just returns the size, so a caller can ask first and then pass a buffer
// with at least that much room. No capacity is taken or checked here.
uint32_t PackConfig(const DeviceConfig& config, uint8_t* buffer)
{
    const std::vector<uint8_t> packed = PackConfig(config);
    if (buffer)
        std::memcpy(buffer, packed.data(), packed.size());
    return static_cast<uint32_t>(packed.size());
}

// ---- unpacking --------------------------------------------------------------

namespace {

// Reads item 0x80 (data at b, L bytes, all inside the packed record).
void UnpackButtonItem(const uint8_t* b, size_t L, size_t k, DeviceConfig& c)
{
    // The data must hold the pool's offset and size and the full table of k strips before any of
    // it is read.
    if (L < 4 + 4 * k)
        return;
    const size_t poolOffset = bytes::GetU16(b);
    const size_t poolSize = bytes::GetU16(b + 2);
    // Checked once here, so each name later needs only to fit within poolSize.
    if (poolOffset + poolSize > L)
        return;
    const uint8_t* pool = b + poolOffset;
    // A repeated item adds strips only while the record has room for them.
    for (size_t s = 0; s < k && c.ButtonRectCount < kMaxButtonRects; ++s) {
        const size_t recOffset = bytes::GetU16(b + 4 + 4 * s);
        const size_t recLength = bytes::GetU16(b + 6 + 4 * s);
        // A strip that does not fit ends the whole item, but the strips accepted before it stay.
        if (recLength < kButtonRectHeaderSize || recOffset + recLength > L)
            return;
        const uint8_t* rec = b + recOffset;
        const size_t icons = static_cast<size_t>(rec[2]) * rec[3];
        // Both the icon limit and the room for the entries are settled before the slot is touched.
        // A 2 by 3 strip has 6 icons and needs at least 24 + 72 = 96 bytes.
        if (icons > kMaxIcons || recLength < kButtonRectHeaderSize + 12 * icons)
            return;
        ButtonRect& strip = c.ButtonRects[c.ButtonRectCount];
        ReadButtonRectHeader(rec, strip);
        // Walks through the message values behind the entries. It advances by what each message
        // icon uses, so the icons have to be read in order.
        const uint8_t* extra = rec + kButtonRectHeaderSize + 12 * icons;
        const uint8_t* end = rec + recLength;
        for (size_t i = 0; i < icons; ++i) {
            const uint8_t* e = rec + kButtonRectHeaderSize + 12 * i;
            ButtonInfo& info = strip.Icons[i];
            info.KeyConfig = e[0];
            info.Left = bytes::GetI16(e + 4);
            info.Top = bytes::GetI16(e + 6);
            info.Right = bytes::GetI16(e + 8);
            info.Bottom = bytes::GetI16(e + 10);
            const IconKind kind = IconKindOf(e[0]);
            if (kind == IconKind::KeyCombination) {
                info.Key1 = e[1];
                info.Key2 = e[3];
                info.Key3 = e[2];
                continue;
            }
            if (kind == IconKind::None)
                continue;
            const size_t need = kind == IconKind::WindowMessage ? 12 : 8;
            const size_t nameLength = e[1];
            const size_t nameOffset = bytes::GetU16(e + 2);
            // Message values running past the record, or a name outside the pool or over 64 bytes,
            // empty the strip by zeroing row and column. The strip still counts, so those after it
            // keep their positions.
            if (static_cast<size_t>(end - extra) < need || nameLength > 64 ||
                nameOffset + nameLength > poolSize) {
                strip.ButtonRow = 0;
                strip.ButtonCol = 0;
                break;
            }
            if (kind == IconKind::WindowMessage) {
                info.MsgId = bytes::GetI32(extra);
                extra += 4;
            }
            info.LPARAM = bytes::GetI32(extra);
            info.WPARAM = bytes::GetI32(extra + 4);
            extra += 8;
            // The name counts only when its zero lies within its stored
            // length and within 32 characters.
            info.Name.fill(0);
            const size_t chars = std::min<size_t>(nameLength / 2, 32);
            for (size_t ch = 0; ch < chars; ++ch) {
                const char16_t v = bytes::GetU16(pool + nameOffset + 2 * ch);
                if (v == 0) {
                    for (size_t j = 0; j < ch; ++j)
                        info.Name[j] = bytes::GetU16(pool + nameOffset + 2 * j);
                    break;
                }
            }
        }
        ++c.ButtonRectCount;
    }
}

} // namespace

// Returns -1 for a malformed record and 0 when the marker is absent. Without a config it returns
// the record's stated total length; after unpacking it returns the size of the fixed image, not
// the bytes read.
int UnpackConfig(const uint8_t* p, size_t size, DeviceConfig* config)
{
    if (!p || size < 3)
        return -1;
    if (p[2] != kConfigMarker)
        return 0;
    const size_t total = bytes::GetU16(p);
    if (total <= 3)
        return -1;
    // Three bytes are enough for this answer, so a caller holding just the start of a record can
    // learn how long it is.
    if (!config)
        return static_cast<int>(total);
    if (size < 28)
        return -1;
    const size_t n = p[25], m = p[26], k = p[27];
    // The last check that can fail, made before the first write, so -1 leaves the config
    // untouched. One rectangle of each sort needs 28 + 60 + 9 = 97 bytes; strips are not counted
    // because they come in their own item.
    if (n > kMaxCalRects || m > kMaxTouchRects || k > kMaxButtonRects || size < 28 + 60 * n + 9 * m)
        return -1;

    DeviceConfig& c = *config;
    c.ReportProtocol = p[3];
    c.FunSettings = bytes::GetU32(p + 4);
    c.ExpandSettings = bytes::GetU16(p + 8);
    c.SensitivityGrade = p[10];
    c.SensitivityGradeEx = p[11];
    c.MaxPointSizeMM = bytes::GetU16(p + 12);
    c.MinPointSizeMM = bytes::GetU16(p + 14);
    c.TuioAddress = bytes::GetU32(p + 16);
    c.TuioWord = bytes::GetU16(p + 20);
    c.FlashWord = bytes::GetU16(p + 22);
    c.SmoothQuality = p[24];
    c.CalRectCount = static_cast<uint8_t>(n);
    c.TouchRectCount = static_cast<uint8_t>(m);
    for (size_t i = 0; i < n; ++i)
        c.CalRects[i] = ReadCalRect(p + 28 + kCalRectSize * i);
    for (size_t i = 0; i < m; ++i)
        c.TouchRects[i] = ReadTouchRect(p + 28 + kCalRectSize * n + kTouchRectSize * i);
    // The packer omits items whose values are 0, so these are cleared in case theirs is missing.
    // Strips are counted up from 0 as UnpackButtonItem accepts them. Name, date, time and packed
    // copy are not cleared and keep their earlier values when their items are absent.
    c.ButtonRectCount = 0;
    c.ErrorLedSumParam = c.ErrorLedGroupParam = 0;
    c.ErrorAxisValueLimit = c.MaxContactsLimit = 0;
    c.DeadContactsKillTime = 0;

    size_t pos = 28 + kCalRectSize * n + kTouchRectSize * m;
    // At least three bytes must remain, enough for the longer header, so the length can be read
    // without a further check.
    while (pos + 2 < size) {
        const uint8_t tag = p[pos];
        size_t header, L;
        if (tag < 0x80) {
            header = 2;
            L = p[pos + 1];
        } else {
            header = 3;
            L = bytes::GetU16(p + pos + 1);
        }
        // An item reaching past the input ends the reading; what was read before it stays, and the
        // call still succeeds.
        if (pos + header + L > size)
            break;
        const uint8_t* d = p + pos + header;
        switch (tag) {
        case 1:
            // Fixed-size items are taken only at their exact length; any other length is skipped
            // like an unknown tag.
            if (L == 5) {
                c.ErrorAxisValueLimit = d[0];
                c.ErrorLedSumParam = bytes::GetU16(d + 1);
                c.ErrorLedGroupParam = bytes::GetU16(d + 3);
            }
            break;
        case 4:
            if (L == 1)
                c.MaxContactsLimit = d[0];
            break;
        case 2:
            if (L == 2)
                c.DeadContactsKillTime = bytes::GetU16(d);
            break;
        case 3:
            if (L > 8) {
                c.Date = bytes::GetU32(d);
                c.Time = bytes::GetU32(d + 4);
                // Counts the characters including the closing zero: a length of 14 gives 3, so a
                // name of 2.
                const size_t chars = (L - 8) / 2;
                for (size_t i = 0; i < chars; ++i) {
                    if (bytes::GetU16(d + 8 + 2 * i) != 0)
                        continue;
                    // Reached at the first zero. An empty name, one that is too long or one
                    // without any zero leaves EditorName as it was, though date and time are
                    // already taken.
                    if (i >= 1 && i <= kMaxNameChars) {
                        c.EditorName.fill(0);
                        for (size_t j = 0; j < i; ++j)
                            c.EditorName[j] = bytes::GetU16(d + 8 + 2 * j);
                    }
                    break;
                }
            }
            break;
        case 0x81:
            if (L >= 1 && L < kPackedCopyCapacity) {
                std::memcpy(c.PackedCopy.data(), d, L);
                c.PackedCopyLength = static_cast<uint16_t>(L);
            }
            break;
        case 0x80:
            UnpackButtonItem(d, L, k, c);
            break;
        default:
            break;
        }
        // Moves on by the stated length, so unknown tags are passed over and the items may come in
        // any order.
        pos += header + L;
    }
    return static_cast<int>(kDeviceConfigSize);
}

int RefreshPackedCopy(DeviceConfig& config)
{
    // With the length at 0 PackConfig leaves out item 0x81; otherwise the new copy would contain
    // the old one and grow at each refresh. When the result does not fit, the length stays 0 and
    // the config has no copy.
    config.PackedCopyLength = 0;
    const std::vector<uint8_t> packed = PackConfig(config);
    if (packed.empty() || packed.size() >= kPackedCopyCapacity)
        return -1;
    std::copy(packed.begin(), packed.end(), config.PackedCopy.begin());
    config.PackedCopyLength = static_cast<uint16_t>(packed.size());
    return static_cast<int>(packed.size());
}

// ---- short forms ------------------------------------------------------------

void MakeShortSettings(const DeviceConfig& c, ShortSettings& s)
{
    // Resets the target first, so without a calibration rectangle the stretches keep their initial
    // values instead of those from an earlier call.
    s = ShortSettings{};
    s.FunSettings = c.FunSettings;
    s.SmoothQuality = c.SmoothQuality;
    s.SensitivityGrade = c.SensitivityGrade;
    s.SensitivityGradeEx = c.SensitivityGradeEx;
    s.MaxPointSizeMM = c.MaxPointSizeMM;
    s.MinPointSizeMM = c.MinPointSizeMM;
    if (c.CalRectCount > 0) {
        // Only the first rectangle's stretches are used. The cast keeps the bits, so -1 is stored
        // as 255.
        s.StretchLeft = static_cast<uint8_t>(c.CalRects[0].StretchLeft);
        s.StretchRight = static_cast<uint8_t>(c.CalRects[0].StretchRight);
        s.StretchTop = static_cast<uint8_t>(c.CalRects[0].StretchTop);
        s.StretchBottom = static_cast<uint8_t>(c.CalRects[0].StretchBottom);
    }
}

// Fills bytes 0 to 17, with length and marker placed as in the packed record but the fields in
// another order. A null pointer just asks for the size. UnpackConfig cannot fill a config from
// these 18 bytes, as it needs at least 28.
uint32_t PackShortConfig(const ShortSettings& s, uint8_t* o)
{
    if (o) {
        bytes::PutU16(o, kShortConfigSize);
        o[2] = kConfigMarker;
        o[3] = s.SmoothQuality;
        o[4] = s.SensitivityGrade;
        o[5] = s.SensitivityGradeEx;
        bytes::PutU16(o + 6, s.MaxPointSizeMM);
        bytes::PutU16(o + 8, s.MinPointSizeMM);
        bytes::PutU32(o + 10, s.FunSettings);
        o[14] = s.StretchLeft;
        o[15] = s.StretchRight;
        o[16] = s.StretchTop;
        o[17] = s.StretchBottom;
    }
    return kShortConfigSize;
}

} // namespace panel
