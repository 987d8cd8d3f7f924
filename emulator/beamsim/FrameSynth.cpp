/*
 * Produces one frame per call: it advances the clock, places the scripted touches at that time,
 * adds the live discs, then works out a level for each beam from the nearest approach of those
 * discs. Jitter and noise draw from one seeded generator, so the same options, touches and calls
 * give the same frames. A change in the order or number of draws changes what follows.
 */
#include "FrameSynth.h"

#include <algorithm>
#include <cmath>

namespace beamsim {

FrameSynth::FrameSynth(const BuiltPattern& pattern, SynthOptions options)
    : beams_(pattern.beams), bytesPerBeam_(pattern.bytesPerBeam), deviceType_(pattern.deviceType), options_(options),
      state_(options.seed ? options.seed : 0x9E3779B97F4A7C15ull), timeStamp_(options.firstTimeStamp)
{
}

// splitmix64: the same sequence on every platform and library.
uint32_t FrameSynth::Random()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

void FrameSynth::Skip(int32_t ms)
{
    // A negative step works through unsigned wraparound: -5 adds 2^32 - 5, which moves both clocks
    // back by 5.
    timeStamp_ += uint32_t(ms);
    elapsed_ += uint32_t(ms);
}

uint8_t FrameSynth::LevelOf(const BeamSegment& b, const std::vector<TouchTruth>& truth) const
{
    double depth = 0; // 0 clear, 1 through the centre
    const double dx = double(b.x1) - b.x0, dy = double(b.y1) - b.y0;
    const double len2 = dx * dx + dy * dy;
    for (const TouchTruth& t : truth) {
        // The point of the beam nearest the disc's centre, as a fraction of its length; clamping
        // keeps it between the end points, and a beam of no length uses its start.
        double u = len2 > 0 ? ((t.x - b.x0) * dx + (t.y - b.y0) * dy) / len2 : 0;
        u = std::clamp(u, 0.0, 1.0);
        const double px = b.x0 + u * dx - t.x, py = b.y0 + u * dy - t.y;
        const double d2 = px * px + py * py, r2 = double(t.radius) * t.radius;
        if (d2 < r2)
            depth = std::max(depth, std::sqrt((r2 - d2) / r2));
    }
    const double level = options_.clearLevel - (options_.clearLevel - options_.darkLevel) * depth;
    return uint8_t(std::lround(level));
}

void FrameSynth::Next(SynthFrame& out)
{
    // The first frame takes no step, so it carries the starting time stamp unless Skip() ran
    // before it.
    if (!first_) {
        int64_t step = options_.intervalMs;
        // A jitter of 3 draws 0 to 6 and subtracts 3, giving -3 to 3.
        if (options_.jitterMs)
            step += int64_t(Random() % (2 * options_.jitterMs + 1)) - options_.jitterMs;
        // Jitter larger than the interval may stop the clock but not turn it back.
        step = std::max<int64_t>(step, 0);
        timeStamp_ += uint32_t(step);
        elapsed_ += uint32_t(step);
    }
    first_ = false;
    out.timeStamp = timeStamp_;
    out.elapsedMs = elapsed_;
    out.statusWord = options_.statusWord;
    out.flags = deviceType_ == 6 ? 0xFF : 0; // type 6: the views scanned, all of them
    out.truth.clear();
    for (const ScriptedTouch& t : touches_) {
        if (t.path.empty() || elapsed_ < t.path.front().timeMs || elapsed_ > t.path.back().timeMs)
            continue;
        size_t k = 0;
        while (k + 1 < t.path.size() && t.path[k + 1].timeMs < elapsed_)
            ++k;
        const Waypoint& p0 = t.path[k];
        // A path of one waypoint, or one at its last, uses the same point twice; the span is then
        // 0 and so is the fraction.
        const Waypoint& p1 = t.path[std::min(k + 1, t.path.size() - 1)];
        const double span = double(p1.timeMs) - p0.timeMs;
        // Between waypoints at 0 and 100 ms with x 0 and 500, 40 ms gives 0.4 and x 200.
        const double f = span > 0 ? (double(elapsed_) - p0.timeMs) / span : 0;
        out.truth.push_back({t.id, int16_t(std::lround(p0.x + (p1.x - p0.x) * f)),
                             int16_t(std::lround(p0.y + (p1.y - p0.y) * f)), t.radius});
    }
    out.truth.insert(out.truth.end(), live_.begin(), live_.end());
    out.data.resize(beams_.size() * size_t(bytesPerBeam_));
    for (size_t i = 0; i < beams_.size(); ++i) {
        int level = LevelOf(beams_[i], out.truth);
        if (std::find(dark_.begin(), dark_.end(), uint32_t(i)) != dark_.end())
            level = options_.deadLevel;
        // Drawn for dark beams too, so marking a beam dark leaves the noise of the others as it
        // was.
        const int noise = options_.noise ? int(Random() % (2u * options_.noise + 1)) - options_.noise : 0;
        if (bytesPerBeam_ == 2) {
            // Type 5 frames carry a 12-bit level per beam; the noise is in
            // the device's own counts (the engine takes a drop of 10 counts
            // for a shadow).
            const uint16_t wide = uint16_t(std::clamp(level * 16 + noise, 16, 0xFFF0));
            out.data[2 * i] = uint8_t(wide);
            out.data[2 * i + 1] = uint8_t(wide >> 8);
        } else {
            out.data[i] = uint8_t(std::clamp(level + noise, 1, 255)); // 0 would mean "no level"
        }
    }
}

// The output borrows the frame's buffer: it must not be used after the frame is destroyed or its
// data resized.
void ToScanFrame(SynthFrame& f, panel::engine::ScanFrame& out)
{
    out.timeStamp = f.timeStamp;
    out.length = uint16_t(f.data.size());
    out.flags = f.flags;
    out.header[0] = f.statusWord;
    out.header[1] = out.header[2] = out.header[3] = 0xFFFFFFFFu;
    out.capacity = uint32_t(f.data.size());
    out.data = out.cursor = f.data.data();
}

SynthFrame FrameSynth::Next()
{
    SynthFrame f;
    Next(f);
    return f;
}

} // namespace beamsim
