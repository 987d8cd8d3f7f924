#include "Scenarios.h"

#include "EngineBindings.h"
#include "panel/config/DeviceConfig.h"
#include "panel/engine/ScanPattern.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace replay {

const std::vector<std::string>& ScenarioNames()
{
    static const std::vector<std::string> names{"idle", "still", "drag", "two",  "five",  "lift", "ten",
                                                "apart3", "apart25", "border", "swipe", "tap", "arrive"};
    return names;
}

beamsim::PatternSpec SimulatedSpec(uint8_t deviceType)
{
    return beamsim::ScanPatternBuilder::Panel(deviceType);
}

beamsim::SynthOptions SimulatedFrames(uint64_t seed, int noise)
{
    beamsim::SynthOptions o;
    o.seed = seed;
    if (noise >= 0)
        o.noise = uint8_t(noise);
    o.statusWord = 0xFFFFFFFEu; // device level 7: every view group is scanned
    return o;
}

int PatternPitch(const beamsim::BuiltPattern& p)
{
    return p.bytes.size() > p.section3 + 5 ? p.bytes[p.section3 + 5] : 0;
}

void AddSpreadDiscs(beamsim::FrameSynth& synth, const beamsim::BuiltPattern& p, int count, uint32_t downMs)
{
    const int pitch = std::max(1, PatternPitch(p));
    for (int k = 0; k < count; ++k) {
        const int16_t x = int16_t(p.touchX + p.touchWidth * (k + 1) / (count + 1) + pitch / 3);
        const int16_t y = int16_t(p.touchY + p.touchHeight * ((3 * k) % 10 + 1) / 11 + pitch / 5);
        synth.AddTouch({k + 1, int16_t(2 * pitch), {{downMs, x, y}, {100000000, x, y}}});
    }
}

std::optional<Scenario> MakeScenario(const std::string& name, const beamsim::BuiltPattern& p, int radius, double spread)
{
    const int pitch = std::max(PatternPitch(p), 1);
    const bool radiusGiven = radius > 0;
    if (!radiusGiven)
        radius = 2 * pitch;
    const int x0 = p.touchX, y0 = p.touchY, w = p.touchWidth, h = p.touchHeight;
    // Points by fractions of the touch area, nudged off the beam grid.
    auto at = [&](double fx, double fy) {
        return std::pair<int16_t, int16_t>{int16_t(x0 + fx * w + 0.3 * pitch), int16_t(y0 + fy * h + 0.2 * pitch)};
    };
    Scenario s;
    s.name = name;
    const uint32_t t0 = s.learnFrames * 10;
    auto still = [&](int id, std::pair<int16_t, int16_t> xy, uint32_t downMs, uint32_t fromMs = 0) {
        beamsim::ScriptedTouch t;
        t.id = id;
        t.radius = int16_t(radius);
        t.path = {{t0 + fromMs, xy.first, xy.second}, {t0 + fromMs + downMs, xy.first, xy.second}};
        s.touches.push_back(t);
    };
    // Settles 200 ms at a, moves to b in moveMs, holds there until downMs.
    auto drag = [&](std::pair<int16_t, int16_t> a, std::pair<int16_t, int16_t> b, uint32_t moveMs, uint32_t downMs) {
        beamsim::ScriptedTouch t;
        t.id = 1;
        t.radius = int16_t(radius);
        t.path = {{t0, a.first, a.second}, {t0 + 200, a.first, a.second}, {t0 + 200 + moveMs, b.first, b.second},
                  {t0 + downMs, b.first, b.second}};
        s.touches.push_back(t);
    };
    uint32_t downMs = 800;
    if (name == "idle") {
        downMs = 0;
    } else if (name == "still") {
        still(1, at(0.5, 0.5), downMs);
    } else if (name == "lift") {
        downMs = 300;
        still(1, at(0.4, 0.6), downMs);
    } else if (name == "two") {
        still(1, at(1.0 / 3, 1.0 / 3), downMs);
        still(2, at(2.0 / 3, 2.0 / 3), downMs);
    } else if (name == "five") {
        // Distinct columns and rows: apart on both axes.
        for (int k = 0; k < 5; ++k)
            still(k + 1, at((k + 1) / 6.0, ((2 * k) % 5 + 1) / 6.0), downMs);
    } else if (name == "drag") {
        // A slanted drag across the middle.
        downMs = 1400;
        drag(at(0.25, 0.35), at(0.75, 0.55), 1000, downMs);
    } else if (name == "ten") {
        // Ten still discs in two rows of five, the columns interleaved (at
        // least 3 pitches apart on every panel).
        for (int k = 0; k < 10; ++k)
            still(k + 1, at((k + 1) / 11.0, (k % 2 ? 2.0 : 1.0) / 3), downMs);
    } else if (name == "apart3" || name == "apart25") {
        // Two fingers side by side, their centres 3 (2.5) pitches apart:
        // discs of one pitch radius unless a radius is given (the default
        // two would overlap).
        const double apart = name == "apart3" ? 3.0 : 2.5;
        const auto c = at(0.5, 0.5);
        const int half = int(apart * pitch / 2);
        const int r = radiusGiven ? radius : pitch;
        still(1, {int16_t(c.first - half), c.second}, downMs);
        still(2, {int16_t(c.first + half), c.second}, downMs);
        for (beamsim::ScriptedTouch& t : s.touches)
            t.radius = int16_t(r);
        if (name == "apart25")
            s.grade = 50;
    } else if (name == "border") {
        // One disc after the other, 1.5 pitches inside each border of the
        // touch area, each held 800 ms.
        const int in = 3 * pitch / 2;
        const std::pair<int16_t, int16_t> spots[4] = {
            {int16_t(x0 + in), at(0.5, 0.5).second},
            {int16_t(x0 + w - in), at(0.5, 0.5).second},
            {at(0.5, 0.5).first, int16_t(y0 + in)},
            {at(0.5, 0.5).first, int16_t(y0 + h - in)},
        };
        const uint32_t hold = 800, step = 1000;
        for (int k = 0; k < 4; ++k)
            still(k + 1, spots[k], hold, k * step);
        downMs = 3 * step + hold;
    } else if (name == "swipe") {
        // Across the middle at one touch-area width per second.
        downMs = 1200;
        drag(at(0.1, 0.5), at(0.9, 0.5), 800, downMs);
    } else if (name == "arrive") {
        // Three fingers put down one after another, held until the round
        // ends: three rounds, each in another order and with another gap.
        // The places (in pitches from the middle) are those of a report
        // where the newest finger took the id of a finger held a few
        // pitches away.
        const double spots[3][2] = {{-3.85, -2.7}, {3.65, -1.85}, {-0.5, 2.85}};
        const auto c = at(0.5, 0.5);
        struct Round {
            int order[3];
            uint32_t gapMs;
        };
        const Round rounds[] = {{{0, 1, 2}, 2500}, {{2, 0, 1}, 300}, {{1, 2, 0}, 1200}};
        uint32_t from = 0;
        int id = 0;
        for (const Round& r : rounds) {
            const uint32_t end = from + 2 * r.gapMs + 800;
            for (int k = 0; k < 3; ++k) {
                const double* xy = spots[r.order[k]];
                still(++id, {int16_t(c.first + spread * xy[0] * pitch), int16_t(c.second + spread * xy[1] * pitch)}, end - (from + k * r.gapMs),
                      from + k * r.gapMs);
            }
            from = end + 500;
        }
        downMs = from - 500;
    } else if (name == "tap") {
        downMs = 60;
        still(1, at(0.6, 0.4), downMs);
        s.tap = true;
    } else {
        return std::nullopt;
    }
    s.frames = s.learnFrames + downMs / 10 + 1 + 20;
    return s;
}

double Metrics::Median(const std::vector<double>& v) const
{
    if (v.empty())
        return 0;
    std::vector<double> c = v;
    std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
    return c[c.size() / 2];
}

double Metrics::P99(const std::vector<double>& v) const
{
    if (v.empty())
        return 0;
    std::vector<double> c = v;
    std::sort(c.begin(), c.end());
    return c[std::min(c.size() - 1, size_t(std::ceil(0.99 * double(c.size()))) - 1)];
}

std::optional<Metrics> RunScenario(const beamsim::BuiltPattern& pattern, const Scenario& scenario,
                                   const RunOptions& options, std::string* error)
{
    EngineReplay replay;
    DeviceSetup setup;
    setup.workBufferRequest = options.workBufferRequest;
    if (scenario.grade >= 0) {
        panel::DeviceConfig config;
        panel::SetConfigDefaults(panel::engine::BindingFor(panel::engine::ScanPatternDeviceType(pattern.bytes)).modelLetter, config);
        panel::SetCalibrationDefaults(config);
        config.SensitivityGrade = uint8_t(scenario.grade);
        setup.packedSettings = panel::PackConfig(config);
    }
    if (!replay.Load(pattern.bytes, setup)) {
        if (error)
            *error = replay.Error();
        return std::nullopt;
    }
    const double pitch = std::max(PatternPitch(pattern), 1);
    beamsim::FrameSynth synth(pattern, SimulatedFrames(options.seed, options.noise));
    for (const beamsim::ScriptedTouch& t : scenario.touches)
        synth.AddTouch(t);
    std::map<int, bool> still;
    for (const beamsim::ScriptedTouch& t : scenario.touches) {
        bool s = true;
        for (const beamsim::Waypoint& w : t.path)
            s = s && w.x == t.path.front().x && w.y == t.path.front().y;
        still[t.id] = s;
    }

    Metrics m;
    const double near = 3 * pitch;        // a report this close belongs to a finger
    beamsim::SynthFrame f;
    panel::engine::ScanFrame sf;
    std::vector<std::vector<beamsim::TouchTruth>> recent; // truths of the last frames (lift grace)
    std::map<int, int> lastId;             // finger -> engine id
    std::map<int, int> fingerOf;           // engine id -> the finger it was last nearest to
    std::map<int, int> firstSeen, found;   // finger -> its first frame down, its first report
    int lastTruth = -1;
    for (uint32_t k = 0; k < scenario.frames; ++k) {
        synth.Next(f);
        beamsim::ToScanFrame(f, sf);
        const uint8_t result = replay.Step(sf);
        if (options.onFrame)
            options.onFrame(k, f, result, replay);
        std::vector<ReportedTouch> down;
        for (const ReportedTouch& t : replay.Touches())
            if (t.Down())
                down.push_back(t);
        m.maxReported = std::max(m.maxReported, int(down.size()));
        recent.push_back(f.truth);
        if (recent.size() > 4)
            recent.erase(recent.begin());
        if (!f.truth.empty())
            lastTruth = int(k);
        // A tap may end before the engine's settle: any touch with an id
        // near it (lifting included) within the lift grace reports it.
        if (scenario.tap)
            for (const auto& truths : recent)
                for (const beamsim::TouchTruth& t : truths)
                    for (const ReportedTouch& r : replay.Touches())
                        if (std::hypot(r.x - t.x, r.y - t.y) <= near && !found.count(t.id))
                            found[t.id] = int(k);
        // Each finger's nearest down touch.
        for (const beamsim::TouchTruth& t : f.truth) {
            firstSeen.emplace(t.id, int(k));
            const ReportedTouch* best = nullptr;
            double bestD = near;
            for (const ReportedTouch& r : down) {
                const double d = std::hypot(r.x - t.x, r.y - t.y);
                if (d <= bestD) {
                    bestD = d;
                    best = &r;
                }
            }
            const bool settled = found.count(t.id) != 0;
            if (!best) {
                if (settled)
                    ++m.missedFrames;
                continue;
            }
            auto it = lastId.find(t.id);
            if (it != lastId.end() && it->second != best->id)
                ++m.idSwitches;
            lastId[t.id] = best->id;
            if (settled)
                (still[t.id] ? m.stillErrors : m.dragErrors).push_back(bestD / pitch);
            else
                found[t.id] = int(k);
        }
        // A down touch that leaves its finger, still down, for another one:
        // its track runs across to that finger.
        for (const ReportedTouch& r : down) {
            const beamsim::TouchTruth* best = nullptr;
            double bestD = near;
            for (const beamsim::TouchTruth& t : f.truth)
                if (const double d = std::hypot(r.x - t.x, r.y - t.y); d <= bestD) {
                    bestD = d;
                    best = &t;
                }
            if (!best)
                continue;
            auto it = fingerOf.find(r.id);
            if (it != fingerOf.end() && it->second != best->id &&
                std::any_of(f.truth.begin(), f.truth.end(), [&](const beamsim::TouchTruth& t) { return t.id == it->second; }))
                ++m.trackJumps;
            fingerOf[r.id] = best->id;
        }
        // A down touch near no finger of this or the last three frames.
        bool ghost = false;
        for (const ReportedTouch& r : down) {
            bool owned = false;
            for (const auto& truths : recent)
                for (const beamsim::TouchTruth& t : truths)
                    owned = owned || std::hypot(r.x - t.x, r.y - t.y) <= near;
            ghost = ghost || !owned;
        }
        m.ghostFrames += ghost;
        if (lastTruth >= 0 && int(k) > lastTruth && m.releaseFrames < 0 && down.empty())
            m.releaseFrames = int(k) - lastTruth - 1;
    }
    // The slowest finger's frames from its touch down to its first report.
    m.fingersFound = int(found.size());
    for (const auto& [id, first] : firstSeen) {
        auto it = found.find(id);
        if (it == found.end()) {
            m.detectFrames = -1;
            break;
        }
        m.detectFrames = std::max(m.detectFrames, it->second - first);
    }
    if (firstSeen.empty())
        m.releaseFrames = 0;
    return m;
}

} // namespace replay
