// Type-3 beam update: graded depth with hysteresis, learning, the re-learn
// window.
#include <gtest/gtest.h>

#include "TouchEngine3Beams.h"

#include <vector>

using namespace panel::engine::engine3;
using namespace panel::engine::engine3::beam3;

namespace {

struct One {
    One(uint32_t w, uint8_t l) : word(w), level(l) {}
    uint32_t word;
    uint8_t level;
    uint8_t depth = 0;
    BeamCounts counts;
    void Run(uint8_t grade = 64, uint8_t interval = 10)
    {
        uint8_t l = level;
        counts = TouchEngine3Beams::UpdateBeams(&word, &l, 1, interval, grade);
        depth = l;
    }
};

TEST(Engine3Beams, DepthAndHysteresis)
{
    // Learned, baseline 200, floor 50 (a quarter of it, so the floor stays):
    // level 117 gives 83 * 128 / 150 = 70, level 113 gives 74.
    struct Case {
        const char* what;
        uint32_t word;
        uint8_t level;
        uint8_t depth;
        bool shadowed;
    };
    const Case cases[] = {
        {"depth 70, was shadowed: stays", Make(kShadowed, 0, 50, 200), 117, 70, true},
        {"depth 70, was clear: stays clear", Make(0, 0, 50, 200), 117, 70, false},
        {"depth 74 shadows a clear beam", Make(0, 0, 50, 200), 113, 74, true},
        {"at or above the baseline: clear", Make(kShadowed, 0, 50, 200), 200, 0, false},
        {"at or below the floor: dark", Make(0, 0, 50, 200), 40, 128, true},
        {"not learned, level 30: clear", Make(kNotLearned, 0, 0, 0), 30, 0, false},
        {"not learned, level 8: dark", Make(kNotLearned, 0, 0, 0), 8, 128, true},
        {"level 0 clears the shadow", Make(kShadowed | kFloorReached, 10, 50, 200), 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One b{c.word, c.level};
        b.Run();
        EXPECT_EQ(b.depth, c.depth);
        EXPECT_EQ(b.word >= kShadowed, c.shadowed);
    }
    // A level of 0 changes no counter.
    One zero{Make(kShadowed, 0, 50, 200), 0};
    zero.Run();
    EXPECT_EQ(zero.counts.partial + zero.counts.other, 0u);
    // Depth 64 at level 125 is partial (35 < d < 80, level above 20).
    One partial{Make(0, 0, 50, 200), 125};
    partial.Run();
    EXPECT_EQ(partial.counts.partial, 1u);
}

TEST(Engine3Beams, LearningFromNothing)
{
    One b{kNotLearned, 200};
    int frames = 0;
    while ((b.word & kNotLearned) && frames < 100) {
        b.Run();
        ++frames;
    }
    EXPECT_FALSE(b.word & kNotLearned);
    EXPECT_GT(Baseline(b.word), 10);
    EXPECT_LT(frames, 30);  // 16 timer frames, then an eighth of the gap
}

TEST(Engine3Beams, RelearnWindow)
{
    std::vector<uint32_t> words(4, Make(kShadowed, 40, 50, 200));
    words[1] |= kUnlisted;
    uint32_t window = 0;
    // 60 partial against 100 others: q = 6000 / 220 = 27.
    EXPECT_TRUE(TouchEngine3Beams::RelearnStep(window, {60, 100}, 10, words.data(), 4));
    EXPECT_EQ(window, 3000u);
    EXPECT_EQ(words[0], kNotLearned);
    EXPECT_EQ(words[1], kNotLearned | kUnlisted);
    // Quiet frames run the window down; a busy one restarts it.
    EXPECT_FALSE(TouchEngine3Beams::RelearnStep(window, {5, 200}, 10, words.data(), 4));
    EXPECT_EQ(window, 2990u);
    EXPECT_TRUE(TouchEngine3Beams::RelearnStep(window, {31, 2000}, 10, words.data(), 4));
    EXPECT_EQ(window, 3000u);
    // Below the start threshold nothing happens with the window closed.
    window = 0;
    EXPECT_FALSE(TouchEngine3Beams::RelearnStep(window, {50, 100}, 10, words.data(), 4));
    // AutoReset off.
    window = 0xFFFFFFFFu;
    EXPECT_FALSE(TouchEngine3Beams::RelearnStep(window, {200, 0}, 10, words.data(), 4));
    window = 20;
    EXPECT_FALSE(TouchEngine3Beams::RelearnStep(window, {0, 0}, 33, words.data(), 4));
    EXPECT_EQ(window, 0u);
}

} // namespace

#include "TouchEngine3Groups.h"

namespace {

// A view of 24 beams and two "S" records of the same value: entries 2..11
// and 14..23.
struct GroupFixture {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words = std::vector<uint32_t>(24, 0x00000064u);
    std::vector<uint8_t> table{0, 5, 0, 5};
    uint32_t marker = 0;
    GroupFixture()
    {
        auto put = [&](uint16_t v) { bytes.push_back(uint8_t(v)); bytes.push_back(uint8_t(v >> 8)); };
        put(24);
        bytes.insert(bytes.end(), {1, 0, 0, 1, 0, 0});
        put(0);
        put(0);
        put(0xFFFE);
        for (uint16_t i = 0; i < 24; ++i)
            put(i);
        put(0xFFFF);
        bytes.insert(bytes.end(), {0x53, 1});
        marker = uint32_t(bytes.size());
        put(2);
        for (int first : {2, 14}) {
            bytes.insert(bytes.end(), {5, 10});
            for (int i = 0; i < 10; ++i)
                put(uint16_t(14 + 2 * (first + i)));
        }
    }
    void Dark(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            words[i] |= kShadowed;
    }
    void Frames(int n)
    {
        for (int f = 0; f < n; ++f)
            TouchEngine3Groups::Update(bytes.data(), 0, marker, table.data(), words.data(), uint32_t(words.size()));
    }
};

TEST(Engine3Groups, TwoGroupsGoingDarkTogetherAreRelearnt)
{
    GroupFixture g;
    g.Dark(2, 8);   // 8 of 10
    g.Dark(14, 8);
    g.Frames(4);
    EXPECT_EQ(g.table[0], 4);
    EXPECT_FALSE(g.words[2] & kNotLearned);
    g.Frames(1);
    EXPECT_TRUE(g.words[2] & kNotLearned);
    EXPECT_TRUE(g.words[11] & kFalling);
    EXPECT_TRUE(g.words[14] & kNotLearned);
    EXPECT_FALSE(g.words[12] & kNotLearned);
}

TEST(Engine3Groups, ALoneGroupOrAShadowIsLeftAlone)
{
    GroupFixture lone;
    lone.Dark(2, 8);
    lone.Frames(8);
    EXPECT_EQ(lone.table[0], 4);
    EXPECT_EQ(lone.table[2], 0);
    EXPECT_FALSE(lone.words[2] & kNotLearned);

    // 7 of 10 is not counted.
    GroupFixture few;
    few.Dark(2, 7);
    few.Frames(1);
    EXPECT_EQ(few.table[0], 0);
}

// A record may name any word of the view part whose value is a beam index,
// also a view's own fields: their neighbours are then no entries, and a
// neighbour naming no beam (here the view's beam count, 24) is never read.
TEST(Engine3Groups, NeighboursThatNameNoBeamAreNotRead)
{
    GroupFixture g;
    g.bytes.resize(g.marker + 2);
    g.bytes[g.marker] = 1;
    g.bytes[g.marker + 1] = 0;
    g.bytes.insert(g.bytes.end(), {5, 1, 2, 0}); // one record: the word at offset 2 (value 1)
    g.table = {0, 5};
    g.Dark(1, 1);
    g.Frames(6);
    EXPECT_EQ(g.table[0], 4);
    EXPECT_FALSE(g.words[1] & kNotLearned) << "no partner group";
}

} // namespace
