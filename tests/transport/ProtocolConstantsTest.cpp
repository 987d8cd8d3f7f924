#include "ProtocolConstants.h"

#include <gtest/gtest.h>

using namespace protocol;

namespace {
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
    EXPECT_EQ(c.packetScramble[63], 0x4F);
    EXPECT_EQ(c.newCommands.getControlParam, 0x70);
    EXPECT_EQ(c.controlParamWireSize, 300);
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
        EXPECT_EQ(out.packetScramble, defaultProtocolConstants().packetScramble);
        EXPECT_EQ(out.controlParamWireSize, defaultProtocolConstants().controlParamWireSize);
    }
}

TEST(ProtocolConstants, DefaultsAreUsable)
{
    const auto& d = defaultProtocolConstants();
    EXPECT_EQ(d.packetScramble[0], 0);
    int nonZero = 0;
    for (uint8_t b : d.infoScramble)
        nonZero += b != 0;
    EXPECT_GT(nonZero, 100);
    EXPECT_GE(d.controlParamWireSize, 174);
    EXPECT_LE(d.controlParamWireSize, 768);
}
