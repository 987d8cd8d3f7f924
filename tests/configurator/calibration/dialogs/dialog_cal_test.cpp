// The calibration dialogs driven like a user would: synthetic Qt touches on
// the full-screen window, timer ticks and button clicks, against a frame.
#include <gtest/gtest.h>

#include "../../../support/OffInterfaceThread.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTouchDevice>

#include "DialogCal.h"
#include "CalibrationOpeners.h"
#include "DialogCalMove.h"
#include "Quennet.h"
#include "ui/DeviceWorker.h"
#include "ui/EmulatedTouch.h"
#include "ui/RecordingPrompter.h"
#include "test_frame.h"
#include "../fake_cal_device.h"
#include "../../../support/TestApp.h"
#include "../../../support/TicksDuring.h"
#include "../../../support/WhenShown.h"
#include "ini/IniFile.h"

using namespace korvane;

namespace {

class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        QApplication* app = &tf_test::TestApp("calibration-dialog-tests");
        (void)app;
    }
};
[[maybe_unused]] const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

QTouchDevice* TouchScreen()
{
    static QTouchDevice* device = QTest::createTouchDevice(QTouchDevice::TouchScreen);
    return device;
}

// Where an uncalibrated frame reports a touch on a display point: a mild
// perspective distortion, in pixels (sub-pixel, as touch screens report).
QPointF Distorted(const CalPoint& target, const QRect& screen)
{
    const double X = target.x, Y = target.y;
    const double w = 1 + 3e-6 * X - 2e-6 * Y;
    const double x = (0.92 * X + 0.03 * Y + 700) / w, y = (-0.02 * X + 0.95 * Y + 400) / w;
    return QPointF(std::floor(x) * screen.width() / 32767.0 + 1e-3, std::floor(y) * screen.height() / 32767.0 + 1e-3);
}

// One Qt touch event with a single contact at a sub-pixel screen position.
void SendTouch(QWidget& w, Qt::TouchPointState state, QPointF screenPos)
{
    QTouchEvent::TouchPoint tp(0);
    tp.setState(state);
    tp.setScreenPos(screenPos);
    tp.setPos(w.mapFromGlobal(screenPos.toPoint()) + (screenPos - screenPos.toPoint()));
    const QEvent::Type type = state == Qt::TouchPointPressed ? QEvent::TouchBegin
        : state == Qt::TouchPointReleased                    ? QEvent::TouchEnd
                                                             : QEvent::TouchUpdate;
    QTouchEvent e(type, TouchScreen(), Qt::NoModifier, state, {tp});
    QApplication::sendEvent(&w, &e);
}

template <class D>
void Tick(D& d, int times)
{
    for (int i = 0; i < times && d.logic().State() == CalState::Capturing; ++i)
        d.OnTimer(kCaptureTimerId);
}

// Runs the dialog modally with the script inside its loop, as a user
// would act while it is open; a dialog the script leaves open is closed
// with -1.
int RunModal(ui::Dialog& d, std::function<void()> script)
{
    // Once shown: its opening read may run an event loop before.
    tf_test::WhenShown act([&d]() -> QWidget* { return &d; }, [&](QWidget&) {
        script();
        if (d.isVisible())
            d.EndDialog(-1);
    });
    return d.DoModal();
}

// Touches each target of the new screen in turn, where an uncalibrated
// frame would report it.
void TouchTargets(DialogCal& dlg, int n = 4)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (int k = 0; k < n; ++k) {
        const QPointF p = Distorted(dlg.logic().Targets()[size_t(k)], screen);
        SendTouch(dlg, Qt::TouchPointPressed, p);
        Tick(dlg, 17);
        SendTouch(dlg, Qt::TouchPointReleased, p);
        Tick(dlg, 2);
    }
}

// The old screen reads its contacts from the frame: each target, `shift`
// frame units up and left of it.
void TouchTargets(DialogCalOld& dlg, test::TestFrame& frame, int shift)
{
    for (int k = 0; k < 4; ++k) {
        const CalPoint t = dlg.logic().Targets()[size_t(k)];
        frame.SetContact(true, int16_t(t.x - shift), int16_t(t.y - shift));
        Tick(dlg, 17);
        frame.SetContact(false, 0, 0);
        Tick(dlg, 2);
    }
}

// The same inside the dialog's own loop (after `first`); the dialog's result.
int TouchEveryTarget(DialogCal& dlg, const std::function<void()>& first = {})
{
    return RunModal(dlg, [&] {
        if (first)
            first();
        TouchTargets(dlg);
    });
}

int TouchEveryTarget(DialogCalOld& dlg, test::TestFrame& frame, int shift)
{
    return RunModal(dlg, [&] { TouchTargets(dlg, frame, shift); });
}

// RunCalibration on `frame` with `n` targets, the user acting on the first
// window it opens (a screen, or a box before it); `opened` says whether one did.
int RunCalibrationAsUser(test::TestFrame& frame, int n, bool& opened, const std::function<void(QWidget*)>& act)
{
    opened = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (opened || !w)
            return;
        opened = true;
        act(w);
    });
    user.start(20);
    const int result = RunCalibration(nullptr, frame.device(), n, 0, 0);
    user.stop();
    return result;
}

// Touches every target of whichever screen `w` is.
void TouchEveryTargetOf(QWidget* w, test::TestFrame& frame, int n)
{
    if (auto* cal = dynamic_cast<DialogCal*>(w))
        TouchTargets(*cal, n);
    else if (auto* old = dynamic_cast<DialogCalOld*>(w))
        TouchTargets(*old, frame, 300);
}

class DialogCalTest : public ::testing::TestWithParam<int> {};

// A set of two matrices a frame can use (an import takes no other), told
// apart by `seed`, reserved bytes included.
std::vector<uint8_t> TwoMatrixSet(uint8_t seed)
{
    std::vector<uint8_t> set(CalibrationSet::SizeFor(2));
    bytes::PutU32(set.data(), uint32_t(set.size()));
    bytes::PutU32(set.data() + 4, 2);
    for (int k = 0; k < 2; ++k) {
        CalibrationMatrix m{1.0f + seed / 100.0f, 0.01f * k, 90.5f, -0.02f, 0.96f + k / 50.0f, 33.25f, 1e-6f, 2e-6f, {}};
        m.reserved = {seed, uint8_t(k), 0xC3, 0x3C};
        m.Encode(set.data() + 8 + 36 * k);
    }
    return set;
}

} // namespace

TEST_P(DialogCalTest, TouchingTheTargetsStoresAMatchingCalibration)
{
    const int n = GetParam();
    test::TestFrame frame(/*newGeneration=*/true);
    ui::RecordingPrompter prompts;
    DialogCal dlg(nullptr, n, 0, 0, frame.device());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::vector<QPointF> touched;
    const int code = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.geometry(), screen);
        for (int k = 0; k < n; ++k) {
            const QPointF p = Distorted(dlg.logic().Targets()[size_t(k)], screen);
            touched.push_back(p);
            SendTouch(dlg, Qt::TouchPointPressed, p);
            Tick(dlg, 17);
            SendTouch(dlg, Qt::TouchPointReleased, p);
            Tick(dlg, 2);
        }
    });
    EXPECT_EQ(code, ui::IDOK);
    EXPECT_TRUE(dlg.Stored());
    EXPECT_TRUE(prompts.shown.empty());

    const std::vector<uint8_t> set = frame.Calibration();
    ASSERT_TRUE(CalibrationSet::IsWellFormed(set));
    ASSERT_EQ(set.size(), 44u);
    const CalibrationMatrix m = CalibrationMatrix::Decode(set.data() + 8);
    for (int k = 0; k < n; ++k) {
        const CalPoint s{int32_t(std::floor(touched[size_t(k)].x() * 32767.0 / screen.width())),
                         int32_t(std::floor(touched[size_t(k)].y() * 32767.0 / screen.height()))};
        const CalPoint t = dlg.logic().Targets()[size_t(k)];
        double X, Y;
        m.Map(s.x, s.y, X, Y);
        EXPECT_NEAR(X, t.x, 2.0) << k;
        EXPECT_NEAR(Y, t.y, 2.0) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, DialogCalTest, ::testing::Values(4, 9, 25));

// The upload runs on the device worker: while a frame takes its time the
// calibration screen's timers go on, and the dialog ends after the upload.
TEST(DialogCalScreens, UploadToASlowFrameLeavesTheScreenRunning)
{
    struct HeldDevice : test::FakeCalDevice {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<bool> timedOut{false};
        int SetTouchCalibrate(const uint8_t* p, unsigned size) override
        {
            {
                std::unique_lock l(m);
                if (!cv.wait_for(l, std::chrono::seconds(3), [this] { return open; }))
                    timedOut = true;
            }
            return FakeCalDevice::SetTouchCalibrate(p, size);
        }
        void release()
        {
            std::lock_guard l(m);
            open = true;
            cv.notify_all();
        }
    } device;
    ui::RecordingPrompter prompts;
    DialogCal dlg(nullptr, 4, 0, 0, device);
    int ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (++ticks == 5)
            device.release(); // only a running event loop lets the frame answer
    });
    const int code = TouchEveryTarget(dlg, [&] { watch.start(5); });
    watch.stop();
    device.release();
    EXPECT_EQ(code, ui::IDOK);
    EXPECT_FALSE(device.timedOut) << "the upload waited on the interface thread";
    EXPECT_EQ(device.sent.size(), 1u);
}

TEST(DialogCalScreens, FailedUploadIsShownAndEscapeSendsNothing)
{
    test::TestFrame frame(true);
    ui::RecordingPrompter prompts;
    {
        DialogCal esc(nullptr, 4, 0, 0, frame.device());
        EXPECT_EQ(RunModal(esc, [&] {
                      QTest::touchEvent(&esc, TouchScreen()).press(0, QPoint(50, 50), &esc);
                      Tick(esc, 17);
                      QTest::keyClick(&esc, Qt::Key_Escape);
                  }),
                  ui::IDCANCEL);
    }
    EXPECT_EQ(frame.CalibrationWrites(), 0);

    frame.FailCalibrationWrites(true);
    DialogCal dlg(nullptr, 4, 0, 0, frame.device());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    RunModal(dlg, [&] {
        for (int k = 0; k < 4; ++k) {
            const QPointF p(screen.width() * (k / 2 ? 0.9 : 0.1), screen.height() * (k % 2 ? 0.9 : 0.1));
            dlg.OnTouch({ui::TouchContact{0, ui::TouchContact::Down, p, p, {}}});
            Tick(dlg, 17);
            dlg.OnTouch({ui::TouchContact{0, ui::TouchContact::Up, p, p, {}}});
            Tick(dlg, 2);
        }
    });
    EXPECT_EQ(frame.CalibrationWrites(), 0);
    EXPECT_FALSE(dlg.Stored());
    ASSERT_EQ(prompts.messages().size(), 1);
    EXPECT_EQ(prompts.messages()[0],
              QString::fromUtf8("新的校准参数未能写入设备（错误 -212）。设备之前没有校准参数，现在仍然没有。请重试。"));
}

TEST(DialogCalScreens, InterruptedUploadPutsThePreviousCalibrationBack)
{
    // New generation: the frame drops its matrix at the upload's first step,
    // then the matrix step fails.
    {
        test::TestFrame frame(true);
        std::vector<uint8_t> before(44);
        bytes::PutU32(before.data(), 44);
        bytes::PutU32(before.data() + 4, 1);
        CalibrationMatrix{1.0f, 0.0f, 5.0f, 0.0f, 1.0f, 7.0f, 0.0f, 0.0f}.Encode(before.data() + 8);
        frame.SetCalibration(before);
        ASSERT_EQ(frame.Calibration(), before);
        frame.FailCalibrationWriteAfter(1);
        ui::RecordingPrompter prompts;
        DialogCal dlg(nullptr, 4, 0, 0, frame.device());
        TouchEveryTarget(dlg);
        EXPECT_EQ(frame.Calibration(), before);
        ASSERT_EQ(prompts.messages().size(), 1);
        EXPECT_TRUE(prompts.messages()[0].contains(QString::fromUtf8("设备已恢复原来的校准参数")))
            << prompts.messages()[0].toStdString();
    }
    // Old generation: the same with its triangle records.
    {
        test::TestFrame frame(false);
        DialogCalOld first(nullptr, 4, 0, 0, frame.device());
        ASSERT_EQ(TouchEveryTarget(first, frame, 300), ui::IDOK);
        const std::vector<uint8_t> before = frame.OldCalibration();
        ASSERT_EQ(before.size(), 105u);
        frame.FailCalibrationWriteAfter(2);
        ui::RecordingPrompter prompts;
        DialogCalOld second(nullptr, 4, 0, 0, frame.device());
        TouchEveryTarget(second, frame, 100);
        EXPECT_EQ(frame.OldCalibration(), before);
        ASSERT_EQ(prompts.messages().size(), 1);
        EXPECT_TRUE(prompts.messages()[0].contains(QString::fromUtf8("设备已恢复原来的校准参数")))
            << prompts.messages()[0].toStdString();
    }
}

// A frame that does not answer the calibration read before an upload keeps
// its calibration: no screen, adjustment step or import starts the upload,
// and each says that nothing was changed.
TEST(DialogCalScreens, NoUploadWithoutACopyOfTheFramesCalibration)
{
    QTemporaryDir dir;
    const std::string newFile = dir.filePath("new.cal").toStdString();
    const std::string oldFile = dir.filePath("old.cal").toStdString();
    {
        std::vector<uint8_t> n = CalibrationSet::Build(CalibrationMatrix{1, 0, 0, 0, 1, 0, 0, 0});
        std::vector<uint8_t> o(53, 0);
        o[0] = 1;
        TriangleCalRecord{0, 0, 4095, 0, 0, 4095, 80000, 80000, 0, 9, 0, 80000, 9}.Encode(o.data() + 1);
        QFile a(QString::fromStdString(newFile)), b(QString::fromStdString(oldFile));
        ASSERT_TRUE(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
        a.write(reinterpret_cast<const char*>(n.data()), qint64(n.size()));
        b.write(reinterpret_cast<const char*>(o.data()), qint64(o.size()));
    }
    std::vector<uint8_t> three(CalibrationSet::SizeFor(3));
    bytes::PutU32(three.data(), uint32_t(three.size()));
    bytes::PutU32(three.data() + 4, 3);
    for (size_t i = 8; i < three.size(); ++i)
        three[i] = uint8_t(i * 3);
    const std::vector<uint8_t> single = CalibrationSet::Build(CalibrationMatrix{1, 0, 10, 0, 1, 20, 0, 0});
    const QString notRead = QString::fromUtf8("未能读取设备当前的校准参数（错误 -212），因此没有做任何更改。请重试。");

    struct Case {
        const char* what;
        bool isNew;
        std::function<void(test::TestFrame&)> run;
    };
    const Case cases[] = {
        {"new screen", true, [](test::TestFrame& frame) {
             DialogCal dlg(nullptr, 4, 0, 0, frame.device());
             TouchEveryTarget(dlg);
         }},
        {"old screen", false, [](test::TestFrame& frame) {
             DialogCalOld dlg(nullptr, 4, 0, 0, frame.device());
             TouchEveryTarget(dlg, frame, 300);
         }},
        {"adjustment step", true, [](test::TestFrame& frame) {
             DialogCalMove dlg(frame.device());
             EXPECT_EQ(RunModal(dlg, [&] {
                           frame.FailCalibrationReadsAndCutUploads();
                           ASSERT_TRUE(dlg.Click(DialogCalMoveLogic::kRight));
                       }),
                       ui::IDCANCEL);
         }},
        {"import new", true, [&](test::TestFrame& frame) {
             EXPECT_EQ(ImportCalibrationFile(nullptr, frame.device(), newFile), -1);
         }},
        {"import old", false, [&](test::TestFrame& frame) {
             EXPECT_EQ(ImportCalibrationFile(nullptr, frame.device(), oldFile), -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestFrame frame(c.isNew);
        const bool move = std::string(c.what) == "adjustment step";
        frame.SetCalibration(move ? single : three);
        frame.State([](emulator::firstline::FrameState& s) {
            std::array<uint8_t, emulator::firstline::FrameState::kTriangleSize> t{};
            for (int i = 0; i < 3; ++i) {
                t[0] = uint8_t(i + 1);
                s.triangles.push_back(t);
            }
        });
        const std::vector<uint8_t> before = c.isNew ? frame.Calibration() : frame.OldCalibration();
        ASSERT_EQ(before.size(), c.isNew ? (move ? 44u : 116u) : 157u);
        if (!move)
            frame.FailCalibrationReadsAndCutUploads();
        ui::RecordingPrompter prompts;
        c.run(frame);
        EXPECT_EQ(c.isNew ? frame.Calibration() : frame.OldCalibration(), before);
        EXPECT_EQ(frame.CalibrationWriteRequests(), 0);
        ASSERT_EQ(prompts.messages().size(), 1) << prompts.messages().join('|').toStdString();
        EXPECT_EQ(prompts.messages()[0], notRead);
    }
}

// A frame command of the open screen (the old screen's contact read, the
// new screen's keep-alive) that failed because another program held the
// frame through the whole lock wait ends the screen at once and says so.
// Other failures keep their way: the old screen ends silently after five,
// the new one goes on.
TEST(DialogCalScreens, ScreensEndAtTheFirstCommandAnotherProgramKeptWaiting)
{
    struct Failing : test::FakeCalDevice {
        int status = 0, commands = 0;
        int GetTouchReport(uint8_t*, int, int) override { return ++commands, status; }
        int OldGetTouchReport(uint8_t*) override { return ++commands, status; }
    };
    struct Case {
        bool isNew;
        int status;
        int commands; // until the screen ended; 0: it is still open after six
        bool told;
    };
    const Case cases[] = {
        {false, 258, 1, true},
        {false, -2, 5, false},
        {true, 258, 1, true},
        {true, -2, 0, false},
    };
    const QString busy = QString::fromUtf8("另一个程序正在使用触摸框，请关闭该程序后重试。");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(c.isNew, c.status)));
        Failing frame;
        frame.isNew = c.isNew;
        frame.status = c.status;
        ui::RecordingPrompter prompts;
        std::unique_ptr<ui::Dialog> dlg;
        if (c.isNew)
            dlg = std::make_unique<DialogCal>(nullptr, 4, 0, 0, frame);
        else
            dlg = std::make_unique<DialogCalOld>(nullptr, 4, 0, 0, frame);
        // The new screen's first keep-alive runs as it opens.
        const int timer = c.isNew ? DialogCalLogic::kKeepAliveTimerId : kCaptureTimerId;
        const int code = RunModal(*dlg, [&] {
            for (int i = 0; i < 6 && dlg->isVisible(); ++i)
                dlg->OnTimer(timer);
        });
        EXPECT_EQ(code, c.commands ? ui::IDCANCEL : -1);
        EXPECT_EQ(code == -1 ? 0 : frame.commands, c.commands);
        EXPECT_EQ(prompts.messages(), c.told ? QStringList{busy} : QStringList{});
        EXPECT_EQ(frame.sendAttempts, 0);
    }
}

TEST(DialogCalScreens, OldGenerationFlowSendsTheShiftRecords)
{
    test::TestFrame frame(/*newGeneration=*/false);
    ui::RecordingPrompter prompts;
    DialogCalOld dlg(nullptr, 4, 0, 0, frame.device());
    EXPECT_EQ(TouchEveryTarget(dlg, frame, 300), ui::IDOK);
    EXPECT_TRUE(prompts.shown.empty());
    const std::vector<uint8_t> set = frame.OldCalibration();
    ASSERT_EQ(set.size(), 105u);
    EXPECT_EQ(set[0], 2);
    EXPECT_EQ(TriangleCalRecord::Decode(set.data() + 1),
              (TriangleCalRecord{41, 41, 3453, 41, 41, 3453, 120000, 120000, 0, 300, 0, 120000, 300}));
}

TEST(DialogCalScreens, AdjustmentStepsAndBack)
{
    test::TestFrame frame(true);
    CalibrationMatrix m;
    m.a = 1;
    m.e = 1;
    m.c = 10;
    frame.SetCalibration(CalibrationSet::Build(m));
    ui::RecordingPrompter prompts;
    DialogCalMove dlg(frame.device());
    RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetDlgItemText(DialogCalMoveLogic::kFine), QString::fromUtf8("细调"));
        EXPECT_EQ(dlg.IsDlgButtonChecked(DialogCalMoveLogic::kFine), 1);
        // Each direction's buttons show inside its group box, not below an empty one.
        using L = DialogCalMoveLogic;
        const std::pair<int, std::vector<int>> groups[] = {
            {L::kGroupHorizontal, {L::kHorizontalEnlarge, L::kHorizontalShrink, L::kLeft, L::kRight}},
            {L::kGroupVertical, {L::kVerticalEnlarge, L::kVerticalShrink, L::kUp, L::kDown}},
        };
        for (const auto& [group, buttons] : groups) {
            const QWidget* box = dlg.control(group);
            const QRect area(box->mapTo(&dlg, QPoint(0, 0)), box->size());
            for (int id : buttons) {
                const QWidget* b = dlg.control(id);
                EXPECT_TRUE(area.contains(QRect(b->mapTo(&dlg, QPoint(0, 0)), b->size())))
                    << "button " << id << " outside group " << group;
            }
            for (int id : {L::kFine, L::kCoarse, L::kBack})
                EXPECT_FALSE(area.intersects(QRect(dlg.control(id)->mapTo(&dlg, QPoint(0, 0)), dlg.control(id)->size())))
                    << "control " << id << " inside group " << group;
        }
        const int writes = frame.CalibrationWrites();
        for (int id : {DialogCalMoveLogic::kRight, DialogCalMoveLogic::kRight, DialogCalMoveLogic::kLeft})
            ASSERT_TRUE(dlg.Click(id));
        EXPECT_EQ(frame.CalibrationWrites(), writes + 3);
        EXPECT_NEAR(CalibrationMatrix::Decode(frame.Calibration().data() + 8).c, 10 + 163.835, 1e-3);
        ASSERT_TRUE(dlg.Click(DialogCalMoveLogic::kCoarse));
        EXPECT_EQ(frame.CalibrationWrites(), writes + 3) << "switching sends nothing";
        ASSERT_TRUE(dlg.Click(DialogCalMoveLogic::kDown));
        EXPECT_NEAR(CalibrationMatrix::Decode(frame.Calibration().data() + 8).f, 1638.35, 1e-3);
        ASSERT_TRUE(dlg.Click(DialogCalMoveLogic::kBack));
        EXPECT_EQ(frame.Calibration(), CalibrationSet::Build(m));
        EXPECT_TRUE(dlg.Click(ui::IDOK)) << "exit";
    });
    EXPECT_TRUE(prompts.shown.empty());

    // A set of two matrices is refused before anything is sent.
    std::vector<uint8_t> two(CalibrationSet::SizeFor(2));
    bytes::PutU32(two.data(), uint32_t(two.size()));
    bytes::PutU32(two.data() + 4, 2);
    frame.SetCalibration(two);
    const int before = frame.CalibrationWrites();
    DialogCalMove refused(frame.device());
    EXPECT_EQ(refused.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(prompts.messages().back(), QString::fromUtf8("仅支持单一校准参数"));
    EXPECT_EQ(frame.CalibrationWrites(), before);
}

TEST(CalibrationOpeners, OldFrameGetsTheOldScreen)
{
    for (bool isNew : {true, false}) {
        test::TestFrame frame(isNew);
        ui::RecordingPrompter prompts;
        bool oldScreen = false;
        const auto screen = []() -> QWidget* {
            QWidget* w = QApplication::activeModalWidget();
            return dynamic_cast<DialogCal*>(w) || dynamic_cast<DialogCalOld*>(w) ? w : nullptr;
        };
        tf_test::WhenShown escape(screen, [&](QWidget& w) {
            oldScreen = dynamic_cast<DialogCalOld*>(&w) != nullptr;
            QTest::keyClick(&w, Qt::Key_Escape);
        });
        EXPECT_EQ(RunCalibration(nullptr, frame.device(), 4, 0, 0), ui::IDCANCEL);
        EXPECT_TRUE(escape.done());
        EXPECT_EQ(oldScreen, !isNew);
    }
}

// A store that answers a count it cannot hold gives the same answer every
// time: before any screen opens the user is asked whether to calibrate
// anyway, the present calibration then being one that cannot be put back.
// No opens nothing; Yes opens the screen and its upload goes through.
// A read cut short (-212) is asked about in the same way (its screen
// opened and the calibration measured there was never sent).
TEST(CalibrationOpeners, AnUnreadableStoreIsAskedAboutBeforeTheScreenOpens)
{
    using Answer = emulator::firstline::FrameState::CalReadAnswer;
    const struct {
        Answer how;
        const char* asked;
    } reads[] = {{Answer::OddCount, "设备的校准存储返回了它无法保存的内容（错误 -214）"},
                 {Answer::CutRecord, "未能完整读取设备当前的校准参数（错误 -212）"}};
    for (const auto& read : reads)
    for (const bool isNew : {true, false})
        for (const int answer : {ui::IDNO, ui::IDYES}) {
            const QString asked = QString::fromUtf8(read.asked);
            SCOPED_TRACE(std::string(read.asked) + (isNew ? " new, " : " old, ") + (answer == ui::IDYES ? "yes" : "no"));
            test::TestFrame frame(isNew);
            frame.State([&](emulator::firstline::FrameState& s) {
                s.matrices.assign(3, {0x3F});
                s.triangles.assign(3, {9});
                s.calReadAnswer = read.how;
                s.calReadCount = 200;
            });
            ui::RecordingPrompter prompts;
            prompts.answers = {answer};
            size_t boxesBeforeScreen = 0;
            bool opened = false;
            const int result = RunCalibrationAsUser(frame, 4, opened, [&](QWidget* w) {
                boxesBeforeScreen = prompts.shown.size();
                TouchEveryTargetOf(w, frame, 4);
            });

            ASSERT_FALSE(prompts.shown.empty());
            EXPECT_TRUE(prompts.shown[0].text.startsWith(asked)) << prompts.shown[0].text.toStdString();
            EXPECT_EQ(prompts.shown[0].caption, QString::fromUtf8("设备校准"));
            // After Yes the frame takes the calibration, and that is said.
            EXPECT_EQ(prompts.shown.size(), answer == ui::IDYES ? 2u : 1u) << prompts.messages().join('|').toStdString();
            if (answer == ui::IDYES && prompts.shown.size() == 2) {
                EXPECT_EQ(prompts.shown[1].text, QString::fromUtf8("校准完成"));
            }
            EXPECT_EQ(opened, answer == ui::IDYES);
            if (answer == ui::IDNO) {
                EXPECT_EQ(result, ui::IDCANCEL);
                EXPECT_EQ(frame.CalibrationWriteRequests(), 0);
                EXPECT_EQ(frame.State([&](emulator::firstline::FrameState& s) {
                              return isNew ? s.matrices.size() : s.triangles.size();
                          }),
                          3u);
            } else {
                EXPECT_EQ(boxesBeforeScreen, 1u) << "asked before the screen opened";
                EXPECT_EQ(result, ui::IDOK);
                EXPECT_EQ(isNew ? frame.Calibration().size() : frame.OldCalibration().size(), isNew ? 44u : 105u);
            }
        }
}

// Every screen the openers run (the main window's 4 and 9 points, the
// advanced options' Calibrate, -cal4/-cal9/-cal25) says it is done once the
// frame took the calibration, after the screen closed; one the user left or
// the frame refused says only what it said before.
TEST(CalibrationOpeners, ACalibrationTheFrameTookIsSaidDone)
{
    enum class End { Touched, Escaped, WriteFails };
    const struct {
        const char* name;
        bool isNew;
        int n;
        End end;
        int result;
        QStringList said;
    } cases[] = {
        {"new 4 taken", true, 4, End::Touched, ui::IDOK, {QString::fromUtf8("校准完成")}},
        {"new 9 taken", true, 9, End::Touched, ui::IDOK, {QString::fromUtf8("校准完成")}},
        {"old 4 taken", false, 4, End::Touched, ui::IDOK, {QString::fromUtf8("校准完成")}},
        {"new escaped", true, 9, End::Escaped, ui::IDCANCEL, {}},
        {"old escaped", false, 4, End::Escaped, ui::IDCANCEL, {}},
        {"new refused", true, 4, End::WriteFails, ui::IDCANCEL,
         {QString::fromUtf8("新的校准参数未能写入设备（错误 -212）。设备之前没有校准参数，现在仍然没有。请重试。")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestFrame frame(c.isNew);
        frame.FailCalibrationWrites(c.end == End::WriteFails);
        ui::RecordingPrompter prompts;
        bool screenOpen = false, opened = false;
        prompts.onShow = [&](const ui::RecordingPrompter::Shown&) {
            screenOpen = dynamic_cast<DialogCal*>(QApplication::activeModalWidget()) ||
                         dynamic_cast<DialogCalOld*>(QApplication::activeModalWidget());
        };
        const int result = RunCalibrationAsUser(frame, c.n, opened, [&](QWidget* w) {
            if (c.end == End::Escaped)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                TouchEveryTargetOf(w, frame, c.n);
        });
        EXPECT_TRUE(opened);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(prompts.messages(), c.said);
        if (c.end == End::Touched && !prompts.shown.empty()) {
            EXPECT_EQ(prompts.shown[0].caption, QString::fromUtf8("设备校准"));
            EXPECT_FALSE(screenOpen) << "said once the screen closed";
        }
    }
}

using tf_test::TicksDuring;

// The .cal openers talk to the frame on the device worker: a frame that
// leaves a request unanswered holds only the worker, the window's events go
// on, and after the library's retry the result is an answering frame's.
TEST(CalibrationOpeners, ASilentFrameLeavesTheWindowRunningDuringFileTransfers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("frame.cal");
    test::TestFrame frame(true);
    ui::RecordingPrompter prompts;
    const std::vector<uint8_t> set = TwoMatrixSet(5);
    frame.SetCalibration(set);
    struct Case {
        const char* name;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"export", [&] {
             QFile::remove(path);
             return ExportCalibrationFile(nullptr, frame.device(), path.toStdString());
         }},
        {"import", [&] {
             frame.SetCalibration(CalibrationSet::Build(CalibrationMatrix{}));
             return ImportCalibrationFile(nullptr, frame.device(), path.toStdString());
         }},
    };
    for (bool silent : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ", answering"));
            if (silent)
                frame.Silence();
            int result = -99;
            const int ticks = TicksDuring([&] { result = c.run(); });
            if (silent) {
                EXPECT_GT(ticks, 0);
            }
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(prompts.shown.empty()) << prompts.messages().join('|').toStdString();
            EXPECT_EQ(frame.Calibration(), set);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), set);
    }
}

// The generation read at the calibration's start waits on the device worker
// behind a command that a silent frame holds (the main window's poll, say):
// the window's events go on, and the start fails as it did, the timed-out
// command having closed the frame. Answering again, the screen opens.
TEST(CalibrationOpeners, CalibrationStartBehindASilentCommandLeavesTheWindowRunning)
{
    test::TestFrame frame(true);
    ui::RecordingPrompter prompts;
    frame.Silence();
    std::atomic<bool> begun{false};
    ui::deviceWorker().post([&begun] {
        begun = true;
        uint8_t block[VZ_CONTROL_PARAM_BUFFER];
        // Only the library's wait matters here; the silent frame fails it.
        (void)VZ_GetControlParam(block);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return begun.load(); }, 10000));
    QTest::qWait(50); // inside the library's wait
    int result = 0;
    const int ticks = TicksDuring([&] { result = RunCalibration(nullptr, frame.device(), 4, 0, 0); });
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(result, -1);

    ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
    tf_test::WhenShown escape([]() -> QWidget* { return dynamic_cast<DialogCal*>(QApplication::activeModalWidget()); },
                              [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); });
    EXPECT_EQ(RunCalibration(nullptr, frame.device(), 4, 0, 0), ui::IDCANCEL);
}

TEST(CalibrationOpeners, CalFilesRoundTripThroughTheFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("frame.cal");
    {
        test::TestFrame frame(true);
        ui::RecordingPrompter prompts;
        const std::vector<uint8_t> set = TwoMatrixSet(7);
        frame.SetCalibration(set);
        ASSERT_EQ(ExportCalibrationFile(nullptr, frame.device(), path.toStdString()), 0);
        EXPECT_TRUE(prompts.shown.empty()) << "a given path needs no dialog";
        frame.SetCalibration(CalibrationSet::Build(CalibrationMatrix{}));
        ASSERT_EQ(ImportCalibrationFile(nullptr, frame.device(), path.toStdString()), 0)
            << prompts.messages().join('|').toStdString();
        EXPECT_EQ(frame.Calibration(), set);

        // Size field 44, count 1, but 80 bytes long: refused, nothing sent.
        QFile padded(dir.filePath("padded.cal"));
        ASSERT_TRUE(padded.open(QIODevice::WriteOnly));
        std::vector<uint8_t> bad = CalibrationSet::Build(CalibrationMatrix{});
        bad.resize(80);
        padded.write(reinterpret_cast<const char*>(bad.data()), qint64(bad.size()));
        padded.close();
        const int writes = frame.CalibrationWrites();
        EXPECT_EQ(ImportCalibrationFile(nullptr, frame.device(), padded.fileName().toStdString()), -2);
        EXPECT_EQ(prompts.messages(), QStringList{QString::fromUtf8("不能使用校准文件 ") + padded.fileName() +
                                                  QString::fromUtf8("，没有向设备发送任何数据：\r\n错误的数据参数")});
        EXPECT_EQ(frame.CalibrationWrites(), writes);
        EXPECT_EQ(frame.Calibration(), set);
    }
    {
        test::TestFrame frame(false);
        ui::RecordingPrompter prompts;
        const QString oldPath = dir.filePath("old");
        prompts.files.push_back(oldPath);
        DialogCalOld dlg(nullptr, 4, 0, 0, frame.device());
        RunModal(dlg, [&] {
            for (int k = 0; k < 4; ++k) {
                const CalPoint t = dlg.logic().Targets()[size_t(k)];
                frame.SetContact(true, int16_t(t.x / 2 + 100), int16_t(t.y / 2 + 50));
                Tick(dlg, 17);
                frame.SetContact(false, 0, 0);
                Tick(dlg, 2);
            }
        });
        const std::vector<uint8_t> records = frame.OldCalibration();
        ASSERT_EQ(records.size(), 105u);
        ASSERT_EQ(ExportCalibrationFile(nullptr, frame.device(), std::string()), 0);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].what, ui::RecordingPrompter::What::Save);
        QFile exported(oldPath + ".cal");
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        const QByteArray bytes = exported.readAll();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), records);
        ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_OLD_SetTouchCalibrate(nullptr, 0); }), 0);
        EXPECT_EQ(frame.OldCalibration().size(), 1u);
        ASSERT_EQ(ImportCalibrationFile(nullptr, frame.device(), exported.fileName().toStdString()), 0);
        EXPECT_EQ(frame.OldCalibration(), records);
    }
}

namespace {

// A window that takes touch input and keeps the last touch position.
class TouchPad : public QWidget {
public:
    TouchPad() { setAttribute(Qt::WA_AcceptTouchEvents); }
    QPointF last{-1, -1};
    int touches = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd) {
            last = static_cast<QTouchEvent*>(e)->touchPoints().front().screenPos();
            ++touches;
            return true;
        }
        return QWidget::event(e);
    }
};

} // namespace

// With emulated frames the mouse is the finger: a four-target calibration
// done with mouse presses that each land 15 px right of and 10 px above the
// target stores a matrix that moves those presses onto the targets, and from
// then on the frame's touch input places a press there on its target.
TEST(DialogCalScreens, MouseCalibratesAnEmulatedFrame)
{
    test::TestFrame frame(/*newGeneration=*/true);
    CalibrationMatrix previous; // an old calibration the screen must not see through
    previous.a = 0.9f;
    previous.e = 1.1f;
    previous.c = 800;
    frame.SetCalibration(CalibrationSet::Build(previous));
    ui::EnableEmulatedTouch();
    ui::RecordingPrompter prompts;
    DialogCal dlg(nullptr, 4, 0, 0, frame.device());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint offset(15, -10);
    std::vector<QPoint> pressed;
    const auto pixel = [&](const CalPoint& t) {
        return QPoint(int(t.x * double(screen.width()) / 32767.0), int(t.y * double(screen.height()) / 32767.0));
    };
    const int code = RunModal(dlg, [&] {
        for (int k = 0; k < 4; ++k) {
            const QPoint p = pixel(dlg.logic().Targets()[size_t(k)]) + offset;
            pressed.push_back(p);
            dlg.OnTimer(DialogCalLogic::kKeepAliveTimerId); // as its 1 s timer does while the screen is open
            QTest::mousePress(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
            if (k == 0) { // the frame reports the contact on its own reports too
                uint8_t report[64] = {};
                ASSERT_EQ(test_support::OffInterfaceThread([&] { return frame.device().GetTouchReport(report, 400, 1); }), 0);
                const TouchReport r = TouchReport::Decode(report);
                EXPECT_EQ(r.status & 0x0F, 7);
                EXPECT_NEAR(r.x, p.x() * 32767.0 / screen.width(), 1.0);
                EXPECT_NEAR(r.y, p.y() * 32767.0 / screen.height(), 1.0);
            }
            Tick(dlg, 17);
            QTest::mouseRelease(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
            Tick(dlg, 2);
        }
    });
    EXPECT_EQ(code, ui::IDOK);
    EXPECT_TRUE(prompts.shown.empty());

    const std::vector<uint8_t> set = frame.Calibration();
    ASSERT_EQ(set.size(), 44u);
    const CalibrationMatrix m = CalibrationMatrix::Decode(set.data() + 8);
    for (int k = 0; k < 4; ++k) {
        const CalPoint t = dlg.logic().Targets()[size_t(k)];
        double X, Y;
        m.Map(pressed[size_t(k)].x() * 32767.0 / screen.width(), pressed[size_t(k)].y() * 32767.0 / screen.height(), X, Y);
        EXPECT_NEAR(X, t.x, 60.0) << k;
        EXPECT_NEAR(Y, t.y, 60.0) << k;
    }

    TouchPad pad;
    pad.setGeometry(screen);
    pad.show();
    const QPoint target(screen.width() / 2, screen.height() / 2);
    QTest::mousePress(&pad, Qt::LeftButton, {}, pad.mapFromGlobal(target + offset));
    QTest::mouseRelease(&pad, Qt::LeftButton, {}, pad.mapFromGlobal(target + offset));
    EXPECT_EQ(pad.touches, 2);
    EXPECT_NEAR(pad.last.x(), target.x(), 2.0);
    EXPECT_NEAR(pad.last.y(), target.y(), 2.0);
}

// The old generation reads the contacts from the frame's own reports: mouse
// presses on its targets give records that map each touch onto its target.
TEST(DialogCalScreens, MouseCalibratesAnOldEmulatedFrame)
{
    test::TestFrame frame(/*newGeneration=*/false);
    ui::EnableEmulatedTouch();
    ui::RecordingPrompter prompts;
    DialogCalOld dlg(nullptr, 4, 0, 0, frame.device());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(RunModal(dlg, [&] {
                  for (int k = 0; k < 4; ++k) {
                      const CalPoint t = dlg.logic().Targets()[size_t(k)];
                      const QPoint p(int(std::lround(t.x * double(screen.width()) / 4095)),
                                     int(std::lround(t.y * double(screen.height()) / 4095)));
                      QTest::mousePress(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
                      Tick(dlg, 17);
                      QTest::mouseRelease(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
                      Tick(dlg, 2);
                  }
              }),
              ui::IDOK);
    EXPECT_TRUE(prompts.shown.empty());
    const std::vector<uint8_t> set = frame.OldCalibration();
    ASSERT_EQ(set.size(), 105u);
    for (size_t r = 0; r < 2; ++r) {
        const TriangleCalRecord rec = TriangleCalRecord::Decode(set.data() + 1 + 52 * r);
        ASSERT_NE(rec.K, 0);
        EXPECT_NEAR(double(rec.A) / rec.K, 1.0, 0.01) << r;
        EXPECT_NEAR(double(rec.E) / rec.K, 1.0, 0.01) << r;
        EXPECT_NEAR(rec.C, 0, 4) << r;
        EXPECT_NEAR(rec.F, 0, 4) << r;
    }
}

// One process, all with the mouse: a calibration whose screen closes while
// the button is still held on its last target (the release then lands on
// whatever lies below), a second calibration, then the width test.
TEST(DialogCalScreens, TwoMouseCalibrationsAndTheWidthTestInOneProcess)
{
    test::TestFrame frame(/*newGeneration=*/true);
    ui::EnableEmulatedTouch();
    ui::RecordingPrompter prompts;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget below;
    below.setGeometry(screen);
    below.show();
    for (int run = 0; run < 2; ++run) {
        DialogCal dlg(nullptr, 4, 0, 0, frame.device());
        const int code = RunModal(dlg, [&] {
            for (int k = 0; k < 4; ++k) {
                const CalPoint t = dlg.logic().Targets()[size_t(k)];
                const QPoint p(int(t.x * double(screen.width()) / 32767.0), int(t.y * double(screen.height()) / 32767.0));
                dlg.OnTimer(DialogCalLogic::kKeepAliveTimerId);
                QTest::mousePress(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
                Tick(dlg, 17);
                if (k == 3)
                    break; // held while the screen finishes
                QTest::mouseRelease(&dlg, Qt::LeftButton, {}, dlg.mapFromGlobal(p));
                Tick(dlg, 2);
            }
            EXPECT_FALSE(dlg.isVisible()) << "the screen finished under the held button";
        });
        EXPECT_EQ(code, ui::IDOK) << run;
        QTest::mouseRelease(&below, Qt::LeftButton, {}, QPoint(screen.width() / 2, screen.height() / 2));
        ASSERT_EQ(frame.Calibration().size(), 44u) << run;
    }
    TouchPad widthTest; // a window that takes touches, as the width test does
    widthTest.setGeometry(screen);
    widthTest.show();
    QTest::mousePress(&widthTest, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_GE(widthTest.touches, 1) << "the mouse is a touch again";
    QTest::mouseRelease(&widthTest, Qt::LeftButton, {}, QPoint(200, 150));
}

namespace {

// The shipped translation file's texts of one language, as the program
// shows them with translations on.
std::function<QString(const caltext::UiText&)> ShippedTexts(const std::string& language)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    auto ini = std::make_shared<std::optional<platform::ini::IniFile>>(platform::ini::IniFile::load(
        std::string(src ? src : ".") + "/data/configurator/Resources/Touch_UI_Language.ini"));
    return [ini, language](const caltext::UiText& t) {
        const auto v = *ini ? (*ini)->value(language, "IDS_" + std::to_string(t.id)) : std::nullopt;
        return QString::fromStdString(v.value_or("<missing IDS_" + std::to_string(t.id) + ">"));
    };
}

} // namespace

// A calibration refused for its presses, and a fine adjustment that has
// nothing it can adjust, say why and what to do, in both languages.
TEST(CalibrationTexts, RefusedPressesAndUnadjustableCalibrationsSayWhatToDo)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* name;
        std::function<void(CalDialogEnv)> run; // runs the dialog; checks nothing was sent
        const char *zh, *en;
    };
    const char* refusedZh = "触摸的位置与校准点不对应（顺序不对或没有按在校准点上），校准未被采用，没有向设备发送任何数据。"
                            "请重新校准，依次按住每个出现的校准点。";
    const char* refusedEn = "The presses did not match the targets (out of order, or off their targets), so the "
                            "calibration was refused and nothing was sent to the frame. Calibrate again, pressing each "
                            "target as it appears.";
    auto adjust = [](std::deque<int> readStatus) {
        return [readStatus](CalDialogEnv env) {
            test::FakeCalDevice dev;
            dev.readStatus = readStatus;
            DialogCalMove dlg(dev, nullptr, std::move(env));
            EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
            EXPECT_EQ(dev.sendAttempts, 0);
        };
    };
    const Case cases[] = {
        {"new screen, bottom corners pressed the wrong way round",
         [&](CalDialogEnv env) {
             test::FakeCalDevice dev;
             DialogCal dlg(nullptr, 4, 0, 0, dev, std::move(env));
             RunModal(dlg, [&] {
                 for (int k : {0, 3, 2, 1}) {
                     const QPointF p(screen.width() * (k / 2 ? 0.9 : 0.1), screen.height() * (k % 2 ? 0.9 : 0.1));
                     dlg.OnTouch({ui::TouchContact{0, ui::TouchContact::Down, p, p, {}}});
                     Tick(dlg, 17);
                     dlg.OnTouch({ui::TouchContact{0, ui::TouchContact::Up, p, p, {}}});
                     Tick(dlg, 2);
                 }
             });
             EXPECT_EQ(dev.sendAttempts, 0);
         },
         refusedZh, refusedEn},
        {"old screen, presses along one line",
         [&](CalDialogEnv env) {
             test::TestFrame frame(false);
             DialogCalOld dlg(nullptr, 4, 0, 0, frame.device(), std::move(env));
             RunModal(dlg, [&] {
                 for (int k = 0; k < 4; ++k) {
                     frame.SetContact(true, int16_t(500 + 900 * k), int16_t(500 + 900 * k));
                     Tick(dlg, 17);
                     frame.SetContact(false, 0, 0);
                     Tick(dlg, 2);
                 }
             });
             EXPECT_EQ(frame.CalibrationWriteRequests(), 0);
         },
         refusedZh, refusedEn},
        {"fine adjustment, frame never calibrated", adjust({}),
         "设备还没有校准参数，无法微调。请先校准设备，然后再微调。",
         "The frame holds no calibration to adjust. Calibrate it first, then fine-tune it."},
        {"fine adjustment, store answers what it cannot hold", adjust({-214}),
         "设备的校准存储返回了它无法保存的内容（错误 -214），无法读取当前的校准参数，因此无法微调。"
         "请先清除校准（高级设定 → 重置校准，或命令行 -resetcal），然后重新校准。",
         "The frame's calibration store answers with what it cannot hold (error -214), so its calibration cannot be "
         "read or adjusted. Clear it first (Advanced → Reset calibration, or -resetcal on the command line), then "
         "calibrate again."},
        {"fine adjustment, read cut short", adjust({-212}),
         "未能完整读取设备当前的校准参数（错误 -212），因此无法微调。请重试；如果仍然失败，请先清除校准"
         "（高级设定 → 重置校准，或命令行 -resetcal），然后重新校准。",
         "The frame's present calibration was not read whole (error -212), so it cannot be adjusted. Try again; if it "
         "still fails, clear it (Advanced → Reset calibration, or -resetcal on the command line), then calibrate "
         "again."},
        {"fine adjustment, read fails otherwise", adjust({-1}), "读取参数错误", "The calibration could not be read"},
    };
    for (const Case& c : cases) {
        for (const bool english : {false, true}) {
            const char* want = english ? c.en : c.zh;
            if (!want)
                continue;
            SCOPED_TRACE(std::string(c.name) + (english ? " (English)" : " (Chinese)"));
            ui::RecordingPrompter prompts;
            CalDialogEnv env;
            env.text = ShippedTexts(english ? "English" : "简体中文");
            c.run(env);
            ASSERT_EQ(prompts.messages().size(), 1);
            EXPECT_EQ(prompts.messages()[0].toStdString(), want);
            // Without translations: the built-in text is the Chinese one.
            if (!english) {
                ui::RecordingPrompter builtIn;
                c.run({});
                ASSERT_EQ(builtIn.messages().size(), 1);
                EXPECT_EQ(builtIn.messages()[0].toStdString(), want);
            }
        }
    }
}
