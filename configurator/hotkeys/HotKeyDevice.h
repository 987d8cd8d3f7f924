// Hot-key bars on the open frame through the device library.
#pragma once

#include "HotKeyLogic.h"
#include "ReadBack.h"

namespace korvane {

// Reads bar index (cleared first) as every reader takes it.
[[nodiscard]] int ReadHotKeyBar(int index, HotKeyBar& bar);
[[nodiscard]] int SendHotKeyBar(const HotKeyBar& bar, int index);
// A bar's write whose answer was lost may have been carried out: read back
// (ReadBack.h), the frame says whether it holds the bar sent (then the write
// is done), its bar from before, or nothing (Unknown).
using BarHeld = FrameHolds;
struct BarWrite {
    int status = 0;                  // the write's, 0 when the frame holds the bar sent
    BarHeld held = BarHeld::Sent;
    HotKeyBar before;                // the bar the frame holds, when read back
    bool readBack = false;           // `before` was read back (else nothing was sent, or unknown)
};
[[nodiscard]] BarWrite SendHotKeyBarReadBack(const HotKeyBar& bar, int index);
// The bar the frame holds after `w` wrote `sent`: that bar, the one read
// back, or, when nothing was read back, `before`.
[[nodiscard]] HotKeyBar BarHeldAfter(const BarWrite& w, const HotKeyBar& sent, const HotKeyBar& before);
// The four bars as read, unnormalised, for the .hck file. On failure
// failedBar names the bar.
[[nodiscard]] int ReadAllBars(HckImage& image, int& failedBar);
// Sends the four bars in order, stopping at the first failure; a write
// whose answer was lost is read back, and one the frame holds is done. With
// `before` (the bars as the frame held them), the bars sent before the
// failed one, and the failed one unless the frame holds its bar from before,
// are put back; `restored` tells whether that went through, `mayHold` that
// it did not and a bar could not be read back either.
[[nodiscard]] int SendAllBars(const HckImage& image, int& failedBar, const HckImage* before = nullptr,
                              bool* restored = nullptr, bool* mayHold = nullptr);
// One TouchReport of the open frame's generation into a cleared buffer.
[[nodiscard]] bool ReadTouchReport(std::array<uint8_t, 64>& report);

} // namespace korvane
