// The command line wired into Korvane's main window.
#pragma once

#include <string>
#include <vector>

namespace korvane {

class CKorvaneDlg;

// HandleCommandLine of the main window, on the given arguments (the first
// is the program).
void HandleCommandLine(CKorvaneDlg& dlg, const std::vector<std::string>& args);
// The program's arguments as main received them once QApplication took its
// own options out (argv[0] the program).
void InstallCommandLineTools(int argc, char** argv);

} // namespace korvane
