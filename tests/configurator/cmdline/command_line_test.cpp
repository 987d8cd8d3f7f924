// The command line's parser and runner as tables, without a frame.

#include <gtest/gtest.h>

#include "CommandLine.h"

#include <cctype>
#include <sstream>

using namespace korvane;

namespace {

// Indexes the table by the enumerator's number, so the entries must stand in the order CmdOption
// declares its options. An option added there needs its entry here at the same place, or the
// lookup gives a wrong name or reads past the end. Both the parser's tables and the runner's log
// are spelled with these names.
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
        // tellp() is 0 until something is written, so the first step gets no space before it.
        out << (out.tellp() ? " " : "") << Name(s.option);
        // A path that was never given prints as "?", an empty one as nothing: "import(?)" and
        // "import()" are different results in the table below.
        if (s.option == CmdOption::Import || s.option == CmdOption::Export)
            out << "(" << (s.missingPath ? "?" : s.path) << ")";
    }
    return out.str();
}

} // namespace

namespace korvane {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentFault, not in the unnamed one. A failing row then prints as "no path -import [-test]".
void PrintTo(const ArgumentFault& f, std::ostream* os)
{
    *os << (f.kind == ArgumentFault::Unknown ? "unknown " : "no path ") << f.argument << " [" << f.inPlace << "]";
}
} // namespace korvane

TEST(CommandLineParser, Table)
{
    struct Case {
        std::vector<std::string> args;
        const char* steps;
    };
    // The first argument is the program's name and gives no step. A calibration ends the list, so
    // "-cal4 -test" leaves only cal4 while "-test -cal9" keeps both. A word beginning with "-"
    // after -import or -export is recorded as the path and is still parsed as an option itself,
    // hence "export(-test) test"; an ordinary path is used up. Options match exactly, with case,
    // and a repeated one gives a step each time.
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

// What the program says before any window: help, what it does not
// understand, and the options that need a screen.
TEST(CommandLineParser, HelpArgumentFaultsAndScreenOptions)
{
    using Args = std::vector<std::string>;
    using Names = std::vector<std::string>;
    using Faults = std::vector<ArgumentFault>;
    // An unknown word has nothing standing in a path's place, so inPlace stays empty; noPath
    // records the word that was found there, or "" when the arguments ended.
    const auto unknown = [](const char* a) { return ArgumentFault{ArgumentFault::Unknown, a, {}}; };
    const auto noPath = [](const char* o, const char* in) { return ArgumentFault{ArgumentFault::MissingPath, o, in}; };
    struct Case {
        Args args;
        bool help;
        Faults faults;
        // An empty list means that steps exist but none of them needs a screen, as for "-resetcal
        // -import a -export b". The list holding "" belongs to arguments that give no step at all.
        // An option given twice is listed once.
        Names screen; // {""}: the main window
    };
    // Help and faults are judged separately: "-import -h" asks for help and also lacks its path. A
    // mistyped option takes no path, so "-exprot out.cal" gives two faults. An empty path is a
    // fault here although the parser keeps it as a step with an empty path.
    const Case cases[] = {
        {{"K"}, false, {}, {""}},
        {{"K", "--help"}, true, {}, {""}},
        {{"K", "-import", "a.cal", "-h"}, true, {}, {}},
        {{"K", "-import", "./-h"}, false, {}, {}}, // a file named "-h"
        {{"K", "-import", "-h"}, true, {noPath("-import", "-h")}, {}},
        {{"K", "-exprot", "out.cal"}, false, {unknown("-exprot"), unknown("out.cal")}, {""}},
        {{"K", "-export", "out.cal", "-CAL4", "--help=x"}, false, {unknown("-CAL4"), unknown("--help=x")}, {}},
        {{"K", "-import", "-test"}, false, {noPath("-import", "-test")}, {"-test"}},
        {{"K", "-export", "-import", "f.cal"}, false, {noPath("-export", "-import")}, {}},
        {{"K", "-resetcal", "-import", "a", "-export", "b"}, false, {}, {}},
        {{"K", "-cal9", "-hotkey", "-cal4"}, false, {}, {"-cal9"}}, // processing stops after a calibration
        {{"K", "-test", "-hotkey", "-test"}, false, {}, {"-test", "-hotkey"}},
        {{"K", "-export"}, false, {noPath("-export", "")}, {}},
        {{"K", "-import", "-"}, false, {noPath("-import", "-")}, {}},
        {{"K", "-import", ""}, false, {noPath("-import", "")}, {}}, // empty: no path, before any frame
        {{"K", "-export", "", "-resetcal"}, false, {noPath("-export", "")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(AsksForHelp(c.args), c.help);
        EXPECT_EQ(ArgumentFaults(c.args), c.faults);
        EXPECT_EQ(ScreenOptions(ParseCommandLine(c.args)), c.screen);
    }
}

// Every option as it is mistyped, left without its path or given an
// option for a path: each is a fault, named as it stands.
TEST(CommandLineParser, EveryOptionMistypedOrWithoutItsPathIsAFault)
{
    for (const char* option : {"-cal4", "-cal9", "-cal25", "-test", "-resetcal", "-hotkey", "-import", "-export"}) {
        SCOPED_TRACE(option);
        const std::string o = option;
        const bool takesPath = o == "-import" || o == "-export";
        // For "-cal4" these are "-cal", "--cal4", "-cal4s" and "-Cal4". None of them may equal
        // another option, or the single fault expected below would not come.
        const std::vector<std::string> typos = {o.substr(0, o.size() - 1), "-" + o, o + "s",
                                                std::string(1, '-') + char(std::toupper(o[1])) + o.substr(2)};
        for (const std::string& typo : typos) {
            const std::vector<std::string> args{"K", typo};
            ASSERT_EQ(ArgumentFaults(args).size(), 1u) << typo;
            EXPECT_EQ(ArgumentFaults(args)[0].kind, ArgumentFault::Unknown) << typo;
            EXPECT_EQ(ArgumentFaults(args)[0].argument, typo);
        }
        if (!takesPath) {
            EXPECT_TRUE(ArgumentFaults({"K", o}).empty());
            continue;
        }
        // The empty string stands for no further argument: it is not added to args, so the option
        // is the last word and the fault's inPlace is empty.
        for (const std::string& inPlace : {"", "-cal4", "-import", "-export", "--help", "-"}) {
            std::vector<std::string> args{"K", o};
            if (!inPlace.empty())
                args.push_back(inPlace);
            const auto faults = ArgumentFaults(args);
            // Only the first fault is compared, because the word in the path's place can bring one
            // of its own, such as a second -import that ends the arguments.
            ASSERT_FALSE(faults.empty()) << inPlace;
            EXPECT_EQ(faults[0], (ArgumentFault{ArgumentFault::MissingPath, o, inPlace}));
        }
        // A file whose name begins with "-" can still be given by putting "./" before it.
        EXPECT_TRUE(ArgumentFaults({"K", o, "./-cal4"}).empty());
    }
}

// The log of host calls and the status the run ends with: the first step
// that failed gives it.
TEST(CommandLineRunner, FrameWaitsMessagesWindowEndAndStatus)
{
    struct Case {
        std::vector<std::string> args;
        bool frame;
        const char* log;
        int status;
    };
    // Each step logs its own wait, one action and an end, also when it fails. Without a frame,
    // not-connected replaces the action and its result is the status. The wait comes before the
    // path is looked at, so a bare "-export" logs "wait path end". "-CAL4" parses to no step, so
    // the host is not called and the run counts as done.
    const Case cases[] = {
        {{"K", "-cal4", "-test"}, true, "wait cal4 end", kExitDone},
        {{"K", "-test", "-cal9"}, true, "wait test end wait cal9 end", kExitDone},
        {{"K", "-hotkey"}, false, "wait not-connected end", kExitNoFrame},
        {{"K", "-hotkey"}, true, "wait hotkey end", kExitDone},
        {{"K", "-resetcal"}, false, "wait not-connected end", kExitNoFrame},
        {{"K", "-export"}, true, "wait path end", kExitBadArguments},
        {{"K", "-import", "a.cal"}, true, "wait import:a.cal end", kExitDone},
        {{"K", "-import", "bad.cal"}, true, "wait import:bad.cal end", kExitFileRefused},
        // Later steps still run; the first failure is the status.
        {{"K", "-import", "bad.cal", "-export", "x.cal"}, true, "wait import:bad.cal end wait export:x.cal end",
         kExitFileRefused},
        {{"K", "-export", "x.cal", "-import", "bad.cal"}, true, "wait export:x.cal end wait import:bad.cal end",
         kExitFileRefused},
        {{"K", "-CAL4"}, true, "", kExitDone},
    };
    for (const Case& c : cases) {
        std::string log;
        auto add = [&](const std::string& s) { log += (log.empty() ? "" : " ") + s; };
        CommandLineHost host;
        host.waitForFrame = [&] {
            add("wait");
            return c.frame;
        };
        host.notConnected = [&] {
            add("not-connected");
            return kExitNoFrame;
        };
        // This callback returns nothing, so kExitBadArguments in the table has to come from the
        // runner itself.
        host.missingPath = [&] { add("path"); };
        host.endWindow = [&] { add("end"); };
        // Only "bad.cal" is refused, which lets a row place the failing step before or after a
        // good one and check that the status is the same.
        host.act = [&](CmdOption o, const std::string& path) {
            add(std::string(Name(o)) + (path.empty() ? "" : ":" + path));
            return path == "bad.cal" ? kExitFileRefused : kExitDone;
        };
        EXPECT_EQ(RunCommandLine(ParseCommandLine(c.args), host), c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(log, c.log) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLinePaths, RelativePathsAreTakenFromTheStartsFolder)
{
    // A slash is added only when the folder lacks one, and an absolute path ignores the folder. An
    // empty path stays empty instead of turning into the folder's own name.
    EXPECT_EQ(ResolveAgainst("/home/ann", "a.cal"), "/home/ann/a.cal");
    EXPECT_EQ(ResolveAgainst("/home/ann/", "sub/a.cal"), "/home/ann/sub/a.cal");
    EXPECT_EQ(ResolveAgainst("/home/ann", "/tmp/a.cal"), "/tmp/a.cal");
    EXPECT_EQ(ResolveAgainst("", "a.cal"), "a.cal");
    EXPECT_EQ(ResolveAgainst("/home/ann", ""), "");
}

// What a later start sends its running copy, and the reply: byte strings
// of any content come back whole; anything else is refused.
TEST(CommandLineFields, RoundTripAndRefusals)
{
    // The length 7 is needed because the literal holds a zero byte, where a plain conversion would
    // stop. The comma, digit and colon inside show that content is taken by length and not
    // searched for separators.
    const std::vector<std::string> fields{"/home/ann", "-import", std::string("a\0b,1:\xe9", 7), "", "-test"};
    EXPECT_EQ(DecodeFields(EncodeFields(fields)), fields);
    EXPECT_EQ(EncodeFields({"ab", ""}), "2:ab,0:,");
    EXPECT_EQ(DecodeFields(""), std::vector<std::string>{});
    // Each row breaks the form length, colon, bytes, comma. In "2:abc," the closing comma is
    // expected where "c" stands; in "3:ab," the comma is counted as content and none is left to
    // close the field. "2:ab,3" has a good field but an unfinished tail, and "01:a," a leading
    // zero.
    for (const char* bad : {"2:ab", "2:abc,", "3:ab,", ":ab,", "x:ab,", "2ab,", "-1:a,", "1234567890:a,", "2:ab,3", "01:a,"})
        EXPECT_EQ(DecodeFields(bad), std::nullopt) << bad;
    EXPECT_EQ(DecodeFields("0:,0:,0:,", 2), std::nullopt) << "more fields than allowed";
}
