#include <gtest/gtest.h>

#include "MessageBoxes.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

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
    EXPECT_TRUE(rec.shown[1].text.contains(
        QString::fromStdString(platform::SystemErrorText(EACCES, platform::TextLanguage::Chinese))));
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

// One rule decides the language of the program's own texts, its boxes about
// refused files and Qt's texts: the translation file's language, the
// system's while that file is refused, Chinese without one, whatever other
// file was refused at the same start.
TEST(MessageBoxes, OwnTextsSpeakOneLanguageWhateverFileWasRefused)
{
    tf_test::TestApp("t");
    const auto chinese = [](const QString& s) { return s.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")); };
    enum class File { Missing, Refused, English, Chinese };
    struct Case {
        File translations;
        QLocale::Language system;
        bool zh;
    };
    const Case cases[] = {
        {File::Missing, QLocale::English, true},  {File::Missing, QLocale::Chinese, true},
        {File::Refused, QLocale::English, false}, {File::Refused, QLocale::Chinese, true},
        {File::English, QLocale::Chinese, false}, {File::Chinese, QLocale::English, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.translations) * 10 + (c.system == QLocale::Chinese));
        QTemporaryDir dir;
        const std::string bin = dir.path().toStdString() + "/bin";
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/bin/Resources"));
        const std::string ini = bin + "/Resources/Touch_UI_Language.ini";
        if (c.translations == File::Refused) {
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
        }
        if (c.translations == File::English || c.translations == File::Chinese) {
            QFile f(QString::fromStdString(ini));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QString::fromUtf8("[Setting]\r\nLanguage=%1\r\n[LanguageSelection]\r\nLanguageCount=2\r\n"
                                      "Language1=简体中文\r\nLanguage2=English\r\n[简体中文]\r\n[English]\r\n")
                        .arg(c.translations == File::English ? "English" : QString::fromUtf8("简体中文"))
                        .toUtf8());
        }
        // The settings file is refused at every start here.
        ASSERT_EQ(::mkfifo((bin + "/Korvane_SwConfig.ini").c_str(), 0600), 0);
        QLocale::setDefault(QLocale(c.system));
        UiSettings settings(ProgramFiles(bin, "Korvane", dir.path().toStdString() + "/xdg"));
        std::string refusedSettings;
        settings.onReadRefused = [&](const std::string& path, platform::ReadStatus) {
            if (path.find("Korvane_SwConfig.ini") != std::string::npos)
                refusedSettings = path;
        };
        InstallSettings(&settings);
        settings.LoadLanguageFile();
        ASSERT_FALSE(refusedSettings.empty());
        ui::RecordingPrompter rec;
        ShowFileRefusedBox(QString::fromStdString(refusedSettings), platform::ReadStatus::NotRegular);
        ASSERT_EQ(rec.shown.size(), 1u);
        const QString settingsBox = rec.shown.back().text;
        EXPECT_TRUE(settingsBox.contains("Korvane_SwConfig.ini")) << settingsBox.toStdString();
        EXPECT_EQ(chinese(settingsBox), c.zh) << settingsBox.toStdString();
        EXPECT_EQ(chinese(WaitingForFrameText()), c.zh);
        EXPECT_EQ(OwnTextsChinese(), c.zh);
        EXPECT_EQ(OwnTextsLocale().startsWith("zh"), c.zh) << OwnTextsLocale().toStdString();
        InstallSettings(nullptr);
    }
    QLocale::setDefault(QLocale::system());
}
