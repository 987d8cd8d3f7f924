// Korvane's exit statuses, so a script can tell what happened (README
// "Exit statuses"). Several steps: the first that failed gives the status.
#pragma once

namespace korvane {

enum ExitStatus : int {
    kExitDone = 0,
    kExitNotDone = 1,        // the frame failed the action, or the user cancelled it
    kExitBadArguments = 2,   // an argument not understood, or "-import"/"-export" without a path
    kExitNoFrame = 3,        // no frame answered within the wait
    kExitFrameBusy = 4,      // another program keeps the frame busy
    kExitFileRefused = 5,    // the file to import cannot be read or is refused
    kExitNotWritten = 6,     // the export file cannot be written
    kExitNotCalibrated = 7,  // nothing to export: the frame holds no calibration
    kExitCopyBusy = 8,       // a running Korvane did not take the command (a window of it is open, it is starting, or it has no socket to reach it by)
    kExitCopyNotAnswering = 9, // a running Korvane, or whatever holds its lock, does not answer
    kExitNeedsDisplay = 10,  // no display, and the command line (or the main window) needs one
};

} // namespace korvane
