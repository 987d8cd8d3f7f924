// The frame's control parameters of one generation through the device
// library, with the pair block inside them.
#pragma once

#include "FrameAccess.h"
#include "FrameBusyBox.h"
#include "PairParamBlock.h"
#include "Quennet.h"
#include "FrameChanges.h"
#include "ui/DeviceWorker.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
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

// Step names of WriteControlBlock: the texts of the buttons that read and write.
enum : uint32_t { ReadControlStep = 100293, ChangeControlStep = 100531, WriteControlStep = 100294 };

// A tool's write of the frame's control block, as one job: read the block
// (nothing goes out without it), `change` its pair block (a status other
// than 0 refuses the write), write it. A write whose answer was lost may
// have been carried out: it is read back, and when the frame took it, the
// block as read is put back, as the other writes of the program do. So a
// failed job that put back (outcome.restored) leaves the frame as it was.
// `askGeneration` false: a tool of one generation, frame.isNew says which.
[[nodiscard]] inline KorvaneOutcome WriteControlBlock(FrameControl& frame, const std::function<int(FrameControl&)>& change,
                                                      bool askGeneration = true)
{
    auto held = std::make_shared<FrameControl>();
    KorvaneSteps steps;
    steps.Add(ReadControlStep, [&frame, held, askGeneration] {
        int r = askGeneration ? FrameControl::Generation(frame.isNew) : 0;
        if (r == 0)
            r = frame.Read();
        *held = frame;
        return r;
    });
    steps.Add(ChangeControlStep, [&frame, &change] { return change(frame); });
    AddWrite(
        steps, WriteControlStep, [&frame] { return frame.Write(); },
        [held] {
            // Only a block the frame took goes back.
            FrameControl now{held->isNew};
            if (const int r = now.Read(); r != 0 || std::ranges::equal(now.pair(), held->pair()))
                return r;
            return held->Write();
        });
    return steps.Execute();
}

// A read that reaches the frame and changes nothing: a frame taken out fails
// it (FrameChanges.h).
inline int AskFrame()
{
    std::array<uint8_t, VZ_INFO_BLOCK_SIZE> info{};
    return VZ_GetInform(info.data());
}

// The frame a tool works on: the one open when it started. After a failure
// the library takes that frame again, when it is back (the same one, even
// plugged in anew), or none: an open would give that choice up and take
// whichever frame is first, so the tool's presence test is the device-type
// query, which opens only the frame the library still has as the choice.
// While its frame is gone the tool says to choose the frame again.
class ToolFrame {
public:
    // The tool's presence test: 0 while its frame is there (opened again
    // if a failure let it go); VZ_E_NO_DEVICE while it is gone.
    [[nodiscard]] int Open()
    {
        // A frame taken out would stay "connected" until the user's next
        // command (FrameChanges.h).
        if (changes_.Take() && had_ && !released_)
            (void)OnFrame(AskFrame);
        const int type = OnFrame([] { return VZ_GetDevType(); });
        const int r = type >= 0 ? 0 : type;
        if (r == 0) {
            had_ = true;
            released_ = false;
            waitLeft_ = 0;
            gone_ = false;
        } else if (r == VZ_E_NO_DEVICE && had_ && (!released_ || --waitLeft_ <= 0)) {
            gone_ = true;
        }
        return r;
    }
    // After a failed command (which lets the frame go): true when the frame
    // is not there to open again, that is, it was removed.
    [[nodiscard]] bool GoneAfterFailure()
    {
        had_ = true; // a command reached a frame: this tool's
        released_ = false;
        return Open() == VZ_E_NO_DEVICE;
    }
    // Lets the frame go on purpose (it restarts after a write) but keeps it
    // as the choice: the next opens take that frame again once it is back,
    // never another. Not back within `ticks` opens: it is gone.
    void Release(int ticks)
    {
        // Only lets the handle go: the library's release always gives 0.
        (void)OnFrame([] { return VZ_Release(); });
        released_ = true;
        waitLeft_ = ticks;
    }
    [[nodiscard]] bool Gone() const { return gone_; }
    // When gone (asked again: it may be back): says to choose the frame
    // again, and true.
    bool RefuseWhenGone(QWidget* owner)
    {
        if (gone_)
            (void)Open(); // gone_ says the outcome
        if (gone_)
            ShowStepFailed(owner, VZ_E_NO_DEVICE, kChooseFrameAgain);
        return gone_;
    }

private:
    FrameChanges changes_;
    bool had_ = false;     // a frame was open for this tool
    bool released_ = false; // the tool let it go itself (it restarts)
    int waitLeft_ = 0;       // opens left for it to come back
    bool gone_ = false;
};

// What a failed write of WriteControlBlock left in the frame: the busy box,
// the frame as it was (read back), or that it may hold the change (said as
// a removal when the frame went away).
inline void ShowWriteFailed(QWidget* owner, const KorvaneOutcome& outcome, ToolFrame& tool)
{
    if (outcome.restored)
        ShowStepFailed(owner, outcome.result, kWriteNotTaken);
    else
        ShowStepFailed(owner, outcome.result, tool.GoneAfterFailure() ? kRemovedDuringWrite : kChangeNotPutBack);
}

// A failed read before a tool's write: a removal is said as one (nothing
// was written); other failures give `otherwise`.
inline void ShowReadBeforeWriteFailed(QWidget* owner, int status, ToolFrame& tool, const std::function<void()>& otherwise)
{
    if (status != kFrameBusyStatus && tool.GoneAfterFailure())
        ShowStepFailed(owner, status, kRemovedBeforeWrite);
    else
        otherwise();
}

} // namespace korvane::tools
