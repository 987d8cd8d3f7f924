/*
 * Edits the shortcut icons along a frame's sides. The main dialog works on two records: frame_,
 * which is written to the device, and edit_, into which Save stores a side's rows and the
 * calibration its positions; OK compares them, applies the edits to frame_ and writes it.
 * Calibration first switches the frame to raw coordinates, then opens a progress dialog that a
 * touch thread feeds while a timer evaluates the touches. The thread puts settings and mode back
 * as it ends, so it must be joined before the progress dialog goes. CloseShutcutConfig unwinds
 * open child dialogs when the frame leaves.
 */
#include "CDlgShutcutConfig.h"

#include <optional>

#include "DeviceEntry.h"
#include "LangStrings.h"
#include "SettingsCommands.h"
#include "PanelPage.h"
#include "ui/DeviceWorker.h"
#include "ui/EmulatedTouch.h"
#include "ui/Prompter.h"
#include "platform/log/DebugTrace.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QWindow>

#include <chrono>
#include <optional>

namespace panel {

using namespace shortcut_ids;
using ui::Kind;

// Control ids of the 32 icon rows, built once at start-up. The text and label ids follow no
// formula and are listed; the spacing ids are listed for rows 0 to 15 and computed after that. Row
// 17, for example, gets combo 1191, text 1031, label 1238, spacing 1090 + 5 * 1 = 1095 and mm
// 1271.
const std::array<IconRowIds, 32> kIconRows = [] {
    std::array<IconRowIds, 32> r{};
    const int texts[32] = {1004, 1006, 1008, 1011, 1013, 1015, 1017, 1020, 1022, 1047, 1049,
                           1055, 1069, 1074, 1079, 1084, 1030, 1031, 1033, 1034, 1035, 1036,
                           1037, 1038, 1039, 1048, 1050, 1056, 1070, 1075, 1080, 1085};
    const int labels[32] = {1221, 1224, 1225, 1226, 1227, 1228, 1229, 1230, 1222, 1231, 1232,
                            1233, 1234, 1235, 1236, 1237, 1239, 1238, 1240, 1241, 1242, 1243,
                            1244, 1245, 1223, 1246, 1247, 1248, 1249, 1250, 1251, 1252};
    const int spacings[16] = {1005, 1007, 1010, 1012, 1014, 1016, 1018, 1021,
                              1043, 1023, 1024, 1025, 1026, 1027, 1028, 1029};
    for (int i = 0; i < 32; ++i)
        r[size_t(i)] = {1174 + i, texts[i], labels[i], i < 16 ? spacings[i] : 1090 + 5 * (i - 16), 1254 + i};
    return r;
}();

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
QString ls(uint32_t id) { return qs(GetLangString(id)); }

// Both arrays are indexed by the type combo's position: 0 is a key combination, 1 a broadcast
// message, 2 a window message. ActionType gives the same numbers, so the order here, in the combos
// and there must stay the same.
constexpr int kTypeStrings[3] = {291, 292, 306};
constexpr uint8_t kTypeFlags[3] = {KeyCombination, KeyBroadcastMessage, KeyWindowMessage};

// Lays out the dialog with Step 2's input controls disabled; UpdateSides, the side list and
// UpdateRows enable them as there is something to edit.
ui::DialogTemplate configTemplate()
{
    ui::DialogTemplate t{CDlgShutcutConfig::kResourceId, "Whiteboard Shortcut Icons Settings", 614, 322, {}};
    auto& c = t.controls;
    c.push_back({Step1, Kind::GroupBox, "Step 1. Set the shortcut icon positions.", {7, 4, 600, 34}});
    c.push_back({PositionLabel, Kind::Static, "Icon Position", {15, 19, 60, 10}});
    c.push_back({Left, Kind::CheckBox, "Left", {80, 18, 54, 10}});
    c.push_back({Right, Kind::CheckBox, "Right", {136, 18, 54, 10}});
    c.push_back({Top, Kind::CheckBox, "Top", {192, 18, 54, 10}});
    c.push_back({Bottom, Kind::CheckBox, "Bottom", {248, 18, 54, 10}});
    c.push_back({Calibration, Kind::PushButton, "Icons Calibration", {488, 15, 110, 15}, ui::Disabled});
    c.push_back({Step2, Kind::GroupBox, "Step 2. Assign shortcuts to each icon.", {7, 42, 600, 256}});
    c.push_back({PositionLabel2, Kind::Static, "Icon Position", {15, 57, 60, 10}});
    c.push_back({Side, Kind::ComboList, "", {80, 55, 70, 13}, ui::Disabled});
    c.push_back({Read, Kind::PushButton, "Read", {156, 54, 60, 14}, ui::Disabled});
    c.push_back({Save, Kind::PushButton, "Save", {220, 54, 60, 14}, ui::Disabled});
    c.push_back({Count, Kind::Edit, "", {290, 55, 80, 12}, ui::Disabled});
    c.push_back({Width, Kind::Edit, "", {376, 55, 80, 12}, ui::Disabled});
    c.push_back({Height, Kind::Edit, "", {462, 55, 80, 12}, ui::Disabled});
    c.push_back({AllLabel, Kind::Static, "All", {15, 75, 60, 10}});
    c.push_back({AllType, Kind::ComboList, "", {80, 73, 86, 13}, ui::Disabled});
    c.push_back({AllHidden, Kind::Edit, "", {172, 73, 80, 12}, ui::Disabled | ui::Hidden});
    c.push_back({AllSpacingLabel, Kind::Static, "Spacing to the next", {172, 75, 80, 10}});
    c.push_back({AllSpacing, Kind::Edit, "", {254, 73, 26, 12}, ui::Disabled});
    for (int i = 0; i < 32; ++i) {
        // Rows fill two columns of 16. Row 17 lies at x = 15 + 294 = 309 and y = 90 + 13 = 103;
        // the last line of a column starts at y = 285 and its 12 units end just inside the Step 2
        // box, which ends at 298.
        const IconRowIds& r = kIconRows[size_t(i)];
        // The combo holds "Broadcast Message" whole.
        const int x = 15 + (i / 16) * 294, y = 90 + (i % 16) * 13;
        c.push_back({r.combo, Kind::ComboList, "", {x, y, 86, 12}, ui::Disabled});
        c.push_back({r.text, Kind::Edit, "", {x + 88, y, 84, 12}, ui::Disabled | ui::ReadOnly});
        c.push_back({r.label, Kind::Static, "Spacing to the next", {x + 175, y + 2, 76, 10}, ui::Disabled});
        c.push_back({r.spacing, Kind::Edit, "", {x + 252, y, 24, 12}, ui::Disabled});
        // Room for "mm" in a wider font too (it was cut to "mr").
        c.push_back({r.mm, Kind::Static, "mm", {x + 278, y + 2, 15, 10}, ui::Disabled});
    }
    c.push_back({Ok, Kind::DefPushButton, "OK", {537, 303, 70, 14}});
    return t;
}

// Qt keys as the Windows virtual keys of the key table.
int VirtualKey(const QKeyEvent& e)
{
    const int k = e.key();
    // The keypad flag is read first because the same Qt key stands for two virtual keys: a 5 is
    // 0x35 on the main row and 0x60 + 5 = 0x65 on the keypad.
    const bool keypad = e.modifiers() & Qt::KeypadModifier;
    // Qt's codes for A to Z, and for 0 to 9 below, equal the virtual-key codes, so they pass
    // through unchanged.
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return k;
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return keypad ? 0x60 + (k - Qt::Key_0) : k;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return 0x70 + (k - Qt::Key_F1);
    // With NumLock off the keypad reports navigation keys; they are mapped back to the digit on
    // the same key, so End gives 0x61, the code of keypad 1. A keypad key not listed falls through
    // to the general table.
    if (keypad) {
        switch (k) {
        case Qt::Key_Plus: return 0x6B;
        case Qt::Key_Minus: return 0x6D;
        case Qt::Key_Period:
        case Qt::Key_Comma: return 0x6E;
        case Qt::Key_Slash: return 0x6F;
        case Qt::Key_Insert: return 0x60;
        case Qt::Key_End: return 0x61;
        case Qt::Key_Down: return 0x62;
        case Qt::Key_PageDown: return 0x63;
        case Qt::Key_Left: return 0x64;
        case Qt::Key_Clear: return 0x65;
        case Qt::Key_Right: return 0x66;
        case Qt::Key_Home: return 0x67;
        case Qt::Key_Up: return 0x68;
        case Qt::Key_PageUp: return 0x69;
        case Qt::Key_Delete: return 0x6E;
        case Qt::Key_Enter: return 0x0D;
        default: break;
        }
    }
    // Qt reports the character a key produced, so the plain and the shifted character of one key
    // share a case: a semicolon and a colon both give 0xBA, and Shift itself is tracked as a key
    // of its own.
    switch (k) {
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_ScrollLock: return 0x91;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 0xDE;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 0xBB;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 0xBC;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 0xBE;
    // Shifted digits on a US layout.
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Shift: return VkShift;
    case Qt::Key_Control: return VkControl;
    case Qt::Key_Alt: return VkMenu;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return VkLWin;
    case Qt::Key_Super_R: return VkRWin;
    // Zero means the key has no entry here; eventFilter then leaves it out of the set of held
    // keys.
    default: return 0;
    }
}

// Accepts only ASCII 0 to 9, so a sign, a space or another script's digits fail. An empty string
// passes, which is why the callers test for empty first.
bool digitsOnly(const QString& s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Wires the controls to their handlers. The texts, the records and the rows are filled later, in
// OnInitDialog.
CDlgShutcutConfig::CDlgShutcutConfig(DeviceEntry& entry, QWidget* parent)
    : ui::Dialog(configTemplate(), parent), entry_(entry), frame_(std::make_unique<DeviceConfig>()),
      edit_(std::make_unique<DeviceConfig>())
{
    for (int id : {Left, Right, Top, Bottom})
        OnCommand(id, [this] { UpdateSides(); });
    // Choosing a side opens its fields for input but loads nothing: the stored values come with
    // Read, so a side can also be filled in from scratch.
    OnNotify(Side, ui::Notify::Changed, [this] {
        for (int id : {Side, Read, Save, Count, Width, Height, AllType, AllHidden, AllSpacing})
            EnableControl(id, true);
    });
    OnCommand(Read, [this] { LoadSide(); });
    // The notice follows a successful store alone; on failure SaveSide has already told the user
    // what stopped it.
    OnCommand(Save, [this] {
        if (SaveSide())
            SavedNotice();
    });
    OnNotify(Count, ui::Notify::Changed, [this] { countChanged(); });
    OnNotify(Width, ui::Notify::Changed, [this] { sizeChanged(Width, width_); });
    OnNotify(Height, ui::Notify::Changed, [this] { sizeChanged(Height, height_); });
    OnNotify(AllType, ui::Notify::Changed, [this] { allTypeChanged(); });
    OnNotify(AllSpacing, ui::Notify::Changed, [this] { allSpacingChanged(); });
    for (int i = 0; i < 32; ++i)
        OnNotify(kIconRows[size_t(i)].combo, ui::Notify::Changed, [this, i] { SetRowType(i); });
    OnCommand(Calibration, [this] { OnCalibration(); });
    OnCommand(Ok, [this] { OnOk(); });
}

CDlgShutcutConfig::~CDlgShutcutConfig()
{
    // A std::thread destroyed while joinable terminates the program, so the touch thread is joined
    // before the members go.
    TouchStop();
    platform::DebugTrace("--- CDlgShutcutConfig::OnDestroy");
}

// Order matters here: combos are filled and rows prepared first, then the records are loaded, the
// check boxes set from the side mask, and UpdateSides builds the side list from those boxes. If a
// side is in use, the first one is then selected and shown.
bool CDlgShutcutConfig::OnInitDialog()
{
    SetWindowText(ls(281));
    const std::pair<int, uint32_t> texts[] = {
        {Step1, 282}, {PositionLabel, 284}, {PositionLabel2, 284}, {Left, 285}, {Right, 286}, {Top, 287},
        {Bottom, 288}, {Step2, 283}, {Read, 289}, {Save, 297}, {AllLabel, 310}, {AllSpacingLabel, 301},
        {Calibration, 302}, {Ok, 290}};
    for (const auto& [id, text] : texts)
        SetDlgItemText(id, ls(text));
    for (auto [id, text, max] : {std::tuple{Count, 298, 2}, {Width, 299, 3}, {Height, 300, 3}}) {
        auto* e = control<QLineEdit>(id);
        e->setPlaceholderText(ls(uint32_t(text)));
        e->setMaxLength(max);
    }
    control<QLineEdit>(AllSpacing)->setMaxLength(3);
    std::vector<int> combos = {AllType};
    for (const IconRowIds& r : kIconRows)
        combos.push_back(r.combo);
    for (int id : combos) {
        auto* cb = control<QComboBox>(id);
        for (int s : kTypeStrings)
            cb->addItem(ls(uint32_t(s)));
        // Adding the first item makes Qt select it; -1 brings back the state "no type chosen",
        // which SaveSide reports as a missing field.
        cb->setCurrentIndex(-1);
    }
    for (const IconRowIds& r : kIconRows) {
        for (int id : {r.combo, r.text, r.label, r.spacing, r.mm})
            EnableControl(id, false);
        SetDlgItemText(r.label, ls(301));
        SetDlgItemText(r.mm, QStringLiteral("mm"));
        control<QLineEdit>(r.spacing)->setMaxLength(3);
        // Key presses and double-clicks in a row's text field go through eventFilter, which turns
        // them into an action instead of text.
        control(r.text)->installEventFilter(this);
    }
    sideMask_ = LoadShortcuts(*frame_, *edit_);
    const std::pair<uint32_t, int> boxes[] = {{SideLeft, Left}, {SideRight, Right}, {SideTop, Top}, {SideBottom, Bottom}};
    for (auto [bit, id] : boxes)
        CheckDlgButton(id, (sideMask_ & bit) ? 1 : 0);
    allType_ = -1;
    for (int id : {Side, Read, Save, Count, Width, Height, AllType, AllHidden, AllSpacing})
        EnableControl(id, false);
    // While filtering_ is set, countChanged and sizeChanged return at once, so emptying the fields
    // here is not taken for the user's input.
    filtering_ = true;
    for (int id : {Count, Width, Height})
        SetDlgItemText(id, {});
    filtering_ = false;
    // Rebuilds sideMask_ from the check boxes just set, so the boxes, the list and the mask agree
    // from here on.
    UpdateSides();
    auto* side = control<QComboBox>(Side);
    if (side->count() > 0) {
        side->setCurrentIndex(0);
        for (int id : {Side, Read, Save, Count, Width, Height, AllType, AllHidden, AllSpacing})
            EnableControl(id, true);
        LoadSide();
    }
    return true;
}

// Runs at the start and whenever a side's box is switched. It derives the list, the mask and the
// side count in edit_ from the four boxes, then empties Step 2 until a side is chosen. With Left
// and Top checked the list has two entries, the mask is SideLeft | SideTop and ButtonRectCount is
// 2.
void CDlgShutcutConfig::UpdateSides()
{
    auto* side = control<QComboBox>(Side);
    side->clear();
    sideMask_ = 0;
    const std::tuple<uint32_t, int, uint32_t> boxes[] = {
        {SideLeft, Left, 285}, {SideRight, Right, 286}, {SideTop, Top, 287}, {SideBottom, Bottom, 288}};
    int checked = 0;
    for (auto [bit, id, text] : boxes) {
        if (IsDlgButtonChecked(id)) {
            // The side's bit travels as the item's data, since an entry's position depends on
            // which boxes are checked. SaveSide, LoadSide and SavedNotice turn it into an index of
            // ButtonRects through SidePosition.
            side->addItem(ls(text), bit);
            sideMask_ |= bit;
            ++checked;
        }
    }
    side->setCurrentIndex(-1);
    edit_->ButtonRectCount = uint8_t(checked);
    EnableControl(Calibration, checked > 0);
    EnableControl(Side, checked > 0);
    // No side selected: Step 2 shows none, as at the start, rather than the
    // last side's values under an empty list. Saved sides stay in the edit
    // record for Read.
    for (int id : {Read, Save, Count, Width, Height, AllType, AllHidden, AllSpacing})
        EnableControl(id, false);
    // A count of zero makes the UpdateRows call below disable and empty the 32 rows, together with
    // their entries in actions_.
    count_ = width_ = height_ = 0;
    filtering_ = true;
    for (int id : {Count, Width, Height, AllSpacing})
        SetDlgItemText(id, {});
    filtering_ = false;
    control<QComboBox>(AllType)->setCurrentIndex(-1);
    allType_ = -1;
    UpdateRows(true);
}

// Finds the icon row whose text field is the given object; -1 tells eventFilter that the event
// belongs to something else.
int CDlgShutcutConfig::rowOf(QObject* o) const
{
    for (int i = 0; i < 32; ++i)
        if (control(kIconRows[size_t(i)].text) == o)
            return i;
    return -1;
}

// The row's type as an index into kTypeStrings and kTypeFlags, or -1 while none is chosen.
int CDlgShutcutConfig::rowType(int row) const { return control<QComboBox>(kIconRows[size_t(row)].combo)->currentIndex(); }

// Keeps count_ between 1 and 32, or at 0 for an empty field. When 3 is extended to 35, the field
// goes back to 3 with the cursor at its end; a 0 typed into an empty field leaves it empty. Text
// with anything but digits is dropped and the count becomes 0.
void CDlgShutcutConfig::countChanged()
{
    if (filtering_)
        return;
    // Writing the corrected text changes the field again; the flag stops that change from entering
    // this handler a second time.
    filtering_ = true;
    const QString t = GetDlgItemText(Count);
    if (t.isEmpty()) {
        count_ = 0;
    } else if (!digitsOnly(t)) {
        SetDlgItemText(Count, {});
        count_ = 0;
    } else if (const int v = t.toInt(); v < 1 || v > 32) {
        // The previous count again; an empty edit stays empty (no loop).
        SetDlgItemText(Count, count_ ? QString::number(count_) : QString());
        control<QLineEdit>(Count)->end(false);
    } else {
        count_ = v;
    }
    filtering_ = false;
    UpdateRows(true);
}

// Shared by width and height; value refers to width_ or height_. The length limit of 3 makes 999
// the largest value and keeps toInt from overflowing. A zero puts the previous value back, while
// an empty or non-numeric field stores 0.
void CDlgShutcutConfig::sizeChanged(int id, int& value)
{
    if (filtering_)
        return;
    filtering_ = true;
    const QString t = GetDlgItemText(id);
    if (t.isEmpty())
        value = 0;
    else if (!digitsOnly(t))
        SetDlgItemText(id, {}), value = 0;
    else if (t.toInt() >= 1)
        value = t.toInt();
    else
        SetDlgItemText(id, value ? QString::number(value) : QString());
    filtering_ = false;
}

// Brings the 32 rows in line with count_. With a count of 5, rows 0 to 3 take a spacing, row 4 has
// a fixed 0 because no icon follows it, and rows 5 to 31 are disabled and emptied. Passing clear
// also empties the spacings before the last row; without it they stay as typed.
void CDlgShutcutConfig::UpdateRows(bool clear)
{
    for (int i = 0; i < 32; ++i) {
        const IconRowIds& r = kIconRows[size_t(i)];
        const bool on = i < count_;
        for (int id : {r.combo, r.text, r.label, r.spacing, r.mm})
            EnableControl(id, on);
        auto* spacing = control<QLineEdit>(r.spacing);
        if (on) {
            if (i == count_ - 1) {
                spacing->setText(QStringLiteral("0"));
                spacing->setReadOnly(true);
            } else {
                if (clear)
                    spacing->clear();
                // Growing the count turns the former last row into an ordinary one, so its field
                // has to be made writable again.
                spacing->setReadOnly(false);
            }
        } else {
            SetDlgItemText(r.text, {});
            spacing->clear();
            control<QComboBox>(r.combo)->setCurrentIndex(-1);
            // The row's action goes with its text. With the flags at 0, a type chosen later does
            // not match in SetRowType and starts from a fresh action.
            actions_[size_t(i)].flags = 0;
            actions_[size_t(i)].key1 = actions_[size_t(i)].key2 = 0;
        }
    }
}

// Gives the chosen type to the rows in use. SetRowType is called directly for each of them; rows
// that already have the type keep their action, so a repeated call for the same change does no
// harm. Spacings stay, as UpdateRows is told not to clear them.
void CDlgShutcutConfig::allTypeChanged()
{
    const int type = control<QComboBox>(AllType)->currentIndex();
    for (int i = 0; i < count_; ++i) {
        control<QComboBox>(kIconRows[size_t(i)].combo)->setCurrentIndex(type);
        SetRowType(i);
    }
    allType_ = type;
    UpdateRows(false);
}

void CDlgShutcutConfig::allSpacingChanged()
{
    const QString t = GetDlgItemText(AllSpacing).left(9);
    // The bound i + 1 < count_ leaves out the last row in use, whose spacing stays 0. With four
    // icons, rows 0 to 2 are set; an emptied All field empties them as well.
    for (int i = 0; i + 1 < count_; ++i)
        SetDlgItemText(kIconRows[size_t(i)].spacing, t);
}

// Starts a new action when the row's type really changes. A key combination turned into a
// broadcast message loses its keys and its text, while choosing the type it already has keeps
// both.
void CDlgShutcutConfig::SetRowType(int row)
{
    const int type = rowType(row);
    if (type < 0)
        return;
    IconAction& a = actions_[size_t(row)];
    if (a.flags & kTypeFlags[type])
        return;
    SetDlgItemText(kIconRows[size_t(row)].text, {});
    a = IconAction{};
    a.flags = kTypeFlags[type];
}

// Handles the rows' text fields. Rows of a message type open the message dialog on certain keys or
// a double-click; the others record the keys held down as their action. Returning true keeps the
// event from the edit control.
bool CDlgShutcutConfig::eventFilter(QObject* watched, QEvent* e)
{
    const int row = rowOf(watched);
    if (row < 0)
        return ui::Dialog::eventFilter(watched, e);
    if (e->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(e);
        // A held key sends repeated release and press pairs; counting those releases would drop a
        // key that is still down from the combination.
        if (!k->isAutoRepeat())
            keysDown_.erase(VirtualKey(*k));
        return false;
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const int type = rowType(row);
        // Key combinations (0) and rows with no type yet (-1) both go on to the capture below,
        // which then sets the type to 0.
        if (type > 0) {
            // A message is edited in its own dialog: the keys that open a
            // field open it, as the double-click does.
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Space ||
                k->key() == Qt::Key_F2) {
                EditMessage(row);
                return true;
            }
            return false;
        }
        const int vk = VirtualKey(*k);
        if (vk)
            keysDown_.insert(vk);
        // Modifiers as they are now, whatever the tracking saw.
        std::set<int> down = keysDown_;
        // Corrects the set from the event's modifier state, so a modifier released while another
        // window had the focus does not stick. For Ctrl+A the set ends up as VkControl and 'A',
        // even if the press of Ctrl was not seen here.
        for (auto [mod, key] : {std::pair{Qt::ControlModifier, int(VkControl)}, {Qt::AltModifier, int(VkMenu)},
                                {Qt::ShiftModifier, int(VkShift)}, {Qt::MetaModifier, int(VkLWin)}}) {
            if (k->modifiers() & mod)
                down.insert(key);
            else
                down.erase(key), keysDown_.erase(key);
        }
        std::u16string text;
        // The new action is stored before the combo is set to type 0: SetRowType compares the
        // row's flags with the type and would empty an action of another type.
        actions_[size_t(row)] = CaptureKeys(down, vk, text);
        auto* edit = control<QLineEdit>(kIconRows[size_t(row)].text);
        edit->setText(qs(text));
        edit->end(false);
        control<QComboBox>(kIconRows[size_t(row)].combo)->setCurrentIndex(0);
        return true;
    }
    if (e->type() == QEvent::MouseButtonDblClick && rowType(row) > 0) {
        EditMessage(row);
        return true;
    }
    return ui::Dialog::eventFilter(watched, e);
}

// Opens the message dialog on the row's own action, by reference; the dialog writes to it when it
// is accepted, and the row's text is refreshed then. A row whose flags do not fit its type starts
// from an empty action.
void CDlgShutcutConfig::EditMessage(int row)
{
    IconAction& a = actions_[size_t(row)];
    const int type = rowType(row);
    if (type <= 0)
        return;
    if (!(a.flags & kTypeFlags[type])) {
        a = IconAction{};
        a.flags = kTypeFlags[type];
    }
    CDlgShutcutMessage dlg(a, this);
    // Lets CloseShutcutConfig reach the dialog while its modal loop runs. The pointer is cleared
    // straight after the loop because the dialog is a local of this method.
    message_ = &dlg;
    if (onMessageShown)
        Post([this, &dlg] {
            // The posted call can run after the dialog has ended; comparing the pointers keeps it
            // from using a dialog that is gone.
            if (message_ == &dlg)
                onMessageShown(dlg);
        });
    const int r = dlg.DoModal();
    message_ = nullptr;
    if (r == ui::IDOK)
        SetDlgItemText(kIconRows[size_t(row)].text, qs(ActionText(a)));
}

// Shows a warning, with the field or side name in brackets before the text if one is given, as in
// "[Height] " and then the message. A focusId of 0 leaves the focus where it is.
void CDlgShutcutConfig::warn(uint32_t textId, int focusId, std::u16string name)
{
    QString text = ls(textId);
    if (!name.empty())
        text = QStringLiteral("[%1] ").arg(qs(name)) + text;
    ui::MessageBox(this, text, ls(281), ui::MB_ICONWARNING);
    if (focusId)
        if (QWidget* w = control(focusId))
            w->setFocus();
}

// Checks the side from top to bottom and stops at the first gap, warning about that field and
// moving the focus there. Nothing reaches edit_ until every row in use has a type, a text and a
// spacing. The result is true once the side is stored in edit_; the frame is not written here.
bool CDlgShutcutConfig::SaveSide()
{
    auto* side = control<QComboBox>(Side);
    if (side->currentIndex() < 0) {
        warn(295, Side, GetLangString(284));
        return false;
    }
    for (auto [id, name] : {std::pair{Count, 298}, {Width, 299}, {Height, 300}}) {
        if (GetDlgItemText(id).isEmpty()) {
            warn(295, id, GetLangString(uint32_t(name)));
            return false;
        }
    }
    SideLayout l;
    l.buttonPos = SidePosition(side->currentData().toUInt());
    l.count = count_;
    l.widthMm = width_;
    l.heightMm = height_;
    for (int i = 0; i < count_; ++i) {
        const IconRowIds& r = kIconRows[size_t(i)];
        const int type = rowType(i);
        if (type < 0) {
            warn(295, r.combo, GetLangString(296));
            return false;
        }
        if (GetDlgItemText(r.text).isEmpty()) {
            warn(295, r.text, GetLangString(uint32_t(kTypeStrings[type])));
            return false;
        }
        const QString spacing = GetDlgItemText(r.spacing).left(9);
        if (spacing.isEmpty()) {
            warn(295, r.spacing, GetLangString(301));
            return false;
        }
        // One spacing and one action are added per icon, so both lists have count entries; the
        // last spacing is the fixed 0 from UpdateRows.
        l.spacingMm.push_back(spacing.toLongLong());
        l.actions.push_back(actions_[size_t(i)]);
    }
    // The strip's positions are 16-bit tenths of a millimetre.
    if (!StoreSide(l, edit_->ButtonRects[l.buttonPos])) {
        ui::MessageBox(this, ls(1501), ls(281), ui::MB_ICONWARNING);
        return false;
    }
    return true;
}

void CDlgShutcutConfig::SavedNotice()
{
    // Saved into the dialog only: say so, and what is left before the frame
    // has it.
    const uint8_t pos = SidePosition(control<QComboBox>(Side)->currentData().toUInt());
    // Positions come from the calibration, so a side without them is pointed to that step first;
    // one that has them needs just the write that OK does.
    const uint32_t next = PositionsCalibrated(edit_->ButtonRects[pos]) ? kSavedWriteText : kSavedCalibrateText;
    ui::MessageBox(this, QStringLiteral("[%1] ").arg(ls(SideNameText(pos))) + ls(next), ls(281), ui::MB_ICONINFORMATION);
}

// Shows the selected side as edit_ holds it, so a side saved earlier in this dialog comes back
// with its changes even though the frame does not have them yet.
void CDlgShutcutConfig::LoadSide()
{
    auto* side = control<QComboBox>(Side);
    if (side->currentIndex() < 0)
        return;
    const uint8_t pos = SidePosition(side->currentData().toUInt());
    SideLayout l;
    // The qualified name picks the namespace's function; unqualified, the member of the same name
    // would hide it.
    if (!panel::LoadSide(edit_->ButtonRects[pos], l)) {
        ui::MessageBox(this, ls(270), ls(271), ui::MB_ICONWARNING);
        return;
    }
    filtering_ = true;
    count_ = l.count;
    width_ = l.widthMm;
    height_ = l.heightMm;
    SetDlgItemText(Count, QString::number(count_));
    SetDlgItemText(Width, QString::number(width_));
    SetDlgItemText(Height, QString::number(height_));
    filtering_ = false;
    // Must come before the loop: it enables the rows for the new count and clears their spacings,
    // which would otherwise wipe what the loop fills in.
    UpdateRows(true);
    for (int i = 0; i < l.count; ++i) {
        const IconRowIds& r = kIconRows[size_t(i)];
        // Set before the combo, so that SetRowType finds matching flags and keeps the loaded
        // action.
        actions_[size_t(i)] = l.actions[size_t(i)];
        control<QComboBox>(r.combo)->setCurrentIndex(ActionType(l.actions[size_t(i)]));
        SetDlgItemText(r.text, qs(ActionText(l.actions[size_t(i)])));
        SetDlgItemText(r.spacing, QString::number(i + 1 < l.count ? l.spacingMm[size_t(i)] : 0));
    }
}

// Compares edit_ with frame_ for the selected sides. A side without settings or calibration is
// named and the dialog stays open; with no change it closes as cancelled, without a write.
// Otherwise the edits go into frame_, which is written, and the outcome is shown.
void CDlgShutcutConfig::OnOk()
{
    if (closed_)
        return;
    // The box names the side that is not ready, as Save's boxes name the
    // missing field.
    uint8_t side = 0;
    switch (CheckShortcuts(*edit_, *frame_, sideMask_, &side)) {
    case OkResult::Unconfigured: warn(305, 0, GetLangString(SideNameText(side))); return;
    case OkResult::Uncalibrated: warn(294, 0, GetLangString(SideNameText(side))); return;
    case OkResult::Unchanged: EndDialog(ui::IDCANCEL); return;
    case OkResult::Write: break;
    }
    ApplyShortcuts(*edit_, sideMask_, *frame_);
    // Filled in by writeRecord to tell what the frame holds after a failure; Unknown selects the
    // text saying that it may have the record.
    RecordHeld held = RecordHeld::Before;
    // Without a device or a write function the result is HidNoDevice, which ends in the failure
    // text below.
    const int r = writeRecord && entry_.device ? writeRecord(*frame_, held) : HidNoDevice;
    if (closed_)
        return; // the frame left during the write: the dialog is closing
    if (r == PanelPage::kCancelled) {
        // What reached the frame is not known: no claim either way.
        EndDialog(ui::IDCANCEL);
        return;
    }
    // The program's own title, and which sides the frame now has; a write
    // whose answer was lost and whose record could not be read back may be
    // in the frame.
    QString text = held == RecordHeld::Unknown ? ls(kRecordMayHoldText) : QStringLiteral("Failed to Write Config！");
    if (r == HidOk) {
        QStringList sides;
        // Goes through kSideOrder instead of the mask's bits, so the names are listed in that
        // order.
        for (uint32_t bit : kSideOrder)
            if (sideMask_ & bit)
                sides << ls(SideNameText(SidePosition(bit)));
        text = QStringLiteral("[%1] ").arg(sides.join(ls(kListSeparatorText))) +
               ls(sides.size() == 1 ? kShortcutWrittenText : kShortcutsWrittenText);
    }
    ui::MessageBox(this, text, ls(311), ui::MB_OK);
    EndDialog(ui::IDOK);
}

namespace {
// Not a frame result: the step list could not put mode 7 back.
constexpr int kModeNotRestored = -1000;
} // namespace

// Prepares the frame on the device worker, then runs the modal progress dialog while the touch
// thread reads raw touches. If the preparation fails or is cancelled, the frame is put back as far
// as possible, the user is told what could not be, and the progress dialog is not opened.
void CDlgShutcutConfig::OnCalibration()
{
    if (closed_)
        return;
    // Mode 3 and raw coordinates before the progress window opens: presses
    // on a frame that refused them would come through its calibration.
    ShortSettings raw;
    MakeShortSettings(*frame_, raw);
    // The two settings differ in this one bit: cleared, the frame reports raw coordinates for the
    // capture; set, calibrated ones for normal use.
    raw.FunSettings &= ~uint32_t(FunCalCoord);
    ShortSettings calibrated = raw;
    calibrated.FunSettings |= FunCalCoord;
    // Captures copies of both settings, so the job does not depend on this method's locals while
    // it runs on the worker.
    const auto enter = [raw, calibrated](CHidDevice& d) {
        // Declared outside the step that fills it, so the lock lasts until the lambda returns and
        // the mode change, the settings and their undo all run under one hold.
        std::optional<CHidDevice::FrameLock> hold;
        FrameSteps steps;
        steps.Add(kCalibrationNotStartedText, [&] { return hold.emplace(d).result(); });
        steps.Add(kCalibrationNotStartedText, [&] { return d.SetWorkMode(3); }).Undo([&] { return d.SetWorkMode(7); });
        // A write whose answer was lost may have been taken: put back too.
        steps.Add(kCalibrationNotStartedText, [&] { return d.WriteTempConfig(raw); }).UndoAlsoIfItFails([&] {
            return d.WriteTempConfig(calibrated);
        });
        const FrameOutcome o = steps.Execute();
        // A frame left in mode 3 sends no touches: that is what is said.
        return o.restored ? o.result : kModeNotRestored;
    };
    const int entered = runOnFrame && entry_.device ? runOnFrame(enter) : HidNoDevice;
    if (closed_)
        return;
    if (entered != HidOk) {
        if (entered == PanelPage::kCancelled) {
            // What reached the frame is not known: put back what may have.
            ShortSettings back = raw;
            back.FunSettings |= FunCalCoord;
            // Shared with the job, so that it has a valid place to write to even if the wait for
            // it is cancelled and this method returns.
            auto mayHold = std::make_shared<bool>(false);
            const int restored = runOnFrame([back, mayHold](CHidDevice& d) {
                CHidDevice::FrameLock hold(d);
                const int settings = d.WriteTempConfig(back);
                *mayHold = WriteMayBeTaken(d, settings);
                // Tried even when the settings could not be written, and its failure outranks
                // theirs: without mode 7 the frame sends no touches at all.
                const int mode = d.SetWorkMode(7);
                return mode != HidOk ? kModeNotRestored : settings;
            });
            if (restored != HidOk && restored != PanelPage::kCancelled && !closed_)
                ui::MessageBox(this,
                               ls(restored == kModeNotRestored ? kTouchOutputOffText
                                  : *mayHold                   ? kSettingsPutBackMayHoldText
                                                               : kSettingsNotRestoredText),
                               ls(281), ui::MB_ICONWARNING);
            return;
        }
        if (entered == kModeNotRestored) {
            ui::MessageBox(this, ls(kTouchOutputOffText), ls(281), ui::MB_ICONWARNING);
            return;
        }
        QString text = ls(kCalibrationNotStartedText);
        if (entered == HidFrameBusy)
            text += "\n" + ls(kFrameBusyText);
        ui::MessageBox(this, text, ls(281), ui::MB_ICONWARNING);
        return;
    }
    CDlgShutcutProgress dlg(uint8_t(sideMask_), *edit_, *this);
    // CloseShutcutConfig uses this pointer to cancel the calibration when the frame leaves; it is
    // reset after the thread has been joined.
    progress_ = &dlg;
    if (onProgressShown)
        Post([this, &dlg] {
            if (progress_ == &dlg)
                onProgressShown(dlg);
        });
    dlg.DoModal();
    // The touch thread ends before the dialog it feeds, the window running.
    TouchStop(true);
    progress_ = nullptr;
    // Left by the touch thread when its put-back did not fully succeed, and read after the join.
    // Taking it with exchange resets it, so the next calibration does not repeat an old message; 0
    // means there is nothing to say.
    if (const uint32_t text = restoreText_.exchange(0); text && !closed_)
        ui::MessageBox(this, ls(text) + (text == kTouchOutputOffText ? "\n" + ls(kFrameBusyText) : QString()), ls(281),
                       ui::MB_ICONWARNING);
}

void CDlgShutcutConfig::OnCancel()
{
    TouchStop();
    ui::Dialog::OnCancel();
}

// Starts the thread that feeds the progress dialog. A thread from an earlier calibration is joined
// first, since assigning to a joinable std::thread terminates the program.
void CDlgShutcutConfig::TouchStart(CDlgShutcutProgress* progress)
{
    TouchStop();
    if (closed_)
        return;
    touchTarget_ = progress;
    // Set before the thread exists; otherwise its loop could find false and end at once.
    running_ = true;
    touchEnd_ = platform::job::End::Make();
    // The thread holds its own reference to the end object, so a later TouchStart that replaces
    // touchEnd_ cannot take it away.
    touchThread_ = std::thread([this, end = touchEnd_] {
        const platform::job::End::Scope ending(end);
        TouchThread();
    });
}

// Ends the read loop and waits until the thread has put the frame back. Calling it with no thread
// running is harmless. With windowRuns the join is done on the device worker behind a progress
// display; otherwise it blocks the caller.
void CDlgShutcutConfig::TouchStop(bool windowRuns)
{
    running_ = false;
    // The thread's last commands put the frame's settings back, which a
    // silent frame holds to their time-outs. Where the window may run on,
    // the end is waited for on the device worker; a removal meanwhile joins
    // under the same lock, so the thread is joined once.
    auto join = [this] {
        std::lock_guard lock(joinLock_);
        if (touchThread_.joinable())
            touchThread_.join();
    };
    if (windowRuns && touchThread_.joinable())
        ui::deviceWorker().runWithProgress(this, ls(kWaitForFrameText), [&join](ui::JobProgress&) { join(); });
    else
        join();
    // Cleared after the join, when the thread can no longer pass touches to the dialog.
    touchTarget_ = nullptr;
}

uint32_t CDlgShutcutConfig::frameIndex() const { return entry_.index; }

// Called when the frame is leaving. It marks the dialog closed, ends the touch thread and cancels
// the open child dialogs; OnOk and OnCalibration check closed_ when their waits return and leave
// without a message. This dialog itself is not ended here.
void CDlgShutcutConfig::CloseShutcutConfig()
{
    // The frame is going: nothing here touches it again, and a wait for it
    // to be let go ends.
    closed_ = true;
    touchEnd_->FrameGone();
    // The touch thread's read waiting for a busy frame ends at once: the
    // frame is marked removed already.
    TouchStop();
    // Posted rather than called, so the child ends from its own event handling and its modal loop
    // unwinds normally back to the method that opened it.
    if (CDlgShutcutProgress* p = progress_)
        p->Post([p] { p->OnCancel(); });
    if (CDlgShutcutMessage* m = message_)
        m->Post([m] { m->OnCancel(); });
    platform::DebugTrace("--- CDlgShutcutConfig::CloseShutcutConfig");
}

// Body of the touch thread: it passes raw touches to the progress dialog until running_ is
// cleared, then restores calibrated coordinates and mode 7. It shows no message itself but leaves
// the text id in restoreText_ for OnCalibration.
void CDlgShutcutConfig::TouchThread()
{
    CHidDevice* device = entry_.device.get();
    if (!device)
        return;
    // Mode 3 and raw coordinates went in before the progress window opened.
    ShortSettings s;
    MakeShortSettings(*frame_, s);
    // The buffer holds as many whole points as fit in 1024 bytes, while capacity is given in
    // bytes. If a point took 10 bytes, that would be 102 points and a capacity of 1020.
    std::vector<TouchPoint> points(1024 / sizeof(TouchPoint));
    TouchList list;
    list.points = points.data();
    list.capacity = uint16_t(points.size() * sizeof(TouchPoint));
    while (running_) {
        // A failed read is skipped and the loop tries again after the pause; one lost answer does
        // not end the calibration.
        if (device->ReadTouches(list) == HidOk)
            if (CDlgShutcutProgress* p = touchTarget_)
                p->OnTouches(list, entry_.index, list.rawExtentX, list.rawExtentY);
        // The frame answers at once; a short pause keeps the loop polite.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    s.FunSettings |= FunCalCoord;
    // Calibrated coordinates and mode 7 under one hold, as the capture's end;
    // a busy frame is waited for, and what it keeps is said after.
    // A put-back whose answer was lost may have been taken, and working
    // memory cannot be read back: said as such, never as not put back.
    bool putBackMayHold = false;
    // The first callable runs the commands directly on this thread's device; the second is the
    // settings write, wrapped to note whether an unanswered write may still have been taken.
    const JobEnd end = PutBackSettingsAndTouches([device](const std::function<int(CHidDevice&)>& use) {
        return use(*device);
    }, [&s, &putBackMayHold](CHidDevice& d) {
        const int r = d.WriteTempConfig(s);
        putBackMayHold = WriteMayBeTaken(d, r);
        return r;
    });
    // Nothing is reported for a removed frame. The softer text replaces only the one about
    // settings not restored; any other outcome passes through unchanged.
    if (!end.removed())
        restoreText_ = end.text == kSettingsNotRestoredText && putBackMayHold ? kSettingsPutBackMayHoldText : end.text;
}

// ---------------------------------------------------------------------------

namespace {

ui::DialogTemplate messageTemplate()
{
    using M = CDlgShutcutMessage;
    return {M::kResourceId, "Message Configuration", 240, 132,
            {
                {M::TypeLabel, Kind::Static, "Message Type", {8, 10, 70, 10}},
                {M::Type, Kind::Edit, "", {80, 8, 150, 12}, ui::ReadOnly},
                {M::NameLabel, Kind::Static, "Message String", {8, 28, 70, 10}},
                {M::Name, Kind::Edit, "", {80, 26, 150, 12}},
                {M::MsgIdLabel, Kind::Static, "Message ID", {8, 46, 70, 10}},
                {M::MsgId, Kind::Edit, "", {80, 44, 70, 12}},
                {M::Hint1, Kind::Static, "*Decimal or hexadecimal", {154, 46, 84, 10}},
                {M::WParamLabel, Kind::Static, "WPARAM", {8, 64, 70, 10}},
                {M::WParam, Kind::Edit, "", {80, 62, 70, 12}},
                {M::Hint2, Kind::Static, "*Decimal or hexadecimal", {154, 64, 84, 10}},
                {M::LParamLabel, Kind::Static, "LPARAM", {8, 82, 70, 10}},
                {M::LParam, Kind::Edit, "", {80, 80, 70, 12}},
                {M::Hint3, Kind::Static, "*Decimal or hexadecimal", {154, 82, 84, 10}},
                {ui::IDOK, Kind::DefPushButton, "OK", {122, 110, 50, 14}},
                {ui::IDCANCEL, Kind::PushButton, "Cancel", {180, 110, 50, 14}},
            }};
}

// Eight digits with a lower-case x: 0x1a2b becomes "0x00001A2B". The upper-casing also turns the
// prefix into 0X, which the replace undoes. The result is 10 characters, exactly the length limit
// of the number fields.
QString hex8(uint32_t v) { return QStringLiteral("0x%1").arg(v, 8, 16, QChar('0')).toUpper().replace("0X", "0x"); }

} // namespace

// Keeps a reference to the caller's action, which must outlive the dialog. Number fields are
// filtered before the OK button is updated, so the button is judged by the text that stays; the
// name takes any characters.
CDlgShutcutMessage::CDlgShutcutMessage(IconAction& action, QWidget* parent)
    : ui::Dialog(messageTemplate(), parent), action_(action)
{
    for (int id : {Name, MsgId, WParam, LParam})
        OnNotify(id, ui::Notify::Changed, [this, id] {
            if (id != Name)
                filter(id);
            updateOk();
        });
}

// Adapts the dialog to the action's type, as set by EditMessage: a window message has an ID, a
// broadcast message does not, so the ID field is disabled for it. Stored values are shown only for
// an action that was configured before; a new one starts empty.
bool CDlgShutcutMessage::OnInitDialog()
{
    SetWindowText(ls(307));
    SetDlgItemText(ui::IDOK, ls(290));
    SetDlgItemText(ui::IDCANCEL, ls(kCancelText));
    const bool window = ActionType(action_) == 2;
    SetDlgItemText(Type, ls(window ? 306 : 292));
    SetDlgItemText(NameLabel, ls(window ? 304 : 303));
    SetDlgItemText(MsgIdLabel, ls(308));
    SetDlgItemText(TypeLabel, ls(296));
    for (int id : {Hint1, Hint2, Hint3})
        SetDlgItemText(id, ls(309));
    control<QLineEdit>(Name)->setMaxLength(31);
    for (int id : {MsgId, WParam, LParam})
        control<QLineEdit>(id)->setMaxLength(10);
    EnableControl(MsgId, window);
    if (action_.configured) {
        SetDlgItemText(Name, qs(action_.name));
        if (window)
            SetDlgItemText(MsgId, hex8(action_.msgId));
        SetDlgItemText(WParam, hex8(action_.wparam));
        SetDlgItemText(LParam, hex8(action_.lparam));
    }
    updateOk();
    return true;
}

// Runs after each change in an input field. The tooltip names the first empty field in dialog
// order; the message ID is passed over while disabled, so a broadcast message does not ask for it.
void CDlgShutcutMessage::updateOk()
{
    EnableControl(ui::IDOK, CanAccept());
    // A disabled OK says which field it waits for, as Save's warnings do.
    QString missing;
    const std::pair<int, QString> fields[] = {{Name, GetDlgItemText(NameLabel)}, {MsgId, ls(308)},
                                              {WParam, QStringLiteral("WPARAM")}, {LParam, QStringLiteral("LPARAM")}};
    for (const auto& [id, name] : fields)
        if (IsControlEnabled(id) && GetDlgItemText(id).isEmpty()) {
            missing = QStringLiteral("[%1] ").arg(name) + ls(295);
            break;
        }
    control(ui::IDOK)->setToolTip(missing);
}

void CDlgShutcutMessage::filter(int id)
{
    if (filtering_)
        return;
    const QString text = GetDlgItemText(id);
    const QString kept = qs(FilterNumberText(text.toStdU16String()));
    // The field is rewritten only when the filter removed something, since setting the text moves
    // the cursor to the end.
    if (kept != text) {
        filtering_ = true;
        SetDlgItemText(id, kept);
        control<QLineEdit>(id)->end(false);
        filtering_ = false;
    }
}

// The rule behind the OK button: name, WPARAM and LPARAM are required, and the message ID only
// while its field is enabled.
bool CDlgShutcutMessage::CanAccept() const
{
    const bool idNeeded = IsControlEnabled(MsgId);
    return !GetDlgItemText(Name).isEmpty() && (!idNeeded || !GetDlgItemText(MsgId).isEmpty()) &&
           !GetDlgItemText(WParam).isEmpty() && !GetDlgItemText(LParam).isEmpty();
}

// The one place that writes the entered values into the caller's action; Cancel leaves it as it
// was. A broadcast message keeps its msgId untouched. Setting configured makes the values appear
// when the dialog is opened again.
void CDlgShutcutMessage::OnOK()
{
    if (!CanAccept())
        return;
    action_.name = GetDlgItemText(Name).left(31).toStdU16String();
    if (ActionType(action_) == 2)
        action_.msgId = ParseNumber(GetDlgItemText(MsgId).toStdU16String());
    action_.wparam = ParseNumber(GetDlgItemText(WParam).toStdU16String());
    action_.lparam = ParseNumber(GetDlgItemText(LParam).toStdU16String());
    action_.configured = true;
    EndDialog(ui::IDOK);
}

// ---------------------------------------------------------------------------

CDlgShutcutProgress::CDlgShutcutProgress(uint8_t sideMask, DeviceConfig& edit, CDlgShutcutConfig& owner)
    : ui::Dialog({kResourceId, "Calibration in progress…", 260, 62,
                  {{Prompt, Kind::Static, "", {8, 8, 244, 20}}, {Bar, Kind::Progress, "", {8, 34, 244, 12}}}},
                 &owner),
      edit_(edit), owner_(owner), capture_(sideMask)
{
}

// Covers a dialog destroyed without passing through done; after done the call does nothing.
CDlgShutcutProgress::~CDlgShutcutProgress() { stopTouches(); }

// Prepares the controls before starting the touch thread. Timer 1 evaluates the touches about 30
// times a second; started_ records that there is a thread to stop.
bool CDlgShutcutProgress::OnInitDialog()
{
    SetWindowText(ls(293));
    SetDlgItemText(Prompt, ls(capture_.FirstPrompt()));
    control<QProgressBar>(Bar)->setRange(0, 100);
    control<QProgressBar>(Bar)->setValue(0);
    SetTimer(1, 33);
    started_ = true;
    owner_.TouchStart(this);
    return true;
}

// Runs on the touch thread, while OnTimer calls Tick on the same capture_ from the interface
// thread. It therefore touches no control and leaves the display to the timer.
void CDlgShutcutProgress::OnTouches(const TouchList& list, uint32_t device, int16_t rawX, int16_t rawY)
{
    capture_.OnTouches(list, device, rawX, rawY);
}

// Timer 1 advances the calibration and shows its progress; timer 2 closes the dialog after the
// finished state has been visible for two seconds.
void CDlgShutcutProgress::OnTimer(int id)
{
    if (id == 2) {
        KillTimer(2);
        EndDialog(ui::IDOK);
        return;
    }
    // Tried on each tick, because the window cannot take the pointer before it is visible;
    // grabPointer returns at once when it already has it.
    if (ui::EmulatedTouchEnabled())
        grabPointer();
    // The capture writes its results into the owner's edit_ record, so they reach the frame only
    // when the main dialog's OK writes them.
    const ShortcutCapture::TickResult r = capture_.Tick(edit_);
    control<QProgressBar>(Bar)->setValue(std::min(100, capture_.bar()));
    if (r.prompt)
        SetDlgItemText(Prompt, ls(*r.prompt));
    if (!r.finished)
        return;
    // Stopped before the message box below, whose own event loop would otherwise let further ticks
    // in after the end.
    KillTimer(1);
    if (r.unplaced.empty()) {
        SetTimer(2, 2000);
        return;
    }
    // A side left at zero is no success: say which and why, and wait for
    // the user to read it.
    QStringList lines;
    for (const ShortcutCapture::Unplaced& u : r.unplaced)
        lines << QStringLiteral("[%1] ").arg(ls(SideNameText(u.side))) + ls(u.text);
    const QString text = lines.join('\n');
    SetDlgItemText(Prompt, text);
    // The pointer must be free before the box opens, or its clicks would go to this window.
    releasePointer();
    ui::MessageBox(this, text, ls(281), ui::MB_ICONWARNING);
    EndDialog(ui::IDCANCEL);
}

// With emulated frames the mouse is the finger, and the icons lie at the
// screen's edges, away from this window: every press on the screen comes
// here while the calibration runs, as in the full-screen calibration window.
void CDlgShutcutProgress::grabPointer()
{
    if (grabbed_ || !isVisible())
        return;
    // The grab can be refused; grabbed_ then stays false and the next tick tries again.
    if (QWindow* w = windowHandle())
        grabbed_ = w->setMouseGrabEnabled(true);
}

void CDlgShutcutProgress::releasePointer()
{
    if (!grabbed_)
        return;
    grabbed_ = false;
    if (QWindow* w = windowHandle())
        w->setMouseGrabEnabled(false);
}

void CDlgShutcutProgress::stopTouches()
{
    // The thread goes before anything it uses.
    if (started_) {
        // Cleared first, so the later call from the destructor does not stop the thread again.
        started_ = false;
        owner_.TouchStop();
    }
}

// Runs however the dialog is closed. The pointer is released and the touch thread ended before the
// base class finishes the dialog, so no touches arrive for a closed one; stopping a timer twice
// does no harm.
void CDlgShutcutProgress::done(int r)
{
    releasePointer();
    stopTouches();
    KillTimer(1);
    KillTimer(2);
    ui::Dialog::done(r);
}

} // namespace panel
