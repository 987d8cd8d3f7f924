/*
 * Checks how the type 8 engine reads its pattern and settings before the first frame. The first
 * tests call single setup steps on small hand-made byte records: scan groups, the zone cell table,
 * the input block count and the arena allocations. The later ones run the whole Init on a
 * simulated pattern, with single bytes damaged or with calibration records and tagged items added
 * to the settings. Refusals are told apart by their result codes, and limits are mostly tried at
 * the last accepted value and the first refused one.
 */
#include <gtest/gtest.h>

#include "TouchEngine8Setup.h"

#include <algorithm>
#include <vector>

using namespace panel::engine;
using namespace panel::engine::engine8;

namespace {

// Writes low byte first, so 0x1234 is stored as 34 12. The vector must already reach at + 1, since
// nothing is grown here.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

// Section 2 of type 8: head, group records (gain bytes, u16 count), the
// beam entries with their group index at byte 5, then the end mark.
std::vector<uint8_t> Section2(const std::vector<uint16_t>& groupBeams, int badGroupAt = -1, bool endMark = true)
{
    const size_t g = groupBeams.size();
    size_t beams = 0;
    for (uint16_t n : groupBeams)
        beams += n;
    // One entry more than there are beams leaves room for the end mark. Groups of 5 and 3 beams
    // give 4 + 12 + 22 * 9 = 214 bytes.
    std::vector<uint8_t> s(4 + 6 * g + 22 * (beams + 1));
    s[1] = 0x11;
    s[2] = 0x22;
    s[3] = uint8_t(g);
    // Runs on across all groups, so after the loop it stands at the end mark's entry: 16 + 22 * 8
    // = 192 for groups of 5 and 3.
    size_t e = 4 + 6 * g;
    for (size_t i = 0; i < g; ++i) {
        s[4 + 6 * i] = 8;
        s[4 + 6 * i + 2] = 32;
        s[4 + 6 * i + 3] = 32;
        Put16(s, 4 + 6 * i + 4, groupBeams[i]);
        for (uint16_t k = 0; k < groupBeams[i]; ++k, e += 22)
            s[e + 5] = uint8_t(i);
    }
    // Valid indexes are 0 to g - 1, so g is the smallest one that names no group.
    if (badGroupAt >= 0)
        s[4 + 6 * g + 22 * size_t(badGroupAt) + 5] = uint8_t(g);
    // Leaving the mark out keeps its entry as zeros and the length unchanged, so the refusal comes
    // from the missing mark and not from a short section.
    if (endMark) {
        Put16(s, e, 0xFFFF);
        Put16(s, e + 2, 0xFFFF);
    }
    return s;
}

} // namespace

TEST(Engine8Setup, ScanGroupsAreValidatedInPlace)
{
    EngineContext c;
    c.touchLimit = 10;
    uint16_t beams = 0;
    auto s = Section2({5, 3});
    ASSERT_EQ(ParseScanGroups(s.data(), uint32_t(s.size()), c, beams), 0);
    EXPECT_EQ(beams, 8);
    EXPECT_EQ(c.touchLimit, 10);  // head byte 0 is not copied over the touch limit
    EXPECT_EQ(c.groupHeader[1], 0x11);
    EXPECT_EQ(c.groupHeader[3], 2);
    // Both pointers lead into the section itself, 4 bytes of head and then 2 * 6 bytes of group
    // records, so the section must outlive the context's use of them.
    EXPECT_EQ(c.scanGroups, s.data() + 4);
    EXPECT_EQ(c.beamWords, s.data() + 16);

    struct Case {
        const char* what;
        std::vector<uint8_t> section;
    };
    auto gainHigh = Section2({5, 3});
    gainHigh[4 + 6] = 9;
    auto gain3High = Section2({5, 3});
    gain3High[4 + 3] = 33;
    auto shortBy1 = Section2({5, 3});
    shortBy1.pop_back();
    auto earlyMark = Section2({5, 3});
    // Entry 7 is the last of the eight beams, counted from 0, so the mark comes one entry too
    // soon.
    Put16(earlyMark, 4 + 12 + 22 * 7, 0xFFFF);
    Put16(earlyMark, 4 + 12 + 22 * 7 + 2, 0xFFFF);
    const Case bad[] = {
        {"group index 2", Section2({5, 3}, 6)},
        {"no end mark", Section2({5, 3}, -1, false)},
        {"gain byte 0 above 8", gainHigh},
        {"gain byte 3 above 32", gain3High},
        {"entries run past the section", shortBy1},
        {"end mark before the last beam", earlyMark},
        {"group records past the section", std::vector<uint8_t>{0, 0, 0, 3, 0, 0}},
        {"no head", std::vector<uint8_t>{0, 0}},
    };
    for (const Case& k : bad) {
        EngineContext bc;
        EXPECT_EQ(ParseScanGroups(k.section.data(), uint32_t(k.section.size()), bc, beams), 4) << k.what;
        // The count still holds 8 from the good parse when the first bad case runs, so 0 there
        // shows that a refusal clears it.
        EXPECT_EQ(beams, 0) << k.what;
    }
}

TEST(Engine8Setup, ZoneCellTable)
{
    struct Case {
        uint8_t columns, rows;
        uint32_t length;
        uint8_t result;
        uint32_t cells;
    };
    // A table needs 346 bytes plus 32 for each cell, so 16 x 8 cells need 346 + 4096. The product
    // may be at most 128, except that exactly 256 counts as no grid, just as 0 does.
    const Case cases[] = {
        {16, 8, 346 + 4096, 0, 128},
        {16, 8, 346 + 4095, 4, 0},
        {43, 3, 346 + 32 * 129, 4, 0},  // 129 cells
        {16, 16, 346, 0, 0},            // product 256: no grid
        {0, 5, 346, 0, 0},
        {17, 16, 346 + 32 * 128, 4, 0},  // 272 would wrap to 16 cells
        {2, 2, 345, 4, 0},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> t(std::max<uint32_t>(k.length, 2), 0);
        Put16(t, 0, kZoneTableMarker);
        // No case expects 99, so the check has to write the count even when it refuses the table.
        uint32_t cells = 99;
        EXPECT_EQ(CheckZoneCells(t.data(), k.length, k.columns, k.rows, cells), k.result)
            << int(k.columns) << "x" << int(k.rows);
        EXPECT_EQ(cells, k.cells) << int(k.columns) << "x" << int(k.rows);
    }
    std::vector<uint8_t> t(346, 0);
    // 2 x 2 cells would need 346 + 128 bytes, yet the result is 3 and not 4: the marker is judged
    // before the cell length.
    Put16(t, 0, 0xB0B1);
    uint32_t cells = 0;
    EXPECT_EQ(CheckZoneCells(t.data(), 346, 2, 2, cells), 3);
}

TEST(Engine8Setup, InputBlocksFollowTheBeamCount)
{
    // Beams are divided by 60, rounded up, and one block is added: 600 gives 10 + 1, and 61 gives
    // 2 + 1.
    EXPECT_EQ(InputBlockCount(600), 11u);
    EXPECT_EQ(InputBlockCount(0), 1u);
    EXPECT_EQ(InputBlockCount(1), 2u);
    EXPECT_EQ(InputBlockCount(60), 2u);
    EXPECT_EQ(InputBlockCount(61), 3u);
}

TEST(Engine8Setup, ZoneGridAndInputBlocksComeFromTheArena)
{
    // Kept small on purpose: the grid of 6 cells and 11 input blocks fit, while the larger
    // requests at the end must fail with 5.
    alignas(8) uint8_t buffer[2048];
    EngineArena* arena = EngineArena::Init(buffer, sizeof buffer, 64);
    ASSERT_NE(arena, nullptr);
    ZoneGrid grid;
    ASSERT_EQ(BuildZoneCells(*arena, 1000, 3, 2, 6, grid), 0);
    const ZoneCell8* z = arena->at(grid.first);
    EXPECT_EQ(arena->at(grid.end) - z, 6);
    EXPECT_EQ(grid.enableEnd.off - grid.enableBytes.off, 8u);  // 2 + 3 rounded up
    // Cell 4 is row 1, column 1: row bytes come first, then column bytes.
    EXPECT_EQ(z[4].rowEnable.off, grid.enableBytes.off + 1);
    EXPECT_EQ(z[4].columnEnable.off, grid.enableBytes.off + 2 + 1);
    // The record is an offset counted from the table's own offset, 1000 here: 1000 + 346 + 128 =
    // 1474.
    EXPECT_EQ(z[4].cellRecord, 1000u + 346 + 4 * 32);
    EXPECT_EQ(z[4].counter, 0);
    for (const uint8_t* e = arena->at(grid.enableBytes); e != arena->at(grid.enableEnd); ++e)
        EXPECT_EQ(*e, 0);

    EngineContext c;
    ASSERT_EQ(AllocInputBlocks(*arena, 600, c), 0);
    EXPECT_EQ(c.inputBlockCount, 11u);
    EXPECT_NE(c.inputBlocks, nullptr);
    EXPECT_EQ(AllocInputBlocks(*arena, 6000, c), 5);  // 101 blocks do not fit
    EXPECT_EQ(AllocInputBlocks(*arena, 65535, c), 5);  // would wrap the byte count
    EXPECT_EQ(BuildZoneCells(*arena, 0, 16, 8, 128, grid), 5);
}

#include "EngineRig.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine8.h"

TEST(Engine8Setup, InitRefusesPatternsThatWouldDivideByZeroOrOverrun)
{
    const beamsim::BuiltPattern base = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(8)).Build();
    // The geometry starts after section 3's 4-byte head, and head byte 1 gives the distance from
    // there to the zone table.
    const size_t geo = base.section3 + 4;
    const size_t table = geo + base.bytes[base.section3 + 1];
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint8_t>&, size_t geo, size_t table);
        uint8_t result;
    };
    // The cosines are 16-bit values from table + 2. Up to table + 94 there is room for 46 of them,
    // so angle index 46 is the first one past the end. Bytes 28 and 29 of the geometry are the
    // columns and rows.
    const Case cases[] = {
        {"as built", [](auto&, size_t, size_t) {}, 0},
        {"node width 0", [](auto& b, size_t g, size_t) { b[g] = 0; }, 4},
        {"pitch 1", [](auto& b, size_t g, size_t) { b[g + 1] = 1; }, 4},
        {"a cosine of 0", [](auto& b, size_t, size_t t) { Put16(b, t + 2 + 2 * 7, 0); }, 4},
        {"an angle past the table", [](auto& b, size_t, size_t t) { b[t + 94 + 3] = 46; }, 4},
        {"zone table marker", [](auto& b, size_t, size_t t) { Put16(b, t, 0x1234); }, 3},
        {"16 x 16 cells: no grid", [](auto& b, size_t g, size_t) { b[g + 28] = 16; b[g + 29] = 16; }, 0},
        {"17 x 16 cells", [](auto& b, size_t g, size_t) { b[g + 28] = 17; b[g + 29] = 16; }, 4},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> p = base.bytes;
        k.edit(p, geo, table);
        std::vector<uint8_t> config = DefaultPackedConfig('X');
        EngineContext c = beamsim::EngineContextFor(p, config);
        // Elements of 64 bits give the work memory 8-byte alignment, which a byte vector would not
        // promise.
        std::vector<uint64_t> work(46080 / 8);
        EXPECT_EQ(TouchEngine8::Init(c, reinterpret_cast<uint8_t*>(work.data()), 46080), k.result) << k.name;
        if (k.result == 0) {
            EXPECT_EQ(c.inputBlockCount, (base.beams.size() + 59) / 60 + 1) << k.name;
            EXPECT_NE(c.inputRecord, nullptr);
        }
    }
}

namespace {

// The engine set up on the simulator's type 8 pattern with the X defaults'
// fixed part, CalCoord on, the CalRects and then the tagged items given.
struct Loaded {
    // Pattern, settings and work memory are members beside the context, so the bytes handed to
    // Init live as long as the state read through St().
    beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(8)).Build();
    std::vector<uint8_t> config = DefaultPackedConfig('X');
    std::vector<uint64_t> work = std::vector<uint64_t>(46080 / 8);
    EngineContext c;
    uint8_t result = 0;

    Loaded(const std::vector<std::vector<uint8_t>>& calRects, const std::vector<uint8_t>& items)
    {
        // Cuts the defaults down to their fixed part; the CalRects must follow it directly, and
        // the items come after them.
        config.resize(28);
        config[25] = uint8_t(calRects.size());
        config[26] = 0;
        config[27] = 1;
        config[5] |= 1u << 3;  // FunSettings bit 11: CalCoord
        for (const auto& r : calRects)
            config.insert(config.end(), r.begin(), r.end());
        config.insert(config.end(), items.begin(), items.end());
        // Written last, because the total length is known only after both inserts.
        Put16(config, 0, uint16_t(config.size()));
        c = beamsim::EngineContextFor(pattern.bytes, config);
        result = TouchEngine8::Init(c, reinterpret_cast<uint8_t*>(work.data()), 46080);
    }
    const engine1::TouchEngine1State& St() const { return static_cast<engine8::TouchEngine8State*>(c.state)->core; }
};

// A CalRect with monitor and virtual sizes of 50 and every axis delta 0.
std::vector<uint8_t> CalRect(uint8_t rotation = 0, uint8_t virtualWidth = 50)
{
    std::vector<uint8_t> r(60, 0);
    for (size_t at : {20, 24, 40})
        r[at] = 50;
    // 50 is the smallest size accepted, as the 49 case shows.
    r[36] = virtualWidth;
    r[11] = rotation;
    return r;
}

} // namespace

TEST(Engine8Params, CalRectIgnoresAxisDeltas)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> rect;
        uint8_t result;
    };
    const Case cases[] = {
        {"every axis delta 0", CalRect(), 0},
        {"rotation 4", CalRect(4), 102},
        {"virtual width 49", CalRect(0, 49), 102},
    };
    for (const Case& k : cases) {
        Loaded e({k.rect}, {});
        EXPECT_EQ(e.result, k.result) << k.name;
        // The state is read after a refusal too, so Init must have set the context's state before
        // it judges the CalRects.
        EXPECT_EQ(bool(e.St().calAreas), k.result == 0) << k.name;
    }
}

TEST(Engine8Params, ItemsAreTagLengthData)
{
    // Tag 2 (3 s), tag 4 (limit 6), a button item with its 16-bit length
    // as the settings writer lays it out, then tag 4 again past it: all but
    // the button are applied, and the limit goes back into the context.
    Loaded e({}, {2, 2, 3, 0, 4, 1, 6, 0x80, 3, 0, 1, 2, 3, 4, 1, 4});
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.St().deadContactsKillTime, 3000u);
    // Proves the button's length is read as 16 bits. Read as one byte, the walk would go on at 3,
    // 4, an item of 4 bytes with only 2 left, and the limit would stay 6.
    EXPECT_EQ(e.St().touchLimit, 4);
    EXPECT_EQ(e.c.touchLimit, 4);
    EXPECT_FALSE(e.St().buttonGroups);

    // An item running past the record stops the walk.
    Loaded cut({}, {2, 2, 5, 0, 4, 3, 2});
    // The last item claims 3 bytes but has 1. Init still succeeds, the kill time set before it
    // stays, and the limit remains 10 instead of becoming 2.
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.St().deadContactsKillTime, 5000u);
    EXPECT_EQ(cut.St().touchLimit, 10);
}

TEST(Engine8Params, ButtonItemsAreSkippedAndCalRectsNeedNoAxisDeltas)
{
    // A valid CalRect, kill time 2 s, a button group item of 12-byte icon
    // entries with its 16-bit length, and a touch limit of 3.
    Loaded e({CalRect()}, {2, 2, 2, 0, 0x80, 8, 0, 1, 0, 0, 0, 4, 0, 16, 0, 4, 1, 3});
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.St().deadContactsKillTime, 2000u);
    // The limit is reached only if the walk steps over exactly the 8 data bytes of the button
    // item.
    EXPECT_EQ(e.St().touchLimit, 3);
    EXPECT_EQ(e.c.touchLimit, 3);
    EXPECT_TRUE(e.St().calAreas);
    EXPECT_FALSE(e.St().buttonGroups);
}
