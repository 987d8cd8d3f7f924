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

// With no display that answers, and no platform chosen by QT_QPA_PLATFORM,
// sets QT_QPA_PLATFORM=offscreen and returns true; `why` then says what was
// missing. The caller says it needs a display and ends.
bool ChooseOffscreenWithoutDisplay(NoDisplay* why = nullptr);

// What the application object is made with: the program's name alone. Qt
// takes its own options (-platform, -display, -geometry, -style, ...) out
// of the arguments it is given, acts on them and aborts on some, all before
// the program looks; given none, it takes none, and the program judges each
// argument itself. Lives as long as the application object.
class QtArguments {
public:
    explicit QtArguments(char** argv) : argv_{argv ? argv[0] : nullptr, nullptr}, argc_(argv_[0] ? 1 : 0) {}
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;
    int& argc() { return argc_; }
    char** argv() { return argv_; }

private:
    char* argv_[2];
    int argc_;
};

} // namespace platform::display
