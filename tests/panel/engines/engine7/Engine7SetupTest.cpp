/*
 * Tests that drive the engine's set-up directly, without the product host. Each engine is built
 * from the bytes of a small beam pattern and a parameter record, and Init's return code and the
 * state it leaves are then compared with worked values. One group breaks a valid pattern or record
 * in one place at a time and expects a particular refusal code; another changes parameters and
 * reads back limits, areas and option flags. The last test feeds frames after Init and follows the
 * timing, the status words and the exchange of the two frame buffers.
 */
#include <gtest/gtest.h>

#include "Engine7Pattern.h"

#include <functional>

using namespace engine7test;
using namespace panel::engine;
namespace e7 = panel::engine::engine7;

namespace {

TEST(Engine7Init, ViewsBeamsFramesAndEdges)
{
    Direct d(DensePattern().bytes);
    ASSERT_EQ(d.Init(), 0);
    const State& s = d.state();
    EXPECT_EQ(s.beamCount, 128);
    EXPECT_EQ(s.pitch, 64);
    // The edge band is ten pitches wide, 10 * 64 = 640 units.
    EXPECT_EQ(s.edgeBandX0, s.activeX0 + 640);
    EXPECT_EQ(s.halfPitch, 32);
    // 16 + 15 + 15 + 12 + 11 + 11 beams are listed; the rest are in no view.
    for (uint32_t i = 0; i < s.beamCount; ++i)
        EXPECT_EQ(d.beams()[i], i < 80 ? e7::beam::kNotLearned : e7::beam::kNotLearned | e7::beam::kInNoView) << i;
    // Feed exchanges the two buffers, so both must start out the same. The status word joins a
    // state in its top three bits with a zone mask in bits 1 to 28; bit 0 stays clear.
    for (FrameBuffer* f : {d.context.currentFrame, d.context.spareFrame}) {
        EXPECT_EQ(f->marker, 123);
        EXPECT_EQ(f->length, 128);
        EXPECT_EQ(f->status, 0xE0000000u | 0x1FFFFFFEu);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 4, 0u);
    }
    EXPECT_EQ(s.statusCounter, 1500);
    EXPECT_EQ(s.frameInterval, 10);
    // Straight views are closed; slanted ones after the first open both ends.
    EXPECT_EQ(d.view(true, 0)->startEdge, 1);
    EXPECT_EQ(d.view(true, 0)->endEdge, 1);
    // The low bits carry the view's type, 0x40 marks an open first end and 0x80 an open last end.
    EXPECT_EQ(d.view(true, 1)->startEdge, 2 | 0x40);
    EXPECT_EQ(d.view(true, 1)->endEdge, 2 | 0x80);
    EXPECT_EQ(d.view(false, 2)->startEdge, 6 | 0x40);
    EXPECT_EQ(d.view(false, 0)->positions, 12);
    EXPECT_EQ(d.view(false, 0)->step, 64);
}

// One row of the refusal table: a change to an otherwise valid pattern and the code Init must then
// return. A null edit leaves the pattern valid.
struct Edit {
    const char* name;
    std::function<void(beamsim::BuiltPattern&)> edit;
    uint8_t expect;
};

// Builds a fresh pattern for every call, so one row's damage can't leak into the next. `size` is
// the buffer the engine gets to work in, not the length of the pattern.
uint8_t InitWith(const Edit& e, size_t size = 46080)
{
    beamsim::BuiltPattern p = DensePattern();
    if (e.edit)
        e.edit(p);
    Direct d(p.bytes, Config{}.Bytes(), 10, size);
    return d.Init();
}

// Code 3 answers a wrong version byte, table marker or section tag. Code 4 answers sizes, counts,
// lists and view records that don't hold together, a view's own marker among them. Code 5 means
// the buffer is too small.
TEST(Engine7Init, RefusalsTable)
{
    // Offsets: geometry header at section 3 + 4, table part after it, the
    // first view record at view part + 4 with its entries from + 10.
    auto geo = [](beamsim::BuiltPattern& p) { return p.section3 + 4; };
    auto view = [](beamsim::BuiltPattern& p) { return p.viewPart + 4; };
    // Entries are 16-bit words, low byte first, with the beam index in the low 14 bits. The rows
    // therefore reach the flags through the second byte: 0x40 there is 0x4000 (extra beam) and
    // 0x80 is 0x8000 (one-end step).
    auto entry = [&](beamsim::BuiltPattern& p, int k) { return view(p) + 10 + 2 * k; };
    const Edit cases[] = {
        {"valid, geometry header of 30 bytes", nullptr, 0},
        {"version byte", [](auto& p) { p.bytes[1] = 2; }, 3},
        {"geometry header of 29 bytes", [](auto& p) { p.bytes[p.section3 + 1] = 29; }, 4},
        {"pitch 0", [&](auto& p) { p.bytes[geo(p) + 1] = 0; }, 4},
        {"pitch in tenths 0", [&](auto& p) { p.bytes[geo(p)] = 0; }, 4},
        {"touch area of no width", [&](auto& p) { Put16(p.bytes, geo(p) + 24, 0); }, 4},
        {"29 zone cells", [&](auto& p) { p.bytes[geo(p) + 28] = 29; p.bytes[geo(p) + 29] = 1; }, 4},
        {"16 x 16 zone cells wrap to none", [&](auto& p) { p.bytes[geo(p) + 28] = 16; p.bytes[geo(p) + 29] = 16; }, 0},
        {"table part of 345 bytes", [](auto& p) { Put16(p.bytes, p.section3 + 2, 345); }, 4},
        {"table marker 0xB0B1", [&](auto& p) { p.bytes[geo(p) + 30] = 0xB1; }, 3},
        {"view with flag bit 7", [&](auto& p) { p.bytes[view(p)] = 0x80; }, 4},
        {"view marker", [&](auto& p) { p.bytes[view(p) + 8] = 0; }, 4},
        {"extra beam without half-step flags", [&](auto& p) { p.bytes[entry(p, 1) + 1] |= 0x40; }, 4},
        {"extra beam first", [&](auto& p) { p.bytes[view(p)] = 2; p.bytes[entry(p, 0) + 1] |= 0x40; }, 4},
        {"extra beam after a one-end step",
         [&](auto& p) { p.bytes[view(p)] = 2; p.bytes[entry(p, 1) + 1] |= 0x80; p.bytes[entry(p, 2) + 1] |= 0x40; }, 4},
        {"one extra beam where flag bit 2 asks for two",
         [&](auto& p) { p.bytes[view(p)] = 4; p.bytes[entry(p, 1) + 1] |= 0x40; }, 4},
        {"beam index beyond the count", [&](auto& p) { Put16(p.bytes, entry(p, 3), 200); }, 4},
        {"view beam count", [](auto& p) { Put16(p.bytes, p.viewPart, 127); }, 4},
        {"view part cut in an entry list",
         [](auto& p) {
             // Keeps the 4-byte head, the 10-byte record and three of the first view's 16 entries.
             // The two stored lengths are shortened to match, so the row is about the entry list
             // and not about a length that disagrees with the bytes.
             const uint32_t cut = p.viewPart + 4 + 10 + 6;
             p.bytes.resize(cut);
             Put32(p.bytes, 2, cut);
             Put32(p.bytes, 26, cut - p.section3);
         },
         4},
        {"list 2 ending in 0xFFFFFFFE",
         [](auto& p) {
             // The record gives list 2's offset from section 2 and its count of 32-bit words; the
             // end word follows those words, at l2 + 4 * c. Only its low byte is changed.
             const uint32_t rec = p.section2 + 4;
             const uint32_t l2 = p.bytes[rec + 8] | p.bytes[rec + 9] << 8;
             const uint32_t c = p.bytes[rec + 12] | p.bytes[rec + 13] << 8;
             p.bytes[p.section2 + l2 + 4 * c] = 0xFE;
         },
         4},
        {"list 1 running into list 2",
         [](auto& p) {
             // The count at rec + 12 serves both lists, so raising it by one makes list 1 reach
             // into list 2.
             const uint32_t rec = p.section2 + 4;
             p.bytes[rec + 12] += 1;
         },
         4},
        {"byte C above 32", [](auto& p) { p.bytes[p.section2 + 4 + 2] = 33; }, 4},
        {"section 3 tag", [](auto& p) { p.bytes[p.section3] = 0xB1; }, 3},
    };
    for (const Edit& e : cases)
        EXPECT_EQ(InitWith(e), e.expect) << e.name;
    // The pattern is valid here and only the buffer shrinks.
    EXPECT_EQ(InitWith({"header only", nullptr, 0}, 64), 5);
    EXPECT_EQ(InitWith({"small buffer", nullptr, 0}, 1200), 5);
}

TEST(Engine7Init, HalfStepRunsCountOnePosition)
{
    struct Case {
        uint8_t flags;
        int extra;   // entries after the first marked 0x4000
        int positions;
    };
    // A run of marked entries counts as one position. Of 16 entries, one marked leaves 16, while
    // entries 1 and 2 marked give 16 - 2 + 1 = 15.
    const Case cases[] = {{2, 1, 16}, {4, 2, 15}, {2, 0, 16}};
    for (const Case& c : cases) {
        beamsim::BuiltPattern p = DensePattern();
        p.bytes[p.viewPart + 4] = c.flags;
        // Starts at entry 1 because a view may not begin with an extra beam; that is refused with
        // code 4.
        for (int k = 1; k <= c.extra; ++k)
            p.bytes[p.viewPart + 4 + 10 + 2 * k + 1] |= 0x40;
        Direct d(p.bytes);
        ASSERT_EQ(d.Init(), 0) << int(c.flags);
        const e7::ScanView& v = *d.view(true, 0);
        EXPECT_EQ(v.positions, c.positions) << int(c.flags);
        // Half steps: a half pitch per extra beam, a quarter pitch first.
        EXPECT_EQ(v.stepExtra, 32);
        // The flags alone halve the step from 64: the case without any extra beam expects the same
        // values.
        EXPECT_EQ(v.step, 32);
        EXPECT_EQ(v.stepOffset, 16);
    }
}

TEST(Engine7Init, ZoneCellsPointAtTheirRowAndColumn)
{
    Direct d(DensePattern().bytes);
    ASSERT_EQ(d.Init(), 0);
    const State& s = d.state();
    ASSERT_EQ(s.zoneCols, 5);
    ASSERT_EQ(s.zoneRows, 5);
    // Cells are stored row by row, so cell (2, 3) is number 2 * 5 + 3 = 13.
    const e7::ZoneCell* cells = d.arena().at(s.zoneCells);
    EXPECT_EQ((s.zoneCellsEnd.off - s.zoneCells.off) / sizeof(e7::ZoneCell), 25u);
    // Cell (2, 3): row byte 2, column byte rows + 3; enable bytes rounded to 12.
    EXPECT_EQ(cells[13].row.off, s.zoneEnable.off + 2);
    EXPECT_EQ(cells[13].column.off, s.zoneEnable.off + 5 + 3);
    EXPECT_EQ(s.zoneEnableEnd.off - s.zoneEnable.off, 12u);
    EXPECT_EQ(cells[13].counter, 0);
}

// Packs a nine-byte rectangle record: four 16-bit edges, then the contact limit. The edges go
// left, right, top, bottom, so both horizontal ones come first.
std::vector<uint8_t> TouchRect(int16_t l, int16_t r, int16_t t, int16_t b, uint8_t max)
{
    std::vector<uint8_t> v(9, 0);
    Put16(v, 0, uint16_t(l));
    Put16(v, 2, uint16_t(r));
    Put16(v, 4, uint16_t(t));
    Put16(v, 6, uint16_t(b));
    v[8] = max;
    return v;
}

TEST(Engine7Params, SensitivityGrades)
{
    // The threshold doesn't rise steadily with the grade. Grades 11 and 89 fit grade * 128 / 100
    // rounded down (14 and 113), but 10 and 90 have values of their own, and 0 and 100 both give
    // 38.
    const std::pair<uint8_t, uint8_t> cases[] = {{10, 32}, {90, 76}, {11, 14}, {89, 113}, {0, 38}, {100, 38}};
    for (auto [grade, threshold] : cases) {
        Config c;
        c.grade = grade;
        Direct d(DensePattern().bytes, c.Bytes());
        ASSERT_EQ(d.Init(), 0);
        EXPECT_EQ(d.state().blockThreshold, threshold) << int(grade);
    }
}

TEST(Engine7Params, AreasOptionsAndItems)
{
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        std::function<void(const State&, const EngineContext&)> check;
    };
    const Case cases[] = {
        {"defaults",
         nullptr,
         [](const State& s, const EngineContext&) {
             EXPECT_EQ(s.killTime, -1);
             EXPECT_EQ(s.maxArea, -1);
             EXPECT_EQ(s.touchLimit, 10);
             EXPECT_EQ(s.axisMaskOn, 0xFF);
             EXPECT_EQ(s.rightButtonOn, 0);
         }},
        {"sizes: 2 mm and 40 mm at 64 units per 4 mm",
         [](Config& c) { c.minSize = 2; c.maxSize = 40; },
         [](const State& s, const EngineContext&) {
             // 64 units per 4 mm is 16 units per mm, so 2 mm is 32 units and the limit is 16 * 32
             // = 512.
             EXPECT_EQ(s.minArea, 64 * 32 * 10 / 40);  // 512
             EXPECT_EQ(s.minArea2, 512 * 2);           // a² = 4096 is not below 512
             EXPECT_EQ(s.maxArea, 64 * 640 * 10 / 40);
             // 40 mm is 640 units, which gives 10240; the second limit is one squared pitch lower,
             // 10240 - 4096 = 6144.
             EXPECT_EQ(s.maxArea2, 64 * 640 * 10 / 40 - 64 * 64);
         }},
        {"largest size 0xFFFF", [](Config& c) { c.maxSize = 0xFFFF; },
         [](const State& s, const EngineContext&) { EXPECT_EQ(s.maxArea, -1); }},
        {"palm", [](Config& c) { c.maxSize = 40; c.fun |= 1u << 20; },
         [](const State& s, const EngineContext&) { EXPECT_EQ(s.maxArea, -1); }},
        {"options off",
         [](Config& c) { c.fun = (1u << 24); },
         [](const State& s, const EngineContext&) {
             // The edit assigns `fun` instead of adding a bit, so the default options go too. A
             // hold-off of -1 keeps the automatic re-learn from ever starting.
             EXPECT_EQ(s.axisMaskOn, 0);
             EXPECT_EQ(s.areaMaskOn, 0);
             EXPECT_EQ(s.relearnHoldOff, -1);
             EXPECT_EQ(s.doubleTapRadiusSq, 0u);
         }},
        {"kill time and touch limit items",
         [](Config& c) { c.items = {2, 2, 30, 0, 4, 1, 3}; },
         [](const State& s, const EngineContext& ctx) {
             // An item is a tag, a length and a value, low byte first. Tag 2 holds 30, stored
             // times 1000; tag 4 sets the touch limit, which must reach the context as well as the
             // state.
             EXPECT_EQ(s.killTime, 30000);
             EXPECT_EQ(s.touchLimit, 3);
             EXPECT_EQ(ctx.touchLimit, 3);
         }},
        {"touch limit 0 or not below the limit changes nothing",
         [](Config& c) { c.items = {4, 1, 0, 4, 1, 10, 4, 1, 12}; },
         [](const State& s, const EngineContext&) { EXPECT_EQ(s.touchLimit, 10); }},
        // A tag of 0x80 or above has a 16-bit length: a 300-byte button
        // group item is skipped whole and the item after it is read.
        {"item 0x80 with a 16-bit length",
         [](Config& c) {
             c.items = {0x80, 0x2C, 0x01};
             // The filler 4 is also the touch limit tag, so a walk that landed inside this item
             // would take its bytes for further items. The limit 2 comes from the item placed
             // right behind it.
             c.items.resize(3 + 300, 4);
             c.items.insert(c.items.end(), {4, 1, 2});
         },
         [](const State& s, const EngineContext&) { EXPECT_EQ(s.touchLimit, 2); }},
        {"an item running past the end stops the walk",
         [](Config& c) { c.items = {4, 1, 2, 2, 9, 1}; },
         [](const State& s, const EngineContext&) {
             // The second item claims nine bytes with one left. What was read before it stays
             // applied, and the kill time keeps its unset value.
             EXPECT_EQ(s.touchLimit, 2);
             EXPECT_EQ(s.killTime, -1);
         }},
    };
    for (const Case& c : cases) {
        Config cfg;
        if (c.edit)
            c.edit(cfg);
        Direct d(DensePattern().bytes, cfg.Bytes());
        // The checks sit in lambdas shared by no loop index, so the trace is what names the
        // failing case.
        SCOPED_TRACE(c.name);
        ASSERT_EQ(d.Init(), 0);
        c.check(d.state(), d.context);
    }
}

TEST(Engine7Params, TouchRectsAndCalRects)
{
    Config cfg;
    // Logical 0..0x7FFF maps onto the 1024 x 768 touch area at (-512, -384).
    cfg.touchRects = {TouchRect(0, 16383, 0, 16383, 1), TouchRect(16384, 32767, 0, 32767, 2),
                      TouchRect(100, 50, 0, 10, 3)};
    cfg.fun |= 1u << 11;  // CalCoord
    std::vector<uint8_t> good(60, 0), bad(60, 0);
    for (auto* r : {&good, &bad}) {
        Put32(*r, 20, 1920);
        Put32(*r, 24, 1080);
        Put32(*r, 36, 1920);
        Put32(*r, 40, 1080);
    }
    bad[11] = 4;  // MonitorRotate above 3
    // Bad and good records alternate to show that a bad one is passed over without ending the
    // walk.
    cfg.calRects = {bad, good, bad, good};
    Direct d(DensePattern().bytes, cfg.Bytes());
    // An invalid CalRect is reported after everything else was applied.
    EXPECT_EQ(d.Init(), 102);
    // A second load returns the same code, and the count below is still two: loading rebuilds the
    // lists and doesn't append to them.
    EXPECT_EQ(TouchEngine7::LoadParams(d.context), 102);
    const State& s = d.state();
    int areas = 0;
    for (const e7::CalArea* a = d.arena().at(s.calAreas); a; a = d.arena().at(a->next))
        ++areas;
    EXPECT_EQ(areas, 2);
    EXPECT_EQ(s.calScale, 8191 / 1920);
    const e7::TouchRectArea* first = d.arena().at(s.touchRects);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->maxContacts, 2);  // reverse order; the empty one is left out
    // 16384 * 1024 / 32767 rounds down to 512, so this edge lies at 0, the middle of the touch
    // area.
    EXPECT_EQ(first->left, 16384 * 1024 / 32767 - 512);
    EXPECT_EQ(first->right, 512);
    const e7::TouchRectArea* second = d.arena().at(first->next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->maxContacts, 1);
    EXPECT_EQ(second->top, -384);
    EXPECT_EQ(d.arena().at(second->next), nullptr);
}

TEST(Engine7Params, BadRecordsKeepTheEngineReset)
{
    std::vector<uint8_t> marker = Config{}.Bytes();
    marker[2] = 0xB3;
    Direct a(DensePattern().bytes, marker);
    EXPECT_EQ(a.Init(), 101);
    // A refused parameter record still leaves a usable state with default values, unlike a refused
    // pattern, whose state these tests never read.
    ASSERT_NE(a.context.state, nullptr);
    EXPECT_EQ(a.state().touchLimit, 10);
    std::vector<uint8_t> many = Config{}.Bytes();
    many[25] = 33;
    EXPECT_EQ(Direct(DensePattern().bytes, many).Init(), 103);
    // A stated length beyond the bytes the host holds.
    std::vector<uint8_t> longer = Config{}.Bytes();
    // The first two bytes state the record's own length.
    Put16(longer, 0, uint16_t(longer.size() + 10));
    EXPECT_EQ(Direct(DensePattern().bytes, longer).Init(), 103);
    // Marked but shorter than the fixed part: a count fault, not a marker fault.
    std::vector<uint8_t> shortRecord = Config{}.Bytes();
    shortRecord.resize(27);
    Put16(shortRecord, 0, 27);
    EXPECT_EQ(Direct(DensePattern().bytes, shortRecord).Init(), 103);
    // With both faults present the marker decides the code, so it is judged before the length.
    shortRecord[2] = 0;
    EXPECT_EQ(Direct(DensePattern().bytes, shortRecord).Init(), 101);
}

TEST(Engine7Feed, IntervalWordsAndSwap)
{
    Direct d(DensePattern().bytes);
    ASSERT_EQ(d.Init(), 0);
    State& s = d.state();
    struct Step {
        uint32_t time;
        uint8_t interval;
    };
    // 1000 from 0 is too far; 1007 gives 7; equal, earlier and 255 ms later keep it.
    const Step steps[] = {{1000, 10}, {1007, 7}, {1007, 7}, {1003, 7}, {1258, 7}, {1270, 12}};
    for (const Step& st : steps) {
        // Both pointers are taken before Feed, which swaps them. The spare buffer plays the newly
        // arrived frame.
        FrameBuffer* spare = d.context.spareFrame;
        FrameBuffer* current = d.context.currentFrame;
        spare->timeStamp = st.time;
        spare->status = 0x40000000u | 0x6u;
        s.statusWord = 0x20000000u;
        s.zoneMask = 0x10u;
        TouchEngine7::Feed(d.context);
        EXPECT_EQ(s.frameInterval, st.interval) << st.time;
        EXPECT_EQ(s.lastFrameTime, st.time);
        EXPECT_EQ(s.deviceStatus, 0x40000000u);
        EXPECT_EQ(s.deviceZoneMask, 0x6u);
        EXPECT_EQ(d.context.currentFrame, spare);
        EXPECT_EQ(d.context.spareFrame, current);
        // The engine's own status and zones go out in the buffer that was current: 0x20000000 |
        // 0x10.
        EXPECT_EQ(current->status, 0x20000010u);
        // The levels are used in place in the new frame, so this pointer must follow each swap.
        EXPECT_EQ(s.frameLevels, spare->data);
    }
}

} // namespace
