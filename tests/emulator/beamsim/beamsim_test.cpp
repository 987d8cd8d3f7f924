// The beam simulator: patterns that the host takes, and frames whose dark
// beams are exactly those a touch crosses.
#include <gtest/gtest.h>

#include "FrameSynth.h"
#include "ScanPattern.h"
#include "ScanPatternBuilder.h"
#include "TouchEngineHost.h"
#include "TouchEngineHostBase.h"

#include <cmath>

using namespace beamsim;
using bytes::GetU16;
using bytes::GetU32;

namespace {

TEST(ScanPatternBuilder, HeaderAndSectionsAreConsistent)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        const BuiltPattern p = ScanPatternBuilder(ScanPatternBuilder::Typical(type)).Build();
        ASSERT_GT(p.bytes.size(), 30u);
        const uint8_t* b = p.bytes.data();
        EXPECT_EQ(b[0], 7);
        EXPECT_EQ(b[1], 1);
        EXPECT_EQ(bytes::GetU32(b + 2), p.bytes.size());
        EXPECT_EQ(bytes::GetU32(b + 6), 30u);
        EXPECT_EQ(bytes::GetU32(b + 6) + bytes::GetU32(b + 10), bytes::GetU32(b + 14));
        EXPECT_EQ(bytes::GetU32(b + 14) + bytes::GetU32(b + 18), bytes::GetU32(b + 22));
        EXPECT_EQ(bytes::GetU32(b + 22) + bytes::GetU32(b + 26), p.bytes.size());
        EXPECT_EQ(b[p.section1 + 13], type);
        EXPECT_EQ(b[p.section3], 0xB0);
        EXPECT_EQ(bytes::GetU16(b + p.viewPart), p.beams.size());
        // Types 4, 6, 7 and 8 carry a zone-cell table after the angle tables.
        const uint16_t l = bytes::GetU16(b + p.section3 + 2);
        const uint8_t cells = uint8_t(b[p.section3 + 4 + 28] * b[p.section3 + 4 + 29]);
        const bool zoned = type == 4 || type == 6 || type == 7 || type == 8;
        EXPECT_EQ(l, 346u + (zoned ? 32u * cells : 0u));
        panel::engine::TouchEngineHostBase model;
        EXPECT_TRUE(model.BuildModel(p.bytes));
        EXPECT_EQ(model.Beams().size(), p.beams.size());
    }
}

// How the engines walk a view: a plain view's entries lie one node step
// apart on both sides from its two start coordinates, each the low edge of
// its beam's band; an encoded entry's band holds its beam and meets the
// next entry's band. Every entry of a plain view is there, so the view
// spans the side less its slant.
TEST(ScanPatternBuilder, ViewsStepAsTheEnginesReadThem)
{
    for (int run = 0; run < 18; ++run) {
        const uint8_t type = uint8_t(run % 9 + 1);
        SCOPED_TRACE(std::string(run < 9 ? "typical " : "panel ") + std::to_string(type));
        const BuiltPattern p =
            ScanPatternBuilder(run < 9 ? ScanPatternBuilder::Typical(type) : ScanPatternBuilder::Panel(type)).Build();
        ASSERT_FALSE(p.bytes.empty());
        panel::engine::TouchEngineHostBase model;
        ASSERT_TRUE(model.BuildModel(p.bytes));
        const uint8_t* g = p.bytes.data() + p.section3 + 4;
        const int width = g[1], step = g[1] + g[2];
        const uint8_t* v = p.bytes.data() + p.viewPart;
        const int count = v[2] + v[3];
        size_t at = 4;
        int entries = 0;
        for (int i = 0; i < count; ++i) {
            const bool xView = i < v[2];
            const uint32_t side = model.SideLength(xView ? 1 : 3);
            auto side1 = [&](const BeamSegment& b) { return xView ? b.x0 : b.y1; };
            auto side2 = [&](const BeamSegment& b) { return xView ? b.x1 : b.y0; };
            if (v[at] & 0x80) {
                size_t q = at + 20;
                int prevEnd1 = INT32_MIN, prevEnd2 = INT32_MIN;
                for (; GetU16(v + q + 14) != 0xFFFF; q += 16, ++entries) {
                    const BeamSegment& b = p.beams[GetU16(v + q + 14)];
                    const int s1 = int16_t(GetU16(v + q)), s2 = int16_t(GetU16(v + q + 2));
                    const int e1 = int16_t(GetU16(v + q + 4)), e2 = int16_t(GetU16(v + q + 6));
                    EXPECT_TRUE(s1 <= side1(b) && side1(b) <= e1 && s2 <= side2(b) && side2(b) <= e2) << "view " << i;
                    // Bands meet on both sides: the entries advance along both
                    // (fan views too, whose role-0 end stays put within a fan).
                    if (prevEnd1 != INT32_MIN) {
                        EXPECT_LE(std::abs(s1 - prevEnd1), 1) << "view " << i;
                        EXPECT_LE(std::abs(s2 - prevEnd2), 1) << "view " << i;
                    }
                    prevEnd1 = e1;
                    prevEnd2 = e2;
                }
                at = q + 16;
                continue;
            }
            const int start1 = int16_t(GetU16(v + at + 4)), start2 = int16_t(GetU16(v + at + 6));
            size_t q = at + 10;
            int k = 0;
            for (; GetU16(v + q) != 0xFFFF; q += 2, ++k, ++entries) {
                const BeamSegment& b = p.beams[GetU16(v + q) & 0x3FFF];
                ASSERT_EQ(side1(b), start1 + width / 2 + k * step) << "view " << i << " entry " << k;
                ASSERT_EQ(side2(b), start2 + width / 2 + k * step) << "view " << i << " entry " << k;
            }
            EXPECT_EQ(k, int(side) - std::abs(start2 - start1) / step) << "view " << i;
            at = q + 2;
        }
        EXPECT_EQ(entries, int(p.beams.size()));
        // The engine of the type takes the pattern as it is.
        panel::engine::TouchEngineHost host;
        const bool loaded = host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr);
        EXPECT_TRUE(loaded || host.LastResult() == panel::engine::HostResult::NoEngine)
            << panel::engine::HostResultText(host.LastResult()) << " " << int(host.LastInitResult());
    }
}

// A frame lists its straight view first in each list, and the engines keep
// that view as their chain's head and give it no open ends. Each list of a
// panel starts with its straight view, the next one the most slanted (engine
// 1 crosses the first two views of an axis, which must not be near
// parallel). A slanted head saw nothing of a finger by the border its beams
// do not reach, and without open ends the engines of types 1, 2, 7 and 8
// lost or misplaced it.
TEST(ScanPatternBuilder, PanelListsLeadWithTheStraightView)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        const BuiltPattern p = ScanPatternBuilder(ScanPatternBuilder::Panel(type)).Build();
        ASSERT_FALSE(p.bytes.empty());
        const uint8_t* v = p.bytes.data() + p.viewPart;
        size_t at = 4;
        for (int i = 0; i < v[2] + v[3]; ++i) {
            const bool xView = i < v[2];
            if (i == 0 || i == v[2]) {
                EXPECT_EQ(v[at + 1], xView ? 1 : 4) << "view " << i;
            }
            if ((type == 1 || type == 2 || type == 7 || type == 8) && (i == 1 || i == v[2] + 1)) {
                // The second view is the most slanted of its list.
                const int step = p.bytes[p.section3 + 4 + 1] + p.bytes[p.section3 + 4 + 2];
                const int slant = std::abs(int16_t(GetU16(v + at + 6)) - int16_t(GetU16(v + at + 4))) / step;
                EXPECT_EQ(slant, 6) << "view " << i;
            }
            size_t q = at + ((v[at] & 0x80) ? 20 : 10);
            const size_t entry = (v[at] & 0x80) ? 16 : 2;
            const size_t mark = (v[at] & 0x80) ? 14 : 0;
            while (GetU16(v + q + mark) != 0xFFFF)
                q += entry;
            at = q + entry;
        }
    }
}

// An emulated frame may be asked for at any size up to 400 x 400 nodes.
// Each type addresses its nodes in its own fields (board, chip, channel),
// and a node whose address an earlier node repeats carries no beam: the
// groups must number the nodes through, and a size beyond what the type
// addresses at all (types 3 and 5: 512 nodes; type 9: one board per side)
// becomes the largest frame of that shape it does address. Every view is
// then whole: a plain view has an entry at every node its slant leaves,
// the fan views of types 4 and 6 a beam at every addressed node.
TEST(ScanPatternBuilder, EmulatedFramesOfAnySizeHaveWholeViews)
{
    for (uint8_t type = 1; type <= 9; ++type)
        for (const auto& [a, b] : {std::pair{96, 54}, std::pair{400, 300}, std::pair{400, 400}}) {
            SCOPED_TRACE("type " + std::to_string(type) + " " + std::to_string(a) + "x" + std::to_string(b));
            const PatternSpec spec = ScanPatternBuilder::EmulatedFrame(type, uint16_t(a), uint16_t(b));
            // Types 4 and 6 round up to whole periods of twelve nodes.
            const int round = (type == 4 || type == 6) ? 12 : 1;
            EXPECT_LE(spec.a, (a + round - 1) / round * round);
            EXPECT_LE(spec.b, (b + round - 1) / round * round);
            EXPECT_NEAR(double(spec.a) / spec.b, double(a) / b, 0.1 * a / b) << "the frame keeps its shape";
            const BuiltPattern p = ScanPatternBuilder(spec).Build();
            ASSERT_FALSE(p.bytes.empty());
            panel::engine::TouchEngineHostBase model;
            ASSERT_TRUE(model.BuildModel(p.bytes));
            if (type == 4 || type == 6) {
                int bare = 0;
                for (const panel::engine::SensorNode& n : model.Nodes())
                    bare += n.chip != 0xFF && n.links.empty();
                EXPECT_EQ(bare, 0) << "addressed nodes without a beam";
            } else {
                std::vector<int> offsets = spec.offsets; // none: 0, 1, -1, ... fan, -fan
                if (offsets.empty())
                    for (int k = 0; k <= 2 * (spec.fan >= 0 ? spec.fan : 2); ++k)
                        offsets.push_back((k + 1) / 2);
                size_t entries = 0;
                for (const int side : {spec.a, spec.b})
                    for (const int offset : offsets)
                        entries += size_t(side - std::abs(offset));
                EXPECT_EQ(p.beams.size(), entries) << spec.a << " x " << spec.b;
            }
            panel::engine::TouchEngineHost host;
            EXPECT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr))
                << panel::engine::HostResultText(host.LastResult()) << " " << int(host.LastInitResult());
        }
}

TEST(ScanPatternBuilder, AngleTables)
{
    uint8_t t[346] = {};
    WriteAngleTables(t);
    EXPECT_EQ(bytes::GetU16(t), 0xB0B0);
    EXPECT_EQ(bytes::GetU16(t + 2), 16384);           // cos 0
    EXPECT_EQ(bytes::GetU16(t + 2 + 2 * 45), 11585);  // cos 45 * 2^14
    EXPECT_EQ(bytes::GetU16(t + 2 + 2 * 60 / 2), 14189); // cos 30
    EXPECT_EQ(t[94], 0);
    EXPECT_EQ(t[94 + 128], 27);  // atan(0.5) = 26.57
    EXPECT_EQ(t[94 + 251], 44);  // atan(251/256) = 44.43
}

TEST(ScanPatternBuilder, BeamsJoinOppositeSides)
{
    const BuiltPattern p = ScanPatternBuilder(ScanPatternBuilder::Typical(1)).Build();
    // Side 1 lies along Y outer start (-416 here), side 2 along Y outer end,
    // sides 3 and 4 along X outer start and end (-544, 544).
    for (const BeamSegment& s : p.beams) {
        const bool xSides = s.y0 == -416 && s.y1 == 416;
        const bool ySides = s.x0 == -544 && s.x1 == 544;
        EXPECT_TRUE(xSides != ySides) << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1;
    }
}

// Types 4 and 6 have one role-0 node in twelve on every side, so a beam
// set that keeps to one side's role-0 nodes leaves wedges of twelve nodes
// that no beam of the view crosses, where two touches share one shadow. The
// panel's views take the fans of both sides, so their beams lie close
// together on both sides; each list starts with its straight view (the
// engines keep the first view of a list as the head of their view chain).
TEST(ScanPatternBuilder, FanViewsOfTypes4And6CoverBothSidesDensely)
{
    for (const uint8_t type : {uint8_t(4), uint8_t(6)}) {
        SCOPED_TRACE(int(type));
        const BuiltPattern p = ScanPatternBuilder(ScanPatternBuilder::Panel(type)).Build();
        ASSERT_FALSE(p.bytes.empty());
        panel::engine::TouchEngineHostBase model;
        ASSERT_TRUE(model.BuildModel(p.bytes));
        const int step = p.bytes[p.section3 + 4 + 1] + p.bytes[p.section3 + 4 + 2];
        const uint8_t* v = p.bytes.data() + p.viewPart;
        size_t at = 4;
        size_t entries = 0;
        for (int i = 0; i < v[2] + v[3]; ++i) {
            const bool xView = i < v[2];
            SCOPED_TRACE("view " + std::to_string(i));
            ASSERT_TRUE(v[at] & 0x80);
            if (i == 0 || i == v[2]) {
                EXPECT_EQ(v[at + 1], xView ? 1 : 4) << "the straight view leads its list";
            }
            // Positions of the beams' ends on each side, in entry order.
            std::vector<int> ends[2];
            size_t q = at + 20;
            for (; GetU16(v + q + 14) != 0xFFFF; q += 16, ++entries) {
                const BeamSegment& b = p.beams[GetU16(v + q + 14)];
                ends[0].push_back(xView ? b.x0 : b.y0);
                ends[1].push_back(xView ? b.x1 : b.y1);
            }
            at = q + 16;
            ASSERT_GT(ends[0].size(), 12u);
            for (const std::vector<int>& e : ends) {
                int widest = 0, apexes = 0;
                for (size_t k = 1; k < e.size(); ++k) {
                    EXPECT_GE(e[k], e[k - 1]) << "entries advance";
                    widest = std::max(widest, e[k] - e[k - 1]);
                    apexes += e[k] == e[k - 1];
                }
                // Within the view's span no gap wider than two node steps
                // (a role-1 step), and fans end on this side too.
                EXPECT_LE(widest, 2 * step);
                EXPECT_GT(apexes, 0);
            }
        }
        EXPECT_EQ(entries, p.beams.size());
    }
}

BuiltPattern Small()
{
    PatternSpec s = ScanPatternBuilder::Typical(1);
    s.fan = 0; // straight beams only: one per node pair
    return ScanPatternBuilder(s).Build();
}

TEST(FrameSynth, DarkensExactlyTheBeamsATouchCrosses)
{
    const BuiltPattern p = Small();
    SynthOptions o;
    o.noise = 0;
    FrameSynth synth(p, o);
    ScriptedTouch t;
    t.id = 4;
    t.radius = 80;
    t.path = {{0, 0, 0}, {100, 0, 0}};
    synth.AddTouch(t);
    const SynthFrame f = synth.Next();
    ASSERT_EQ(f.truth.size(), 1u);
    EXPECT_EQ(f.truth[0].id, 4);
    // Nodes sit at multiples of 64: beams at offsets 0 and +-64 on both
    // axes cross the disc. Through the centre a beam reads the dark level;
    // at 64 of 80 the chord keeps 60 % of the depth.
    const uint8_t at64 = uint8_t(std::lround(200 - 180 * std::sqrt(1.0 - 64.0 * 64.0 / (80.0 * 80.0))));
    int dark = 0;
    for (size_t i = 0; i < p.beams.size(); ++i) {
        const BeamSegment& b = p.beams[i];
        const int offset = b.x0 == b.x1 ? std::abs(b.x0) : std::abs(b.y0);
        const uint8_t want = offset == 0 ? 20 : offset == 64 ? at64 : 200;
        EXPECT_EQ(f.data[i], want) << "beam " << i << " at " << offset;
        dark += want < 200;
    }
    EXPECT_EQ(dark, 6);
}

TEST(FrameSynth, TimeStampsPathsAndGroundTruth)
{
    const BuiltPattern p = Small();
    SynthOptions o;
    o.firstTimeStamp = 0xFFFFFFF0u; // wraps during the run
    o.intervalMs = 10;
    FrameSynth synth(p, o);
    synth.AddTouch({1, 30, {{10, -100, 0}, {30, 100, 0}}});
    std::vector<SynthFrame> frames;
    for (int k = 0; k < 5; ++k)
        frames.push_back(synth.Next());
    EXPECT_EQ(frames[0].timeStamp, 0xFFFFFFF0u);
    EXPECT_EQ(frames[2].timeStamp, 0x4u);
    EXPECT_EQ(frames[0].statusWord, 0x1FFFFFFEu);
    EXPECT_TRUE(frames[0].truth.empty());
    ASSERT_EQ(frames[2].truth.size(), 1u);
    EXPECT_EQ(frames[2].truth[0].x, 0);   // half way at 20 ms
    EXPECT_EQ(frames[3].truth[0].x, 100);
    EXPECT_TRUE(frames[4].truth.empty());
    panel::engine::ScanFrame sf;
    ToScanFrame(frames[2], sf);
    EXPECT_EQ(sf.timeStamp, frames[2].timeStamp);
    EXPECT_EQ(sf.length, p.beams.size());
    EXPECT_EQ(sf.header[0], 0x1FFFFFFEu);
    EXPECT_EQ(sf.data, frames[2].data.data());
    synth.Skip(300);
    EXPECT_EQ(synth.Next().timeStamp, 0xFFFFFFF0u + 50 + 300);
    synth.Skip(-20);
    EXPECT_EQ(synth.Next().timeStamp, 0xFFFFFFF0u + 50 + 300 - 20 + 10);
}

TEST(FrameSynth, SeededNoiseRepeatsAndNeverReadsZero)
{
    const BuiltPattern p = ScanPatternBuilder(ScanPatternBuilder::Typical(5)).Build();
    SynthOptions o;
    o.noise = 30;
    o.darkLevel = 1;
    o.deadLevel = 1;
    o.seed = 42;
    o.jitterMs = 3;
    FrameSynth a(p, o), b(p, o);
    a.SetDarkBeam(0);
    b.SetDarkBeam(0);
    for (int k = 0; k < 20; ++k) {
        const SynthFrame fa = a.Next(), fb = b.Next();
        ASSERT_EQ(fa.data, fb.data);
        ASSERT_EQ(fa.timeStamp, fb.timeStamp);
        ASSERT_EQ(fa.data.size(), 2 * p.beams.size()) << "type 5 levels are two bytes";
        for (size_t i = 0; i < p.beams.size(); ++i) {
            const int level = bytes::GetU16(&fa.data[2 * i]) >> 4;
            EXPECT_GE(level, 1);
            EXPECT_LE(std::abs(level - (i == 0 ? 1 : 200)), 30);
        }
    }
    o.seed = 43;
    FrameSynth c(p, o);
    EXPECT_NE(c.Next().data, FrameSynth(p, {.seed = 42, .darkLevel = 1, .noise = 30, .jitterMs = 3, .deadLevel = 1}).Next().data);
}

} // namespace
