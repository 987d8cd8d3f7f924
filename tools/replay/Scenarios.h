// Scripted touches on a simulated panel of any device type, and the figures
// that say how well an engine followed them. The replay tool prints them, the
// acceptance table holds them against their targets.
#pragma once

#include "EngineReplay.h"
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace replay {

// Frames of a scenario: learning without touches, then the touches, then
// frames after the last lift.
struct Scenario {
    std::string name;
    std::vector<beamsim::ScriptedTouch> touches;
    uint32_t learnFrames = 60;   // 600 ms of clear frames before any touch
    uint32_t frames = 0;         // all frames
    int grade = -1;              // SensitivityGrade of the settings; -1: the model's default
    bool tap = false;            // shorter than any settle: reported at all, lifting included
};

// "idle", "still", "drag", "two", "five", "lift"; "ten" (ten still discs),
// "apart3" and "apart25" (two discs of one pitch radius, centres 3 and 2.5
// pitches apart, the latter at sensitivity grade 50), "border" (a disc 1.5 pitches inside each border in
// turn), "swipe" (a drag at one touch-area width per second), "tap" (60 ms), "arrive" (three fingers put
// down one after another, three rounds of other orders and gaps).
const std::vector<std::string>& ScenarioNames();
// The scenario on the pattern's touch area; touches are discs of `radius`
// (0: two beam pitches), placed at least five pitches apart and apart on
// both axes. `spread` scales the arrive places' distances from the
// middle. nullopt for an unknown name.
std::optional<Scenario> MakeScenario(const std::string& name, const beamsim::BuiltPattern& pattern, int radius = 0,
                                     double spread = 1.0);

// The simulated panel of a device type: its typical pattern and the frame
// options every engine reads (all view groups active).
beamsim::PatternSpec SimulatedSpec(uint8_t deviceType);
beamsim::SynthOptions SimulatedFrames(uint64_t seed = 1, int noise = -1);
int PatternPitch(const beamsim::BuiltPattern& pattern);
// `count` still discs of two pitches, down from `downMs` on, spread over the
// touch area in distinct rows and columns: the ten-touch scene of the
// benchmarks.
void AddSpreadDiscs(beamsim::FrameSynth& synth, const beamsim::BuiltPattern& pattern, int count, uint32_t downMs);

struct Metrics {
    int detectFrames = -1;     // the slowest finger's frames from its touch down to its first report (-1: a finger never)
    int fingersFound = 0;      // fingers reported at least once
    std::vector<double> stillErrors;  // pitches, tracked position of still touches
    std::vector<double> dragErrors;   // pitches, tracked position along the drag
    int ghostFrames = 0;       // frames with a reported touch near no finger
    int idSwitches = 0;        // a finger's id changing while it stays down
    int trackJumps = 0;        // an id moving from its finger to another while the first stays down
    int missedFrames = 0;      // frames (after its first report) where a finger is not reported
    int releaseFrames = -1;    // frames from the last lift until nothing is down (-1: never)
    int maxReported = 0;
    double Median(const std::vector<double>& v) const;
    double P99(const std::vector<double>& v) const;
};

struct RunOptions {
    uint64_t seed = 1;
    int radius = 0;
    int noise = -1;  // +- levels of frame noise; -1: the simulator's default
    int32_t workBufferRequest = 0;  // as EngineOptions: the computed size, as the program asks
    // Called after every frame (the replay tool prints the JSON line).
    std::function<void(size_t frame, const beamsim::SynthFrame&, uint8_t result, const EngineReplay&)> onFrame;
};

// Runs the scenario through the engine of the pattern's type, as the
// program would; nullopt when the engine refuses the pattern.
std::optional<Metrics> RunScenario(const beamsim::BuiltPattern& pattern, const Scenario& scenario,
                                   const RunOptions& options = {}, std::string* error = nullptr);

} // namespace replay
