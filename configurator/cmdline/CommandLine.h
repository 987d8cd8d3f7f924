// Korvane's unattended actions: "-cal4", "-cal9", "-cal25", "-test",
// "-resetcal", "-hotkey", "-import path", "-export path".
#pragma once

#include "ExitStatus.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

enum class CmdOption { Cal4, Cal9, Cal25, Test, ResetCal, HotKey, Import, Export };

struct CmdStep {
    CmdOption option;
    std::string path;         // Import and Export
    bool missingPath = false; // Import or Export as the last argument
};

// The recognised options in order, as the processing will meet them
// (arguments after the program). Options match exactly and case-sensitively;
// other arguments are skipped; the argument after "-import"/"-export" is its
// path and is examined again itself. Processing stops after a calibration
// option and after "-export" without a path.
std::vector<CmdStep> ParseCommandLine(const std::vector<std::string>& args);

// "--help" or "-h" among the arguments after the program.
bool AsksForHelp(const std::vector<std::string>& args);
// What a command line holds that Korvane does not understand, in order: an
// argument that is neither an option, "--help"/"-h" nor a path, and an
// "-import"/"-export" whose path is missing (the last argument) or stands
// where an argument beginning with "-" does (an option in its place; a file
// of such a name is written "./-name"). Any of them refuses the whole
// command line (kExitBadArguments) before a window, a running copy or a
// frame is met.
struct ArgumentFault {
    enum Kind { Unknown, MissingPath } kind;
    std::string argument; // Unknown: it; MissingPath: "-import" or "-export"
    std::string inPlace;  // MissingPath: what stands where the path should (empty: nothing)
    bool operator==(const ArgumentFault& o) const
    {
        return kind == o.kind && argument == o.argument && inPlace == o.inPlace;
    }
};
std::vector<ArgumentFault> ArgumentFaults(const std::vector<std::string>& args);
// The options among `steps` that show a window of their own (calibration
// screens, the tube viewer, the hot-key dialogs). Without steps the main
// window opens, which `mainWindow` stands for.
std::vector<std::string> ScreenOptions(const std::vector<CmdStep>& steps, const std::string& mainWindow = {});

// What the steps do; the main window fills it.
struct CommandLineHost {
    // Before a frame is looked for: what the step needs besides the frame
    // (an import's file), and the status it fails with (kExitDone: go on).
    std::function<int(const CmdStep&)> prepare;
    std::function<bool()> waitForFrame;  // true when a frame answers
    std::function<int()> notConnected;   // "设备未连接" (or why the frame is not there); its status
    std::function<void()> missingPath;   // "参数列表中没找到正确的的路径"
    std::function<int(CmdOption, const std::string& path)> act; // its status
    std::function<void()> endWindow;
};

// Runs the steps and gives the status of the first that failed (kExitDone
// when none did). The window ends after each step, with or without a frame.
int RunCommandLine(const std::vector<CmdStep>& steps, const CommandLineHost& host);

// A relative command-line path of a start in `workDir`, made absolute, so
// a running copy in another folder opens the same file. A path that leads
// through a start's own descriptors or /proc folder (/dev/stdout) has no
// such form: it is never handed to a running copy.
std::string ResolveAgainst(const std::string& workDir, const std::string& path);

// Byte strings packed as netstrings ("5:hello,"), the form a later start's
// command line and the running copy's reply take on the single-instance
// socket. Decoding refuses anything else, and more than `maxFields`.
std::string EncodeFields(const std::vector<std::string>& fields);
std::optional<std::vector<std::string>> DecodeFields(std::string_view bytes, size_t maxFields = 1024);

} // namespace korvane
