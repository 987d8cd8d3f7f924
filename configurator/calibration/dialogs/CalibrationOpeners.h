// What the main window, the options dialog and the command line call: the
// calibration screen and the .cal file operations of the open frame's
// generation.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "CalDialogEnv.h"

class QWidget;

namespace korvane {

// Runs DialogCal on a new-generation frame and DialogCalOld on an old one
// (n > 0: n targets; n == 0: columns x rows). IDOK when a calibration was
// measured and the frame took it, IDCANCEL when none was stored, -1 when the
// frame's generation or calibration cannot be read or another program holds
// the frame (said in a box; the screen does not open). A calibration that the
// store cannot give back is asked about first: No gives IDCANCEL, no screen.
// `ended`: the status of the frame command that ended it (0 when none did).
[[nodiscard]] int RunCalibration(QWidget* parent, CalDevice& device, int n, int columns, int rows, CalDialogEnv env = {},
                   int* ended = nullptr);

// Export: an empty path asks with the save dialog. Paths are the system's
// bytes (a name need not be UTF-8). Results as ExportCalFile /
// ExportCalFileOld (0; -1 not read or cancelled; -2 not calibrated, or the
// old generation's save dialog cancelled; -3 not written) and ImportCalFile
// (0; -1 not sent or the upload failed), with -2 for an import file that is
// refused before anything reaches the frame.
[[nodiscard]] int ExportCalibrationFile(QWidget* owner, CalDevice& device, const std::string& path, CalDialogEnv env = {});
// `readAhead`: the file's bytes as ReadCalibrationFileAhead gave them, used
// instead of reading `path` again.
[[nodiscard]] int ImportCalibrationFile(QWidget* owner, CalDevice& device, const std::string& path, CalDialogEnv env = {},
                                        const std::vector<uint8_t>* readAhead = nullptr);
// The command line's import file, read and checked before any frame is
// looked for (ReadCalFileAhead): false when it was refused, in a box.
[[nodiscard]] bool ReadCalibrationFileAhead(QWidget* owner, const std::string& path, std::vector<uint8_t>& bytes,
                                            CalDialogEnv env = {});

} // namespace korvane
