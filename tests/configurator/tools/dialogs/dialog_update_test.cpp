// The firmware upgrade dialog driven by control id and timer ticks against
// an emulated frame: firmware to completion, parameter files, and each
// failure path with what reaches the frame.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "DialogUpdate.h"
#include "ParamFiles.h"
#include "platform/bytes/LittleEndian.h"
#include "platform/files/AtomicFile.h"
#include "tests/configurator/tools/hwf_builder.h"
#include "tools_frame.h"
#include "ui/RecordingPrompter.h"
#include "../../../support/TestApp.h"

using namespace korvane::tools;
using namespace korvane::tools::test;

namespace {

// Creates the application before the first test runs, since the dialogs are widgets and Qt needs a
// QApplication before any widget exists.
class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        QApplication* app = &tf_test::TestApp("tools-dialog-tests");
        (void)app;
    }
};
// Registration happens during static initialisation, so no main of this file's own is needed.
// GoogleTest owns the environment and deletes it; the pointer exists only to have something to
// initialise.
[[maybe_unused]] const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Command bytes as the emulated frame sees them. The tests use them to count requests, to make a
// command fail and to hold one back. New and old frames take their control block by different
// commands, hence the two set-control values.
constexpr uint8_t kIapData = 180, kReadInfo = 201;
constexpr uint8_t kNewGetControl = 63, kNewSetControl = 64, kOldSetControl = 41;

// One temporary folder, settings map and prompter serve a whole test, even when it opens several
// dialogs. What one case leaves there is seen by the next, so the tests clear messages, error
// codes or settings where a case must start clean.
class DialogUpdateTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so an environment must not outlive it. Reading a number
    // that was not set inserts and returns an empty string, and error boxes become entries in
    // errorCodes instead of windows.
    ToolsEnv Env()
    {
        ToolsEnv env;
        env.programFolder = dir.path();
        env.readSetting = [this](int n) { return settings[n]; };
        env.writeSetting = [this](const QString& v, int n) { settings[n] = v; };
        env.errorBox = [this](QWidget*, int code) { errorCodes.push_back(code); };
        return env;
    }
    // Creates the folders in the relative path as needed and returns the absolute path, the form
    // in which the dialog lists files. The file is closed when the function returns, so its bytes
    // are on disk before a dialog opens it.
    QString Put(const QString& rel, const std::vector<uint8_t>& bytes)
    {
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(rel)).path());
        QFile f(dir.filePath(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return QFileInfo(f).absoluteFilePath();
    }
    // A file picked with "选择文件".
    void Choose(DialogUpdate& d, const QString& path)
    {
        // The answer is queued first, because the click opens the file prompt and takes it from
        // there. A failed assertion leaves only this helper, not the test that called it.
        prompter.files.push_back(path);
        ASSERT_TRUE(d.Click(DialogUpdate::ChooseFile));
    }
    QStringList Messages() { return prompter.messages(); }

    QTemporaryDir dir;
    std::map<int, QString> settings;
    std::vector<int> errorCodes;
    ui::RecordingPrompter prompter;
};

// A presence tick asks the frame on the device worker: wait for its answer.
void Presence(DialogUpdate& d)
{
    // The tick returns before the frame has answered. Checking a label or the next tick without
    // the wait would race with the worker.
    d.OnTimer(DialogUpdate::PresenceTimer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.presenceBusy(); }, 20000));
}

// The default of -1 for the size field gives a file the upgrade accepts; the refusal test passes
// 5000 to make the field disagree with the file. Equal arguments have to give equal bytes, as the
// first test builds its file a second time to compare with the frame.
std::vector<uint8_t> Hwf(uint32_t model, uint32_t version = 1400001, int64_t sizeField = -1)
{
    Firmware fw;
    fw.image = SomeImage(2500);
    fw.modelId = model;
    fw.version = version;
    fw.sizeField = sizeField;
    return MakeHwf(fw, 0x2468ACE1, 0x2468ACE1);
}

} // namespace

// Follows one upgrade from the listing of the file to the closing of the dialog: the file's
// details appear at init, the frame's version after a presence tick, the write runs within the
// click, and the message waits for the completion timer.
TEST_F(DialogUpdateTest, FirmwareUpgradeRunsToCompletion)
{
    ToolsFrame frame(true); // "Lindquay-70": model id 70
    // Of these three files only the first may be listed: the second has its extension in capitals
    // and the third is neither firmware nor in the HardWare folder.
    const QString fw = Put("HardWare/fw.hwf", Hwf(70));
    Put("HardWare/OTHER.HWF", Hwf(70)); // capitals: not a firmware file here
    Put("notes.txt", {1, 2, 3});

    DialogUpdate d(1, Env());
    d.OnInitDialog();
    d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
    auto* list = d.control<QComboBox>(DialogUpdate::FileList);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0), fw);
    // The listed file's path is also stored under setting 1024, without the user having chosen
    // anything.
    EXPECT_EQ(settings[1024], fw);
    // The path is read whole: in the open list and as the box's tip.
    EXPECT_GE(list->view()->minimumWidth(), list->fontMetrics().horizontalAdvance(fw));
    EXPECT_EQ(list->toolTip(), fw);
    EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FileVersion), "1400001");
    EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FileDate), "2025Y-07M-09D-13H-05M");
    Presence(d);
    EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FrameVersion), "1307112");
    EXPECT_FALSE(d.IsControlShown(DialogUpdate::Status));

    // The count is static and goes on across dialogs and tests, so it is compared with its value
    // before the click and not with a fixed number.
    const int before = DialogUpdate::SuccessfulWrites();
    // The click returns only once the upgrade has ended, so its results can be checked directly
    // below without a wait.
    ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("|").toStdString();
    EXPECT_EQ(d.progress(), 100);
    EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before + 1);
    EXPECT_TRUE(d.IsControlShown(DialogUpdate::Status));
    EXPECT_EQ(d.GetDlgItemText(DialogUpdate::Status), QString::fromUtf8("固件升级完成次数:%1").arg(before + 1));
    EXPECT_FALSE(d.IsControlEnabled(DialogUpdate::Upgrade));
    // Completion is announced by a 50 ms timer and not by the click itself. That is why no message
    // has been shown yet and why the tick further down is given by hand.
    EXPECT_EQ(d.TimerInterval(DialogUpdate::CompletionTimer), 50);

    // The frame holds the image, and the header's first 32 bytes in its information block.
    std::vector<uint8_t> d2;
    // In the unscrambled data the image starts at byte 896 and the header is in the last 128
    // bytes. The file is 1028 bytes longer than the image, which gives the size expected of the
    // frame's firmware.
    const auto file = Hwf(70);
    DescrambleFirmware(file, d2);
    frame.State([&](emulator::firstline::FrameState& s) {
        EXPECT_EQ(s.upgradesFinished, 1);
        EXPECT_TRUE(std::equal(s.firmware.begin(), s.firmware.end(), d2.begin() + 896));
        EXPECT_EQ(s.firmware.size(), file.size() - 1028);
        EXPECT_TRUE(std::equal(s.info.begin(), s.info.begin() + 32, d2.end() - 128));
    });

    // The tick shows the message, closes the dialog with IDOK and stops its own timer; an interval
    // of -1 means that the timer is not running.
    d.OnTimer(DialogUpdate::CompletionTimer);
    EXPECT_EQ(Messages(), QStringList{QString::fromUtf8("升级完成")});
    EXPECT_EQ(d.result(), ui::IDOK);
    EXPECT_EQ(d.TimerInterval(DialogUpdate::CompletionTimer), -1);
}

// A file can be turned down at two points. A wrong size or a short file is noticed when it is
// chosen and again at Upgrade, while a wrong model is noticed only at Upgrade, when it is held
// against the frame. In each case no firmware command may have been sent.
TEST_F(DialogUpdateTest, RefusedFirmwareNeverReachesTheFrame)
{
    // The file of 1027 bytes is one byte short of the 1028 a firmware file has besides its image,
    // so it is the longest that cannot hold the format.
    struct Case {
        const char* what;
        bool newFrame;
        std::vector<uint8_t> file;
        const char* shown;   // message when the file is shown, "" for none
        const char* written; // status after the upgrade button
    } cases[] = {
        {"size field differs", true, Hwf(70, 1400001, 5000), "升级文件版本不匹配!", "升级文件版本不匹配!"},
        {"another model", true, Hwf(71), "", "升级文件版本不匹配!"},
        {"old frame, model of type 2", false, Hwf(11088), "", "升级文件版本不匹配!"},
        {"shorter than the format", true, std::vector<uint8_t>(1027, 1), "升级文件版本不匹配!", "升级文件版本不匹配!"},
    };
    for (const auto& c : cases) {
        ToolsFrame frame(c.newFrame);
        prompter.shown.clear();
        // The pointer difference is the case's index, giving x0.hwf to x3.hwf, so no case
        // overwrites the file of another.
        const QString path = Put(QString("x%1.hwf").arg(&c - cases), c.file);
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        // Init may have messages of its own; they are dropped so that only those caused by
        // choosing the file are compared.
        prompter.shown.clear();
        Choose(d, path);
        EXPECT_EQ(Messages().join("|"), QString::fromUtf8(c.shown)) << c.what;
        prompter.shown.clear();
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade)) << c.what;
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::Status), QString::fromUtf8(c.written)) << c.what;
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.written)}) << c.what;
        EXPECT_EQ(frame.Requests(kIapData), 0) << c.what;
        // A refused or failed write may be tried again at once.
        EXPECT_TRUE(d.ready()) << c.what;
        EXPECT_TRUE(d.IsControlEnabled(DialogUpdate::Upgrade)) << c.what;
        frame.Unplug();
    }
}

// One frame serves all three blocks, so its request count carries over: the 1 expected in the
// second and third blocks is the refused entry of the first, and means that those two sent none.
TEST_F(DialogUpdateTest, FailuresAreShownNotCounted)
{
    ToolsFrame frame(true);
    const QString path = Put("HardWare/fw.hwf", Hwf(70));
    const int before = DialogUpdate::SuccessfulWrites();
    {
        frame.Fail(kIapData);
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        const QString text = QString::fromUtf8("固件升级失败:%1").arg(VZ_E_IAP_ENTER);
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::Status), text);
        EXPECT_EQ(Messages(), QStringList{text});
        EXPECT_EQ(d.progress(), 0);
        EXPECT_EQ(d.TimerInterval(DialogUpdate::CompletionTimer), -1);
        EXPECT_TRUE(d.ready()) << "a failed upgrade may be tried again without reopening";
        EXPECT_TRUE(d.IsControlEnabled(DialogUpdate::Upgrade));
    }
    {
        prompter.shown.clear();
        // The frame's version is read before the firmware mode is entered, so a failed read has to
        // end the upgrade with no further firmware command.
        frame.Fail(kReadInfo);
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8("获取固件版本失败!")});
        EXPECT_EQ(frame.Requests(kIapData), 1); // only the refused entry of the first case
    }
    {
        prompter.shown.clear();
        // The first constructor argument is the number of frames listed. With two of them the
        // dialog cannot tell which to write, so it says so and closes with IDCANCEL.
        DialogUpdate d(2, Env()); // two frames listed
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8("当前触摸设备连接过多,请保留一个,再做尝试")});
        EXPECT_EQ(d.result(), ui::IDCANCEL);
        EXPECT_EQ(frame.Requests(kIapData), 1);
    }
    EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before);
    (void)path;
}

// Upgrade without a file to write: the status says that no file is chosen
// (not that a file could not be opened), with its own text number when
// translated, and the bar goes back to 0; a listed file that is gone by
// then is named as not opened, the bar at 0 too. Nothing reaches the frame.
// The status line shows up under the file's information; Upgrade and Exit
// stay where they were, whatever it says and in either language.
TEST_F(DialogUpdateTest, StatusLineMovesNoButton)
{
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated);
        ToolsFrame frame(true);
        ToolsEnv env = Env();
        // Texts are looked up by number, with the built-in text as the fallback. Only the two
        // status texts are replaced, the second of them a long one.
        if (translated)
            env.text = [](int id, const QString& builtIn) {
                return id == 100317 ? QStringLiteral("No file chosen") : id == 100301
                    ? QStringLiteral("Cannot open the file, please choose a valid path") : builtIn;
            };
        DialogUpdate d(1, env);
        d.Create();
        d.KillTimer(DialogUpdate::PresenceTimer);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        const auto where = [&](int id) { return QRect(d.control(id)->mapTo(&d, QPoint(0, 0)), d.control(id)->size()); };
        // Positions are recorded while the status line is still hidden. The dialog has to be
        // really shown for this, since its layout is what the test is about.
        const QRect upgrade = where(DialogUpdate::Upgrade), exit = where(ui::IDOK);
        const QSize size = d.size();
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade)); // no file: the status line says so
        ASSERT_TRUE(d.control(DialogUpdate::Status)->isVisible());
        // A layout change caused by the status line may still be waiting in the event queue.
        // Without this call the old positions would be read and the test could pass wrongly.
        QApplication::processEvents();
        EXPECT_EQ(where(DialogUpdate::Upgrade), upgrade);
        EXPECT_EQ(where(ui::IDOK), exit);
        EXPECT_EQ(d.size(), size);
        d.hide();
    }
}

TEST_F(DialogUpdateTest, UpgradeWithoutAFileSaysSo)
{
    // In the translated cases the text callback returns the number itself, so the expected
    // "IDS_100317" or "IDS_100301" shows which text was asked for, whatever a translation says.
    struct Case {
        const char* what;
        bool translated;
        bool listed;  // a firmware file is listed, and removed before Upgrade
        QString status;
    } cases[] = {
        {"no file, built-in texts", false, false, QString::fromUtf8("无选择文件")},
        {"no file, translated", true, false, "IDS_100317"},
        {"file gone, built-in texts", false, true, QString::fromUtf8("打开文件失败,请选择正确的路径")},
        {"file gone, translated", true, true, "IDS_100301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsFrame frame(true);
        // The folder is emptied for each case, since a firmware file left in it would be listed
        // and turn a case without a file into one with a file.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const QString path = c.listed ? Put("HardWare/fw.hwf", Hwf(70)) : QString();
        ToolsEnv env = Env();
        if (c.translated)
            env.text = [](int id, const QString&) { return QStringLiteral("IDS_%1").arg(id); };
        DialogUpdate d(1, env);
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        if (c.listed) {
            // Removed after init has listed it and before Upgrade opens it: the path is known, but
            // the file behind it is gone.
            ASSERT_TRUE(QFile::remove(path));
        }
        prompter.shown.clear();
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::Status), c.status);
        EXPECT_EQ(d.progress(), 0);
        EXPECT_TRUE(d.ready());
        EXPECT_EQ(frame.Requests(kIapData) + frame.Requests(kNewSetControl), 0);
    }
}

// Takes one file of each kind to a frame that accepts it. The count of successful writes runs on
// through the three blocks, hence before + 1, + 2 and + 3.
TEST_F(DialogUpdateTest, ParameterFilesIntoTheFrame)
{
    const int before = DialogUpdate::SuccessfulWrites();
    {
        ToolsFrame frame(true);
        std::array<uint8_t, PairBlockSize> block{};
        // The block is first filled with valid values, then changed, and sealed last. A change
        // made after sealing would leave a check value that no longer matches.
        RepairPairParams(block, RepairVariant::TubeCount);
        block[4] = 10;
        Put16(block, 2, 86);
        SealPairBlock(block);
        const QString upar = Put("a.upar", BuildUparImage(block));
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        Choose(d, upar);
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FileVersion), "86"); // bytes 2..3 for a new frame
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        EXPECT_TRUE(Messages().isEmpty());
        frame.State([&](emulator::firstline::FrameState& s) {
            // A new frame keeps the pair block 20 bytes into its control data, an old one 15 bytes
            // into its own. The whole block is compared, so a write at a wrong offset shows.
            EXPECT_TRUE(std::equal(block.begin(), block.end(), s.control.begin() + 20));
        });
        EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before + 1);
    }
    {
        ToolsFrame frame(false);
        std::array<uint8_t, OldPairBlockSize> block{};
        RepairOldPairParams(block, RepairVariant::TubeCount);
        block[3] = 12;
        SealOldPairBlock(block);
        const QString upar = Put("old.upar", BuildUparImage(block));
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        Choose(d, upar);
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FileVersion), "65"); // byte 1 for an old frame
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        frame.State([&](emulator::firstline::FrameState& s) {
            EXPECT_TRUE(std::equal(block.begin(), block.end(), s.oldControl.begin() + 15));
        });
        EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before + 2);
    }
    {
        ToolsFrame frame(true);
        // Unlike a .upar, a .wpar does not carry a whole block: its values are put into the block
        // read from the frame, which is then sealed again and written back. Of the values here, 2
        // arrives at offset 50, 0x1234 at 46 and 3 at 69.
        const QString wpar = Put("p.wpar", [] {
            const auto w = BuildWpar({2, 150, 120, 55, 90, 0x1234, 0x5678, 3});
            return std::vector<uint8_t>(w.begin(), w.end());
        }());
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        Choose(d, wpar);
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
        frame.State([&](emulator::firstline::FrameState& s) {
            std::span<const uint8_t, 128> pair(s.control.data() + 20, 128);
            EXPECT_EQ(Get16(pair, 50), 2);
            EXPECT_EQ(Get16(pair, 46), 0x1234);
            EXPECT_EQ(pair[69], 3);
            EXPECT_TRUE(PairBlockSealed(pair));
        });
        EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before + 3);
    }
}

// Two kinds of failure are told apart. A file that does not suit gives a message and no error box;
// a frame that fails a command gives error codes and no message. Neither may move the bar or raise
// the count.
TEST_F(DialogUpdateTest, RefusedParameterFiles)
{
    const int before = DialogUpdate::SuccessfulWrites();
    std::array<uint8_t, PairBlockSize> block{};
    RepairPairParams(block, RepairVariant::TubeCount);
    // One bit is flipped after the image has been built, so the sum stored in it still belongs to
    // the unchanged bytes.
    auto badSum = BuildUparImage(block);
    badSum[9] ^= 1;
    const auto w = BuildWpar({1, 100, 100, 40, 100, 0x08D3, 0x1000, 1});
    // A failCommand of 0 means that no command fails. For a .upar the library's error is followed
    // by -1 when the read failed and by -2 when the write failed; a .wpar whose read fails gives
    // the library's error alone.
    struct Case {
        const char* what;
        bool newFrame;
        QString name;
        std::vector<uint8_t> bytes;
        int failCommand;
        std::vector<int> errors; // error boxes
        const char* message;     // "" for none
    } cases[] = {
        {"upar with a wrong sum", true, "s.upar", badSum, 0, {}, "升级文件版本不匹配!"},
        {"upar shorter than a block", true, "t.upar", std::vector<uint8_t>(block.begin(), block.begin() + 100), 0, {},
         "升级文件版本不匹配!"},
        {"wpar on an old frame", false, "o.wpar", std::vector<uint8_t>(w.begin(), w.end()), 0, {}, "升级文件版本不匹配!"},
        {"wpar cut short", true, "c.wpar", std::vector<uint8_t>(w.begin(), w.end() - 2), 0, {}, "升级文件版本不匹配!"},
        {"wpar, block read fails", true, "r.wpar", std::vector<uint8_t>(w.begin(), w.end()), kNewGetControl,
         {VZ_E_ANSWER_HEADER}, ""},
        {"upar, block read fails", true, "u.upar", BuildUparImage(block), kNewGetControl, {VZ_E_ANSWER_HEADER, -1}, ""},
        {"upar, block write fails", true, "v.upar", BuildUparImage(block), kNewSetControl, {VZ_E_ANSWER_HEADER, -2}, ""},
    };
    for (const auto& c : cases) {
        ToolsFrame frame(c.newFrame);
        prompter.shown.clear();
        errorCodes.clear();
        const QString path = Put(c.name, c.bytes);
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test ticks it
        prompter.shown.clear();
        Choose(d, path);
        prompter.shown.clear();
        // Set only after init and the choice of the file, so that the failure meets a command of
        // the upgrade and not an earlier one.
        if (c.failCommand)
            frame.Fail(uint8_t(c.failCommand));
        ASSERT_TRUE(d.Click(DialogUpdate::Upgrade)) << c.what;
        EXPECT_EQ(Messages().join("|"), QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(errorCodes, c.errors) << c.what;
        EXPECT_EQ(d.progress(), 0) << c.what;  // nothing written: the bar is back at its start
        // In the write failure case the refused set-control request is counted too, so a count of
        // 0 can be asked only of the others.
        if (c.failCommand != kNewSetControl) {
            EXPECT_EQ(frame.Requests(kNewSetControl) + frame.Requests(kOldSetControl), 0) << c.what;
        }
    }
    EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before);
}

// Automatic mode decides by counting presence ticks. With the frame's own version in the file, the
// Upgrade button stays hidden for 30 ticks and appears at the 31st; with a newer version, nothing
// is sent for 10 ticks and the write starts at the 11th.
TEST_F(DialogUpdateTest, AutomaticMode)
{
    ToolsFrame frame(true);
    settings[8011] = "1";
    {
        Put("HardWare/same.hwf", Hwf(70, 1307112)); // the frame's own version
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer); // the test counts the ticks
        EXPECT_TRUE(d.automatic());
        EXPECT_FALSE(d.IsControlShown(DialogUpdate::Upgrade));
        for (int i = 0; i < 30; ++i)
            Presence(d);
        EXPECT_FALSE(d.IsControlShown(DialogUpdate::Upgrade));
        Presence(d);
        EXPECT_TRUE(d.IsControlShown(DialogUpdate::Upgrade));
        EXPECT_EQ(frame.Requests(kIapData), 0);
    }
    QFile::remove(dir.filePath("HardWare/same.hwf"));
    // The stored path still names the file just removed. Without this the second dialog could
    // start from it and not from the newer file.
    settings.erase(1024);
    {
        Put("HardWare/newer.hwf", Hwf(70, 1400001));
        DialogUpdate d(1, Env());
        d.OnInitDialog();
        d.KillTimer(DialogUpdate::PresenceTimer);
        for (int i = 0; i < 10; ++i)
            Presence(d);
        EXPECT_EQ(frame.Requests(kIapData), 0);
        Presence(d);
        EXPECT_GT(frame.Requests(kIapData), 0);
        // The test stopped this timer before its first tick, so an interval of 200 shows that the
        // write started it again, ready to notice the frame restarting.
        EXPECT_EQ(d.TimerInterval(DialogUpdate::PresenceTimer), 200);
        // The dialog stays not ready after a write until a presence tick finds the frame not
        // answering. This keeps it from writing the same frame again before it has restarted.
        EXPECT_FALSE(d.ready());
        // Automatic mode reports completion and stays open for the next frame.
        d.OnTimer(DialogUpdate::CompletionTimer);
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::Status), QString::fromUtf8("升级完成"));
        EXPECT_TRUE(Messages().isEmpty());
        // The frame restarts: not answering makes the dialog ready again.
        frame.Fail(kReadInfo);
        Presence(d);
        EXPECT_TRUE(d.ready());
        EXPECT_EQ(d.GetDlgItemText(DialogUpdate::FrameVersion), "------------------");
    }
}

// In automatic mode the next frame's write starts from the bar's start: the
// last frame's full bar never stands over its reads (a frame another
// program holds keeps them waiting), and the write ends at 100 again.
TEST_F(DialogUpdateTest, AutomaticModesNextWriteStartsFromTheBarsStart)
{
    ToolsFrame frame(true);
    settings[8011] = "1";
    Put("HardWare/newer.hwf", Hwf(70, 1400001));
    DialogUpdate d(1, Env());
    d.OnInitDialog();
    d.KillTimer(DialogUpdate::PresenceTimer);
    for (int i = 0; i < 11; ++i)
        Presence(d);
    ASSERT_GT(frame.Requests(kIapData), 0);
    d.OnTimer(DialogUpdate::CompletionTimer);
    ASSERT_EQ(d.progress(), 100);
    // The frame restarts and answers; then a frame of the older version comes.
    frame.Fail(kReadInfo);
    Presence(d);
    const QString progressText = QString::fromUtf8("升级进行中");
    // A ticket counter shared by the device worker and the interface thread. Each held command
    // raises waiting and keeps that number, and goes on once released has reached it; the mutex
    // guards both numbers, while iap is atomic because it is also read without the lock.
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        int waiting = 0, released = 0;
        std::atomic<bool> iap{false};
    };
    auto held = std::make_shared<Held>();
    frame.State([held](emulator::firstline::FrameState& s) {
        // The first write left the new version in the frame's information block. Putting the older
        // one back makes the file newer again, without which no second write would start.
        bytes::PutU32(s.info.data(), 1307112);
        // Each command before the write's data waits until the window was looked at.
        s.intercept = [held](uint8_t c, std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
            if (c == kIapData)
                held->iap = true;
            if (held->iap)
                return std::nullopt;
            // The third command to arrive takes ticket 3 and waits until released is at least 3.
            // The limit of five seconds keeps a missing look from hanging the worker, and the
            // empty answer lets the emulated frame reply as usual.
            std::unique_lock l(held->m);
            const int mine = ++held->waiting;
            held->cv.wait_for(l, std::chrono::seconds(5), [&] { return held->released >= mine; });
            return std::nullopt;
        };
    });
    int looks = 0, fullWhileWriting = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        std::lock_guard l(held->m);
        // Nothing is looked at unless a command is being held. The bar is then sampled once per
        // hold, during the reads where the old full bar could still be standing.
        if (held->released >= held->waiting)
            return;
        if (d.GetDlgItemText(DialogUpdate::Status) == progressText) {
            ++looks;
            fullWhileWriting += d.progress() == 100;
        }
        held->released = held->waiting;
        held->cv.notify_all();
    });
    look.start(5);
    // Eleven ticks are what automatic mode needs to start a write; the loop ends earlier once the
    // first firmware command has been seen.
    for (int i = 0; i < 11 && !held->iap; ++i)
        Presence(d);
    look.stop();
    {
        std::lock_guard l(held->m);
        // With the look timer stopped nobody hands out releases any more, so the limit is raised
        // above any ticket and a command still waiting goes on at once.
        held->released = 1 << 30;
        held->cv.notify_all();
    }
    EXPECT_TRUE(held->iap);
    // Proves that the bar was really looked at while writing; with no looks, the count of 0 below
    // would mean nothing.
    EXPECT_GT(looks, 0);
    EXPECT_EQ(fullWhileWriting, 0);
    EXPECT_EQ(d.progress(), 100);
    frame.State([](emulator::firstline::FrameState& s) { s.intercept = nullptr; });
}

TEST_F(DialogUpdateTest, SaveUparFile)
{
    std::array<uint8_t, OldPairBlockSize> block{};
    RepairOldPairParams(block, RepairVariant::TubeCount);
    // The extension is compared with its case: "a.UPAR" does not count as having one and becomes
    // "a.UPAR.upar", while "b.upar" is kept as it is.
    const std::pair<const char*, const char*> names[] = {{"a.UPAR", "a.UPAR.upar"}, {"b.upar", "b.upar"}};
    for (auto [chosen, written] : names) {
        prompter.files.push_back(dir.filePath(chosen));
        EXPECT_EQ(SaveUparFile(nullptr, block, Env()), 0);
        QFile f(dir.filePath(written));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << written;
        const QByteArray data = f.readAll();
        ASSERT_EQ(data.size(), 102400);
        EXPECT_EQ(uint8_t(data[0]), 0xAA);
        // The saved file has a fixed size, larger than the block. The block's bytes keep their own
        // offsets from the file's start, so byte 198 of one is byte 198 of the other.
        EXPECT_EQ(uint8_t(data[198]), block[198]);
    }
    // Both queued names have been used, so the prompt has no answer left and counts as cancelled.
    // That gives -1 and no error.
    EXPECT_EQ(SaveUparFile(nullptr, block, Env()), -1); // cancelled
    EXPECT_TRUE(errorCodes.empty());
    // A failed write names the file and why (the built-in words, Chinese).
    prompter.files.push_back(dir.filePath("missing/c.upar"));
    // A failed write returns 0 as well; only a cancelled prompt gives -1. The failure is told by
    // the message box, which has to name the path and the system's reason, here a missing folder.
    EXPECT_EQ(SaveUparFile(nullptr, block, Env()), 0);
    EXPECT_TRUE(errorCodes.empty());
    ASSERT_FALSE(prompter.messages().isEmpty());
    const QString box = prompter.messages().back();
    EXPECT_TRUE(box.contains(dir.filePath("missing/c.upar"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QString::fromStdString(platform::SystemErrorText(ENOENT, platform::TextLanguage::Chinese))))
        << box.toStdString();
}

// The upgrade runs on the device worker: while the frame takes its time the
// dialog's timers run, the bar follows the library's progress, and the
// result arrives after the last chunk as before.
TEST_F(DialogUpdateTest, WindowRunsAndTheBarMovesWhileTheFrameIsWritten)
{
    // Declared before the frame, whose intercept refers to it, so it is destroyed after the frame.
    // The flag timedOut records that the worker gave up waiting, which would mean that no timer of
    // the window ran in time.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<bool> timedOut{false};
        std::atomic<int> requests{0};
        void release()
        {
            std::lock_guard l(m);
            open = true;
            cv.notify_all();
        }
    } hold;
    ToolsFrame frame(true);
    Put("HardWare/fw.hwf", Hwf(70));
    frame.State([&](emulator::firstline::FrameState& s) {
        s.intercept = [&](uint8_t c, std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
            // The first request with this command enters the firmware mode and the chunks follow,
            // so the fourth request is the third chunk. By then two chunks are written and the bar
            // has something to show.
            if (c == kIapData && ++hold.requests == 4) { // the third chunk: the frame takes its time
                std::unique_lock l(hold.m);
                if (!hold.cv.wait_for(l, std::chrono::seconds(3), [&] { return hold.open; }))
                    hold.timedOut = true;
            }
            return std::nullopt;
        };
    });
    DialogUpdate d(1, Env());
    d.OnInitDialog();
    d.KillTimer(DialogUpdate::PresenceTimer);
    int barWhileHeld = -1, ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        // Runs on the interface thread while the click below is still under way. It lets the frame
        // go only after seeing the bar above 10 during the hold, so the release itself depends on
        // both the timers and the bar working.
        if (barWhileHeld < 0 && hold.requests >= 4 && d.progress() > 10) {
            barWhileHeld = d.progress();
            hold.release();
        }
    });
    watch.start(5);
    const int before = DialogUpdate::SuccessfulWrites();
    ASSERT_TRUE(d.Click(DialogUpdate::Upgrade));
    watch.stop();
    // Lets go of the frame in any case, should the watch timer not have done so; releasing twice
    // does no harm.
    hold.release();
    EXPECT_FALSE(hold.timedOut) << "the dialog's own timer let the frame go";
    EXPECT_GT(barWhileHeld, 10);
    EXPECT_LT(barWhileHeld, 100);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("|").toStdString();
    EXPECT_EQ(d.progress(), 100);
    EXPECT_EQ(DialogUpdate::SuccessfulWrites(), before + 1);
    frame.State([](emulator::firstline::FrameState& s) {
        s.intercept = nullptr;
        EXPECT_EQ(s.upgradesFinished, 1);
    });
}

// "Choose file" offers the firmware and parameter files under a name spelt right.
TEST_F(DialogUpdateTest, ChooseFileFilterNamesHardwareFiles)
{
    ToolsFrame frame(true);
    DialogUpdate d(1, Env());
    d.OnInitDialog();
    d.KillTimer(DialogUpdate::PresenceTimer);
    prompter.shown.clear();
    // No file was queued, so the prompt is cancelled, yet the click counts as handled and the
    // prompt is recorded with its filter.
    ASSERT_TRUE(d.Click(DialogUpdate::ChooseFile));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].filter, "Hardware File(*.hwf *.upar *.wpar)");
}
