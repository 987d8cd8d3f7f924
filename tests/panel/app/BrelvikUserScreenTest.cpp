// What a user meets in Brelvik with emulated frames, on a real X server at
// the size the test runs at (1920x1080 and 1366x768), in English and
// Chinese: the shortcut icons' position calibration driven by presses at the
// screen's edge (the X server's own pointer), its end when a side kept no
// position, the calibration window naming the frame being calibrated, and
// the status line after a calibration. Screenshots under
// <build>/screenshots/<size>/.
#include "CalibrationFixture.h"

#include "../../support/DialogFit.h"
#include "../../support/XTestPointer.h"
#include "panel/app/CDlgAbout.h"
#include "panel/app/CDlgShutcutConfig.h"
#include "panel/app/EmulatedTouch.h"
#include "panel/app/LangStrings.h"
#include "panel/app/ShortcutIcons.h"
#include "ui/EmulatedTouch.h"
#include "ui/Prompter.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

using namespace panel;
using namespace calibration_test;

namespace {

constexpr uint16_t kLanguages[] = {0x0409, 0x0804};

QString text(uint32_t id) { return QString::fromStdU16String(GetLangString(id)); }

bool saveScreen(const QString& name)
{
    const QString dir = QStringLiteral(BRELVIK_BUILD_DIR "/screenshots/") + tf_test::ScreenName();
    QDir().mkpath(dir);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

QString lang(uint16_t language) { return language == 0x0804 ? "zh" : "en"; }

class UserScreen : public TwoFrames {
protected:
    // The frames mounted on this screen, as Brelvik mounts them.
    void SetUp() override
    {
        app();
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        emulator::panel::mountNamedFramesOn({g.x(), g.y(), g.width(), g.height()});
        // The frames of the report: TOUCHFRAME_EMULATE=panel:S5-left,panel:K9-right.
        bus.unplugAll();
        for (const char* name : {"S5-left", "K9-right"}) {
            const std::string path = bus.plug(emulator::panel::makePanelFrame(name));
            frames.push_back(std::dynamic_pointer_cast<PanelFrame>(bus.find(path)));
        }
    }
    void TearDown() override
    {
        platform::hid::EmulatedBus::instance().setContactChooser(nullptr);
        CalibrationWindow::Instance().frameNote = nullptr;
        TwoFrames::TearDown();
        AppState.language = 0x0409;
    }
    // Brelvik as the program runs it with emulated frames, in a language.
    void openEmulated(uint16_t language)
    {
        ui::EnableEmulatedTouch();
        open();
        InstallEmulatedMouseTouch(*dlg);
        for (const auto& row : kLanguageTable)
            if (row.langId == language)
                dlg->OnLanguageCommand(row.commandId);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    // Holds the X server's pointer at each point (away from every window of
    // the program) until the prompt changes, then lets go.
    static void pressAtTheEdge(tf_test::XTestPointer& pointer, CDlgShutcutProgress& p, const std::vector<QPoint>& at)
    {
        // A failed step ends the dialog, so that the test goes on.
        struct Ender {
            CDlgShutcutProgress& p;
            ~Ender()
            {
                if (p.isVisible() && p.GetDlgItemText(CDlgShutcutProgress::Prompt) != text(280))
                    p.OnCancel();
            }
        } ender{p};
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.pointerGrabbed(); }, 10000)) << "the pointer is the dialog's";
        for (const QPoint& pt : at) {
            ASSERT_FALSE(p.frameGeometry().contains(pt)) << "the press lies outside the dialog";
            const QString prompt = p.GetDlgItemText(CDlgShutcutProgress::Prompt);
            ASSERT_TRUE(pointer.press(pt.x(), pt.y()));
            const bool taken = QTest::qWaitFor(
                [&] { return !p.isVisible() || p.GetDlgItemText(CDlgShutcutProgress::Prompt) != prompt; }, 6000);
            ASSERT_TRUE(pointer.release(pt.x(), pt.y()));
            ASSERT_TRUE(taken) << "not taken at " << pt.x() << "," << pt.y() << ": " << prompt.toStdString();
            QTest::qWait(150);
        }
    }
    static std::vector<QPoint> leftEdge()
    {
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        return {{g.x() + 6, g.y() + g.height() / 5}, {g.x() + 6, g.y() + 4 * g.height() / 5}};
    }
};

} // namespace

// The icons lie at the screen's edge, where no window of the program is: a
// press there reaches the emulated frame while the calibration runs.
TEST_F(UserScreen, IconPositionsCalibratedByPressesAtTheScreensEdge)
{
    tf_test::XTestPointer pointer;
    ASSERT_TRUE(pointer.ok());
    storeLeftStrip();
    openEmulated(0x0409);
    select(0);
    auto f = frameOf(*dlg->GetSelectedEntry());
    EXPECT_TRUE(calibrateIconsAndSave([&](CDlgShutcutProgress& p) {
        QTest::qWait(200);
        EXPECT_TRUE(saveScreen("brelvik-icons-calibration"));
        pressAtTheEdge(pointer, p, leftEdge());
        EXPECT_EQ(p.GetDlgItemText(CDlgShutcutProgress::Prompt), text(280));
    }));
    EXPECT_FALSE(prompter.messages().contains(text(294)));
    ASSERT_FALSE(f->written(CmdConfig).empty()) << "saved";
    const DeviceConfig saved = stored(*f);
    const ButtonRect& r = saved.ButtonRects[0];
    EXPECT_TRUE(PositionsCalibrated(r));
    // The strip runs down the left edge: its vertical half-axis is long.
    EXPECT_GT(std::abs(r.TouchVerCoordinateDy), 1000);
}

// Step 1 done before the strip was saved: the side keeps no position, and the
// end of the calibration says so instead of "completed".
TEST_F(UserScreen, SideWithoutSavedIconsIsNotReportedCompleted)
{
    tf_test::XTestPointer pointer;
    ASSERT_TRUE(pointer.ok());
    for (uint16_t language : kLanguages) {
        SCOPED_TRACE(lang(language).toStdString());
        openEmulated(language);
        select(0);
        QStringList prompts;
        QString boxText;
        page()->onShortcutShown = [&](CDlgShutcutConfig& d) {
            d.CheckDlgButton(shortcut_ids::Left, 1);
            d.UpdateSides();
            d.onProgressShown = [&](CDlgShutcutProgress& p) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
                auto f = frameOf(*dlg->GetSelectedEntry());
                ASSERT_TRUE(QTest::qWaitFor([&] { return (f->workMode() & 7) == 3; }, 10000)); // raw coordinates
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    const QString t = p.GetDlgItemText(CDlgShutcutProgress::Prompt);
                    if (prompts.isEmpty() || prompts.last() != t)
                        prompts << t;
                });
                watch.start(20);
                // The real box, so that the screenshot shows what the user reads.
                ui::setPrompter(nullptr);
                QTimer closer;
                QObject::connect(&closer, &QTimer::timeout, [&] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        closer.stop();
                        boxText = box->text();
                        QTest::qWait(150);
                        EXPECT_TRUE(saveScreen("brelvik-icons-unsaved-" + lang(language)));
                        for (const std::string& problem : tf_test::DialogProblems(*box))
                            ADD_FAILURE() << problem;
                        box->accept();
                    }
                });
                closer.start(50);
                pressAtTheEdge(pointer, p, leftEdge());
                EXPECT_TRUE(QTest::qWaitFor([&] { return !p.isVisible(); }, 5000));
                ui::setPrompter(&prompter);
            };
            d.Click(shortcut_ids::Calibration);
            d.OnCancel();
        };
        page()->Click(tuning_ids::Shortcuts);
        const QString expected = QStringLiteral("[%1] %2").arg(text(285), text(305));
        EXPECT_EQ(boxText, expected);
        EXPECT_FALSE(prompts.contains(text(280))) << prompts.join(" | ").toStdString();
        EXPECT_TRUE(prompts.contains(expected)) << prompts.join(" | ").toStdString();
        dlg->hide();
        dlg.reset();
    }
}

// With two frames the window says which one the mouse calibrates on this
// screen and that the digit keys choose another; after the calibration the
// status line says it completed.
TEST_F(UserScreen, CalibrationWindowNamesTheFrameAndTheStatusLineTheResult)
{
    for (uint16_t language : kLanguages) {
        SCOPED_TRACE(lang(language).toStdString());
        openEmulated(language);
        const auto entries = dlg->ComboEntries();
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(page()->Click(tuning_ids::Calibrate));
        CalibrationWindow& cal = CalibrationWindow::Instance();
        QWidget* w = cal.widget();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(400);
        // What the window cannot check (a frame that ignores calibration
        // mode) is on the screen, not only in the button's tooltip: its
        // place is inked with the note's blue.
        {
            auto* cw = static_cast<CalibrationWidget*>(w);
            const QImage limit = cw->composed().copy(cw->limitRect());
            int inked = 0;
            for (int y = 0; y < limit.height(); ++y)
                for (int x = 0; x < limit.width(); ++x) {
                    const QColor c = limit.pixelColor(x, y);
                    inked += c.blue() > c.red() + 60;
                }
            EXPECT_GT(inked, 100) << "the calibration mode's limit is not shown";
        }
        const auto note = [&] { return cal.frameNote ? QString::fromStdU16String(cal.frameNote()) : QString(); };
        const QString first = note();
        EXPECT_EQ(first, QString::fromStdU16String(CalibrationFrameNote(0, 2, entries[0]->serial)));
        EXPECT_TRUE(first.contains(QString::fromStdU16String(entries[0]->serial).trimmed())) << first.toStdString();
        EXPECT_TRUE(saveScreen("brelvik-calibration-frame1-" + lang(language)));
        const QImage before = static_cast<CalibrationWidget*>(w)->composed().copy();
        QTest::keyClick(w, Qt::Key_2);
        QTest::qWait(200);
        const QString second = note();
        EXPECT_TRUE(second.contains(QString::fromStdU16String(entries[1]->serial).trimmed())) << second.toStdString();
        EXPECT_NE(static_cast<CalibrationWidget*>(w)->composed(), before) << "the window shows the choice";
        EXPECT_TRUE(saveScreen("brelvik-calibration-frame2-" + lang(language)));

        // The four targets pressed with the mouse on the second frame.
        auto& s = cal.session();
        for (int i = 0; i < 4 && s.state() == 0; ++i) {
            const CalTarget& t = s.targets()[size_t(i)];
            const QPoint at(t.x, t.y);
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            const bool taken = QTest::qWaitFor([&] { return s.targetIndex() != i || s.state() != 0; }, 10000);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_TRUE(taken) << i;
            QTest::qWait(100);
        }
        auto written = frameOf(*entries[1]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !written->written(CmdConfig).empty(); }, 15000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isVisible(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dlg->GetDlgItemText(main_ids::Status) == text(212); }, 3000))
            << dlg->GetDlgItemText(main_ids::Status).toStdString();
        QTest::qWait(100);
        EXPECT_TRUE(tf_test::SaveScreenshot(*dlg, BRELVIK_BUILD_DIR, "brelvik-after-calibration-" + lang(language)));
        dlg->hide();
        dlg.reset();
    }
}

// The Configuration page's Save As: one row of buttons (Save, Cancel).
TEST_F(UserScreen, SaveAsDialogShowsOneRowOfButtons)
{
    for (uint16_t language : kLanguages) {
        SCOPED_TRACE(lang(language).toStdString());
        openEmulated(language);
        ui::setPrompter(nullptr);
        QStringList buttons;
        bool seen = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            closer.stop();
            seen = true;
            QTest::qWait(300);
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
                if (b->isVisible() && qobject_cast<QPushButton*>(b))
                    buttons << b->text();
            EXPECT_TRUE(saveScreen("brelvik-save-as-" + lang(language)));
            // The main window's OK and Cancel lie under the dialog, not as a
            // second row beside its own.
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->isVisible()) {
                    const QRect at(b->mapToGlobal(QPoint(0, 0)), b->size());
                    EXPECT_TRUE(d->frameGeometry().contains(at) || !d->frameGeometry().adjusted(-60, -60, 60, 60).intersects(at))
                        << b->text().toStdString() << " shows beside the dialog's buttons";
                }
            d->reject();
        });
        closer.start(50);
        ui::prompter().GetSaveFileName(dlg.get(), {}, "S5-left.tcf", "TCF file(*.tcf)");
        ui::setPrompter(&prompter);
        EXPECT_TRUE(seen);
        EXPECT_EQ(buttons.size(), 2) << buttons.join(", ").toStdString();
        dlg->hide();
        dlg.reset();
    }
}

// The About page's "factory reset" link and the caption of its question in
// the page's language.
TEST_F(UserScreen, FactoryResetLinkAndQuestionInThePagesLanguage)
{
    for (uint16_t language : kLanguages) {
        SCOPED_TRACE(lang(language).toStdString());
        openEmulated(language);
        auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));
        const auto& v = dlg->visiblePages();
        dlg->OnPageChange(int(std::find(v.begin(), v.end(), about) - v.begin()));
        QTest::qWait(100);
        const QString expected = language == 0x0804 ? QString::fromUtf8("恢复出厂设置") : QString("factory reset");
        auto* link = about->control<QLabel>(about_ids::ResetLink);
        ASSERT_TRUE(link);
        EXPECT_TRUE(link->text().contains(expected)) << link->text().toStdString();
        for (const std::string& problem : tf_test::DialogProblems(*dlg))
            ADD_FAILURE() << problem;
        EXPECT_TRUE(tf_test::SaveScreenshot(*dlg, BRELVIK_BUILD_DIR, "brelvik-about-" + lang(language)));
        prompter.shown.clear();
        prompter.answers = {ui::IDCANCEL};
        about->OnFactoryReset();
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].caption, expected);
        EXPECT_EQ(prompter.shown[0].text, text(251));
        dlg->hide();
        dlg.reset();
    }
}
