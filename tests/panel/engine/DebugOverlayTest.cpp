#include <gtest/gtest.h>

#include "DebugOverlay.h"
#include "GeometryTestUtil.h"

using namespace kt;

TEST(DebugOverlay, PrimitivesAndCounts) {
    auto ov = CreateDebugOverlay();
    Work w;
    ov->AddPolygon(w.Make({{0, 0}}), w.a(), 1);
    EXPECT_EQ(ov->segmentCount, 0);  // one vertex: nothing
    ov->AddPolygon(w.Make({{0, 0}, {10, 0}}), w.a(), 1);
    ASSERT_EQ(ov->segmentCount, 2);  // there and back
    EXPECT_EQ(ov->segments.head->a, ov->segments.tail->b);
    ov->AddRect(0, 0, 5, 6, 2);
    ov->AddStripEdges({{1, 2}, {3, 4}, {5, 6}, {7, 8}, 0, 0, 0, 0, 0, 0}, 3);
    EXPECT_EQ(ov->segmentCount, 8);
    EXPECT_EQ(ov->segments.tail->a, PackPoint(5, 6));
    int n = 0;
    for (const OverlaySegment* s = ov->segments.head; s; s = s->next)
        ++n;
    EXPECT_EQ(n, 8);
    ov->AddStripFill({{1, 2}, {3, 4}, {5, 6}, {7, 8}, 0, 0, 0, 0, 0, 0}, 4);
    EXPECT_EQ(ov->triangleCount, 2);
    EXPECT_EQ(ov->triangles.tail->p2, PackPoint(7, 8));

    std::u16string longText(100, u'x');
    ov->AddText(longText.c_str(), 1, 2, 5);
    EXPECT_EQ(std::u16string(ov->texts.head->text).size(), 64u);
    ov->AddNumber(-42, 0, 0, 5);
    EXPECT_EQ(std::u16string(ov->texts.tail->text), u"-42");
}

TEST(DebugOverlay, TouchItemsKeepTheirFirstStateAndSteadyClearAllocatesNothing) {
    auto ov = CreateDebugOverlay();
    int keyA, keyB;
    auto frame = [&] {
        ov->Clear();
        TouchItem* a = ov->FindTouchItem(&keyA, 1, 2);
        EXPECT_EQ(ov->FindTouchItem(&keyA, 7, 8), a);
        EXPECT_EQ(a->state1, 1);
        EXPECT_EQ(a->state2, 2);
        ov->FindTouchItem(&keyB, 3, 4);
        EXPECT_EQ(ov->items->key, &keyB);  // newest first
        ov->FindTouchItem(&keyA, 0, 0);
        for (int i = 0; i < 3; ++i)
            ov->AppendTrailPoint(i, i);
        EXPECT_EQ(ov->current->points->x, 2);        // the item points to the last node
        EXPECT_EQ(ov->current->points->next->x, 0);  // which closes the ring
        // Enough primitives to need more than one chunk.
        for (int i = 0; i < 40000; ++i)
            ov->AddRect(0, 0, i, i, 0);
    };
    frame();
    frame();  // the reset merged the chunks into one
    const uint64_t before = ov->heap().systemAllocations();
    frame();
    EXPECT_EQ(ov->heap().systemAllocations(), before);
    EXPECT_EQ(ov->segmentCount, 160000);
}

TEST(DebugOverlay, FirstRecordOfAFreshOverlayAllocatesNothing) {
    // The host makes the overlay at pattern load; the engine's first drawing
    // may come in any later frame.
    auto ov = CreateDebugOverlay();
    const uint64_t before = ov->heap().systemAllocations();
    ov->AddStripEdges({{1, 2}, {3, 4}, {5, 6}, {7, 8}, 0, 0, 0, 0, 0, 0}, 3);
    ov->Clear();
    ov->AddRect(0, 0, 5, 6, 2);
    EXPECT_EQ(ov->heap().systemAllocations(), before);
    EXPECT_EQ(ov->segmentCount, 4);
}
