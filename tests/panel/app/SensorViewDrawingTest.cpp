// What the Sensors Performance view draws over the frame, without a window:
// where a track's label goes, how the engine overlay's colours show on the
// view's background, and that the overlay and the tracks stay on the
// frame's glass, for every device type.
#include <gtest/gtest.h>

#include "panel/app/SensorViewDrawing.h"
#include "panel/analyzer/SensorAnalyzer.h"
#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "Scenarios.h"
#include "../../support/TestApp.h"

using namespace panel;
using namespace panel::engine;

namespace {

const QSize kLabel(20, 18);
const QRect kBounds(0, 0, 400, 300);

// Where a label goes: beside its point (above right) when that is clear,
// else the nearest clear place, else the place that covers the least.
TEST(SensorViewDrawing, PlaceLabelKeepsClearOfTexts)
{
    const QPoint at(100, 100);
    const QRect beside(QPoint(106, 100 - 6 - 17), kLabel);
    struct Case {
        const char* what;
        std::vector<QRect> avoid;
    } cases[] = {
        {"nothing in the way", {}},
        {"a text line over the point", {QRect(0, 80, 300, 18)}},
        {"a block of text lines around it", {QRect(0, 40, 300, 120)}},
        {"a text and another label", {QRect(0, 80, 300, 18), QRect(60, 100, 80, 30)}},
        {"text everywhere", {QRect(kBounds)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect r = PlaceLabel(at, kLabel, kBounds, c.avoid);
        EXPECT_EQ(r.size(), kLabel);
        EXPECT_TRUE(kBounds.contains(r));
        if (c.avoid.empty()) {
            EXPECT_EQ(r, beside);
        } else if (c.avoid[0] != kBounds) {
            for (const QRect& o : c.avoid)
                EXPECT_FALSE(r.intersects(o)) << r.x() << "," << r.y();
        }
    }
    // The nearest clear place: just below a line that covers the point.
    const QRect below = PlaceLabel(at, kLabel, kBounds, {QRect(0, 80, 300, 18)});
    EXPECT_LE(below.top() - 100, 8 + 18);
    // A point in a corner keeps its label inside.
    EXPECT_TRUE(kBounds.contains(PlaceLabel(QPoint(398, 2), kLabel, kBounds, {})));
}

// A point under a block of text lines of different lengths (the
// information column): the label goes to the nearest clear place whose
// leader crosses no line but the point's own, never onto its point, and not
// far off (it went some 400 px away, its leader across other lines).
TEST(SensorViewDrawing, PlaceLabelLeadsAroundTexts)
{
    const QRect bounds(0, 0, 700, 400);
    std::vector<QRect> block;
    const int widths[] = {260, 420, 180, 300, 160, 380, 220, 340};
    for (int i = 0; i < 8; ++i)
        block.emplace_back(40, 100 + 19 * i, widths[i], 19);
    struct Case {
        const char* what;
        QPoint at;
        int most;  // farthest leader, pixels
    } cases[] = {
        {"start of a short line", {60, 100 + 19 * 4 + 9}, 200},
        {"start of a long line", {60, 100 + 19 * 5 + 9}, 200},
        {"middle of the block", {200, 100 + 19 * 3 + 9}, 200},
        {"between two labels", {500, 60}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QRect> avoid = block;
        avoid.emplace_back(c.at.x() + 6, c.at.y() - 24, 20, 18);  // labels placed before, beside the point
        avoid.emplace_back(c.at.x() - 26, c.at.y() - 24, 20, 18);
        const QRect r = PlaceLabel(c.at, kLabel, bounds, avoid);
        EXPECT_TRUE(bounds.contains(r));
        EXPECT_FALSE(r.contains(c.at));
        for (const QRect& o : avoid)
            EXPECT_FALSE(r.intersects(o)) << r.x() << "," << r.y();
        const QPoint end = LeaderEnd(c.at, r);
        const int steps = std::max(1, (end - c.at).manhattanLength());
        for (const QRect& o : avoid) {
            if (!o.contains(c.at)) {
                for (int i = 0; i <= steps; ++i)
                    ASSERT_FALSE(o.contains(c.at + (end - c.at) * i / steps)) << "leader to " << r.x() << "," << r.y();
            }
        }
        EXPECT_LE((end - c.at).manhattanLength(), c.most) << r.x() << "," << r.y();
    }
}

TEST(SensorViewDrawing, OverlayColoursShowOnTheBackground)
{
    const QColor bg = viewcolour::ButtonFace;
    struct Case {
        QRgb colour;
        bool kept;
    } cases[] = {
        {0xFFFFFFFF, false},  // the engines' touch marks: white on the light grey
        {0xFFF0F0F0, false},  // the background itself
        {0xFFFF0000, true},   // predicted-position crosses
        {0xFF00FF00, true},   // touch rectangles
        {0xD0FFFF00, true},   // zone cells
        {0x9F000000, true},   // strips of detail 2
        {0x1FFF0000, true},   // faint strips
        {0x08FF0000, true},   // edge strips
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.colour, 16).toStdString());
        const QRgb shown = ShownOverlayColour(c.colour, bg);
        EXPECT_EQ(shown == c.colour, c.kept);
        EXPECT_EQ(qAlpha(shown), qAlpha(c.colour));
        if (!c.kept) {
            EXPECT_GE(std::abs(qGray(shown) - qGray(bg.rgb())), 128);
        }
    }
}

// Every type, a still touch and a moving one at detail 4 and at detail 2:
// what the overlay and the tracks draw lies on the glass between the bands
// (engine 8's lines ran to the screen's edges, engine 3's polygons far past
// the side bands), and at detail 2 no touch mark is drawn lighter than the
// background (the white marks of engines 3 and 4 were lost on it).
TEST(SensorViewDrawing, EveryTypeKeepsTheOverlayOnTheGlass)
{
    tf_test::TestApp("Brelvik");
    constexpr int kWidth = 1366, kHeight = 708;
    for (uint8_t type = 1; type <= 9; ++type) {
        SCOPED_TRACE(int(type));
        const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Panel(type)).Build();
        auto a = std::make_unique<SensorAnalyzer>();
        a->Init(kWidth, kHeight);
        uint8_t info[43] = {};
        info[42] = 10;
        ASSERT_TRUE(a->LoadDevice(info, std::nullopt, p.bytes.data(), p.bytes.size()));
        const QRect glass = GlassArea(*a);
        for (int role = 0; role < 4; ++role) {
            const PixelRect r = a->role(role).rect;
            if (!a->role(role).cells.empty()) {
                EXPECT_FALSE(glass.intersects(QRect(QPoint(r.x0, r.y0), QPoint(r.x1, r.y1)))) << "band " << role;
            }
        }
        const TrackPoint t0 = a->Screen(p.touchX, p.touchY), t1 = a->Screen(p.touchX + p.touchWidth, p.touchY + p.touchHeight);
        EXPECT_TRUE(glass.contains(QRect(QPoint(t0.sx, t0.sy), QPoint(t1.sx, t1.sy)))) << "the touch area";

        const int pitch = std::max(1, replay::PatternPitch(p));
        beamsim::FrameSynth synth(p, replay::SimulatedFrames(5));
        const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
        synth.AddTouch({1, int16_t(2 * pitch), {{600, int16_t(p.touchX + p.touchWidth / 5), cy}, {100000000, int16_t(p.touchX + p.touchWidth / 5), cy}}});
        synth.AddTouch({2, int16_t(2 * pitch), {{700, cx, int16_t(p.touchY + p.touchHeight / 4)}, {1500, int16_t(cx + p.touchWidth / 4), int16_t(p.touchY + p.touchHeight * 3 / 4)}, {100000000, int16_t(cx + p.touchWidth / 4), int16_t(p.touchY + p.touchHeight * 3 / 4)}}});
        SensorViewDrawing d;
        d.Create(kWidth, kHeight);
        for (const int detail : {4, 2}) {
            SCOPED_TRACE(detail);
            int drawnFrames = 0;
            for (int f = 0; f < 130; ++f) {
                a->Overlay()->detail = uint8_t(detail);
                beamsim::SynthFrame s = synth.Next();
                ScanFrame frame;
                beamsim::ToScanFrame(s, frame);
                a->PushFrame(frame, 1000 + 10 * f);
                a->ProcessFrame();
                a->UpdateTracks();
                if (f < 90 || f % 10)
                    continue;
                d.composition.fill(viewcolour::ButtonFace);
                d.DrawOverlay(*a);
                d.DrawTracks(*a);
                const QImage& img = d.composition;
                int outside = 0, lighter = 0, drawn = 0;
                for (int y = 0; y < img.height(); ++y) {
                    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                    for (int x = 0; x < img.width(); ++x) {
                        if (row[x] == viewcolour::ButtonFace.rgb())
                            continue;
                        ++drawn;
                        outside += !glass.contains(x, y);
                        lighter += qRed(row[x]) > 245 && qGreen(row[x]) > 245 && qBlue(row[x]) > 245;
                    }
                }
                EXPECT_EQ(outside, 0) << "frame " << f << " of " << drawn << " pixels";
                if (detail == 2) {
                    EXPECT_EQ(lighter, 0) << "frame " << f;
                }
                drawnFrames += drawn > 0;
            }
            EXPECT_GT(drawnFrames, 0);
        }
    }
}

} // namespace
