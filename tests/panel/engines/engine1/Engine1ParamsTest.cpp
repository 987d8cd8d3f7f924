/*
 * Checks how the engine turns a packed settings record into its parameters, areas and button
 * groups. Packed assembles a record byte by byte, and Done stamps its length before the engine
 * sees it. Most tests load the record through Init. The calibration and button tests run Init on
 * the default record first, then swap the record and call LoadParams directly, so that the state
 * built beside a 102 result can be inspected. Results 101 and 103 come from a bad marker and from
 * a count the record cannot hold.
 */
#include <gtest/gtest.h>

#include "Engine1Rig.h"

#include "panel/config/DeviceConfig.h"

using namespace engine1test;

namespace {

// A packed settings record: the fixed part, CalRects, TouchRects, items.
struct Packed {
    std::vector<uint8_t> b = std::vector<uint8_t>(28, 0);
    Packed()
    {
        b[2] = 0xB2;
        Fun(0x101F05);
    }
    // Stores the 32-bit function flags at bytes 4 to 7, lowest byte first.
    void Fun(uint32_t f) { for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(f >> (8 * i)); }
    void Cal(const panel::CalRect& c)
    {
        std::vector<uint8_t> r(60);
        panel::WriteCalRect(c, r.data());
        // Inserts after the CalRects already there and before any TouchRects or items, so the
        // order of calls does not matter. The offset uses the old count, hence the increment
        // afterwards: the first goes to 28, the second to 88.
        b.insert(b.begin() + 28 + 60 * b[25], r.begin(), r.end());
        ++b[25];
    }
    void Rect(const panel::TouchRect& t)
    {
        std::vector<uint8_t> r(9);
        panel::WriteTouchRect(t, r.data());
        // Both counts enter the offset: with one CalRect and no TouchRect yet, the new one goes to
        // 28 + 60 = 88.
        b.insert(b.begin() + 28 + 60 * b[25] + 9 * b[26], r.begin(), r.end());
        ++b[26];
    }
    // Items go at the end, each as a type byte, a length and that many bytes of payload.
    void Item(std::vector<uint8_t> i) { b.insert(b.end(), i.begin(), i.end()); }
    // Call this last: the length in bytes 0 and 1 covers what has been added so far, and a later
    // addition would not be counted.
    std::vector<uint8_t> Done()
    {
        b[0] = uint8_t(b.size());
        b[1] = uint8_t(b.size() >> 8);
        return b;
    }
};

// The offset x moves the monitor and the virtual rectangle together, so two calls with 0 and 1920
// describe monitors side by side.
panel::CalRect ValidCal(int32_t x)
{
    panel::CalRect c;
    c.MonitorVirtualX = x;
    c.MonitorVirtualWidth = 1920;
    c.MonitorVirtualHeight = 1080;
    c.VirtualCoordrdinateX = x;
    c.VirtualCoordinateWidth = 1920;
    c.VirtualCoordinateHeight = 1080;
    c.TouchCoordinateX = 16384;
    c.TouchCoordinateY = 16384;
    c.TouchHorCoordinateDx = 16000;
    c.TouchVerCoordinateDy = 16000;
    return c;
}

} // namespace

TEST(Engine1Params, GradeAndSmoothingMaps)
{
    // From 11 to 89 the rows fit g * 64 / 50 rounded down: 11 gives 14 and 89 gives 113. Grades 10
    // and 90 have values of their own, and the tested grades outside 10 to 90 give 38.
    const std::pair<int, int> grades[] = {{50, 64}, {10, 32}, {90, 76}, {11, 14}, {89, 113}, {0, 38}, {9, 38}, {91, 38}, {255, 38}};
    for (auto [g, t] : grades)
        EXPECT_EQ(engine1::GradeThreshold(uint8_t(g)), t) << g;
    // From 1 to 7 the rows fit 8 - q, larger values stay at 1, and 0 and 255 are special cases.
    const std::pair<int, int> smooth[] = {{0, 0}, {1, 7}, {7, 1}, {8, 1}, {254, 1}, {255, 6}};
    for (auto [q, s] : smooth)
        EXPECT_EQ(engine1::SmoothSteps(uint8_t(q)), s) << q;
}

TEST(Engine1Params, DefaultsAndThresholds)
{
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    const TouchEngine1State& st = r.St();
    EXPECT_EQ(st.gradeThreshold, 38);  // grade 0 in the default record
    EXPECT_EQ(st.secondGrade, 100);
    EXPECT_EQ(st.relearnCountdown, 5000u);  // AutoReset set
    EXPECT_EQ(st.largestArea, 0xFFFFFFFFu);
    EXPECT_EQ(st.smoothSteps, 0);
    EXPECT_EQ(st.widenLimit, 32);
    EXPECT_EQ(st.a3, 192);
    EXPECT_EQ(st.aa4, 4u * 64 * 64);
    // With a pitch of 64 this is 60 * 64 / 40 = 96; the limits just above follow from the same
    // pitch, such as 3 * 64 = 192.
    EXPECT_EQ(st.speed60, 60u * 64 / 40);
    EXPECT_EQ(st.touchLimit, 10);
}

TEST(Engine1Params, BadMarkerRunsOnResetDefaults)
{
    Rig r;
    r.config[2] = 0xB3;
    // A bad marker is reported, yet the state is still filled. The thresholds match grade 50 and
    // smoothing quality 255, not the rig's record, whose quality byte is 0.
    ASSERT_EQ(r.Init(), 101);
    const TouchEngine1State& st = r.St();
    EXPECT_EQ(st.gradeThreshold, 64);
    EXPECT_EQ(st.secondGrade, 84);
    EXPECT_EQ(st.smoothSteps, 6);
    EXPECT_EQ(st.touchLimit, 10);
    beamsim::FrameSynth synth(r.pattern, Options());
    // 105 is also what a scene without touches returns, so the engine keeps processing frames
    // after the 101.
    EXPECT_EQ(r.Push(synth.Next()), 105);
}

TEST(Engine1Params, CountsAndItems)
{
    {
        Packed p;
        p.b[25] = 1;  // one CalRect announced, none there
        Rig r;
        r.config = p.Done();
        EXPECT_EQ(r.Init(), 103);
    }
    {
        // Two TouchRects, the first empty, then kill time and contact limit items.
        Packed p;
        p.Rect({100, 100, 0, 200, 1});
        p.Rect({0, 16000, 0, 16000, 2});
        // The value 16 is stored low byte first and is scaled by 1000, giving the 16000 checked
        // below.
        p.Item({2, 2, 16, 0});
        p.Item({4, 1, 3});
        p.Item({9, 40, 1});  // runs past the end: ends the scan quietly
        Rig r;
        r.config = p.Done();
        ASSERT_EQ(r.Init(), 0);
        const TouchEngine1State& st = r.St();
        EXPECT_EQ(st.deadContactsKillTime, 16000u);
        EXPECT_EQ(st.touchLimit, 3);
        EXPECT_EQ(r.ctx.touchLimit, 3);
        ASSERT_EQ(st.touchRectCount, 1);
        const TouchRectArea* t = st.arena->at(st.touchRects);
        // The empty rectangle is dropped before numbering, so the second one in the record gets
        // index 0.
        EXPECT_EQ(t->index, 0);
        EXPECT_EQ(t->maxContacts, 2);
        EXPECT_EQ(t->left, st.touchX);
        EXPECT_EQ(st.sortedTouchRects, st.touchRects);
    }
    // Limits of 0 and 11 end up at 10 just as 10 itself does, so a limit outside 1 to 10 does not
    // reach the state.
    for (uint8_t limit : {0, 10, 11}) {
        Packed p;
        p.Item({4, 1, limit});
        Rig r;
        r.config = p.Done();
        ASSERT_EQ(r.Init(), 0);
        EXPECT_EQ(r.St().touchLimit, 10) << int(limit);
    }
}

TEST(Engine1Params, CalRectsBuildAReversedList)
{
    Packed p;
    p.Fun(0x101F05 | (1u << 11));  // CalCoord
    p.Cal(ValidCal(0));
    panel::CalRect bad = ValidCal(0);
    bad.MonitorRotate = 4;
    p.Cal(bad);
    p.Cal(ValidCal(1920));
    // LoadParams itself (Init and the host reset the engine after a 102).
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    r.config = p.Done();
    // Assigning the vector may move its storage, so pointer and length are both set again before
    // LoadParams reads them.
    r.ctx.packedConfig = r.config.data();
    r.ctx.packedConfigLength = uint32_t(r.config.size());
    ASSERT_EQ(TouchEngine1::LoadParams(r.ctx), 102);  // the invalid one recorded, the others built
    const TouchEngine1State& st = r.St();
    // The two valid monitors span 0 to 3840, and the integer division 8191 / 3840 gives a scale of
    // 2.
    EXPECT_EQ(st.calAreaScale, 8191 / 3840);
    const CalArea* first = st.arena->at(st.calAreas);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->monitorX, 1920 * 2);  // the last valid one, scaled
    // Each area is put at the head of the list, so the first record comes last, and the invalid
    // one leaves no gap between them.
    const CalArea* second = st.arena->at(first->next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->monitorX, 0);
    EXPECT_FALSE(second->next);
    // Half-frame axes: the horizontal vector spans about the touch width.
    EXPECT_NEAR(first->hHalf, st.touchWidth * 16000 / 32767, 2);
}

TEST(Engine1Params, ButtonGroups)
{
    // Two groups: the first with RectWidth below ButtonWidth, the second valid
    // with one active button among two entries.
    auto group = [](uint16_t bw, uint16_t rw, std::vector<uint8_t> flags) {
        std::vector<uint8_t> g(24, 0);
        g[2] = 1;
        // The header announces the number of entries, so it must match the entries appended below.
        g[3] = uint8_t(flags.size());
        g[4] = uint8_t(bw); g[5] = uint8_t(bw >> 8);
        g[6] = 60;
        g[8] = uint8_t(rw); g[9] = uint8_t(rw >> 8);
        g[10] = 60;
        g[16] = 100;  // horizontal delta
        g[22] = 100;  // vertical delta
        for (uint8_t f : flags) {
            // Entries differ in size: 12 bytes with bit 0 set, 20 with only bit 1 of the two. A
            // reader has to step by the flag to find the next entry.
            std::vector<uint8_t> e(f & 1 ? 12 : f & 2 ? 20 : 12, 0);
            e[0] = f;
            g.insert(g.end(), e.begin(), e.end());
        }
        return g;
    };
    const auto g1 = group(100, 80, {1}), g2 = group(60, 120, {2, 1});
    std::vector<uint8_t> data = {0, 0, 0, 0};
    // Offsets count from the start of the data: 4 bytes plus four 16-bit values make 12. The first
    // group is 24 + 12 = 36 bytes long, so the second starts at 48.
    const uint16_t o1 = 12, o2 = uint16_t(12 + g1.size());
    for (uint16_t v : {o1, uint16_t(g1.size()), o2, uint16_t(g2.size())}) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    }
    data.insert(data.end(), g1.begin(), g1.end());
    data.insert(data.end(), g2.begin(), g2.end());
    Packed p;
    p.Fun(0x101F05 | (1u << 11));
    p.b[27] = 2;
    // This item type carries a two-byte length, unlike the short items above; here it is 12 + 36 +
    // 56 = 104.
    p.Item({0x80, uint8_t(data.size()), uint8_t(data.size() >> 8)});
    p.Item(data);
    Rig r;
    ASSERT_EQ(r.Init(), 0);
    r.config = p.Done();
    r.ctx.packedConfig = r.config.data();
    r.ctx.packedConfigLength = uint32_t(r.config.size());
    ASSERT_EQ(TouchEngine1::LoadParams(r.ctx), 102);
    const TouchEngine1State& st = r.St();
    const ButtonGroup* bg = st.arena->at(st.buttonGroups);
    ASSERT_NE(bg, nullptr);
    EXPECT_FALSE(bg->next);
    // The entry is an offset into the whole record: 28 + 3 for the item header, 48 to the second
    // group, 24 for its header and 20 for the inactive entry give 123.
    const ButtonRef* b = st.arena->at(bg->buttons);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->next);
    // The active entry follows the 20-byte entry of flag 2.
    EXPECT_EQ(r.config[b->entry], 1);
    EXPECT_EQ(bg->embedded.monitorWidth, 120);
}
