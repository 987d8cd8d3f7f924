/*
 * Exercises a fixed block of memory that is handed out from both ends, and the polygons stored in
 * it. Kept records grow upward from the header, while permanent, frame-lifetime and temporary ones
 * grow downward from the top; the room between low and high is shared. Records refer to each other
 * by offset from the arena base, with 0 for none, and freed ones go to a list per kind. Resets
 * move an end back to a mark and drop the lists that pointed into the reclaimed space. The polygon
 * tests build vertex rings on top of this and check copying, merging, bounds, area and point
 * location.
 */
#include <gtest/gtest.h>

#include "EngineArena.h"

#include <vector>

using namespace panel::engine;

namespace {

struct ArenaFixture : ::testing::Test {
    std::vector<uint32_t> storage;
    EngineArena* a = nullptr;

    // Calling this again overwrites the storage, so pointers and offsets from the earlier arena
    // must not be used afterwards. The nonzero fill exposes code that counts on cleared memory.
    void Make(uint32_t bytes, int32_t keptSize = 68) {
        storage.assign(bytes / 4, 0x0F0F0F0Fu);
        a = EngineArena::Init(storage.data(), bytes, keptSize);
        ASSERT_NE(a, nullptr);
    }
    void SetUp() override { Make(4096); }

    Polygon* Poly(std::initializer_list<std::pair<int, int>> pts) {
        Polygon* p = NewPolygon(*a);
        for (auto [x, y] : pts)
            AddPolygonVertex(x, y, p, *a);
        return p;
    }
    // The walk starts after the designated vertex and so lists it last. AddPolygonVertex makes the
    // newest vertex the designated one, which is why the result follows the order of adding.
    std::vector<std::pair<int, int>> Ring(const Polygon* p) {
        std::vector<std::pair<int, int>> out;
        const PolygonVertex* d = a->at(p->vertex);
        if (!d)
            return out;
        const PolygonVertex* v = d;
        do {
            v = a->at(v->next);
            out.emplace_back(v->x, v->y);
        } while (v != d);
        return out;
    }
};

using Arena = ArenaFixture;

} // namespace

TEST_F(Arena, MarksBoundEachLifetime) {
    // Offsets count from the start of the block, so the first usable one is 60, right after the
    // header.
    EXPECT_EQ(a->arenaSize, 4096 - 60);
    EXPECT_EQ(a->low, 60u);
    const uint32_t state = a->AllocPermanent(100);
    EXPECT_EQ(state, 4096u - 100);
    // A permanent block moves both marks, since nothing with a shorter life may lie above it. A
    // frame-lifetime block leaves permanentMark alone.
    EXPECT_EQ(a->frameMark, state);
    EXPECT_EQ(a->high, state);
    const uint32_t param = a->AllocFrameLifetime(40);
    EXPECT_EQ(param, state - 40);
    EXPECT_EQ(a->permanentMark, state);

    const uint32_t tmp = a->Take(kTempPolygons);
    EXPECT_EQ(tmp, param - 12);
    a->Give(kTempPolygons, tmp);
    EXPECT_EQ(a->Take(kTempPolygons), tmp);  // free list first
    const uint32_t kept = a->Take(kKeptRecords);
    EXPECT_EQ(kept, 60u);
    EXPECT_EQ(a->low, 60u + 68);

    // The freed vertex lies in the space about to be reclaimed. A list entry surviving the reset
    // would hand out memory that a later carve also covers.
    a->Give(kTempVertices, a->Take(kTempVertices));
    a->ResetHighEnd();
    EXPECT_EQ(a->high, param);
    EXPECT_EQ(a->freeList[kTempVertices], 0u);
    EXPECT_EQ(a->low, 60u + 68);  // kept end untouched

    a->Give(kKeptRecords, kept);
    a->ResetKeptEnd();
    EXPECT_EQ(a->low, 60u);
    EXPECT_EQ(a->freeList[kKeptRecords], 0u);

    // This drops the frame-lifetime block too: high goes from 3956 back to 3996, just below the
    // permanent one.
    a->ResetParameters();
    EXPECT_EQ(a->high, state);
    EXPECT_EQ(a->frameMark, state);
}

TEST_F(Arena, EndsMeetExactlyAndFailWithoutMoving) {
    // After the 60-byte header 24 bytes remain: a vertex takes 8 from the top and a polygon 12
    // from the bottom, which leaves 4.
    Make(60 + 24);
    EXPECT_NE(a->Take(kTempVertices), 0u);   // high: 76
    EXPECT_NE(a->Take(kKeptPolygons), 0u);   // low: 72
    EXPECT_EQ(a->Take(kKeptVertices), 0u);   // 72 + 8 > 76
    EXPECT_EQ(a->Take(kTempVertices), 0u);
    EXPECT_EQ(a->low, 72u);
    EXPECT_EQ(a->high, 76u);
    // The ends may touch but not cross, so a request for exactly the remaining room succeeds.
    EXPECT_NE(a->CarveLow(4), 0u);           // the last 4 bytes
    EXPECT_EQ(a->FreeBytes(), 0u);
}

TEST_F(Arena, AllocPolygonRingAndExhaustionGivesBack) {
    Polygon* p = AllocPolygon(3, *a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PolygonVertexCount(p, *a), 3);
    // The designated vertex is the first taken (highest address), so it reads last.
    const PolygonVertex* d = a->at(p->vertex);
    // The polygon record is carved first and its first vertex lies 8 bytes below it.
    EXPECT_EQ(a->ref(d).off, a->ref(p).off - 8);
    EXPECT_EQ(PolygonVertexCount(AllocPolygon(256, *a), *a), 256);

    // Room for the record and two vertices only.
    Make(60 + 12 + 16);
    // The third vertex finds no room, so the polygon and both vertices already taken must go back
    // to their lists.
    EXPECT_EQ(AllocPolygon(3, *a), nullptr);
    EXPECT_NE(a->freeList[kTempPolygons], 0u);
    EXPECT_NE(a->freeList[kTempVertices], 0u);
    Polygon* two = AllocPolygon(2, *a);  // the given-back records serve it
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(PolygonVertexCount(two, *a), 2);
    EXPECT_EQ(a->freeList[kTempVertices], 0u);
}

TEST_F(Arena, AddPolygonVertexMergesBelowFive) {
    Polygon* p = Poly({{0, 0}, {100, 0}});
    // Distance here is the sum of both differences: (2, 2) is 4 from the origin and merges, (3, 2)
    // is 5 and is added. The new vertex is compared with both neighbours in the ring, the last and
    // the first.
    struct Case { int x, y; bool added; } cases[] = {
        {100, 4, false},  // 4 from the last
        {2, 2, false},    // 4 from the first
        {3, 2, true},     // 5 from the first
    };
    for (const Case& c : cases) {
        const int before = PolygonVertexCount(p, *a);
        EXPECT_EQ(AddPolygonVertex(c.x, c.y, p, *a) != nullptr, c.added) << c.x << "," << c.y;
        EXPECT_EQ(PolygonVertexCount(p, *a), before + (c.added ? 1 : 0));
    }
    EXPECT_EQ(Ring(p), (std::vector<std::pair<int, int>>{{0, 0}, {100, 0}, {3, 2}}));
    EXPECT_EQ(p->minX, 0);
    EXPECT_EQ(p->maxX, 100);
    // The bounds follow only vertices that were added; the merged (100, 4) must not raise this to
    // 4.
    EXPECT_EQ(p->maxY, 2);
}

TEST_F(Arena, CopiesKeepTheCyclicOrderAndEnd) {
    Polygon* p = Poly({{0, 0}, {100, 0}, {100, 50}, {0, 60}});
    Polygon* kept = KeepPolygon(p, *a);
    Polygon* clone = ClonePolygon(p, *a);
    ASSERT_TRUE(kept && clone);
    // Kept copies live at the low end and survive a reset of the high end; clones are temporary
    // and do not.
    EXPECT_LT(a->ref(kept).off, a->low);
    EXPECT_GE(a->ref(clone).off, a->high);
    // Same cycle; the copy's designated vertex is the one before the source's.
    const auto src = Ring(p);
    const std::vector<std::pair<int, int>> rotated = {src[3], src[0], src[1], src[2]};
    EXPECT_EQ(Ring(kept), rotated);
    EXPECT_EQ(Ring(clone), rotated);
    EXPECT_EQ(kept->maxY, 60);

    // A kept copy that runs out of room gives its records back to the kept lists.
    Make(60 + 12 + 8 * 4 + 12 + 8 * 3);
    // The source takes 44 of the 80 bytes. The copy needs 44 as well but finds 36, enough for its
    // record and three vertices, and fails on the fourth.
    p = Poly({{0, 0}, {100, 0}, {100, 50}, {0, 60}});
    EXPECT_EQ(KeepPolygon(p, *a), nullptr);
    EXPECT_NE(a->freeList[kKeptPolygons], 0u);
    EXPECT_NE(a->freeList[kKeptVertices], 0u);
    FreePolygon(p, *a);
    // Freeing only lists the records; high stays where it was until a reset.
    EXPECT_EQ(a->high, a->frameMark - 44);
    EXPECT_NE(a->freeList[kTempPolygons], 0u);
}

TEST_F(Arena, BoundsAndArea) {
    Polygon* two = Poly({{10, 10}, {40, -5}});
    // Spoiled on purpose, so the right values can only come from a fresh pass over the vertices.
    // That pass runs even though two vertices give false.
    two->minX = two->maxX = 0;
    EXPECT_FALSE(UpdatePolygonBounds(two, *a));
    EXPECT_EQ(two->minX, 10);
    EXPECT_EQ(two->maxX, 40);
    EXPECT_EQ(two->minY, -5);

    Polygon* sq = Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_TRUE(UpdatePolygonBounds(sq, *a));
    EXPECT_EQ(PolygonArea(sq, *a), 100);
    Polygon* tri = Poly({{0, 0}, {9, 0}, {0, 9}});
    EXPECT_EQ(PolygonArea(tri, *a), 40);  // 40.5 rounded down
    // Full 16-bit span: the products need 64 bits.
    Polygon* big = Poly({{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}});
    // The true area is 65535 * 65535 = 4294836225, beyond a signed 32-bit result, so it is
    // clamped.
    EXPECT_EQ(PolygonArea(big, *a), INT32_MAX);
}

TEST_F(Arena, PointInPolygonTable) {
    // A diamond (single vertices at the side levels) and a trapezoid with
    // horizontal edges.
    Polygon* diamond = Poly({{0, -10}, {10, 0}, {0, 10}, {-10, 0}});
    Polygon* trap = Poly({{0, 0}, {20, 0}, {15, 10}, {5, 10}});
    // The answer is 0 outside, 1 inside and 2 on the border. The level cases matter most, because
    // a horizontal line through a vertex meets two edges at one point and must not count them
    // wrongly. The slanted edge runs from (0, 0) to (5, 10), so at y = 4 it passes x = 2.
    struct Case { const char* what; Polygon* p; int x, y, expect; } cases[] = {
        {"vertex", diamond, 10, 0, 2},
        {"vertex", diamond, 0, -10, 2},
        {"edge", diamond, 5, 5, 2},
        {"centre, level with two vertices", diamond, 0, 0, 1},
        {"left of the level of the side vertices", diamond, -20, 0, 0},
        {"right of the level of the side vertices", diamond, 20, 0, 0},
        {"level with the top vertex, left", diamond, -5, 10, 0},
        {"inside", diamond, 3, -3, 1},
        {"outside corner", diamond, 6, 6, 0},
        {"bottom edge", trap, 10, 0, 2},
        {"top edge end", trap, 5, 10, 2},
        {"left of the bottom edge", trap, -3, 0, 0},
        {"left of the top edge", trap, 2, 10, 0},
        {"inside", trap, 10, 5, 1},
        {"slanted edge", trap, 2, 4, 2},
        {"left of the slanted edge", trap, 1, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointInPolygon(c.x, c.y, c.p, *a), c.expect) << c.what << " (" << c.x << "," << c.y << ")";
}
