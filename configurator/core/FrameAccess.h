// The device operations the configuration program's routines use, one per
// library export, so those routines run against the library or a fake.
// Results are the library's: 0 success, negative failure.
#pragma once

#include "ControlParamBlock.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

inline constexpr size_t DeviceInfoSize = 128;
inline constexpr size_t ScreenParamBufferSize = 416;
inline constexpr size_t StoreSize = 512;
inline constexpr size_t AnswerBufferSize = 2048; // the longest answer

class FrameAccess {
public:
    virtual ~FrameAccess() = default;
    virtual int Open(int device) = 0;
    virtual void Close() = 0;
    virtual bool IsNewVersion() = 0;
    // Device numbers of the attached frames.
    virtual int GetDevSubscriptList(std::vector<uint8_t>& list) = 0;
    virtual int GetDevId(uint16_t& vendorId, uint16_t& productId) = 0;
    // The screen parameter block of the generation into buffer.
    virtual int GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) = 0;
    virtual int OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) = 0;
    virtual int GetInform(std::span<uint8_t, DeviceInfoSize> info) = 0;
    virtual int GetControlParam(ControlParamBlock& block) = 0;
    virtual int SetControlParam(const ControlParamBlock& block) = 0;
    virtual int OldGetControlParam(OldControlParamBlock& block) = 0;
    virtual int OldSetControlParam(const OldControlParamBlock& block) = 0;
    // The calibration as read; length receives its byte count.
    virtual int GetCalibrateParam(std::span<uint8_t> buffer, int& length) = 0;
    virtual int OldGetCalibrateParam(std::span<uint8_t> buffer, int& length) = 0;
    virtual int GetHotKeyBar(std::span<uint8_t, 170> bar, int index) = 0;
    virtual int GetStore(std::span<uint8_t, AnswerBufferSize> buffer) = 0;
    virtual int SetStore(std::span<const uint8_t, StoreSize> store) = 0;
    // The firmware's debug text; length receives its byte count.
    virtual int GetDebugInfo(std::span<uint8_t, AnswerBufferSize> buffer, int& length) = 0;
};

} // namespace korvane
