// Finding the panel frames among the HID interfaces and telling which
// interface of which frame a device path names.
#pragma once

#include "platform/hid/HidBackend.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace panel {

enum InterfaceKind : uint8_t {
    KindNone = 0,        // not a panel frame, or an interface that is not used
    KindReportHid = 1,   // report interface of a frame in HID mode
    KindReportBulk = 2,  // report interface of a frame in bulk mode
    KindVendor = 3,      // the frame's vendor interface
    KindCollection1 = 4, // first top-level collection of interface 1
    KindCollection3 = 5, // third collection of interface 1, or interface 1 as a whole
    KindComposite1 = 6,  // first collection of the single-interface frame
};

// The vendor interface class; a path of that class carries this text.
constexpr const char* kVendorInterfaceGuid = "427152cd-9900-4bc8-a280-9c5d19bf93a8";

// The interface table: a path names an interface of this kind when it
// contains "vid_<vendor>&pid_<product>" followed by `rest`; rows are tried
// in order. A row with needsVendorClass takes only paths of the vendor
// interface class and ends the search otherwise.
struct PanelInterfaceRow {
    uint16_t vendorId;
    uint16_t productId;
    const char* rest;
    InterfaceKind kind;
    bool needsVendorClass = false;
};
inline constexpr PanelInterfaceRow kPanelInterfaceTable[] = {
    {0xAAEC, 0xC021, "&mi_00", KindReportHid},
    {0x202E, 0x0006, "&mi_00", KindReportHid},
    {0xAAEC, 0xC021, "&mi_01&col01", KindCollection1},
    {0x202E, 0x0006, "&mi_01&col01", KindCollection1},
    {0xAAEC, 0xC021, "&mi_01&col03", KindCollection3},
    {0x202E, 0x0006, "&mi_01&col03", KindCollection3},
    {0xAAEC, 0xC020, "&mi_01", KindVendor, true},
    {0xAAEC, 0xC020, "&mi_00", KindReportBulk},
    {0xAAEC, 0xC001, "&col01", KindComposite1},
    {0xAAEC, 0xC001, "&col03", KindCollection3},
    {0x1870, 0xC020, "&mi_00", KindReportBulk},
    {0x1870, 0xC020, "&mi_01", KindVendor},
    {0x1870, 0x010D, "&mi_00", KindReportHid},
    {0xAAEC, 0xC021, "&mi_01", KindCollection3},
};

// Every (vendor, product) the table admits, sorted, each once (the udev
// rule grants exactly these).
std::vector<std::pair<uint16_t, uint16_t>> PanelAdmittedIds();

// Lowers A to Z of the path in place, then matches the interface table.
InterfaceKind ClassifyDevicePath(std::string& path);
InterfaceKind ClassifyDevicePath(std::u16string& path);

// The device path of an interface: "hid#vid_%04x&pid_%04x[&mi_%02x]#<backend path>",
// so that it carries vendor id, product id and interface as the table expects.
std::string MakeDevicePath(const platform::hid::DeviceInfo& info);

enum class InterfaceClass { Hid, Vendor };

struct InterfaceListEntry {
    InterfaceKind kind = KindNone;
    std::string path; // lower case
};

// Puts an entry for every panel interface of the class in front of `list`
// (so the result holds them in reverse enumeration order before the entries
// already there). The vendor class has no interfaces on this platform: only
// HID interfaces are reachable through the backend.
std::vector<InterfaceListEntry> EnumDeviceInterfaces(std::vector<InterfaceListEntry> list,
                                                     platform::hid::Backend& backend,
                                                     InterfaceClass interfaceClass);

} // namespace panel
