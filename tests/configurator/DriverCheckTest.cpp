// Driver repair on Linux: the facts read from a machine's /dev, /sys and
// udev folders, and the advice for each situation.
#include <gtest/gtest.h>

#include "DriverCheck.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// A temporary folder stands in for the machine's root directory. Whether a node can be opened is
// answered from `open`, not from file permissions, so the results don't depend on the user who
// runs the tests.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X's in place, so it needs a modifiable string.
        std::string t = (fs::temp_directory_path() / "korvane-drv-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/dev");
    }
    void TearDown() override { fs::remove_all(root); }

    // `hidId` is bus, vendor and product in hexadecimal as the kernel's uevent file has them:
    // "0003:00001FF7:00000013" is vendor 0x1FF7, product 0x13, which the advice prints as
    // (1FF7:0013).
    void Node(int n, const char* hidId)
    {
        std::ofstream(root + "/dev/hidraw" + std::to_string(n)) << "";
        const std::string sys = root + "/sys/class/hidraw/hidraw" + std::to_string(n) + "/device";
        fs::create_directories(sys);
        std::ofstream(sys + "/uevent") << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=x\n";
    }
    // `dir` is relative to the root. The file holds only a comment line, so it is found by its
    // name and place, not its text.
    void Rule(const char* dir)
    {
        fs::create_directories(root + "/" + dir);
        std::ofstream(root + "/" + dir + "/" + kUdevRuleName) << "#\n";
    }
    DriverFacts Facts(bool emulated = false)
    {
        // The callback is asked with the root in front of the path, so entries in `open` need it
        // too; the paths in the returned nodes come without it.
        return CollectDriverFacts(root, emulated, [this](const std::string& p) { return open.count(p) > 0; });
    }

    std::string root;
    std::set<std::string> open; // nodes this user may open
};

TEST_F(FakeMachine, FactsNameTheFramesAndTheRule)
{
    Node(0, "0003:0000046D:0000C52B"); // a mouse receiver
    // Node 12 is made before node 3 and expected after it: nodes are ordered by number, where a
    // plain text sort would put hidraw12 first.
    Node(12, "0003:00001FF7:00000013");
    Node(3, "0003:0000285F:00000001");
    // A name without a number after "hidraw" must not be counted, hence three nodes below and not
    // four.
    std::ofstream(root + "/dev/hidrawx") << "";
    open.insert(root + "/dev/hidraw3");
    DriverFacts f = Facts();
    ASSERT_EQ(f.nodes.size(), 3u);
    EXPECT_EQ(f.nodes[0].path, "/dev/hidraw0");
    EXPECT_FALSE(f.nodes[0].frame);
    EXPECT_EQ(f.nodes[1].path, "/dev/hidraw3");
    EXPECT_TRUE(f.nodes[1].frame && f.nodes[1].openable);
    EXPECT_EQ(f.nodes[2].path, "/dev/hidraw12");
    EXPECT_EQ(f.nodes[2].vendor, 0x1FF7);
    EXPECT_TRUE(f.nodes[2].frame && !f.nodes[2].openable);
    EXPECT_FALSE(f.ruleInstalled);
    for (const char* dir : {"etc/udev/rules.d", "usr/lib/udev/rules.d"}) {
        // Clears the rule of the first pass, so that in the second only the one under usr/lib can
        // be found.
        fs::remove_all(root + "/etc");
        Rule(dir);
        EXPECT_TRUE(Facts().ruleInstalled) << dir;
    }
}

TEST_F(FakeMachine, AdviceForEachSituation)
{
    const std::string rule = "/opt/k/Resources/70-touchframe.rules";
    // Each string in `says` must occur in the advice, and none in `never` may.
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool emulated;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"emulated", [] {}, true, {"TOUCHFRAME_EMULATE"}, {"sudo"}},
        {"no frame, no rule", [&] { Node(0, "0003:0000046D:0000C52B"); }, false,
         {"1 HID", "lsusb", "sudo cp '" + rule + "' /etc/udev/rules.d/", "udevadm trigger -s hidraw"}, {}},
        {"no frame, rule in place", [&] { Node(0, "0003:0000046D:0000C52B"); Rule("etc/udev/rules.d"); }, false,
         {"lsusb"}, {"sudo cp"}},
        {"frame without permission, no rule", [&] { Node(5, "0003:00001FF7:00000013"); }, false,
         {"/dev/hidraw5 (1FF7:0013) no permission", "sudo cp '" + rule + "'", "udevadm control --reload"}, {}},
        {"frame without permission, rule in place", [&] { Node(5, "0003:000008D3:00000100"); Rule("lib/udev/rules.d"); },
         false, {"rule is installed", "sudo udevadm trigger -s hidraw", "log out"}, {"sudo cp"}},
        {"frame open", [&] { Node(2, "0003:00001FF7:00000013"); open.insert(root + "/dev/hidraw2"); }, false,
         {"can be opened", "/dev/hidraw2 (1FF7:0013)"}, {"sudo", "no permission"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so each gets a fresh folder by hand. `open` holds paths under
        // the old root and is cleared as well; the setup functions read `root` only when called,
        // so they see the new one.
        TearDown();
        SetUp();
        open.clear();
        c.setup();
        const std::string text = DriverAdvice(Facts(c.emulated), rule, false);
        for (const auto& s : c.says)
            EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const auto& s : c.never)
            EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
        // The last argument selects the language; this only checks that the two texts differ, not
        // what the Chinese one says.
        EXPECT_NE(DriverAdvice(Facts(c.emulated), rule, true), text) << "a Chinese text too";
    }
}

TEST(UserManual, ShippedAsPdf)
{
    std::ifstream pdf(std::string(KORVANE_TEST_BIN_DIR) + "/Resources/Help/usermenu.pdf", std::ios::binary);
    ASSERT_TRUE(pdf) << "the build writes Resources/Help/usermenu.pdf";
    std::string head(5, '\0');
    pdf.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    // The position at the end is the file's size; the limit catches a file that has a PDF header
    // but hardly any content.
    pdf.seekg(0, std::ios::end);
    EXPECT_GT(pdf.tellg(), 10000);
}

} // namespace
