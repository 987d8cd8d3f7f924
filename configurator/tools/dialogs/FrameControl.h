// The frame's control parameters of one generation through the device
// library, with the pair block inside them.
#pragma once

#include "PairParamBlock.h"
#include "Quennet.h"
#include "ui/DeviceWorker.h"

#include <array>
#include <cstdint>
#include <span>

namespace korvane::tools {

// Library calls of the factory tools waiting on the device worker now.
inline int& FrameCallsWaiting()
{
    static int n = 0;
    return n;
}

// Runs a library call on the device worker and waits for it with the window
// repainting. A timer tick that comes meanwhile sees FrameCallsWaiting() and
// skips instead of running inside the wait.
template <class F> [[nodiscard]] auto OnFrame(F f)
{
    ++FrameCallsWaiting();
    decltype(f()) r{};
    ui::deviceWorker().run([&] { r = f(); });
    --FrameCallsWaiting();
    return r;
}

struct FrameControl {
    bool isNew = true;
    std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> bytes{};

    // 0 or the library's status; isNew is the frame's generation afterwards.
    [[nodiscard]] static int Generation(bool& isNew)
    {
        uint8_t n = 0;
        const int r = OnFrame([&] { return VZ_IsNewVersion(&n); });
        if (r == 0)
            isNew = n != 0;
        return r;
    }
    [[nodiscard]] int Read()
    {
        return OnFrame([this] { return isNew ? VZ_GetControlParam(bytes.data()) : VZ_OLD_GetControlParam(bytes.data()); });
    }
    [[nodiscard]] int Write() const
    {
        return OnFrame([this] { return isNew ? VZ_SetControlParam(bytes.data()) : VZ_OLD_SetControlParam(bytes.data()); });
    }
    std::span<uint8_t> pair()
    {
        return isNew ? std::span<uint8_t>(bytes).subspan(PairBlockOffset, PairBlockSize)
                     : std::span<uint8_t>(bytes).subspan(OldPairBlockOffset, OldPairBlockSize);
    }
};

} // namespace korvane::tools
