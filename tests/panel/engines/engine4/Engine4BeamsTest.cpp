/*
 * Checks two steps of the engine on beam words and levels written by hand. The first half runs
 * UpdateBeams, which reads a beam's level, updates its word and leaves the shadow depth in the
 * level byte. The second half skips that step: it writes words and depths as an update would leave
 * them and lets FindViewShadows group neighbouring beams of one view into shadows. Both build on
 * BeamRig, whose accessors reach into the engine's own arrays, so what a test writes is what the
 * engine reads.
 */
#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

namespace {

using namespace engine4test;
using namespace panel::engine::engine4;

struct BeamRig : Rig {
    BeamRig() {
        EXPECT_EQ(Init(), 0);
        uint8_t* data = engine().Data();
        std::memset(data, 0, st().beamCount); // level 0 leaves a beam alone
    }
    // Returned by reference into the engine's array, so the tests use it both to set a beam before
    // the update and to read the outcome.
    uint32_t& word(uint32_t k) { return engine().Beams()[k]; }
    uint8_t& level(uint32_t k) { return engine().Data()[k]; }
    void Update() {
        Engine e = engine();
        UpdateBeams(e);
    }
};

TEST(Engine4Beams, OneBeamUpdateTable)
{
    struct Case {
        const char* what;
        uint32_t word;
        uint8_t level;
        bool partial;
        uint32_t wordAfter;  // compared under mask
        uint32_t mask;
        // Expected content of the level byte after the update, which overwrites the level with the
        // depth: 0 is clear, 128 fully dark.
        uint8_t depth;
    };
    // Baseline B 200 in the low byte, floor 50 in the next. The expected depths fit (B - level) *
    // 128 / (B - floor), rounded down: level 120 gives 80 * 128 / 150 = 68, level 100 gives 85 and
    // level 190 gives 8.
    const uint32_t learned = 200 | 50 << 8;
    // In the partial rows 3L/4 is 150 for level 200, so a baseline of 149 rises by one and 150
    // stays. The mask of the second one also demands that bits 16 to 23 drop from 150 to 0.
    const Case cases[] = {
        {"level 0 keeps all but the frame bits", 0xC5123456, 0, false, 0x05123456, 0xFFFFFFFF, 0},
        {"not learned at 40: shadowed, dark", kNotLearned, 40, false, kShadowed | kNotLearned, 0xFF000000, 128},
        {"not learned at 41: clear", kNotLearned, 41, false, kMeasured | kNotLearned, 0xFF000000, 0},
        {"B 200 floor 50, level 120: 68", learned, 120, false, kShadowed | kFalling | learned, 0xFF00FFFF, 68},
        {"B 200 floor 50, level 100: 85", learned, 100, false, kShadowed | kFalling | learned, 0xFF00FFFF, 85},
        {"B 200 floor 50, level 190: 8, clear", learned, 190, false, kMeasured | kFalling | learned, 0xFF00FFFF, 8},
        {"partial scan grows toward 3L/4", 149 | 35u << 8 | 150u << 16, 200, true, 150, 0xFF, 0},
        {"partial scan holds at 3L/4", 150 | 37u << 8 | 150u << 16, 200, true, 150, 0x00FF00FF, 0},
        {"falling beam whose baseline drops below 21", 21 | 5u << 8 | kFalling, 30, false, kNotLearned, kNotLearned, 128},
    };
    for (const Case& k : cases) {
        // A new rig per row, so that no row sees the beam words or the cleared device mask of the
        // one before.
        BeamRig rig;
        rig.st().grade = 64;
        if (k.partial)
            rig.st().deviceMask[1] = 0;
        rig.word(0) = k.word;
        rig.level(0) = k.level;
        rig.Update();
        EXPECT_EQ(rig.word(0) & k.mask, k.wordAfter & k.mask) << k.what << std::hex << " word " << rig.word(0);
        if (k.depth || k.level) {
            EXPECT_EQ(rig.level(0), k.depth) << k.what;
        }
    }
}

TEST(Engine4Beams, TooManyHalfShadowedBeamsStartOneRelearn)
{
    BeamRig rig;
    const uint32_t n = rig.st().beamCount;
    // At 204 beams the dark quarter is 204 / 4 = 51 beams.
    ASSERT_GE(n, 204u);
    // An open window would block the re-learn, as the second frame below shows, so it is closed
    // first.
    rig.st().relearnWindow = 0;
    // Writes the words as well as the levels: the re-learn wipes the words, and the second frame
    // has to meet the same conditions as the first.
    auto frame = [&] {
        for (uint32_t k = 0; k < n; ++k) {
            rig.word(k) = 200 | 50 << 8;
            rig.level(k) = k < n / 4 ? 120 : 200; // a quarter at depth 68
        }
        rig.Update();
    };
    frame();
    EXPECT_EQ(rig.st().relearnWindow, 10000u);
    // The last beam was clear in this frame, so finding it not learned shows that the re-learn
    // reaches beyond the shadowed quarter.
    EXPECT_EQ(rig.word(n - 1) & ~kUnlisted, kNotLearned);
    EXPECT_EQ(rig.st().outputHoldOff, 5000);
    frame(); // the window blocks a second one
    EXPECT_EQ(rig.st().relearnWindow, 10000u - rig.st().frameInterval);
    EXPECT_EQ(rig.word(n - 1) & kNotLearned, 0u);
}

// Shadows of one view from beam patterns written straight into its words.
struct ViewRig : BeamRig {
    ScanView* view = nullptr;
    std::vector<const uint8_t*> entries;
    ViewRig() {
        Engine e = engine();
        view = e.at(st().viewList1);
        // Entries are 16 bytes apart and lastEntry is itself an entry, hence the inclusive bound.
        for (const uint8_t* p = e.P(view->firstEntry); p <= e.P(view->lastEntry); p += 16)
            entries.push_back(p);
    }
    // 'x' strong shadowed, 'o' lost (shadowed, not learned), '.' clear.
    bool Find(const std::string& pattern) {
        Engine e = engine();
        // Drops the shadows of an earlier call, so shadows() is only good until the next Find.
        e.arena.low = e.arena.arenaStart;
        for (size_t i = 0; i < entries.size(); ++i) {
            // A pattern shorter than the view is filled up with clear beams; characters beyond the
            // last entry are ignored.
            const char c = i < pattern.size() ? pattern[i] : '.';
            const uint16_t beam = Entry{entries[i]}.beam();
            word(beam) = c == 'x' ? kShadowed | 200 : c == 'o' ? kShadowedLost : kMeasured | 200;
            level(beam) = c == '.' ? 0 : 128;
        }
        return FindViewShadows(e, *view, false);
    }
    Shadow* shadows() { return engine().at(view->firstShadow); }
};

TEST(Engine4Shadows, RunsGapsAndWidening)
{
    ViewRig rig;
    ASSERT_EQ(rig.view->startEdge | rig.view->endEdge, 0);
    // The longest pattern with gaps has 15 characters, so 16 entries leave at least one clear beam
    // after its last run.
    ASSERT_GE(rig.entries.size(), 16u);
    struct Case {
        const char* pattern;
        bool chained;
        int shadows, strong;
    };
    const Case cases[] = {
        {"..xxxxx..xxxxx", true, 1, 1},   // a gap of 2 between runs of 5 is bridged
        {"..xxxxx...xxxxx", true, 2, 2},  // a gap of 3 stays
        {"..xxxx..xxxxx", true, 1, 1},    // the run after the gap is long enough
        {"..xxx..xxx", true, 2, 2},       // neither run reaches 2 x 2 + 1
        {"..xooo.", true, 1, 0},          // mostly lost beams: weak
        {"", true, 0, 0},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, 0, 0},
    };
    for (const Case& k : cases) {
        ViewRig v;
        const bool chained = v.Find(k.pattern);
        EXPECT_EQ(chained, k.chained) << k.pattern;
        if (!chained)
            continue;
        EXPECT_EQ(v.view->shadowCount, k.shadows) << k.pattern;
        EXPECT_EQ(v.view->strongCount, k.strong) << k.pattern;
    }

    // A single run of fully dark beams: its edges at the entries' own
    // coordinates, widened by a/2 on both sides.
    ASSERT_TRUE(rig.Find("...xxxx"));
    ASSERT_EQ(rig.view->shadowCount, 1);
    const Shadow& s = rig.shadows()[0];
    const int w = rig.st().pitch / 2;
    const Entry first{rig.entries[3]}, last{rig.entries[6]};
    EXPECT_EQ(s.start1, first.S1() - w);
    EXPECT_EQ(s.start2, first.S2() - w);
    EXPECT_EQ(s.end1, last.E1() + w);
    EXPECT_EQ(s.end2, last.E2() + w);
    EXPECT_EQ(s.blocked, 4);
    // Equal to the bare view type, so the weak bit is not set either.
    EXPECT_EQ(s.flags, rig.view->type);
}

} // namespace
