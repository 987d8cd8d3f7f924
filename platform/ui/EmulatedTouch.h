// Mouse input as the touches of an emulated frame: with emulated frames
// (TOUCHFRAME_EMULATE) nobody can touch the screen, so a left-button press,
// drag and release on one of the program's windows is handed to the
// emulated frame as a contact. The frame reports it on its own touch
// reports and places it through its calibration; a window that takes touch
// input receives it there as a touch, every other window the plain mouse.
#pragma once

namespace ui {

// Installs the translation on the application once; from then on it acts
// while an emulated frame that senses touches is plugged.
void EnableEmulatedTouch();
// EnableEmulatedTouch() when TOUCHFRAME_EMULATE is set.
void EnableEmulatedTouchFromEnvironment();

} // namespace ui
