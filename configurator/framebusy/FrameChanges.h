// Whether a frame came or went since the last look, from the system's
// device notifications (any thread).
#pragma once

#include "hid/HidBackend.h"

#include <atomic>
#include <memory>

namespace korvane {

// The device-type query answers from the library's open handle, so a watch
// built on it does not notice a frame taken out until a command fails: once
// this says a frame came or went, the watch asks the frame itself (a read a
// removed frame fails, after which the library lets it go).
class FrameChanges {
public:
    FrameChanges()
        : backend_(&platform::hid::defaultBackend()),
          listener_(backend_->addChangeListener([changed = changed_] { changed->store(true); }))
    {
    }
    ~FrameChanges() { backend_->removeChangeListener(listener_); }
    FrameChanges(const FrameChanges&) = delete;
    FrameChanges& operator=(const FrameChanges&) = delete;

    // True once after a frame came or went.
    bool Take() { return changed_->exchange(false); }

private:
    std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(false);
    platform::hid::Backend* backend_;
    int listener_;
};

} // namespace korvane
