/*
 * Checks how settings and translations are found, read and saved, and how the start of the program
 * uses them. Most tests build a temporary program folder, write ini files into it, create a
 * UiSettings on top and then look at both its answers and the files on disk. LoadLanguageFile has
 * to run before languages and texts can be asked for. When the program folder is closed, writes go
 * to a per-user copy, which later reads prefer. The start-up test adds a host that records calls,
 * so the order of locking, restarting and running can be compared as a list.
 */
#include <gtest/gtest.h>

#include "KorvaneStartup.h"
#include "LanguageChoice.h"
#include "UiSettings.h"
#include "ini/IniFile.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// The gaps are deliberate: the third language is listed but has no section, and the English
// section lacks IDS_80001, so tests can tell a missing text from a missing language.
std::string translationText(const std::string& current, const std::string& forced = "",
                            const std::string& def = "English")
{
    return "[Setting]\r\nLanguage=" + current + "\r\nDef_Language=" + def + "\r\nForce_Language=" + forced +
           "\r\n[LanguageSelection]\r\nLanguageCount=3\r\nLanguage1=简体中文\r\nLanguage2=English\r\n"
           "Language3=日本語\r\n"
           "[简体中文]\r\nIDS_100001=设备未连接\r\nIDS_80001=退出\r\n"
           "[English]\r\nIDS_100001=Device not connected\r\n";
}

// Gives each test its own folder tree, with bin as the program folder and xdg/Korvane as the
// per-user one. The latter is not created here, so a fallback write has to make it.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable string rather than a
        // constant or a temporary.
        std::string t = (fs::temp_directory_path() / "korvane-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
    }
    void TearDown() override { fs::remove_all(root); }

    ProgramFiles files(bool programWritable = true)
    {
        ProgramFiles f(root + "/bin", "Korvane", root + "/xdg/Korvane");
        // Answering through the hook instead of changing file permissions makes the folder count
        // as closed even when the tests run as root, who may write regardless of mode bits.
        if (!programWritable)
            f.canWrite = [](const std::string&) { return false; };
        return f;
    }
    void writeFile(const std::string& rel, const std::string& text, bool utf16 = false)
    {
        std::vector<uint8_t> bytes;
        if (utf16) {
            bytes = {0xFF, 0xFE};
            platform::ini::appendUtf16le(bytes, text);
        } else {
            bytes.assign(text.begin(), text.end());
        }
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // a test opens the file.
        std::ofstream(root + "/bin/" + rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Reads the file directly and not through UiSettings, so a test sees what was saved rather
    // than what is held in memory.
    std::string language(const std::string& path)
    {
        std::string out;
        platform::ini::GetPrivateProfileString("Setting", "Language", "", out, 260, path);
        return out;
    }
    std::string root;
};

TEST_F(ProgramFolder, SettingsReadWriteAndLimits)
{
    UiSettings s(files());
    EXPECT_EQ(s.ReadSetting(8010), "") << "no file reads as empty";
    ASSERT_EQ(s.WriteSetting("1", 8010), 0);
    ASSERT_EQ(s.WriteSetting(std::string(300, 'x'), 1080), 0);
    EXPECT_EQ(s.ReadSetting(8010), "1");
    EXPECT_EQ(s.ReadSetting(1080), std::string(259, 'x')) << "a 260-character buffer holds 259";
    EXPECT_TRUE(fs::exists(root + "/bin/Korvane_SwConfig.ini"));
}

TEST_F(ProgramFolder, UnwritableProgramFolderFallsBackToUserCopy)
{
    writeFile("Korvane_SwConfig.ini", "[SoftWareSetting]\r\nIDD_1080=CustomerWB\r\n");
    UiSettings s(files(false));
    ASSERT_EQ(s.WriteSetting("1", 8010), 0);
    // The write first copied the program's file to the user folder and changed the copy. Reads now
    // prefer that copy, so without the copying the other keys would seem lost.
    EXPECT_EQ(s.ReadSetting(8010), "1");
    EXPECT_EQ(s.ReadSetting(1080), "CustomerWB") << "the copy keeps the other keys";
    EXPECT_TRUE(fs::exists(root + "/xdg/Korvane/Korvane_SwConfig.ini"));
    std::ifstream original(root + "/bin/Korvane_SwConfig.ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(original), {}).find("IDD_8010"), std::string::npos);
}

TEST_F(ProgramFolder, WithoutTranslationFileEverythingIsBuiltIn)
{
    UiSettings s(files());
    s.LoadLanguageFile();
    EXPECT_FALSE(s.TranslationsAvailable());
    EXPECT_EQ(s.GetLanguageCount(), -1);
    EXPECT_EQ(s.GetLanguageName(0), "");
    EXPECT_EQ(s.GetCurrentLanguageIndex(), -1);
    EXPECT_EQ(s.GetUiText(100001), "");
    EXPECT_EQ(s.TextOr(100001, "设备未连接"), "设备未连接");
    // With no list there is nothing to choose from. The call fails and must not create a
    // translation file that would hold no texts.
    EXPECT_EQ(s.SetCurrentLanguage(0), -1);
    EXPECT_FALSE(fs::exists(root + "/bin/Resources/Touch_UI_Language.ini"));
}

// The parameter is true for UTF-16LE and false for UTF-8. WithParamInterface is used because
// TestWithParam would bring in testing::Test a second time beside the fixture.
class TranslationEncodings : public ProgramFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(TranslationEncodings, TextsOfTheCurrentLanguage)
{
    writeFile("Resources/Touch_UI_Language.ini", translationText("简体中文"), GetParam());
    UiSettings s(files());
    s.LoadLanguageFile();
    ASSERT_TRUE(s.TranslationsAvailable());
    EXPECT_EQ(s.CurrentLanguage(), "简体中文");
    EXPECT_EQ(s.GetLanguageCount(), 3);
    EXPECT_EQ(s.GetLanguageName(2), "日本語");
    EXPECT_EQ(s.GetCurrentLanguageIndex(), 0);
    EXPECT_EQ(s.TextOr(100001, "builtin"), "设备未连接");
    EXPECT_EQ(s.TextOr(100019, "九点校准"), "") << "a missing key is an empty text with translations";

    // Indices count from 0 while the keys count from 1, so 1 means Language2. The switch takes
    // effect without another load, and a text English lacks comes back empty instead of in the
    // former language.
    ASSERT_EQ(s.SetCurrentLanguage(1), 0);
    EXPECT_EQ(s.GetUiText(100001), "Device not connected");
    EXPECT_EQ(s.GetUiText(80001), "");
    // Written back in the file's own encoding.
    std::ifstream in(root + "/bin/Resources/Touch_UI_Language.ini", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The byte order mark must be there exactly when the file was written with one.
    EXPECT_EQ(bytes.rfind("\xFF\xFE", 0) == 0, GetParam());
    EXPECT_EQ(language(root + "/bin/Resources/Touch_UI_Language.ini"), "English");
}

INSTANTIATE_TEST_SUITE_P(Utf8AndUtf16le, TranslationEncodings, ::testing::Bool());

// A file read at start that is there but not read (a FIFO in the program
// folder or as the user's copy, one past the cap) is told once, naming it;
// a FIFO translation file used to leave the built-in texts without a word.
TEST_F(ProgramFolder, RefusedStartFilesAreToldOnceByName)
{
    const std::string program = root + "/bin/Resources/Touch_UI_Language.ini";
    const std::string user = root + "/xdg/Korvane/Resources/Touch_UI_Language.ini";
    const std::string settingsFile = root + "/bin/Korvane_SwConfig.ini", config = root + "/bin/Config.ini";
    struct Case {
        const char* name;
        std::string path;
        bool fifo;
        const char* why;
    };
    const Case cases[] = {
        {"FIFO in the program folder", program, true, "is not a regular file"},
        {"FIFO as the user's copy", user, true, "is not a regular file"},
        {"past the cap", program, false, "is larger than 4 MiB"},
        {"FIFO settings", settingsFile, true, "is not a regular file"},
        {"FIFO Config.ini", config, true, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts clean: a user copy left from the round before would be taken first,
        // and mkfifo fails if its path already exists.
        fs::remove_all(root + "/xdg");
        for (const std::string& f : {program, settingsFile, config})
            fs::remove(f);
        fs::create_directories(root + "/xdg/Korvane/Resources");
        // A good program file lies beneath the bad user copy, so the message must come even though
        // translations could be had elsewhere.
        if (c.path == user)
            writeFile("Resources/Touch_UI_Language.ini", translationText("English"));
        if (c.fifo) {
            // Nothing opens the FIFO for writing, so an ordinary blocking open for reading would
            // hang the test here rather than fail it.
            ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        } else {
            std::ofstream(c.path) << translationText("English");
            // Growing the file to one byte past the limit keeps its valid beginning, so it is the
            // size alone that gets it refused.
            fs::resize_file(c.path, platform::ini::IniFile::kMaxFileBytes + 1);
        }
        // Capturing starts before the constructor, so a message counts whether it comes from there
        // or from loading. The second load must not repeat it.
        testing::internal::CaptureStderr();
        UiSettings s(files());
        s.LoadLanguageFile();
        s.LoadLanguageFile();
        const std::string told = testing::internal::GetCapturedStderr();
        const size_t at = told.find(c.path);
        ASSERT_NE(at, std::string::npos) << told;
        EXPECT_EQ(told.find(c.path, at + 1), std::string::npos) << "told twice: " << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
    }
    // A missing file is no refusal.
    fs::remove_all(root + "/xdg");
    for (const std::string& f : {program, settingsFile, config})
        fs::remove(f);
    testing::internal::CaptureStderr();
    UiSettings none(files());
    none.LoadLanguageFile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ProgramFolder, UnlistedCurrentLanguageMeansNoTranslations)
{
    writeFile("Resources/Touch_UI_Language.ini", translationText("english")); // case matters here
    UiSettings s(files());
    s.LoadLanguageFile();
    EXPECT_FALSE(s.TranslationsAvailable());
    EXPECT_EQ(s.TextOr(100001, "设备未连接"), "设备未连接");
}

TEST_F(ProgramFolder, LanguageChoiceAtStart)
{
    // A listed forced language wins, then the system's language if it has a name and that name is
    // listed, then the default. True means the choice differed and was saved. In the third row
    // Deutsch is not listed, so 0x0804 leads to 简体中文, which differs from English and asks for a
    // restart. In the last row the current language itself is unlisted, so even a valid forced one
    // changes nothing.
    struct Case {
        const char* name;
        std::string current, forced, def;
        uint16_t systemId;
        bool restart;
        std::string after;
    } cases[] = {
        {"forced differs", "简体中文", "English", "English", 0x0804, true, "English"},
        {"forced is current", "English", "English", "简体中文", 0x0804, false, "English"},
        {"forced unlisted, system", "English", "Deutsch", "English", 0x0804, true, "简体中文"},
        {"system matches", "简体中文", "", "English", 0x1004, false, "简体中文"},
        {"system not in table", "简体中文", "", "English", 0x0407, true, "English"},
        {"system name not listed", "简体中文", "", "English", 0x0412, true, "English"},
        {"default is current", "English", "", "English", 0x0407, false, "English"},
        {"current not listed", "Deutsch", "English", "English", 0x0409, false, "Deutsch"},
    };
    for (const auto& c : cases) {
        writeFile("Resources/Touch_UI_Language.ini", translationText(c.current, c.forced, c.def));
        UiSettings s(files());
        s.LoadLanguageFile();
        EXPECT_EQ(ChooseUiLanguage(s, c.systemId), c.restart) << c.name;
        EXPECT_EQ(language(root + "/bin/Resources/Touch_UI_Language.ini"), c.after) << c.name;
        // The restarted instance finds its language current and goes on.
        UiSettings again(files());
        again.LoadLanguageFile();
        EXPECT_FALSE(c.after != "Deutsch" && ChooseUiLanguage(again, c.systemId)) << c.name;
    }
}

TEST_F(ProgramFolder, UnwritableTranslationFileNeverAsksForRestart)
{
    writeFile("Resources/Touch_UI_Language.ini", translationText("简体中文", "English"));
    // A regular file stands where the user folder's parent should be, so that folder cannot be
    // created, not even by root. The forced language then cannot be saved, and a restart would
    // meet the same difference again on each start.
    fs::create_directories(root + "/blocked");
    std::ofstream(root + "/blocked/file") << "x";
    ProgramFiles f(root + "/bin", "Korvane", root + "/blocked/file/Korvane");
    f.canWrite = [](const std::string&) { return false; };
    UiSettings s(f);
    s.LoadLanguageFile();
    EXPECT_FALSE(ChooseUiLanguage(s, 0x0409));
    EXPECT_EQ(language(root + "/bin/Resources/Touch_UI_Language.ini"), "简体中文");

    // A list naming the same language twice would also restart for ever.
    writeFile("Resources/Touch_UI_Language.ini",
              "[Setting]\r\nLanguage=English\r\n[LanguageSelection]\r\nLanguageCount=2\r\n"
              "Language1=English\r\nLanguage2=English\r\n");
    UiSettings dup(files());
    dup.LoadLanguageFile();
    EXPECT_FALSE(ChooseUiLanguage(dup, 0x0409));
}

TEST(SettingRules, ValuesAsTheirReadersTakeThem)
{
    // Case does not matter and the word may stand anywhere in the value. The special values
    // contain "customer" too, so they have to win over the general Customer; XQ without that word
    // is None.
    struct Variant {
        const char* value;
        CustomerVariant expect;
    } variants[] = {
        {"customerwb-2", CustomerVariant::WB}, {"CustomerXQ", CustomerVariant::XQ},
        {"CUSTOMERXQ", CustomerVariant::XQ},   {"CustomerXQ-1", CustomerVariant::XQ},
        {"CUSTOMERCALIBRATION", CustomerVariant::Cal}, {"my customer", CustomerVariant::Customer},
        {"XQ", CustomerVariant::None},         {"", CustomerVariant::None},
        {"cust", CustomerVariant::None},
    };
    for (const auto& v : variants)
        EXPECT_EQ(ParseCustomerVariant(v.value), v.expect) << v.value;

    // A value needs two characters, so "5" falls back to 20 while "05" gives 5. The number must
    // also be above 2 and not too large: 2048 is taken, 3000 is not. Text without a leading number
    // falls back as well.
    struct Margin {
        const char* value;
        int expect;
    } margins[] = {{"5", 20}, {"05", 5}, {"02", 20}, {"3000", 20}, {"12", 12}, {"2048", 2048}, {"x7", 20}, {"", 20}};
    for (const auto& m : margins)
        EXPECT_EQ(CalibrationMarginDivisor(m.value, 20), m.expect) << m.value;

    EXPECT_TRUE(ContainsOne("01"));
    EXPECT_FALSE(ContainsOne("0"));
    EXPECT_EQ(LeadingNumber("12abc"), 12);
    EXPECT_EQ(LeadingNumber("abc"), 0);
    // A number too large for an int stops at the highest int value instead of wrapping round.
    EXPECT_EQ(LeadingNumber("99999999999"), 2147483647);
}

TEST(SettingRules, LocaleNamesToLanguageIds)
{
    // Encoding and modifier are cut off before the lookup, so en_GB.UTF-8@euro is found as en_GB.
    // A locale may have an id but no language name, as en_IN does; an unknown one gives id 0,
    // which has no name either.
    struct Case {
        const char* locale;
        uint16_t id;
        const char* name;
    } cases[] = {
        {"zh_CN.UTF-8", 0x0804, "简体中文"}, {"zh_TW", 0x0404, "繁體中文"}, {"zh_HK", 0x0C04, "繁體中文"},
        {"en_GB.UTF-8@euro", 0x0809, "English"}, {"en_IN", 0x4009, nullptr}, {"tr_TR", 0x041F, "Turkce"},
        {"es_ES", 0x0C0A, "Inglés"}, {"be_BY", 0x0423, "Английский"}, {"C", 0, nullptr}, {"de_DE", 0, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
        const char* name = LanguageNameForLangId(c.id);
        EXPECT_EQ(name ? std::string(name) : "", c.name ? std::string(c.name) : "") << c.locale;
    }
}

// Records the calls in order and answers from its fields. SystemLangId leaves no entry, so the
// expected lists do not show when it was asked. A failed termination leaves exe as it was.
struct FakeHost : StartupHost {
    bool first = true;
    uint16_t langId = 0x0804;
    bool terminates = true;
    std::vector<std::string> log;
    bool AcquireInstance() override
    {
        log.push_back("acquire");
        return first;
    }
    void ReleaseInstance() override { log.push_back("release"); }
    uint16_t SystemLangId() override { return langId; }
    void RestartSelf() override { log.push_back("restart"); }
    bool TerminateProgram(const std::string& name, std::string& exe) override
    {
        log.push_back("terminate " + name);
        if (terminates)
            exe = "/usr/bin/" + name;
        return terminates;
    }
    void StartProgram(const std::string& exe) override { log.push_back("start " + exe); }
    void RunMainWindow() override { log.push_back("main"); }
};

TEST_F(ProgramFolder, StartupSequence)
{
    using V = std::vector<std::string>;
    writeFile("Resources/Touch_UI_Language.ini", translationText("简体中文", "", "English"));
    writeFile("Korvane_SwConfig.ini", "[SoftWareSetting]\r\nIDD_9800=tfpanel\r\n");
    {
        FakeHost second;
        // Being second is found out before the language is looked at. There is no release either,
        // since the instance was not acquired.
        second.first = false;
        UiSettings s(files());
        StartupState st;
        EXPECT_EQ(RunStartup(s, second, st), StartupResult::SecondInstance);
        EXPECT_EQ(second.log, V{"acquire"}) << "a second instance opens nothing and ends";
    }
    {
        FakeHost host;
        // 0x0409 leads to English while the file says 简体中文, so the choice is saved and a restart
        // follows. The instance is released first; otherwise the new process would find it taken
        // and end as a second one. The next block relies on the file changed here.
        host.langId = 0x0409;
        UiSettings s(files());
        StartupState st;
        EXPECT_EQ(RunStartup(s, host, st), StartupResult::Restarted);
        EXPECT_EQ(host.log, (V{"acquire", "release", "restart"}));
    }
    {
        FakeHost host;
        host.langId = 0x0409; // now current: no second restart
        UiSettings s(files());
        StartupState st;
        EXPECT_EQ(RunStartup(s, host, st), StartupResult::Ran);
        EXPECT_EQ(host.log, (V{"acquire", "terminate tfpanel", "main", "start /usr/bin/tfpanel", "release"}));
    }
    // No program was stopped in these rounds, so there is no path to start again after the main
    // window closes.
    for (const char* setting : {"IDD_9800=x", "IDD_9800=none"}) {
        writeFile("Korvane_SwConfig.ini", std::string("[SoftWareSetting]\r\n") + setting + "\r\n");
        FakeHost host;
        host.langId = 0x0409;
        host.terminates = false;
        UiSettings s(files());
        StartupState st;
        RunStartup(s, host, st);
        EXPECT_TRUE(std::find(host.log.begin(), host.log.end(), "main") != host.log.end());
        // The match is at the beginning of an entry, so "restart" would not be taken for a start.
        EXPECT_FALSE(std::any_of(host.log.begin(), host.log.end(), [](auto& l) { return l.rfind("start", 0) == 0; }))
            << setting << ": nothing is started at exit";
    }
}

// The translation file shipped into the program folder holds every text
// the start-up, main window, poll, status and store editor use.
TEST(ShippedTranslations, EveryKeyInChineseAndEnglish)
{
    // The environment names the program folder; the build's own is the fallback.
    const char* bin = std::getenv("TF_BIN_DIR");
    if (!bin)
        bin = KORVANE_TEST_BIN_DIR;
    const auto doc = platform::ini::IniFile::load(std::string(bin) + "/Resources/Touch_UI_Language.ini");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->value("LanguageSelection", "Language1"), "简体中文");
    ASSERT_EQ(doc->value("LanguageSelection", "Language2"), "English");
    const int keys[] = {80001,  100000, 100001, 100010, 100011, 100012, 100013, 100014, 100015,
                        100016, 100018, 100019, 100020, 100022, 100023, 100024, 100025, 100262,
                        100265, 100271, 100272, 100273, 100274, 100290, 100291, 100307};
    for (const char* lang : {"简体中文", "English"})
        for (int k : keys) {
            // Once translations are loaded, a missing key shows as an empty text and not as the
            // built-in one, so a gap in the shipped file would leave a blank spot on screen.
            const auto v = doc->value(lang, "IDS_" + std::to_string(k));
            EXPECT_TRUE(v && !v->empty()) << lang << " IDS_" << k;
        }
    // Shipped and built-in Chinese must agree, or the wording would change with the presence of
    // the file.
    const std::pair<int, const char*> builtIn[] = {{100001, "设备未连接"}, {100271, "当前设备没有进行过校准"},
                                                   {100272, "有快捷键"},   {100273, "无快捷键"},
                                                   {100307, "无升级记录(可升级)"}, {100290, "至多512个字符"}};
    for (const auto& [k, text] : builtIn)
        EXPECT_EQ(doc->value("简体中文", "IDS_" + std::to_string(k)), text) << k;
}

} // namespace

// The program file is writable but its folder takes no new file: the atomic
// writer could not replace it, so the write goes to the per-user copy.
TEST_F(ProgramFolder, WritableFileInAClosedFolderGoesToTheUserCopy)
{
    writeFile("Korvane_SwConfig.ini", "[SoftWareSetting]\r\nIDD_1080=CustomerWB\r\n");
    ProgramFiles f = files();
    const std::string closed = root + "/bin";
    // Just the folder is refused; the settings file itself still counts as writable. A check of
    // the file alone would choose the program folder.
    f.canWrite = [closed](const std::string& p) { return p != closed; };
    UiSettings s(f);
    int told = 0;
    s.onSaveFailed = [&](const std::string&, int) { ++told; };
    ASSERT_EQ(s.WriteSetting("1", 8010), 0);
    EXPECT_EQ(f.writePath("Korvane_SwConfig.ini"), root + "/xdg/Korvane/Korvane_SwConfig.ini");
    EXPECT_EQ(s.ReadSetting(8010), "1");
    EXPECT_EQ(s.ReadSetting(1080), "CustomerWB") << "the copy keeps the other keys";
    EXPECT_EQ(told, 0);
}

// Neither the program folder nor a per-user folder can be written (the
// config folder's parent is a regular file, which holds for root too): the
// first failed write is told with its place, later ones are not.
TEST_F(ProgramFolder, UnsavableSettingsAreToldOnceWithTheirPlace)
{
    writeFile("Resources/Touch_UI_Language.ini", translationText("English"));
    std::ofstream(root + "/home") << "a file, not a folder";
    ProgramFiles f(root + "/bin", "Korvane", root + "/home/.config/Korvane");
    f.canWrite = [](const std::string&) { return false; };
    UiSettings s(f);
    s.LoadLanguageFile();
    std::vector<std::pair<std::string, int>> told;
    s.onSaveFailed = [&](const std::string& path, int error) { told.emplace_back(path, error); };
    // Three different files fail to save, yet the callback is shared by them and fires for the
    // first alone. Each call still returns its own error. The language was loaded before, so index
    // 0 is a real change from English and not refused for lack of a list.
    EXPECT_NE(s.WriteSetting("1", 8010), 0);
    EXPECT_NE(s.WriteConfig("Config_Disp_Full", "TRUE"), 0);
    EXPECT_NE(s.SetCurrentLanguage(0), 0);
    ASSERT_EQ(told.size(), 1u);
    // The path told is the per-user one, the last place tried, and not the program folder.
    EXPECT_EQ(told[0].first, root + "/home/.config/Korvane/Korvane_SwConfig.ini");
    EXPECT_NE(told[0].second, 0);
}
