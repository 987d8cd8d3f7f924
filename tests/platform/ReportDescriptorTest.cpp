/*
 * Runs HID report descriptors through parseReportDescriptor and compares the result with what
 * Windows reports for them. Well-formed descriptors are checked by a table with one row per
 * collection, and a separate test looks at the input report ids. Malformed ones must be refused
 * with an error text.
 */
#include <gtest/gtest.h>

#include "ReportDescriptors.h"
#include "platform/hid/ReportDescriptor.h"

using namespace platform::hid;

namespace {

struct Expect {
    const char* name;
    const std::vector<uint8_t>* descriptor;
    size_t collection;
    uint16_t usagePage, usage, in, out, feature;
    int outputId;
    bool numbered;
};

// Lengths count the leading id byte even when reports are unnumbered: 64 data bytes give 65, and
// the keyboard's 8 input bytes give 9. A length of 0 means no report of that kind. The output id
// is -1 without an output report and 0 when reports are unnumbered.
const Expect kCases[] = {
    {"vendor frame", &fixtures::kVendorFrame, 0, 0xFF00, 0, 64, 64, 0, 5, true},
    {"vendor unnumbered 64 data bytes", &fixtures::kVendorUnnumbered64, 0, 0xFF00, 0, 65, 65, 0, 0, false},
    {"digitiser touch collection", &fixtures::kTouchDigitiser, 0, 0x0D, 0x04, 21, 0, 2, -1, true},
    {"digitiser vendor collection", &fixtures::kTouchDigitiser, 1, 0xFF00, 0, 64, 64, 0, 5, true},
    {"keyboard", &fixtures::kKeyboard, 0, 0x01, 0x06, 9, 2, 0, 0, false},
};

} // namespace

TEST(ReportDescriptor, CapabilitiesAsWindowsGivesThem)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ReportDescriptorInfo info;
        std::string error;
        ASSERT_TRUE(parseReportDescriptor(*c.descriptor, info, &error)) << error;
        ASSERT_GT(info.collections.size(), c.collection);
        const auto& caps = info.collections[c.collection];
        EXPECT_EQ(caps.usagePage, c.usagePage);
        EXPECT_EQ(caps.usage, c.usage);
        EXPECT_EQ(caps.inputReportLength, c.in);
        EXPECT_EQ(caps.outputReportLength, c.out);
        EXPECT_EQ(caps.featureReportLength, c.feature);
        EXPECT_EQ(caps.firstOutputReportId, c.outputId);
        EXPECT_EQ(info.numberedReports, c.numbered);
    }
}

// Both collections share one node, so these ids tell whose report arrived: 1 and 3 belong to the
// touch collection, 5 to the vendor one.
TEST(ReportDescriptor, DigitiserKeepsInputIdsPerCollection)
{
    ReportDescriptorInfo info;
    ASSERT_TRUE(parseReportDescriptor(fixtures::kTouchDigitiser, info));
    ASSERT_EQ(info.collections.size(), 2u);
    EXPECT_EQ(info.collections[0].inputReportIds, (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(info.collections[1].inputReportIds, (std::vector<uint8_t>{5}));
}

TEST(ReportDescriptor, MalformedDescriptorsAreRefused)
{
    // In the first entry, 0x06 announces two data bytes but one follows; in the last, the long
    // item announces five and has one.
    const std::vector<std::vector<uint8_t>> bad = {
        {0x06, 0x00},                          // item cut short
        {0x09, 0x00, 0xA1, 0x01},              // collection never closed
        {0xC0},                                // end without a collection
        {0x85, 0x00},                          // report id 0
        {0xB4},                                // pop without push
        {0xFE, 0x05, 0x10, 0x01},              // long item cut short
    };
    for (const auto& d : bad) {
        ReportDescriptorInfo info;
        std::string error;
        EXPECT_FALSE(parseReportDescriptor(d, info, &error));
        EXPECT_FALSE(error.empty());
    }
}
