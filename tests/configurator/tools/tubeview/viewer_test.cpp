// The tube viewer driven by control id against emulated frames of both
// generations: it lays itself out for the frame, reads the six channels
// and shows the frame's weak tube.
#include <gtest/gtest.h>

#include "../../../support/OffInterfaceThread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTemporaryDir>
#include <map>

#include "CTouch_TestDlg.h"
#include "tools_frame.h"
#include "../../../support/TestApp.h"

using namespace korvane::tools;
using namespace korvane::tools::test;
using korvane::tubeview::RestartRequestValue;
using korvane::tubeview::Verdict;

namespace {

// Qt needs an application object before the first widget is created. GoogleTest runs this SetUp
// ahead of the tests, so no test has to make its own.
class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        QApplication* app = &tf_test::TestApp("tubeview-tests");
        (void)app;
    }
};
// The variable exists so that the registration runs during static initialization, before main.
// GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Settings kept in memory. Tests that open several dialogs share one Env, so that a later dialog
// finds what an earlier one stored.
struct Env {
    QTemporaryDir dir;
    std::map<int, QString> settings;
    ToolsEnv tools()
    {
        ToolsEnv env;
        env.programFolder = dir.path();
        // Both callbacks capture this, so the Env has to outlive the dialogs that use them. The
        // count check returns a null string for an unknown key without adding an entry to the map.
        env.readSetting = [this](int n) { return settings.count(n) ? settings[n] : QString(); };
        env.writeSetting = [this](const QString& v, int n) { settings[n] = v; };
        return env;
    }
};

} // namespace

// The factory page names the frame by the same serial number as the main
// window, whatever the date fields hold.
TEST(TubeViewer, HeaderShowsTheFramesOneSerialNumber)
{
    // The serial joins the last digit of the year with two digits for each other field, so 2023
    // and 23 both start with 3. The third row has an impossible second field and expects the fixed
    // mark.
    const struct {
        uint32_t date[5];
        const char* serial;
    } cases[] = {
        {{2023, 5, 6, 7, 8}, "305060708"},
        {{23, 7, 4, 10, 5}, "307041005"},
        {{2023, 1000001, 4, 10, 5}, "80504109999"}, // no date: the main window's mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        ToolsFrame frame(true);
        // The five date values are written as little-endian 32-bit numbers from byte 32 on, and
        // this has to happen before the dialog reads the frame.
        frame.State([&](auto& s) {
            for (int i = 0; i < 5; ++i)
                for (int b = 0; b < 4; ++b)
                    s.info[size_t(32 + 4 * i + b)] = uint8_t(c.date[i] >> (8 * b));
        });
        Env env;
        CTouch_TestDlg d(env.tools());
        d.OnInitDialog();
        // The timer handler is called directly, so a scan happens at a known point and the test
        // needs no event loop.
        d.OnTimer(CTouch_TestDlg::ScanTimer);
        const QString header = d.GetDlgItemText(CTouch_TestDlg::Header);
        // The two spaces belong to the check: they end the number, so a longer serial with the
        // same beginning would fail.
        EXPECT_TRUE(header.startsWith(QString::fromUtf8("已连接：序列号:") + c.serial + "  "))
            << header.toStdString();
    }
}

TEST(TubeViewer, ReadsBothGenerationsAndShowsTheWeakTube)
{
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "old");
        ToolsFrame frame(isNew);
        const auto [x, y] = frame.State([](auto& s) { return std::pair{int(s.tubePairs(true)), int(s.tubePairs(false))}; });
        const auto weak = frame.State([](auto& s) { return s.weakTubes; });
        ASSERT_EQ(weak.size(), 1u);
        Env env;
        int runs = 0;
        bool again = true;
        // A dialog may ask to be reopened once it knows the frame's size. Env lives outside the
        // loop to carry the stored size over, and the limit of three keeps a dialog that keeps
        // asking from hanging the test.
        while (again && runs < 3) {
            CTouch_TestDlg d(env.tools());
            ++runs;
            d.OnInitDialog();
            d.OnTimer(CTouch_TestDlg::ScanTimer);
            again = d.restart() == RestartRequestValue;
            if (again)
                continue;
            EXPECT_GE(d.tubeSlots(), std::max(x, y));
            EXPECT_TRUE(d.GetDlgItemText(CTouch_TestDlg::Header).startsWith("已连接：序列号:"));
            EXPECT_TRUE(d.GetDlgItemText(CTouch_TestDlg::GroupX).contains(QString("%1对红外管").arg(x)));
            // A weak tube is recorded with its channel's selector value, not with the channel
            // index. The position of that value in kSelectors is the index that graph() takes.
            const int ch = int(std::find(std::begin(korvane::tubeview::kSelectors), std::end(korvane::tubeview::kSelectors),
                                         weak[0].first) - std::begin(korvane::tubeview::kSelectors));
            for (int c = 0; c < korvane::tubeview::kChannels; ++c) {
                EXPECT_EQ(d.graph(c).lengthShown(), c < 3 ? x : y);
                // The other five channels must stay at zero, so levels shown under the wrong
                // channel are noticed.
                EXPECT_EQ(d.graph(c).weakCount(), c == ch ? 1 : 0);
            }
            EXPECT_EQ(d.graph(ch).weakList().at(0), int(weak[0].second));
            EXPECT_EQ(d.verdict(), Verdict::Bad);
            EXPECT_TRUE(d.GetDlgItemText(CTouch_TestDlg::Faults).startsWith("发射管不良：\r\n"));
            EXPECT_FALSE(d.GetDlgItemText(CTouch_TestDlg::Agc).isEmpty());
        }
        // A frame wider than the stored layout reopens once, then fits.
        EXPECT_EQ(runs, std::max(x, y) > 150 ? 2 : 1);
        if (std::max(x, y) > 150) {
            // The X total is stored as decimal text under key 8001.
            EXPECT_EQ(env.settings[8001], QString::number(x));
        }
    }
}

TEST(TubeViewer, TestModeBoxAndTouchOffReachTheFrame)
{
    ToolsFrame frame(true);
    Env env;
    {
        CTouch_TestDlg first(env.tools()); // stores the frame's totals
        first.OnInitDialog();
        first.OnTimer(CTouch_TestDlg::ScanTimer);
    }
    CTouch_TestDlg d(env.tools());
    d.OnInitDialog();
    d.OnTimer(CTouch_TestDlg::ScanTimer);
    // The first dialog has already stored the size. If this one still wanted to reopen, the clicks
    // below would go to a dialog about to be replaced.
    ASSERT_NE(d.restart(), RestartRequestValue);
    ASSERT_TRUE(d.Click(CTouch_TestDlg::TestMode));
    // The log is emptied after the click and before the scan, so a request found below must come
    // from a scan made with the box ticked.
    frame.State([](auto& s) { s.log.clear(); });
    d.OnTimer(CTouch_TestDlg::ScanTimer);
    const bool testByte = frame.State([](auto& s) {
        // Test mode shows as the value 200 in a request's second byte. The size check comes first
        // because shorter requests may be in the log.
        for (const auto& r : s.log)
            if (r.data.size() >= 2 && r.data[1] == 200)
                return true;
        return false;
    });
    EXPECT_TRUE(testByte);

    ASSERT_TRUE(d.Click(CTouch_TestDlg::TouchOff));
    // Touch off needs no further scan: the frame's control byte is already 1 when the click
    // returns.
    EXPECT_EQ(frame.State([](auto& s) { return s.control[korvane::tubeview::kTouchOffNew]; }), 1);
}

TEST(TubeViewer, Screenshot)
{
    ToolsFrame frame(true);
    Env env;
    CTouch_TestDlg first(env.tools());
    first.OnInitDialog();
    first.OnTimer(CTouch_TestDlg::ScanTimer); // may store the frame's totals
    CTouch_TestDlg d(env.tools());
    d.OnInitDialog();
    d.show();
    d.OnTimer(CTouch_TestDlg::ScanTimer);
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    const QString path = QDir(TUBEVIEW_BUILD_DIR).filePath("tubeview_screenshot.png");
    ASSERT_TRUE(d.grab().save(path));
    d.hide();
}

TEST(TubeViewer, UnpluggedFrameFreezesThePanels)
{
    ToolsFrame frame(false);
    Env env;
    {
        CTouch_TestDlg first(env.tools());
        first.OnInitDialog();
        first.OnTimer(CTouch_TestDlg::ScanTimer);
    }
    CTouch_TestDlg d(env.tools());
    d.OnInitDialog();
    d.OnTimer(CTouch_TestDlg::ScanTimer);
    // QImage shares its pixels until one side is changed, so this copy keeps the picture from
    // before the unplugging even if the panel is drawn on again.
    const QImage before = d.panel(1).image;
    EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
    // The bus is a single shared instance, and unplugAll takes away the emulated devices after
    // VZ_Close has succeeded. The next scan therefore has to deal with a missing frame.
    platform::hid::EmulatedBus::instance().unplugAll();
    d.OnTimer(CTouch_TestDlg::ScanTimer);
    // The viewer's frame went: it takes no other, and says so.
    EXPECT_EQ(d.GetDlgItemText(CTouch_TestDlg::Header), "触摸框已被移除（错误 -1）。请重新插上该触摸框以继续使用此工具；如需使用其他触摸框，请关闭此工具并在主窗口中选择该触摸框。");
    // The title loses its pair count, while the picture and the weak count below stay as the last
    // good scan left them.
    EXPECT_EQ(d.GetDlgItemText(CTouch_TestDlg::GroupX), "X");
    EXPECT_EQ(d.panel(1).image, before);
    EXPECT_EQ(d.graph(1).weakCount(), 1);
}

TEST(TubeViewer, ScaleNumbersOfAWideOldFrameStayApartAndInside)
{
    ToolsFrame frame(false);
    // Eight X boards of 120 tubes: 960 pairs, the bars as narrow as they get.
    frame.State([](emulator::firstline::FrameState& s) {
        uint8_t* p = s.oldControl.data() + 15; // the pair block in the old control block
        // Byte 5 of the pair block is the X board count, and the pairs per board start at byte 7.
        // With the block starting at 15, these are bytes 20 and 22 of the control block.
        p[5] = 8;
        for (int b = 0; b < 8; ++b)
            p[7 + b] = 120;
        s.sealPairBlocks();
    });
    Env env;
    int runs = 0;
    // The continue below still runs the increment, so runs counts the dialogs that asked to be
    // reopened as well as the one that was checked.
    for (bool again = true; again && runs < 3; ++runs) {
        CTouch_TestDlg d(env.tools());
        d.OnInitDialog();
        d.OnTimer(CTouch_TestDlg::ScanTimer);
        again = d.restart() == RestartRequestValue;
        if (again)
            continue;
        ASSERT_GE(d.tubeSlots(), 960);
        for (int ch = 0; ch < korvane::tubeview::kChannels; ++ch) {
            const auto& labels = d.scaleLabels(ch);
            ASSERT_GE(labels.size(), 2u);
            // The number rectangles are relative to their panel, so the panel's own rectangle has
            // to start at 0,0 whatever its place in the window.
            const QRect panel(QPoint(0, 0), d.panel(ch).size());
            for (size_t i = 0; i < labels.size(); ++i) {
                EXPECT_TRUE(panel.contains(labels[i])) << "number " << i << " cut at the panel's edge";
                if (i > 0) {
                    // QRect::right() is the last pixel column inside the rectangle, so a strict
                    // comparison means that the two numbers share no column.
                    EXPECT_LT(labels[i - 1].right(), labels[i].left()) << "numbers " << i - 1 << " and " << i << " touch";
                }
            }
        }
        d.show();
        QApplication::processEvents();
        d.grab().save(QDir(TUBEVIEW_BUILD_DIR).filePath("tubeview_wide_old.png"));
        d.hide();
    }
    // One run to store the size and one to check it. A count of 3 would mean that the dialog never
    // settled and the checks above were skipped.
    EXPECT_EQ(runs, 2);
}

TEST(TubeViewer, EveryFaultLineAndTheGainNoteShowWithoutScrolling)
{
    ToolsFrame frame(true);
    // One bad receiver on X (left and straight scans) and gains above 32:
    // the receiver line and the note come last, after the padded sections.
    frame.State([](emulator::firstline::FrameState& s) {
        // The first value of each pair is a scan selector, not a channel index, which is why the
        // straight scan appears as 7. Tube 30 has to be low in both scans to count as a receiver
        // fault.
        s.weakTubes = {{0, 30}, {7, 30}};
        // With all six gains at 40 the too-high note is due, and it becomes the last line of the
        // box.
        std::fill_n(s.control.begin() + korvane::tubeview::kAgcOffsetNew, 6, uint8_t(40));
    });
    Env env;
    for (int run = 0; run < 2; ++run) {
        CTouch_TestDlg d(env.tools());
        d.OnInitDialog();
        d.show();
        d.OnTimer(CTouch_TestDlg::ScanTimer);
        if (d.restart() == RestartRequestValue)
            continue;
        QApplication::processEvents();
        auto* box = d.control<QPlainTextEdit>(CTouch_TestDlg::Faults);
        ASSERT_NE(box, nullptr);
        const QString text = box->toPlainText();
        ASSERT_TRUE(text.contains("X:")) << text.toStdString();
        ASSERT_TRUE(text.endsWith("增益过高"));
        const QRect view = box->viewport()->rect();
        int checked = 0;
        for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().isEmpty())
                continue;
            // cursorRect gives viewport coordinates, so a line that would need scrolling falls
            // outside the viewport's rectangle.
            const QRect at = box->cursorRect(QTextCursor(b));
            EXPECT_TRUE(view.contains(at)) << b.text().toStdString() << " needs scrolling";
            ++checked;
        }
        // The exact count also keeps the loop from passing on a box with no text in it.
        EXPECT_EQ(checked, 4);
        d.grab().save(QDir(TUBEVIEW_BUILD_DIR).filePath("tubeview_faults.png"));
        d.hide();
        break;
    }
}

TEST(TubeViewer, AWideOldFrameFitsTheScreenWithItsControls)
{
    // Eight X boards of 120 tubes (960 pairs), then seventeen (2040 pairs,
    // of which the report holds what the transport answers; more than one
    // tube a bar); one bad tube near the right end.
    for (int boards : {8, 17}) {
        SCOPED_TRACE(testing::Message() << boards << " boards");
        ToolsFrame frame(false);
        frame.State([boards](emulator::firstline::FrameState& s) {
            uint8_t* p = s.oldControl.data() + 15; // the pair block in the old control block
            p[5] = uint8_t(boards);
            for (int b = 0; b < boards; ++b)
                p[7 + b] = 120;
            s.sealPairBlocks();
            // The bad tube has to lie inside the axis: 950 of 960 pairs for eight boards and 1900
            // of 2040 for seventeen.
            s.weakTubes = {{0, boards == 8 ? 950u : 1900u}};
        });
        Env env;
        int runs = 0;
        for (bool again = true; again && runs < 3; ++runs) {
            CTouch_TestDlg d(env.tools());
            d.OnInitDialog();
            d.show();
            d.OnTimer(CTouch_TestDlg::ScanTimer);
            again = d.restart() == RestartRequestValue;
            if (again)
                continue;
            QApplication::processEvents();
            // Stops here if the report ended before the bad tube, since the checks on the weak
            // list and the red bar would then mean nothing.
            ASSERT_GT(d.graph(0).lengthShown(), boards == 8 ? 950 : 1900);
            EXPECT_EQ(d.graph(0).weakList(), std::vector<int>{boards == 8 ? 950 : 1900});
            const QRect avail = d.screen()->availableGeometry();
            const QWidget* exit = d.control(ui::IDOK);
            ASSERT_NE(exit, nullptr);
            // The X server may still be reporting the first show's size, and
            // the layout following it, after the shrink was asked for.
            QElapsedTimer settle;
            settle.start();
            // Waits for both the window and its exit button to be on the screen, for five seconds
            // at most. Running out of time is no failure in itself; the checks that follow then
            // report the actual sizes.
            while (!(avail.contains(d.frameGeometry()) && avail.contains(QRect(exit->mapToGlobal(QPoint(0, 0)), exit->size()))) &&
                   settle.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_LE(d.frameGeometry().width(), avail.width()) << "window " << d.frameGeometry().width();
            EXPECT_LE(d.frameGeometry().height(), avail.height());
            const QRect exitRect(exit->mapToGlobal(QPoint(0, 0)), exit->size());
            EXPECT_TRUE(avail.contains(exitRect)) << "Exit at " << exitRect.x() << "," << exitRect.y();
            for (int id : {int(CTouch_TestDlg::Agc), int(CTouch_TestDlg::Faults), int(CTouch_TestDlg::TestMode)}) {
                const QWidget* w = d.control(id);
                // Widget positions are relative to the parent, so they are mapped to global
                // coordinates before the comparison with the screen's usable area.
                EXPECT_TRUE(avail.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << "control " << id;
            }
            // The bad tube's red bar is drawn inside the panel.
            const QImage& img = d.panel(0).image;
            int red = 0;
            // One row, two pixels above the base of the bars, is searched for pure red. The 32
            // columns at the right are left out, because the graph tests keep bars out of that
            // strip.
            for (int x = 0; x < img.width() - 32; ++x)
                if (img.pixelColor(x, d.graph(0).base() - 2) == QColor(255, 0, 0))
                    ++red;
            EXPECT_GT(red, 0);
            // The pair count and the screen width are part of the name, so the two board counts do
            // not overwrite each other's picture.
            d.grab().save(QDir(TUBEVIEW_BUILD_DIR).filePath(
                QString("tubeview_wide_fit_%1_%2.png").arg(boards * 120).arg(d.screen()->geometry().width())));
            d.hide();
        }
        EXPECT_EQ(runs, 2);
    }
}
