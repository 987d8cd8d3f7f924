/*
 * Turns an argument list into steps, runs them against callbacks supplied by the caller, and packs
 * string lists into bytes and back. ParseCommandLine is lenient and skips what it does not know;
 * ArgumentFaults is the strict check over the same arguments, so it has to be consulted before the
 * steps are run. RunCommandLine takes the parsed steps and reaches the frame and the window
 * through CommandLineHost alone. The functions share no state beyond the constant option table.
 */
#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvane {

namespace {

// Read in both directions, text to option and option to text. The count must match the entries:
// one too few would leave a null name, which cannot be compared with a std::string.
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

const char* OptionName(CmdOption o)
{
    for (const auto& [name, option] : Options)
        if (option == o)
            return name;
    return "";
}

bool IsOption(const std::string& arg)
{
    return std::any_of(Options.begin(), Options.end(), [&](const auto& o) { return arg == o.first; });
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool TakesPath(const std::string& arg) { return arg == "-import" || arg == "-export"; }

// Whether args[i] is the path of the "-import" or "-export" before it: an
// argument that begins with "-" never is, nor an empty one (a script's unset
// variable), which would only be refused after the wait for the frame.
bool IsPath(const std::vector<std::string>& args, size_t i)
{
    // args[0] is the program, so a path stands at index 2 at the earliest. The empty test must
    // precede front(), which is undefined on an empty string.
    return i >= 2 && TakesPath(args[i - 1]) && !args[i].empty() && args[i].front() != '-';
}

} // namespace

std::vector<CmdStep> ParseCommandLine(const std::vector<std::string>& args)
{
    std::vector<CmdStep> steps;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto it = std::find_if(Options.begin(), Options.end(), [&](const auto& o) { return args[i] == o.first; });
        if (it == Options.end())
            continue;
        CmdStep step{it->second, {}, false};
        // Whatever follows is taken as the path, even another option: "-export -cal4" gives Export
        // with path "-cal4", then a Cal4 step.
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

bool AsksForHelp(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i)
        if (IsHelp(args[i]) && !IsPath(args, i))
            return true;
    return false;
}

std::vector<ArgumentFault> ArgumentFaults(const std::vector<std::string>& args)
{
    std::vector<ArgumentFault> faults;
    for (size_t i = 1; i < args.size(); ++i) {
        // For "-import -export f" this reports one fault, "-import" with "-export" in its place;
        // "-export" is then examined itself and finds its path f.
        if (TakesPath(args[i]) && !(i + 1 < args.size() && IsPath(args, i + 1)))
            faults.push_back({ArgumentFault::MissingPath, args[i], i + 1 < args.size() ? args[i + 1] : std::string()});
        // What stands in a path's place was named with its option.
        else if (!IsOption(args[i]) && !IsHelp(args[i]) && !(i >= 2 && TakesPath(args[i - 1])))
            faults.push_back({ArgumentFault::Unknown, args[i], {}});
    }
    return faults;
}

std::vector<std::string> ScreenOptions(const std::vector<CmdStep>& steps, const std::string& mainWindow)
{
    // No steps gives one entry, while steps of import, export or reset alone give none, so an
    // empty result means that no window is needed.
    if (steps.empty())
        return {mainWindow};
    std::vector<std::string> names;
    for (const CmdStep& step : steps)
        if (step.option != CmdOption::Import && step.option != CmdOption::Export &&
            step.option != CmdOption::ResetCal && std::find(names.begin(), names.end(), OptionName(step.option)) == names.end())
            names.push_back(OptionName(step.option));
    return names;
}

int RunCommandLine(const std::vector<CmdStep>& steps, const CommandLineHost& host)
{
    int status = kExitDone;
    for (const CmdStep& step : steps) {
        // A file refused needs no frame: it is said first, and no frame waited for.
        int st = host.prepare && !step.missingPath ? host.prepare(step) : int(kExitDone);
        // A status from prepare skips the wait and the action, but endWindow still runs.
        if (st == kExitDone) {
            if (!host.waitForFrame()) {
                st = host.notConnected();
            } else if (step.missingPath) {
                host.missingPath();
                st = kExitBadArguments;
            } else {
                st = host.act(step.option, step.path);
            }
        }
        // Later steps run even after a failure, yet cannot replace its status: a refused import
        // followed by a successful export still ends as refused.
        if (status == kExitDone)
            status = st;
        // "-hotkey" without a frame too: a script waits for the program to
        // end and for its status.
        host.endWindow();
    }
    return status;
}

std::string ResolveAgainst(const std::string& workDir, const std::string& path)
{
    // An empty path stays empty, so that it can still be recognised as missing instead of turning
    // into the folder itself.
    if (workDir.empty() || path.empty() || path.front() == '/')
        return path;
    return workDir + (workDir.back() == '/' ? "" : "/") + path;
}

std::string EncodeFields(const std::vector<std::string>& fields)
{
    std::string out;
    // The length counts bytes, so a field may itself hold ':' or ','; {"ab", ""} becomes
    // "2:ab,0:,".
    for (const std::string& f : fields)
        out += std::to_string(f.size()) + ":" + f + ",";
    return out;
}

std::optional<std::vector<std::string>> DecodeFields(std::string_view bytes, size_t maxFields)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < bytes.size()) {
        if (fields.size() >= maxFields)
            return std::nullopt;
        size_t length = 0, digits = 0;
        const size_t start = at;
        // Nine digits at most keep the length below 1000000000; a tenth is left standing where ':'
        // must be, and the input is refused.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 9) {
            length = length * 10 + size_t(bytes[at] - '0');
            ++at;
            ++digits;
        }
        // One spelling per length: no leading zeros.
        if (digits == 0 || (digits > 1 && bytes[start] == '0') || at >= bytes.size() || bytes[at] != ':')
            return std::nullopt;
        ++at;
        // Subtracting avoids a sum that could wrap. "5:hello," has 6 bytes left after the colon,
        // enough for 5 and the comma; without the comma 5 <= 5 refuses it.
        if (bytes.size() - at <= length || bytes[at + length] != ',')
            return std::nullopt;
        fields.emplace_back(bytes.substr(at, length));
        at += length + 1;
    }
    return fields;
}

} // namespace korvane
