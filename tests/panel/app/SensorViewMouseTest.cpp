// The mouse as a finger on an emulated panel frame, through the real
// Sensors Performance window of every device type: a drag shows one track
// that follows it and ends at the release, three planted fingers show three
// tracks, and the drawing test draws; of ten planted fingers the view labels
// the touches the engine reports, clear of its texts, with the engine's
// overlay kept on the glass. Screenshots go under the build folder.
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/CDlgCalibrate.h"
#include "panel/app/CDlgView.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/EmulatedTouch.h"
#include "panel/app/SensorViewDrawing.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ui/EmulatedTouch.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "ViewScreenshot.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace panel;
using emulator::panel::PanelFrame;
using emulator::panel::PanelFrameConfig;

namespace {

void EnsureApp()
{
    tf_test::TestApp("Brelvik");
}

QString ScreenshotPath(const QString& name) { return ViewScreenshotPath("mouse", name); }

// Mouse events go through the window, as the window system delivers them
// (QTest's widget moves warp the real pointer, without the held button).
bool WaitFrames(CDlgView& v, int frames, int ms = 30000)
{
    const int start = v.framesJudged();
    return QTest::qWaitFor([&] { return v.framesJudged() >= start + frames; }, ms);
}

// The view on the screen, past its first frames.
bool Judging(CDlgView& v) { return QTest::qWaitForWindowExposed(&v) && WaitFrames(v, 60); }

// Distance in pitches between a track's newest sample and a finger.
double Pitches(const CDlgView::ShownTrack& t, const emulator::panel::MouseFingers::Finger& f, int pitch)
{
    return std::max(std::abs(t.x - f.x), std::abs(t.y - f.y)) / double(pitch);
}

// Whether the segment from a to b meets the rectangle (a leader over a text).
bool LeaderCrosses(const QPoint& a, const QPoint& b, const QRect& r)
{
    const int steps = std::max(1, std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
    for (int i = 0; i <= steps; ++i)
        if (r.contains(a + (b - a) * i / steps))
            return true;
    return false;
}

// The left edge of the information column's texts.
int InfoLeft(const std::vector<QRect>& texts)
{
    return std::min_element(texts.begin(), texts.end(), [](const QRect& a, const QRect& b) {
               return a.left() < b.left();
           })->left();
}

// The information lines below the serial (which turns red on a failure)
// and the status lines.
std::vector<QRect> InfoLines(const std::vector<QRect>& texts)
{
    const int left = InfoLeft(texts);
    std::vector<QRect> lines;
    for (const QRect& r : texts)
        if (r.left() >= left && r.left() < left + 40 && r.height() < 30)
            lines.push_back(r);
    return lines;
}

struct TypeCase {
    char letter;
    uint8_t type;
};

class SensorViewMouse : public ::testing::TestWithParam<TypeCase> {
protected:
    void SetUp() override
    {
        EnsureApp();
        AppState.options = 0;
        AppState.pageMask = 0xFF;
        ui::EnableEmulatedTouch();
        auto& bus = platform::hid::EmulatedBus::instance();
        bus.unplugAll();
        PanelFrameConfig c;
        c.serial = std::string(1, GetParam().letter) + char('0' + GetParam().type) + "-MOUSE";
        c.modelLetter = GetParam().letter;
        c.deviceType = GetParam().type;
        c.paced = true; // as TOUCHFRAME_EMULATE plugs it
        // The panels the engines are accepted on.
        c.pattern = beamsim::ScanPatternBuilder::Panel(c.deviceType);
        // Mounted on the test's screen, so the window's fractions are the
        // panel's on every screen size: calibrated for 1920 x 1080, Qt's
        // 800 x 600 offscreen screen covers the panel's top left corner only
        // and squeezes the planted fingers together there.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->geometry();
            c.display = {g.x(), g.y(), g.width(), g.height()};
        }
        frame = std::make_shared<PanelFrame>(c);
        bus.plug(frame);
    }
    void TearDown() override
    {
        platform::hid::EmulatedBus::instance().setContactChooser(nullptr);
        platform::hid::EmulatedBus::instance().unplugAll();
    }

    void WithView(const std::function<void(CDlgView&)>& drive)
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        platform::RecordingServiceControl services;
        COrvathPanelDlg dlg(bus, services);
        InstallEmulatedMouseTouch(dlg);
        ASSERT_TRUE(dlg.Create());
        dlg.show();
        auto* page = static_cast<CDlgCalibrate*>(dlg.page(PageDiagnosis));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.GetSelectedEntry() != nullptr; }, 5000)); // the frame is listed
        bool ran = false;
        page->onViewOpened = [&](CDlgView& v) {
            ran = true;
            drive(v);
            if (v.isVisible())
                v.OnCancel();
        };
        ASSERT_TRUE(page->Click(diag_ids::View));
        EXPECT_TRUE(ran);
    }

    std::shared_ptr<PanelFrame> frame;
    ui::RecordingPrompter prompter;
};

TEST_P(SensorViewMouse, DragPlantAndDraw)
{
    const int type = GetParam().type;
    WithView([&](CDlgView& v) {
        ASSERT_TRUE(Judging(v));
        EXPECT_TRUE(v.shownTracks().empty());
        const int pitch = frame->pitch();
        const QSize size = v.size();

        // A drag: one track that follows the finger the mouse makes.
        const QPoint from(size.width() * 35 / 100, size.height() * 40 / 100);
        const QPoint to(size.width() * 60 / 100, size.height() * 55 / 100);
        QTest::mousePress(v.windowHandle(), Qt::LeftButton, {}, from);
        ASSERT_EQ(frame->mouseFingers().size(), 1u);
        ASSERT_TRUE(WaitFrames(v, 40));
        auto tracks = v.shownTracks();
        ASSERT_EQ(tracks.size(), 1u) << "still finger " << frame->mouseFingers()[0].x << "," << frame->mouseFingers()[0].y
                                     << " pitch " << pitch << " extents " << frame->touchExtents().first;
        EXPECT_LE(Pitches(tracks[0], frame->mouseFingers()[0], pitch), 1.5);
        const int id = tracks[0].id;
        const auto start = frame->mouseFingers()[0];
        // A hand moves the pointer some 30 pixels a frame at most.
        constexpr int kSteps = 40;
        for (int k = 1; k <= kSteps; ++k) {
            QTest::mouseMove(v.windowHandle(), from + (to - from) * k / kSteps);
            ASSERT_TRUE(WaitFrames(v, 2));
            tracks = v.shownTracks();
            ASSERT_EQ(tracks.size(), 1u) << "step " << k;
        }
        ASSERT_TRUE(WaitFrames(v, 30));
        tracks = v.shownTracks();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].id, id); // one touch all along
        const auto end = frame->mouseFingers()[0];
        EXPECT_GT(std::abs(end.x - start.x) + std::abs(end.y - start.y), 4 * pitch); // the finger moved
        EXPECT_LE(Pitches(tracks[0], end, pitch), 1.5);                                // and the track with it
        // The engine's output path (blue) beside its samples (grey), type 8 too.
        EXPECT_GT(tracks[0].pathPoints, 1u);
        // Labelled with the id the engine reports for the touch.
        EXPECT_EQ(tracks[0].label, tracks[0].engineId >= 0 ? QString::number(tracks[0].engineId) : QString());
        EXPECT_GE(tracks[0].engineId, 1);
        EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("drag-type%1").arg(type))));
        QTest::mouseRelease(v.windowHandle(), Qt::LeftButton, {}, to);
        EXPECT_TRUE(frame->mouseFingers().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().empty(); }, 10000)) << "the track ends";

        // Three planted fingers: three tracks.
        // Apart on both axes, as the engines resolve them without ghosts.
        const QPoint planted[] = {{size.width() * 30 / 100, size.height() * 30 / 100},
                                  {size.width() * 50 / 100, size.height() * 70 / 100},
                                  {size.width() * 68 / 100, size.height() * 45 / 100}};
        for (const QPoint& p : planted) { // one after the other, as a hand plants them
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
            ASSERT_TRUE(WaitFrames(v, 20));
        }
        ASSERT_EQ(frame->mouseFingers().size(), 3u);
        const auto describe = [&] {
            std::string d;
            for (const auto& f : frame->mouseFingers())
                d += " finger " + std::to_string(f.x) + "," + std::to_string(f.y);
            for (const auto& t : v.shownTracks())
                d += " track " + std::to_string(t.x) + "," + std::to_string(t.y);
            return d + " pitch " + std::to_string(pitch);
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().size() >= 3; }, 10000)) << describe();
        ASSERT_TRUE(WaitFrames(v, 30));
        EXPECT_EQ(v.shownTracks().size(), 3u) << describe();
        for (const auto& f : frame->mouseFingers()) {
            const auto shown = v.shownTracks();
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const auto& t) { return Pitches(t, f, pitch) <= 1.5; }))
                << "finger at " << f.x << "," << f.y << describe();
        }
        EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("planted-type%1").arg(type))));
        for (const QPoint& p : planted) // clicked again: taken away
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
        EXPECT_TRUE(frame->mouseFingers().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().empty(); }, 10000));

        // The drawing test draws the mouse's strokes.
        QTest::keyClick(&v, Qt::Key_Space);
        ASSERT_EQ(v.viewMode(), 2);
        QTest::mousePress(v.windowHandle(), Qt::LeftButton, {}, from);
        for (int k = 1; k <= 10; ++k)
            QTest::mouseMove(v.windowHandle(), from + (to - from) * k / 10);
        EXPECT_EQ(v.activeStrokes(), 1);
        QTest::qWait(50);
        EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("drawing-type%1").arg(type))));
        const QImage drawn = v.grab().toImage();
        QTest::mouseRelease(v.windowHandle(), Qt::LeftButton, {}, to);
        EXPECT_EQ(v.activeStrokes(), 0);
        const QPoint mid = from + (to - from) / 2;
        EXPECT_NE(drawn.pixelColor(mid), QColor(0xF0, 0xF0, 0xF0)) << "a stroke through the middle";
    });
}

// Ten planted fingers, one of them under the information text: the view
// labels only the touches the engine reports and shows their count (never
// more than the frame's ten; type 3 showed 13 ids), records the engine only
// follows are grey without a label, and no label lies on a text or on
// another label. At detail 2, 3 and 4 the engine's own labels keep clear of
// the texts too (type 5's sat on the manufacture date) and the view's ids
// clear of them (an id box hid the engine's label); no leader crosses a text
// other than the one under its point (one ran across "Sensor Configuration"
// to a label some 400 px away at 1366 on type 8), and no label is far from
// its point. The overlay stays on the glass (the screen's edges keep what
// they showed without it) and off the information texts (the strips of
// detail 3 washed them out).
TEST_P(SensorViewMouse, TenFingersLabelsAndOverlay)
{
    const int type = GetParam().type;
    WithView([&](CDlgView& v) {
        ASSERT_TRUE(Judging(v));
        const QSize size = v.size();
        const QRect glass = v.overlayArea();
        ASSERT_FALSE(glass.isEmpty());
        // The middle of the information lines (the left column's texts).
        const auto texts = v.shownTextRects();
        ASSERT_FALSE(texts.empty());
        const int infoLeft = InfoLeft(texts);
        QRect info;
        for (const QRect& r : texts)
            if (r.left() == infoLeft)
                info |= r;
        const QPoint target = info.center();
        // A finger under the text: the mouse maps the screen onto the panel,
        // the picture draws the panel smaller; two corrections bring the
        // finger's track onto the target.
        QPoint at = target;
        for (int pass = 0; pass < 3; ++pass) {
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, at);
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().size() == 1 && v.shownTracks()[0].reported; }, 10000));
            ASSERT_TRUE(WaitFrames(v, 10));
            const auto t = v.shownTracks()[0];
            const QPoint shown(t.sx, t.sy + CDlgView::kPictureTop);
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, at); // taken away
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().empty(); }, 10000));
            if (pass == 2 || (shown - target).manhattanLength() < 8)
                break;
            at += QPoint((target.x() - shown.x()) * size.width() / glass.width(),
                         (target.y() - shown.y()) * size.height() / glass.height());
        }
        // Nine more spread over the panel in distinct rows and columns, as a
        // hand plants them one after the other.
        std::vector<QPoint> planted{at};
        for (int k = 0; k < 11 && planted.size() < 10; ++k) {
            const QPoint p(size.width() * (k + 1) / 12, size.height() * ((3 * k) % 11 + 1) / 12);
            if (std::abs(p.x() - at.x()) + std::abs(p.y() - at.y()) > size.width() / 16)
                planted.push_back(p);
        }
        for (const QPoint& p : planted) {
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
            ASSERT_TRUE(WaitFrames(v, 5));
        }
        ASSERT_EQ(frame->mouseFingers().size(), 10u);
        ASSERT_TRUE(WaitFrames(v, 60));
        const QImage plain = v.shownImage();
        // The view's own labels show without the overlay too: their leaders
        // may cross the text under their point in either picture.
        std::vector<std::pair<QPoint, QPoint>> plainLeaders;
        for (const auto& t : v.shownTracks())
            if (!t.labelBox.isEmpty())
                plainLeaders.emplace_back(t.labelled, LeaderEnd(t.labelled, t.labelBox));
        // Fixed while the fingers stay.
        const std::vector<QRect> infoLines = InfoLines(v.shownTextRects());
        ASSERT_FALSE(infoLines.empty());
        for (int detail : {2, 3, 4}) {
            SCOPED_TRACE(detail);
            QTest::keyClick(&v, Qt::Key_D);
            ASSERT_EQ(v.overlayDetail(), detail);
            ASSERT_TRUE(WaitFrames(v, 8));
            // The tracks, the touch count and the labels of one picture: the
            // engine may change its mind between two frames.
            const CDlgView::ShownPicture picture = v.shownPicture();
            const int count = picture.touchCount;
            const auto& tracks = picture.tracks;
            const auto& shownTexts = picture.texts;
            const auto& engineLabels = picture.engineLabels;
            const QImage& shot = picture.image;
            // Every label: where it is, the point it is for, and its leader's end.
            struct Placed {
                QRect box;
                QPoint at, end;
            };
            std::vector<Placed> placed;
            for (const auto& e : engineLabels) {
                EXPECT_TRUE(glass.contains(e.box)) << "engine label off the glass";
                for (const QRect& r : shownTexts)
                    EXPECT_FALSE(e.box.intersects(r)) << "engine label over a text";
                placed.push_back({e.box, e.labelled, LeaderEnd(e.labelled, e.box)});
            }
            for (const auto& t : tracks)
                if (!t.labelBox.isEmpty())
                    placed.push_back({t.labelBox, t.labelled, LeaderEnd(t.labelled, t.labelBox)});
            // No leader crosses a text but those under its point, and no
            // label is far from its point.
            for (const Placed& l : placed) {
                for (const QRect& r : shownTexts)
                    if (!r.contains(l.at)) {
                        EXPECT_FALSE(LeaderCrosses(l.at, l.end, r))
                            << "leader from " << l.at.x() << "," << l.at.y() << " crosses a text at " << r.x() << ","
                            << r.y();
                    }
                EXPECT_LE(std::hypot(l.end.x() - l.at.x(), l.end.y() - l.at.y()), 250.0)
                    << "label at " << l.box.x() << "," << l.box.y() << " for " << l.at.x() << "," << l.at.y();
            }
            // Every touch counted is labelled; a reported touch that the
            // engine lifts in this picture keeps its label but is not counted.
            int labelled = 0;
            for (const auto& t : tracks) {
                SCOPED_TRACE(t.id);
                EXPECT_EQ(!t.labelBox.isEmpty(), t.reported);
                if (t.labelBox.isEmpty())
                    continue;
                labelled += t.down;
                for (const QRect& r : shownTexts)
                    EXPECT_FALSE(t.labelBox.intersects(r)) << "label over a text";
                for (const auto& o : tracks)
                    if (o.id != t.id && !o.labelBox.isEmpty()) {
                        EXPECT_FALSE(t.labelBox.intersects(o.labelBox)) << "label over label " << o.id;
                    }
                for (const auto& e : engineLabels)
                    EXPECT_FALSE(t.labelBox.intersects(e.box)) << "label over the engine's label";
            }
            // The information texts show as without the overlay, but where
            // a track or a leader runs over them.
            int washed = 0;
            QPoint firstWashed;
            for (const QRect& r : infoLines)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        const QPoint p(x, y);
                        if (shot.pixel(p) == plain.pixel(p))
                            continue;
                        // Only a changed pixel is looked at closer: the
                        // leaders' walk is costly over every text pixel.
                        const QRect around = QRect(p, QSize(1, 1)).adjusted(-2, -2, 2, 2);
                        const bool nearTrack =
                            std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) {
                                return (p - QPoint(t.sx, t.sy + CDlgView::kPictureTop)).manhattanLength() < 60;
                            }) ||
                            std::any_of(placed.begin(), placed.end(), [&](const Placed& l) {
                                return l.end != l.at && LeaderCrosses(l.at, l.end, around);
                            }) ||
                            std::any_of(plainLeaders.begin(), plainLeaders.end(), [&](const auto& l) {
                                return l.second != l.first && LeaderCrosses(l.first, l.second, around);
                            });
                        if (!nearTrack && !washed++)
                            firstWashed = p;
                    }
            EXPECT_EQ(washed, 0) << "pixels of the information texts changed by the overlay, first at "
                                 << firstWashed.x() << "," << firstWashed.y() << " " << std::hex << shot.pixel(firstWashed) << " was " << plain.pixel(firstWashed) << std::dec;
            EXPECT_LE(count, 10);
            EXPECT_EQ(labelled, count) << tracks.size() << " tracks";
            EXPECT_GT(count, 0);
            // Nothing of the overlay at the screen's edges.
            int changed = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if ((x < 4 || x >= shot.width() - 4 || y < 4 || y >= shot.height() - 4) && shot.pixel(x, y) != plain.pixel(x, y))
                        ++changed;
            EXPECT_EQ(changed, 0) << "pixels at the screen's edges";
            EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("ten-detail%1-type%2").arg(detail).arg(type))));
        }
        QTest::keyClick(&v, Qt::Key_D);
        EXPECT_EQ(v.overlayDetail(), 0);
        for (const QPoint& p : planted)
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
        EXPECT_TRUE(frame->mouseFingers().empty());
    });
}

// Ten fingers, one of them dragged across the information texts: the
// tracks' grey samples, their blue paths and the labels' leaders never
// cover an information text (on type 8 at 1366x768 they ran over
// "Manufacture Date", "Version", "NO ERRORS FOUND" and "Sensor
// Configuration"). Each text's pixels stay as they were before the first
// finger, on every frame of the drag.
TEST_P(SensorViewMouse, TenFingersPathsLeaveTheInformationTextsAlone)
{
    const int type = GetParam().type;
    WithView([&](CDlgView& v) {
        ASSERT_TRUE(Judging(v));
        const QSize size = v.size();
        const QRect glass = v.overlayArea();
        ASSERT_FALSE(glass.isEmpty());
        const QImage bare = v.shownImage();
        const auto texts = v.shownTextRects();
        ASSERT_FALSE(texts.empty());
        const std::vector<QRect> infoLines = InfoLines(texts);
        ASSERT_GE(infoLines.size(), 4u);
        QRect info;
        for (const QRect& r : infoLines)
            info |= r;
        // The window point whose finger shows at `p`: the mouse maps the
        // window onto the panel, the picture draws the panel on the glass.
        const auto pointer = [&](QPoint p) {
            return QPoint((p.x() - glass.left()) * size.width() / glass.width(),
                          (p.y() - glass.top()) * size.height() / glass.height());
        };
        // Nine planted right of the texts, in distinct rows and columns, as
        // a hand plants them one after the other.
        const int right = pointer(info.bottomRight()).x() + size.width() / 16;
        for (int k = 0; k < 9; ++k) {
            const QPoint p(right + (size.width() - right) * k / 10, size.height() * ((3 * k) % 11 + 1) / 12);
            QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
            ASSERT_TRUE(WaitFrames(v, 5));
        }
        ASSERT_EQ(frame->mouseFingers().size(), 9u);
        ASSERT_TRUE(WaitFrames(v, 30));
        // The tenth drawn across the texts, corner to corner both ways, at a
        // hand's speed.
        const QPoint corners[] = {pointer(info.topLeft()), pointer(info.bottomRight()),
                                  pointer(info.bottomLeft()), pointer(info.topRight())};
        int overText = 0, changed = 0;
        QPoint firstChanged;
        QImage firstShot;
        QTest::mousePress(v.windowHandle(), Qt::LeftButton, {}, corners[0]);
        for (int leg = 1; leg < 4; ++leg) {
            const QPoint from = corners[leg - 1], to = corners[leg];
            const int steps = std::max(1, (to - from).manhattanLength() / 30);
            for (int k = 1; k <= steps; ++k) {
                QTest::mouseMove(v.windowHandle(), from + (to - from) * k / steps);
                ASSERT_TRUE(WaitFrames(v, 2));
                const auto tracks = v.shownTracks();
                const QImage shot = v.shownImage();
                for (const auto& t : tracks)
                    for (const QRect& r : infoLines)
                        if (r.contains(QPoint(t.sx, t.sy + CDlgView::kPictureTop)))
                            ++overText;
                for (const QRect& r : infoLines)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x)
                            if (shot.pixel(x, y) != bare.pixel(x, y) && !changed++) {
                                firstChanged = QPoint(x, y);
                                firstShot = shot;
                            }
            }
        }
        EXPECT_EQ(frame->mouseFingers().size(), 10u);
        // The drag did run over the texts.
        EXPECT_GT(overText, 3) << "info " << info.x() << "," << info.y() << " " << info.width() << "x" << info.height();
        EXPECT_EQ(changed, 0) << "pixels of the information texts changed by the tracks, first at " << firstChanged.x()
                              << "," << firstChanged.y() << std::hex << " " << firstShot.pixel(firstChanged) << " was " << bare.pixel(firstChanged) << std::dec;
        if (changed)
            firstShot.save(ScreenshotPath(QString("ten-paths-changed-type%1").arg(type)));
        EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("ten-paths-type%1").arg(type))));
        QTest::mouseRelease(v.windowHandle(), Qt::LeftButton, {}, corners[3]);
    });
}

// Fingers put down one after another (the order of a hand, several orders
// and gaps): each keeps the track it got at touch-down, on screen. A track
// that jumped to a newer finger (its path drawn straight across to it) and
// left the older finger a new id failed here on types 1, 2 and 8.
TEST_P(SensorViewMouse, FingersPutDownOneAfterAnotherKeepTheirTracks)
{
    const int type = GetParam().type;
    // The frame of the report: "panel:S<type>-left", its own pattern and
    // the model's settings, mounted on the test's screen.
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        bus.unplugAll();
        PanelFrameConfig c;
        c.serial = "S" + std::to_string(type) + "-left";
        c.modelLetter = 'S';
        c.deviceType = uint8_t(type);
        c.paced = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->geometry();
            c.display = {g.x(), g.y(), g.width(), g.height()};
        }
        frame = std::make_shared<PanelFrame>(c);
        bus.plug(frame);
    }
    WithView([&](CDlgView& v) {
        ASSERT_TRUE(Judging(v));
        const int pitch = frame->pitch();
        const QSize size = v.size();
        // Screen fractions: the report's clicks on a 1920 x 1080 screen,
        // (500, 300), (1400, 400) and (900, 800).
        const QPointF spots[3] = {{500 / 1920.0, 300 / 1080.0}, {1400 / 1920.0, 400 / 1080.0}, {900 / 1920.0, 800 / 1080.0}};
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        struct Arrival {
            int order[3];
            int gapFrames;
            int atFrame[3] = {-1, -1, -1};  // put down right before these frames, -1: as the hand comes
        };
        // The first as reported: the fingers 2.5 s apart, at frames where the
        // newest took the held finger's id.
        const Arrival arrivals[] = {{{0, 1, 2}, 40, {40, 290, 540}}, {{0, 1, 2}, 15}};
        // Holds the frame thread after a frame until released, so that a
        // click lands right before the next frame.
        std::mutex gateMutex;
        std::condition_variable gate;
        int holdAt = -1;
        bool held = false;
        frame->setObserver([&](uint8_t command, uint32_t argument) {
            if (command != CmdFrame || argument != 0xFFFFFFFFu)
                return;
            std::unique_lock lock(gateMutex);
            if (holdAt < 0 || frame->framesSent() < holdAt)
                return;
            held = true;
            gate.notify_all();
            gate.wait(lock, [&] { return holdAt < 0; });
            held = false;
        });
        const auto clickAt = [&](QPoint p, int atFrame) {
            if (atFrame < 0) {
                QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
                return;
            }
            {
                std::lock_guard lock(gateMutex);
                holdAt = atFrame;
            }
            const bool reached = QTest::qWaitFor([&] {
                std::lock_guard lock(gateMutex);
                return held;
            }, 30000);
            if (reached)
                QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
            {
                std::lock_guard lock(gateMutex);
                holdAt = -1;
                gate.notify_all();
            }
            ASSERT_TRUE(reached) << "frame " << atFrame;
        };
        for (const Arrival& arrival : arrivals) {
            SCOPED_TRACE(::testing::Message() << "order " << arrival.order[0] << arrival.order[1] << arrival.order[2]
                                              << " gap " << arrival.gapFrames);
            std::vector<QPoint> down;                      // window points, in arrival order
            std::vector<emulator::panel::MouseFingers::Finger> fingers;  // on the frame, the same order
            std::vector<int> ids;                          // each finger's track
            // The track near a finger, -1 none; every other track must be
            // near another finger.
            const auto trackAt = [&](const emulator::panel::MouseFingers::Finger& f) {
                for (const auto& t : v.shownTracks())
                    if (Pitches(t, f, pitch) <= 1.5)
                        return t.id;
                return -1;
            };
            for (int k = 0; k < 3; ++k) {
                const QPointF& s = spots[arrival.order[k]];
                const QPoint p = v.mapFromGlobal(
                    QPoint(screen.x() + qRound(screen.width() * s.x()), screen.y() + qRound(screen.height() * s.y())));
                clickAt(p, arrival.atFrame[k]);
                // The pointer moves away, as a hand's does.
                QTest::mouseMove(v.windowHandle(), QPoint(size.width() / 10, size.height() / 10));
                const auto now = frame->mouseFingers();
                ASSERT_EQ(now.size(), size_t(k + 1));
                down.push_back(p);
                fingers.push_back(now.back());
                ASSERT_TRUE(QTest::qWaitFor([&] { return trackAt(fingers.back()) >= 0; }, 10000)) << "finger " << k;
                ids.push_back(trackAt(fingers.back()));
                const int gap = k < 2 && arrival.atFrame[k + 1] >= 0 ? 0 : arrival.gapFrames;
                for (int f = 0; f < gap; ++f) {
                    ASSERT_TRUE(WaitFrames(v, 1));
                    for (int j = 0; j <= k; ++j)
                        ASSERT_EQ(trackAt(fingers[size_t(j)]), ids[size_t(j)])
                            << "finger " << j << " of " << k + 1 << ", frame " << f << " after its arrival";
                }
            }
            ASSERT_TRUE(WaitFrames(v, 20));
            const auto shown = v.shownTracks();
            EXPECT_EQ(shown.size(), 3u);
            for (size_t j = 0; j < 3; ++j)
                EXPECT_EQ(trackAt(fingers[j]), ids[j]) << "finger " << j;
            EXPECT_TRUE(v.grab().save(ScreenshotPath(QString("arrivals%1%2%3-type%4")
                                                         .arg(arrival.order[0])
                                                         .arg(arrival.order[1])
                                                         .arg(arrival.order[2])
                                                         .arg(type))));
            for (const QPoint& p : down)
                QTest::mouseClick(v.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
            ASSERT_TRUE(frame->mouseFingers().empty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return v.shownTracks().empty(); }, 10000));
        }
        frame->setObserver(nullptr);
    });
}

INSTANTIATE_TEST_SUITE_P(EveryType, SensorViewMouse,
                         ::testing::Values(TypeCase{'K', 1}, TypeCase{'W', 2}, TypeCase{'S', 3}, TypeCase{'K', 4},
                                           TypeCase{'S', 5}, TypeCase{'K', 6}, TypeCase{'K', 7},
                                           TypeCase{'K', 8}, TypeCase{'K', 9}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

} // namespace
