// The drawing view, scene and dialogs, driven by synthetic touches with
// contact sizes on the offscreen platform.
#include <gtest/gtest.h>

#include "DrawSettings.h"
#include "DrawTestSupport.h"
#include "J_DrawTest.h"
#include "J_DrawTest_Area_GraphicsView.h"
#include "J_DrawTest_ColorDlg.h"
#include "J_DrawTest_Scene.h"
#include "J_DrawTest_ThresholdDlg.h"
#include "J_DrawTest_View.h"
#include "J_DrawTest_setView.h"
#include "J_DrawTest_upPoint.h"
#include "J_ImageItem.h"
#include "J_RectItem.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

DRAWTEST_LSAN_SUPPRESSIONS

using namespace draw;

namespace {

// Every scene test runs against a real view filling a 1920x1080 window, and reads results straight
// from the canvas and the stroke machine behind it. `fingers` sends touches to the view's
// viewport, so it belongs to one particular view and is replaced together with it.
class PelloryScene : public ::testing::Test {
protected:
    // The order matters. The application must exist before any widget, and resetSettings() turns
    // smoothing on, so smoothFlag can only be cleared after it. makeView() comes last because it
    // uses the window rectangle and touchMode.
    void SetUp() override
    {
        testApp();
        resetSettings();
        smoothFlag = false; // exact points
        setScreenValues(QRect(0, 0, 1920, 1080));
        makeView();
    }
    // The view reads TOUCHFRAME_EMULATE when it is made.
    void makeView()
    {
        // Dropping the previous pair first lets a test call makeView() again halfway through, for
        // example after changing the environment. On the first call both pointers are null and the
        // deletes do nothing.
        TearDown();
        view = new J_DrawTest_View;
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setGeometry(windowRect);
        view->initItems();
        view->setTouchMode(touchMode);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        fingers = new Fingers(view->viewport());
    }
    void TearDown() override
    {
        // `fingers` goes first because it was built on the viewport that the view owns. Both
        // pointers are then cleared, since this runs from makeView() as well as at the end of the
        // test, and a stale pointer would be deleted twice.
        delete fingers;
        delete view;
        fingers = nullptr;
        view = nullptr;
    }
    // Looked up through `view` on each call, so the reference is only good until the next
    // makeView().
    InkCanvas& canvas() { return view->scene->canvas->canvas; }
    StrokeMachine& machine() { return view->scene->machine; }
    // Press, then moves along x in steps of 10, all with one contact size.
    void stroke(int id, QPointF from, int moves, qreal pressSize, qreal moveSize, bool lift = true)
    {
        // With smoothing off a pen stroke ends up with moves + 1 points: 4 moves from x 100 give
        // 100, 110, 120, 130 and 140. The release is at the last move's position and adds no
        // point. Pass lift = false to look at the machine while the finger is still down.
        fingers->press(id, from, pressSize);
        for (int i = 1; i <= moves; ++i)
            fingers->move(id, from + QPointF(10 * i, 0), moveSize);
        if (lift)
            fingers->release(id, from + QPointF(10 * moves, 0));
    }
    // An eraser made at the third size sample; stays down.
    void eraserDownAt(int id, QPointF at)
    {
        // All four events stay on one spot, so only the contact size, 90 against the limit of 80,
        // can decide the outcome. Tests must release the finger themselves.
        fingers->press(id, at, 90);
        for (int i = 0; i < 3; ++i)
            fingers->move(id, at, 90);
    }
    J_DrawTest_View* view = nullptr;
    Fingers* fingers = nullptr;
};

} // namespace

TEST_F(PelloryScene, ClassificationByContactSize)
{
    thicknessFlag = 1; // fineValue 2.8, earseValue 80, penWidth 4
    // `press` and `moves` are the contact sizes sent. The other fields are what is expected:
    // eraser or pen, then the stored width, colour and number of points.
    struct Case {
        qreal press, moves;
        bool eraser;
        int width;
        QColor color;
        int points;
    };
    // The moves outweigh the press. The first three rows all press with 2.5, below fineValue 2.8,
    // yet moves of 2.0 stay fine, 10 lies between 2.8 and 80 and becomes thick, and 90 exceeds 80
    // and becomes an eraser. In the last row only 3 of the 5 positions are stored, because those
    // passed while it was an eraser are left out, apart from the press point.
    const Case cases[] = {
        {2.5, 2.0, false, 4, fineColor, 5},
        {2.5, 10, false, 6, thickColor, 5},
        {2.5, 90, true, 0, {}, 0},
        // Starts as an eraser, becomes a thick pen at the third sample and
        // draws straight on from its press point.
        {85, 50, false, 6, thickColor, 3},
    };
    for (const Case& c : cases) {
        // Folds both sizes into one number for the failure message: 2.5 and 90 show as 2590, 85
        // and 50 as 85050.
        SCOPED_TRACE(c.press * 1000 + c.moves);
        view->clearCanvas();
        stroke(1, {100, 100}, 4, c.press, c.moves, false);
        // Has to be read before the release, which ends eraser mode whatever the contact was.
        EXPECT_EQ(machine().eraserActive, c.eraser);
        fingers->release(1, {140, 100});
        EXPECT_FALSE(machine().eraserActive);
        if (c.eraser) {
            // An eraser contact adds no stroke to the history, so there is no entry 0 to check
            // below.
            EXPECT_TRUE(canvas().strokeHistory.isEmpty());
            continue;
        }
        ASSERT_EQ(canvas().strokeHistory.size(), 1);
        EXPECT_EQ(canvas().widthHistory[0], c.width);
        EXPECT_EQ(canvas().colorHistory[0], c.color);
        EXPECT_EQ(canvas().strokeHistory[0].size(), c.points);
        EXPECT_EQ(canvas().strokeHistory[0].first(), QPointF(100, 100));
    }
    // Mouse strokes have no contact size and are never classified.
    touchMode = 2;
    view->setTouchMode(2);
    view->clearCanvas();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(view->viewport(), QPoint(350, 300));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(350, 300));
    ASSERT_EQ(canvas().strokeHistory.size(), 1);
    // thicknessFlag is still 1 here, yet the stroke keeps the plain pen width and the view's
    // chosen colour instead of fineColor or thickColor.
    EXPECT_EQ(canvas().widthHistory[0], 4);
    EXPECT_EQ(canvas().colorHistory[0], view->chosenColor);
}

// With emulated frames nobody can touch the screen: the mouse is a finger
// in every mode; without them the touch-only modes ignore it.
TEST_F(PelloryScene, TouchModesDecideWhatDraws)
{
    // Without emulation the mouse draws in modes 0 and 2 and touch in 1, 2 and 3. Emulation
    // changes the mouse column only: mode 0 still ignores touch.
    const struct { bool emulated; int mode; bool mouse, touch; } cases[] = {
        {false, 0, true, false}, {false, 1, false, true}, {false, 2, true, true}, {false, 3, false, true},
        {true, 0, true, false},  {true, 1, true, true},   {true, 2, true, true},  {true, 3, true, true}};
    // Kept so that later tests in the same process see the environment they started with. A null
    // array means the variable was not set at all, which is why the end of the test unsets it in
    // that case and does not store an empty value.
    const QByteArray saved = qgetenv("TOUCHFRAME_EMULATE");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.emulated ? " emulated" : ""));
        if (c.emulated)
            qputenv("TOUCHFRAME_EMULATE", "new:Lindquay-70");
        else
            qunsetenv("TOUCHFRAME_EMULATE");
        // Must follow the change of the environment, and a new view is needed for each row. The
        // mode is set afterwards, both in the global and in the view, because makeView() applied
        // the mode of the previous row.
        makeView();
        touchMode = c.mode;
        view->setTouchMode(c.mode);
        view->clearCanvas();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
        QTest::mouseMove(view->viewport(), QPoint(350, 300));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(350, 300));
        EXPECT_EQ(canvas().strokeHistory.size(), c.mouse ? 1 : 0);
        // Clearing between the two inputs lets each be counted from zero, so a mouse stroke cannot
        // pass for a touch stroke.
        view->clearCanvas();
        stroke(1, {100, 100}, 3, 2, 2);
        EXPECT_EQ(canvas().strokeHistory.size(), c.touch ? 1 : 0);
    }
    if (saved.isNull())
        qunsetenv("TOUCHFRAME_EMULATE");
    else
        qputenv("TOUCHFRAME_EMULATE", saved);
}

TEST_F(PelloryScene, EraserZoneRefusesPressesNearTheEraser)
{
    writeEraseFlag = true;
    eraserDownAt(1, {200, 100});
    ASSERT_TRUE(machine().eraserActive);
    EXPECT_TRUE(view->scene->eraserIcon->isVisible());
    // The icon sits 64 to the left of and 49 above the contact: 200 - 64 = 136 and 100 - 49 = 51.
    EXPECT_EQ(view->scene->eraserIcon->pos(), QPointF(136, 51));
    // Zone x 0..600, y 0..800 (corner held at 0).
    fingers->press(2, {550, 750}, 2);
    // Finger 2 is inside the zone on both axes and is not even registered, so the eraser remains
    // the only touch.
    EXPECT_EQ(machine().touches.size(), 1);
    // Each of these two leaves the zone on one axis only, 650 past 600 in x and 850 past 800 in y.
    // Being outside on either axis is enough to be accepted, which brings the count to 3.
    fingers->press(3, {650, 750}, 2);
    fingers->press(4, {550, 850}, 2);
    EXPECT_EQ(machine().touches.size(), 3);
    fingers->release(1, {200, 100});
    EXPECT_FALSE(view->scene->eraserIcon->isVisible());
}

TEST_F(PelloryScene, ShortStrokesOnlyWhileAnEraserIsDown)
{
    writeEraseFlag = true;
    eraserDownAt(1, {200, 100});
    // Both strokes start at x 700, to the right of the eraser's zone, so they are accepted as
    // touches and only their length can make a difference.
    stroke(2, {700, 500}, 4, 2, 2);  // 5 points: kept
    stroke(3, {700, 600}, 7, 2, 2);  // 8 points: dropped
    // Empty for both strokes at this point, since finished strokes wait until the last finger
    // lifts and the eraser is still down. Only after its release does the history show which one
    // was kept.
    EXPECT_TRUE(canvas().strokeHistory.isEmpty());
    fingers->release(1, {200, 100});
    ASSERT_EQ(canvas().strokeHistory.size(), 1);
    EXPECT_EQ(canvas().strokeHistory[0].size(), 5);
}

// The drawn line reaches the point where the finger lifts: smoothing trails
// the finger by more than its end point makes up, and a lift past the last
// move was left out.
TEST_F(PelloryScene, StrokeReachesTheLiftOffPoint)
{
    // The rows take the two causes apart and then join them: smoothing with the lift on the last
    // move, a lift 30 pixels past the last move without smoothing, and both at once.
    const struct {
        bool smooth;
        QPointF lift; // the stroke's moves end at (400, 300)
    } cases[] = {{true, {400, 300}}, {false, {430, 300}}, {true, {430, 300}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("smoothing ") + (c.smooth ? "on" : "off") + ", lift at x " +
                     std::to_string(int(c.lift.x())));
        smoothFlag = c.smooth;
        view->clearCanvas();
        stroke(1, {100, 300}, 30, 2, 2, false);
        fingers->release(1, c.lift);
        ASSERT_EQ(canvas().strokeHistory.size(), 1);
        EXPECT_EQ(canvas().strokeHistory[0].last(), c.lift);
        // On the picture too: ink a few pixels before the lift-off point.
        const QImage& ink = canvas().livePixmap;
        // Checks pixels as well as the stored points, at x 398 or 428 on the stroke's own row.
        // Some ink is enough, as the end of a line may be partly transparent.
        EXPECT_GT(qAlpha(ink.pixel(int(c.lift.x()) - 2, 300)), 0);
    }
    smoothFlag = false;
}

TEST_F(PelloryScene, LastReleaseReplaysEveryFingerInItsOwnColour)
{
    stroke(1, {100, 100}, 3, 2, 2, false);
    stroke(2, {100, 300}, 3, 2, 2, false);
    fingers->release(1, {130, 100});
    // A stroke whose finger has lifted is parked in pendingStrokes while another finger is down.
    // The history gets both together at the last release.
    EXPECT_TRUE(canvas().strokeHistory.isEmpty());
    EXPECT_EQ(machine().pendingStrokes.size(), 1);
    fingers->release(2, {130, 300});
    ASSERT_EQ(canvas().strokeHistory.size(), 2);
    // Fingers are numbered 0, 1 in order of first press: palette 0 and 1.
    EXPECT_EQ(canvas().colorHistory[0], colorPalette()[0]);
    EXPECT_EQ(canvas().colorHistory[1], colorPalette()[1]);
    // The next burst starts again at 0.
    stroke(7, {100, 500}, 2, 2, 2);
    // Touch id 7 gets palette entry 0, so the colour follows the order of pressing within a burst
    // and not the id of the touch.
    EXPECT_EQ(canvas().colorHistory[2], colorPalette()[0]);
}

TEST_F(PelloryScene, CancelledTouchEndsLikeALiftedOne)
{
    stroke(1, {100, 100}, 3, 2, 2, false);
    // The cancel event carries no touch points and goes to the viewport directly, past `fingers`,
    // which still has finger 1 down. That is why the next stroke uses a new Fingers object.
    QTouchEvent cancel(QEvent::TouchCancel, Fingers::device());
    QCoreApplication::sendEvent(view->viewport(), &cancel);
    EXPECT_TRUE(machine().touches.isEmpty());
    ASSERT_EQ(canvas().strokeHistory.size(), 1);
    // Nothing left pending: the next stroke flushes at its own release.
    Fingers fresh(view->viewport());
    fresh.press(1, {100, 400}, 2);
    fresh.move(1, {150, 400}, 2);
    fresh.release(1, {150, 400});
    // Had the cancelled touch stayed registered, this release would not be the last one and the
    // second stroke would still be pending.
    EXPECT_EQ(canvas().strokeHistory.size(), 2);
    EXPECT_TRUE(machine().pendingStrokes.isEmpty());
}

TEST_F(PelloryScene, PenUpMarkerShowsForHalfASecond)
{
    view->setUpFlag(true);
    // Counts the markers by their dynamic type among all items of the scene, so other items do not
    // matter.
    const auto markers = [this] {
        int n = 0;
        for (QGraphicsItem* item : view->scene->items())
            n += dynamic_cast<J_DrawTest_upPoint*>(item) ? 1 : 0;
        return n;
    };
    stroke(1, {100, 100}, 3, 2, 2);
    ASSERT_EQ(markers(), 1);
    thicknessFlag = 1;
    // The count must stay at 1: the first stroke's marker is still showing and the eraser adds
    // none. This relies on the check running before that marker expires.
    stroke(1, {100, 300}, 3, 90, 90); // an eraser leaves none
    EXPECT_EQ(markers(), 1);
    // Longer than the half second, and it keeps the event loop running so that the marker's
    // removal can happen.
    QTest::qWait(800);
    EXPECT_EQ(markers(), 0);
}

TEST_F(PelloryScene, LocusToggleRedrawsTheHistory)
{
    stroke(1, {100, 200}, 20, 2, 2); // a line to (300, 200)
    const auto alpha = [this](int x, int y) { return qAlpha(canvas().livePixmap.pixel(x, y)); };
    ASSERT_EQ(alpha(200, 200), 255);
    thicknessFlag = 1;
    // Rubs out the middle of the line. Only the picture loses its ink; the stroke stays in the
    // history, and that is what makes the redraw below possible.
    fingers->press(2, {200, 200}, 90);
    for (int i = 0; i < 4; ++i)
        fingers->move(2, {200, 200}, 90);
    fingers->release(2, {200, 200});
    EXPECT_EQ(alpha(200, 200), 0);
    // Were the view to react to N, this key and the call below would cancel out and locusVisible
    // would be false.
    QTest::keyClick(view, Qt::Key_N); // the view itself has no key handling
    view->toggleLocus();
    EXPECT_TRUE(machine().locusVisible);
    EXPECT_EQ(alpha(200, 200), 255);
    // Locus squares of side 2.6 * 4 around the points.
    EXPECT_EQ(canvas().livePixmap.pixelColor(100, int(200 - 5.2)).black(), 255);
    view->toggleLocus();
    EXPECT_FALSE(machine().locusVisible);
    EXPECT_NE(canvas().livePixmap.pixelColor(100, int(200 - 5.2)).alpha(), 255);
}

// --- dialogs -------------------------------------------------------------------

class PelloryDialogs : public ::testing::Test {
protected:
    // The dialogs take their starting values from the global settings when constructed, so tests
    // change those after this reset and before creating the dialog.
    void SetUp() override
    {
        testApp();
        resetSettings();
        setScreenValues(QRect(0, 0, 1920, 1080));
    }
};

TEST_F(PelloryDialogs, PenWidthStopsAtThirty)
{
    penWidth = 1;
    J_DrawTest_setView dlg;
    EXPECT_FALSE(dlg.btn_drawSet_lineSub->isEnabled());
    // 1 + 29 = 30, the upper limit. At either limit the button leading past it is disabled.
    for (int i = 0; i < 29; ++i)
        dlg.btn_drawSet_lineAdd->click();
    EXPECT_EQ(dlg.nPenWidth, 30);
    EXPECT_EQ(dlg.groupBox_drawSet_line->title(), "Line Width:30");
    EXPECT_FALSE(dlg.btn_drawSet_lineAdd->isEnabled());
    // click() on a disabled button does nothing, so OK must still report 30 and not 31.
    dlg.btn_drawSet_lineAdd->click();
    QSignalSpy spy(&dlg, &J_DrawTest_setView::signal_changeSetValue);
    dlg.btn_drawSet_ok->click();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 30);
}

TEST_F(PelloryDialogs, SettingsKeepsHiddenTouchModeAndSwitchesSmoothingAtOnce)
{
    touchMode = 3;
    gridFlag = 1;
    J_DrawTest_setView dlg;
    EXPECT_TRUE(dlg.rBtn_drawSet_all->isChecked());
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for every
    // button here, because the dialog is never shown.
    EXPECT_TRUE(dlg.rBtn_drawSet_ink->isHidden());
    dlg.rbn_drawSet_grid->click(); // a lone radio button toggles off
    EXPECT_EQ(dlg.nGridFlag, 0);
    QSignalSpy ok(&dlg, &J_DrawTest_setView::signal_changeSetValue);
    dlg.btn_drawSet_ok->click();
    ASSERT_EQ(ok.size(), 1);
    // Argument 2 is the touch mode. Mode 3 is displayed as "all", and OK hands back the 3 it was
    // opened with as long as nobody picks another mode.
    EXPECT_EQ(ok[0][2].toInt(), 3);
    EXPECT_EQ(ok[0][3].toInt(), 0);

    // The two check boxes write their global flags on the click itself, unlike the pen width, grid
    // and touch mode, which travel with the OK signal. Cancel therefore does not take them back.
    ASSERT_TRUE(smoothFlag);
    QSignalSpy cancel(&dlg, &J_DrawTest_setView::signal_closeSetView);
    dlg.cBtn_drawSet_smooth->click();
    dlg.cBtn_drawSet_writeErase->click();
    dlg.btn_drawSet_cancel->click();
    EXPECT_EQ(cancel.size(), 1);
    EXPECT_FALSE(smoothFlag);
    EXPECT_TRUE(writeEraseFlag);
}

TEST_F(PelloryDialogs, ColourDialogModes)
{
    colorIndex = 7;
    const QColor given(1, 2, 3);
    {
        // Mode 0 picks an index into the palette. OK without a choice reports the current
        // colorIndex, 7.
        J_DrawTest_ColorDlg dlg(Qt::black, 0);
        QSignalSpy spy(&dlg, &J_DrawTest_ColorDlg::signal_changeColorIndex);
        dlg.btn_color_ok->click();
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy[0][0].toInt(), 7);
        dlg.findChild<QPushButton*>("btn_color_3")->click();
        dlg.findChild<QPushButton*>("btn_color_6")->click();
        dlg.btn_color_ok->click();
        // The last button clicked wins, and buttons count from 1 while the index counts from 0:
        // button 6 gives 5.
        EXPECT_EQ(spy[1][0].toInt(), 5);
        for (int k = 1; k <= 20; ++k) {
            const QColor c = colorPalette()[k - 1];
            EXPECT_TRUE(dlg.findChild<QPushButton*>(QString("btn_color_%1").arg(k))
                            ->styleSheet()
                            .startsWith(QString("background-color:rgb(%1,%2,%3);").arg(c.red()).arg(c.green()).arg(c.blue())));
        }
    }
    // Modes 1 and 2 report the mode and a colour instead of an index. Without a choice that is the
    // colour passed in; after button 9 it is palette entry 8.
    for (int mode : {1, 2}) {
        J_DrawTest_ColorDlg dlg(given, mode);
        EXPECT_EQ(dlg.label_color_info->text(), mode == 1 ? "Fine pen" : "Thick pen");
        QSignalSpy spy(&dlg, &J_DrawTest_ColorDlg::signal_changeColor);
        dlg.btn_color_ok->click();
        dlg.findChild<QPushButton*>("btn_color_2")->click();
        dlg.findChild<QPushButton*>("btn_color_9")->click();
        dlg.btn_color_ok->click();
        ASSERT_EQ(spy.size(), 2);
        EXPECT_EQ(spy[0][0].toInt(), mode);
        EXPECT_EQ(spy[0][1].value<QColor>(), given);
        EXPECT_EQ(spy[1][1].value<QColor>(), colorPalette()[8]);
    }
}

TEST_F(PelloryDialogs, MeasuringPad)
{
    J_DrawTest_ThresholdDlg dlg;
    EXPECT_EQ(dlg.lineEdit_area_finePen->text(), "2.8");
    EXPECT_EQ(dlg.lineEdit_area_ThickPen->text(), "6");
    EXPECT_EQ(dlg.lineEdit_area_erase->text(), "80");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QWidget* pad = dlg.graphicsView_area->viewport();
    Fingers f(pad);
    // Computed only after the dialog is exposed, when the pad has its final size.
    const QPointF mid(pad->width() / 2, pad->height() / 2);

    // No mode chosen yet: nothing is written.
    f.press(1, mid, 6);
    f.release(1, mid);
    EXPECT_EQ(dlg.lineEdit_area_finePen->text(), "2.8");

    dlg.btn_area_pen1->click();
    f.press(1, mid, 6);
    f.move(1, mid, 12, 3); // the size at the press counts
    // A second finger is not counted.
    f.press(2, mid + QPointF(40, 0), 20);
    f.release(2, mid + QPointF(40, 0));
    f.release(1, mid);
    // 7.80 is 1.3 times the 6 of the press. Neither the later 12 by 3 contact nor the second
    // finger's 20 has any effect.
    EXPECT_EQ(dlg.lineEdit_area_finePen->text(), "7.80");

    dlg.btn_area_erase->click();
    f.press(1, mid, 6);
    f.release(1, mid);
    // The eraser field takes the measured 6 as it is, without the factor and without decimals.
    EXPECT_EQ(dlg.lineEdit_area_erase->text(), "6");

    // Mouse input on the pad changes nothing.
    dlg.btn_area_pen2->click();
    QTest::mouseClick(pad, Qt::LeftButton, {}, mid.toPoint());
    EXPECT_EQ(dlg.lineEdit_area_ThickPen->text(), "6");
}

TEST_F(PelloryDialogs, ThresholdFieldsTakeOnlyNumbers)
{
    J_DrawTest_ThresholdDlg dlg;
    QSignalSpy spy(&dlg, &J_DrawTest_ThresholdDlg::signal_area_close);
    // setText() does not go through the input filter; the keyClicks() further down do, which is
    // why both ways are used.
    dlg.lineEdit_area_finePen->setText("3");
    dlg.lineEdit_area_ThickPen->setText("7.5");
    dlg.lineEdit_area_erase->setText("90");
    dlg.btn_area_close->click();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_FLOAT_EQ(spy[0][0].toFloat(), 3.0f);
    EXPECT_FLOAT_EQ(spy[0][1].toFloat(), 7.5f);
    EXPECT_EQ(spy[0][2].toInt(), 90);
    EXPECT_EQ(spy[0][3].value<QColor>(), fineColor);

    // Typing: the dot is a dot, the eraser takes digits only.
    dlg.lineEdit_area_finePen->clear();
    // The rejected x is skipped and typing goes on, so "1x5" leaves 15. In the eraser field the
    // dot is dropped the same way and 35.5 becomes 355.
    QTest::keyClicks(dlg.lineEdit_area_finePen, "1x5");
    EXPECT_EQ(dlg.lineEdit_area_finePen->text(), "15");
    dlg.lineEdit_area_erase->clear();
    QTest::keyClicks(dlg.lineEdit_area_erase, "35.5");
    EXPECT_EQ(dlg.lineEdit_area_erase->text(), "355");

    // Empty fields keep the settings in effect.
    dlg.lineEdit_area_finePen->clear();
    dlg.lineEdit_area_ThickPen->clear();
    dlg.lineEdit_area_erase->clear();
    dlg.btn_area_close->click();
    ASSERT_EQ(spy.size(), 2);
    // 2.8, 6 and 80 also show that the first close only sent its 3, 7.5 and 90 in the signal: with
    // no main window connected, the settings did not change.
    EXPECT_FLOAT_EQ(spy[1][0].toFloat(), 2.8f);
    EXPECT_FLOAT_EQ(spy[1][1].toFloat(), 6.0f);
    EXPECT_EQ(spy[1][2].toInt(), 80);
}

// --- main window -------------------------------------------------------------

TEST(PelloryMainWindow, StoresOnlyWhatChanged)
{
    testApp();
    resetSettings();
    const QString ini = QCoreApplication::applicationDirPath() + "/file/draw.ini";
    // Removed so that the check after the constructor proves the window itself writes the file.
    QFile::remove(ini);
    J_DrawTest w;
    ASSERT_TRUE(QFile::exists(ini));
    // Reads the raw file, after sync() has written out what QSettings still holds in memory.
    // Comparing bytes catches any rewrite that alters the file, not just changed values.
    const auto bytes = [&] {
        drawStore().sync();
        QFile f(ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    // No translation beside the test program: the built-in title stays.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.windowTitle(), "Drawing Test");
    EXPECT_EQ(w.btn_draw_set->text(), "Set up");
    // A language change (a translation loaded) keeps the window's title.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&w, &languageChange);
    EXPECT_EQ(w.windowTitle(), "Drawing Test");

    QTest::keyClick(&w, Qt::Key_S);
    ASSERT_TRUE(w.setViewDlg);
    w.setViewDlg->btn_drawSet_ok->click();
    EXPECT_EQ(w.setViewDlg, nullptr);
    // OK with nothing changed must leave the stored file exactly as it was.
    EXPECT_EQ(bytes(), before);

    // N twice: the locus and trackFlag are back where they were.
    QTest::keyClick(&w, Qt::Key_N);
    EXPECT_EQ(trackFlag, 1);
    EXPECT_TRUE(w.graphicsView->scene->machine.locusVisible);
    QTest::keyClick(&w, Qt::Key_N);
    EXPECT_EQ(trackFlag, 0);
    EXPECT_FALSE(w.graphicsView->scene->machine.locusVisible);

    w.openSetView();
    w.setViewDlg->btn_drawSet_lineAdd->click();
    w.setViewDlg->btn_drawSet_ok->click();
    // The default 4 plus one click. The new width has to reach both the global setting and the
    // machine that draws.
    EXPECT_EQ(penWidth, 5);
    EXPECT_EQ(w.graphicsView->scene->machine.currentPenWidth, 5);

    // A measured 7.80 is stored as 780.
    w.openThresholdView();
    w.thresholdDlg->lineEdit_area_finePen->setText("7.80");
    w.thresholdDlg->btn_area_close->click();
    EXPECT_EQ(w.thresholdDlg, nullptr);
    drawStore().sync();
    QSettings check(ini, QSettings::IniFormat);
    EXPECT_EQ(check.value("drawInfo/penWidth").toInt(), 5);
    // Thresholds are stored as whole hundredths: 7.80 becomes 780, and the untouched 6 reads as
    // 600.
    EXPECT_EQ(check.value("areaInfo/fineValue").toInt(), 780);
    EXPECT_EQ(check.value("areaInfo/thickValue").toInt(), 600);
    QCoreApplication::processEvents(); // run the deleteLaters

    // Escape ends the program like E, with 0.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Queued so that the key arrives once exec() is running; a quit before that would have no loop
    // to end. The second timer leaves with 99 after ten seconds, so an ignored key fails the test
    // instead of hanging it.
    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(w.windowHandle(), Qt::Key_Escape); });
    QTimer::singleShot(10000, &testApp(), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(testApp().exec(), 0);
    EXPECT_FALSE(w.isVisible());
}
