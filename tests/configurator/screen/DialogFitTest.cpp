// Every window of Korvane shown against an emulated frame of each
// generation, on the screen size the test runs at (1920x1080 and
// 1366x768): each fits the screen, has no blank button or title and no cut
// text; a screenshot of each is left under <build>/screenshots/<size>/.
#include <gtest/gtest.h>

#include "../../support/OffInterfaceThread.h"
#include "../../support/DialogFit.h"
#include "KorvaneFolder.h"
#include "../KorvaneWindows.h"
#include "CAboutDlg.h"
#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "DialogDebugInfo.h"
#include "DialogIndivdualStore.h"
#include "DialogOption.h"
#include "DialogUpdate.h"
#include "DialogWidthConfig.h"
#include "DlgFactorySet.h"
#include "DlgPairNum.h"
#include "DlgUART.h"
#include "DlgWidthTest.h"
#include "DlgUserTest.h"
#include "DialogCalMove.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "QuennetCalDevice.h"
#include "QuennetFrame.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "MainWindowText.h"
#include "FrameStatus.h"
#include "ini/IniFile.h"
#include "platform/hid/EmulatedBus.h"
#include "ui/RecordingPrompter.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

using namespace korvane;

namespace {

// Each parameter is a plug list entry such as "new:Lindquay-70", and each test runs between a
// SetUp that plugs and opens that frame and a TearDown that closes it. The settings belong to the
// fixture's own program folder, so a language or layout one test chooses does not reach the next.
class KorvaneWindows : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.dir.isValid());
        auto& bus = platform::hid::EmulatedBus::instance();
        // The library is closed before the bus is emptied, so that no open frame is pulled out
        // from under it. The 0 is expected even with nothing open, which is the state the previous
        // test's TearDown leaves.
        EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
        bus.unplugAll();
        std::string error;
        // A list of one entry has to plug exactly one frame; any other count ends the set-up here,
        // before the library is opened.
        ASSERT_EQ(platform::hid::plugFromList(bus, GetParam(), error), 1) << error;
        ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
    }
    void TearDown() override { EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0); }

    // Shows every window in the given language (index in the file).
    void WalkAll(int language)
    {
        // Index 0 is Chinese and 1 is English. The language is set before any window is made, so
        // each window is built and measured with its texts.
        ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
        // The part before the colon, "new" or "old", goes into the screenshot's name; the frame's
        // name, which may hold a space, stays out of it.
        const QString generation = QString(GetParam()).section(':', 0, 0);
        for (const test::KorvaneWindow& w : test::AllWindows()) {
            SCOPED_TRACE(w.name);
            // Declared before the dialog, so it is destroyed after it and is still there for any
            // prompt the window raises until its end.
            ui::RecordingPrompter prompts;
            std::unique_ptr<ui::Dialog> dlg = w.make();
            dlg->Create();
            dlg->show();
            // A big window on a busy machine may take its time to show.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), 30000));
            QTest::qWait(150); // timers fill the frame's data in
            // Problems are added as non-fatal failures, so one run reports all of them for a
            // window and still goes on to the windows after it.
            for (const std::string& p : tf_test::DialogProblems(*dlg))
                ADD_FAILURE() << w.name << " (" << GetParam() << ", language " << language << "): " << p;
            EXPECT_TRUE(tf_test::SaveScreenshot(*dlg, KORVANE_BUILD_DIR, QString("korvane-%1-%2-%3")
                                                                              .arg(w.name, generation)
                                                                              .arg(language)));
            dlg->hide();
        }
    }

    test::KorvaneFolder folder;
    // A shorthand for the folder's member. It has to stay below the folder, since members are
    // initialised in the order they are declared.
    std::unique_ptr<UiSettings>& settings = folder.settings;
};

TEST_P(KorvaneWindows, FitTheScreenInChinese) { WalkAll(0); }

// The scaling and pen-diameter fields of the advanced options form one
// column: the same left edge and width, room for five digits, each right of
// its own label, in both languages.
TEST_P(KorvaneWindows, OptionFieldsFormOneColumn)
{
    // Each pair is a label's control id followed by the id of its field: 1135 is the label of
    // field 1094.
    const std::pair<int, int> rows[] = {{1135, 1094}, {1136, 1095}, {1137, 1096}, {1138, 1097},
                                        {1219, 1217}, {1220, 1218}, {1222, 1221}, {1223, 1224}};
    for (int language : {0, 1}) {
        SCOPED_TRACE(language);
        ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
        ui::RecordingPrompter prompts;
        DialogOption dlg;
        dlg.Create();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QTest::qWait(50);
        std::vector<QRect> fields;
        for (auto [label, field] : rows) {
            QWidget* f = dlg.control(field);
            QWidget* l = dlg.control(label);
            // Fields the dialog does not show for this frame are left out, so the column is judged
            // only by what can be seen.
            if (!f->isVisible())
                continue;
            // Both rectangles are taken in the dialog's coordinates, because positions relative to
            // different parent widgets could not be compared.
            const QRect fr(f->mapTo(&dlg, QPoint(0, 0)), f->size());
            const QRect lr(l->mapTo(&dlg, QPoint(0, 0)), l->size());
            // The label's size hint is the width its text needs. The widget's own width would not
            // tell whether a long translation reaches the field.
            EXPECT_LE(lr.x() + l->sizeHint().width(), fr.x()) << "label " << label << " runs into its field";
            EXPECT_GE(f->width(), f->fontMetrics().horizontalAdvance("00000") + 8) << "field " << field;
            fields.push_back(fr);
        }
        // With no field or only one visible, the comparison below would pass without comparing
        // anything.
        ASSERT_GE(fields.size(), 2u);
        for (const QRect& r : fields) {
            EXPECT_EQ(r.x(), fields[0].x());
            EXPECT_EQ(r.width(), fields[0].width());
        }
        dlg.hide();
    }
}
TEST_P(KorvaneWindows, FitTheScreenInEnglish) { WalkAll(1); }

// A customer layout hides buttons before the fit: those are not grown and
// push nothing aside, so the window keeps the layout's width and Exit stays
// beside the information text, in both languages.
TEST_P(KorvaneWindows, CustomerLayoutMovesOnlyWhatItShows)
{
    using namespace main_ids;
    const char* generation = GetParam();
    // English texts longer than a column's button, on buttons the layouts
    // hide (Calibrate only in some: shown, it spans the column and fits).
    const std::string file = settings->TranslationFilePath();
    // Only the English section is rewritten, once and ahead of both loops, so the Chinese passes
    // run with the shipped texts.
    for (const auto& [key, text] : {std::pair{"IDS_100010", "Calibrate the touch frame with four targets"},
                                    std::pair{"IDS_100011", "Hot keys on the bar of the touch frame"},
                                    std::pair{"IDS_100013", "Advanced settings of the touch frame"}})
        ASSERT_EQ(platform::ini::WritePrivateProfileString("English", key, text, file), 0);
    for (const char* variant : {"customer", "customercal", "customerxq"}) {
        for (int language : {0, 1}) {
            SCOPED_TRACE(std::string(variant) + " language " + std::to_string(language));
            ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
            // The variant is written before the window is constructed, so the layout is in force
            // when Create applies it.
            ASSERT_EQ(settings->WriteSetting(variant, 1080), 0);
            ui::RecordingPrompter prompts;
            CKorvaneDlg dlg(Frame());
            // The rectangles and the width are taken between construction and Create, while the
            // window still has its full plan. They are the yardstick for what the layout and the
            // fit change afterwards.
            std::map<int, QRect> planned;
            for (int id : {Calibrate, HotKeys, Options, Manual, TubeViewer, Exit, Info})
                planned[id] = dlg.ControlRect(id);
            const int plannedWidth = dlg.width();
            dlg.Create();
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 30000));
            QTest::qWait(150);
            for (const std::string& p : tf_test::DialogProblems(dlg))
                ADD_FAILURE() << p;
            EXPECT_FALSE(dlg.IsControlShown(Manual)) << "the layouts hide the manual in every language";
            for (int id : {Calibrate, Calibrate9, DrawTest, TubeViewer, Firmware, DriverRepair, Info, Exit})
                if (dlg.IsControlShown(id)) {
                    EXPECT_TRUE(dlg.rect().contains(dlg.ControlRect(id))) << id << " outside the window";
                }
            for (int id : {Calibrate, HotKeys, Options, Manual, TubeViewer}) {
                if (dlg.IsControlShown(id))
                    continue;
                // A hidden button has to keep its planned width. Had the fit grown it for the long
                // text above, its neighbours would have been moved for something nobody sees.
                EXPECT_EQ(dlg.ControlRect(id).width(), planned.at(id).width()) << "hidden " << id << " was grown";
            }
            const QRect info = dlg.ControlRect(Info), exit = dlg.ControlRect(Exit);
            EXPECT_LT(dlg.width(), plannedWidth) << "the layout shrinks the window; nothing hidden widens it";
            // QRect::right() is x + width - 1, so a button directly beside a text ending at 109
            // starts at 110 and the difference is 1. The same offset is in the planned gap, so the
            // two gaps compare evenly.
            EXPECT_GE(exit.x(), info.right());
            EXPECT_LE(exit.x() - info.right(), planned.at(Exit).x() - planned.at(Info).right())
                << "Exit pushed aside";
            EXPECT_LE(exit.right(), dlg.width());
            EXPECT_TRUE(tf_test::SaveScreenshot(dlg, KORVANE_BUILD_DIR,
                                                QString("korvane-main-%1-%2-%3")
                                                    .arg(variant, QString(generation).section(':', 0, 0))
                                                    .arg(language)));
            dlg.hide();
        }
    }
    ASSERT_EQ(settings->WriteSetting("", 1080), 0);
}

// The tools that watch their frame, with the frame taken out: the removal's
// text (the longest a watch line shows) stands whole in its line, in both
// languages.
TEST_P(KorvaneWindows, RemovalTextFitsTheWatchLine)
{
    // Pairs each tool with the timer that makes it look for its frame and with the control that
    // shows what it found.
    struct Watcher {
        const char* name;
        std::function<std::unique_ptr<ui::Dialog>()> make;
        int timer, line;
    };
    const Watcher watchers[] = {
        {"pair-count", [] { return std::make_unique<tools::DlgPairNum>(KorvaneToolsEnv()); }, tools::DlgPairNum::WatchTimer,
         tools::DlgPairNum::Status},
        {"factory-presets", [] { return std::make_unique<tools::DlgFactorySet>(KorvaneToolsEnv()); },
         tools::DlgFactorySet::WatchTimer, tools::DlgFactorySet::Status},
        {"tube-viewer", [] { return std::make_unique<tools::CTouch_TestDlg>(KorvaneToolsEnv()); },
         tools::CTouch_TestDlg::ScanTimer, tools::CTouch_TestDlg::Header},
    };
    auto& bus = platform::hid::EmulatedBus::instance();
    const std::string list = GetParam();
    for (int language : {0, 1}) {
        ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
        // Built inside the language loop, since the text comes from the language just set; the
        // error number is filled in as the tools are expected to show it.
        const QString removed = QString::fromStdString(FillNumbers(TextOr(kChooseFrameAgain), {VZ_E_NO_DEVICE}));
        for (const Watcher& w : watchers) {
            SCOPED_TRACE(std::string(w.name) + " language " + std::to_string(language));
            std::string error;
            // The previous watcher ended with an empty bus, so each one gets a frame plugged and
            // opened anew, in the same order as in SetUp.
            ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
            bus.unplugAll();
            ASSERT_EQ(platform::hid::plugFromList(bus, list, error), 1) << error;
            ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
            ui::RecordingPrompter prompts;
            std::unique_ptr<ui::Dialog> dlg = w.make();
            dlg->Create();
            dlg->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), 30000));
            // The timer is stopped and its ticks are given by hand: the first sees the frame
            // present, the second comes after the removal. A tick of its own in between could
            // otherwise change the line at an unknown moment.
            dlg->KillTimer(w.timer);
            dlg->OnTimer(w.timer);
            bus.unplugAll();
            dlg->OnTimer(w.timer);
            // Fatal on purpose: if the line shows another text, the fit check below would measure
            // the wrong words.
            ASSERT_EQ(dlg->GetDlgItemText(w.line).toStdString(), removed.toStdString());
            QTest::qWait(50);
            for (const std::string& p : tf_test::DialogProblems(*dlg))
                ADD_FAILURE() << p;
            EXPECT_TRUE(tf_test::SaveScreenshot(*dlg, KORVANE_BUILD_DIR,
                                                QString("korvane-%1-removed-%2-%3")
                                                    .arg(w.name, QString::fromStdString(list).section(':', 0, 0))
                                                    .arg(language)));
            dlg->hide();
        }
    }
    // The last watcher leaves the bus empty. The frame is plugged and opened again, so TearDown
    // closes the library from the state SetUp gave it.
    std::string error;
    bus.unplugAll();
    ASSERT_EQ(platform::hid::plugFromList(bus, list, error), 1) << error;
    ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
}

// Every TEST_P above runs once per value. The default test names use the value's index, so the
// colon and the space in these strings do no harm there.
INSTANTIATE_TEST_SUITE_P(Generations, KorvaneWindows, ::testing::Values("new:Lindquay-70", "old:Touch p503"));

} // namespace
