/*
 * Drives the main window and its dialogs against a fake touch frame and checks what a user would
 * see: texts, shown and enabled controls, message boxes and calls to the tools. The MainWindow
 * fixture gives each test a new program folder, its own settings and an empty tool table. A test
 * prepares the frame's bytes or the settings, builds a window, and uses Init and Poll, which wait
 * for the device worker, before it looks at results. Boxes are recorded by the prompter, and a
 * modal dialog is handled by a WhenShown callback that must exist before the call that opens it.
 */
#include "../FakeFrame.h"
#include "CAboutDlg.h"
#include "CKorvaneDlg.h"
#include "MessageBoxes.h"
#include "DialogDebugInfo.h"
#include "DialogIndivdualStore.h"
#include "DlgUserTest.h"
#include "KorvaneTools.h"
#include "MainWindowText.h"
#include "UiSettings.h"
#include "platform/bytes/LittleEndian.h"
#include "ini/IniFile.h"
#include "registry/Registry.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "../../support/WhenShown.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace korvane;
using namespace korvane::main_ids;
using korvane::test::FakeFrame;
namespace fs = std::filesystem;

namespace {

// Qt widgets need a QApplication to exist first, so the fixture's SetUp calls this before a test
// can build a window.
QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

// The window's device commands run on the device worker: wait for their results.
void Settle(CKorvaneDlg& d)
{
    // qWaitFor keeps the event loop running, so the window can go on handling its events while the
    // worker is busy. After 20 seconds the ASSERT fails, but it leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.DeviceBusy(); }, 20000));
}
// Starts the window and waits until its frames are listed. The frame's details are not there yet;
// they come with the first Poll, and until then Calibrate is disabled.
void Init(CKorvaneDlg& d)
{
    d.OnInitDialog();
    Settle(d);
}
// Does one turn of the poll by hand instead of waiting for the 500 ms timer, and returns when the
// result has reached the window.
void Poll(CKorvaneDlg& d)
{
    d.PollTick();
    Settle(d);
}

// A program folder of its own, without translations unless a test writes them.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        std::string t = (fs::temp_directory_path() / "korvane-main-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        InstallSettings(settings.get());
        Tools() = {};
        // These bytes come back in the information text: X and Q as the line "XQ", the number at
        // 32 as firmware version 1307112 and the one at 40 as size 65.
        frame.screen[0] = 'X';
        frame.screen[1] = 'Q';
        bytes::PutU32(&frame.screen[32], 1307112);
        bytes::PutU32(&frame.screen[40], 65);
        // Five 32-bit numbers from byte 32 on, which the window joins to the serial number
        // 305060708: 3 from 2023, then 05, 06, 07 and 08.
        const uint32_t date[] = {2023, 5, 6, 7, 8};
        for (int i = 0; i < 5; ++i)
            bytes::PutU32(&frame.info[32 + 4 * i], date[i]);
        bytes::PutU32(&frame.info[8], 1999);
    }
    void TearDown() override
    {
        // Cleared before the settings object goes away with the fixture, so the shared pointer
        // does not outlive it.
        InstallSettings(nullptr);
        // The handlers are mostly lambdas that hold references to the finished test's locals, so
        // they must not stay in the shared table.
        Tools() = {};
        fs::remove_all(root);
    }
    // The shipped translation file in the program folder, in use.
    static std::string ShippedTranslationFile()
    {
        const char* src = std::getenv("TF_SOURCE_DIR");
        // Without the variable the result is an empty string, which the caller can test; building
        // a path from a null pointer would be undefined.
        return src ? (fs::path(src) / "data/configurator/Resources/Touch_UI_Language.ini").string() : std::string();
    }
    // Use it once per test: copy_file throws when the target is already there. A failed ASSERT
    // leaves only this helper, so a test that must stop as well wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void UseShippedTranslations()
    {
        ASSERT_FALSE(ShippedTranslationFile().empty()) << "TF_SOURCE_DIR is not set";
        fs::copy_file(ShippedTranslationFile(), root + "/bin/Resources/Touch_UI_Language.ini");
        settings->LoadLanguageFile();
        ASSERT_TRUE(settings->TranslationsAvailable());
    }
    // Each call truncates the file, so it holds just the last key given. The tests write it before
    // they build the window that is to follow it.
    void setting(const std::string& key, const std::string& value)
    {
        std::ofstream(root + "/bin/Korvane_SwConfig.ini") << "[SoftWareSetting]\r\n" << key << "=" << value << "\r\n";
    }
    std::string root;
    std::unique_ptr<UiSettings> settings;
    FakeFrame frame;
    ui::RecordingPrompter prompter;
};

// The value is matched without regard to letter case and may carry more text: "customerwb-2"
// selects the WB layout. "xq" without the customer word leaves the standard layout, and plain
// "Customer" gives a layout of its own.
TEST_F(MainWindow, CustomerLayoutsFromTheSetting)
{
    // A grid of 0 is the standard calibration; the 6 of the WB layout turns up as 9 targets at the
    // end of this test.
    struct Case {
        const char* value;
        bool xq;
        int grid;
        bool calShown, cal9Shown, tubeShown;
        const char* tubeText;
    } cases[] = {
        {"", false, 0, true, true, true, "工厂测试"},
        {"xq", false, 0, true, true, true, "工厂测试"},
        {"CustomerXQ-1", true, 0, false, true, true, "信号测试"},
        {"CUSTOMERCALIBRATION", false, 0, true, true, false, "工厂测试"},
        {"customerwb-2", false, 6, true, false, true, "工厂测试"},
        {"Customer", false, 0, false, true, true, "信号测试"},
    };
    for (const auto& c : cases) {
        setting("IDD_1080", c.value);
        CKorvaneDlg d(frame);
        // Positions and width are taken before Init, because Init is what rearranges the controls
        // for a customer layout; the checks below compare against them.
        const QRect cal = d.ControlRect(Calibrate), exit = d.ControlRect(Exit), info = d.ControlRect(Info);
        const int width = d.width();
        Init(d);
        EXPECT_EQ(d.m_bCustomerXQ, c.xq) << c.value;
        EXPECT_EQ(d.m_nCalibrationGrid, c.grid) << c.value;
        EXPECT_EQ(d.IsControlShown(Calibrate), c.calShown) << c.value;
        EXPECT_EQ(d.IsControlShown(Calibrate9), c.cal9Shown) << c.value;
        EXPECT_EQ(d.IsControlShown(TubeViewer), c.tubeShown) << c.value;
        EXPECT_EQ(d.GetDlgItemText(TubeViewer), QString::fromUtf8(c.tubeText)) << c.value;
        EXPECT_FALSE(d.IsControlShown(Manual)) << "no translations: no manual";
        if (std::string(c.tubeText) == "信号测试" || !c.tubeShown) {
            // One column beside the text, ending where the moved Exit ends.
            const int shift = exit.left() - (info.left() + info.width());
            EXPECT_EQ(d.ControlRect(Exit), exit.translated(-shift, 0)) << c.value;
            // The halving is done in whole numbers, so an odd gap takes one pixel less off the
            // window: a shift of 101 narrows it by 100, a shift of 100 also by 100.
            EXPECT_EQ(d.width(), width - 2 * (shift / 2)) << c.value;
            EXPECT_FALSE(d.IsControlShown(HotKeys));
            EXPECT_FALSE(d.IsControlShown(Options));
            // The column starts in Calibrate's old place. Where the tube viewer is shown Calibrate
            // is hidden and DrawTest takes the place; where the viewer is hidden Calibrate itself
            // stays there.
            const int moved = c.tubeShown ? DrawTest : Calibrate;
            EXPECT_EQ(d.ControlRect(moved).topLeft(), cal.topLeft()) << c.value;
            EXPECT_EQ(d.ControlRect(moved).right(), d.ControlRect(Exit).right()) << c.value;
        }
    }

    // The WB variant calibrates with 3 x 3 targets from button 1098.
    setting("IDD_1080", "customerwb-2");
    std::vector<int> targets;
    Tools().calibrate = [&](CKorvaneDlg&, int n, int&) { targets.push_back(n); return true; };
    CKorvaneDlg d(frame);
    Init(d);
    // Calibrate is enabled by the first successful read of the frame, so the click needs this
    // poll.
    Poll(d);
    ASSERT_TRUE(d.Click(Calibrate));
    EXPECT_EQ(targets, std::vector<int>{9});
    EXPECT_EQ(d.GetWindowText(), QString::fromUtf8("红外触摸-V7.31"));
}

// The manual button follows the one rule for a Chinese interface, the one
// the program's own texts follow (a language named "中文" is Chinese too).
TEST_F(MainWindow, TranslatedTextsAndTheManualButton)
{
    for (const char* lang : {"简体中文", "English", "繁體中文", "中文"}) {
        std::ofstream(root + "/bin/Resources/Touch_UI_Language.ini")
            << "[Setting]\r\nLanguage=" << lang
            << "\r\n[LanguageSelection]\r\nLanguageCount=4\r\nLanguage1=简体中文\r\nLanguage2=English\r\n"
               "Language3=繁體中文\r\nLanguage4=中文\r\n"
               "[简体中文]\r\nIDS_100000=红外触摸\r\nIDS_100011=快捷键\r\n"
               "[繁體中文]\r\nIDS_100000=红外触摸\r\nIDS_100011=快捷键\r\n"
               "[中文]\r\nIDS_100000=红外触摸\r\nIDS_100011=快捷键\r\n"
               "[English]\r\nIDS_100000=Touch\r\nIDS_100001=Not connected\r\n";
        // The file was rewritten for this pass, so it is loaded again before the window takes its
        // texts from it.
        settings->LoadLanguageFile();
        ASSERT_TRUE(settings->TranslationsAvailable());
        frame.present = false; // the list finds none: "not connected" in the language
        CKorvaneDlg d(frame);
        Init(d);
        const bool chinese = std::string(lang) != "English";
        EXPECT_EQ(d.IsControlShown(Manual), chinese) << lang;
        EXPECT_EQ(OwnTextsChinese(), chinese) << lang;
        EXPECT_EQ(d.GetWindowText(), chinese ? QString::fromUtf8("红外触摸-V7.31") : QString("Touch-V7.31"));
        // The English section has no IDS_100011, so HotKeys reads empty there. The three Chinese
        // sections have no IDS_100001, which leaves the information text empty in the next check
        // but one.
        EXPECT_EQ(d.GetDlgItemText(HotKeys), chinese ? QString::fromUtf8("快捷键") : QString()) << "a missing key empties";
        EXPECT_EQ(d.GetDlgItemText(Info), chinese ? QString() : QString("Not connected"));
    }
}

// 帮助手册 opens the manual with the desktop's program; where none takes it
// (no launcher, as on a bare system), a box says where the manual is instead
// of nothing happening.
TEST_F(MainWindow, ManualSaysWhereItIsWhenNothingOpensIt)
{
    ASSERT_NO_FATAL_FAILURE(UseShippedTranslations());
    const QString manual = QString::fromStdString(root + "/bin/Resources/Help/usermenu.pdf");
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        // The prompter lives as long as the fixture, so the records of the first pass would
        // otherwise be counted in the second.
        prompter.shown.clear();
        prompter.opened.clear();
        prompter.desktopOpens = opens;
        CKorvaneDlg d(frame);
        Init(d);
        ASSERT_TRUE(d.IsControlShown(Manual));
        ASSERT_TRUE(d.Click(Manual));
        // The attempt is recorded in both passes, whether or not a program takes it. The test
        // folder holds no such file: what is checked is the path that is handed over.
        EXPECT_EQ(prompter.opened, QStringList{manual});
        EXPECT_EQ(prompter.messages(), opens ? QStringList{}
                                             : QStringList{QString::fromUtf8("未找到可打开帮助手册的程序。帮助手册位于：") + manual});
    }
}

TEST_F(MainWindow, PollShowsTheFrameAndItsLoss)
{
    CKorvaneDlg d(frame);
    Init(d);
    // Listed, not yet read: a frame that is there is not said missing.
    EXPECT_EQ(d.GetDlgItemText(Info), WaitingForFrameText());
    // Buttons that need the frame's data wait for the first read, even though the frame is already
    // listed.
    EXPECT_FALSE(d.IsControlEnabled(Calibrate));
    Poll(d);
    const QString text = d.GetDlgItemText(Info);
    EXPECT_TRUE(text.startsWith("VID:1FF7,PID:0F0B\rXQ\r")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("适用尺寸: 65\r固件版本:\r 1307112\r无升级记录(可升级)\r\n序列号:\r 305060708\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("触摸点数:0P\r\n"))) << text.toStdString();
    EXPECT_TRUE(d.m_bInfoRead);
    EXPECT_TRUE(d.IsControlEnabled(Calibrate));

    frame.present = false;
    // One poll without the frame is enough to replace the text, disable the frame's buttons and
    // forget the serial number.
    Poll(d);
    EXPECT_EQ(d.GetDlgItemText(Info), QString::fromUtf8("设备未连接"));
    EXPECT_FALSE(d.IsControlEnabled(Calibrate));
    EXPECT_FALSE(d.IsControlEnabled(DrawTest));
    // With the flag down the next poll reads the frame from the start, which is how the same text
    // returns once the frame is back.
    EXPECT_FALSE(d.m_bInfoRead);
    EXPECT_EQ(d.m_strSerial, "");

    frame.present = true;
    Poll(d);
    EXPECT_EQ(d.GetDlgItemText(Info), text);
}

TEST_F(MainWindow, FirmwareMajorSixDisablesTheFrameTools)
{
    for (int32_t version : {5999999, 6000000, 6999999, 7000000}) {
        bytes::PutU32(&frame.screen[32], uint32_t(version));
        CKorvaneDlg d(frame);
        Init(d);
        Poll(d);
        // Whole-number division leaves the major version: 5999999 gives 5, 6000000 and 6999999
        // give 6, and 7000000 gives 7. The four values sit on both sides of each limit.
        const bool six = version / 1000000 == 6;
        for (int id : {Calibrate, Calibrate9, HotKeys, Options, TubeViewer})
            EXPECT_EQ(d.IsControlEnabled(id), !six) << version << " " << id;
        EXPECT_TRUE(d.IsControlEnabled(DrawTest));
        EXPECT_TRUE(d.IsControlEnabled(Firmware));
    }
}

// With two frames the upgrade would only say to keep one when Upgrade is
// pressed: the window says it before the dialog opens, in the language.
TEST_F(MainWindow, FirmwareWithTwoFramesSaysToKeepOneFirst)
{
    // The built-in texts must be tested first: once the shipped translations are loaded they stay
    // in use for the rest of the test.
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "built-in");
        if (english) {
            UseShippedTranslations();
            ASSERT_EQ(settings->SetCurrentLanguage(1), 0);
        }
        for (const size_t frames : {1u, 2u}) {
            SCOPED_TRACE(frames);
            // The list becomes {0} or {0, 1}: one entry per frame, each holding its own device
            // number.
            frame.devices.assign(frames, 0);
            for (size_t i = 0; i < frames; ++i)
                frame.devices[i] = uint8_t(i);
            int opened = 0;
            // The handler refers to this pass's counter, so it is installed anew in each pass.
            // With two frames it must not be reached at all.
            Tools().firmware = [&](CKorvaneDlg&, int) { ++opened; };
            prompter.shown.clear();
            CKorvaneDlg d(frame);
            Init(d);
            Poll(d);
            ASSERT_EQ(d.control<QComboBox>(Devices)->count(), int(frames));
            ASSERT_TRUE(d.Click(Firmware));
            EXPECT_EQ(opened, frames == 1 ? 1 : 0);
            if (frames == 1) {
                EXPECT_TRUE(prompter.shown.empty());
            } else {
                ASSERT_EQ(prompter.shown.size(), 1u);
                EXPECT_EQ(prompter.shown[0].text, english ? QString("Too many touch frames connected; keep only one and try again")
                                                          : QString::fromUtf8("当前触摸设备连接过多,请保留一个,再做尝试"));
            }
        }
    }
}

TEST_F(MainWindow, StandingFrameAndUserSerial)
{
    // The window takes the frame as a standing one when this value is 201.
    bytes::PutU16(&frame.control.pair()[ControlParamBlock::PairCorners[3]], 201);
    // The user layout splits this text at the space and puts the size into the first half: AB,
    // then 65 from the frame, then 12345678 gives the model AB6512345678. The second half is shown
    // as the serial number.
    const std::string serial = "AB12345678 123456789012345";
    std::copy(serial.begin(), serial.end(), frame.store.begin());
    CKorvaneDlg d(frame);
    Init(d);
    Poll(d);
    EXPECT_TRUE(d.m_bStandingFrame);
    EXPECT_EQ(d.m_strUserSerial, serial);
    // Without translations the user layout keeps its lines, with the built-in labels.
    EXPECT_EQ(d.GetDlgItemText(Info), QString::fromUtf8("VID:1FF7,PID:0F0B\r产品型号:\r AB6512345678\r序列号:\r "
                                                        "123456789012345\r固件版本:\r 1307112\r生产编号:\r 305060708"));

    // An empty store holds no user serial, so the second window goes back to the ordinary layout,
    // where a standing frame is named on the first line.
    frame.store.fill(0);
    bytes::PutU16(&frame.control.pair()[ControlParamBlock::PairCorners[3]], 200);
    CKorvaneDlg plain(frame);
    Init(plain);
    // Raised after Init, so the first line can only be right if the poll itself reads the value.
    bytes::PutU16(&frame.control.pair()[ControlParamBlock::PairCorners[3]], 201);
    Poll(plain);
    EXPECT_TRUE(plain.GetDlgItemText(Info).startsWith("Li Shi\r\nVID:"));
}

// A translation file that is refused (a FIFO, one past the cap) or missing
// leaves the built-in texts: the user layout still names the frame's model,
// serial, firmware and production number, and the buttons read as the
// shipped file's Chinese.
TEST_F(MainWindow, WithoutTranslationsTheWindowSaysAllTheShippedChineseSays)
{
    // The expected texts are read straight from the shipped file, not through the settings under
    // test, so a change to that file is noticed here.
    const auto shipped = platform::ini::IniFile::load(ShippedTranslationFile());
    ASSERT_TRUE(shipped);
    const std::string serial = "AB12345678 123456789012345";
    std::copy(serial.begin(), serial.end(), frame.store.begin());
    const std::string file = root + "/bin/Resources/Touch_UI_Language.ini";
    // The three states in order: no file, a FIFO, and a file of a little over 5 MiB, nearly all of
    // it one run of semicolons.
    const std::function<void()> translationFiles[] = {
        [] {},
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&] { std::ofstream(file) << "[Setting]\r\nLanguage=English\r\n" << std::string(5 << 20, ';'); },
    };
    for (size_t i = 0; i < std::size(translationFiles); ++i) {
        SCOPED_TRACE(i);
        // The last pass's file has to go first: mkfifo fails on a name that exists, and opening a
        // leftover FIFO for writing would block until a reader came.
        fs::remove(file);
        translationFiles[i]();
        settings->LoadLanguageFile();
        ASSERT_FALSE(settings->TranslationsAvailable());
        // A missing file (pass 0) is not a refusal; the FIFO and the oversized file are.
        EXPECT_EQ(settings->TranslationRefused(), i > 0);
        CKorvaneDlg d(frame);
        Init(d);
        const std::pair<int, int> buttons[] = {{100010, Calibrate}, {100011, HotKeys},      {100012, DrawTest},
                                               {100013, Options},   {100014, TubeViewer},   {100015, Firmware},
                                               {100016, DriverRepair}, {100018, Manual},    {100019, Calibrate9},
                                               {80001, Exit}};
        // A key missing from the shipped file turns into "?", so the comparison fails instead of
        // passing on two empty texts.
        for (const auto& [key, id] : buttons)
            EXPECT_EQ(d.GetDlgItemText(id).toStdString(), shipped->value("简体中文", "IDS_" + std::to_string(key)).value_or("?"))
                << id;
        EXPECT_EQ(d.GetWindowText().toStdString(), shipped->value("简体中文", "IDS_100000").value_or("?") + "-V7.31");
        Poll(d);
        EXPECT_EQ(d.GetDlgItemText(Info), QString::fromUtf8("VID:1FF7,PID:0F0B\r产品型号:\r AB6512345678\r序列号:\r "
                                                            "123456789012345\r固件版本:\r 1307112\r生产编号:\r 305060708"));
    }
}

// Customer layouts 1 and 2 label button 1004 "信号测试", and the language's
// texts keep that label, in Chinese and in English, at the start and after
// the advanced options.
TEST_F(MainWindow, CustomerLayoutLabelStandsInEveryLanguage)
{
    ASSERT_NO_FATAL_FAILURE(UseShippedTranslations());
    // An empty handler lets the options command run through and return at once, so the label can
    // be checked after it.
    Tools().options = [](CKorvaneDlg&) {};
    for (const char* variant : {"Customer", "CustomerXQ"}) {
        for (const auto& [language, label] : {std::pair{0, "信号测试"}, std::pair{1, "Signal test"}}) {
            SCOPED_TRACE(std::string(variant) + " " + std::to_string(language));
            setting("IDD_1080", variant);
            ASSERT_EQ(settings->SetCurrentLanguage(language), 0);
            CKorvaneDlg d(frame);
            Init(d);
            EXPECT_EQ(d.GetDlgItemText(TubeViewer), QString::fromUtf8(label));
            // These layouts hide the Options button, so its handler is called directly.
            d.OnBnClickedOptions();
            EXPECT_EQ(d.GetDlgItemText(TubeViewer), QString::fromUtf8(label));
        }
    }
}

TEST_F(MainWindow, UnreadableStoreEndsTheProgramAtTheFifthFailure)
{
    // Fails each read of the store with -2 while the other commands still answer as FakeFrame
    // does, so the failures counted here come from the store.
    struct NoStore : FakeFrame {
        int GetStore(std::span<uint8_t, AnswerBufferSize>) override { return -2; }
    } f;
    f.info = frame.info;
    CKorvaneDlg d(f);
    Init(d);
    // Four failed polls show no box and leave the information unread; the fifth brings the
    // message, once.
    for (int i = 0; i < 4; ++i)
        Poll(d);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(d.m_bInfoRead);
    Poll(d);
    ASSERT_EQ(prompter.messages(), QStringList{QString::fromUtf8("读取失败！")});
}

TEST_F(MainWindow, HiddenKeyWord)
{
    CKorvaneDlg d(frame);
    // Upper and lower case give the same Qt key code, as on a keyboard, so the mixed case in the
    // words below makes no difference to the window.
    auto type = [&](const char* keys) {
        for (const char* k = keys; *k; ++k) {
            const int key = *k >= 'a' && *k <= 'z' ? Qt::Key_A + (*k - 'a')
                          : *k >= 'A' && *k <= 'Z' ? Qt::Key_A + (*k - 'A')
                                                   : Qt::Key_0 + (*k - '0');
            EXPECT_TRUE(d.PreTranslateKeyDown(key, false)) << "letters and digits are consumed";
        }
    };
    int runs = 0;
    Tools().pairNum = [&](CKorvaneDlg&) { ++runs; };
    // The word is found although an x was typed before it. It runs the tool once and empties the
    // typed keys, so the same letters cannot match again.
    type("xqUoLb");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.TypedKeys, "");
    // Two of these three keys run the tool again, which takes the count from 1 to 3: after the
    // word, single keys are enough.
    type("n");
    type("I");
    type("x");
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(d.PreTranslateKeyDown(Qt::Key_Escape, false));

    CKorvaneDlg fresh(frame);
    EXPECT_TRUE(fresh.PreTranslateKeyDown(Qt::Key_N, false));
    EXPECT_EQ(fresh.m_nPairToolRuns, 0) << "N alone opens nothing before the word";
    for (int i = 0; i < 128; ++i)
        fresh.PreTranslateKeyDown(Qt::Key_A, false);
    EXPECT_EQ(fresh.TypedKeys.size(), 120u) << "129 characters are cut to the last 120";
    // From 120 characters, nine more make 129 and are cut back to 120. So 115 sevens go through
    // twelve cuts and end at 127; Q makes 128, and U is the 129th and causes a cut in the middle
    // of the word. The letters already typed must survive it.
    for (int i = 0; i < 115; ++i)
        fresh.PreTranslateKeyDown(Qt::Key_7, false);
    auto* dd = &fresh;
    for (int key : {Qt::Key_Q, Qt::Key_U, Qt::Key_O, Qt::Key_L})
        dd->PreTranslateKeyDown(key, false);
    fresh.PreTranslateKeyDown(Qt::Key_B, false);
    EXPECT_EQ(fresh.m_nPairToolRuns, 1) << "the word is found after a cut";
}

TEST_F(MainWindow, DeviceListKeepsDeviceNumbers)
{
    frame.devices = {0, 1, 2};
    // Device 1 cannot be opened and gets no entry, so the rows stand for devices 0 and 2. A row's
    // position must therefore not be used as the device number.
    frame.failOpen = 1;
    CKorvaneDlg d(frame);
    Init(d);
    auto* combo = d.control<QComboBox>(Devices);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_TRUE(combo->itemText(1).startsWith("No.2,VID:1FF7,PID:0F0B;VER:1307112;SN:305060708"))
        << combo->itemText(1).toStdString();
    EXPECT_TRUE(d.IsControlShown(Devices));
    ASSERT_TRUE(d.Select(Devices, 1));
    Settle(d);
    EXPECT_EQ(d.m_nSelectedDevice, 2) << "the silent frame 1 does not shift frame 2";
    EXPECT_EQ(d.TimerInterval(0), 500);

    frame.devices = {0};
    // A removal does not rebuild the list at once: it starts timer 1100 with 400 ms. Another event
    // code, as in the check after next, is not taken and returns false.
    EXPECT_TRUE(d.OnDeviceChange(ui::DBT_DEVICEREMOVECOMPLETE, 0));
    EXPECT_EQ(d.TimerInterval(1100), 400);
    EXPECT_FALSE(d.OnDeviceChange(0x0007, 0));
    // The timer's turn is run by hand. It stops itself, which TimerInterval reports as -1, hides
    // the list now that one frame is left, and moves the selection from the removed device 2 back
    // to 0.
    d.OnTimer(1100);
    Settle(d);
    EXPECT_EQ(d.TimerInterval(1100), -1);
    EXPECT_FALSE(d.IsControlShown(Devices));
    EXPECT_EQ(d.m_nSelectedDevice, 0);
}

TEST_F(MainWindow, PollStopsAroundOptionsAndTheAboutEntryOpensTheAboutBox)
{
    CKorvaneDlg d(frame);
    Init(d);
    Poll(d);
    int pollDuringOptions = 0;
    // Runs in place of the options dialog, so it sees the poll timer as it stands while that
    // dialog would be open; -1 means stopped.
    Tools().options = [&](CKorvaneDlg& w) { pollDuringOptions = w.TimerInterval(0); };
    ASSERT_TRUE(d.Click(Options));
    EXPECT_EQ(pollDuringOptions, -1);
    EXPECT_EQ(d.TimerInterval(0), 500);
    EXPECT_FALSE(d.m_bInfoRead) << "the next tick reads the frame again";

    const auto actions = d.actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("关于 Korvane(&A)..."));
    QString seen;
    // Only the About box: a wait for the poll's job may show its progress first.
    tf_test::WhenShown whenShown([] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()); },
                                 [&](QWidget& w) {
                                     auto& about = static_cast<CAboutDlg&>(w);
                                     seen = about.GetWindowText();
                                     // Ends the box's modal loop; without it the trigger below
                                     // would not return.
                                     about.Click(ui::IDOK);
                                 });
    actions[0]->trigger();
    EXPECT_EQ(seen, QString::fromUtf8("关于 Korvane"));
}

// The user test, command 33, from the context menu opened with Shift: with
// a frame an empty dialog that stays, without one the fault help first.
TEST_F(MainWindow, ShiftContextMenuOpensTheUserTest)
{
    CKorvaneDlg d(frame);
    Init(d);
    EXPECT_EQ(d.ContextMenu(false)->actions().size(), 1);
    const auto entries = d.ContextMenu(true)->actions();
    ASSERT_EQ(entries.size(), 3); // about, separator, user test
    EXPECT_EQ(entries[2]->text(), QString::fromUtf8("用户测试..."));
    // A right click pops the menu up, extended only with Shift held.
    for (Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5), held);
        QApplication::sendEvent(&d, &click);
        QMenu* popped = nullptr;
        // The menus built above may still be children of the window, so the one that has just
        // popped up is picked out by being visible.
        for (QMenu* m : d.findChildren<QMenu*>())
            if (m->isVisible())
                popped = m;
        ASSERT_TRUE(popped);
        EXPECT_EQ(popped->actions().size(), held.testFlag(Qt::ShiftModifier) ? 3 : 1);
        popped->close();
    }

    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "frame" : "no frame");
        frame.present = present;
        std::vector<QString> opened;
        int pollWhileOpen = 0;
        tf_test::WhenShown whenShown([] { return qobject_cast<ui::Dialog*>(QApplication::activeModalWidget()); },
                                     [&](QWidget& w) {
            auto* shown = static_cast<ui::Dialog*>(&w);
            opened.push_back(shown->metaObject()->className());
            pollWhileOpen = d.TimerInterval(0);
            // Control 1082 is the symptom list of the fault help, so its presence tells which
            // dialog is open. The help is left by its own button, the user test by ending the
            // dialog.
            if (shown->control(1082))
                shown->Click(1); // the help's 退出
            else
                shown->EndDialog(ui::IDCANCEL);
        });
        entries[2]->trigger();
        EXPECT_EQ(opened, std::vector<QString>{present ? "korvane::DlgUserTest" : "korvane::DlgDiagnoses"});
        // The poll rests while either dialog is open and starts again afterwards, with or without
        // a frame.
        EXPECT_EQ(pollWhileOpen, -1);
        EXPECT_EQ(d.TimerInterval(0), 500);
    }
}

// The fault help the user test opens without a frame: a title, its symptom
// and the causes listed, a cause chosen shows its answer, over the window the
// user sees (the user test itself is never shown), and each button acts: the
// questions open the manual (or say where it is), the fault report says that
// nothing is sent from here.
TEST_F(MainWindow, UserTestHelpListsItsCausesAndItsButtonsAct)
{
    ASSERT_NO_FATAL_FAILURE(UseShippedTranslations());
    const QString manual = QString::fromStdString(root + "/bin/Resources/Help/usermenu.pdf");
    // Each case presses at most one button in the help and lists what must then be recorded: the
    // files handed to the desktop and the boxes shown.
    struct Case {
        const char* name;
        int button;        // 0: none pressed
        bool desktopOpens; // for the manual
        QStringList opened;
        QStringList said;
    } cases[] = {
        {"nothing pressed", 0, false, {}, {}},
        {"questions, manual opens", 1002, true, {manual}, {}},
        {"questions, nothing opens it", 1002, false, {manual},
         {QString::fromUtf8("未找到可打开帮助手册的程序。帮助手册位于：") + manual}},
        {"fault report", 1003, true, {},
         {QString::fromUtf8("本程序不能发送故障报告。请把这里显示的故障现象和可能的原因告诉您的供应商。")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.shown.clear();
        prompter.opened.clear();
        prompter.desktopOpens = c.desktopOpens;
        frame.present = false;
        CKorvaneDlg d(frame);
        Init(d);
        // In the screen's middle, where nothing pushes the help aside.
        d.show();
        d.move(QGuiApplication::primaryScreen()->availableGeometry().center() - d.rect().center());
        // The help is centred over this window, so the window must really be on the screen before
        // its position is compared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QString title, answer;
        QStringList symptoms, causes;
        QWidget* owner = nullptr;
        QPoint centre;
        // Shows that the callback ran. Without this check a help that did not open would appear
        // only as a row of empty texts.
        bool seen = false;
        tf_test::WhenShown whenShown([] { return qobject_cast<DlgDiagnoses*>(QApplication::activeModalWidget()); },
                                     [&](QWidget& w) {
            auto* help = static_cast<DlgDiagnoses*>(&w);
            seen = true;
            title = help->GetWindowText();
            owner = help->parentWidget();
            centre = help->geometry().center();
            for (int i = 0; i < help->control<QListWidget>(1082)->count(); ++i)
                symptoms << help->control<QListWidget>(1082)->item(i)->text();
            for (int i = 0; i < help->control<QListWidget>(1083)->count(); ++i)
                causes << help->control<QListWidget>(1083)->item(i)->text();
            // Row 1 is the second cause; its answer is compared with that row's text below.
            help->Select(1083, 1);
            answer = help->GetDlgItemText(1021);
            if (c.button) {
                EXPECT_TRUE(help->Click(c.button));
            }
            // The buttons for the questions and the report leave the help open, so it is closed
            // here in each case.
            help->Click(1);
        });
        // Returns only when the help has been closed, which is why the callback copies its texts
        // and position while it is open.
        d.OnSysCommand(33);
        ASSERT_TRUE(seen);
        EXPECT_EQ(title, QString::fromUtf8("故障帮助"));
        EXPECT_EQ(owner, &d) << "owned by the window the user sees";
        // Adds the horizontal and vertical distance between the two centres; up to 4 pixels in all
        // are allowed, for instance 2 each way.
        EXPECT_LE((centre - d.geometry().center()).manhattanLength(), 4) << "centred over it";
        EXPECT_EQ(symptoms, (QStringList{QString::fromUtf8("设备尚未连接"), QString::fromUtf8("测试1"), QString::fromUtf8("测试2")}));
        EXPECT_EQ(causes, (QStringList{QString::fromUtf8("1:请检查USB线材是否已经连接，并检查USB线材是否有损伤"),
                                       QString::fromUtf8("2:请检查是否有无法设备的设备")}));
        EXPECT_EQ(answer, causes.value(1)) << "a chosen cause shows its answer";
        EXPECT_EQ(prompter.opened, c.opened);
        EXPECT_EQ(prompter.messages(), c.said);
    }
}

TEST_F(MainWindow, AboutExportReportsAFailedRead)
{
    std::vector<size_t> exported;
    Tools().saveUpar = [&](QWidget*, std::span<const uint8_t> pair) { exported.push_back(pair.size()); };
    CAboutDlg about(frame);
    about.OnBnClickedConfigExport();
    // The size of the exported block depends on the frame's generation: 128 bytes before this
    // line, 200 after it.
    frame.newGen = false;
    about.OnBnClickedConfigExport();
    EXPECT_EQ(exported, (std::vector<size_t>{128, 200}));
    // The command now fails with -213, and the box shows that code.
    frame.failAll = -213;
    about.OnBnClickedConfigExport();
    EXPECT_EQ(prompter.messages(), QStringList{"Error:\r\nError code:-213"});
}

TEST_F(MainWindow, DebugTextWritesEachFailureOnceAndPauses)
{
    DialogDebugInfo d(frame);
    d.OnInitDialog();
    EXPECT_EQ(d.TimerInterval(0), 50);
    d.KillTimer(0); // the test ticks, each read on the device worker
    // Runs one timer turn and waits for its read, so that a tick is not started while the last one
    // is still busy.
    auto tick = [&] {
        d.OnTimer(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.busy(); }, 20000));
    };
    frame.debugText = "scan ok\r\n";
    tick();
    frame.failAll = -2;
    tick();
    tick();
    frame.failAll = -213;
    tick();
    frame.failAll = 0;
    frame.debugText.clear();
    tick();
    // Five ticks are behind this text: one with output, two failures with -2 of which the second
    // adds nothing, one with the new code -213, and a good read without text that adds nothing
    // either.
    EXPECT_EQ(d.GetDlgItemText(1019), QString::fromUtf8("scan ok\r\n读取失败：-2读取失败：-213"));
    // The timer was stopped at the top of the test; it is set again so that the pause has
    // something to stop.
    d.SetTimer(0, 50);
    ASSERT_TRUE(d.Click(1003));
    EXPECT_EQ(d.GetDlgItemText(1003), QString::fromUtf8("继续"));
    EXPECT_EQ(d.TimerInterval(0), -1);
    ASSERT_TRUE(d.Click(1003));
    EXPECT_EQ(d.GetDlgItemText(1003), QString::fromUtf8("暂停"));
    EXPECT_EQ(d.TimerInterval(0), 50);
    ASSERT_TRUE(d.Click(1002));
    EXPECT_EQ(d.GetDlgItemText(1019), "");
}

TEST_F(MainWindow, StoreEditorWritesAfterItsFirstSecondWithinTheStore)
{
    frame.store.fill(0xFF);
    DialogIndivdualStore d(frame);
    d.OnInitDialog();
    EXPECT_EQ(d.GetDlgItemText(1019), "");
    // The count includes the closing zero, so an empty text counts 1 and a single letter 2.
    EXPECT_EQ(d.GetDlgItemText(1070), "1") << "an erased store opens empty";
    auto* edit = d.control<QPlainTextEdit>(1019);
    edit->insertPlainText("a");
    EXPECT_EQ(d.GetDlgItemText(1070), "2") << "the count alone: label 1145 names it";
    EXPECT_EQ(frame.writes, 0) << "nothing is written in the first second";
    // Stands in for the end of the first second. The timer then stops for good, and edits are
    // written as they are made.
    d.OnTimer(0);
    EXPECT_EQ(d.TimerInterval(0), -1);
    // One write carries the whole text, so the "a" typed earlier, before writing was allowed,
    // reaches the store together with the "b".
    edit->insertPlainText("b");
    EXPECT_EQ(frame.writes, 1);
    EXPECT_EQ(frame.store[0], 'a');
    EXPECT_EQ(frame.store[1], 'b');
    EXPECT_EQ(frame.store[2], 0);

    // 254 Chinese characters (508 bytes) and more: cut where a character ends.
    edit->insertPlainText(QString(254, QChar(0x8BBE)) + "xyz");
    // "ab" and 508 bytes of Chinese fill bytes 0 to 509. Then x takes byte 510 and the closing
    // zero byte 511, so y and z are dropped and 257 characters remain.
    EXPECT_EQ(d.GetDlgItemText(1019).size(), 2 + 254 + 1);
    EXPECT_EQ(frame.store[510], 'x');
    EXPECT_EQ(frame.store[511], 0) << "the stored text keeps its closing zero";
    edit->insertPlainText(QString(QChar(0x8BBE)));
    EXPECT_EQ(d.GetDlgItemText(1019).size(), 2 + 254 + 1) << "a character that does not fit is refused whole";

    frame.failAll = -2;
    edit->insertPlainText("q");
    edit->insertPlainText("r");
    EXPECT_EQ(prompter.messages().size(), 1) << "a failed write is shown once";
}

TEST_F(MainWindow, DrawTestSetsInputSelectOnlyInAnExistingKeyAndDriverRepairReportsItsStart)
{
    const std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\Local AppWizard-Generated Applications\\Pellory\\Setup";
    // The variable is pointed at the test folder before the registry object is made and put back
    // at the end, as this fixture's SetUp does not touch it.
    const std::string old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    platform::registry::Registry reg;
    CKorvaneDlg d(frame);
    Init(d);
    Poll(d);
    ASSERT_TRUE(d.Click(DrawTest));
    EXPECT_FALSE(reg.keyExists(key)) << "nothing is created";
    // With the key in place the same click stores InputSelect as 2; the click before it, without
    // the key, left the registry as it was.
    ASSERT_EQ(reg.createKey(key), 0);
    ASSERT_TRUE(d.Click(DrawTest));
    EXPECT_EQ(reg.queryDword(key, "InputSelect"), 2u);

    // Driver repair checks this machine's frames and says what to run.
    ASSERT_TRUE(d.Click(DriverRepair));
    ASSERT_EQ(prompter.shown.size(), 1u);
    const QString advice = prompter.shown[0].text;
    // The advice depends on the machine the test runs on, so either of the two words will do.
    EXPECT_TRUE(advice.contains("hidraw") || advice.contains("TOUCHFRAME_EMULATE")) << advice.toStdString();
    EXPECT_NE(advice, "Error:2");
    EXPECT_EQ(d.TimerInterval(0), 500);
    if (old.empty())
        ::unsetenv("XDG_CONFIG_HOME");
    else
        ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}

TEST_F(MainWindow, StoreEditorClosesWhenTheStoreCannotBeRead)
{
    frame.failAll = -1;
    DialogIndivdualStore d(frame);
    // Nobody closes this dialog: after the failed read it shows its box and ends by itself, or
    // DoModal would not return.
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_EQ(prompter.messages(), QStringList{QString::fromUtf8("读取失败！")});
}

} // namespace

// A frame that takes a command and answers only when the test lets it, as
// a silent frame holds the transport until its time-out.
struct HeldStoreFrame : FakeFrame {
    // Guards held, which the test's thread changes while the device worker waits on it.
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    // This counter and the flag below it are written on the worker and read by the test without
    // the mutex, so they are atomic.
    std::atomic<int> storeReads{0};
    std::atomic<bool> timedOut{false};
    int GetStore(std::span<uint8_t, AnswerBufferSize> b) override
    {
        ++storeReads;
        // Both outcomes go on to the normal answer: release() ends the wait at once, and after 3
        // seconds the wait gives up and notes it in timedOut.
        std::unique_lock l(m);
        // The bound only keeps a window that waits on its own thread from hanging the test.
        if (!cv.wait_for(l, std::chrono::seconds(3), [this] { return !held; }))
            timedOut = true;
        return FakeFrame::GetStore(b);
    }
    void release()
    {
        std::lock_guard l(m);
        held = false;
        cv.notify_all();
    }
};

TEST_F(MainWindow, ASilentFrameLeavesTheWindowRunningAndResultsKeepTheirOrder)
{
    HeldStoreFrame f;
    // The fixture filled its own frame, not this one, so the bytes behind the expected text are
    // copied over.
    f.info = frame.info;
    f.screen = frame.screen;
    CKorvaneDlg d(f);
    Init(d);
    int ticks = 0;
    // Counts turns of the event loop: it can only advance while the window's thread is free to
    // handle events.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    d.PollTick(); // waits in the store read
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000)) << "the window's events go on";
    EXPECT_TRUE(d.DeviceBusy());
    EXPECT_EQ(d.GetDlgItemText(Info), WaitingForFrameText()) << "no result before the frame answers";
    // Remembered so that a second tick can be shown not to open the frame again while the first is
    // still waiting.
    const int opens = f.opens;
    d.PollTick();
    EXPECT_EQ(f.opens, opens) << "a tick while the last one waits is skipped";

    // A button pressed meanwhile runs its command after the poll's, and its tool after both.
    bool infoReadAtTool = false;
    Tools().calibrate = [&](CKorvaneDlg& w, int, int&) { infoReadAtTool = w.m_bInfoRead; return true; };
    const int ticksBefore = ticks;
    // The release comes from a timer on the window's own thread. If the click below blocked that
    // thread, the timer could not fire, the 3 seconds would pass and timedOut would be set.
    QTimer::singleShot(20, [&] { f.release(); });
    // The frame has not been read yet, so the button is still disabled and the handler is called
    // directly. It returns after the tool has run, which is why the recorded value can be checked
    // at once.
    d.OnBnClickedCalibrate();
    EXPECT_TRUE(infoReadAtTool) << "the poll's result came first";
    Settle(d);
    EXPECT_GT(ticks, ticksBefore);
    // One read in all: the skipped tick added none, and neither did the calibration.
    EXPECT_EQ(f.storeReads, 1);
    EXPECT_FALSE(f.timedOut) << "the frame was let go by the window's own timer";
    EXPECT_TRUE(d.m_bInfoRead);
    EXPECT_TRUE(d.GetDlgItemText(Info).startsWith("VID:1FF7,PID:0F0B\rXQ\r"));
}
