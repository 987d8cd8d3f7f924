// Hot-key bars on the open frame through the device library.
#pragma once

#include "HotKeyLogic.h"

namespace korvane {

// Reads bar index (cleared first) as every reader takes it.
int ReadHotKeyBar(int index, HotKeyBar& bar);
int SendHotKeyBar(const HotKeyBar& bar, int index);
// The four bars as read, unnormalised, for the .hck file. On failure
// failedBar names the bar.
int ReadAllBars(HckImage& image, int& failedBar);
// Sends the four bars in order, stopping at the first failure.
int SendAllBars(const HckImage& image, int& failedBar);
// One TouchReport of the open frame's generation into a cleared buffer.
bool ReadTouchReport(std::array<uint8_t, 64>& report);

} // namespace korvane
