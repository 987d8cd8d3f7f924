// An emulated panel frame plugged into the bus and opened as the program
// opens a frame it found: the entry's path is the one enumeration gives.
#pragma once

#include "emulator/panel/PanelFrame.h"
#include "panel/app/DeviceEntry.h"
#include "panel/device/hid_discovery.h"
#include "platform/hid/EmulatedBus.h"
#include "OffInterfaceThread.h"

#include <memory>

namespace test_support {

// Plugs `frame` and fills `entry` with its path and a device opened on it;
// true when the open succeeded.
inline bool PlugAndOpen(platform::hid::EmulatedBus& bus, const std::shared_ptr<emulator::panel::PanelFrame>& frame,
                        panel::DeviceEntry& entry)
{
    const std::string busPath = bus.plug(frame);
    for (const auto& info : bus.enumerate())
        if (info.path == busPath)
            entry.path = panel::MakeDevicePath(info);
    entry.device = std::make_unique<panel::CHidDevice>(bus);
    return OffInterfaceThread([&] { return entry.device->Open(entry.path); }) == panel::HidOk;
}

} // namespace test_support
