#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvane {

namespace {

constexpr std::array<std::pair<const char*, CmdOption>, 8> Options{{
    {"-cal4", CmdOption::Cal4},
    {"-cal9", CmdOption::Cal9},
    {"-cal25", CmdOption::Cal25},
    {"-test", CmdOption::Test},
    {"-resetcal", CmdOption::ResetCal},
    {"-hotkey", CmdOption::HotKey},
    {"-import", CmdOption::Import},
    {"-export", CmdOption::Export},
}};

bool IsCalibration(CmdOption o) { return o == CmdOption::Cal4 || o == CmdOption::Cal9 || o == CmdOption::Cal25; }

} // namespace

std::vector<CmdStep> ParseCommandLine(const std::vector<std::string>& args)
{
    std::vector<CmdStep> steps;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto it = std::find_if(Options.begin(), Options.end(), [&](const auto& o) { return args[i] == o.first; });
        if (it == Options.end())
            continue;
        CmdStep step{it->second, {}, false};
        if (step.option == CmdOption::Import || step.option == CmdOption::Export) {
            if (i + 1 < args.size())
                step.path = args[i + 1];
            else
                step.missingPath = true;
        }
        steps.push_back(step);
        if (IsCalibration(step.option) || (step.option == CmdOption::Export && step.missingPath))
            break;
    }
    return steps;
}

void RunCommandLine(const std::vector<CmdStep>& steps, const CommandLineHost& host)
{
    for (const CmdStep& step : steps) {
        const bool frame = host.waitForFrame();
        if (!frame)
            host.notConnected();
        else if (step.missingPath)
            host.missingPath();
        else
            host.act(step.option, step.path);
        if (frame || step.option != CmdOption::HotKey)
            host.endWindow();
    }
}

} // namespace korvane
