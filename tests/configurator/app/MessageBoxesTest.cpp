#include "MessageBoxes.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace korvane;

TEST(MessageBoxes, ErrorAndDoneBoxes)
{
    // One application for the process, never destroyed: the offscreen
    // platform does not free its screen.
    tf_test::TestApp("t");
    UiSettings builtIn(ProgramFiles("/nonexistent", "Korvane", "/nonexistent/xdg"));
    InstallSettings(&builtIn);
    ui::RecordingPrompter rec;

    ShowErrorBox(nullptr, -213);
    ShowDoneBox(nullptr);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].text, "Error:\r\nError code:-213");
    EXPECT_EQ(rec.shown[0].caption, "Error");
    EXPECT_EQ(rec.shown[0].style, ui::MB_ICONERROR | ui::MB_OK);
    EXPECT_EQ(rec.shown[1].text, QString::fromUtf8("设定完成"));
    EXPECT_EQ(rec.shown[1].caption, QString::fromUtf8("成功"));
    EXPECT_EQ(rec.shown[1].style, 0xF0u);
    InstallSettings(nullptr);
}

// A start ended by a lock whose holder does not answer, and settings that
// cannot be saved, are said with what they concern (Chinese without
// translations).
TEST(MessageBoxes, HeldLockAndUnsavedSettingsNameTheirFile)
{
    tf_test::TestApp("t");
    UiSettings builtIn(ProgramFiles("/nonexistent", "Korvane", "/nonexistent/xdg"));
    InstallSettings(&builtIn);
    ui::RecordingPrompter rec;

    ShowInstanceNotAnsweringBox("4242", "/run/user/0/Korvane.lock");
    ShowSettingsUnsavedBox("/home/ann/.config/Korvane/Korvane_SwConfig.ini", EACCES);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_TRUE(rec.shown[0].text.contains("/run/user/0/Korvane.lock"));
    EXPECT_TRUE(rec.shown[0].text.contains(QString::fromUtf8("进程 4242")));
    EXPECT_TRUE(rec.shown[0].text.startsWith(QString::fromUtf8("Korvane未启动")));
    EXPECT_EQ(rec.shown[0].style, ui::MB_ICONERROR | ui::MB_OK);
    EXPECT_TRUE(rec.shown[1].text.contains("/home/ann/.config/Korvane/Korvane_SwConfig.ini"));
    EXPECT_TRUE(rec.shown[1].text.contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_EQ(rec.shown[1].style, ui::MB_ICONWARNING | ui::MB_OK);
    InstallSettings(nullptr);
}

// A translation file that is there but refused (here a FIFO) says nothing
// of the user's choice: the program's own texts follow the system's
// language then, so an English desktop keeps English messages; without a
// file they stay the built-in Chinese.
TEST(MessageBoxes, RefusedTranslationFileKeepsTheSystemLanguage)
{
    tf_test::TestApp("t");
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/bin/Resources"));
    const std::string bin = dir.path().toStdString() + "/bin";
    UiSettings missing(ProgramFiles(bin, "Korvane", dir.path().toStdString() + "/xdg"));
    missing.LoadLanguageFile();
    ASSERT_EQ(::mkfifo((bin + "/Resources/Touch_UI_Language.ini").c_str(), 0600), 0);
    UiSettings refused(ProgramFiles(bin, "Korvane", dir.path().toStdString() + "/xdg"));
    refused.LoadLanguageFile();
    struct Case {
        UiSettings* settings;
        QLocale locale;
        const char* text;
    };
    const Case cases[] = {
        {&refused, QLocale(QLocale::English, QLocale::UnitedStates), "Waiting for the touch frame..."},
        {&refused, QLocale(QLocale::Chinese, QLocale::China), "正在等待触摸设备..."},
        {&missing, QLocale(QLocale::English, QLocale::UnitedStates), "正在等待触摸设备..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InstallSettings(c.settings);
        QLocale::setDefault(c.locale);
        EXPECT_EQ(WaitingForFrameText(), QString::fromUtf8(c.text));
    }
    QLocale::setDefault(QLocale::system());
    InstallSettings(nullptr);
}
