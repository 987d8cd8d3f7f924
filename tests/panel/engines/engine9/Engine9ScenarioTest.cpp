#include "Engine9Rig.h"

#include <cstdio>

namespace engine9test {
namespace {

TEST(Engine9Explore, Print)
{
    Rig rig;
    ASSERT_TRUE(rig.loaded) << int(rig.host.LastInitResult());
    State& s = rig.state();
    printf("pitch %d tenths %d extra %d beams %d X %d..%d Y %d..%d active %d..%d %d..%d area %d %d %d %d\n", s.pitch,
           s.pitchTenths, s.extraStep, s.beamCount, s.beamX0, s.beamX1, s.beamY0, s.beamY1, s.activeX0, s.activeX1,
           s.activeY0, s.activeY1, s.areaX, s.areaY, s.areaWidth, s.areaHeight);
    beamsim::FrameSynth synth(rig.pattern);
    for (int i = 0; i < 50; ++i)
        rig.Feed(synth);
    printf("tracks after learning %d\n", rig.TrackCount());
    beamsim::ScriptedTouch t;
    t.id = 1;
    t.radius = 60;
    const int cx = s.activeX0 + (s.activeX1 - s.activeX0) / 2, cy = s.activeY0 + (s.activeY1 - s.activeY0) / 2;
    t.path = {{500, int16_t(cx), int16_t(cy)}, {1500, int16_t(cx), int16_t(cy)}};
    synth.AddTouch(t);
    for (int i = 0; i < 80; ++i) {
        rig.Feed(synth);
        auto v = rig.Touches();
        if (i % 5 == 0 || !v.empty())
            printf("frame %d tracks %d reported %zu", i, rig.TrackCount(), v.size());
        for (auto& r : v)
            printf(" [id %d at %d,%d st %d]", r.id, r.x, r.y, r.state);
        if (i % 5 == 0 || !v.empty())
            printf(" truth %zu\n", rig.frame.truth.size());
    }
}

} // namespace
} // namespace engine9test
