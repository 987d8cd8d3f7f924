// Every text number the program's sources ask for is in every language of
// the shipped translation file, and not empty: with translations on, a
// missing number shows as a blank control or message.
#include <gtest/gtest.h>

#include "FrameStatus.h"
#include "UiSettings.h"
#include "ini/IniFile.h"

#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool IsTextNumber(long n)
{
    return (n >= 80000 && n <= 80002) || (n >= 100000 && n <= 101199) || (n >= 103000 && n <= 103022);
}

// Text numbers appearing as literals in the sources, with a file each.
std::map<long, std::string> AskedTextNumbers(const fs::path& root)
{
    std::map<long, std::string> asked;
    const std::regex number(R"(\b(80\d{3}|10[013]\d{3})\b)");
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
            const long n = std::stol((*it)[1]);
            if (IsTextNumber(n))
                asked.emplace(n, e.path().lexically_relative(root).string());
        }
    }
    return asked;
}

TEST(ShippedTexts, EveryAskedNumberInEveryLanguage)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const fs::path root(src);
    const auto asked = AskedTextNumbers(root / "configurator");
    ASSERT_GT(asked.size(), 150u) << "the sources were not found";

    const auto ini = platform::ini::IniFile::load((root / "data/configurator/Resources/Touch_UI_Language.ini").string());
    ASSERT_TRUE(ini);
    const long count = std::stol(ini->value("LanguageSelection", "LanguageCount").value_or("0"));
    ASSERT_GE(count, 2);
    for (long i = 1; i <= count; ++i) {
        const std::string language = ini->value("LanguageSelection", "Language" + std::to_string(i)).value_or("");
        ASSERT_TRUE(ini->hasSection(language)) << language;
        for (const auto& [n, file] : asked) {
            const auto v = ini->value(language, "IDS_" + std::to_string(n));
            EXPECT_TRUE(v && !v->empty()) << "IDS_" << n << " (" << file << ") missing in " << language;
        }
    }
}

// A command that gave up because another program holds the frame says so
// in the error box, in the shipped languages and without translations.
TEST(ShippedTexts, ErrorBoxSaysWhenAnotherProgramHoldsTheFrame)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string t = (fs::temp_directory_path() / "korvane-busy-XXXXXX").string();
    const std::string root = ::mkdtemp(t.data());
    fs::create_directories(root + "/bin/Resources");
    korvane::UiSettings settings(korvane::ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
    korvane::InstallSettings(&settings);
    const std::string zh = "另一个程序正在使用触摸框，请关闭该程序后重试。";
    EXPECT_EQ(korvane::ErrorBoxText(258), "Error:\r\nError code:258\r\n" + zh);
    EXPECT_EQ(korvane::ErrorBoxText(-213), "Error:\r\nError code:-213");

    fs::copy_file(fs::path(src) / "data/configurator/Resources/Touch_UI_Language.ini",
                  root + "/bin/Resources/Touch_UI_Language.ini");
    settings.LoadLanguageFile();
    ASSERT_TRUE(settings.TranslationsAvailable());
    EXPECT_EQ(korvane::ErrorBoxText(258), "Error:\r\nError code:258\r\n" + zh);
    ASSERT_EQ(settings.GetLanguageName(1), "English");
    ASSERT_EQ(settings.SetCurrentLanguage(1), 0);
    settings.LoadLanguageFile();
    EXPECT_EQ(korvane::ErrorBoxText(258),
              "Error:\r\nError code:258\r\nAnother program is using the frame. Close that program and try again.");
    korvane::InstallSettings(nullptr);
    fs::remove_all(root);
}

// Captions and labels that stayed English in a Chinese interface: each in
// the interface's language, the built-in text without translations.
TEST(ShippedTexts, CaptionsFollowTheInterfaceLanguage)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string t = (fs::temp_directory_path() / "korvane-captions-XXXXXX").string();
    const std::string root = ::mkdtemp(t.data());
    fs::create_directories(root + "/bin/Resources");
    korvane::UiSettings settings(korvane::ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
    korvane::InstallSettings(&settings);
    const struct {
        korvane::UiText text;
        const char *zh, *en;
    } cases[] = {{korvane::kErrorCaption, "错误", "Error"},
                 {{101121, "Width Config"}, "宽度配置", "Width Config"},
                 {{101122, "AGC Control"}, "增益控制", "AGC Control"}};
    for (const auto& c : cases)
        EXPECT_EQ(korvane::TextOr(c.text), c.text.builtIn);
    fs::copy_file(fs::path(src) / "data/configurator/Resources/Touch_UI_Language.ini",
                  root + "/bin/Resources/Touch_UI_Language.ini");
    settings.LoadLanguageFile();
    ASSERT_TRUE(settings.TranslationsAvailable());
    for (const auto& c : cases)
        EXPECT_EQ(korvane::TextOr(c.text), c.zh);
    ASSERT_EQ(settings.SetCurrentLanguage(1), 0);
    settings.LoadLanguageFile();
    for (const auto& c : cases)
        EXPECT_EQ(korvane::TextOr(c.text), c.en);
    korvane::InstallSettings(nullptr);
    fs::remove_all(root);
}

// The shipped files keep the line endings they were made with: the
// translation and settings files are Windows files (CRLF on every line),
// every other text file under data/ ends its lines with LF alone. An edit
// that converts a whole file shows here, not as a diff of every line.
TEST(ShippedTexts, FilesKeepTheirLineEndings)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const fs::path data = fs::path(src) / "data";
    const std::set<std::string> windowsFiles = {
        "configurator/Resources/Touch_UI_Language.ini",
        "configurator/Config.ini",
        "configurator/Korvane_SwConfig.ini",
    };
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file())
            continue;
        const std::string name = e.path().lexically_relative(data).generic_string();
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find('\0') != std::string::npos)
            continue;  // not a text file
        size_t lines = 0, crlf = 0;
        for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
            ++lines;
            crlf += i > 0 && bytes[i - 1] == '\r';
        }
        const bool windows = windowsFiles.count(name) > 0;
        EXPECT_EQ(crlf, windows ? lines : 0u) << name << ": " << crlf << " of " << lines << " lines end in CRLF";
        seen.insert(name);
    }
    for (const std::string& name : windowsFiles)
        EXPECT_TRUE(seen.count(name)) << name << " is not shipped";
}

} // namespace
