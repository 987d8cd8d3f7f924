// The rotation of a Qt screen: RandR under X11, Qt's own value elsewhere
// (Wayland reports the output's transform through Qt).
#pragma once

#include "MonitorRotation.h"

#include <functional>

class QScreen;

namespace platform::display {

// 0, 90, 180 or 270 degrees. Under X11 from `outputs` (the RandR list;
// 0 when no output matches the screen), otherwise from Qt.
int ScreenRotationDegrees(const QScreen* screen, const std::vector<RandrOutput>& outputs);

// The RandR list of the display the program runs on (empty when it is no
// X11 display). Tests may replace the query.
std::vector<RandrOutput> CurrentRandrOutputs();
void SetRandrOutputSource(std::function<std::vector<RandrOutput>()> source);

// Both together, for one screen.
int ScreenRotationDegrees(const QScreen* screen);

} // namespace platform::display
