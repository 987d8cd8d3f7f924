// Mouse input as the touches of an emulated frame: with emulated frames
// (TOUCHFRAME_EMULATE) nobody can touch the screen, so a left-button press,
// drag and release on one of the program's windows is handed to the
// emulated frame as a contact. The frame reports it on its own reports and
// places it through its calibration; a window that takes touch input
// receives it there as a touch, every other window the plain mouse. Buttons
// and other controls stay mouse controls. The contact ends at the release,
// wherever it lands, or when its window closes.
#pragma once

#include <QPoint>
#include <functional>

class QWidget;

namespace ui {

// Installs the translation on the application once; from then on it acts
// while an emulated frame that senses touches is plugged.
void EnableEmulatedTouch();
// EnableEmulatedTouch() when platform::hid::FramesEmulated().
void EnableEmulatedTouchFromEnvironment();
bool EmulatedTouchEnabled();
// Limits the presses on `window` that become contacts to those for which
// `isTouch(point in the window)` holds (the rest stay mouse presses); an
// empty function removes the limit.
void SetEmulatedTouchArea(QWidget* window, std::function<bool(QPoint)> isTouch);

} // namespace ui
