// The device operations the configuration program's routines use, one per
// library export, so those routines run against the library or a fake.
// Results are the library's: 0 success, negative failure, 258 busy. Every
// command is [[nodiscard]]: a dropped result is a failure taken as done.
#pragma once

#include "ControlParamBlock.h"
#include "FrameStatus.h"
#include "ReadBack.h"
#include "platform/job/StepList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace korvane {

inline constexpr size_t DeviceInfoSize = 128;
inline constexpr size_t ScreenParamBufferSize = 416;
inline constexpr size_t StoreSize = 512;
inline constexpr size_t AnswerBufferSize = 2048; // the longest answer

inline bool FrameOk(int status) { return status == 0; }
// A job of several frame commands: it ends at its first failed step and puts
// back what the steps before changed (platform/job/StepList.h). Step names
// are the program's text ids of the steps.
using KorvaneSteps = platform::job::StepList<int, FrameOk>;
using KorvaneOutcome = platform::job::Outcome<int>;

// Adds a write step that `putBack` undoes should it or a later step fail: a
// write whose answer was lost may have been carried out. A write that sent
// nothing (NothingSent, ReadBack.h) has nothing to go back.
inline KorvaneSteps& AddWrite(KorvaneSteps& steps, uint32_t name, std::function<int()> write,
                              std::function<int()> putBack)
{
    auto status = std::make_shared<int>(0);
    steps.Add(name, [write = std::move(write), status] { return *status = write(); });
    return steps.UndoAlsoIfItFails(
        [putBack = std::move(putBack), status] { return NothingSent(*status) ? 0 : PutBackWhole(putBack); });
}

class FrameAccess {
public:
    virtual ~FrameAccess() = default;
    [[nodiscard]] virtual int Open(int device) = 0;
    // Lets the frame go; nothing on the frame changes, so nothing can fail.
    virtual void Close() = 0;
    // isNew: the frame's generation, set only on success.
    [[nodiscard]] virtual int IsNewVersion(bool& isNew) = 0;
    // Device numbers of the attached frames.
    [[nodiscard]] virtual int GetDevSubscriptList(std::vector<uint8_t>& list) = 0;
    [[nodiscard]] virtual int GetDevId(uint16_t& vendorId, uint16_t& productId) = 0;
    // The screen parameter block of the generation into buffer.
    [[nodiscard]] virtual int GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) = 0;
    [[nodiscard]] virtual int OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> buffer) = 0;
    [[nodiscard]] virtual int GetInform(std::span<uint8_t, DeviceInfoSize> info) = 0;
    [[nodiscard]] virtual int GetControlParam(ControlParamBlock& block) = 0;
    [[nodiscard]] virtual int SetControlParam(const ControlParamBlock& block) = 0;
    [[nodiscard]] virtual int OldGetControlParam(OldControlParamBlock& block) = 0;
    [[nodiscard]] virtual int OldSetControlParam(const OldControlParamBlock& block) = 0;
    // The calibration as read; length receives its byte count.
    [[nodiscard]] virtual int GetCalibrateParam(std::span<uint8_t> buffer, int& length) = 0;
    [[nodiscard]] virtual int OldGetCalibrateParam(std::span<uint8_t> buffer, int& length) = 0;
    [[nodiscard]] virtual int GetHotKeyBar(std::span<uint8_t, 170> bar, int index) = 0;
    [[nodiscard]] virtual int GetStore(std::span<uint8_t, AnswerBufferSize> buffer) = 0;
    [[nodiscard]] virtual int SetStore(std::span<const uint8_t, StoreSize> store) = 0;
    // The firmware's debug text; length receives its byte count.
    [[nodiscard]] virtual int GetDebugInfo(std::span<uint8_t, AnswerBufferSize> buffer, int& length) = 0;
};

} // namespace korvane
