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

namespace {

// One bar's write in the one read-back step: `sent` the bytes as the frame
// would hold them; `now` gets the bar read back after a lost answer.
WriteBack WriteBarReadBack(const uint8_t* bytes, int index, HotKeyBar& now)
{
    const auto sent = HotKeyBar::Read(std::span<const uint8_t, HotKeyBar::Size>(bytes, HotKeyBar::Size)).Bytes();
    return WriteReadBack([&] { return VZ_Fct_SetHotKeyBar(bytes, index); },
                         [&] { return ReadHotKeyBar(index, now); }, [&] { return now.Bytes() == sent; });
}

} // namespace

BarWrite SendHotKeyBarReadBack(const HotKeyBar& bar, int index)
{
    const auto bytes = bar.Bytes();
    HotKeyBar now;
    const WriteBack w = WriteBarReadBack(bytes.data(), index, now);
    return {w.status, w.holds, w.readBack ? now : HotKeyBar{}, w.readBack};
}

HotKeyBar BarHeldAfter(const BarWrite& w, const HotKeyBar& sent, const HotKeyBar& before)
{
    if (w.held == BarHeld::Sent)
        return sent;
    return w.held == BarHeld::Before && w.readBack ? w.before : before;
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

int SendAllBars(const HckImage& image, int& failedBar, const HckImage* before, bool* restored, bool* mayHold)
{
    // Set when a bar's write, or its put-back, was not answered and the
    // frame could not be read back: it may hold the new bar.
    auto unknown = std::make_shared<bool>(false);
    KorvaneSteps steps;
    for (int i = 0; i < 4; ++i) {
        auto held = std::make_shared<BarHeld>(BarHeld::Sent);
        steps.Add(uint32_t(i + 1), [&image, i, held] {
            HotKeyBar now;
            const WriteBack w = WriteBarReadBack(image.data() + HotKeyBar::Size * size_t(i), i, now);
            *held = w.holds;
            return w.status;
        });
        if (!before)
            continue;
        // A write whose answer was lost goes back too, unless the frame,
        // read back, holds its bar from before.
        steps.UndoAlsoIfItFails([before, i, held, unknown] {
            if (*held == BarHeld::Before)
                return 0;
            HotKeyBar now;
            WriteBack w;
            (void)PutBackWhole([&] {
                w = WriteBarReadBack(before->data() + HotKeyBar::Size * size_t(i), i, now);
                return w.status;
            });
            // Not known after the put-back: its own answer lost, or the
            // write's with a put-back that did not go through.
            if (w.holds == BarHeld::Unknown || (*held == BarHeld::Unknown && w.status != 0))
                *unknown = true;
            return w.status;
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
