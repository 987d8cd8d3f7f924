/*
 * Checks the viewer's calculations on hand-made data, with no window and no device. Pair blocks
 * and report lengths go into TubeBoardMap, which turns a position along an axis into a board and
 * tube and then lists faults from the levels of six channels. The remaining tests cover the gain
 * verdict, the bars of TubeGraph, the parsing of gain text, the choice of bar sizes and the
 * spacing of scale numbers. Rebuild has to run before faults are listed, and TubeGraph needs Feed
 * before Draw succeeds.
 */
#include <gtest/gtest.h>

#include "TubeView.h"

#include <string>
#include <vector>

using namespace korvane::tubeview;

namespace {

// Six channels of fine levels with the given lengths; tests mark tubes weak.
struct Frame {
    std::array<std::vector<uint8_t>, kChannels> levels;
    Lengths n{};
    explicit Frame(int x, int y)
    {
        for (int c = 0; c < kChannels; ++c) {
            // Channels 0 to 2 belong to X and 3 to 5 to Y. The length is held apart from the
            // vector, so a test that shortens a channel has to change both.
            n[c] = c < 3 ? x : y;
            levels[c].assign(n[c], 200);
        }
    }
    // Built at the call, so that levels a test changed after construction are included.
    Reports reports() const
    {
        Reports r;
        for (int c = 0; c < kChannels; ++c)
            r[c] = levels[c];
        return r;
    }
};

// Byte 20 holds the X board count and byte 21 the Y count, with pairs per board from 22 and 37.
// That leaves room for 15 X boards; with more, the Y values written afterwards would overwrite
// them.
std::vector<uint8_t> OldBlock(std::vector<uint8_t> xPairs, std::vector<uint8_t> yPairs)
{
    std::vector<uint8_t> b(kOldBlockSize, 0);
    b[20] = uint8_t(xPairs.size());
    b[21] = uint8_t(yPairs.size());
    for (size_t i = 0; i < xPairs.size(); ++i)
        b[22 + i] = xPairs[i];
    for (size_t i = 0; i < yPairs.size(); ++i)
        b[37 + i] = yPairs[i];
    return b;
}

// Same idea as OldBlock at other offsets: the counts are at 26 and 27 and the lists at 28 and 40,
// so at most 12 X boards fit before the Y list.
std::vector<uint8_t> NewBlock(std::vector<uint8_t> xPairs, std::vector<uint8_t> yPairs)
{
    std::vector<uint8_t> b(kNewBlockSize, 0);
    b[26] = uint8_t(xPairs.size());
    b[27] = uint8_t(yPairs.size());
    for (size_t i = 0; i < xPairs.size(); ++i)
        b[28 + i] = xPairs[i];
    for (size_t i = 0; i < yPairs.size(); ++i)
        b[40 + i] = yPairs[i];
    return b;
}

// Counts occurrences rather than lines. The two agree as long as the searched text appears once in
// a line.
int Lines(const std::string& s, const std::string& what)
{
    int c = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++c;
    return c;
}

} // namespace

TEST(TubeBoardMap, ModesDropTheExpectedPositions)
{
    TubeBoardMap map;
    BoardLayout l;
    l.mode = 3;
    l.xBoards = 1;
    l.xPairs[0] = 40;
    map.BuildAxisMaps(l);
    EXPECT_EQ(l.xTotal, 40);
    // Dropping every second position from 5 to 33 removes 15 of the 40, which leaves 25.
    EXPECT_EQ(l.xCount, 25);  // 5, 7, ..., 33 dropped

    // The layout is both input and output, since BuildAxisMaps writes the totals into it, so it is
    // cleared before the next case.
    l = {};
    l.mode = 5;
    l.xBoards = 3;
    l.xPairs = {48, 48, 48};
    map.BuildAxisMaps(l);
    std::vector<int> keptMiddle;
    // Boards and tubes are numbered from 1 in the map. Board 2 is the middle one of three, and
    // subtracting 1 gives the position that the rule below works with.
    for (auto& e : map.xMap())
        if (e.board == 2)
            keptMiddle.push_back(e.tube - 1);
    std::vector<int> expect;
    // The rule changes parity in the middle third: odd positions go below 16, even ones from 18 to
    // 30, then odd ones again from 33. That drops 8 + 7 + 8 = 23 of the 48 and keeps 25.
    for (int k = 0; k < 48; ++k) {
        bool dropped = (k < 16 && k % 2 == 1) || (k >= 16 && k < 32 && k % 2 == 0 && k != 16) || (k >= 32 && k % 2 == 1);
        if (!dropped)
            expect.push_back(k);
    }
    EXPECT_EQ(keptMiddle, expect);

    // Too many boards or a board above 64 pairs: empty maps.
    for (auto [xb, pairs] : std::vector<std::pair<int, int>>{{25, 10}, {1, 65}}) {
        l = {};
        l.xBoards = uint8_t(xb);
        l.xPairs.fill(uint8_t(pairs));
        map.BuildAxisMaps(l);
        EXPECT_EQ(l.xCount, 0);
        EXPECT_TRUE(map.xMap().empty());
    }
}

TEST(TubeBoardMap, OldGenerationChoosesTheModeByReportLengths)
{
    auto block = OldBlock({10, 10}, {10});
    TubeBoardMap map;
    map.Rebuild({}, block, false, {20, 20, 20, 10, 10, 10});
    EXPECT_EQ(map.mode(), 0);
    ASSERT_EQ(map.xMap().size(), 20u);
    // Position 13 is past the first board's ten tubes: 13 - 10 = 3, and counting from 1 makes it
    // tube 4 of board 2.
    EXPECT_EQ(map.xMap()[13].board, 2);
    EXPECT_EQ(map.xMap()[13].tube, 4);

    // No mode fits 30 positions: one-board maps.
    map.Rebuild({}, block, false, {30, 30, 30, 10, 10, 10});
    EXPECT_EQ(map.mode(), 16);
    ASSERT_EQ(map.xMap().size(), 30u);
    EXPECT_EQ(map.xMap()[25].board, 1);
    // With everything on one board there is nothing to subtract, so position 25 is simply tube 26.
    EXPECT_EQ(map.xMap()[25].tube, 26);
}

// Hand-made level tables: all fine, one dead, one weak, many bad.
TEST(FaultReport, ListsBadTubesByBoard)
{
    auto block = NewBlock({10, 10}, {10});
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> weak;  // channel, position
        std::vector<std::string> emitters, receivers;
    } cases[] = {
        {"all fine", {}, {}, {}},
        // dead emitter on X board 2, tube 4: straight and right scans both dark
        {"dead emitter", {{1, 13}, {2, 13}}, {"X:2(PCB)-4\r\n"}, {}},
        // weak receiver on Y: left and straight low, right fine
        {"weak receiver", {{3, 6}, {4, 6}}, {}, {"Y:1(PCB)-7\r\n"}},
        // one scan alone low is no fault
        {"single scan", {{2, 3}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(20, 10);
        // 62 is just under the limit: the graph test below counts 62 as weak and 63 as fine.
        for (auto [ch, pos] : c.weak)
            f.levels[ch][pos] = 62;
        TubeBoardMap map;
        map.Rebuild(block, {}, true, f.n);
        std::string em = map.ListEmitterFaults(f.reports(), f.n);
        std::string rc = map.ListReceiverFaults(f.reports(), f.n);
        for (auto& l : c.emitters)
            EXPECT_NE(em.find(l), std::string::npos) << em;
        for (auto& l : c.receivers)
            EXPECT_NE(rc.find(l), std::string::npos) << rc;
        // Counting the board mark as well as searching for the expected line catches extra faults,
        // such as an emitter fault that is also listed as a receiver fault.
        EXPECT_EQ(Lines(em, "PCB"), int(c.emitters.size()));
        EXPECT_EQ(Lines(rc, "PCB"), int(c.receivers.size()));
        EXPECT_EQ(Lines(em, "\r\n"), 10);  // each section padded to five lines
    }
}

TEST(FaultReport, SectionsStopAtFiveAndSixLines)
{
    Frame f(64, 64);
    // Seven tubes, at 0, 3 and so on up to 18, are dark in the straight and right scans of both
    // axes. That makes seven emitter faults on each axis, more than either section shows.
    for (int i = 0; i < 7; ++i)
        for (int ch : {1, 2, 4, 5})
            f.levels[ch][i * 3] = 0;
    TubeBoardMap map;
    map.Rebuild(NewBlock({64}, {64}), {}, true, f.n);
    std::string em = map.ListEmitterFaults(f.reports(), f.n);
    EXPECT_EQ(Lines(em, "X:"), 5);
    EXPECT_EQ(Lines(em, "Y:"), 6);
}

TEST(FaultReport, ShortSideChannelIsNotReadPastItsLength)
{
    Frame f(20, 10);
    f.levels[2].resize(5);  // right scan answered short, rest of its buffer stale
    f.n[2] = 5;
    // Tube 12 is dark in the straight scan, but the right scan ends at 5 and cannot confirm it.
    // Reading its level regardless would go past the vector's end.
    f.levels[1][12] = 0;
    TubeBoardMap map;
    map.Rebuild(NewBlock({10, 10}, {10}), {}, true, f.n);
    EXPECT_EQ(Lines(map.ListEmitterFaults(f.reports(), f.n), "PCB"), 0);
}

TEST(Gains, NoteAndVerdict)
{
    struct Case {
        std::array<uint8_t, 6> agc;
        int weak;
        const char* note;
        Verdict verdict;
    } cases[] = {
        {{40, 40, 40, 40, 40, 40}, 0, "增益过高", Verdict::Bad},
        {{20, 20, 20, 20, 20, 20}, 0, "AGC Over", Verdict::FineHighGain},
        {{20, 20, 5, 20, 20, 20}, 0, "", Verdict::Fine},
        {{20, 20, 5, 20, 20, 20}, 1, "", Verdict::Bad},
        {{33, 33, 33, 33, 33, 32}, 0, "AGC Over", Verdict::FineHighGain},
    };
    // A weak tube outranks the gains: rows three and four differ in the weak count alone and turn
    // from Fine to Bad. In the last row a single gain of 32 among 33s is enough to avoid the
    // too-high note and its Bad verdict.
    for (const auto& c : cases) {
        EXPECT_EQ(GainNote(c.agc), c.note);
        EXPECT_EQ(Judge(c.weak, c.agc), c.verdict);
    }
}

TEST(TubeGraph, WeakThresholdBarsAndLimits)
{
    TubeGraph g;
    g.Create(500, 116);
    // Without a Feed there is nothing to draw, and Draw says so by returning false.
    EXPECT_FALSE(g.Draw());
    g.DrawBackground();
    EXPECT_EQ(g.lengthShown(), 2048);
    std::vector<uint8_t> levels(300, 63);
    levels[1] = 62;
    levels[2] = 0;
    for (int i = 100; i < 300; ++i)
        levels[i] = 10;
    g.Feed(levels);
    ASSERT_TRUE(g.Draw());
    EXPECT_EQ(g.lengthShown(), 300);
    // 202 tubes are below the limit here, 1 and 2 plus the 200 from 100 onwards, but the count
    // stops at 128.
    EXPECT_EQ(g.weakCount(), 128);
    EXPECT_EQ(g.weakList()[0], 1);
    EXPECT_FALSE(g.bars()[0].weak);
    EXPECT_EQ(g.bars()[2].top, 100);  // level 0 reaches the top of the bar area
    // Each tube takes five pixels, and the bar starts two pixels into its share, so tube 2 starts
    // at 12.
    EXPECT_EQ(g.bars()[2].x, 2 * 5 + 2);

    std::vector<uint8_t> tooLong(2049, 0);
    // One value more than 2048 is refused as a whole, and the previous 300 stay on show.
    g.Feed(tooLong);
    EXPECT_EQ(g.lengthShown(), 300);
}

TEST(ViewerTexts, AgcParse)
{
    std::array<uint8_t, 6> agc{};
    EXPECT_EQ(ParseAgcText("12 13 14 15 16 17 ", agc), 6);
    EXPECT_EQ(agc, (std::array<uint8_t, 6>{12, 13, 14, 15, 16, 17}));
    agc = {};
    // A number counts once a space follows it. The trailing 14 has none, so it is not stored and
    // its byte stays 0.
    EXPECT_EQ(ParseAgcText("12 13 14", agc), 2);
    EXPECT_EQ(agc, (std::array<uint8_t, 6>{12, 13, 0, 0, 0, 0}));
    // Numbers after the sixth would overwrite the bytes after the gains.
    EXPECT_EQ(ParseAgcText("1 2 3 4 5 6 7 8 ", agc), 6);
    EXPECT_EQ(ParseAgcText("300 ", agc), 1);
    // Larger numbers are cut to their low byte: 300 becomes 44.
    EXPECT_EQ(agc[0], 300 & 0xFF);
}

TEST(PanelFit, ShrinksBarsToTheScreen)
{
    auto f = FitPanels(150, 1920, 3, 2, 35, 130, 60);
    EXPECT_EQ(f.barWidth, 3);
    // A panel is as wide as its tubes plus 40 more, times the pitch: (150 + 40) * 5 = 950.
    EXPECT_EQ(f.panelWidth, 5 * 190);
    f = FitPanels(400, 1024, 3, 2, 25, 75, 48);
    EXPECT_EQ(f.barWidth, 1);
    EXPECT_EQ(f.barGap, 1);
    // Even with one-pixel bars and gaps this comes to 880 + 50 + 75 + 48 = 1053, wider than the
    // 1024 screen. The next test passes the available room as an extra argument to get a hard
    // limit.
    EXPECT_EQ(f.windowWidth, 2 * 440 + 50 + 75 + 48);
}

TEST(PanelFit, EveryTubeCountFitsBothScreensAndABadTubeShowsRed)
{
    constexpr int m1 = 35, m2 = 130, m3 = 60, frame = 16;
    for (int screen : {1366, 1920})
        for (int slots : {150, 200, 300, 400, 600, 800, 960, 1000, 1100, 1200, 1500, 1800, 2000, kMaxReport}) {
            SCOPED_TRACE(testing::Message() << "screen " << screen << ", slots " << slots);
            const int room = screen - frame;
            const PanelFit f = FitPanels(slots, screen, 3, 2, m1, m2, m3, room);
            EXPECT_LE(f.windowWidth, room);
            EXPECT_EQ(f.windowWidth, f.panelWidth + 2 * m1 + m2 + m3);
            // The same call without the room argument serves as the reference: where its window
            // fits, the room must not change the bars.
            const PanelFit rule = FitPanels(slots, screen, 3, 2, m1, m2, m3);
            if (rule.windowWidth <= room) {
                EXPECT_EQ(f.barWidth, rule.barWidth) << "the first rule's bars where they fit";
                EXPECT_EQ(f.barGap, rule.barGap);
                EXPECT_EQ(f.perColumn, 1);
            } else {
                EXPECT_GE(f.barWidth, 1);
            }
            // One weak tube anywhere: its bar is red and left of the count box.
            for (int bad : {0, slots / 2, slots - 2, slots - 1}) {
                TubeGraph g;
                g.Create(f.panelWidth, 110);
                g.barWidth = f.barWidth;
                g.barGap = f.barGap;
                g.perColumn = f.perColumn;
                std::vector<uint8_t> levels(size_t(slots), 200);
                levels[size_t(bad)] = 10;
                g.Feed(levels);
                ASSERT_TRUE(g.Draw());
                // The weak list names the exact tube even when several share a bar.
                EXPECT_EQ(g.weakList(), std::vector<int>{bad});
                int red = 0;
                for (const auto& b : g.bars()) {
                    EXPECT_LE(b.x + g.barWidth, g.width() - (f.perColumn > 1 || rule.windowWidth > room ? 80 : 32))
                        << "bar under the count box or the verdict mark";
                    if (b.weak) {
                        ++red;
                        // The neighbours are at 200, so a shared bar has to take its height from
                        // the weakest tube in it, or the fault would vanish among good ones.
                        EXPECT_EQ(b.top, (255 - 10) * g.base() / 255);
                    }
                }
                EXPECT_EQ(red, 1) << "tube " << bad;
            }
        }
}

TEST(ScaleLabels, NumbersFollowTubesSharingABar)
{
    const auto width = [](int n) { return 7 * int(std::to_string(n).size()); };
    const int panel = 2048 / 2 + 40;
    const auto labels = ScaleLabels(panel, 1, width, 2);
    ASSERT_GE(labels.size(), 2u);
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].x, labels[i].slot / 2) << "under the bar of its tube";
        EXPECT_LE(labels[i].x + width(labels[i].slot), panel);
        if (i > 0) {
            EXPECT_LT(labels[i - 1].x + width(labels[i - 1].slot), labels[i].x);
        }
    }
    EXPECT_GE(labels.back().slot, 1900);
}

TEST(ScaleLabels, NumbersNeverTouchAndStayInsideThePanel)
{
    const auto width = [](int n) { return 7 * int(std::to_string(n).size()); };
    for (int pitch : {2, 3, 5})
        for (int slots : {150, 400, 960, 2000}) {
            SCOPED_TRACE(testing::Message() << "pitch " << pitch << ", slots " << slots);
            // The same width rule that FitPanels uses, with 40 extra places beside the tubes.
            const int panel = pitch * (slots + 40);
            const auto labels = ScaleLabels(panel, pitch, width);
            ASSERT_GE(labels.size(), 2u);
            EXPECT_EQ(labels[0].slot, 0);
            for (size_t i = 0; i < labels.size(); ++i) {
                EXPECT_EQ(labels[i].x, labels[i].slot * pitch);
                EXPECT_EQ(labels[i].slot % kScaleTick, 0) << "on a dotted line";
                EXPECT_LE(labels[i].x + width(labels[i].slot), panel) << "inside the panel";
                if (i > 0) {
                    EXPECT_LT(labels[i - 1].x + width(labels[i - 1].slot), labels[i].x) << "apart";
                }
            }
            // The numbers reach the panel's last tenth.
            EXPECT_GT(labels.back().x, panel * 9 / 10 - (labels[1].x - labels[0].x));
        }
    // Room enough: a number on every dotted line.
    EXPECT_EQ(ScaleLabels(5 * 190, 5, width)[1].slot, kScaleTick);
}

TEST(ScaleLabels, StepsGoTenTwentyFiftyHundred)
{
    const auto width = [](int) { return 30; };
    std::vector<int> steps;
    // The first number is at 0, so the second one's slot is the step itself. With numbers 30
    // pixels wide, ten tubes take 40 pixels at pitch 4 and fit; at pitch 2 they take 20, so the
    // step grows to 20; at pitch 1 it takes 50.
    for (int pitch : {4, 2, 1})
        steps.push_back(ScaleLabels(2000, pitch, width)[1].slot);
    EXPECT_EQ(steps, (std::vector<int>{10, 20, 50}));
    EXPECT_EQ(ScaleLabels(20000, 1, [](int) { return 60; })[1].slot, 100);
}
