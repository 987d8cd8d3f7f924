// HID access through Linux hidraw: sysfs for discovery, the device node for
// reports. Each top-level collection of a node is one interface, as Windows
// shows it; its path is the node, with "#<n>" for the n-th collection
// behind the first.
#pragma once

#include "HidBackend.h"
#include "ReportDescriptor.h"

#include <mutex>
#include <thread>

struct udev;
struct udev_monitor;

namespace platform::hid {

class HidrawBackend final : public Backend {
public:
    // The roots are "/sys" and "/dev" on a real system; tests point them at
    // a fake tree. With `watch` a udev monitor reports arrivals and removals.
    HidrawBackend(std::string sysRoot = "/sys", std::string devRoot = "/dev", bool watch = true);
    ~HidrawBackend() override;

    std::vector<DeviceInfo> enumerate() override;
    std::unique_ptr<Device> open(const std::string& path) override;
    int addChangeListener(ChangeListener listener) override;
    void removeChangeListener(int id) override;

    // The interfaces of one node (hidraw<number>), in collection order.
    std::vector<DeviceInfo> describeNode(unsigned number) const;

private:
    void watchLoop();

    std::string sysRoot_;
    std::string devRoot_;
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    int stopFd_ = -1;
    std::thread watcher_;
    std::mutex mutex_;
    std::vector<std::pair<int, ChangeListener>> listeners_;
    int nextListener_ = 1;
};

// UTF-8 (as sysfs gives USB strings) to UTF-16; bad bytes become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);

} // namespace platform::hid
