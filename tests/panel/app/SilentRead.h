// Puts the device worker in a settings read that a silenced frame leaves
// unanswered (as the page's own status read would be), so that what a click
// queues next waits behind it. True once the read has begun.
#pragma once

#include "panel/device/CHidDevice.h"
#include "ui/DeviceWorker.h"

#include <QTest>

#include <atomic>
#include <memory>

inline bool HoldWorkerInARead(panel::CHidDevice* device)
{
    auto begun = std::make_shared<std::atomic<bool>>(false);
    ui::deviceWorker().post([device, begun] {
        *begun = true;
        auto c = std::make_unique<panel::DeviceConfig>();
        // Only the wait matters: the read is what keeps the worker busy.
        (void)device->ReadConfig(*c);
    });
    return QTest::qWaitFor([&] { return begun->load(); }, 10000);
}
