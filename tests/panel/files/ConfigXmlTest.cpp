/*
 * Pins down the XML form of a DeviceConfig from both sides: what the writer emits, and what the
 * reader accepts, alters or refuses. Most tests build a record with Defaults or Sample, turn it
 * into text or a file, and read that into a second record that starts from Defaults, so a value
 * lost on the way shows as a difference. Others feed hand-written XML to the reader and check the
 * stored numbers, the list of cut numbers and the refusal text. Tests that write files use a path
 * from TempPath and remove it themselves.
 */
#include <gtest/gtest.h>

#include "panel/files/ConfigXml.h"

#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace panel;

namespace {

// The record handed to the reader has to be filled first: elements absent from the text leave
// their fields as they were, so these values show through in the results of a parse.
std::unique_ptr<DeviceConfig> Defaults()
{
    auto c = std::make_unique<DeviceConfig>();
    SetConfigDefaults('K', *c);
    return c;
}

// Fills the record with values that are easy to lose in text: negative numbers, numbers at the end
// of a range, high bits, markup characters and non-Latin names. Each differs on purpose from a
// plain zero, so a skipped element breaks the comparison after a round trip.
std::unique_ptr<DeviceConfig> Sample()
{
    auto c = Defaults();
    SetCalibrationDefaults(*c);
    c->FunSettings |= (1u << 6) | (1u << 25) | (1u << 30); // bits known only through Hex
    c->ExpandSettings = 0x8005;
    c->ErrorLedSumParam = 65535;
    c->MinPointSizeMM = 12;
    // Bit 15 holds the switch and the low 15 bits the port, so this is port 3334 switched on. The
    // default text shows 3333 and switched off, so both halves must be read back.
    c->TuioWord = 0x8000 | 3334;
    c->TuioAddress = 0xC0A8010A;
    c->CalRectCount = 2;
    // The second area starts as a copy of the first, so the two differ just in the fields set
    // below and a mix-up of their indexes would be seen.
    c->CalRects[1] = c->CalRects[0];
    c->CalRects[1].StretchLeft = -20;
    c->CalRects[1].TouchHorCoordinateDy = -123;
    c->CalRects[1].MonitorVirtualX = -1920;
    c->CalRects[1].FlashWord = 0x8000 | 77;
    c->TouchRectCount = 1;
    c->TouchRects[0] = {-5, 32767, 0, 100, 4};
    c->ButtonRectCount = 2;
    ButtonRect& a = c->ButtonRects[0];
    // One row of four columns makes four icons, matching the four entries filled below; the reader
    // works with rows times columns as well, and refuses 3 x 11.
    a.ButtonRow = 1;
    a.ButtonCol = 4;
    a.ButtonWidth = 40;
    a.ButtonHeight = 30;
    a.TouchCoordinateX = -819;
    // The kind and its modifier keys share one word. In the file they are split into separate
    // attributes, here CTRL and WIN as 1, ALT and SHIFT as 0.
    a.Icons[0].KeyConfig = KeyCombination | KeyCtrl | KeyWin;
    a.Icons[0].Key1 = 0x16;
    a.Icons[0].Key3 = 0x04;
    a.Icons[1].KeyConfig = KeyBroadcastMessage;
    SetName(a.Icons[1].Name, u"刷新");
    a.Icons[1].WPARAM = -2;
    a.Icons[1].LPARAM = 7;
    a.Icons[2].KeyConfig = KeyWindowMessage;
    // The ampersand and angle brackets have to be escaped inside an attribute and restored on
    // load, or the file would not parse.
    SetName(a.Icons[2].Name, u"Notepad & <co>");
    a.Icons[2].MsgId = 0x111;
    // This icon gets a rectangle but no key settings, so its position must survive without any of
    // the attributes that belong to a key or a message.
    a.Icons[3].Left = -1;
    a.Icons[3].Bottom = 99;
    c->ButtonRects[1].ButtonPos = 3;
    return c;
}

// The process id in front keeps test programs running at the same time from sharing a file; within
// one process the given name has to tell the files apart.
std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + name)).string();
}

// Binary mode keeps each CR LF pair as it is on disk, which the line-end checks depend on. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ConfigXml, EditorTextFormat)
{
    const std::string text = PrintConfigXml(*Defaults());
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match at the very start alone, so this is a "starts
    // with" test. A zero date prints its year as one digit, while month, day and time are padded
    // to two.
    EXPECT_EQ(text.rfind("<Identify>\r\n    <Editor Value=\"\" />\r\n    <Date Value=\"0/00/00 00:00:00\" />", 0), 0u)
        << text.substr(0, 120);
    // Goes from one LF to the next and looks at the character before it; the assertion stops at
    // the first bare LF instead of reporting each one.
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        ASSERT_EQ(text[i - 1], '\r') << "bare LF at " << i;
    // The mask is written as eight hex digits, followed by a child for each named bit. Bit 0 of
    // 00101F05 is set, hence Switch 1 on the first child.
    EXPECT_NE(text.find("\r\n    <FunSettings Hex=\"00101F05\">\r\n        <RButton Id=\"0\" Switch=\"1\" />"),
              std::string::npos);
    EXPECT_NE(text.find("<TUIO Switch=\"0\" IP=\"127.0.0.1\" Port=\"3333\" />"), std::string::npos);
    EXPECT_NE(text.find("<TouchRect Id=\"255\">"), std::string::npos);
    // The comment line belongs to saved files; the editor's text goes without it.
    EXPECT_EQ(text.find("<!--"), std::string::npos);

    // Parsed directly, not through ParseConfigXml, so malformed markup is told apart from a rule
    // about some field.
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.Error());

    // The named bits in the writer's order, which is not numeric.
    const std::string fun = text.substr(text.find("<FunSettings"), text.find("</FunSettings>") - text.find("<FunSettings"));
    // The blank after Comm0 matters: without it the search would also match
    // Comm0ReportWidthHeight, and the two positions could be the same.
    EXPECT_LT(fun.find("<Comm0 "), fun.find("<Comm0ReportWidthHeight"));
    EXPECT_LT(fun.find("<Comm1 "), fun.find("<AxisMask"));
    EXPECT_LT(fun.find("<StopWD"), fun.find("<HeartDisable"));
}

TEST(ConfigXml, FileRoundTripWithStampAndNegativeValues)
{
    auto c = Sample();
    SetName(c->EditorName, u"Settings_白板_WIN");
    // Date and time are decimal digits run together: 20240307 becomes 2024/03/07, and 90541
    // becomes 09:05:41, the lost leading zero being put back by the writer.
    c->Date = 20240307;
    c->Time = 90541;
    const std::string path = TempPath("-roundtrip.tcf");
    ASSERT_TRUE(SaveConfigFile(*c, path));
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.rfind("<!--please do NOT modify this file-->\r\n<Identify>\r\n", 0), 0u);
    EXPECT_NE(file.find("<Editor Value=\"Settings_白板_WIN\" />"), std::string::npos);
    EXPECT_NE(file.find("<Date Value=\"2024/03/07 09:05:41\" />"), std::string::npos);
    EXPECT_NE(file.find("<StretchLeft Value=\"-20\" />"), std::string::npos);
    // Key codes are set in hex above but written in decimal: 0x16 appears as 22 and 0x04 as 4,
    // with the unset Key2 as 0.
    EXPECT_NE(file.find("CTRL=\"1\" ALT=\"0\" SHIFT=\"0\" WIN=\"1\" Key1=\"22\" Key2=\"0\" Key3=\"4\""), std::string::npos);

    auto back = Defaults();
    ASSERT_TRUE(LoadConfigFile(path, *back));
    // The stamp is not read back; everything else is.
    c->EditorName = {};
    c->Date = c->Time = 0;
    EXPECT_TRUE(*back == *c);
    // The packed bytes are compared too, so the reloaded record must also give the same binary
    // form.
    EXPECT_EQ(PackConfig(*back), PackConfig(*c));
    std::remove(path.c_str());

    // The editor text parses to the same record as well.
    auto parsed = Defaults();
    ASSERT_TRUE(ParseConfigXml(PrintConfigXml(*c), *parsed));
    EXPECT_TRUE(*parsed == *c);
}

// Names from a frame may hold control characters and may be empty: the
// written file is XML without them, and it loads back.
TEST(ConfigXml, ControlCharactersAndEmptyNamesRoundTrip)
{
    auto c = Sample();
    SetName(c->EditorName, u"Set\u0001tings_WIN");
    ButtonRect& a = c->ButtonRects[0];
    // Control characters are dropped, not replaced by a blank: the two visible characters end up
    // side by side.
    SetName(a.Icons[1].Name, u"\u0007刷\u001b新\u0000");
    SetName(a.Icons[2].Name, u"");
    const std::string path = TempPath("-names.tcf");
    ASSERT_TRUE(SaveConfigFile(*c, path));
    const std::string file = ReadFile(path);
    auto back = Defaults();
    ASSERT_TRUE(LoadConfigFile(path, *back));
    std::remove(path.c_str());
    // XML 1.0 forbids characters such as U+0001 even when written as a reference, so a reference
    // here would be as wrong as the raw byte.
    EXPECT_EQ(file.find("&#"), std::string::npos) << file;
    // The cast is needed where char is signed: bytes of the Chinese names are above 0x7F and would
    // otherwise count as negative and fail the test.
    for (char ch : file)
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\r' || ch == '\n') << int(ch);
    EXPECT_NE(file.find("<Editor Value=\"Settings_WIN\" />"), std::string::npos);
    // An empty name still gets its attribute, since the reader tells an empty name from a missing
    // one and RefusedFiles shows a missing MsgName refused.
    EXPECT_NE(file.find("WndName=\"\""), std::string::npos);

    EXPECT_EQ(NameText(back->ButtonRects[0].Icons[1].Name), u"刷新");
    EXPECT_EQ(NameText(back->ButtonRects[0].Icons[2].Name), u"");
    EXPECT_EQ(back->ButtonRects[0].Icons[2].MsgId, 0x111);

    // A tab is XML: written as a reference, it survives attribute
    // normalisation and comes back on load.
    SetName(a.Icons[1].Name, u"Pen\tRed\u0001");
    ASSERT_TRUE(SaveConfigFile(*c, path));
    const std::string withTab = ReadFile(path);
    EXPECT_NE(withTab.find("Name=\"Pen&#9;Red\""), std::string::npos) << withTab;
    ASSERT_TRUE(LoadConfigFile(path, *back));
    std::remove(path.c_str());
    EXPECT_EQ(NameText(back->ButtonRects[0].Icons[1].Name), u"Pen\tRed");

    // Empty names of both kinds, written by hand.
    auto hand = Defaults();
    // KeyConfig 2 calls for MsgName, WPARAM and LPARAM. An empty MsgName counts as present, and
    // the 3 checked below shows that reading went on past it.
    ASSERT_TRUE(ParseConfigXml("<TremakConfigFile><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonInfo Id=\"0\" "
                               "Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"2\" MsgName=\"\" WPARAM=\"3\" "
                               "LPARAM=\"0\"/></ButtonRect></ButtonRectInfo></TremakConfigFile>", *hand));
    EXPECT_EQ(hand->ButtonRects[0].Icons[0].WPARAM, 3);
}

TEST(ConfigXml, HandWrittenFiles)
{
    const char* file =
        "<TremakConfigFile>\n"
        " <SmoothQuality Value=\"-1\"/>\n"
        " <MaxPointSizeMM Value=\"70000\"/>\n"
        " <FunSettings Hex=\"42000040\"/>\n"
        " <ExpandSettings Hex=\"0\"><X Id=\"17\" Switch=\"1\"/></ExpandSettings>\n"
        " <TUIO IP=\"10.0.0.2\" Port=\"40000\" Switch=\"7\"/>\n"
        " <CalRectInfo Count=\"1\"><CalRect Id=\"0\">\n"
        "  <StretchLeft Value=\"300\"/><StretchTop Value=\"-7\"/><TouchHorCoordinateDx Value=\"-16384\"/>\n"
        "  <MonitorVirtualY Value=\"-1080\"/><TUIO Port=\"1\" Switch=\"7\"/>\n"
        " </CalRect></CalRectInfo>\n"
        " <TouchRectInfo Count=\"9\"><TouchRect Id=\"255\"/><TouchRect Id=\"4\"><Left Value=\"-3\"/></TouchRect></TouchRectInfo>\n"
        " <ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonRow Value=\"1\"/><ButtonCol Value=\"1\"/>\n"
        "  <ButtonInfo Id=\"0\" Left=\"-1\" Top=\"2\" Right=\"3\" Bottom=\"4\" KeyConfig=\"2\" "
        "MsgName=\"\xb0\xd7\xb0\xe5\" WPARAM=\"-9\" LPARAM=\"8\"/>\n"
        " </ButtonRect></ButtonRectInfo>\n"
        "</TremakConfigFile>\n";
    auto c = Defaults();
    // Sets bit 15 beforehand, so the check further down can tell a switch left alone from one that
    // was cleared.
    c->TuioWord = 0x8000 | 5;
    ASSERT_TRUE(ParseConfigXml(file, *c));
    // The field has 8 bits, so -1 wraps to 255; in the same way 70000 less 65536 leaves 4464 in
    // the 16-bit field below.
    EXPECT_EQ(c->SmoothQuality, 255);
    EXPECT_EQ(c->MaxPointSizeMM, 70000 & 0xFFFF);
    EXPECT_EQ(c->FunSettings, 0x42000040u);
    // Hex 0 clears the mask first, then the child is applied: 17 modulo 16 is bit 1, value 2. The
    // element is called X, so the Id picks the bit here.
    EXPECT_EQ(c->ExpandSettings, 0x0002); // Id taken modulo 16
    EXPECT_EQ(c->TuioAddress, 0x0A000002u);
    // 40000 keeps its low 15 bits, 7232; the bit 15 set before the parse is still there and joins
    // them.
    EXPECT_EQ(c->TuioWord, 0x8000 | (40000 & 0x7FFF)); // Switch 7 leaves bit 15
    EXPECT_EQ(c->CalRectCount, 1);
    // A signed 8-bit field: 300 less 256 is 44.
    EXPECT_EQ(c->CalRects[0].StretchLeft, 44);
    EXPECT_EQ(c->CalRects[0].StretchTop, -7);
    EXPECT_EQ(c->CalRects[0].TouchHorCoordinateDx, -16384);
    EXPECT_EQ(c->CalRects[0].MonitorVirtualY, -1080);
    EXPECT_EQ(c->CalRects[0].TuioWord, 1); // in an area any Switch but 1 clears
    // The count follows the entries stored, not the Count of 9: Id 255 is passed over, and the
    // entry with Id 4 lands in slot 0.
    EXPECT_EQ(c->TouchRectCount, 1);
    EXPECT_EQ(c->TouchRects[0].Left, -3);
    // The four name bytes start with one that cannot begin a UTF-8 character, so they have to be
    // read as GBK to give these two characters.
    EXPECT_EQ(NameText(c->ButtonRects[0].Icons[0].Name), u"白板"); // an older GBK file
    EXPECT_EQ(c->ButtonRects[0].Icons[0].WPARAM, -9);

    // Hex of zeros plus one child with Id 20.
    c = Defaults();
    ASSERT_TRUE(ParseConfigXml("<TremakConfigFile><FunSettings Hex=\"00000000\"><Palm Id=\"20\" Switch=\"1\"/>"
                               "</FunSettings></TremakConfigFile>", *c));
    // Children are applied on top of the Hex value, so bit 20 alone gives 0x100000.
    EXPECT_EQ(c->FunSettings, 0x100000u);

    // Older files: the elements directly under the document, named bits.
    c = Defaults();
    ASSERT_TRUE(ParseConfigXml("<ReportProtocol Value=\"3\"/><AxisMask Switch=\"2\"/><Mouse Switch=\"2\"/>"
                               "<Hid Switch=\"0\"/><Palm Switch=\"1\"/><LButton Switch=\"1\"/>", *c));
    EXPECT_EQ(c->ReportProtocol, 3);
    // Works out to 0x101E01: the default 0x101F05 without bits 8 and 2. Bit 20 is already set in
    // the default, and bits that no element names keep their values.
    EXPECT_EQ(c->FunSettings, (0x101F05u & ~(1u << 8) & ~(1u << 2)) | (1u << 20));
    EXPECT_EQ(c->ExpandSettings, 1);
}

// A number that does not fit its field is stored cut, as the format has it,
// and named with the field's range, so the reader can say so (before: cut
// without a word); a saved file, and numbers at the ends of their fields,
// name none.
TEST(ConfigXml, NumbersStoredCutAreNamed)
{
    // A null text stands for the printed Sample record. The strings in said are expected in
    // document order, and an empty list means that no number was cut.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> said;
    } cases[] = {
        {"a saved file", nullptr, {}},
        {"the ends of the fields",
         "<TremakConfigFile><SmoothQuality Value=\"255\"/><MaxPointSizeMM Value=\"0\"/><TUIO Port=\"32767\" "
         "Switch=\"1\"/><CalRectInfo Count=\"1\"><CalRect Id=\"0\"><StretchLeft Value=\"-128\"/></CalRect>"
         "</CalRectInfo></TremakConfigFile>",
         {}},
        {"values and attributes out of range",
         "<TremakConfigFile><SmoothQuality Value=\"-1\"/><MaxPointSizeMM Value=\"70000\"/>"
         "<FLASH Port=\"40000\" Switch=\"0\"/><CalRectInfo Count=\"1\"><CalRect Id=\"0\">"
         "<StretchLeft Value=\"300\"/></CalRect></CalRectInfo><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\">"
         "<ButtonInfo Id=\"0\" Left=\"40000\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"0\"/></ButtonRect>"
         "</ButtonRectInfo></TremakConfigFile>",
         {"SmoothQuality -1 is outside 0..255: stored as 255", "MaxPointSizeMM 70000 is outside 0..65535: stored as 4464",
          "FLASH Port 40000 is outside 0..32767: stored as 7232", "StretchLeft 300 is outside -128..127: stored as 44",
          "Left 40000 is outside -32768..32767: stored as -25536"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Defaults();
        // The list is an optional extra argument. Cutting does not fail the parse, so a caller
        // that wants to warn the user has to look in here after a true result.
        CutNumbers cuts;
        ASSERT_TRUE(ParseConfigXml(c.text ? std::string(c.text) : PrintConfigXml(*Sample()), *config, &cuts));
        std::vector<std::string> said;
        for (const CutNumber& cut : cuts)
            said.push_back(CutNumberText(cut));
        // Compares wording, number and order at once. The stored values follow from the field
        // widths: 40000 becomes 7232 in a 15-bit port, but 40000 less 65536, or -25536, in a
        // signed 16-bit Left.
        EXPECT_EQ(said, c.said);
    }
}

TEST(ConfigXml, RefusedFiles)
{
    // Most entries sit just past a limit or lack one required attribute: Id 32 where 31 is the
    // last, 33 areas where 32 fit, 3 x 11 icons for 32 places. A null text marks the nesting case,
    // built in the loop below.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"CalRect Id 32", "<TremakConfigFile><CalRectInfo Count=\"1\"><CalRect Id=\"32\"/></CalRectInfo></TremakConfigFile>"},
        {"Count 33", "<TremakConfigFile><CalRectInfo Count=\"33\"/></TremakConfigFile>"},
        {"missing MsgName", "<TremakConfigFile><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonInfo Id=\"0\" "
                            "Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"2\" WPARAM=\"0\" "
                            "LPARAM=\"0\"/></ButtonRect></ButtonRectInfo></TremakConfigFile>"},
        {"33 icons", "<TremakConfigFile><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonRow Value=\"3\"/>"
                     "<ButtonCol Value=\"11\"/></ButtonRect></ButtonRectInfo></TremakConfigFile>"},
        {"icon Id 32", "<TremakConfigFile><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonInfo Id=\"32\" "
                       "Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"0\"/></ButtonRect></ButtonRectInfo>"
                       "</TremakConfigFile>"},
        {"value not a number", "<TremakConfigFile><SmoothQuality Value=\"x\"/></TremakConfigFile>"},
        {"TUIO without Port", "<TremakConfigFile><TUIO Switch=\"1\"/></TremakConfigFile>"},
        {"bit without Switch", "<TremakConfigFile><FunSettings><A Id=\"1\"/></FunSettings></TremakConfigFile>"},
        {"key without Key2", "<TremakConfigFile><ButtonRectInfo Count=\"1\"><ButtonRect Id=\"0\"><ButtonInfo Id=\"0\" "
                             "Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"1\" Key1=\"4\" Key3=\"5\"/>"
                             "</ButtonRect></ButtonRectInfo></TremakConfigFile>"},
        {"not XML", "<TremakConfigFile><"},
        {"deep nesting", nullptr},
    };
    for (const auto& c : cases) {
        std::string text;
        if (c.text)
            text = c.text;
        else
            for (int i = 0; i < 5000; ++i)
                text += "<a>";
        auto config = Defaults();
        EXPECT_FALSE(ParseConfigXml(text, *config)) << c.name;
    }

    // A name longer than the field is cut to 31 characters.
    auto config = Defaults();
    // The rectangle is stored at index 1, taken from its Id, even though the Count of 9 is turned
    // into 0; contents and count are handled apart.
    ASSERT_TRUE(ParseConfigXml("<TremakConfigFile><ButtonRectInfo Count=\"9\"><ButtonRect Id=\"1\"><ButtonInfo Id=\"0\" "
                               "Left=\"0\" Top=\"0\" Right=\"0\" Bottom=\"0\" KeyConfig=\"4\" "
                               "WndName=\"0123456789012345678901234567890123456789\" MsgId=\"1\" WPARAM=\"0\" "
                               "LPARAM=\"0\"/></ButtonRect></ButtonRectInfo></TremakConfigFile>", *config));
    EXPECT_EQ(NameText(config->ButtonRects[1].Icons[0].Name), u"0123456789012345678901234567890");
    EXPECT_EQ(config->ButtonRectCount, 0); // a Count above 4 gives 0
}

// A number that is not a whole decimal one is refused, named with its field
// and its text as written, and the settings given stay as they were (before:
// read in part, "12abc" as 12, "1e3" as 1, and a number past 64 bits as the
// largest one, then named cut as a number the file does not hold).
TEST(ConfigXml, NumbersNotWholeAreRefusedByName)
{
    // Blanks around a number are accepted, as the last entry shows, but letters, exponents and
    // numbers too long for 64 bits are not.
    const struct {
        const char* value;
        const char* refused; // empty: taken
        int stored;
    } cases[] = {
        {"99999999999999999999", "StretchLeft \"99999999999999999999\" is not a whole number", 0},
        {"-99999999999999999999", "StretchLeft \"-99999999999999999999\" is not a whole number", 0},
        {"12abc", "StretchLeft \"12abc\" is not a whole number", 0},
        {"1e3", "StretchLeft \"1e3\" is not a whole number", 0},
        {"-20", "", -20},
        {" -20 ", "", -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // SmoothQuality comes before the number under test, so a reader that stored values as it
        // went would already have changed it when the refusal comes.
        const std::string text = std::string("<TremakConfigFile><SmoothQuality Value=\"9\"/><CalRectInfo Count=\"1\">"
                                             "<CalRect Id=\"0\"><StretchLeft Value=\"") +
                                 c.value + "\"/></CalRect></CalRectInfo></TremakConfigFile>";
        const std::string path = TempPath("-number.tcf");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path, std::ios::binary) << text;
        auto config = Sample();
        const std::vector<uint8_t> before = PackConfig(*config);
        CutNumbers cuts;
        // Starts with leftover text to show that a refusal overwrites the string instead of adding
        // to it.
        std::string refused = "stale";
        const bool taken = LoadConfigFile(path, *config, &cuts, &refused);
        std::filesystem::remove(path);
        if (*c.refused) {
            EXPECT_FALSE(taken);
            EXPECT_EQ(refused, c.refused);
            // Comparing packed bytes covers the whole packed record, so a refused file must leave
            // no partial change behind.
            EXPECT_EQ(PackConfig(*config), before) << "the settings given were changed";
        } else {
            ASSERT_TRUE(taken);
            EXPECT_EQ(config->CalRects[0].StretchLeft, c.stored);
            EXPECT_EQ(config->SmoothQuality, 9);
            EXPECT_TRUE(cuts.empty());
        }
    }
    // Another attribute is named with its element.
    auto config = Defaults();
    std::string refused;
    EXPECT_FALSE(ParseConfigXml("<TremakConfigFile><TUIO Port=\"5x\" Switch=\"1\"/></TremakConfigFile>", *config,
                                nullptr, &refused));
    // The attribute is named here, while a bad Value is reported under its element alone, as with
    // StretchLeft above.
    EXPECT_EQ(refused, "TUIO Port \"5x\" is not a whole number");
}

TEST(ConfigXml, FailedSaveAndLoadAreReported)
{
    auto c = Defaults();
    EXPECT_FALSE(SaveConfigFile(*c, "/nonexistent-folder/settings.tcf"));
    EXPECT_FALSE(LoadConfigFile("/nonexistent-folder/settings.tcf", *c));
    const std::string dir = TempPath("-dir.tcf");
    std::filesystem::create_directory(dir);
    // The target exists but is a folder, so saving must fail without removing or replacing it.
    EXPECT_FALSE(SaveConfigFile(*c, dir)); // a folder of that name stays
    // On Linux a folder can be opened for reading and the failure comes with the first read, so
    // checking the open alone would not be enough.
    EXPECT_FALSE(LoadConfigFile(dir, *c));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Removes an empty folder; it would throw if the failed save had left something inside.
    std::filesystem::remove(dir);
}
