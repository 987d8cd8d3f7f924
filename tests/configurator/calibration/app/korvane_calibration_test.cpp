// The main window's calibration button reaches the calibration screen with
// the program's settings, on an emulated frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "FakeFrame.h"
#include "../dialogs/test_frame.h"
#include "CKorvaneDlg.h"
#include "DialogCal.h"
#include "KorvaneCalibration.h"
#include "KorvaneTools.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"
#include "../../../support/TestApp.h"
#include "../../../support/WhenShown.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// Makes the process-wide QApplication exist before a widget is built; without it qApp would be
// null and the dereference below invalid.
QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

} // namespace

TEST(KorvaneCalibration, MainWindowButtonOpensTheScreenWithTheMarginSetting)
{
    app();
    // mkdtemp replaces the six X characters in the buffer of t, so it needs a writable string, and
    // the name it returns is copied into root.
    std::string t = (fs::temp_directory_path() / "korvane-cal-XXXXXX").string();
    const std::string root = ::mkdtemp(t.data());
    fs::create_directories(root + "/bin");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before UiSettings is given its folder.
    std::ofstream(root + "/bin/Korvane_SwConfig.ini") << "[SoftWareSetting]\r\nIDD_9024=05\r\n";
    UiSettings settings(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
    InstallSettings(&settings);
    // Cleared first, so that the check for calibrate proves that InstallCalibrationTools filled it
    // in.
    Tools() = {};
    InstallCalibrationTools();
    ASSERT_TRUE(Tools().calibrate);

    korvane::test::TestFrame frame(true);
    korvane::test::FakeFrame fake;
    ui::RecordingPrompter prompts;
    CKorvaneDlg main(fake);
    int margin = 0, targets = 0;
    // The screen opens after the frame's calibration is read.
    tf_test::WhenShown look([]() -> QWidget* { return dynamic_cast<DialogCal*>(QApplication::activeModalWidget()); },
                            [&](QWidget& w) {
        auto* screen = static_cast<DialogCal*>(&w);
        // Read before Escape is sent, because the screen must still be there. If no screen opened,
        // both values would stay 0 and the checks below would fail.
        margin = std::max(screen->logic().MarginX(), screen->logic().MarginY());
        targets = screen->logic().TargetCount();
        QTest::keyClick(screen, Qt::Key_Escape);
    });
    int ended = 0;
    (void)Tools().calibrate(main, 9, ended); // only the screen it opens is looked at
    EXPECT_EQ(margin, 5);
    EXPECT_EQ(targets, 9);
    EXPECT_EQ(frame.CalibrationWrites(), 0);

    // The installed pointer refers to a local object, so it is taken back before settings goes out
    // of scope.
    Tools() = {};
    InstallSettings(nullptr);
    fs::remove_all(root);
}
