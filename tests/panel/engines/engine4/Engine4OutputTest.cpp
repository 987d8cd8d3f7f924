/*
 * Checks what the engine sends back to the device: a four-word output mask and a touch class.
 * UpdateOutput picks the mask by case: all ones during the hold-off or with the area mask off, the
 * cell under covered lines, a held cell, or else one cell per frame in idle scan order.
 * MarkCoveredLines supplies the covered rows and columns from the shadows of the view chains, and
 * UpdateTouchClass derives the class from the touch boxes. The tests set the state fields directly
 * and count time in frames of 10 ms, without feeding a scan frame.
 */
#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

namespace {

using namespace engine4test;
using namespace panel::engine::engine4;

TEST(Engine4Output, IdleScanOrder)
{
    // A bare State is enough here, since the order depends only on the grid and the two touch
    // sizes.
    State st{};
    st.zoneColumns = 2;
    st.zoneRows = 3;
    st.touchWidth = 100;
    st.touchHeight = 200; // higher than wide: down and up the columns
    std::vector<uint32_t> order;
    for (uint32_t p = 0; p < 6; ++p)
        order.push_back(IdleScanCell(st, p));
    // Cells are numbered row * columns + column, so with 2 columns the way down column 0 is 0, 2,
    // 4 and the way back up column 1 is 5, 3, 1.
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 4, 5, 3, 1}));
    st.touchWidth = 200; // at least as wide as high: row-major
    for (uint32_t p = 0; p < 6; ++p)
        EXPECT_EQ(IdleScanCell(st, p), p);
}

struct OutputRig : Rig {
    OutputRig() { EXPECT_EQ(Init(), 0); }
    const uint8_t* cellRecord(uint32_t i) { return engine().P(engine().at(st().firstCell)[i].record); }
    // The first 16 bytes of a cell's record are the four mask words that light this cell, in the
    // same order as outputMask.
    std::array<uint32_t, 4> cellMask(uint32_t i) {
        std::array<uint32_t, 4> m;
        for (int k = 0; k < 4; ++k)
            m[k] = ReadU32(cellRecord(i) + 4 * k);
        return m;
    }
    std::array<uint32_t, 4> output() {
        return {st().outputMask[0], st().outputMask[1], st().outputMask[2], st().outputMask[3]};
    }
    void Update() {
        Engine e = engine();
        UpdateOutput(e);
    }
};

TEST(Engine4Output, HoldOffIdleScanAndReleasedCell)
{
    OutputRig rig;
    State& st = rig.st();
    ASSERT_GT(st.zoneCellCount, 3);
    // Makes the idle scan row-major, so that scan position i is cell i in the checks below.
    ASSERT_GE(st.touchWidth, st.touchHeight);
    // After a re-learn the device gets all ones for 5 s.
    for (int f = 0; f < 499; ++f)
        rig.Update();
    // Init left 5000 ms; 499 frames of 10 ms take off 4990.
    EXPECT_EQ(st.outputHoldOff, 10);
    EXPECT_EQ(rig.output()[3], 0xFFFFFFFFu);
    rig.Update();
    EXPECT_EQ(st.outputHoldOff, 0);
    // No touch, no covered line: one cell per frame.
    for (uint32_t i = 0; i < 3; ++i) {
        rig.Update();
        EXPECT_EQ(rig.output(), rig.cellMask(i)) << i;
        EXPECT_EQ(st.overrideFlag, 255);
    }
    // A cell held 800 ms: its bit for 80 frames of 10 ms, then the scan resumes.
    Engine e = rig.engine();
    e.at(st.firstCell)[2].counter = 800;
    for (int f = 0; f < 80; ++f) {
        rig.Update();
        ASSERT_EQ(rig.output(), rig.cellMask(2)) << f;
    }
    rig.Update();
    // The scan had shown cells 0 to 2 before the hold and goes on with 3, so held frames do not
    // advance it.
    EXPECT_EQ(rig.output(), rig.cellMask(3));
}

TEST(Engine4Output, AreaMaskOffGivesAllOnes)
{
    OutputRig rig;
    rig.st().areaMask = 0;
    rig.st().touchClass = 1;
    // Without this the hold-off alone would give all ones and the area mask would go untested.
    rig.st().outputHoldOff = 0;
    rig.Update();
    EXPECT_EQ(rig.st().touchClass, 255);
    EXPECT_EQ(rig.output(), (std::array<uint32_t, 4>{~0u, ~0u, ~0u, ~0u}));
}

TEST(Engine4Output, CoveredColumnAndRowLightTheirCell)
{
    OutputRig rig;
    State& st = rig.st();
    Engine e = rig.engine();
    // Head views with one shadow each over the touch rectangle of cell (1, 2).
    const uint32_t col = 2, row = 1;
    const uint8_t* rec = rig.cellRecord(row * st.zoneColumns + col);
    // Bytes 24 to 31 of the record hold the cell's touch rectangle as four signed 16-bit values:
    // left, top, right, bottom.
    const int16_t l = ReadS16(rec + 24), t = ReadS16(rec + 26), r = ReadS16(rec + 28), b = ReadS16(rec + 30);
    ScanView& xv = *e.at(st.viewList1);
    ScanView& yv = *e.at(st.viewList2);
    Shadow* s = reinterpret_cast<Shadow*>(e.arena.base() + e.arena.CarveLow(2 * sizeof(Shadow)));
    // Each shadow lies one unit inside the rectangle on both sides, so it cannot touch a
    // neighbouring column or row.
    s[0] = Shadow{int16_t(l + 1), int16_t(l + 2), int16_t(r - 2), int16_t(r - 1), 0, 1, 3, {}, 0};
    s[1] = Shadow{int16_t(t + 1), int16_t(t + 2), int16_t(b - 2), int16_t(b - 1), 0, 4, 3, {}, 0};
    xv.firstShadow = xv.lastShadow = e.arena.ref(&s[0]);
    yv.firstShadow = yv.lastShadow = e.arena.ref(&s[1]);
    MarkCoveredLines(e, &xv, &yv);
    const uint8_t* enable = e.at(st.enableBytes);
    // The enable bytes hold the rows first and the columns after them, so column c is at zoneRows
    // + c.
    for (uint32_t c = 0; c < st.zoneColumns; ++c)
        EXPECT_EQ(enable[st.zoneRows + c], c == col ? 0xFF : 0) << c;
    for (uint32_t rr = 0; rr < st.zoneRows; ++rr)
        EXPECT_EQ(enable[rr], rr == row ? 0xFF : 0) << rr;
    st.outputHoldOff = 0;
    rig.Update();
    EXPECT_EQ(rig.output(), rig.cellMask(row * st.zoneColumns + col));
    EXPECT_EQ(st.idleScan, 0);

    // A weak shadow of a single beam covers nothing; an empty X chain covers all.
    s[0].flags |= kShadowWeak;
    s[0].blocked = 1;
    MarkCoveredLines(e, &xv, &yv);
    // Back from 0xFF to 0: each call works the lines out afresh instead of adding to the previous
    // ones.
    EXPECT_EQ(enable[st.zoneRows + col], 0);
    MarkCoveredLines(e, nullptr, &yv);
    // Column 0 was not covered by the earlier shadow, so its 0xFF comes from the missing chain
    // alone.
    EXPECT_EQ(enable[st.zoneRows], 0xFF);
}

TEST(Engine4Output, TouchClassSteps)
{
    OutputRig rig;
    State& st = rig.st();
    Engine e = rig.engine();
    auto boxes = [&](int n, int spacing) {
        std::vector<Box16> v;
        for (int i = 0; i < n; ++i)
            v.push_back(Box16{int16_t(i * spacing), 0, int16_t(i * spacing + 10), 10});
        return v;
    };
    const int near = st.pitch, far = 40 * st.pitch;
    struct Step {
        int links, spacing;
        uint8_t cls;
        uint16_t hold;
    };
    // The steps build on each other. A rise takes effect at once and restarts the 1000 ms hold,
    // even with 990 left; a lower count leaves the class alone and only runs the hold down by 10
    // per call.
    st.touchClass = 1;
    st.classHold = 0;
    const Step steps[] = {
        {3, near, 2, 1000}, {1, far, 2, 990}, {7, near, 255, 1000}, {2, far, 255, 990},
    };
    for (const Step& s : steps) {
        auto b = boxes(s.links, s.spacing);
        UpdateTouchClass(e, b.data(), int(b.size()));
        EXPECT_EQ(st.touchClass, s.cls) << s.links;
        EXPECT_EQ(st.classHold, s.hold) << s.links;
    }
    // Held 1000 ms, then down to 2 with two links near each other, then to 1.
    auto two = boxes(2, near);
    // The last step left 990 ms, which 99 calls of 10 ms use up. The class is still 255 when the
    // hold reaches 0 and falls on the call after that.
    for (int f = 0; f < 99; ++f)
        UpdateTouchClass(e, two.data(), 2);
    EXPECT_EQ(st.touchClass, 255);
    EXPECT_EQ(st.classHold, 0);
    UpdateTouchClass(e, two.data(), 2);
    EXPECT_EQ(st.touchClass, 2);
    auto apart = boxes(2, far);
    UpdateTouchClass(e, apart.data(), 2);
    // Reached on the very next call, so the fall from 255 to 2 started no new hold.
    EXPECT_EQ(st.touchClass, 1);
    // With the axis mask off the class is 255 whatever the boxes are; these two gave 2 before.
    st.axisMask = 0;
    UpdateTouchClass(e, two.data(), 2);
    EXPECT_EQ(st.touchClass, 255);
}

} // namespace
