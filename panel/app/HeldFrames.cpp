/*
 * Lends a frame to a job without keeping the lock while the job works. Use finds the frame and
 * records it in held_ in one locked step, runs the job unlocked, then erases the record and wakes
 * the waiters. Removed drops the frame from the page's lists under the same lock, so no new hold
 * can start, and sleeps until no record has its index.
 */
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
                // Erases one record only: two jobs on one frame each pushed an equal one.
                list.erase(std::find_if(list.begin(), list.end(), [&](const Held& h) {
                    return h.index == held.index && h.device == held.device;
                }));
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

} // namespace panel
