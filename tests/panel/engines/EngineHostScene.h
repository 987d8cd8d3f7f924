// An engine as the program runs it: the simulator's pattern of its device
// type loaded into TouchEngineHost (base work buffer), frames synthesised
// from scripted discs, and the frame checks the engines share. Each engine
// supplies how its tracks are read.
#pragma once

#include "FrameSynth.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace enginescene {

using namespace panel::engine;

struct Track {
    int id, state, x, y;
};

using TrackReader = std::function<std::vector<Track>(TouchEngineHost&)>;

struct Scene {
    beamsim::BuiltPattern pattern;
    std::vector<uint8_t> config;
    TouchEngineHost host;
    beamsim::FrameSynth synth;
    beamsim::SynthFrame last;
    ScanFrame frame;
    TrackReader tracks;
    uint8_t result = 0;
    bool loaded = false;

    Scene(const beamsim::PatternSpec& spec, char model, TrackReader reader,
          const std::vector<beamsim::ScriptedTouch>& touches = {})
        : pattern(beamsim::ScanPatternBuilder(spec).Build()), config(DefaultPackedConfig(model)),
          synth(pattern, Options()), tracks(std::move(reader))
    {
        config[24] = 0;  // raw positions: no smoothing
        Load();
        for (const auto& t : touches)
            synth.AddTouch(t);
    }
    // (Re)loads the pattern with the current settings.
    void Load()
    {
        EngineOptions o;
        o.workBufferRequest = -1;
        o.touchLimit = 10;
        o.packedConfig = std::span<const uint8_t>(config);
        loaded = host.LoadScanPattern(pattern.bytes.data(), pattern.bytes.size(), &o);
    }
    static beamsim::SynthOptions Options()
    {
        beamsim::SynthOptions o;
        o.statusWord = 0xFFFFFFFFu;
        return o;
    }
    void Frames(int n)
    {
        for (int k = 0; k < n; ++k) {
            synth.Next(last);
            beamsim::ToScanFrame(last, frame);
            ASSERT_TRUE(host.FeedFrame(frame));
            result = host.ProcessFrame();
        }
    }
    std::vector<Track> Active()
    {
        std::vector<Track> out;
        for (const Track& t : tracks(host))
            if (t.state == 3)
                out.push_back(t);
        return out;
    }
    int Pitch() const { return host.Geometry().nodeWidth; }
};

inline beamsim::ScriptedTouch Disc(int id, std::vector<beamsim::Waypoint> path)
{
    beamsim::ScriptedTouch t;
    t.id = id;
    t.radius = 100;
    t.path = std::move(path);
    return t;
}

// One, two and five still discs apart on both axes: as many tracks with
// distinct ids, none far from a disc (no ghost), the median error at most a
// quarter of the pitch.
inline void StillTouchesAreTrackedNearTheirDiscs(const beamsim::PatternSpec& spec, char model, const TrackReader& read)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> at;  // disc centres in steps from the middle
    };
    const Case cases[] = {
        {"one near the centre", {{0, 0}}},
        {"two", {{-1, -1}, {1, 1}}},
        {"five", {{-2, -2}, {-1, 1}, {0, -1}, {1, 2}, {2, 0}}},
    };
    for (const Case& k : cases) {
        const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
        const int cx = p.touchX + p.touchWidth / 2, cy = p.touchY + p.touchHeight / 2;
        // Five discs sit on distinct columns and rows, a fifth of the area apart.
        const bool five = k.at.size() == 5;
        const int sx = p.touchWidth / (five ? 5 : 6), sy = p.touchHeight / (five ? 5 : 4);
        std::vector<beamsim::ScriptedTouch> discs;
        std::vector<std::pair<int, int>> centres;
        for (size_t i = 0; i < k.at.size(); ++i) {
            const int x = cx + k.at[i].first * sx, y = cy + k.at[i].second * sy;
            centres.push_back({x, y});
            discs.push_back(Disc(int(i + 1), {{1000, int16_t(x), int16_t(y)}, {3000, int16_t(x), int16_t(y)}}));
        }
        Scene run(spec, model, read, discs);
        ASSERT_TRUE(run.loaded) << k.name;
        run.Frames(200);
        const std::vector<Track> active = run.Active();
        ASSERT_EQ(active.size(), k.at.size()) << k.name;
        std::set<int> ids;
        std::vector<int> errors;
        for (const Track& t : active) {
            ids.insert(t.id);
            int best = 1 << 30;
            for (auto [x, y] : centres)
                best = std::min(best, std::max(std::abs(t.x - x), std::abs(t.y - y)));
            errors.push_back(best);
        }
        EXPECT_EQ(ids.size(), active.size()) << k.name;
        std::sort(errors.begin(), errors.end());
        EXPECT_LE(errors[errors.size() / 2], run.Pitch() / 4) << k.name;
        EXPECT_LE(errors.back(), run.Pitch()) << k.name;
    }
}

// A disc down at 1 s, still until 1.5 s, dragged across until 2.5 s, then
// lifted: one id all along the drag, and the touch ends within `frames`
// frames of the last frame that showed it.
inline void DragKeepsItsIdAndLiftingEndsTheTouch(const beamsim::PatternSpec& spec, char model, const TrackReader& read,
                                                 int frames)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(spec).Build();
    const int y = p.touchY + p.touchHeight / 2;
    const int x0 = p.touchX + p.touchWidth / 4, x1 = p.touchX + 3 * p.touchWidth / 4;
    Scene run(spec, model, read,
              {Disc(1, {{1000, int16_t(x0), int16_t(y)}, {1500, int16_t(x0), int16_t(y)}, {2500, int16_t(x1), int16_t(y)}})});
    ASSERT_TRUE(run.loaded);
    run.Frames(150);
    ASSERT_EQ(run.Active().size(), 1u);
    const int id = run.Active()[0].id;
    for (int k = 0; k < 100; ++k) {
        run.Frames(1);
        const std::vector<Track> a = run.Active();
        ASSERT_EQ(a.size(), 1u) << "frame " << k;
        EXPECT_EQ(a[0].id, id);
        EXPECT_LE(std::abs(a[0].y - y), run.Pitch());
    }
    EXPECT_GT(run.Active()[0].x, x1 - 2 * run.Pitch());
    run.Frames(1);  // the frame at 2.5 s still shows the disc
    int n = 0;
    while (!run.Active().empty() && n < 10) {
        run.Frames(1);
        ++n;
    }
    EXPECT_LE(n, frames);
    EXPECT_GE(n, 1);
}

} // namespace enginescene
