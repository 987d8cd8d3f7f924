// Replays frames through the touch engine of their device type, exactly as
// the program runs it, and prints one JSON line per frame with the touches
// the engine reports (id, tracked x and y, state, newest output point).
//
//   engine_replay FILE.tdx
//   engine_replay --type N --scenario NAME [--seed S] [--radius R] [--noise N] [--work W] [--spread P] [--metrics]
#include "process/StandardDescriptors.h"
#include "EngineReplay.h"
#include "Scenarios.h"
#include "tools/common/ParseNumber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2, so a caller can end with `return Usage()` and a wrong command line stays apart from a
// failed run, which gives 1. The scenario names come from ScenarioNames(), so the text needs no
// change when that list grows.
int Usage()
{
    std::fprintf(stderr, "usage: engine_replay FILE.tdx\n"
                         "       engine_replay --type N --scenario NAME [--seed S] [--radius R] [--noise N] [--work W] [--spread P] [--metrics]\n"
                         "scenarios:");
    for (const std::string& n : replay::ScenarioNames())
        std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

using tools::ParseNumber;

// Each line goes to stdout as the callback receives it, while the failure text goes to stderr. A
// replay that fails midway can therefore have printed lines already, and only the exit code 1
// tells.
int ReplayFile(const char* path)
{
    std::string error;
    if (!replay::ReplayDiagnosisFile(path, [](const std::string& line) { std::printf("%s\n", line.c_str()); }, error)) {
        std::fprintf(stderr, "engine_replay: %s: %s\n", path, error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    // One argument without a leading dash is taken as a file. A file whose name begins with '-'
    // has to be given with a path, such as ./-x.tdx.
    if (argc == 2 && argv[1][0] != '-')
        return ReplayFile(argv[1]);
    // Type 0, radius 0 and noise -1 lie outside the ranges accepted below, so these values can
    // only mean that the option was not given.
    long type = 0, seed = 1, radius = 0, noise = -1, work = 0, spread = 100;
    std::string scenario;
    bool metrics = false;
    // An option matches only when its value is there and parses; otherwise the chain runs on to
    // Usage(). `--noise 101` thus ends the program instead of being clamped. The extra ++i steps
    // over the value just used, and a repeated option keeps the last one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--type" && more && ParseNumber(argv[i + 1], 1, 9, type))
            ++i;
        else if (a == "--seed" && more && ParseNumber(argv[i + 1], 0, 0x7FFFFFFF, seed))
            ++i;
        else if (a == "--radius" && more && ParseNumber(argv[i + 1], 1, 4000, radius))
            ++i;
        else if (a == "--noise" && more && ParseNumber(argv[i + 1], 0, 100, noise))
            ++i;
        else if (a == "--work" && more && ParseNumber(argv[i + 1], -1, 0x7FFFFFFF, work))
            ++i;
        else if (a == "--spread" && more && ParseNumber(argv[i + 1], 10, 400, spread))
            ++i;
        else if (a == "--scenario" && more)
            scenario = argv[++i];
        else if (a == "--metrics")
            metrics = true;
        else
            return Usage();
    }
    if (!type || scenario.empty())
        return Usage();
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(replay::SimulatedSpec(uint8_t(type))).Build();
    // Spread is typed in percent and passed on as a factor: 250 becomes 2.5, and the default 100
    // becomes 1.0.
    const std::optional<replay::Scenario> s = replay::MakeScenario(scenario, pattern, int(radius), double(spread) / 100);
    if (!s)
        return Usage();
    replay::RunOptions o;
    o.seed = uint64_t(seed);
    o.radius = int(radius);
    o.noise = int(noise);
    o.workBufferRequest = int32_t(work);
    o.onFrame = [](size_t k, const beamsim::SynthFrame& f, uint8_t result, const replay::EngineReplay& r) {
        // The fingers of the scenario follow the engine's touches.
        std::string line = r.JsonLine(k, f.timeStamp, result);
        // Takes off the closing brace of the engine's JSON object so that the fingers join the
        // same object; the final "]}" closes it again. This relies on JsonLine ending in '}' with
        // no newline after it.
        line.pop_back();
        line += ",\"fingers\":[";
        for (size_t i = 0; i < f.truth.size(); ++i)
            line += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(f.truth[i].id) + ",\"x\":" +
                    std::to_string(f.truth[i].x) + ",\"y\":" + std::to_string(f.truth[i].y) + "}";
        line += "]}";
        std::printf("%s\n", line.c_str());
    };
    std::string error;
    const std::optional<replay::Metrics> m = replay::RunScenario(pattern, *s, o, &error);
    if (!m) {
        std::fprintf(stderr, "engine_replay: type %ld: %s\n", type, error.c_str());
        return 1;
    }
    // The summary goes to stderr, which keeps stdout at one JSON object per line for whatever
    // reads it.
    if (metrics)
        std::fprintf(stderr,
                     "type %ld %s: detect %d frames, still error median %.3f p99 %.3f pitch, drag error median %.3f "
                     "p99 %.3f, ghost frames %d, id switches %d, track jumps %d, missed %d, release %d frames, most reported %d, found %d\n",
                     type, scenario.c_str(), m->detectFrames, m->Median(m->stillErrors), m->P99(m->stillErrors),
                     m->Median(m->dragErrors), m->P99(m->dragErrors), m->ghostFrames, m->idSwitches, m->trackJumps, m->missedFrames,
                     m->releaseFrames, m->maxReported, m->fingersFound);
    return 0;
}
