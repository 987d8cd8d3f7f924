#include "HeldFrames.h"

#include <algorithm>

namespace panel {

bool HeldFrames::Use(const Find& find, const std::function<void(DeviceEntry&)>& use)
{
    DeviceEntry* e = nullptr;
    {
        std::lock_guard lock(m_);
        e = find();
        if (!e || !e->device)
            return false;
        held_.push_back(e->index);
    }
    // Let go whatever `use` does; the entry may be freed right after.
    struct Release {
        HeldFrames& access;
        uint32_t index;
        ~Release()
        {
            {
                std::lock_guard lock(access.m_);
                access.held_.erase(std::find(access.held_.begin(), access.held_.end(), index));
            }
            access.released_.notify_all();
        }
    } release{*this, e->index};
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
    released_.wait(lock, [&] { return std::find(held_.begin(), held_.end(), index) == held_.end(); });
}

} // namespace panel
