// The one box that says another program holds the frame: every window of
// the program, the calibration screens and the factory tools show this one.
#pragma once

#include "FrameStatus.h"

class QWidget;

namespace korvane {

// When the status says that another program holds the frame, a box says so
// ("Another program is using the frame...", caption kFrameBusyCaption):
// true then, false otherwise. A wait the user cancelled (status 259) is
// said as cancelled. `text` gives the words; without it, the
// program's translations do.
bool ShowIfFrameBusy(QWidget* owner, int status, const TextLookup& text = {});

// A failed step that ends a job: the busy box when the status says busy,
// else `failed` (a text with "%d" for the status) in an error box.
void ShowStepFailed(QWidget* owner, int status, const UiText& failed, const TextLookup& text = {});

} // namespace korvane
