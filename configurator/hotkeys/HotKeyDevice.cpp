#include "HotKeyDevice.h"

#include "FrameAccess.h"
#include "Quennet.h"

#include <memory>
#include <span>

namespace korvane {

int ReadHotKeyBar(int index, HotKeyBar& bar)
{
    std::array<uint8_t, HotKeyBar::Size> bytes{};
    const int r = VZ_Fct_GetHotKeyBar(bytes.data(), index);
    bar = HotKeyBar::Read(bytes);
    return r;
}

int SendHotKeyBar(const HotKeyBar& bar, int index)
{
    const auto bytes = bar.Bytes();
    return VZ_Fct_SetHotKeyBar(bytes.data(), index);
}

BarWrite SendHotKeyBarReadBack(const HotKeyBar& bar, int index)
{
    const int r = SendHotKeyBar(bar, index);
    if (r == 0)
        return {};
    if (r == kFrameBusyStatus || r == kFrameWaitCancelledStatus)
        return {r, BarHeld::Before};
    HotKeyBar now;
    if (ReadHotKeyBar(index, now) != 0)
        return {r, BarHeld::Unknown};
    if (now.Bytes() == HotKeyBar::Read(bar.Bytes()).Bytes())
        return {};
    return {r, BarHeld::Before, now};
}

HotKeyBar BarHeldAfter(const BarWrite& w, const HotKeyBar& sent, const HotKeyBar& before)
{
    if (w.held == BarHeld::Sent)
        return sent;
    const bool readBack =
        w.held == BarHeld::Before && w.status != kFrameBusyStatus && w.status != kFrameWaitCancelledStatus;
    return readBack ? w.before : before;
}

int ReadAllBars(HckImage& image, int& failedBar)
{
    image.fill(0);
    for (int i = 0; i < 4; ++i) {
        if (int r = VZ_Fct_GetHotKeyBar(image.data() + HotKeyBar::Size * size_t(i), i)) {
            failedBar = i;
            return r;
        }
    }
    return 0;
}

namespace {

// As SendHotKeyBarReadBack, for a bar's bytes as a file holds them: status
// is 0 when the frame, read back after a lost answer, holds them.
BarHeld SendBarBytes(const uint8_t* bytes, int index, int& status)
{
    status = VZ_Fct_SetHotKeyBar(bytes, index);
    if (status == 0)
        return BarHeld::Sent;
    if (status == kFrameBusyStatus || status == kFrameWaitCancelledStatus)
        return BarHeld::Before;
    HotKeyBar now;
    if (ReadHotKeyBar(index, now) != 0)
        return BarHeld::Unknown;
    if (now.Bytes() == HotKeyBar::Read(std::span<const uint8_t, HotKeyBar::Size>(bytes, HotKeyBar::Size)).Bytes()) {
        status = 0;
        return BarHeld::Sent;
    }
    return BarHeld::Before;
}

} // namespace

int SendAllBars(const HckImage& image, int& failedBar, const HckImage* before, bool* restored, bool* mayHold)
{
    // Set when a bar's write, or its put-back, was not answered and the
    // frame could not be read back: it may hold the new bar.
    auto unknown = std::make_shared<bool>(false);
    KorvaneSteps steps;
    for (int i = 0; i < 4; ++i) {
        auto held = std::make_shared<BarHeld>(BarHeld::Sent);
        steps.Add(uint32_t(i + 1), [&image, i, held] {
            int r = 0;
            *held = SendBarBytes(image.data() + HotKeyBar::Size * size_t(i), i, r);
            return r;
        });
        if (!before)
            continue;
        // A write whose answer was lost goes back too, unless the frame,
        // read back, holds its bar from before.
        steps.UndoAlsoIfItFails([before, i, held, unknown] {
            if (*held == BarHeld::Before)
                return 0;
            int r = 0;
            if (SendBarBytes(before->data() + HotKeyBar::Size * size_t(i), i, r) == BarHeld::Unknown)
                *unknown = true;
            return r;
        });
    }
    const KorvaneOutcome outcome = steps.Execute();
    if (!outcome.ok())
        failedBar = outcome.step;
    if (restored)
        *restored = outcome.restored;
    if (mayHold)
        *mayHold = !outcome.restored && *unknown;
    return outcome.result;
}

bool ReadTouchReport(std::array<uint8_t, 64>& report)
{
    report.fill(0);
    uint8_t isNew = 0;
    if (VZ_IsNewVersion(&isNew) != 0)
        return false;
    return (isNew ? VZ_GetTouchReport(report.data(), 400, 1) : VZ_OLD_GetTouchReport(report.data())) == 0;
}

} // namespace korvane
