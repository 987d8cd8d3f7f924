// FrameAccess over the device command library.
#pragma once

#include "FrameAccess.h"

namespace korvane {

class QuennetFrame final : public FrameAccess {
public:
    int Open(int device) override;
    void Close() override;
    int IsNewVersion(bool& isNew) override;
    int GetDevSubscriptList(std::vector<uint8_t>& list) override;
    int GetDevId(uint16_t& vendorId, uint16_t& productId) override;
    int GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) override;
    int OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) override;
    int GetInform(std::span<uint8_t, DeviceInfoSize> info) override;
    int GetControlParam(ControlParamBlock& block) override;
    int SetControlParam(const ControlParamBlock& block) override;
    int OldGetControlParam(OldControlParamBlock& block) override;
    int OldSetControlParam(const OldControlParamBlock& block) override;
    int GetCalibrateParam(std::span<uint8_t> buffer, int& length) override;
    int OldGetCalibrateParam(std::span<uint8_t> buffer, int& length) override;
    int GetHotKeyBar(std::span<uint8_t, 170> bar, int index) override;
    int GetStore(std::span<uint8_t, AnswerBufferSize> buffer) override;
    int SetStore(std::span<const uint8_t, StoreSize> store) override;
    int GetDebugInfo(std::span<uint8_t, AnswerBufferSize> buffer, int& length) override;
};

// The program's frame access.
FrameAccess& Frame();

} // namespace korvane
