// Our own HID report-descriptor parser: what Windows reports as the
// capabilities of each top-level collection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::hid {

struct CollectionCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Windows-style: largest report of that kind in bytes + 1 for the id;
    // 0 when the collection has no report of that kind.
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    int firstOutputReportId = -1;      // 0 for unnumbered reports, -1 when none
    std::vector<uint8_t> inputReportIds;
};

struct ReportDescriptorInfo {
    std::vector<CollectionCaps> collections;  // top-level collections in order
    bool numberedReports = false;             // some report carries a report id
};

// False (with a reason) for a descriptor that is truncated or malformed.
bool parseReportDescriptor(std::span<const uint8_t> descriptor, ReportDescriptorInfo& out, std::string* error = nullptr);

} // namespace platform::hid
