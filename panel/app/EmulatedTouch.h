// Brelvik with emulated panel frames (TOUCHFRAME_EMULATE): the mouse is a
// finger on one emulated panel frame at a time. Which one: during a
// calibration, the frame whose turn the current monitor is (the first
// monitor the window asks goes to the first frame of the device list, the
// second to the second, ...), or the one the user picks there with the keys
// 1-9; otherwise the frame selected in the main window (the one the
// Sensors Performance view and the shortcut dialog use).
#pragma once

#include <string>
#include <vector>

namespace panel {

class PanelHost;

// Index into the device list of the frame the mouse drives in area
// `areaNumber` (0 for the first monitor) of a calibration; `picked` is the
// user's choice for this area (0-based) or -1. -1 without frames.
int CalibrationMouseFrame(int areaNumber, int picked, int frameCount);
// The calibration window's line about it: frame `frame` (0-based) of
// `frameCount`, shown by its serial number, and, with two frames or more,
// the digit keys that pick another. Empty without frames.
std::u16string CalibrationFrameNote(int frame, int frameCount, const std::u16string& serial);
// Installs the choice on the emulated bus, for the program's main window.
void InstallEmulatedMouseTouch(PanelHost& host);
// Emulated frames plugged after this come calibrated for the primary
// screen, so the mouse reaches the whole frame there.
void MountEmulatedFramesOnPrimaryScreen();

} // namespace panel
