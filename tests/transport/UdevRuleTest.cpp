// The shipped udev rule grants the seat's user exactly the frames the two
// programs admit: Halvern's vendor table and Brelvik's interface table.
#include "HalvernInternal.h"
#include "panel/device/hid_discovery.h"
#include "support/UdevRules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace udev_rules;

TEST(UdevRuleParser, LinesAndTheirTerms)
{
    // The second comma has no space after it: the blank between terms is optional, the comma is
    // not.
    const auto ok = ParseRuleLine(R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1ff7",TAG+="uaccess")");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[1].key, "ATTRS{idVendor}");
    EXPECT_EQ((*ok)[1].op, "==");
    EXPECT_EQ((*ok)[1].value, "1ff7");
    EXPECT_EQ((*ok)[2].op, "+=");
    // In order: no comma between terms, an unclosed quote, empty braces, no operator, no key, and
    // a comma with nothing after it.
    for (const char* bad : {R"(SUBSYSTEM=="hidraw" TAG+="uaccess")", R"(SUBSYSTEM=="hidraw)", R"(ATTRS{}=="1")",
                            R"(SUBSYSTEM hidraw)", R"(=="x")", R"(SUBSYSTEM=="hidraw",)"})
        EXPECT_FALSE(ParseRuleLine(bad)) << bad;
    const RuleFile f = ParseRuleFile("# c\n\nMODE=\"0666\"\nbroken\r\n  # indented comment\n");
    EXPECT_EQ(f.rules.size(), 1u);
    EXPECT_EQ(f.badLines, std::vector<int>{4});
}

TEST(UdevRule, GrantsExactlyThePairsBothProgramsAdmit)
{
    std::ifstream in(std::string(TF_SOURCE_ROOT) + "/data/70-touchframe.rules");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const RuleFile file = ParseRuleFile(text.str());
    EXPECT_TRUE(file.badLines.empty());

    // (vendor, product), product 0 for any product of the vendor.
    std::multiset<std::pair<uint16_t, uint16_t>> granted;
    // Turns each rule into one pair. Vendor 1ff7 without a product term becomes (0x1FF7, 0). An
    // unexpected term is a failure in itself, so a rule cannot widen access by other means.
    for (const auto& rule : file.rules) {
        bool hidraw = false, uaccess = false;
        std::optional<uint16_t> vendor, product;
        for (const auto& t : rule) {
            SCOPED_TRACE(t.key + t.op + t.value);
            // The size check on the ids below keeps them to four characters, so the parsed value
            // fits 16 bits.
            if (t.key == "SUBSYSTEM" && t.op == "==" && t.value == "hidraw")
                hidraw = true;
            else if (t.key == "TAG" && t.op == "+=" && t.value == "uaccess")
                uaccess = true;
            else if (t.key == "ATTRS{idVendor}" && t.op == "==" && t.value.size() == 4)
                vendor = uint16_t(std::stoul(t.value, nullptr, 16));
            else if (t.key == "ATTRS{idProduct}" && t.op == "==" && t.value.size() == 4)
                product = uint16_t(std::stoul(t.value, nullptr, 16));
            else
                ADD_FAILURE() << "no other match or assignment (no MODE, GROUP, OWNER)";
        }
        EXPECT_TRUE(hidraw && uaccess && vendor);
        // EXPECT does not stop the test, so the optional is checked again before it is read.
        if (vendor)
            granted.insert({*vendor, product.value_or(0)});
    }

    // Multisets keep duplicates: a pair granted twice but admitted once fails the comparison.
    std::multiset<std::pair<uint16_t, uint16_t>> admitted;
    for (const auto& row : halvern::vendorTable())
        admitted.insert({row.vendor, row.product});
    for (const auto& ids : panel::PanelAdmittedIds())
        admitted.insert(ids);
    EXPECT_EQ(granted, admitted);
    // Pins the total, so two empty sets cannot pass as equal. Adding a device means changing the
    // rule file, the program's table and this number.
    EXPECT_EQ(admitted.size(), 9u);
}
