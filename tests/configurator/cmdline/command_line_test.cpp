// The command line's parser and runner as tables, without a frame.
#include <gtest/gtest.h>

#include "CommandLine.h"

#include <sstream>

using namespace korvane;

namespace {

const char* Name(CmdOption o)
{
    const char* names[] = {"cal4", "cal9", "cal25", "test", "resetcal", "hotkey", "import", "export"};
    return names[int(o)];
}

// "cal4 test import(a) export(?)"
std::string Describe(const std::vector<CmdStep>& steps)
{
    std::ostringstream out;
    for (const auto& s : steps) {
        out << (out.tellp() ? " " : "") << Name(s.option);
        if (s.option == CmdOption::Import || s.option == CmdOption::Export)
            out << "(" << (s.missingPath ? "?" : s.path) << ")";
    }
    return out.str();
}

} // namespace

TEST(CommandLineParser, Table)
{
    struct Case {
        std::vector<std::string> args;
        const char* steps;
    };
    const Case cases[] = {
        {{"Korvane"}, ""},
        {{"Korvane", "-cal4", "-test"}, "cal4"},
        {{"Korvane", "-test", "-cal9"}, "test cal9"},
        {{"Korvane", "-cal25", "-resetcal"}, "cal25"},
        {{"Korvane", "-export"}, "export(?)"},
        {{"Korvane", "-export", "-test"}, "export(-test) test"},
        {{"Korvane", "-export", "-resetcal", "-test"}, "export(-resetcal) resetcal test"},
        {{"Korvane", "-import", "-test"}, "import(-test) test"},
        {{"Korvane", "-import", "/tmp/a b.cal", "-hotkey"}, "import(/tmp/a b.cal) hotkey"},
        {{"Korvane", "-import"}, "import(?)"},
        {{"Korvane", "-CAL4", "cal4", "-cal4x", "--cal4", " -cal4", "-"}, ""},
        {{"Korvane", "-hotkey", "-hotkey"}, "hotkey hotkey"},
        {{"Korvane", "-import", ""}, "import()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(ParseCommandLine(c.args)), c.steps) << ::testing::PrintToString(c.args);
}

TEST(CommandLineRunner, FrameWaitsMessagesAndWindowEnd)
{
    struct Case {
        std::vector<std::string> args;
        bool frame;
        const char* log;
    };
    const Case cases[] = {
        {{"K", "-cal4", "-test"}, true, "wait cal4 end"},
        {{"K", "-test", "-cal9"}, true, "wait test end wait cal9 end"},
        {{"K", "-hotkey"}, false, "wait not-connected"},
        {{"K", "-hotkey"}, true, "wait hotkey end"},
        {{"K", "-resetcal"}, false, "wait not-connected end"},
        {{"K", "-export"}, true, "wait path end"},
        {{"K", "-import", "a.cal"}, true, "wait import:a.cal end"},
        {{"K", "-CAL4"}, true, ""},
    };
    for (const Case& c : cases) {
        std::string log;
        auto add = [&](const std::string& s) { log += (log.empty() ? "" : " ") + s; };
        CommandLineHost host;
        host.waitForFrame = [&] {
            add("wait");
            return c.frame;
        };
        host.notConnected = [&] { add("not-connected"); };
        host.missingPath = [&] { add("path"); };
        host.endWindow = [&] { add("end"); };
        host.act = [&](CmdOption o, const std::string& path) { add(std::string(Name(o)) + (path.empty() ? "" : ":" + path)); };
        RunCommandLine(ParseCommandLine(c.args), host);
        EXPECT_EQ(log, c.log) << ::testing::PrintToString(c.args);
    }
}
