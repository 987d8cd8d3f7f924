// Candidate resolution of TouchEngine6 on hand-made matrices: small
// candidates crowded out, merging across cells, lone candidates judged by
// their neighbours.
#include <gtest/gtest.h>

#include "Engine6Fixtures.h"

#include <algorithm>
#include <vector>

using namespace engine6test;
using namespace panel::engine;
using namespace panel::engine::engine6;

namespace {

// Pitch 10: mergeGap 5, mergeSlack 100, neighbourReach 200. Cells of
// 100 × 100, row by row.
struct Grid {
    Engine e{MakePattern([] { Spec s; s.nx = 40; s.ny = 40; return s; }()).bytes};

    Grid(int cols, int rows) {
        State& s = e.state();
        EngineArena& a = s.arena();
        ResetClipFrame(*s.clip);
        s.touches = {};
        s.regions = {};
        s.shadowViews = {};
        const uint32_t off = a.CarveHigh(uint32_t(sizeof(MatrixCell)) * cols * rows);
        s.matrix = Ref<MatrixCell>(off);
        s.matrixEnd = Ref<MatrixCell>(off + uint32_t(sizeof(MatrixCell)) * cols * rows);
        s.matrixCols = uint16_t(cols);
        s.matrixRows = uint16_t(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                Cells(s)[r * cols + c] = MatrixCell{int16_t(100 * c), int16_t(100 * r), int16_t(100 * c + 99),
                                                    int16_t(100 * r + 99), uint16_t(c), uint16_t(r), {}, {}};
    }
    // A candidate with a box polygon in a cell; `own` exclusive solid
    // shadows and `shared` solid ones some other candidate also uses.
    Candidate* Add(int cell, int x0, int y0, int x1, int y1, int own, int shared = 0, bool nearTouch = false) {
        State& s = e.state();
        EngineArena& a = s.arena();
        auto* c = a.at(Ref<Candidate>(a.Take(kTempEdges)));
        *c = Candidate{};
        Polygon* p = BoxPolygon(a, x0, y0, x1, y1);
        OrientPositive(*p, a);
        c->polygon = a.ref(p);
        c->area = uint32_t(PolygonArea(p, a));
        c->marks = nearTouch ? 1 : 0;
        for (int k = 0; k < own + shared; ++k)
            AddShadow(a, *c, Shadow{0, 0, 0, 0, uint8_t(k < own ? 1 : 2), 1, 2, 0});
        c->solidShadows = uint8_t(own + shared);
        c->ownShadows = uint8_t(own);
        MatrixCell& m = Cells(s)[cell];
        c->next = m.candidates;
        m.candidates = a.ref(c);
        return c;
    }
    // The areas of the regions left, ascending.
    std::vector<uint32_t> Resolve() {
        State& s = e.state();
        ResolveCandidates(s);
        std::vector<uint32_t> out;
        for (Candidate* c = s.arena().at(s.regions); c; c = s.arena().at(c->next))
            out.push_back(c->area);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(Engine6Resolve, ASmallCandidateCrowdedByMuchLargerNeighboursIsDropped) {
    // D (8 × 8 = 64, one own shadow: weakness 2) in cell 0 of a 2 × 2 grid;
    // neighbours of 20 × 20 (more than twice D: 2 each) or 10 × 10 (1 each).
    struct Case { const char* name; int neighbours; int side; bool nearTouch; bool dropped; };
    const Case cases[] = {
        {"three much larger", 3, 20, false, true},
        {"two much larger", 2, 20, false, false},   // 4 is not above 5 while D has an own shadow
        {"three a little larger", 3, 10, false, false},
        {"near a touch", 3, 20, true, false},     // weakness 1
    };
    for (const Case& c : cases) {
        Grid g(2, 2);
        g.Add(0, 40, 40, 48, 48, 1, 0, c.nearTouch);
        const int at[3][2] = {{140, 40}, {40, 140}, {140, 140}};
        for (int k = 0; k < c.neighbours; ++k)
            g.Add(k + 1, at[k][0], at[k][1], at[k][0] + c.side, at[k][1] + c.side, 2);
        const std::vector<uint32_t> left = g.Resolve();
        EXPECT_EQ(left.size(), size_t(c.neighbours + (c.dropped ? 0 : 1))) << c.name;
        EXPECT_EQ(std::count(left.begin(), left.end(), 64u), c.dropped ? 0 : 1) << c.name;
    }
}

TEST(Engine6Resolve, AcrossCellsAnOverlapMustExceedACandidateWhereWithinACellItMayEqualIt) {
    // E (10 × 10 = 100 = mergeSlack) lies inside C (20 × 20): the overlap is
    // exactly E's area. Within one cell they merge; across two cells only an
    // overlap above E's area (or the slack) merges.
    struct Case { const char* name; bool sameCell; int ex0; std::vector<uint32_t> left; };
    const Case cases[] = {
        {"one cell, overlap equals E", true, 45, {400}},
        {"two cells, overlap equals E", false, 45, {100, 400}},
        {"two cells, E sticking out", false, 55, {100, 400}},
    };
    for (const Case& c : cases) {
        Grid g(2, 1);
        g.Add(0, 40, 40, 60, 60, 2);
        g.Add(c.sameCell ? 0 : 1, c.ex0, 45, c.ex0 + 10, 55, 2);
        EXPECT_EQ(g.Resolve(), c.left) << c.name;
    }
    // Overlap above the slack merges across cells; the larger keeps E's shadows.
    Grid g(2, 1);
    Candidate* big = g.Add(0, 40, 40, 70, 70, 2);
    g.Add(1, 45, 45, 60, 60, 2);
    EXPECT_EQ(g.Resolve(), std::vector<uint32_t>{900});
    EXPECT_EQ(big->ownShadows, 4);
}

TEST(Engine6Resolve, ALoneCandidateBetweenLargerNeighboursWithShadowsOfTheirOwnIsDropped) {
    // D (12 × 12) without an own shadow in cell 0, X (15 × 15) to its right,
    // Y (15 × 15) below it: larger, but not twice D, so nothing crowds D out
    // before it is judged.
    struct Case { const char* name; bool dNear; int neighbourOwn; bool dropped; };
    const Case cases[] = {
        {"neighbours with own shadows", false, 2, true},
        {"D near a live touch", true, 2, false},
        {"neighbours without own shadows", false, 0, false},
    };
    for (const Case& c : cases) {
        Grid g(2, 2);
        g.Add(0, 40, 40, 52, 52, 0, 2, c.dNear);
        g.Add(1, 140, 40, 155, 55, c.neighbourOwn, 2 - c.neighbourOwn);
        g.Add(2, 40, 140, 55, 155, c.neighbourOwn, 2 - c.neighbourOwn);
        const std::vector<uint32_t> left = g.Resolve();
        EXPECT_EQ(std::count(left.begin(), left.end(), 144u), c.dropped ? 0 : 1) << c.name;
    }
}

} // namespace
