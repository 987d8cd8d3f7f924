// "Driver repair" on Linux: what stops the program from opening frames
// (no hidraw node of a frame, no permission, the udev rule not installed)
// and the exact commands that mend it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

// Vendor (and product, 0 = any) ids the shipped udev rule opens.
struct FrameUsbId {
    uint16_t vendor;
    uint16_t product;
};
inline constexpr FrameUsbId kFrameUsbIds[] = {{0x1FF7, 0x0013}, {0x285F, 0}, {0x08D3, 0}};
inline constexpr const char* kUdevRuleName = "70-touchframe.rules";

struct HidrawNode {
    std::string path; // "/dev/hidraw3"
    uint16_t vendor = 0, product = 0;
    bool frame = false;   // one of kFrameUsbIds
    bool openable = false;
};

struct DriverFacts {
    bool emulated = false;          // TOUCHFRAME_EMULATE set
    std::vector<HidrawNode> nodes;  // every hidraw node
    bool ruleInstalled = false;     // the rule in a udev rules folder
};

// Reads the facts below `root` ("/" normally): <root>/dev/hidraw*, their
// ids from <root>/sys/class/hidraw/*/device/uevent, the rule in
// <root>/etc/udev/rules.d, <root>/lib/udev/rules.d or <root>/usr/lib/udev/rules.d.
// canOpen(path) tells whether this user may read and write a node.
DriverFacts CollectDriverFacts(const std::string& root, bool emulated,
                               const std::function<bool(const std::string&)>& canOpen);

// The message for the user; `ruleSource` is the shipped rule file's path.
std::string DriverAdvice(const DriverFacts& facts, const std::string& ruleSource, bool chinese);

} // namespace korvane
