// The shipped udev rule opens the frames' hidraw nodes and nothing else.
#include "HalvernInternal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

TEST(UdevRule, EveryRuleIsLimitedToHidrawOfAListedVendor)
{
    std::ifstream in(std::string(TF_SOURCE_ROOT) + "/data/70-touchframe.rules");
    ASSERT_TRUE(in);
    const std::regex vendor(R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})")re");
    const std::regex product(R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})")re");
    int rules = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        ++rules;
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(R"(SUBSYSTEM=="hidraw")"), std::string::npos);
        EXPECT_NE(line.find(R"(TAG+="uaccess")"), std::string::npos);
        EXPECT_EQ(line.find("MODE"), std::string::npos);
        std::smatch v, p;
        ASSERT_TRUE(std::regex_search(line, v, vendor));
        const auto vid = static_cast<uint16_t>(std::stoul(v[1], nullptr, 16));
        const bool anyProduct = !std::regex_search(line, p, product);
        const auto pid = anyProduct ? uint16_t(0xFFFF) : static_cast<uint16_t>(std::stoul(p[1], nullptr, 16));
        EXPECT_TRUE(halvern::vendorMatch(vid, pid));
        // A rule for any product is right only where the table takes any product.
        if (anyProduct) {
            EXPECT_TRUE(halvern::vendorMatch(vid, 0x1234));
        }
    }
    EXPECT_EQ(rules, 3);
}
