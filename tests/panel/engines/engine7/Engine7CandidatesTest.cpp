// Candidates of TouchEngine7 on simulated frames and on hand-made shadows.
#include <gtest/gtest.h>

#include "Engine7Pattern.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

struct Disc {
    int16_t x, y, r;
};

std::vector<Direct::Point> Detect(Direct& d, beamsim::FrameSynth& synth, int learn = 40)
{
    for (int i = 0; i < learn; ++i)
        d.Candidates(synth.Next());
    return d.Candidates(synth.Next());
}

std::vector<ViewPlan> Slanted(int slant)
{
    return {{0, 1, 0}, {0, 2, slant}, {0, 3, -slant}, {1, 4, 0}, {1, 5, slant}, {1, 6, -slant}};
}

TEST(Engine7Candidates, SeparatedDiscsGiveOneCandidateEach)
{
    const std::vector<std::vector<Disc>> layouts = {
        {{0, 0, 80}},
        {{100, 50, 80}},
        {{-250, -170, 70}},
        {{-300, 200, 80}, {250, -100, 80}},
        {{-400, 0, 50}, {-200, 300, 50}, {0, -300, 50}, {200, 150, 50}, {400, -150, 50}},
    };
    std::vector<int> errors;
    for (int slant : {2, 3}) {
        for (const auto& discs : layouts) {
            beamsim::BuiltPattern p = DensePattern(Slanted(slant));
            Direct d(p.bytes);
            ASSERT_EQ(d.Init(), 0);
            beamsim::FrameSynth synth(p);
            int id = 0;
            for (const Disc& c : discs)
                synth.AddTouch({++id, c.r, {{400, c.x, c.y}, {100000, c.x, c.y}}});
            const auto pts = Detect(d, synth);
            ASSERT_EQ(pts.size(), discs.size()) << "slant " << slant << ", discs " << discs.size();
            for (const Disc& c : discs) {
                int best = 1 << 30;
                for (const auto& q : pts)
                    best = std::min(best, int(std::lround(std::hypot(q.x - c.x, q.y - c.y))));
                errors.push_back(best);
            }
        }
    }
    std::sort(errors.begin(), errors.end());
    // Pitch 64: the median within a quarter pitch, every one within half.
    EXPECT_LE(errors[errors.size() / 2], 16);
    EXPECT_LE(errors.back(), 32);
}

TEST(Engine7Candidates, FurtherViewsCountMisses)
{
    struct Case {
        const char* name;
        std::vector<ViewPlan> plan;
        size_t candidates;
    };
    const Case cases[] = {
        {"one view: each shadow a candidate", {{0, 1, 0}}, 1},
        {"X and Y: their crossing", {{0, 1, 0}, {1, 4, 0}}, 1},
        // A second view of type 9 cuts nothing: the one-view candidate counts
        // a miss there, which its single strong shadow cannot outweigh.
        {"second view of type 9", {{0, 1, 0}, {0, 9, 0}}, 0},
    };
    for (const Case& c : cases) {
        beamsim::BuiltPattern p = DensePattern(c.plan);
        Direct d(p.bytes);
        ASSERT_EQ(d.Init(), 0);
        beamsim::FrameSynth synth(p);
        synth.AddTouch({1, 80, {{400, 30, 40}, {100000, 30, 40}}});
        EXPECT_EQ(Detect(d, synth).size(), c.candidates) << c.name;
    }
}

struct Quad {
    Direct d{DensePattern().bytes};
    Quad() { EXPECT_EQ(d.Init(), 0); }
    // The candidate of one shadow, or none; its corners and signed area.
    struct Result {
        bool made = false;
        int corners = 0;
        int64_t twiceArea = 0;
    };
    Result Of(bool x, int16_t nearA, int16_t nearB, int16_t farA, int16_t farB, uint8_t flags)
    {
        State& s = d.state();
        EngineArena& a = d.arena();
        const uint32_t o = a.CarveLow(sizeof(e7::Shadow));
        auto* sh = reinterpret_cast<e7::Shadow*>(a.base() + o);
        *sh = e7::Shadow{nearA, nearB, farA, farB, 0, flags, 1, 0};
        e7::Candidate* c = x ? e7::ShadowToQuadX(s, sh) : e7::ShadowToQuadY(s, sh);
        Result r;
        if (!c)
            return r;
        r.made = true;
        const Polygon* p = a.at(c->polygon);
        const PolygonVertex* first = a.at(p->vertex);
        const PolygonVertex* v = first;
        do {
            const PolygonVertex* w = a.at(v->next);
            r.twiceArea += int64_t(v->x) * w->y - int64_t(w->x) * v->y;
            ++r.corners;
            v = w;
        } while (v != first);
        EXPECT_EQ(sh->useCount, 1);
        e7::FreeCandidate(s, c);
        EXPECT_EQ(sh->useCount, 0);
        return r;
    }
};

TEST(Engine7Candidates, OneShadowQuadsTrianglesAndNone)
{
    struct Case {
        const char* name;
        bool x;
        int16_t nearA, nearB, farA, farB;
        uint8_t flags;
        int corners;  // 0: none
    };
    const Case cases[] = {
        {"X band", true, 0, 0, 64, 64, 1, 4},
        {"X slanted band", true, 0, 64, 64, 128, 2, 4},
        {"X edges crossed at the first end only: triangle at the second", true, 100, 0, 90, 200, 2, 3},
        {"X edges crossed at the second end only: triangle at the first", true, 0, 100, 200, 90, 2, 3},
        {"X edges crossed at both ends", true, 100, 100, 50, 50, 1, 0},
        {"X open last end reaches the active bound", true, 400, 400, 420, 420, 1 | 0x80, 4},
        {"Y band", false, 0, 0, 64, 64, 4, 4},
        {"Y edges crossed at the first end: none", false, 100, 0, 90, 200, 5, 0},
        {"Y edges crossed at the second end only: triangle", false, 0, 100, 200, 90, 5, 3},
    };
    for (const Case& c : cases) {
        Quad q;
        const auto r = q.Of(c.x, c.nearA, c.nearB, c.farA, c.farB, c.flags);
        EXPECT_EQ(r.made ? r.corners : 0, c.corners) << c.name;
        // Every ring runs counter-clockwise, so the clipping keeps its inside.
        if (r.made) {
            EXPECT_GT(r.twiceArea, 0) << c.name;
        }
    }
}

TEST(Engine7Candidates, ShiftShadowsByTheirRooms)
{
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> shadows;  // nearA, farA, leftRoom, rightRoom
        std::vector<int> moved;                   // nearA afterwards
        uint8_t flags = 1;
    };
    const int U = 0x7FFF;
    const Case cases[] = {
        {"alone, little room on the left", {{0, 64, 10, U}}, {-10}},
        {"alone, little room on the right", {{0, 64, 40, 6}}, {6}},
        {"alone, rooms alike", {{0, 64, 20, 30}}, {0}},
        {"edge shadows stay", {{0, 64, 10, U}}, {0}, 1 | 0x40},
        // Close neighbours (gap 100 <= 5 pitches): rooms limited to half the
        // gap; the left one has room only rightward, the right one only leftward.
        {"a close pair moves apart by its limited rooms", {{0, 64, U, 80}, {164, 228, 70, U}}, {50, 164 - 50}},
        {"far apart: each on its own", {{0, 64, 10, U}, {1000, 1064, U, 8}}, {-10, 1008}},
    };
    for (const Case& c : cases) {
        Direct d(DensePattern().bytes);
        ASSERT_EQ(d.Init(), 0);
        EngineArena& a = d.arena();
        uint32_t rooms = 0;
        std::vector<e7::Shadow*> sh;
        for (const auto& v : c.shadows) {
            auto* s = reinterpret_cast<e7::Shadow*>(a.base() + a.CarveLow(sizeof(e7::Shadow)));
            *s = e7::Shadow{int16_t(v[0]), int16_t(v[0]), int16_t(v[1]), int16_t(v[1]), 0, c.flags, 2, 0};
            sh.push_back(s);
            auto* r = reinterpret_cast<e7::ShadowRoom*>(a.base() + a.CarveLow(sizeof(e7::ShadowRoom)));
            *r = e7::ShadowRoom{int16_t(v[2]), int16_t(v[3]), int16_t(v[1] - v[0]), 0, 0, a.ref(s), rooms};
            rooms = a.ref(r).off;
        }
        const uint32_t head = e7::ShiftShadows(d.state(), rooms);
        EXPECT_EQ(reinterpret_cast<e7::ShadowRoom*>(a.base() + head)->shadow, a.ref(sh[0])) << c.name;
        for (size_t i = 0; i < sh.size(); ++i) {
            EXPECT_EQ(sh[i]->nearA, c.moved[i]) << c.name << " " << i;
            EXPECT_EQ(sh[i]->farB - sh[i]->nearB, c.shadows[i][1] - c.shadows[i][0]) << c.name;
        }
    }
}

} // namespace

namespace {

// The simulator's own type-7 pattern (three views per pair of sides, one and
// two pitches slanted) is read as it is meant: each disc one candidate.
TEST(Engine7Candidates, SimulatorPatternsAreReadAsMeant)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(7)).Build();
    const std::vector<std::vector<Disc>> layouts = {
        {{0, 0, 80}}, {{100, 50, 80}}, {{-300, 200, 80}, {250, -100, 80}}, {{-380, -250, 60}, {320, 280, 60}}};
    for (const auto& discs : layouts) {
        Direct d(p.bytes);
        ASSERT_EQ(d.Init(), 0);
        beamsim::FrameSynth synth(p);
        int id = 0;
        for (const Disc& c : discs)
            synth.AddTouch({++id, c.r, {{400, c.x, c.y}, {100000, c.x, c.y}}});
        const auto pts = Detect(d, synth);
        ASSERT_EQ(pts.size(), discs.size());
        for (const Disc& c : discs) {
            int best = 1 << 30;
            for (const auto& q : pts)
                best = std::min(best, int(std::lround(std::hypot(q.x - c.x, q.y - c.y))));
            EXPECT_LE(best, 32) << c.x << "," << c.y;  // half a pitch
        }
    }
}

} // namespace

namespace {

// A disc 1.5 pitches inside each border of the acceptance panel gives a
// candidate near it. The panel once listed its most slanted views first:
// the chain's head saw nothing of a disc by the border it does not reach,
// and with no open ends (a list's first view gets none) the frame gave no
// candidate at all by the right and bottom border.
TEST(Engine7Candidates, DiscsByEveryBorderOfThePanelAreFound)
{
    const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(7)).Build();
    const int pitch = 64, in = 3 * pitch / 2;
    const int x0 = p.touchX, y0 = p.touchY, w = p.touchWidth, h = p.touchHeight;
    const Disc discs[] = {{int16_t(x0 + in), int16_t(y0 + h / 2), 128},
                          {int16_t(x0 + w - in), int16_t(y0 + h / 2), 128},
                          {int16_t(x0 + w / 2), int16_t(y0 + in), 128},
                          {int16_t(x0 + w / 2), int16_t(y0 + h - in), 128}};
    for (const Disc& c : discs) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Direct d(p.bytes, Config{}.Bytes(), 10, 1 << 20);
        ASSERT_EQ(d.Init(), 0);
        beamsim::SynthOptions every;
        every.statusWord = 0xFFFFFFFEu; // device level 7: every view takes part
        beamsim::FrameSynth synth(p, every);
        synth.AddTouch({1, c.r, {{400, c.x, c.y}, {100000, c.x, c.y}}});
        const auto pts = Detect(d, synth);
        ASSERT_EQ(pts.size(), 1u);
        // Within a pitch: by the left and top border the edge pull moves the
        // point outward by up to half a pitch past the box's centre.
        EXPECT_LE(std::hypot(pts[0].x - c.x, pts[0].y - c.y), pitch);
    }
}

} // namespace
