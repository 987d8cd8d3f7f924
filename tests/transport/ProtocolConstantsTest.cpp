/*
 * Checks how the protocol constants are read from text and from a file. The parser works on a set
 * that already holds the defaults and replaces the keys it finds, or reports the faulty line and
 * leaves the set alone. The loader tests go through real file system objects and expect the
 * defaults back whenever the file is refused or missing. Messages are compared by substring, so
 * the text around them may vary.
 */
#include <gtest/gtest.h>

#include "ProtocolConstants.h"

#include "../support/BoundedCall.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace protocol;

namespace {
// Writes n hex bytes counting up from first, each followed by a space. The four-char buffer holds
// exactly two digits, the space and the terminator.
std::string hexRun(size_t n, uint8_t first)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", static_cast<uint8_t>(first + i));
        s += b;
    }
    return s;
}
} // namespace

TEST(ProtocolConstants, FileOverridesNamedKeysOnly)
{
    ProtocolConstants c = defaultProtocolConstants();
    std::string error;
    const std::string text = "# site tables\n"
                             "packet_scramble = " + hexRun(64, 0x10) + "\n"
                             "new_get_control_param = 0x70   # ours\n"
                             "control_param_wire_size = 300\n\n";
    ASSERT_TRUE(parseProtocolConstants(text, c, error)) << error;
    EXPECT_EQ(c.packetScramble[0], 0x10);
    // The run starts at 0x10, so its 64th byte is 0x10 + 63 = 0x4F. Checking both ends shows that
    // the whole row was taken.
    EXPECT_EQ(c.packetScramble[63], 0x4F);
    EXPECT_EQ(c.newCommands.getControlParam, 0x70);
    EXPECT_EQ(c.controlParamWireSize, 300);
    // Keys the text does not name keep what c held before the call, even a neighbour in the same
    // command group.
    EXPECT_EQ(c.infoScramble, defaultProtocolConstants().infoScramble);
    EXPECT_EQ(c.newCommands.setControlParam, defaultProtocolConstants().newCommands.setControlParam);
}

TEST(ProtocolConstants, BadFilesAreRefusedWithTheLine)
{
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"packet_scramble = " + hexRun(63, 0), "line 1: 'packet_scramble' needs 64 bytes, got 63"},
        {"\ninfo_scramble = " + hexRun(127, 0) + " zz", "line 2: 'info_scramble' needs hex bytes"},
        {"info_scramble = 123", "needs hex bytes"},
        {"control_param_wire_size = 100", "from 174 to 768"},
        {"new_get_touch_report = 202", "from 1 to 201"},
        {"new_get_touch_report = 61", "have the same code"},
        {"colour = 1", "unknown key 'colour'"},
        {"packet_scramble", "expected key = value"},
        {"control_param_wire_size = 200\ncontrol_param_wire_size = 201", "line 2: key 'control_param_wire_size' given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProtocolConstants out = defaultProtocolConstants();
        std::string error;
        EXPECT_FALSE(parseProtocolConstants(c.text, out, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Refusal is all or nothing: in the repeated-key case the first line was good, yet its 200
        // must not reach out.
        EXPECT_EQ(out.packetScramble, defaultProtocolConstants().packetScramble);
        EXPECT_EQ(out.controlParamWireSize, defaultProtocolConstants().controlParamWireSize);
    }
}

TEST(ProtocolConstants, DefaultsAreUsable)
{
    const auto& d = defaultProtocolConstants();
    // Byte 0 of a packet is sent unscrambled, and a zero here keeps an XOR at that index without
    // effect.
    EXPECT_EQ(d.packetScramble[0], 0);
    int nonZero = 0;
    for (uint8_t b : d.infoScramble)
        nonZero += b != 0;
    // Catches a table that was left empty or mostly zero.
    EXPECT_GT(nonZero, 100);
    // The same limits the parser enforces for this key, so the default could also be written in a
    // file.
    EXPECT_GE(d.controlParamWireSize, 174);
    EXPECT_LE(d.controlParamWireSize, 768);
}

// The file beside the program is read through the capped loader: a FIFO, a
// folder or a file past the cap is refused at once, named on stderr, and
// the defaults hold (a FIFO used to block every program before its window).
TEST(ProtocolConstants, RefusedFilesKeepTheDefaultsWithoutBlocking)
{
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / "constants-XXXXXX").string();
    // mkdtemp replaces the X characters inside root itself, so the paths built below use the real
    // folder name.
    ASSERT_TRUE(::mkdtemp(root.data()));
    struct Case {
        const char* name;
        const char* why;
    };
    const Case cases[] = {{"fifo", "is not a regular file"}, {"folder", "is not a regular file"},
                          {"sparse", "is larger than 64 KiB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name + "-" + kProtocolConstantsFile;
        if (std::string(c.name) == "fifo")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (std::string(c.name) == "folder")
            fs::create_directory(path);
        else {
            // The file starts with a valid line, so a loader that took the head of an oversized
            // file would return 0x70 instead of the default.
            std::ofstream(path) << "new_get_control_param = 0x70\n";
            fs::resize_file(path, 17u << 20); // sparse, past the cap
        }
        testing::internal::CaptureStderr();
        ProtocolConstants c2{};
        // The load runs under a 20 second limit, so a blocking open fails this test instead of
        // hanging the whole run.
        const bool ended = test_support::EndsWithin(std::chrono::seconds(20), [&] { c2 = loadProtocolConstants(path); },
                                                    {path});
        // Fetched before the assertion, because a failing ASSERT leaves the function and would
        // leave stderr captured.
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended) << "blocked on the file";
        EXPECT_EQ(c2.newCommands.getControlParam, defaultProtocolConstants().newCommands.getControlParam);
        EXPECT_EQ(c2.packetScramble, defaultProtocolConstants().packetScramble);
        EXPECT_NE(told.find(path), std::string::npos) << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
    }
    // A missing file is no fault and says nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadProtocolConstants(root + "/none").controlParamWireSize, defaultProtocolConstants().controlParamWireSize);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::remove_all(root);
}
