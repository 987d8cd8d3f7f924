// The command line wired into Korvane's main window, and carried to a
// running copy when one runs already.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace korvane {

class CKorvaneDlg;

struct CommandLineRun {
    // Relative paths are taken from here (a later start's folder); empty:
    // the process's own.
    std::string workDir;
    // A later start's command line in the running window: it stays open.
    bool keepWindow = false;
    // Each box the steps show, as it shows.
    std::function<void(const QString& text)> said;
};

// HandleCommandLine of the main window, on the given arguments (the first
// is the program): the exit status (CommandLine.h).
int HandleCommandLine(CKorvaneDlg& dlg, const std::vector<std::string>& args, const CommandLineRun& run = {});
// The program's arguments as main received them (argv[0] the program; Qt
// is given none of them). Its own command line then tells each box on
// stderr too.
void InstallCommandLineTools(int argc, char** argv);
// "--help" or "-h", or an argument not understood (Qt's own options among
// them): CommandLineBeforeWindow answers it and no window opens, so main
// makes a QCoreApplication alone and no display is needed or touched.
bool AnsweredBeforeWindow(int argc, char** argv);
// Before the QApplication is made: without a display (no DISPLAY or
// WAYLAND_DISPLAY that answers a connection, no QT_QPA_PLATFORM) Qt would
// abort, so its offscreen platform is chosen
// for this process. True when it was; CommandLineBeforeWindow takes the
// choice back out of the environment, so a restart or a program started
// later decides for itself, and says why there is no display.
bool ChooseOffscreenWithoutDisplay();
// After InstallCommandLineTools, with the settings installed: "--help" or
// "-h" prints the options (status 0); arguments that are no option are
// named on stderr. Without a display, boxes go to stderr and are answered
// at once (a question with no, but "-resetcal"'s own confirmation), and a
// command line that needs a screen, or none at all (the main window), is
// refused (kExitNeedsDisplay). The status to exit with, or none to go on.
std::optional<int> CommandLineBeforeWindow(bool noDisplay);
// The status of this process's own command line (kExitDone before it ran
// or without one).
int CommandLineStatus();
// The arguments after the program, as installed.
std::vector<std::string> ProgramArguments();

// This process's command line for a running copy: its folder and its
// arguments; empty when it holds no option (the copy just comes forward).
QByteArray ForwardRequest();
// Set when this start's command line must not go to a running copy: a
// relative path while this process's folder cannot be known (a deleted
// folder), which the copy would take from its own folder. Says so on
// stderr and gives the exit status (kExitBadArguments).
std::function<int()> ForwardRefusal();
// In the later start: says on stderr that the running copy (process `pid`)
// holds the command line, e.g. in a box no one has answered yet.
void SayWaitingForCopy(const QString& pid);
// In the running copy: a later start's request carried out in `mainWindow`
// (a CKorvaneDlg), and the reply (status, then what was said).
QByteArray RunForwardedRequest(QWidget* mainWindow, const QByteArray& request);
// In the running copy: the reply when the window cannot take it now.
QByteArray BusyReply();
// In the later start: what the running copy said goes to stderr; the
// reply's status (kExitCopyBusy when there was no usable reply: none at
// all when the copy ended first, an empty one when it declined).
int TakeForwardedReply(const std::optional<QByteArray>& reply);

} // namespace korvane
