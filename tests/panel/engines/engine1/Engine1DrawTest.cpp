/*
 * Checks what the engine draws into a debug overlay and which zone rows and columns it marks as
 * covered. The whole-frame tests attach an overlay to the state after Init, push synthetic touch
 * frames and inspect the overlay's lists. The narrower tests write masks, chains or a shadow
 * straight into the state and call one engine function. The overlay's detail decides which
 * primitives appear, so the tests that draw set it first.
 */
#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "TouchEngine1Stages.h"
#include "TouchEngine1Candidates.h"

using namespace engine1test;

namespace {

int Segments(const DebugOverlay& ov)
{
    int n = 0;
    for (const OverlaySegment* s = ov.segments.head; s; s = s->next)
        ++n;
    return n;
}

// Counts segments and triangles together; items and markers are left out, so the level comparison
// below rests on these two lists alone.
int Primitives(const DebugOverlay& ov)
{
    int n = Segments(ov);
    for (const OverlayTriangle* t = ov.triangles.head; t; t = t->next)
        ++n;
    return n;
}

} // namespace

TEST(Engine1Draw, DetailLevelsOfAFrameWithADisc)
{
    int counts[5] = {};
    for (uint8_t level = 0; level <= 4; ++level) {
        // A fresh rig and overlay per level keep the counts independent, since touch history from
        // one level would change what the next one draws.
        Rig r;
        ASSERT_EQ(r.Init(), 0);
        auto ov = CreateDebugOverlay();
        ov->detail = level;
        // The overlay is attached after Init because St() reads the state pointer that Init puts
        // into the context.
        r.St().overlay = ov.get();
        beamsim::FrameSynth synth(r.pattern, Options());
        beamsim::ScriptedTouch t;
        t.radius = 100;
        t.path = {{300, 40, -30}, {2000, 40, -30}};
        synth.AddTouch(t);
        for (int k = 0; k < 40; ++k)
            r.Push(synth.Next());
        counts[level] = Primitives(*ov);
        if (level == 4) {
            EXPECT_GT(ov->peakUse, 0);
        }
    }
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_GT(counts[2], 0);
    EXPECT_GT(counts[3], counts[2]);
    EXPECT_GT(counts[4], counts[3]);
}

TEST(Engine1Draw, ZoneCellInBothMasksIsDrawnOnce)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    auto ov = CreateDebugOverlay();
    ov->detail = 4;
    TouchEngine1State& st = r.St();
    st.overlay = ov.get();
    st.deviceZoneBits = 2 | 4;  // cells 0 and 1
    st.zoneBits = 2 | 8;        // cells 0 and 2
    engine1::DrawZoneCells(st);
    // Cell 0 is in both masks, so the union is cells 0, 1 and 2: 3 * 4 = 12 sides. Drawing the
    // shared cell twice would give 16.
    ASSERT_EQ(Segments(*ov), 12);  // three rectangles
    int device = 0;
    for (const OverlaySegment* s = ov->segments.head; s; s = s->next)
        device += s->colour == 0xD0FFFF00u;
    // 8 sides are two rectangles, cells 0 and 1, so the shared cell takes the device colour and
    // cell 2 has another one.
    EXPECT_EQ(device, 8);
    ov->Clear();
    ov->detail = 3;
    engine1::DrawZoneCells(st);
    EXPECT_EQ(Segments(*ov), 0);
}

TEST(Engine1Draw, CoveredLines)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    TouchEngine1State& st = r.St();
    // The flags hold the rows first and then the columns, so column c is at en[rows + c].
    const uint8_t* en = st.arena->at(st.enableBytes);
    const int rows = st.zoneRows, cols = st.zoneColumns;
    // No view with shadows: every row and column counts.
    st.xChain = st.yChain = {};
    engine1::MarkCoveredLines(st);
    for (int i = 0; i < rows + cols; ++i)
        EXPECT_EQ(en[i], 0xFF) << i;

    // A disc in the middle: only the lines whose widened cells reach it.
    beamsim::FrameSynth synth(r.pattern, Options());
    beamsim::ScriptedTouch t;
    t.radius = 60;
    t.path = {{300, 0, 0}, {2000, 0, 0}};
    synth.AddTouch(t);
    for (int k = 0; k < 40; ++k)
        r.Push(synth.Next());
    engine1::MarkCoveredLines(st);
    const ZoneCell* cells = st.arena->at(st.firstCell);
    // The disc spans -60 to 60; the high side allows one more pitch of 64, so a cell counts if it
    // starts at 124 or below and ends at -60 or above.
    for (int c = 0; c < cols; ++c)
        EXPECT_EQ(en[rows + c] == 0xFF, cells[c].x0 <= 60 + 64 && cells[c].x1 >= -60) << c;
}

TEST(Engine1Draw, TouchItemsCarryTrails)
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(1);
    spec.fan = 6;
    spec.widestViewsFirst = true;
    Rig r(spec);
    ASSERT_EQ(r.Init(), 0);
    auto ov = CreateDebugOverlay();
    ov->detail = 2;
    r.St().overlay = ov.get();
    beamsim::FrameSynth synth(r.pattern, Options());
    beamsim::ScriptedTouch t;
    t.radius = 100;
    t.path = {{300, 40, -30}, {2000, 40, -30}};
    synth.AddTouch(t);
    for (int k = 0; k < 50; ++k)
        r.Push(synth.Next());
    ASSERT_NE(ov->items, nullptr);
    EXPECT_NE(ov->items->samples, nullptr);
    EXPECT_NE(ov->items->points, nullptr);
    EXPECT_NE(ov->markers.head, nullptr);
}

// Every view type draws its shadows as strips between its own two sides.
TEST(Engine1Draw, ShadowStripsOfEveryViewType)
{
    for (uint8_t type = 1; type <= 10; ++type) {
        Rig r;
        ASSERT_EQ(r.Init(), 0);
        TouchEngine1State& st = r.St();
        auto ov = CreateDebugOverlay();
        ov->detail = 3;
        st.overlay = ov.get();
        ScanView* v = r.XView(0);
        Shadow s{};
        s.start1 = s.start2 = -100;
        s.end1 = s.end2 = 100;
        s.flags = type;
        s.blockedCount = 3;
        // The view refers to shadows by arena offset, so the record has to be carved from the
        // arena; a Shadow on the stack could not be referenced.
        const uint32_t off = st.arena->CarveLow(sizeof(Shadow));
        *reinterpret_cast<Shadow*>(st.arena->base() + off) = s;
        // First, last and count must agree on the one record, as the drawing walks the view's own
        // shadow list.
        v->shadows = v->lastShadow = Ref<Shadow>(off);
        v->shadowCount = 1;
        v->type = type;
        engine1::DrawViewShadows(*v, st);
        EXPECT_NE(ov->triangles.head, nullptr) << int(type);
    }
}
