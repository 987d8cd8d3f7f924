#include "HotKeyDevice.h"

#include "FrameAccess.h"
#include "Quennet.h"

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

int SendAllBars(const HckImage& image, int& failedBar, const HckImage* before, bool* restored)
{
    KorvaneSteps steps;
    for (int i = 0; i < 4; ++i) {
        steps.Add(uint32_t(i + 1), [&image, i] { return VZ_Fct_SetHotKeyBar(image.data() + HotKeyBar::Size * size_t(i), i); });
        if (before)
            steps.Undo([before, i] { return VZ_Fct_SetHotKeyBar(before->data() + HotKeyBar::Size * size_t(i), i); });
    }
    const KorvaneOutcome outcome = steps.Execute();
    bool back = outcome.restored;
    if (!outcome.ok()) {
        failedBar = outcome.step;
        // A write whose answer was lost may have been carried out: the
        // failed bar goes back too.
        if (before)
            back = VZ_Fct_SetHotKeyBar(before->data() + HotKeyBar::Size * size_t(failedBar), failedBar) == 0 && back;
    }
    if (restored)
        *restored = back;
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
