// Korvane's unattended actions: "-cal4", "-cal9", "-cal25", "-test",
// "-resetcal", "-hotkey", "-import path", "-export path".
#pragma once

#include <functional>
#include <string>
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

// What the steps do; the main window fills it.
struct CommandLineHost {
    std::function<bool()> waitForFrame;  // true when a frame answers
    std::function<void()> notConnected;  // "设备未连接"
    std::function<void()> missingPath;   // "参数列表中没找到正确的的路径"
    std::function<void(CmdOption, const std::string& path)> act;
    std::function<void()> endWindow;
};

// Runs the steps. The window ends after each step, except "-hotkey"
// without a frame, which leaves the main window to open.
void RunCommandLine(const std::vector<CmdStep>& steps, const CommandLineHost& host);

} // namespace korvane
