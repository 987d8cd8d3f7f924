// Turns scripted touches (discs moving along paths) into raw frames of beam
// levels for a pattern made by ScanPatternBuilder, with seeded noise, time
// stamps and status words, and the ground truth of every frame alongside.
#pragma once

#include "ScanFrame.h"
#include "ScanPatternBuilder.h"

#include <cstdint>
#include <vector>

namespace beamsim {

struct Waypoint {
    uint32_t timeMs;  // from the first frame
    int16_t x, y;     // logical units
};

// A disc that is down from its first waypoint to its last, moving in a
// straight line between waypoints.
struct ScriptedTouch {
    int id = 0;
    int16_t radius = 100;
    std::vector<Waypoint> path;
};

struct SynthOptions {
    uint64_t seed = 1;
    uint8_t clearLevel = 200;   // a beam nothing crosses
    uint8_t darkLevel = 20;     // a beam through the middle of a touch
    uint8_t noise = 3;          // +- levels of seeded noise
    uint32_t firstTimeStamp = 1000;
    uint32_t intervalMs = 10;
    uint32_t jitterMs = 0;      // +- on every interval
    uint32_t statusWord = 0x1FFFFFFE; // level 0, no zone active
    // A beam of a dead node: its receiver sees next to no light, so the
    // engines that learn any beam above a low floor (types 3, 5, 9) never
    // learn it. Last, so positional initialisers keep their meaning.
    uint8_t deadLevel = 3;
};

struct TouchTruth {
    int id;
    int16_t x, y, radius;
};

struct SynthFrame {
    uint32_t timeStamp = 0;
    uint32_t elapsedMs = 0;     // since the first frame
    uint32_t statusWord = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> data;  // one level per beam (two bytes for type 5)
    std::vector<TouchTruth> truth;
};

// Points a ScanFrame at a synthesised frame (the frame keeps the data).
void ToScanFrame(SynthFrame& frame, panel::engine::ScanFrame& out);

class FrameSynth {
public:
    FrameSynth(const BuiltPattern& pattern, SynthOptions options = {});

    void AddTouch(ScriptedTouch touch) { touches_.push_back(std::move(touch)); }
    // Discs that lie on the frame from the next frame on, until replaced
    // (fingers placed live, e.g. with the mouse); they join the truth.
    void SetLiveDiscs(std::vector<TouchTruth> discs) { live_ = std::move(discs); }
    // A beam that reads at the dead level in every frame (a dead node).
    void SetDarkBeam(uint32_t beam) { dark_.push_back(beam); }
    // Steps the clock without a frame, e.g. a 300 ms gap or a step back.
    void Skip(int32_t ms);

    // The next frame; reuses the buffers of `out`.
    void Next(SynthFrame& out);
    SynthFrame Next();

    uint32_t BeamCount() const { return uint32_t(beams_.size()); }
    int BytesPerBeam() const { return bytesPerBeam_; }

private:
    uint32_t Random();
    uint8_t LevelOf(const BeamSegment& beam, const std::vector<TouchTruth>& truth) const;

    std::vector<BeamSegment> beams_;
    int bytesPerBeam_;
    uint8_t deviceType_;
    SynthOptions options_;
    std::vector<ScriptedTouch> touches_;
    std::vector<TouchTruth> live_;
    std::vector<uint32_t> dark_;
    uint64_t state_;
    uint32_t timeStamp_;
    uint32_t elapsed_ = 0;
    bool first_ = true;
};

} // namespace beamsim
