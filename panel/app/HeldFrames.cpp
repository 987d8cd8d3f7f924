#include "HeldFrames.h"

#include <algorithm>

namespace panel {

bool HeldFrames::Use(const Find& find, const std::function<void(DeviceEntry&)>& use)
{
    DeviceEntry* e = nullptr;
    {
        std::lock_guard lock(m_);
        e = find();
        if (!e || !e->device || e->device->removed)
            return false;
        held_.push_back({e->index, e->device.get()});
        if (stopped_)
            stopHeld(held_.back());
    }
    // Let go whatever `use` does; the entry may be freed right after.
    struct Release {
        HeldFrames& access;
        Held held;
        ~Release()
        {
            {
                std::lock_guard lock(access.m_);
                auto& list = access.held_;
                list.erase(std::find_if(list.begin(), list.end(), [&](const Held& h) {
                    return h.index == held.index && h.device == held.device;
                }));
                // The last hold of the frame takes a stop with it (never a
                // removal's flag): the frame's next command finds none.
                if (std::none_of(list.begin(), list.end(), [&](const Held& h) { return h.device == held.device; })) {
                    uint8_t stopped = CHidDevice::kAbortJobStopped;
                    held.device->abortFlag.compare_exchange_strong(stopped, 0);
                }
            }
            access.released_.notify_all();
        }
    } release{*this, {e->index, e->device.get()}};
    use(*e);
    return true;
}

FrameTry HeldFrames::Try(Find find)
{
    return [this, find = std::move(find)](const std::function<int(CHidDevice&)>& use) {
        int r = HidNoDevice;
        if (!Use(find, [&](DeviceEntry& e) { r = use(*e.device); }))
            return int(HidNoDevice); // gone: nothing was sent
        return r;
    };
}

void HeldFrames::Removed(uint32_t index, const std::function<void()>& drop)
{
    std::unique_lock lock(m_);
    if (drop)
        drop();
    released_.wait(lock, [&] {
        return std::none_of(held_.begin(), held_.end(), [&](const Held& h) { return h.index == index; });
    });
}

void HeldFrames::stopHeld(const Held& h)
{
    uint8_t none = 0;
    h.device->abortFlag.compare_exchange_strong(none, CHidDevice::kAbortJobStopped);
}

void HeldFrames::Stop()
{
    std::lock_guard lock(m_);
    if (jobs_ > 0)
        stopped_ = true;
    for (const Held& h : held_)
        stopHeld(h);
}

void HeldFrames::Stop(uint32_t index)
{
    std::lock_guard lock(m_);
    for (const Held& h : held_)
        if (h.index == index)
            stopHeld(h);
}

HeldFrames::Job::Job(HeldFrames& frames) : frames_(frames)
{
    std::lock_guard lock(frames_.m_);
    ++frames_.jobs_;
}

HeldFrames::Job::~Job()
{
    std::lock_guard lock(frames_.m_);
    if (--frames_.jobs_ == 0)
        frames_.stopped_ = false;
}

} // namespace panel
