/*
 * Checks profile-style reads and writes of INI files, and a registry kept in such a file, against
 * real files on disk. A test writes its input byte for byte into a folder of its own, makes the
 * calls, then compares either the returned text and counts or the raw bytes left behind. Raw bytes
 * matter for writes, since encoding, byte order mark, line breaks and untouched lines must
 * survive. Writes return 0 or an errno value, and the failure tests also check that the old
 * content stays. Two tests count the folder's entries to show that no temporary file is left over.
 */
#include <gtest/gtest.h>

#include "ini/IniFile.h"
#include "registry/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::ini;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder, so entry counts and leftover files of one test cannot disturb
// another.
class IniFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the template has to be a modifiable string and
        // not a literal.
        std::string t = (fs::temp_directory_path() / "ini-test-XXXXXX").string();
        dir = ::mkdtemp(t.data());
    }
    // The mode is restored first because FailedWriteIsReportedAndLeavesTheFile takes write
    // permission off the folder; if it ended early, remove_all could not delete the entries for an
    // ordinary user.
    void TearDown() override
    {
        ::chmod(dir.c_str(), 0700);
        fs::remove_all(dir);
    }
    // Truncates and rewrites a file that already exists instead of replacing it, so the inode
    // stays the same; the cache test relies on this to play another program's write.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    // Binary output keeps "\n" and "\r\n" as given. A literal passed here ends at its first NUL,
    // so UTF-16 content needs the vector overload.
    std::string file(const std::string& name, std::string_view text)
    {
        return file(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::vector<uint8_t> bytesOf(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Drops the returned count; tests that check counts or truncation call GetPrivateProfileString
    // themselves. The size of 260 includes the terminator, so at most 259 units come back.
    static std::string get(const char* s, const char* k, const std::string& p, const char* def = "", size_t size = 260)
    {
        std::string out;
        GetPrivateProfileString(s, k, def, out, size, p);
        return out;
    }
    std::string dir;
};

TEST_F(IniFiles, LookupFollowsProfileRules)
{
    // Every rule in the table below has its line here: a key before any section, a repeated key, a
    // commented key, a line without "=", and a second heading that differs only in case and
    // blanks.
    const auto p = file("a.ini",
                        "orphan=outside any section\r\n"
                        "[Setting]\r\n"
                        "; Language=comment\r\n"
                        "  Language  =  English  \r\n"
                        "language=second occurrence\r\n"
                        "Quoted=\"a, b\"\r\n"
                        "Single='x'\r\n"
                        "Mixed=\"x'\r\n"
                        "Inner=a \"b\" c\r\n"
                        "Empty=\r\n"
                        "NoEquals\r\n"
                        "[ setting ]\r\n"
                        "Other=from the second section\r\n"
                        "[简体中文]\r\n"
                        "IDS_100001=设备未连接\r\n");
    struct Case {
        const char *section, *key, *def, *expect;
    } cases[] = {
        {"SETTING", "LANGUAGE", "", "English"},   // case-insensitive, trimmed, first wins
        {"Setting", "Quoted", "", "a, b"},        // quotes stripped, comma kept
        {"Setting", "Single", "", "x"},
        {"Setting", "Mixed", "", "\"x'"},         // unmatched quotes stay
        {"Setting", "Inner", "", "a \"b\" c"},
        {"Setting", "Empty", "dflt", ""},         // present but empty is not the default
        {"Setting", "NoEquals", "dflt", "dflt"},
        {"Setting", "Other", "dflt", "dflt"},     // only the first section of a name counts
        {"Setting", "orphan", "dflt", "dflt"},
        {"Setting", "; Language", "dflt", "dflt"},
        {"简体中文", "ids_100001", "", "设备未连接"},
        {"Missing", "x", "default  ", "default"}, // trailing blanks of the default go
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.section, c.key, p, c.def), c.expect) << c.section << "/" << c.key;
    // A file that does not exist reads like a missing key: the default comes back.
    EXPECT_EQ(get("Setting", "Language", dir + "/absent.ini", "d"), "d");
}

TEST_F(IniFiles, BufferSizeLimitsAndLists)
{
    const std::string longValue(300, 'x');
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "b" is one.
    const auto p = file("b.ini", "[S]\nLong=" + longValue + "\nEmoji=a\xF0\x9F\x98\x80" "b\nK2=v\n[T]\n");
    std::string out;
    // The size counts the terminator: 260 leaves room for 259 of the 300 characters.
    EXPECT_EQ(GetPrivateProfileString("S", "Long", "", out, 260, p), 259u);
    EXPECT_EQ(out, std::string(259, 'x'));
    EXPECT_EQ(GetPrivateProfileString("S", "Long", "", out, 0, p), 0u);
    // A surrogate pair is never split.
    EXPECT_EQ(GetPrivateProfileString("S", "Emoji", "", out, 3, p), 1u);
    // Sizes count UTF-16 units: "a" is 1, the emoji 2, "b" 1. Size 3 leaves 2 units, which would
    // cut the emoji in half, so only "a" is returned; size 4 leaves 3, enough for "a" and the
    // whole emoji.
    EXPECT_EQ(out, "a");
    EXPECT_EQ(GetPrivateProfileString("S", "Emoji", "", out, 4, p), 3u);

    // A null key lists the section's keys, each ended by a NUL: 5 + 6 + 3 = 14. One more NUL
    // closes the list and is not counted, so the text holds 15 characters.
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", out, 100, p), 14u);
    EXPECT_EQ(out, std::string("Long\0Emoji\0K2\0\0", 15));
    // A null section lists the section names: "S" and "T" with their NULs make 4, plus the
    // uncounted closing one.
    EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", out, 100, p), 4u);
    EXPECT_EQ(out, std::string("S\0T\0\0", 5));
    // A list that does not fit is cut to size - 2 and closed with two NULs: 8 gives "Long", its
    // NUL and "E", which is 6.
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", out, 8, p), 6u);
    EXPECT_EQ(out, std::string("Long\0E\0\0", 8));
}

TEST_F(IniFiles, IntegersTakeTheLeadingNumber)
{
    // The default serves only for a key that is absent (E). A key that is present but holds no
    // number, or nothing at all, gives 0.
    const auto p = file("c.ini", "[S]\nA=42abc\nB=abc\nC=-7\nD=\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "A", 5, p), 42);
    EXPECT_EQ(GetPrivateProfileInt("S", "B", 5, p), 0);
    EXPECT_EQ(GetPrivateProfileInt("S", "C", 5, p), -7);
    EXPECT_EQ(GetPrivateProfileInt("S", "D", 5, p), 0);
    EXPECT_EQ(GetPrivateProfileInt("S", "E", 5, p), 5);
}

TEST_F(IniFiles, WritesKeepEncodingLineBreaksAndOtherLines)
{
    // UTF-16LE with BOM and CRLF, Chinese section names.
    std::vector<uint8_t> utf16{0xFF, 0xFE};
    appendUtf16le(utf16, "; header comment\r\n[Setting]\r\nLanguage=English\r\n\r\n[简体中文]\r\nIDS_1=一\r\n");
    const auto p16 = file("u16.ini", utf16);
    EXPECT_EQ(get("简体中文", "IDS_1", p16), "一");
    ASSERT_EQ(WritePrivateProfileString("Setting", "LANGUAGE", "简体中文", p16), 0);
    ASSERT_EQ(WritePrivateProfileString("简体中文", "IDS_2", "二", p16), 0);
    std::vector<uint8_t> expect{0xFF, 0xFE};
    // The changed line keeps the key's spelling from the file, "Language", though the call said
    // "LANGUAGE"; the new key goes to the end of its section.
    appendUtf16le(expect, "; header comment\r\n[Setting]\r\nLanguage=简体中文\r\n\r\n[简体中文]\r\nIDS_1=一\r\nIDS_2=二\r\n");
    EXPECT_EQ(bytesOf(p16), expect);

    // UTF-8 with BOM and LF; new sections are appended after a blank line.
    const auto p8 = file("u8.ini", "\xEF\xBB\xBF[A]\nx=1\n");
    ASSERT_EQ(WritePrivateProfileString("B", "y", "2", p8), 0);
    ASSERT_EQ(WritePrivateProfileString("A", "z", "3", p8), 0);
    // z was written after section B existed, yet it lands right below x=1, ahead of the blank line
    // that separates the sections.
    const std::string want = "\xEF\xBB\xBF[A]\nx=1\nz=3\n\n[B]\ny=2\n";
    EXPECT_EQ(bytesOf(p8), std::vector<uint8_t>(want.begin(), want.end()));

    // Removal of a key and of a section.
    ASSERT_EQ(WritePrivateProfileString("A", "x", nullptr, p8), 0);
    // A null value removes the key; a null key removes the whole section. The blank line put in
    // before [B] stays behind.
    ASSERT_EQ(WritePrivateProfileString("B", nullptr, nullptr, p8), 0);
    const std::string after = "\xEF\xBB\xBF[A]\nz=3\n\n";
    EXPECT_EQ(bytesOf(p8), std::vector<uint8_t>(after.begin(), after.end()));

    // A new file is plain UTF-8 with CRLF.
    const auto fresh = dir + "/new.ini";
    ASSERT_EQ(WritePrivateProfileString("SoftWareSetting", "IDD_8010", "1", fresh), 0);
    const std::string created = "[SoftWareSetting]\r\nIDD_8010=1\r\n";
    EXPECT_EQ(bytesOf(fresh), std::vector<uint8_t>(created.begin(), created.end()));
}

TEST_F(IniFiles, WritingThroughALinkKeepsTheLink)
{
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave the target old, so both are checked.
    const auto target = file("real.ini", "[S]\nk=old\n");
    fs::create_symlink(target, dir + "/link.ini");
    ASSERT_EQ(WritePrivateProfileString("S", "k", "new", dir + "/link.ini"), 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/link.ini"));
    EXPECT_EQ(get("S", "k", target), "new");
}

TEST_F(IniFiles, FailedWriteIsReportedAndLeavesTheFile)
{
    const auto p = file("ro.ini", "[S]\nk=old\n");
    // Root ignores the folder's mode, so the 0500 case would prove nothing there.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0500);
        EXPECT_NE(WritePrivateProfileString("S", "k", "new", p), 0);
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(get("S", "k", p), "old");
    }
    // A folder in place of the file: the rename fails even for root.
    fs::create_directory(dir + "/taken.ini");
    EXPECT_EQ(WritePrivateProfileString("S", "k", "v", dir + "/taken.ini"), EISDIR);
    // The two entries are ro.ini and taken.ini.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary left";
    EXPECT_NE(WritePrivateProfileString("S", "k", "v", dir + "/no/such/dir.ini"), 0);
    EXPECT_EQ(get("S", "k", p), "old");
}

// A line break in any text would write lines of its own: the profile write
// refuses it and leaves the file; the document drops it.
TEST_F(IniFiles, LineBreaksCannotInjectLines)
{
    const auto p = file("fw.ini", "[Firmware]\r\nFile=a.bin\r\n");
    // Breaks in the value, the key and the section are each tried, as "\r\n", "\n" or "\r" alone.
    // The last case is a removal, which is refused in the same way.
    const struct {
        const char *section, *key, *value;
    } cases[] = {
        {"Firmware", "File", "b.bin\r\n[Setting]\r\nLanguage=x"},
        {"Firmware", "File", "b.bin\nDebug=1"},
        {"Firmware", "File", "b.bin\r"},
        {"Firmware", "File\nDebug", "1"},
        {"Firmware]\n[Setting", "Language", "x"},
        {"Firmware", "File\r\n", nullptr},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, p), EINVAL) << "case " << i;
        const std::string want = "[Firmware]\r\nFile=a.bin\r\n";
        EXPECT_EQ(bytesOf(p), std::vector<uint8_t>(want.begin(), want.end())) << "case " << i;
        ++i;
    }

    // Only the break characters go, so the text around them joins up: "b.bin\r\nDebug=1" becomes
    // one value, "b.binDebug=1", and no Debug key appears.
    IniFile doc;
    doc.setValue("Fir\nmware", "File", "b.bin\r\nDebug=1");
    EXPECT_EQ(doc.sections(), std::vector<std::string>{"Firmware"});
    EXPECT_EQ(doc.keys("Firmware"), std::vector<std::string>{"File"});
    EXPECT_EQ(doc.value("Firmware", "File"), "b.binDebug=1");
}

// Temporary files of a writer that was killed are removed at the next write;
// those of a live writer (locked), recent empty ones (a writer between
// creating and locking its file) and other files stay.
TEST_F(IniFiles, StaleTemporaryFilesAreRemovedAtTheNextWrite)
{
    const auto p = file("Config.ini", "[S]\nk=1\n");
    // Makes a leftover file; `old` sets its times back one hour, so that age and content can be
    // varied separately.
    auto make = [&](const std::string& name, bool old, const char* content = "half") {
        const std::string path = file(name, content);
        if (old) {
            const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return path;
    };
    const auto stale = make("Config.ini.tmp~a1B2c3", true);
    const auto recent = make("Config.ini.tmp~d4E5f6", false, "");
    const auto recentCut = make("Config.ini.tmp~x4E5f6", false);
    const auto held = make("Config.ini.tmp~g7H8i9", true);
    // flock belongs to the open file and not to the process, so this lock also conflicts with one
    // the write below tries through its own descriptor. It must stay open until the checks are
    // done.
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // These two are just as old and unlocked, but one lacks the ".tmp~" mark and the other belongs
    // to another INI file's name.
    const auto other = make("Config.ini.backup", true);
    const auto otherIni = make("Other.ini.tmp~a1B2c3", true);

    ASSERT_EQ(WritePrivateProfileString("S", "k", "2", p), 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_FALSE(fs::exists(recentCut)); // unlocked with content: its writer died
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(otherIni));
    EXPECT_EQ(get("S", "k", p), "2");
    ::close(fd);
    // Config.ini, the recent empty file, the held one, the backup and Other.ini's temporary
    // remain; the write's own temporary is gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
}

TEST_F(IniFiles, RegistryStandInSetsValuesOnlyInExistingKeys)
{
    platform::registry::Registry reg(dir + "/reg/registry.ini");
    const std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\Local AppWizard-Generated Applications\\Pellory\\Setup";
    EXPECT_FALSE(reg.keyExists(key));
    // Setting a value does not create its key: createKey has to come first, otherwise ENOENT.
    EXPECT_EQ(reg.setDword(key, "InputSelect", 2), ENOENT);
    EXPECT_FALSE(reg.keyExists(key)) << "nothing is created";
    ASSERT_EQ(reg.createKey(key), 0);
    EXPECT_TRUE(reg.keyExists(key));
    ASSERT_EQ(reg.setDword(key, "InputSelect", 2), 0);
    EXPECT_EQ(reg.queryDword(key, "inputselect"), 2u);
    // Numbers are kept as text, "dword:" and eight hex digits, so a string query sees 2 in that
    // form.
    EXPECT_EQ(reg.queryString(key, "InputSelect"), "dword:00000002");
}

} // namespace

// A FIFO, a device or an oversized file gives the defaults at once; a file
// is parsed again only when it changed.
TEST_F(IniFiles, ReadsAreBoundedAndCachedUntilTheFileChanges)
{
    // No one writes to this FIFO, so a plain blocking open would hang the test here; /dev/zero
    // would never reach an end of file.
    const std::string fifo = dir + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(get("S", "k", fifo), "");
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 7, "/dev/zero"), 7);
    std::string big = "[S]\nk=1\n";
    // One byte over the limit. The filler is a comment line, so k=1 would be found if the file
    // were parsed; getting 7 shows that it was refused.
    big.resize(IniFile::kMaxFileBytes + 1, ';');
    const auto huge = file("huge.ini", big);
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 7, huge), 7);
    EXPECT_FALSE(IniFile::load(huge).has_value());

    const auto p = file("lang.ini", "[S]\nk=1\n");
    const auto first = LoadCached(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(LoadCached(p), first); // unchanged: the same parse
    ASSERT_EQ(WritePrivateProfileString("S", "k", "2", p), 0);
    EXPECT_NE(LoadCached(p), first);
    EXPECT_EQ(get("S", "k", p), "2");
    // The new text is 8 bytes like the old and goes into the same inode, so neither size nor inode
    // number gives the change away to the cache.
    file("lang.ini", "[S]\nk=3\n"); // rewritten in place by another program
    EXPECT_EQ(get("S", "k", p), "3");
}
