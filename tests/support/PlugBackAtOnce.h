// An emulated frame that comes back the moment it leaves the bus, once: the
// command that met its leaving has not ended when it is back.
#pragma once

#include "platform/hid/EmulatedBus.h"

#include <atomic>
#include <memory>

namespace tf_test {

class PlugBackAtOnce {
public:
    explicit PlugBackAtOnce(std::shared_ptr<platform::hid::EmulatedEndpoint> frame) : frame_(std::move(frame))
    {
        // Listeners run in the order added, so a library that listened
        // before this sees the leaving before the return.
        id_ = bus().addChangeListener([this] {
            if (!frame_->plugged() && !back_.exchange(true))
                bus().plug(frame_);
        });
    }
    ~PlugBackAtOnce() { bus().removeChangeListener(id_); }
    PlugBackAtOnce(const PlugBackAtOnce&) = delete;
    PlugBackAtOnce& operator=(const PlugBackAtOnce&) = delete;
    bool back() const { return back_; }

private:
    static platform::hid::EmulatedBus& bus() { return platform::hid::EmulatedBus::instance(); }
    std::shared_ptr<platform::hid::EmulatedEndpoint> frame_;
    std::atomic<bool> back_{false};
    int id_ = 0;
};

} // namespace tf_test
