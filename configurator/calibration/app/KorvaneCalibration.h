// The calibration screens inside Korvane: the program's settings, texts and
// error box for the calibration dialogs, and the main window's buttons.
#pragma once

#include "CalDialogEnv.h"

namespace korvane {

// IDD_<n> from the program's settings, its translations and its ShowErrorBox.
CalDialogEnv KorvaneCalEnv();

// Lets the main window's calibration buttons open the screen of the open
// frame's generation.
void InstallCalibrationTools();

} // namespace korvane
