/*
 * Turns a DeviceConfig into XML text and back with TinyXML. On the way out, Print has
 * WriteConfigXml build the element tree and then formats it for SaveConfigFile and PrintConfigXml.
 * On the way in, LoadConfigFile hands the text to ParseConfigXml, which checks nesting and
 * encoding, parses it and lets ReadConfigXml overlay the values on a copy of the caller's
 * settings. The read helpers return false to refuse the whole document, while an absent value
 * element just leaves its field alone. A malformed number is remembered in the thread-local
 * refusedNumber, which ParseConfigXml clears before reading and passes on after a refusal.
 */
#include "ConfigXml.h"

#include "atomic_file.h"
#include "panel/config/panel_helpers.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace panel {

namespace {

constexpr const char* kComment = "please do NOT modify this file";

// The name serves twice: as the child written inside the group element, and as the stand-alone
// element looked up in files without that group. The bit is a shift count from 0. Bits missing
// from kFunBits (6, 25, 26, 28, 29 and 30) travel in the Hex attribute alone.
struct NamedBit {
    const char* name;
    int bit;
};

// The writer's order, which is not numeric.
constexpr NamedBit kFunBits[] = {
    {"RButton", 0}, {"Mouse", 1}, {"Hid", 2}, {"Gesture_Disable", 3}, {"FerrinI2C", 4},
    {"SuperResponse", 5}, {"Comm0", 7}, {"Comm0ReportWidthHeight", 15}, {"Comm1", 23},
    {"DClickOptDisable", 24}, {"AxisMask", 8}, {"AreaMask", 9}, {"AutoReset", 10}, {"CalCoord", 11},
    {"CalOutArea", 12}, {"CalButton", 22}, {"SerialNum", 13}, {"NoWaitUsbEnum", 14},
    {"RemoteCtrlCompliant", 16}, {"UsbKeyBoard", 17}, {"HidMandatory", 18}, {"Android50Compliant", 19},
    {"Palm", 20}, {"ErrorLedGuess", 21}, {"StopWD", 31}, {"HeartDisable", 27},
};
// LButton and RButton must stay the first two entries: ReadConfigXml passes just that prefix as
// the stand-alone names.
constexpr NamedBit kExpandBits[] = {{"LButton", 0}, {"RButton", 1}, {"LUP", 2}, {"RUP", 3}};

// ---- writing ------------------------------------------------------------------

TiXmlElement* Add(TiXmlNode* parent, const char* name)
{
    // The parent takes ownership of the new element, so the returned pointer is for filling it in
    // and must not be deleted.
    return static_cast<TiXmlElement*>(parent->LinkEndChild(new TiXmlElement(name)));
}

// Writes the form ReadValue expects: a child element with its number in the Value attribute.
void AddValue(TiXmlNode* parent, const char* name, int value) { Add(parent, name)->SetAttribute("Value", value); }

// The most significant byte comes first, so 0x7F000001 starts with 127.
std::string IpText(uint32_t a)
{
    // The longest result is 15 characters plus the terminator.
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
                  static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255));
    return text;
}

// Bit 15 of the word is the switch and the low 15 bits are the port: 0x9F90 gives Switch 1 and
// Port 8080 (0x1F90). A null address leaves out the IP attribute, as for FLASH.
void AddSwitchPort(TiXmlNode* parent, const char* name, uint16_t word, const uint32_t* address)
{
    TiXmlElement* e = Add(parent, name);
    e->SetAttribute("Switch", word >> 15);
    if (address)
        e->SetAttribute("IP", IpText(*address));
    e->SetAttribute("Port", word & 0x7FFF);
}

// The value is written twice: as a whole in Hex, and bit by bit in the named children. ReadBits
// applies Hex first and the children after it, so a hand edit must change the child to take
// effect.
void AddBits(TiXmlElement* e, uint32_t value, std::span<const NamedBit> bits)
{
    char hex[12];
    std::snprintf(hex, sizeof hex, "%08X", value);
    e->SetAttribute("Hex", hex);
    for (const NamedBit& b : bits) {
        TiXmlElement* child = Add(e, b.name);
        child->SetAttribute("Id", b.bit);
        child->SetAttribute("Switch", static_cast<int>((value >> b.bit) & 1));
    }
}

// A name as attribute text: control characters (and the two noncharacters)
// have no place in an XML document, not even as references, so they are
// dropped and every written file parses. A tab is valid XML and stays: the
// printer writes it as a reference (a literal one would become a space when
// the attribute is normalised).
std::string XmlName(const Name16& name)
{
    // The filtering works on a copy; the name in the configuration keeps its characters.
    std::u16string text(NameText(name));
    std::erase_if(text, [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0xFFFE || c == 0xFFFF; });
    return U16ToUtf8(text);
}

// At most 63 bytes, cut at a character boundary.
std::string EditorText(const Name16& name)
{
    std::string text = XmlName(name);
    if (text.size() > 63) {
        size_t cut = 63;
        // text[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte
        // (10xxxxxx), the cut would split a character, so it moves back to that character's lead
        // byte. With a three-byte character at 62 to 64, the cut goes from 63 to 62 and the
        // character is dropped whole.
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

// The element names must match those in ReadCalRectXml letter for letter, including the spelling
// VirtualCoordrdinate. A name changed on one side raises no error: the reader treats the element
// as absent and keeps the old value. The id is the array index, and the reader puts the area back
// at that index.
void WriteCalRectXml(TiXmlElement* info, const CalRect& r, int id)
{
    TiXmlElement* e = Add(info, "CalRect");
    e->SetAttribute("Id", id);
    AddSwitchPort(e, "TUIO", r.TuioWord, &r.TuioAddress);
    AddSwitchPort(e, "FLASH", r.FlashWord, nullptr);
    AddValue(e, "Protocol", r.Protocol);
    AddValue(e, "TouchRectId", r.TouchRectId);
    AddValue(e, "MonitorId", r.MonitorId);
    AddValue(e, "MonitorRotate", r.MonitorRotate);
    AddValue(e, "MonitorVirtualX", r.MonitorVirtualX);
    AddValue(e, "MonitorVirtualY", r.MonitorVirtualY);
    AddValue(e, "MonitorVirtualWidth", r.MonitorVirtualWidth);
    AddValue(e, "MonitorVirtualHeight", r.MonitorVirtualHeight);
    AddValue(e, "VirtualCoordrdinateX", r.VirtualCoordrdinateX);
    AddValue(e, "VirtualCoordrdinateY", r.VirtualCoordrdinateY);
    AddValue(e, "VirtualCoordinateWidth", r.VirtualCoordinateWidth);
    AddValue(e, "VirtualCoordinateHeight", r.VirtualCoordinateHeight);
    AddValue(e, "StretchLeft", r.StretchLeft);
    AddValue(e, "StretchRight", r.StretchRight);
    AddValue(e, "StretchTop", r.StretchTop);
    AddValue(e, "StretchBottom", r.StretchBottom);
    AddValue(e, "TouchCoordinateX", r.TouchCoordinateX);
    AddValue(e, "TouchCoordinateY", r.TouchCoordinateY);
    AddValue(e, "TouchHorCoordinateDx", r.TouchHorCoordinateDx);
    AddValue(e, "TouchHorCoordinateDy", r.TouchHorCoordinateDy);
    AddValue(e, "TouchVerCoordinateDx", r.TouchVerCoordinateDx);
    AddValue(e, "TouchVerCoordinateDy", r.TouchVerCoordinateDy);
}

// The id is the array index, or 255 for the placeholder written when there are no rectangles.
void WriteTouchRectXml(TiXmlElement* info, const TouchRect& r, int id)
{
    TiXmlElement* e = Add(info, "TouchRect");
    e->SetAttribute("Id", id);
    AddValue(e, "Left", r.Left);
    AddValue(e, "Right", r.Right);
    AddValue(e, "Top", r.Top);
    AddValue(e, "Bottom", r.Bottom);
    AddValue(e, "MaxContacts", r.MaxContacts);
}

void WriteButtonRectXml(TiXmlElement* info, const ButtonRect& r, int id)
{
    TiXmlElement* e = Add(info, "ButtonRect");
    e->SetAttribute("Id", id);
    AddValue(e, "AreaId", r.AreaId);
    AddValue(e, "ButtonPos", r.ButtonPos);
    AddValue(e, "ButtonRow", r.ButtonRow);
    AddValue(e, "ButtonCol", r.ButtonCol);
    AddValue(e, "ButtonWidth", r.ButtonWidth);
    AddValue(e, "ButtonHeight", r.ButtonHeight);
    AddValue(e, "RectWidth", r.RectWidth);
    AddValue(e, "RectHeight", r.RectHeight);
    AddValue(e, "TouchCoordinateX", r.TouchCoordinateX);
    AddValue(e, "TouchCoordinateY", r.TouchCoordinateY);
    AddValue(e, "TouchHorCoordinateDx", r.TouchHorCoordinateDx);
    AddValue(e, "TouchHorCoordinateDy", r.TouchHorCoordinateDy);
    AddValue(e, "TouchVerCoordinateDx", r.TouchVerCoordinateDx);
    AddValue(e, "TouchVerCoordinateDy", r.TouchVerCoordinateDy);
    // The icon's Id is its index in Icons, and the reader stores it back at that index.
    for (size_t i = 0; i < r.IconCount(); ++i) {
        const ButtonInfo& b = r.Icons[i];
        TiXmlElement* icon = Add(e, "ButtonInfo");
        icon->SetAttribute("Id", static_cast<int>(i));
        icon->SetAttribute("Left", b.Left);
        icon->SetAttribute("Top", b.Top);
        icon->SetAttribute("Right", b.Right);
        icon->SetAttribute("Bottom", b.Bottom);
        icon->SetAttribute("KeyConfig", b.KeyConfig);
        // KeyConfig decides which further attributes an icon gets. ReadButtonInfoXml makes the
        // same choice from the same number and refuses an icon that lacks the attributes of its
        // kind, apart from the four modifiers, so the two switches must change together.
        switch (IconKindOf(b.KeyConfig)) {
        case IconKind::KeyCombination:
            // The modifiers are already part of KeyConfig and are repeated here as separate
            // attributes. On reading, a 0 or 1 in them overrides the bit in KeyConfig.
            icon->SetAttribute("CTRL", (b.KeyConfig & KeyCtrl) ? "1" : "0");
            icon->SetAttribute("ALT", (b.KeyConfig & KeyAlt) ? "1" : "0");
            icon->SetAttribute("SHIFT", (b.KeyConfig & KeyShift) ? "1" : "0");
            icon->SetAttribute("WIN", (b.KeyConfig & KeyWin) ? "1" : "0");
            icon->SetAttribute("Key1", b.Key1);
            icon->SetAttribute("Key2", b.Key2);
            icon->SetAttribute("Key3", b.Key3);
            break;
        case IconKind::BroadcastMessage:
            // Both message kinds keep their text in the same Name field; only the attribute name
            // differs, MsgName here and WndName below.
            icon->SetAttribute("MsgName", XmlName(b.Name));
            icon->SetAttribute("WPARAM", b.WPARAM);
            icon->SetAttribute("LPARAM", b.LPARAM);
            break;
        case IconKind::WindowMessage:
            icon->SetAttribute("WndName", XmlName(b.Name));
            icon->SetAttribute("MsgId", b.MsgId);
            icon->SetAttribute("WPARAM", b.WPARAM);
            icon->SetAttribute("LPARAM", b.LPARAM);
            break;
        case IconKind::None:
            break;
        }
    }
}

// ---- reading ------------------------------------------------------------------

// The number the reader refused last, named for the caller (one document
// is read on one thread).
thread_local std::string refusedNumber;

// A whole decimal number: blanks around it, a sign, digits. Anything else
// ("12abc", "1e3", past 64 bits) is refused: read in part it would store a
// number the file does not hold.
bool Number(const TiXmlElement* e, const char* name, long long& out)
{
    // A missing attribute is refused as well, but leaves refusedNumber as it was, since there is
    // no text to quote.
    const char* text = e->Attribute(name);
    if (!text)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    out = std::strtoll(text, &end, 10);
    // If end has not moved, there were no digits at all, as in an empty attribute.
    const bool digits = end != text && errno != ERANGE;
    // strtoll skips leading blanks itself but stops at trailing ones. For " 42 " this loop moves
    // end on to the terminator; for "12abc" it stays at the "a" and the test below fails.
    while (digits && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
        ++end;
    if (digits && *end == '\0')
        return true;
    // Named as the cut numbers are: the element, or the element and its attribute.
    const std::string field = std::strcmp(name, "Value") == 0 ? e->Value() : std::string(e->Value()) + " " + name;
    // A bad Value in Left reads: Left "1e3" is not a whole number. A bad Port in TUIO reads: TUIO
    // Port "1e3" is not a whole number.
    refusedNumber = field + " \"" + text + "\" is not a whole number";
    return false;
}

// Stored with the field's width, as the format has it (a Stretch of 300
// becomes 44); a number that does not fit is named in `cuts`, so that the
// reader can say what was not stored as written.
template <typename T>
void Store(T& field, long long v, const char* name, CutNumbers* cuts)
{
    // The number is stored whether it fits or not; a cut does not refuse the file. A null cuts
    // turns the reporting off. The limits are held as long long, which rules out an unsigned
    // 64-bit field.
    field = static_cast<T>(v);
    constexpr long long min = std::numeric_limits<T>::min(), max = std::numeric_limits<T>::max();
    if (cuts && (v < min || v > max))
        cuts->push_back({name, v, min, max, static_cast<long long>(field)});
}

// An absent element counts as success and leaves the field untouched, so a file may hold just some
// of the settings. An element that is present must carry a whole number in Value.
template <typename T>
bool ReadValue(const TiXmlNode* parent, const char* name, T& field, CutNumbers* cuts)
{
    const TiXmlElement* e = parent->FirstChildElement(name);
    if (!e)
        return true;
    long long v;
    if (!Number(e, "Value", v))
        return false;
    Store(field, v, name, cuts);
    return true;
}

// Unlike ReadValue, this refuses a missing attribute, so the attributes read through it are
// mandatory.
template <typename T>
bool ReadAttribute(const TiXmlElement* e, const char* name, T& field, CutNumbers* cuts)
{
    long long v;
    if (!Number(e, name, v))
        return false;
    Store(field, v, name, cuts);
    return true;
}

// The bit must lie within the width of T. Types narrower than int are promoted by the shift and by
// ~, hence the casts back to T.
template <typename T>
void SetBit(T& value, int bit, bool on)
{
    const T mask = static_cast<T>(T(1) << bit);
    value = on ? static_cast<T>(value | mask) : static_cast<T>(value & ~mask);
}

// Reads either of two layouts: a group element with Hex and numbered children or, if that element
// is absent, stand-alone elements named in legacyBits. When the group exists, the stand-alone
// elements are not looked at.
template <typename T>
bool ReadBits(const TiXmlNode* base, const char* elementName, T& value, std::span<const NamedBit> legacyBits)
{
    constexpr int width = static_cast<int>(8 * sizeof(T));
    if (const TiXmlElement* e = base->FirstChildElement(elementName)) {
        // Hex replaces the whole value, including bits that have no name. Without it the children
        // below change the value already there.
        if (const char* hex = e->Attribute("Hex"))
            value = static_cast<T>(std::strtoul(hex, nullptr, 16));
        // Children are matched by their Id and not by element name, so they may come in any order;
        // with a repeated Id the last one wins.
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            long long id, on;
            if (!Number(c, "Id", id) || !Number(c, "Switch", on))
                return false;
            // Brings any Id into 0..width-1 before the shift. In C++ the remainder keeps the sign,
            // so for 32 bits an Id of -1 gives -1, then 31, and 31 again; an Id of 33 gives 1. A
            // Switch other than 1 clears the bit here.
            SetBit(value, static_cast<int>(((id % width) + width) % width), on == 1);
        }
        return true;
    }
    for (const NamedBit& b : legacyBits) {
        const TiXmlElement* c = base->FirstChildElement(b.name);
        if (!c)
            continue;
        long long on;
        if (!Number(c, "Switch", on))
            return false;
        // In this layout 1 sets the bit, 0 clears it and another number, such as 2, leaves it as
        // it was, except for AxisMask. A missing element also leaves its bit alone.
        if (on == 1)
            SetBit(value, b.bit, true);
        else if (on == 0 || std::strcmp(b.name, "AxisMask") == 0) // cleared by anything but 1
            SetBit(value, b.bit, false);
    }
    return true;
}

// strictSwitch: any Switch other than 1 clears bit 15 (calibration areas).
bool ReadSwitchPort(const TiXmlElement* e, uint16_t& word, uint32_t* address, bool strictSwitch, CutNumbers* cuts)
{
    // A missing IP attribute keeps the present address. Port and Switch, in contrast, are both
    // required below.
    if (address)
        if (const char* ip = e->Attribute("IP"))
            *address = ParseIPv4(ip);
    long long port, on;
    if (!Number(e, "Port", port))
        return false;
    // Replaces the low 15 bits and keeps the switch in bit 15. A port of 40000 is stored as 7232
    // (40000 - 32768), and that is reported in cuts, because the word itself would still hold a
    // number Store could not see as cut.
    word = static_cast<uint16_t>((word & 0x8000) | (port & 0x7FFF));
    if (cuts && (port < 0 || port > 0x7FFF))
        cuts->push_back({std::string(e->Value()) + " Port", port, 0, 0x7FFF, port & 0x7FFF});
    if (!Number(e, "Switch", on))
        return false;
    // Without strictSwitch a number other than 0 and 1 leaves the switch as it was.
    if (on == 1)
        word |= 0x8000;
    else if (on == 0 || strictSwitch)
        word &= 0x7FFF;
    return true;
}

// The touch coordinates a calibration area and a strip both end with.
template <typename Rect>
bool ReadTouchCoordinates(const TiXmlElement* e, Rect& r, CutNumbers* cuts)
{
    // The && chain reads from left to right and stops at the first refusal, so refusedNumber names
    // the field at fault. Fields before it have already been stored. The other readers built this
    // way behave the same.
    return ReadValue(e, "TouchCoordinateX", r.TouchCoordinateX, cuts) &&
           ReadValue(e, "TouchCoordinateY", r.TouchCoordinateY, cuts) &&
           ReadValue(e, "TouchHorCoordinateDx", r.TouchHorCoordinateDx, cuts) &&
           ReadValue(e, "TouchHorCoordinateDy", r.TouchHorCoordinateDy, cuts) &&
           ReadValue(e, "TouchVerCoordinateDx", r.TouchVerCoordinateDx, cuts) &&
           ReadValue(e, "TouchVerCoordinateDy", r.TouchVerCoordinateDy, cuts);
}

bool ReadCalRectXml(const TiXmlElement* e, CalRect& r, CutNumbers* cuts)
{
    // Either element may be absent, and its word then stays as it is. Calibration areas pass
    // strictSwitch as true, whereas the device-wide TUIO and FLASH in ReadConfigXml pass false.
    if (const TiXmlElement* t = e->FirstChildElement("TUIO"))
        if (!ReadSwitchPort(t, r.TuioWord, &r.TuioAddress, true, cuts))
            return false;
    if (const TiXmlElement* f = e->FirstChildElement("FLASH"))
        if (!ReadSwitchPort(f, r.FlashWord, nullptr, true, cuts))
            return false;
    return ReadValue(e, "Protocol", r.Protocol, cuts) && ReadValue(e, "TouchRectId", r.TouchRectId, cuts) &&
           ReadValue(e, "MonitorId", r.MonitorId, cuts) && ReadValue(e, "MonitorRotate", r.MonitorRotate, cuts) &&
           ReadValue(e, "MonitorVirtualX", r.MonitorVirtualX, cuts) &&
           ReadValue(e, "MonitorVirtualY", r.MonitorVirtualY, cuts) &&
           ReadValue(e, "MonitorVirtualWidth", r.MonitorVirtualWidth, cuts) &&
           ReadValue(e, "MonitorVirtualHeight", r.MonitorVirtualHeight, cuts) &&
           ReadValue(e, "VirtualCoordrdinateX", r.VirtualCoordrdinateX, cuts) &&
           ReadValue(e, "VirtualCoordrdinateY", r.VirtualCoordrdinateY, cuts) &&
           ReadValue(e, "VirtualCoordinateWidth", r.VirtualCoordinateWidth, cuts) &&
           ReadValue(e, "VirtualCoordinateHeight", r.VirtualCoordinateHeight, cuts) &&
           ReadValue(e, "StretchLeft", r.StretchLeft, cuts) && ReadValue(e, "StretchRight", r.StretchRight, cuts) &&
           ReadValue(e, "StretchTop", r.StretchTop, cuts) && ReadValue(e, "StretchBottom", r.StretchBottom, cuts) &&
           ReadTouchCoordinates(e, r, cuts);
}

// The Id is not handled here: ReadConfigXml decides which array entry receives the rectangle.
bool ReadTouchRectXml(const TiXmlElement* e, TouchRect& r, CutNumbers* cuts)
{
    return ReadValue(e, "Left", r.Left, cuts) && ReadValue(e, "Right", r.Right, cuts) &&
           ReadValue(e, "Top", r.Top, cuts) && ReadValue(e, "Bottom", r.Bottom, cuts) &&
           ReadValue(e, "MaxContacts", r.MaxContacts, cuts);
}

// Must run before the icons are read, because ReadConfigXml checks ButtonRow times ButtonCol from
// this header first.
bool ReadButtonHeaderXml(const TiXmlElement* e, ButtonRect& r, CutNumbers* cuts)
{
    return ReadValue(e, "AreaId", r.AreaId, cuts) && ReadValue(e, "ButtonPos", r.ButtonPos, cuts) &&
           ReadValue(e, "ButtonRow", r.ButtonRow, cuts) && ReadValue(e, "ButtonCol", r.ButtonCol, cuts) &&
           ReadValue(e, "ButtonWidth", r.ButtonWidth, cuts) && ReadValue(e, "ButtonHeight", r.ButtonHeight, cuts) &&
           ReadValue(e, "RectWidth", r.RectWidth, cuts) && ReadValue(e, "RectHeight", r.RectHeight, cuts) &&
           ReadTouchCoordinates(e, r, cuts);
}

// Names longer than the field are cut to 31 characters. An empty name is
// taken: the writer saves one, and a saved file must load back.
bool ReadName(const TiXmlElement* e, const char* attribute, Name16& name)
{
    // A missing attribute refuses the icon, while an empty one is accepted.
    const char* text = e->Attribute(attribute);
    if (!text)
        return false;
    SetName(name, Utf8ToU16(text));
    return true;
}

bool ReadButtonInfoXml(const TiXmlElement* e, ButtonInfo& b, CutNumbers* cuts)
{
    // KeyConfig has to be read before the switch, which uses it to choose the attributes that must
    // follow.
    if (!ReadAttribute(e, "Left", b.Left, cuts) || !ReadAttribute(e, "Top", b.Top, cuts) ||
        !ReadAttribute(e, "Right", b.Right, cuts) || !ReadAttribute(e, "Bottom", b.Bottom, cuts) ||
        !ReadAttribute(e, "KeyConfig", b.KeyConfig, cuts))
        return false;
    switch (IconKindOf(b.KeyConfig)) {
    case IconKind::KeyCombination: {
        const std::pair<const char*, uint8_t> modifiers[] = {
            {"CTRL", KeyCtrl}, {"ALT", KeyAlt}, {"SHIFT", KeyShift}, {"WIN", KeyWin}};
        for (const auto& [attr, bit] : modifiers) {
            long long v;
            // A modifier that is missing or not a number is passed over and the bit from KeyConfig
            // stands. So is a number other than 0 and 1.
            if (!Number(e, attr, v))
                continue;
            if (v == 1)
                b.KeyConfig |= bit;
            else if (v == 0)
                b.KeyConfig &= static_cast<uint8_t>(~bit);
        }
        return ReadAttribute(e, "Key1", b.Key1, cuts) && ReadAttribute(e, "Key2", b.Key2, cuts) &&
               ReadAttribute(e, "Key3", b.Key3, cuts);
    }
    case IconKind::BroadcastMessage:
        return ReadName(e, "MsgName", b.Name) && ReadAttribute(e, "WPARAM", b.WPARAM, cuts) &&
               ReadAttribute(e, "LPARAM", b.LPARAM, cuts);
    case IconKind::WindowMessage:
        return ReadName(e, "WndName", b.Name) && ReadAttribute(e, "MsgId", b.MsgId, cuts) &&
               ReadAttribute(e, "WPARAM", b.WPARAM, cuts) && ReadAttribute(e, "LPARAM", b.LPARAM, cuts);
    // An icon without an action needs nothing beyond its position and KeyConfig; its other fields
    // keep what they held.
    case IconKind::None:
        return true;
    }
    // Reached just for a kind outside the cases above, since each of them returns.
    return true;
}

bool IsUtf8(std::string_view s)
{
    // Text counts as UTF-8 if converting it to UTF-16 and back gives the same bytes. ParseDocument
    // treats whatever fails this as GBK.
    return U16ToUtf8(Utf8ToU16(s)) == s;
}

// Files of older versions were written in the GBK code page.
std::string GbkToUtf8(std::string_view s)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // With no GBK converter on the system the bytes are passed on unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(s);
    std::string out;
    // iconv takes a pointer to non-const input, so it works on a copy.
    std::string in(s);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[4096];
    // Each pass converts as much as fits in the buffer. E2BIG merely means the buffer is full, and
    // the next pass carries on from where inPtr stopped.
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Appended before the error check, so text converted ahead of a bad byte is kept and the
        // "?" lands in the right place.
        out.append(buffer, sizeof buffer - outLeft);
        // Skipping one byte guarantees progress. A character cut off at the end of the input also
        // comes here and leaves a "?" for each of its bytes.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += "?"; // an invalid byte
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

// The XML library parses nested elements recursively: refuse documents that
// nest far deeper than any configuration does, before they reach it.
bool NestingWithin(std::string_view s, int limit)
{
    // Counts tags in the raw text without parsing it: an opening tag adds one, a closing tag or
    // "/>" takes one away, and "<!" and "<?" do not count. For <a><b/></a> the depth goes 1, 2, 1,
    // 0.
    int depth = 0;
    // Written as i + 1 < size because each step looks at two characters; size - 1 would wrap
    // around for an empty text.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '<') {
            const char next = s[i + 1];
            if (next == '/')
                --depth;
            else if (next != '!' && next != '?' && ++depth > limit)
                return false;
        } else if (s[i] == '/' && s[i + 1] == '>') {
            --depth;
        }
    }
    return true;
}

bool ParseDocument(std::string_view text, TiXmlDocument& doc)
{
    // This can run before the encoding is known: the second byte of a GBK character is at least
    // 0x40, so it cannot be mistaken for "<", "/" or ">".
    if (!NestingWithin(text, 64))
        return false;
    const std::string utf8 = IsUtf8(text) ? std::string(text) : GbkToUtf8(text);
    // The encoding is given explicitly because the text is converted beforehand, whatever the
    // file's own declaration says.
    doc.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error();
}

// Shared by saving and printing; they differ in withComment, which is true for saved files.
std::string Print(const DeviceConfig& config, bool withComment)
{
    TiXmlDocument doc;
    WriteConfigXml(config, &doc, withComment);
    TiXmlPrinter printer;
    printer.SetIndent("    ");
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 sees TinyXML's inline string assignment as reading past its end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    printer.SetLineBreak("\r\n");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    doc.Accept(&printer);
    // TinyXML writes the tab as "&#x09;"; the files carry it as "&#9;".
    std::string text = printer.Str();
    // Six characters become four, so the search resumes right after the replacement.
    for (size_t at = 0; (at = text.find("&#x09;", at)) != std::string::npos; at += 4)
        text.replace(at, 6, "&#9;");
    return text;
}

} // namespace

// Appends to the node as siblings: the optional comment, Identify and TremakConfigFile. The node
// keeps ownership of what is added.
void WriteConfigXml(const DeviceConfig& c, TiXmlNode* node, bool withComment)
{
    if (withComment) {
        TiXmlComment* comment = new TiXmlComment();
        comment->SetValue(kComment);
        node->LinkEndChild(comment);
    }
    // Identify is for people and other programs: ReadConfigXml takes neither the editor nor the
    // date from it.
    TiXmlElement* identify = Add(node, "Identify");
    Add(identify, "Editor")->SetAttribute("Value", EditorText(c.EditorName));
    char date[64];
    // Date and Time are packed as decimal digits, two each for month, day, hour, minute and
    // second. A Time of 91507 gives 91507 / 10000 = 9, 915 % 100 = 15 and 7, printed as 09:15:07.
    std::snprintf(date, sizeof date, "%d/%02d/%02d %02d:%02d:%02d", static_cast<int>(c.Date / 10000),
                  static_cast<int>(c.Date / 100 % 100), static_cast<int>(c.Date % 100),
                  static_cast<int>(c.Time / 10000), static_cast<int>(c.Time / 100 % 100),
                  static_cast<int>(c.Time % 100));
    Add(identify, "Date")->SetAttribute("Value", date);

    TiXmlElement* base = Add(node, "TremakConfigFile");
    AddValue(base, "ReportProtocol", c.ReportProtocol);
    AddValue(base, "SmoothQuality", c.SmoothQuality);
    AddValue(base, "SensitivityGrade", c.SensitivityGrade);
    AddValue(base, "SensitivityGradeEx", c.SensitivityGradeEx);
    AddValue(base, "MaxPointSizeMM", c.MaxPointSizeMM);
    AddValue(base, "MinPointSizeMM", c.MinPointSizeMM);
    AddValue(base, "ErrorLedSumParam", c.ErrorLedSumParam);
    AddValue(base, "ErrorLedGroupParam", c.ErrorLedGroupParam);
    AddValue(base, "ErrorAxisValueLimit", c.ErrorAxisValueLimit);
    AddValue(base, "MaxContactsLimit", c.MaxContactsLimit);
    AddValue(base, "DeadContactsKillTime", c.DeadContactsKillTime);
    AddBits(Add(base, "FunSettings"), c.FunSettings, kFunBits);
    AddBits(Add(base, "ExpandSettings"), c.ExpandSettings, kExpandBits);
    AddSwitchPort(base, "TUIO", c.TuioWord, &c.TuioAddress);
    AddSwitchPort(base, "FLASH", c.FlashWord, nullptr);

    // The count is limited to the array size, here and for the two lists below, so a larger count
    // cannot run past the array and the Count attribute agrees with the elements written.
    const int calCount = std::min<int>(c.CalRectCount, kMaxCalRects);
    TiXmlElement* cal = Add(base, "CalRectInfo");
    cal->SetAttribute("Count", calCount);
    for (int i = 0; i < calCount; ++i)
        WriteCalRectXml(cal, c.CalRects[i], i);

    const int touchCount = std::min<int>(c.TouchRectCount, kMaxTouchRects);
    TiXmlElement* touch = Add(base, "TouchRectInfo");
    touch->SetAttribute("Count", touchCount);
    for (int i = 0; i < touchCount; ++i)
        WriteTouchRectXml(touch, c.TouchRects[i], i);
    // An empty list still gets one default rectangle, with Id 255. The reader skips that Id, so
    // the list loads back as empty.
    if (touchCount == 0)
        WriteTouchRectXml(touch, TouchRect{}, 255);

    const int buttonCount = std::min<int>(c.ButtonRectCount, kMaxButtonRects);
    TiXmlElement* buttons = Add(base, "ButtonRectInfo");
    buttons->SetAttribute("Count", buttonCount);
    for (int i = 0; i < buttonCount; ++i)
        WriteButtonRectXml(buttons, c.ButtonRects[i], i);
}

// Overlays the document on c and stops at the first refusal, which leaves c partly changed.
// ParseConfigXml therefore passes a copy, and another caller has to allow for this too.
bool ReadConfigXml(DeviceConfig& c, const TiXmlDocument& doc, CutNumbers* cuts)
{
    const TiXmlNode* base = doc.FirstChildElement("TremakConfigFile");
    if (!base)
        base = &doc; // older files keep the elements at the top
    if (!ReadValue(base, "ReportProtocol", c.ReportProtocol, cuts) ||
        !ReadValue(base, "SmoothQuality", c.SmoothQuality, cuts) ||
        !ReadValue(base, "SensitivityGrade", c.SensitivityGrade, cuts) ||
        !ReadValue(base, "SensitivityGradeEx", c.SensitivityGradeEx, cuts) ||
        !ReadValue(base, "MaxPointSizeMM", c.MaxPointSizeMM, cuts) ||
        !ReadValue(base, "MinPointSizeMM", c.MinPointSizeMM, cuts) ||
        !ReadValue(base, "ErrorLedSumParam", c.ErrorLedSumParam, cuts) ||
        !ReadValue(base, "ErrorLedGroupParam", c.ErrorLedGroupParam, cuts) ||
        !ReadValue(base, "ErrorAxisValueLimit", c.ErrorAxisValueLimit, cuts) ||
        !ReadValue(base, "MaxContactsLimit", c.MaxContactsLimit, cuts) ||
        !ReadValue(base, "DeadContactsKillTime", c.DeadContactsKillTime, cuts))
        return false;
    if (!ReadBits(base, "FunSettings", c.FunSettings, kFunBits))
        return false;
    // Without the element only LButton and RButton were ever written.
    if (!ReadBits(base, "ExpandSettings", c.ExpandSettings, std::span<const NamedBit>(kExpandBits, 2)))
        return false;
    if (const TiXmlElement* e = base->FirstChildElement("TUIO"))
        if (!ReadSwitchPort(e, c.TuioWord, &c.TuioAddress, false, cuts))
            return false;
    if (const TiXmlElement* e = base->FirstChildElement("FLASH"))
        if (!ReadSwitchPort(e, c.FlashWord, nullptr, false, cuts))
            return false;

    if (const TiXmlElement* info = base->FirstChildElement("CalRectInfo")) {
        long long count;
        // A Count outside 0..kMaxCalRects refuses the file.
        if (!Number(info, "Count", count) || count < 0 || count > static_cast<long long>(kMaxCalRects))
            return false;
        c.CalRectCount = static_cast<uint8_t>(count);
        for (const TiXmlElement* e = info->FirstChildElement("CalRect"); e; e = e->NextSiblingElement("CalRect")) {
            long long id;
            if (!Number(e, "Id", id) || id < 0 || id >= static_cast<long long>(kMaxCalRects))
                return false;
            // The Id selects the entry, so the order of the elements does not matter. Areas that
            // are counted but not present keep the values c already had.
            if (!ReadCalRectXml(e, c.CalRects[static_cast<size_t>(id)], cuts))
                return false;
        }
    }

    if (const TiXmlElement* info = base->FirstChildElement("TouchRectInfo")) {
        long long count;
        // Count must be a whole number, but its value is not used: TouchRectCount comes from the
        // rectangles actually taken.
        if (!Number(info, "Count", count))
            return false;
        size_t taken = 0;
        for (const TiXmlElement* e = info->FirstChildElement("TouchRect"); e; e = e->NextSiblingElement("TouchRect")) {
            long long id;
            if (!Number(e, "Id", id))
                return false;
            // Rectangles are packed in document order and not placed by Id: Ids 255, 0 and 7 fill
            // entries 0 and 1 and give a count of 2. Those beyond the array are ignored without
            // refusing the file.
            if (id == 255 || taken >= kMaxTouchRects)
                continue;
            if (!ReadTouchRectXml(e, c.TouchRects[taken], cuts))
                return false;
            ++taken;
        }
        c.TouchRectCount = static_cast<uint8_t>(taken);
    }

    const TiXmlElement* info = base->FirstChildElement("ButtonRectInfo");
    // Without this section the strips and their count stay as they were.
    if (!info)
        return true;
    long long count;
    if (!Number(info, "Count", count))
        return false;
    // Unlike the calibration areas, a Count out of range becomes 0 here and does not refuse the
    // file; the strips below are still read.
    c.ButtonRectCount = count >= 0 && count <= static_cast<long long>(kMaxButtonRects) ? static_cast<uint8_t>(count) : 0;
    for (const TiXmlElement* e = info->FirstChildElement("ButtonRect"); e; e = e->NextSiblingElement("ButtonRect")) {
        long long id;
        if (!Number(e, "Id", id) || id < 0 || id >= static_cast<long long>(kMaxButtonRects))
            return false;
        ButtonRect& strip = c.ButtonRects[static_cast<size_t>(id)];
        if (!ReadButtonHeaderXml(e, strip, cuts))
            return false;
        if (static_cast<size_t>(strip.ButtonRow) * strip.ButtonCol > kMaxIcons)
            return false; // more icons than the strip holds
        for (const TiXmlElement* b = e->FirstChildElement("ButtonInfo"); b; b = b->NextSiblingElement("ButtonInfo")) {
            long long iconId;
            // The limit is the size of the Icons array, not the number of rows times columns in
            // this strip.
            if (!Number(b, "Id", iconId) || iconId < 0 || iconId >= static_cast<long long>(kMaxIcons))
                return false;
            if (!ReadButtonInfoXml(b, strip.Icons[static_cast<size_t>(iconId)], cuts))
                return false;
        }
    }
    return true;
}

// The whole text is built in memory before the file is touched. If writing fails, error is filled
// in by WriteFileAtomically.
bool SaveConfigFile(const DeviceConfig& config, const std::string& path, int* error)
{
    const std::string text = Print(config, true);
    return WriteFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

// False means either that the file could not be read, with kMaxConfigFileBytes as the size limit,
// or that its content was refused. In both cases config is unchanged; refused is not touched if
// reading fails.
bool LoadConfigFile(const std::string& path, DeviceConfig& config, CutNumbers* cuts, std::string* refused)
{
    std::string text;
    if (!ReadWholeFile(path, text, kMaxConfigFileBytes))
        return false;
    return ParseConfigXml(text, config, cuts, refused);
}

// A port of 40000 gives: TUIO Port 40000 is outside 0..32767: stored as 7232.
std::string CutNumberText(const CutNumber& cut)
{
    return cut.field + " " + std::to_string(cut.value) + " is outside " + std::to_string(cut.min) + ".." +
           std::to_string(cut.max) + ": stored as " + std::to_string(cut.stored);
}

std::string PrintConfigXml(const DeviceConfig& config) { return Print(config, false); }

// Replaces text in any case and reports false if nothing was printed.
bool PrintConfigXml(const DeviceConfig& config, std::string& text)
{
    text = Print(config, false);
    return !text.empty();
}

bool ParseConfigXml(std::string_view text, DeviceConfig& config, CutNumbers* cuts, std::string* refused)
{
    TiXmlDocument doc;
    if (!ParseDocument(text, doc))
        return false;
    // Read into a copy: a file refused halfway leaves the caller's settings as they were.
    auto read = std::make_unique<DeviceConfig>(config);
    // Clears what an earlier read on this thread left behind, so that it is not reported for this
    // document.
    refusedNumber.clear();
    // Entries are added to cuts as the reading goes along, so it may hold some even when the file
    // is refused. It is not emptied here; that is up to the caller.
    if (!ReadConfigXml(*read, doc, cuts)) {
        // The text is empty if no malformed number was met, for example when a Count is out of
        // range. If the XML itself does not parse, refused is left untouched.
        if (refused)
            *refused = refusedNumber;
        return false;
    }
    config = *read;
    return true;
}

} // namespace panel
