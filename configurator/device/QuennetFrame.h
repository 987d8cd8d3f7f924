// FrameAccess over the device command library.
#pragma once

#include "FrameAccess.h"

namespace korvane {

// Implements FrameAccess by forwarding to the device command library. It has no data members, so
// it keeps no record of its own of which device is open. Results come back through the reference
// and span parameters, and the int is the status, 0 for success; nodiscard makes the compiler warn
// where a caller ignores it.
class QuennetFrame final : public FrameAccess {
public:
    [[nodiscard]] int Open(int device) override;
    void Close() override;
    [[nodiscard]] int IsNewVersion(bool& isNew) override;
    // Replaces the list's contents, also after a failure, when it ends up empty.
    [[nodiscard]] int GetDevSubscriptList(std::vector<uint8_t>& list) override;
    [[nodiscard]] int GetDevId(uint16_t& vendorId, uint16_t& productId) override;
    [[nodiscard]] int GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) override;
    [[nodiscard]] int OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) override;
    [[nodiscard]] int GetInform(std::span<uint8_t, DeviceInfoSize> info) override;
    [[nodiscard]] int GetControlParam(ControlParamBlock& block) override;
    [[nodiscard]] int SetControlParam(const ControlParamBlock& block) override;
    [[nodiscard]] int OldGetControlParam(OldControlParamBlock& block) override;
    [[nodiscard]] int OldSetControlParam(const OldControlParamBlock& block) override;
    // The buffer needs at least VZ_CAL_SET_MAX bytes, for the old command VZ_OLD_CAL_SET_MAX; a
    // shorter one gives VZ_E_INVALID_ARGUMENT without a library call.
    [[nodiscard]] int GetCalibrateParam(std::span<uint8_t> buffer, int& length) override;
    [[nodiscard]] int OldGetCalibrateParam(std::span<uint8_t> buffer, int& length) override;
    [[nodiscard]] int GetHotKeyBar(std::span<uint8_t, 170> bar, int index) override;
    [[nodiscard]] int GetStore(std::span<uint8_t, AnswerBufferSize> buffer) override;
    [[nodiscard]] int SetStore(std::span<const uint8_t, StoreSize> store) override;
    [[nodiscard]] int GetDebugInfo(std::span<uint8_t, AnswerBufferSize> buffer, int& length) override;
};

// The program's frame access.
FrameAccess& Frame();

} // namespace korvane
