#include "Scenarios.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace replay {

const std::vector<std::string>& ScenarioNames()
{
    static const std::vector<std::string> names{"idle", "still", "drag", "two", "five", "lift"};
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

std::optional<Scenario> MakeScenario(const std::string& name, const beamsim::BuiltPattern& p, int radius)
{
    const int pitch = std::max(PatternPitch(p), 1);
    if (radius <= 0)
        radius = 2 * pitch;
    const int x0 = p.touchX, y0 = p.touchY, w = p.touchWidth, h = p.touchHeight;
    // Points by fractions of the touch area, nudged off the beam grid.
    auto at = [&](double fx, double fy) {
        return std::pair<int16_t, int16_t>{int16_t(x0 + fx * w + 0.3 * pitch), int16_t(y0 + fy * h + 0.2 * pitch)};
    };
    Scenario s;
    s.name = name;
    const uint32_t t0 = s.learnFrames * 10;
    auto still = [&](int id, std::pair<int16_t, int16_t> xy, uint32_t downMs) {
        beamsim::ScriptedTouch t;
        t.id = id;
        t.radius = int16_t(radius);
        t.path = {{t0, xy.first, xy.second}, {t0 + downMs, xy.first, xy.second}};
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
        // Settle, then a slanted drag across the middle, then hold.
        downMs = 1400;
        const auto a = at(0.25, 0.35), b = at(0.75, 0.55);
        beamsim::ScriptedTouch t;
        t.id = 1;
        t.radius = int16_t(radius);
        t.path = {{t0, a.first, a.second}, {t0 + 200, a.first, a.second}, {t0 + 1200, b.first, b.second},
                  {t0 + downMs, b.first, b.second}};
        s.touches.push_back(t);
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
    if (!replay.Load(pattern.bytes)) {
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
    int firstTruth = -1, lastTruth = -1, detected = -1;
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
        if (!f.truth.empty()) {
            if (firstTruth < 0)
                firstTruth = int(k);
            lastTruth = int(k);
        }
        // Each finger's nearest down touch.
        int matched = 0;
        for (const beamsim::TouchTruth& t : f.truth) {
            const ReportedTouch* best = nullptr;
            double bestD = near;
            for (const ReportedTouch& r : down) {
                const double d = std::hypot(r.x - t.x, r.y - t.y);
                if (d <= bestD) {
                    bestD = d;
                    best = &r;
                }
            }
            if (!best) {
                if (detected >= 0)
                    ++m.missedFrames;
                continue;
            }
            ++matched;
            auto it = lastId.find(t.id);
            if (it != lastId.end() && it->second != best->id)
                ++m.idSwitches;
            lastId[t.id] = best->id;
            if (detected >= 0)
                (still[t.id] ? m.stillErrors : m.dragErrors).push_back(bestD / pitch);
        }
        if (detected < 0 && !f.truth.empty() && matched == int(f.truth.size())) {
            detected = int(k);
            m.detectFrames = int(k) - firstTruth;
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
    if (firstTruth < 0)
        m.releaseFrames = 0;
    return m;
}

} // namespace replay
