// Whether a display serves this process, asked before the application object
// is made: where none answers, Qt's xcb platform aborts the program before it
// can say anything of its own (its arguments, why it cannot open a window).
#pragma once

#include <string>

namespace platform::display {

// Why no display serves this process: a variable that names one that does
// not answer, or neither variable set.
struct NoDisplay {
    std::string variable; // empty: neither DISPLAY nor WAYLAND_DISPLAY is set
    std::string name;
};

// With no display that answers, and no platform chosen by QT_QPA_PLATFORM
// or "-platform", sets QT_QPA_PLATFORM=offscreen and returns true; `why`
// then says what was missing. The caller says it needs a display and ends.
bool ChooseOffscreenWithoutDisplay(int argc, char** argv, NoDisplay* why = nullptr);

} // namespace platform::display
