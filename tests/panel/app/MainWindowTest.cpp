// Brelvik's main window and pages, headless, against the emulated panel
// frame: the frame list, unplug and plug, the status line, the services,
// the Status page's text and file, typed commands, and the factory reset.
#include <gtest/gtest.h>

#include "emulator/panel/PanelFrame.h"
#include "panel/app/AppState.h"
#include "panel/app/CDlgAbout.h"
#include "panel/app/CDlgCalibrate.h"
#include "panel/app/CDlgProgress.h"
#include "panel/app/CDlgSettings.h"
#include "panel/app/CDlgTools.h"
#include "panel/app/CDlgTuning.h"
#include "panel/app/CDlgView.h"
#include "panel/app/CDlgStatue.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/LangStrings.h"
#include "panel/app/instance_start.h"
#include "panel/device/report_protocol.h"
#include "panel/dialogs/CConfigSI.h"
#include "panel/files/ConfigXml.h"
#include "platform/files/AtomicFile.h"
#include "platform/hid/EmulatedBus.h"
#include "platform/text/Sentences.h"
#include "service/RecordingServiceControl.h"
#include "instance/SingleInstance.h"
#include "ui/DeviceWorker.h"
#include "ui/RecordingPrompter.h"
#include "../../support/BuildFolder.h"
#include "../../support/IsolatedHost.h"
#include "../../support/TestApp.h"
#include "../../support/LockHolder.h"
#include "../../support/TicksDuring.h"
#include "../../support/WhenShown.h"
#include "../../support/WindowSettled.h"
#include "SilentRead.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace panel;
using emulator::panel::PanelFrame;
using platform::hid::EmulatedBus;

namespace {

QApplication& app()
{
    QApplication* a = &tf_test::TestApp("Brelvik");
    return *a;
}

class BrelvikWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        bus.unplugAll();
        std::string error;
        ASSERT_EQ(platform::hid::plugFromList(bus, "panel:S5-left", error), 1) << error;
        frame = std::dynamic_pointer_cast<PanelFrame>(bus.find("emulated:" + std::to_string(lastEmulated())));
        services.services["OrvathServiceV7"] = {};
        services.services["SonderalV7"] = {};
    }
    void TearDown() override
    {
        dlg.reset();
        bus.unplugAll();
        AppState.pageMask = 0xFF;
        CHidDevice::SetLockWait(0);
    }
    // The frame's command lock becomes a file's flock, as on a hidraw node,
    // which another process can hold; commands wait 300 ms for it. Returns
    // the file.
    std::string lockByNodeFile()
    {
        const std::string node = QFile::encodeName(nodeDir.path() + "/hidraw-node").toStdString();
        QFile f(QString::fromStdString(node));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        frame->setNodeFile(node);
        CHidDevice::SetLockWait(300);
        return node;
    }

    // The path of the frame plugged last.
    static int lastEmulated()
    {
        int n = 0;
        for (const auto& d : EmulatedBus::instance().enumerate())
            n = std::max(n, std::stoi(d.path.substr(d.path.find(':') + 1)));
        return n;
    }

    void open()
    {
        dlg = std::make_unique<COrvathPanelDlg>(bus, services);
        dlg->clock = [] { return 1000u; }; // success texts stay however slow the machine
        ASSERT_TRUE(dlg->Create());
        settle();
    }
    static void settle() { QTest::qWait(50); }
    // The pages of the export, import, reset and update, opened with a
    // settings file in `folder` chosen for the import (its smoothing
    // `smooth`, when given) and the frame's own pattern for the update.
    struct JobPages {
        CDlgSettings* config;
        CDlgTools* tools;
        CDlgAbout* about;
    };
    // The frame's own scan pattern as an update file in `folder`.
    QString WritePatternFile(const QString& folder)
    {
        const QString tpx = folder + "/pattern.tpx";
        const std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
        QFile f(tpx);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(reinterpret_cast<const char*>(pattern.data()), qint64(pattern.size())), qint64(pattern.size()));
        return tpx;
    }
    JobPages OpenWithJobFiles(const QString& folder, std::optional<int> smooth = {})
    {
        const QString tcf = folder + "/smooth.tcf";
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('S', *c);
        if (smooth)
            c->SmoothQuality = *smooth;
        EXPECT_TRUE(SaveConfigFile(*c, QFile::encodeName(tcf).toStdString()));
        const QString tpx = WritePatternFile(folder);
        open();
        JobPages pages{static_cast<CDlgSettings*>(dlg->page(PageConfiguration)),
                       static_cast<CDlgTools*>(dlg->page(PageAdvanced)), static_cast<CDlgAbout*>(dlg->page(PageAbout))};
        pages.config->sleep = pages.tools->sleep = pages.about->sleep = [](int) {};
        prompter.files.push_back(tcf);
        EXPECT_TRUE(pages.config->Click(settings_ids::Browse));
        prompter.files.push_back(tpx);
        EXPECT_TRUE(pages.tools->Click(tools_ids::TpxBrowse));
        settle();
        return pages;
    }
    // Arrivals and removals come from the backend's listener thread; a
    // loaded machine may take longer than one settle.
    template <class Pred>
    static bool settleUntil(Pred done)
    {
        for (int i = 0; i < 100 && !done(); ++i)
            settle();
        return done();
    }
    void unplugAndWait()
    {
        bus.unplugAll();
        ASSERT_TRUE(settleUntil([this] { return dlg->GetSelectedEntry() == nullptr; }));
    }
    QComboBox* combo() const { return dlg->control<QComboBox>(main_ids::Devices); }
    // The status line's current text from its model: error texts blink on
    // the display, so reading the label depends on when the timer ticked.
    QString statusText() const { return QString::fromStdU16String(dlg->statusLine().Text()); }
    // The system's reason as the interface's language says it.
    static QString reason(int err)
    {
        return QString::fromStdString(platform::SystemErrorText(
            err, AppState.language == LangChinese ? platform::TextLanguage::Chinese : platform::TextLanguage::English));
    }
    CDlgStatue* statusPage() const { return static_cast<CDlgStatue*>(dlg->page(PageStatus)); }
    void showStatusPage()
    {
        const auto& v = dlg->visiblePages();
        dlg->OnPageChange(int(std::find(v.begin(), v.end(), statusPage()) - v.begin()));
        settle();
    }
    DeviceConfig writtenConfig() const
    {
        const auto bytes = frame->written(CmdConfig);
        DeviceConfig c;
        EXPECT_GT(UnpackConfig(bytes.data(), bytes.size(), &c), 0);
        return c;
    }

    EmulatedBus& bus = EmulatedBus::instance();
    std::shared_ptr<PanelFrame> frame;
    platform::RecordingServiceControl services;
    ui::RecordingPrompter prompter;
    std::unique_ptr<COrvathPanelDlg> dlg;
    QTemporaryDir nodeDir;
};

} // namespace

TEST_F(BrelvikWindow, ListsTheFrameAndFollowsUnplugAndPlug)
{
    ASSERT_TRUE(frame);
    open();
    ASSERT_EQ(combo()->count(), 1);
    EXPECT_EQ(combo()->currentText(), "S5-left        "); // the 15 bytes as the frame keeps them
    ASSERT_TRUE(dlg->GetSelectedEntry());
    EXPECT_EQ(dlg->GetSelectedEntry()->modelLetter, 'S');
    EXPECT_EQ(statusText(), "Newly plugged-in device detected");
    EXPECT_EQ(dlg->control(main_ids::Status)->palette().color(QPalette::WindowText), QColor(0, 150, 0));
    // The program's name for the user; the old lookup name stays the object's.
    EXPECT_EQ(dlg->windowTitle(), "Brelvik");
    EXPECT_EQ(dlg->objectName(), "PanelWindow");
    EXPECT_EQ(dlg->control<QTabWidget>(main_ids::Tab)->count(), 6);

    // A notification for a frame already listed adds nothing.
    dlg->OnDevicesChanged();
    EXPECT_EQ(combo()->count(), 1);

    unplugAndWait();
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_EQ(combo()->currentIndex(), -1);
    EXPECT_FALSE(dlg->GetSelectedEntry());
    EXPECT_EQ(statusText(), "No Device Found");
    EXPECT_EQ(dlg->statusLine().severity(), SevError);
    EXPECT_EQ(dlg->control(main_ids::Status)->palette().color(QPalette::WindowText), QColor(200, 0, 0));
    EXPECT_EQ(dlg->TimerInterval(kStatusTimer), 300);
    // Argument 4: no blinking, the label keeps the text whenever it is read.
    QTest::qWait(700);
    EXPECT_EQ(dlg->GetDlgItemText(main_ids::Status), "No Device Found");

    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-right", error), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo()->count() == 1; }, 10000));
    settle();
    EXPECT_EQ(combo()->currentText().trimmed(), "K1-right");
    EXPECT_EQ(statusText(), "Newly plugged-in device detected");
}

TEST_F(BrelvikWindow, RemovingTheSelectedFrameSelectsTheLast)
{
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-b,panel:K1-c", error), 2);
    open();
    ASSERT_EQ(combo()->count(), 3);
    EXPECT_EQ(combo()->currentIndex(), 0); // the first item after start
    const std::string first = dlg->GetSelectedEntry()->path;
    dlg->RemoveTouchDevice(first);
    EXPECT_EQ(combo()->count(), 2);
    EXPECT_EQ(combo()->currentIndex(), 1);
    EXPECT_NE(dlg->GetSelectedEntry()->path, first);
}

TEST_F(BrelvikWindow, ServicesStoppedAtStartAndStartedAtExit)
{
    services.services.erase("SonderalV7");
    dlg = std::make_unique<COrvathPanelDlg>(bus, services);
    dlg->sleep = [](int) {};
    ASSERT_TRUE(dlg->Create());
    EXPECT_EQ(dlg->stoppedServices(), std::vector<std::string>{"OrvathServiceV7"});
    EXPECT_EQ(services.services["OrvathServiceV7"].state, platform::ServiceState::Stopped);
    services.calls.clear();
    dlg.reset();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"query OrvathServiceV7", "start OrvathServiceV7",
                                                        "query OrvathServiceV7"}));
    EXPECT_EQ(services.services["OrvathServiceV7"].state, platform::ServiceState::Running);
}

// A service stopped at start that does not start again at exit is said in a
// box after the window has gone, in the window's language; one that starts
// again is not.
TEST_F(BrelvikWindow, AServiceThatDoesNotStartAgainIsSaidAtExit)
{
    struct Row {
        const char* name;
        uint16_t language;
        bool refuse;
        QString said;
    };
    const std::vector<Row> rows = {
        {"starts", LangEnglish, false, {}},
        {"refuses", LangEnglish, true,
         "Brelvik stopped the touch services SonderalV7 while it ran, and they did not start again. Start them, or "
         "restart the computer."},
        {"refuses, Korean", LangKorean, true,
         QString::fromStdU16String(GetLangString(kServicesNotStartedText, LangKorean)).arg("SonderalV7")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services.services["OrvathServiceV7"] = {};
        services.services["SonderalV7"] = {};
        dlg = std::make_unique<COrvathPanelDlg>(bus, services);
        dlg->sleep = [](int) {};
        ASSERT_TRUE(dlg->Create());
        settle();
        for (const auto& l : kLanguageTable)
            if (l.langId == row.language)
                dlg->OnLanguageCommand(l.commandId);
        services.services["SonderalV7"].refuse = row.refuse;
        prompter.shown.clear();
        bool hidden = false;
        prompter.onShow = [&hidden, window = dlg.get()](const ui::RecordingPrompter::Shown&) {
            hidden = !window->isVisible();
        };
        dlg.reset();
        prompter.onShow = nullptr;
        EXPECT_EQ(services.services["OrvathServiceV7"].state, platform::ServiceState::Running);
        if (row.said.isEmpty()) {
            EXPECT_TRUE(prompter.messages().isEmpty()) << prompter.messages().join('|').toStdString();
            continue;
        }
        EXPECT_EQ(prompter.messages(), QStringList{row.said});
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].caption, "Brelvik");
        EXPECT_TRUE(hidden);
    }
}

TEST_F(BrelvikWindow, PageMaskPagingAndLanguage)
{
    AppState.pageMask = 0x3B; // no Advanced page
    open();
    auto* tabs = dlg->control<QTabWidget>(main_ids::Tab);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    EXPECT_EQ(titles, (QStringList{"Calibration", "Diagnosis", "Configuration", "Status", "About"}));
    EXPECT_EQ(dlg->currentPage(), 0);
    dlg->PreviousPage();
    EXPECT_EQ(dlg->currentPage(), 4);
    dlg->NextPage();
    EXPECT_EQ(dlg->currentPage(), 0);
    EXPECT_EQ(tabs->currentIndex(), 0);

    dlg->OnLanguageCommand(0x8002);
    settle();
    EXPECT_EQ(tabs->tabText(3), QString::fromUtf8("状态"));
    EXPECT_EQ(statusText(), QString::fromUtf8("检测到新插入的设备"));
    EXPECT_EQ(dlg->page(PageAbout)->GetDlgItemText(about_ids::Version), QString::fromUtf8("软件版本: V7.0.1.1130"));
    EXPECT_EQ(dlg->GetDlgItemText(ui::IDOK), QString::fromUtf8("确定"));
    EXPECT_EQ(dlg->GetDlgItemText(ui::IDCANCEL), QString::fromUtf8("取消"));
    EXPECT_TRUE(dlg->GetDlgItemText(main_ids::Language).contains(QString::fromUtf8("语言")));
    dlg->OnLanguageCommand(0x8001);
    EXPECT_EQ(AppState.language, LangEnglish);
    EXPECT_EQ(dlg->GetDlgItemText(ui::IDCANCEL), "Cancel");
}

// The Status page reads the frame's status when it is shown, not at the
// window's start behind the other pages: a read nobody sees would take the
// frame (and a fault a test arms for another page's job).
TEST_F(BrelvikWindow, AHiddenStatusPageReadsNothing)
{
    std::atomic<int> statusReads{0}; // the page's read asks the status's size first
    frame->setObserver([&](uint8_t command, uint32_t argument) {
        statusReads += command == CmdStatus && argument == 0xFFFFFFFFu;
    });
    dlg = std::make_unique<COrvathPanelDlg>(bus, services);
    // The frame's identity read ends at once, so the pages' posted start-up
    // calls come after the frame is selected.
    dlg->sleep = [](int) {};
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(test_support::WindowSettled());
    EXPECT_EQ(statusReads, 0) << "read while hidden";
    showStatusPage();
    ASSERT_TRUE(test_support::WindowSettled());
    EXPECT_EQ(statusReads, 1) << "read once shown";
    frame->setObserver(nullptr);
}

TEST_F(BrelvikWindow, StatusPageShowsTheFrameAndSavesItsText)
{
    open();
    showStatusPage();
    ASSERT_TRUE(statusPage()->shown());
    const QString text = statusPage()->GetDlgItemText(status_ids::Text);
    EXPECT_TRUE(text.startsWith("Product SN: S5-left")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nMax Touch: 10\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nHardware Ver: S\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nFirmware Ver: 16909060\r\n")) << text.toStdString();
    // 60 status bytes: SSP items 2 and 3 in words 3 and 4, three lines of five.
    EXPECT_TRUE(text.endsWith("Status Code:\r\n00000000 00000000 00000000 00000202 00000303\r\n"
                              "00000000 00000000 00000000 00000000 00000000\r\n"
                              "00000000 00000000 00000000 00000000 00000000"))
        << text.toStdString();
    const QString code = QString::fromStdU16String(statusPage()->codeString());
    EXPECT_TRUE(code.startsWith("S5-left        -EMU-ORDER-01-10-")) << code.toStdString();
    EXPECT_TRUE(code.endsWith("-0-0-0-514-771-0-0-0-0-0-0-0-0-0-0")) << code.toStdString();

    QTemporaryDir dir;
    const QString path = dir.path() + "/status";
    {
        QFile old(path + ".txt");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(8000, 'x'));
    }
    prompter.files.push_back(path);
    EXPECT_FALSE(statusPage()->IsControlEnabled(status_ids::OpenLocation));
    ASSERT_TRUE(statusPage()->Click(status_ids::SaveAsButton));
    QFile saved(path + ".txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QByteArray want("\xFF\xFE", 2);
    for (QChar c : text) {
        want.append(char(c.unicode() & 0xFF));
        want.append(char(c.unicode() >> 8));
    }
    EXPECT_EQ(saved.readAll(), want);
    EXPECT_TRUE(statusPage()->IsControlEnabled(status_ids::OpenLocation));
    settle();
    EXPECT_EQ(statusText(), "Device status is saved");

    // "Open File Location" hands the folder to the desktop; where no program
    // opens it, a box names the saved file, in the window's language.
    const uint16_t language = AppState.language;
    const QString file = QDir::toNativeSeparators(QFileInfo(path + ".txt").absoluteFilePath());
    for (const auto& [lang, opens, box] :
         {std::tuple{uint16_t(0x0409), true, QString()},
          std::tuple{uint16_t(0x0409), false, "No program to open the folder was found. The file is saved at:\r\n" + file},
          std::tuple{uint16_t(0x0804), false, QString::fromUtf8("未找到可打开该文件夹的程序。文件保存在：\r\n") + file}}) {
        AppState.language = lang;
        prompter.shown.clear();
        prompter.opened.clear();
        prompter.desktopOpens = opens;
        ASSERT_TRUE(statusPage()->Click(status_ids::OpenLocation));
        EXPECT_EQ(prompter.opened, QStringList{QFileInfo(path + ".txt").absolutePath()});
        EXPECT_EQ(prompter.messages(), box.isEmpty() ? QStringList{} : QStringList{box});
    }
    AppState.language = language;
    prompter.desktopOpens = false;

    // A folder that does not exist: failure shown, with the system's reason.
    prompter.files.push_back(dir.path() + "/missing/status.txt");
    ASSERT_TRUE(statusPage()->Click(status_ids::SaveAsButton));
    // An error blinks: the text is blank every other 300 ms tick.
    EXPECT_TRUE(settleUntil([this, &dir] {
        return statusText() == "Failed to save device status to " + dir.path() + "/missing/status.txt(" +
                                   reason(ENOENT) + ")";
    }));
}

TEST_F(BrelvikWindow, TypedCommandRunsOnceAndOnlyInItsCase)
{
    open();
    auto type = [&](const QString& word) {
        for (int i = 1; i <= word.size(); ++i)
            statusPage()->SetDlgItemText(status_ids::CommandEdit, word.left(i));
    };
    type("numprl!");
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(frame->written(CmdConfig).empty());

    type("NumPrl!");
    EXPECT_EQ(prompter.messages(), QStringList{"OK!"});
    EXPECT_EQ(statusPage()->GetDlgItemText(status_ids::CommandEdit), "");
    const DeviceConfig backup = writtenConfig();
    EXPECT_EQ(NameText(backup.EditorName), u"Settings_V7.0.1.1130_WIN");
    EXPECT_GT(backup.PackedCopyLength, 0);

    // A reset that cannot read the record writes nothing.
    const auto before = frame->written(CmdConfig);
    frame->injectFault(emulator::panel::Fault::Silence, 1);
    type("MulanPox!");
    EXPECT_EQ(prompter.messages().back(), "Failed to retrieve config of device!");
    EXPECT_EQ(frame->written(CmdConfig), before);
}

TEST_F(BrelvikWindow, FactoryReset)
{
    open();
    auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));

    prompter.answers.push_back(ui::IDCANCEL);
    about->OnFactoryReset();
    settle();
    EXPECT_TRUE(frame->written(CmdConfig).empty());
    EXPECT_EQ(prompter.messages(), QStringList{"Reset to factory settings?"});
    EXPECT_EQ(prompter.shown.back().caption, "factory reset");

    // The frame carries a stored copy of its defaults: that comes back, kept.
    about->OnFactoryReset();
    settle();
    const DeviceConfig reset = writtenConfig();
    EXPECT_EQ(NameText(reset.EditorName), u"Settings_V7.0.1.1130_WIN");
    EXPECT_GT(reset.PackedCopyLength, 0);
    EXPECT_NE(reset.Date, 0u);
    EXPECT_EQ(statusText(), "Factory reset is done");
    EXPECT_FALSE(dlg->GetSelectedEntry()->pendingTempSettings);

    // A read the frame cuts short hides the stored copy: nothing is written.
    const auto before = frame->written(CmdConfig);
    frame->endNextReadAfter(100);
    about->OnFactoryReset();
    settle();
    EXPECT_EQ(frame->written(CmdConfig), before);
    EXPECT_NE(statusText(), "Factory reset is done");

    // Without a frame: "No Device Found" without asking.
    unplugAndWait();
    prompter.shown.clear();
    about->OnFactoryReset();
    settle();
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(statusText(), "No Device Found");
}

namespace {

// A command of the About or Status page, run once on a frame that does not
// answer and once on one that does.
struct PageCommand {
    const char* name;
    std::function<void(const std::function<void()>& inEditor)> run;
    bool silentInEditor;            // the frame stops answering once the editor is open
    bool statusLine;                // the result is on the status line, after the boxes
    QStringList silent, answering;  // what the user is shown
};

} // namespace

class BrelvikPageCommands : public BrelvikWindow {
protected:
    std::function<void(const std::function<void()>&)> typed(const char* word)
    {
        return [this, word](const std::function<void()>&) {
            statusPage()->SetDlgItemText(status_ids::CommandEdit, word);
        };
    }
    // The servicing editor, which takes the record as it is; `inEditor`
    // runs before its OK.
    std::function<void(const std::function<void()>&)> editor()
    {
        return [this](const std::function<void()>& inEditor) {
            // The editor opens after the record's read (none while the frame is busy).
            tf_test::WhenShown ok(
                [] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (auto* e = dynamic_cast<CConfigSI*>(w); e && e->isVisible())
                            return w;
                    return static_cast<QWidget*>(nullptr);
                },
                [inEditor](QWidget& w) {
                    if (inEditor)
                        inEditor();
                    static_cast<CConfigSI&>(w).Click(ui::IDOK);
                });
            statusPage()->SetDlgItemText(status_ids::CommandEdit, "WobnerQA!");
        };
    }
    // Each command on a silent frame, then on the same frame answering: the
    // window's events go on while the frame is silent, and the boxes (the
    // question first, the result after) and status line are as before.
    void runBoth(const std::vector<PageCommand>& commands)
    {
        auto silence = [this] { frame->injectFault(emulator::panel::Fault::Silence, 1000); };
        for (bool silent : {true, false}) {
            for (const PageCommand& c : commands) {
                SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ", answering"));
                prompter.shown.clear();
                dlg->OnStatusText(0, 0);
                if (silent && !c.silentInEditor)
                    silence();
                const int ticks = tf_test::TicksDuring(
                    [&] { c.run(silent && c.silentInEditor ? std::function<void()>(silence) : std::function<void()>()); });
                settle();
                frame->injectFault(emulator::panel::Fault::None, 0);
                if (silent) {
                    EXPECT_GT(ticks, 0);
                }
                QStringList seen = prompter.messages();
                if (c.statusLine)
                    seen.append(statusText());
                EXPECT_EQ(seen, silent ? c.silent : c.answering);
            }
        }
    }
};

// The About page's reset and the Status page's typed commands that read the
// frame's record first run on the device worker.
TEST_F(BrelvikPageCommands, ReadingCommandsOnASilentFrameLeaveTheWindowRunning)
{
    open();
    auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));
    const QString question = "Reset to factory settings?";
    runBoth({
        {"factory reset", [&](const std::function<void()>&) { about->OnFactoryReset(); }, false, true,
         {question, QString::fromStdU16String(GetLangString(kResetKeptText))},
         {question, QString::fromStdU16String(GetLangString(248))}},
        {"reset keeping the copy", typed("MulanPox!"), false, false, {"Failed to retrieve config of device!"}, {"OK!"}},
        {"backup", typed("NumPrl!"), false, false, {"Failed to retrieve config of device!"}, {"OK!"}},
        {"mouse protocol", typed("Huxlendrami!"), false, false, {"Set report protocol to mouse?", "Error!"},
         {"Set report protocol to mouse?", "OK!"}},
        {"editor's read", editor(), false, false, {"Error!"}, {"OK!"}},
    });
    EXPECT_EQ(int(writtenConfig().ReportProtocol), 4) << "the answering frame got every command";
    EXPECT_FALSE(dlg->GetSelectedEntry()->pendingTempSettings);
}

// The commands that only write (a silent frame holds them until the write's
// announcement times out) run on the device worker too.
TEST_F(BrelvikPageCommands, WritingCommandsOnASilentFrameLeaveTheWindowRunning)
{
    open();
    runBoth({
        {"reset as a new copy", typed("GrovinTelsa!"), false, false, {"Error!"}, {"OK!"}},
        {"editor's write", editor(), true, false, {"Error!"}, {"OK!"}},
    });
}

// The Status page's typed settings commands while another process keeps
// the frame's command lock: the error box says the frame is busy and no
// request reaches it; with the lock free they go through.
TEST_F(BrelvikPageCommands, TypedSettingsCommandsSayABusyFrame)
{
    const std::string node = lockByNodeFile();
    open();
    const QString busy = "Error!\nAnother program is using the frame. Close that program and try again.";
    struct Command {
        const char* name;
        std::function<void(const std::function<void()>&)> run;
        QStringList held, free;
    };
    const QString mouse = "Set report protocol to mouse?";
    const std::vector<Command> commands = {
        {"reset keeping the copy", typed("MulanPox!"), {busy}, {"OK!"}},
        {"reset as a new copy", typed("GrovinTelsa!"), {busy}, {"OK!"}},
        {"backup", typed("NumPrl!"), {busy}, {"OK!"}},
        {"mouse protocol", typed("Huxlendrami!"), {mouse, busy}, {mouse, "OK!"}},
        {"editor", editor(), {busy}, {"OK!"}},
    };
    std::atomic<int> requests{0};
    frame->setObserver([&](uint8_t, uint32_t) { ++requests; });
    for (bool held : {true, false}) {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        if (!held)
            other.release();
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", held" : ", free"));
            prompter.shown.clear();
            c.run({});
            settle();
            EXPECT_EQ(prompter.messages(), held ? c.held : c.free);
        }
        if (held) {
            EXPECT_EQ(requests.load(), 0);
            EXPECT_TRUE(frame->written(CmdConfig).empty());
        }
    }
    frame->setObserver(nullptr);
    EXPECT_EQ(int(writtenConfig().ReportProtocol), 4);
}

// The Status page's typed restarts while another process keeps the frame's
// command lock: after the question the error box says the frame is busy and
// no request reaches it; with the lock free a restart goes through and shows
// nothing after its question.
TEST_F(BrelvikPageCommands, TypedRestartsSayABusyFrame)
{
    const std::string node = lockByNodeFile();
    open();
    const QString busy = "Error!\nAnother program is using the frame. Close that program and try again.";
    const QString restarting = QString::fromStdU16String(GetLangString(269));
    const struct {
        const char* word;
        QString question;
    } restarts[] = {{"Plomvex!", restarting},
                    {"Gandorfylqu!", restarting},
                    {"Tembrowski!", restarting},
                    {"Clavintorpex!", restarting},
                    {"FendoviXW!", "Restart to factory interface?"}};
    std::atomic<int> requests{0};
    frame->setObserver([&](uint8_t, uint32_t) { ++requests; });
    {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        for (const auto& r : restarts) {
            SCOPED_TRACE(r.word);
            prompter.shown.clear();
            typed(r.word)({});
            settle();
            EXPECT_EQ(prompter.messages(), (QStringList{r.question, busy}));
        }
        EXPECT_EQ(requests.load(), 0);
        EXPECT_EQ(frame->restartCode(), -1);
    }
    frame->setObserver(nullptr);
    prompter.shown.clear();
    typed("Plomvex!")({});
    settle();
    EXPECT_EQ(prompter.messages(), QStringList{restarting});
    EXPECT_EQ(frame->restartCode(), 6);
}

// A restart typed while a command waits for a silent frame (the page's own
// status read, say) queues behind it on the device worker: the window's
// events go on, and the restart still reaches the frame afterwards.
TEST_F(BrelvikWindow, RestartBehindASilentCommandLeavesTheWindowRunning)
{
    open();
    CHidDevice* device = dlg->GetSelectedEntry()->device.get();
    frame->injectFault(emulator::panel::Fault::Silence, 1);
    ASSERT_TRUE(HoldWorkerInARead(device));
    EXPECT_GT(tf_test::TicksDuring([&] { statusPage()->SetDlgItemText(status_ids::CommandEdit, "FendoviXW!"); }), 0);
    EXPECT_EQ(prompter.messages(), QStringList{"Restart to factory interface?"});
    EXPECT_EQ(frame->restartCode(), 0xBD);
}

namespace {

std::shared_ptr<PanelFrame> frameNamed(const std::string& serial)
{
    auto& bus = EmulatedBus::instance();
    for (const auto& d : bus.enumerate())
        if (auto f = std::dynamic_pointer_cast<PanelFrame>(bus.find(d.path)); f && f->config().serial == serial)
            return f;
    return nullptr;
}

DeviceConfig unpacked(const std::vector<uint8_t>& bytes)
{
    DeviceConfig c;
    EXPECT_GT(UnpackConfig(bytes.data(), bytes.size(), &c), 0);
    return c;
}

} // namespace

TEST_F(BrelvikWindow, ExportedSettingsGoToAnotherFrameWhichKeepsItsCopy)
{
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-b", error), 1);
    auto b = frameNamed("K1-b");
    ASSERT_TRUE(b);
    {
        auto a = std::make_unique<DeviceConfig>(unpacked(frame->block(CmdConfig)));
        a->SmoothQuality = 42;
        RefreshPackedCopy(*a); // A's own copy differs from B's
        frame->setBlock(CmdConfig, PackConfig(*a));
    }
    const DeviceConfig bBefore = unpacked(b->block(CmdConfig));
    open();
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    page->sleep = [](int) {};
    auto select = [&](const char* serial) {
        const int i = combo()->findText(serial, Qt::MatchStartsWith);
        ASSERT_GE(i, 0);
        combo()->setCurrentIndex(i);
        ASSERT_TRUE(dlg->Select(main_ids::Devices, i));
        settle();
    };
    select("S5-left");
    EXPECT_FALSE(page->IsControlEnabled(settings_ids::ImportButton));
    ASSERT_TRUE(page->Click(settings_ids::ExportButton));
    settle();
    EXPECT_EQ(statusText(), "Configuration is exported");
    EXPECT_TRUE(page->heldExport());
    // The path field holds no sentence: the outcome is the status line's.
    EXPECT_EQ(page->GetDlgItemText(settings_ids::PathEdit), "");

    select("K1-b");
    ASSERT_TRUE(page->Click(settings_ids::ImportButton)); // runs the progress dialog until the frame is done
    settle();
    EXPECT_EQ(statusText(), "Configuration is imported");
    const DeviceConfig written = unpacked(b->written(CmdConfig));
    EXPECT_EQ(written.SmoothQuality, 42);
    EXPECT_EQ(written.PackedCopyLength, bBefore.PackedCopyLength);
    EXPECT_EQ(written.PackedCopy, bBefore.PackedCopy);
    EXPECT_EQ(NameText(written.EditorName), u"Settings_V7.0.1.1130_WIN");
}

// The settings read of Export runs on the device worker: with a frame that
// does not answer the window's events go on, and the failure is the click's result.
TEST_F(BrelvikWindow, ExportFromASilentFrameLeavesTheWindowRunning)
{
    open();
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    frame->injectFault(emulator::panel::Fault::Silence, 1000);
    bool clicked = false;
    EXPECT_GT(tf_test::TicksDuring([&] { clicked = page->Click(settings_ids::ExportButton); }), 0);
    ASSERT_TRUE(clicked);
    settle();
    EXPECT_EQ(statusText(), "Failed to export configuration");
    EXPECT_FALSE(page->heldExport());
    frame->injectFault(emulator::panel::Fault::None, 0);
    ASSERT_TRUE(page->Click(settings_ids::ExportButton));
    settle();
    EXPECT_EQ(statusText(), "Configuration is exported");
}

// A file's number that does not fit its field is stored cut, as the format
// has it; the import then says which, beside its own success text, and says
// nothing more for a file whose numbers all fit.
TEST_F(BrelvikWindow, AFileImportSaysTheNumbersItStoredCut)
{
    struct Case {
        const char* name;
        int stretchLeft; // as the file has it
        int8_t stored;
        QStringList box;
    };
    const QString heading = QString::fromStdU16String(GetLangString(kImportCutNumbersText));
    const Case cases[] = {
        {"fits", 12, 12, {}},
        {"cut", 300, 44, {heading + "\nStretchLeft 300 is outside -128..127: stored as 44"}},
        {"cut below", -200, 56, {heading + "\nStretchLeft -200 is outside -128..127: stored as 56"}},
    };
    QTemporaryDir dir;
    open();
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    page->sleep = [](int) {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir.path() + "/" + c.name + ".tcf").toStdString();
        {
            auto record = std::make_unique<DeviceConfig>();
            SetConfigDefaults('K', *record);
            record->CalRectCount = std::max<uint8_t>(record->CalRectCount, 1);
            record->CalRects[0].StretchLeft = 7;
            ASSERT_TRUE(SaveConfigFile(*record, file));
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string was = "<StretchLeft Value=\"7\"";
            const size_t at = text.find(was);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, was.size(), "<StretchLeft Value=\"" + std::to_string(c.stretchLeft) + "\"");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        }
        prompter.shown.clear();
        prompter.files.push_back(QString::fromStdString(file));
        ASSERT_TRUE(page->Click(settings_ids::Browse));
        ASSERT_TRUE(page->Click(settings_ids::ImportButton));
        settle();
        EXPECT_EQ(statusText(), "Configuration is imported");
        EXPECT_EQ(unpacked(frame->written(CmdConfig)).CalRects[0].StretchLeft, c.stored);
        EXPECT_EQ(prompter.messages(), c.box) << prompter.messages().join('|').toStdString();
    }
}

TEST_F(BrelvikWindow, FileImportOverAnUnreadableFrameAndBatchOverArrivals)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/smooth.tcf").toStdString();
    {
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('K', *c);
        c->SmoothQuality = 55;
        ASSERT_TRUE(SaveConfigFile(*c, file));
    }
    open();
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    page->sleep = [](int) {};
    prompter.files.push_back(QString::fromStdString(file));
    ASSERT_TRUE(page->Click(settings_ids::Browse));
    EXPECT_FALSE(page->heldExport());

    // The frame's record cannot be read: series defaults plus the file, no stored copy.
    frame->setBlock(CmdConfig, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(page->Click(settings_ids::ImportButton));
    settle();
    EXPECT_EQ(statusText(), "Configuration is imported");
    DeviceConfig written = unpacked(frame->written(CmdConfig));
    EXPECT_EQ(written.SmoothQuality, 55);
    EXPECT_EQ(written.PackedCopyLength, 0);
    EXPECT_EQ(frame->workMode(), 7 | 8); // mode 7 as the report carries it

    // Batch: started with no frame, each arrival gets the file, Finish ends it.
    unplugAndWait();
    std::vector<std::string> done;
    page->onProgressShown = [&](CDlgProgress& progress) {
        EXPECT_FALSE(progress.control(progress_ids::Finish)->isHidden());
        EXPECT_EQ(progress.GetDlgItemText(progress_ids::Text), "Please insert a device...");
        // A caption, over the main window.
        EXPECT_EQ(progress.windowTitle(), "Brelvik");
        ASSERT_NE(progress.parentWidget(), nullptr);
        EXPECT_EQ(progress.parentWidget()->window(), dlg.get());
        for (const char* name : {"panel:K1-x", "panel:K1-y"}) {
            std::string error;
            ASSERT_EQ(platform::hid::plugFromList(bus, name, error), 1);
            auto f = frameNamed(std::string(name).substr(6));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !f->written(CmdConfig).empty(); }, 5000)) << name;
            done.push_back(f->config().serial);
            ASSERT_TRUE(QTest::qWaitFor([&] { return progress.running == 0; }, 10000));
        }
        progress.Click(progress_ids::Finish);
    };
    ASSERT_TRUE(page->Click(settings_ids::BatchButton));
    EXPECT_EQ(done, (std::vector<std::string>{"K1-x", "K1-y"}));
    for (const char* serial : {"K1-x", "K1-y"})
        EXPECT_EQ(unpacked(frameNamed(serial)->written(CmdConfig)).SmoothQuality, 55) << serial;
}

// Another process keeps the frame's command lock on its device node: the
// export, the import, the factory reset and the update say the frame is
// busy after their own failure, and no request reaches the frame. Once
// that process has ended, the same steps go through.
TEST_F(BrelvikWindow, ABusyFrameIsSaidAndGetsNothingWhileAnotherProcessHoldsItsLock)
{
    QTemporaryDir dir;
    const std::string node = lockByNodeFile();
    const std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
    const JobPages pages = OpenWithJobFiles(dir.path(), 55);
    ASSERT_FALSE(HasFailure());
    CDlgSettings* config = pages.config;
    CDlgTools* tools = pages.tools;
    CDlgAbout* about = pages.about;
    ASSERT_TRUE(tools->IsControlEnabled(tools_ids::UpdateButton));

    struct Step {
        const char* name;
        std::function<void()> run;
        uint16_t failed;
        QString done;
    };
    // The update restarts the frame, so it comes last.
    const std::vector<Step> steps = {
        {"export", [&] { config->Click(settings_ids::ExportButton); }, 234, "Configuration is exported"},
        {"import", [&] { config->Click(settings_ids::ImportButton); }, kImportKeptText, "Configuration is imported"},
        {"factory reset", [&] { about->OnFactoryReset(); }, kResetKeptText, "Factory reset is done"},
        // Its last text races the frame's restart: the frame itself is checked.
        {"update", [&] { tools->Click(tools_ids::UpdateButton); }, 230, {}},
    };
    const QString busy = "Another program is using the frame. Close that program and try again.";
    std::atomic<int> requests{0};
    frame->setObserver([&](uint8_t, uint32_t) { ++requests; });
    {
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            dlg->OnStatusText(0, 0);
            // Two sentences: the failure's gets its stop before the reason.
            const QString said = QString::fromStdU16String(GetLangString(step.failed)) + ". " + busy;
            // The job waits for the frame on its worker: the window never stalls a second.
            const int64_t stall = tf_test::LongestStallDuring([&] {
                step.run();
                settleUntil([&] { return statusText() == said; });
            });
            EXPECT_LT(stall, 1000);
            EXPECT_EQ(statusText(), said);
            EXPECT_EQ(dlg->statusLine().severity(), SevError);
        }
        EXPECT_EQ(requests.load(), 0);
        EXPECT_TRUE(frame->written(CmdConfig).empty());
        EXPECT_TRUE(frame->written(CmdScanPattern).empty());
        EXPECT_EQ(frame->restartCode(), -1);
        EXPECT_FALSE(config->heldExport());
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        dlg->OnStatusText(0, 0);
        step.run();
        if (step.done.isEmpty())
            continue;
        settleUntil([&] { return statusText() == step.done; });
        EXPECT_EQ(statusText(), step.done);
    }
    frame->setObserver(nullptr);
    EXPECT_FALSE(frame->written(CmdConfig).empty());
    EXPECT_EQ(frame->written(CmdScanPattern), pattern);
    EXPECT_EQ(frame->restartCode(), 6);
}

// An import or update that waits for a frame another program holds shows an
// empty bar without figure under the wait's text, never a full bar (the counters' last figure
// read as a finished job); once that program lets the frame go the job runs
// and its box ends at 100 %.
TEST_F(BrelvikWindow, UpdateAndImportShowTheirWaitForABusyFrame)
{
    QTemporaryDir dir;
    const std::string node = lockByNodeFile();
    const std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
    const JobPages pages = OpenWithJobFiles(dir.path(), 61);
    ASSERT_FALSE(HasFailure());
    // Waits until the holder below lets go (it does once the wait was seen).
    CHidDevice::SetLockWait(60000);
    CHidDevice* device = dlg->GetSelectedEntry()->device.get();
    QPointer<CDlgProgress> progress;
    int endValue = -2, endMaximum = -2;
    pages.config->onProgressShown = pages.tools->onProgressShown = [&](CDlgProgress& p) {
        progress = &p;
        QObject::connect(&p, &QDialog::finished, [&] {
            auto* bar = progress->control<QProgressBar>(progress_ids::Bar);
            endValue = bar->value();
            endMaximum = bar->maximum();
        });
    };
    struct Row {
        const char* name;
        std::function<void()> run;
        QString done;
    };
    // The update restarts the frame: last.
    const std::vector<Row> rows = {
        {"import", [&] { pages.config->Click(settings_ids::ImportButton); }, "Configuration is imported"},
        {"update", [&] { pages.tools->Click(tools_ids::UpdateButton); }, {}},
    };
    const QString waitText = QString::fromStdU16String(GetLangString(kWaitingForBusyFrameText));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        progress = nullptr;
        endValue = endMaximum = -2;
        dlg->OnStatusText(0, 0);
        auto other = std::make_unique<tf_test::LockHolder>(node);
        ASSERT_TRUE(other->held());
        // What the box shows while the job waits, read as the user sees it.
        int busySeen = 0, fullSeen = 0, waitSamples = 0;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!other || progress.isNull() || device->lockWaiters == 0)
                return;
            ++waitSamples;
            auto* bar = progress->control<QProgressBar>(progress_ids::Bar);
            if (bar->maximum() > 0 && bar->value() >= bar->maximum())
                ++fullSeen;
            if (bar->value() == bar->minimum() && !bar->isTextVisible() &&
                progress->GetDlgItemText(progress_ids::Text) == waitText)
                ++busySeen;
            // Seen a few times (or never, after a long look): the frame is let go.
            if (busySeen >= 3 || waitSamples >= 400)
                other.reset();
        });
        look.start(20);
        row.run();
        look.stop();
        EXPECT_GE(busySeen, 3);
        EXPECT_EQ(fullSeen, 0);
        EXPECT_EQ(other, nullptr); // the wait was seen
        EXPECT_EQ(endValue, 100);
        EXPECT_EQ(endMaximum, 100);
        if (!row.done.isEmpty()) {
            settleUntil([&] { return statusText() == row.done; });
            EXPECT_EQ(statusText(), row.done);
        }
    }
    EXPECT_EQ(writtenConfig().SmoothQuality, 61);
    EXPECT_EQ(frame->written(CmdScanPattern), pattern);
}

// The job's first report is queued before its wait for the busy frame: one
// that arrives after the wait was shown leaves the wait's text and empty
// bar (it used to put the job's text back for the whole wait), and the tick
// that ends the wait shows the job's latest text.
TEST_F(BrelvikWindow, AReportArrivingDuringTheWaitLeavesTheWaitShown)
{
    CDlgProgress box;
    box.Create();
    auto* bar = box.control<QProgressBar>(progress_ids::Bar);
    const QString waitText = QString::fromStdU16String(GetLangString(kWaitingForBusyFrameText));
    box.running = 1;
    box.waiting = true;
    box.OnTimer(1);
    ASSERT_EQ(box.GetDlgItemText(progress_ids::Text), waitText);
    box.Begin(GetLangString(180)); // its show() is queued
    QCoreApplication::processEvents();
    EXPECT_EQ(box.GetDlgItemText(progress_ids::Text), waitText);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    box.waiting = false;
    box.OnTimer(1);
    EXPECT_EQ(box.GetDlgItemText(progress_ids::Text), QString::fromStdU16String(GetLangString(180)));
    EXPECT_TRUE(bar->isTextVisible());
    box.running = 0;
}

// The job's thread starts before its box shows: what it set by then (begun
// and waiting for a busy frame; or already done) is not wiped when the box
// opens (on a loaded machine the wait was never shown, and a job done before
// the box opened left it open).
TEST_F(BrelvikWindow, WhatTheJobSetBeforeItsBoxOpenedStays)
{
    const QString waitText = QString::fromStdU16String(GetLangString(kWaitingForBusyFrameText));
    CDlgProgress waiting;
    waiting.Begin(GetLangString(180));
    waiting.waiting = true;
    waiting.Create();
    waiting.OnTimer(1);
    EXPECT_EQ(waiting.GetDlgItemText(progress_ids::Text), waitText);
    waiting.waiting = false;
    waiting.running = 0;

    CDlgProgress done;
    done.Begin(GetLangString(180));
    done.Done(GetLangString(233));
    ASSERT_EQ(done.closeRequest, 1u);
    done.Create();
    EXPECT_EQ(done.closeRequest, 1u);
    EXPECT_EQ(done.percentage, 100);
}

// A job the user stopped while its command was in flight (Escape on the
// update's or the import's progress, Cancel on the wait box of the factory
// reset, a fine-tuning arrow, the calibration start or a capture's end,
// the capture's Stop, the Sensors view's close) leaves nothing behind: the
// next job, on the frame another program now holds, says the frame is busy,
// as on a fresh start (a stop left on the frame made it say the frame was
// gone), and once that program lets it go, goes through.
TEST_F(BrelvikWindow, AStoppedJobLeavesNothingForTheNextJob)
{
    QTemporaryDir dir;
    const std::string node = lockByNodeFile();
    const JobPages pages = OpenWithJobFiles(dir.path());
    ASSERT_FALSE(HasFailure());
    CDlgSettings* config = pages.config;
    CDlgTools* tools = pages.tools;
    CDlgAbout* about = pages.about;
    auto* tuning = static_cast<CDlgTuning*>(dlg->page(PageCalibration));
    auto* diagnosis = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
    tuning->sleep = [](int) {};

    // The progress box of the update or import, once shown.
    QPointer<CDlgProgress> progress;
    config->onProgressShown = tools->onProgressShown = [&](CDlgProgress& p) { progress = &p; };
    // The Sensors view, while open; a row that does not close it closes it at once.
    QPointer<CDlgView> view;
    bool keepView = false;
    diagnosis->onViewOpened = [&](CDlgView& v) {
        v.sleep = [](int) {};
        view = &v;
        if (!keepView)
            v.OnCancel();
    };
    const auto closeView = [&] {
        if (view.isNull())
            return false;
        view->OnCancel();
        return true;
    };
    // The user's stop, tried from the interface thread's loop until its box shows.
    const auto escape = [&] {
        if (progress.isNull())
            return false;
        QTest::keyClick(progress.data(), Qt::Key_Escape);
        return true;
    };
    const auto cancelWaitBox = [&] {
        // Shown a second into the wait.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible()) {
                // As the user presses it (cancel() would not say so to the job).
                const auto buttons = box->findChildren<QPushButton*>();
                if (buttons.size() != 1)
                    return false;
                buttons.front()->click();
                return true;
            }
        return false;
    };
    // A capture runs on its own thread: the Stop is the user's press.
    const auto startCapture = [&] { diagnosis->Click(diag_ids::StartStop); };
    const auto stopCapture = [&] {
        diagnosis->Click(diag_ids::StartStop);
        return true;
    };
    const auto captureEnded = [&] { return !diagnosis->ending(); };
    // The capture's end waited for, as the View button does (its box's
    // Cancel gives up the command in flight).
    const auto viewDuringCapture = [&] {
        diagnosis->Click(diag_ids::View);
        return true;
    };
    struct Row {
        const char* name;
        std::function<void()> start;
        std::function<bool()> stop;
        uint8_t first; // the job's first command
        // The stop reaches the job's end (a Cancel or Escape); else the
        // command is let go once the user has acted.
        bool byAbort = true;
        // A job that runs on after its start returns: ended.
        std::function<bool()> ended = {};
        // Acts at once, beside the stop (the capture's View).
        std::function<bool()> also = {};
        // The same page's next job, where the stop was made (a capture after
        // a capture's), on the busy frame and then on the free one.
        std::function<void()> next = {};
        QString nextBusy = {};
    };
    const QString busyTail = ". " + QString::fromStdU16String(GetLangString(kFrameBusyText));
    const QString captureBusy = QString::fromStdU16String(GetLangString(kCaptureLockStepText)) + busyTail;
    const std::vector<Row> rows = {
        {"factory reset Cancel", [&] { about->OnFactoryReset(); }, cancelWaitBox, CmdConfig},
        {"import Escape", [&] { config->Click(settings_ids::ImportButton); }, escape, CmdConfig},
        {"fine-tuning arrow Cancel", [&] { tuning->Click(tuning_ids::LeftOut); }, cancelWaitBox, CmdConfig},
        {"calibration start Cancel", [&] { tuning->Click(tuning_ids::Calibrate); }, cancelWaitBox, CmdWorkMode},
        {"capture Stop", startCapture, stopCapture, CmdScanPattern, false, captureEnded},
        {"capture end's Cancel", startCapture, cancelWaitBox, CmdScanPattern, true, captureEnded, viewDuringCapture,
         startCapture, captureBusy},
        {"Sensors view close", [&] {
             keepView = true;
             diagnosis->Click(diag_ids::View);
             keepView = false;
         }, closeView, CmdInfo, false},
        // It restarts the frame: last.
        {"update Escape", [&] { tools->Click(tools_ids::UpdateButton); }, escape, CmdInfo},
    };
    const QString busy = QString::fromStdU16String(GetLangString(234)) + busyTail;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        progress = nullptr;
        // The job's first request (not the window's own reads) is held at
        // the frame until the user's
        // stop has reached the frame: the stop comes while the job holds it.
        ASSERT_NE(dlg->GetSelectedEntry(), nullptr);
        std::atomic<bool> inFlight{false}, stopped{false}, pressed{false};
        frame->setObserver([&](uint8_t command, uint32_t) {
            if (command != row.first || inFlight.exchange(true))
                return;
            // Asked on the job's thread, which runs its commands with its end.
            const platform::job::End* end = platform::job::End::Current();
            for (int i = 0; i < 1000 && !(row.byAbort ? end && end->why() != platform::job::End::Why::None : pressed.load());
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        bool alsoStarted = !row.also, alsoReturned = !row.also;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!inFlight || stopped)
                return;
            if (!alsoStarted) {
                alsoStarted = true;
                // Outside this tick: its wait's box is stopped from the next ones.
                QTimer::singleShot(0, [&] {
                    row.also();
                    alsoReturned = true;
                });
                return;
            }
            pressed = true;
            if (row.stop())
                stopped = true;
        });
        user.start(20);
        row.start();
        if (row.ended) {
            EXPECT_TRUE(settleUntil([&] { return stopped && alsoReturned && row.ended(); }));
        }
        ASSERT_TRUE(stopped);
        user.stop();
        frame->setObserver(nullptr);
        settle();

        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        dlg->OnStatusText(0, 0);
        config->Click(settings_ids::ExportButton);
        settleUntil([&] { return !statusText().isEmpty(); });
        EXPECT_EQ(statusText(), busy);
        if (row.next) {
            dlg->OnStatusText(0, 0);
            row.next();
            settleUntil([&] { return !statusText().isEmpty() && row.ended(); });
            EXPECT_EQ(statusText(), row.nextBusy);
        }
        // And once the other program has let it go, the job goes through.
        other.release();
        dlg->OnStatusText(0, 0);
        config->Click(settings_ids::ExportButton);
        settleUntil([&] { return !statusText().isEmpty(); });
        EXPECT_EQ(statusText(), "Configuration is exported");
        if (row.next) {
            // The capture runs ("Please touch..."), and the user stops it.
            const QString touch = QString::fromStdU16String(GetLangString(201)).replace("\r\n", "\n");
            row.next();
            EXPECT_TRUE(settleUntil([&] { return diagnosis->GetDlgItemText(diag_ids::Message) == touch; }))
                << diagnosis->GetDlgItemText(diag_ids::Message).toStdString();
            if (diagnosis->capturing())
                stopCapture();
            EXPECT_TRUE(settleUntil(row.ended));
        }
    }
}

// Escape on the update or the import while its first command is in flight
// stops that job alone: it says its own end, and the same page's next job
// runs as on a fresh start: said busy while another program holds the
// frame, and through once it is free (a stop the page or the frame kept
// made it fail on the free frame, or say the frame was gone).
TEST_F(BrelvikWindow, AStoppedUpdateOrImportLeavesItsPagesNextJobAsOnAFreshStart)
{
    QTemporaryDir dir;
    const std::string node = lockByNodeFile();
    const JobPages pages = OpenWithJobFiles(dir.path());
    ASSERT_FALSE(HasFailure());
    QPointer<CDlgProgress> progress;
    pages.config->onProgressShown = pages.tools->onProgressShown = [&](CDlgProgress& p) { progress = &p; };
    const auto text = [](uint32_t id) { return QString::fromStdU16String(GetLangString(id)); };
    const auto withBusy = [](uint32_t id) {
        return QString::fromStdU16String(platform::JoinSentences(GetLangString(id), GetLangString(kFrameBusyText)));
    };
    struct Row {
        const char* name;
        std::function<void()> start;
        uint8_t first;  // the job's first command
        QString ended;  // what the stopped job says
        QString busy;   // the next job, on a frame another program holds
        std::function<bool()> through; // the next job, on the free frame
    };
    const std::vector<Row> rows = {
        {"import", [&] { pages.config->Click(settings_ids::ImportButton); }, CmdConfig, text(kImportStoppedText),
         withBusy(kImportKeptText), [&] { return statusText() == "Configuration is imported"; }},
        // It restarts the frame: last.
        {"update", [&] { pages.tools->Click(tools_ids::UpdateButton); }, CmdInfo, text(kUpdateDeclinedText),
         withBusy(230), [&] { return frame->restartCode() == 6; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first command waits at the frame until the Escape has reached
        // the job's end (asked on the job's thread), which ends it.
        std::atomic<bool> inFlight{false}, reached{false};
        frame->setObserver([&](uint8_t command, uint32_t) {
            if (command != row.first || inFlight.exchange(true))
                return;
            const platform::job::End* end = platform::job::End::Current();
            for (int i = 0; i < 1000 && !(end && end->stopped()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reached = end && end->stopped();
        });
        bool escaped = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!inFlight || escaped || progress.isNull())
                return;
            escaped = true;
            QTest::keyClick(progress.data(), Qt::Key_Escape);
        });
        progress = nullptr;
        dlg->OnStatusText(0, 0);
        user.start(20);
        row.start();
        user.stop();
        frame->setObserver(nullptr);
        ASSERT_TRUE(escaped);
        EXPECT_TRUE(reached);
        settleUntil([&] { return !statusText().isEmpty(); });
        EXPECT_EQ(statusText(), row.ended);

        {
            tf_test::LockHolder other(node);
            ASSERT_TRUE(other.held());
            dlg->OnStatusText(0, 0);
            row.start();
            settleUntil([&] { return !statusText().isEmpty(); });
            EXPECT_EQ(statusText(), row.busy);
        }
        dlg->OnStatusText(0, 0);
        row.start();
        EXPECT_TRUE(settleUntil(row.through)) << statusText().toStdString();
    }
}

// The main window's handling of a frame's removal (its device change)
// marks the frame removed before the pages wait for their jobs: a job that
// holds the frame then sends it nothing more, even while the frame would
// still take requests (its node went before its last requests would fail).
TEST_F(BrelvikWindow, AJobHoldingTheFrameAcrossItsRemovalSendsItNothingMore)
{
    QTemporaryDir dir;
    const JobPages pages = OpenWithJobFiles(dir.path());
    ASSERT_FALSE(HasFailure());
    struct Row {
        const char* name;
        std::function<void()> start;
        uint8_t first; // the job's first command
    };
    const std::vector<Row> rows = {
        {"import", [&] { pages.config->Click(settings_ids::ImportButton); }, CmdConfig},
        {"factory reset", [&] { pages.about->OnFactoryReset(); }, CmdConfig},
        {"update", [&] { pages.tools->Click(tools_ids::UpdateButton); }, CmdInfo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceEntry* entry = dlg->GetSelectedEntry();
        ASSERT_NE(entry, nullptr);
        const std::string path = entry->path;
        const std::atomic<bool>* removed = &entry->device->removed;
        // The first command waits at the frame until the removal has marked
        // the frame (at most a while); every request after it is counted.
        std::atomic<bool> inFlight{false};
        std::atomic<int> after{0};
        frame->setObserver([&](uint8_t command, uint32_t) {
            if (inFlight) {
                ++after;
                return;
            }
            if (command != row.first)
                return;
            inFlight = true;
            for (int i = 0; i < 300 && !*removed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        bool removing = false;
        QTimer change;
        QObject::connect(&change, &QTimer::timeout, [&] {
            if (!inFlight || removing)
                return;
            removing = true;
            dlg->RemoveTouchDevice(path);
        });
        change.start(20);
        row.start();
        EXPECT_TRUE(settleUntil([&] { return removing && dlg->GetSelectedEntry() == nullptr; }));
        change.stop();
        frame->setObserver(nullptr);
        EXPECT_TRUE(inFlight);
        EXPECT_EQ(after, 0);
        // The next row's frame.
        bus.unplugAll();
        std::string error;
        ASSERT_EQ(platform::hid::plugFromList(bus, "panel:S5-left", error), 1) << error;
        frame = std::dynamic_pointer_cast<PanelFrame>(bus.find("emulated:" + std::to_string(lastEmulated())));
        ASSERT_TRUE(settleUntil([&] { return dlg->GetSelectedEntry() != nullptr; }));
        settle();
    }
}

// A batch leaves each frame it updated in work mode 0 (it restarts none):
// ended by Finish or Escape with that frame still attached, it says the
// frame sends no touches; once the frame is gone, nothing is said of it.
TEST_F(BrelvikWindow, ABatchEndedWithItsFrameAttachedSaysItIsInUpdateMode)
{
    QTemporaryDir dir;
    const QString tpx = WritePatternFile(dir.path());
    open();
    auto* tools = static_cast<CDlgTools*>(dlg->page(PageAdvanced));
    tools->sleep = [](int) {};
    prompter.files.push_back(tpx);
    ASSERT_TRUE(tools->Click(tools_ids::TpxBrowse));
    settle();
    QPointer<CDlgProgress> progress;
    tools->onProgressShown = [&](CDlgProgress& p) { progress = &p; };
    const QString updated = QString::fromStdU16String(GetLangString(264));
    const QString left = QString::fromStdU16String(GetLangString(kBatchLeftInUpdateModeText));
    struct Row {
        const char* name;
        bool escape;  // else Finish
        bool removed; // the frame is gone before the end
    };
    // The removal comes last: the frame does not come back.
    const Row rows[] = {{"Finish", false, false}, {"Escape", true, false}, {"Finish after a removal", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        progress = nullptr;
        dlg->OnStatusText(0, 0);
        bool ended = false, unplugged = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            // (A removal then says itself on the status line.)
            if (ended || progress.isNull() || (!unplugged && statusText() != updated))
                return;
            if (row.removed && !unplugged) {
                bus.unplugAll();
                unplugged = true;
            }
            if (row.removed && dlg->GetSelectedEntry())
                return;
            ended = true;
            if (row.escape)
                QTest::keyClick(progress.data(), Qt::Key_Escape);
            else
                progress->Click(progress_ids::Finish);
        });
        user.start(20);
        tools->Click(tools_ids::BatchButton);
        user.stop();
        ASSERT_TRUE(ended);
        if (!row.removed) {
            EXPECT_EQ(frame->workMode(), 0 | 8); // mode 0 as the report carries it
        }
        settle();
        EXPECT_EQ(statusText() == left, !row.removed) << statusText().toStdString();
        if (!row.removed) {
            EXPECT_EQ(dlg->statusLine().severity(), SevWarning);
        }
    }
}

// A chosen .tts, .tpx or .tcf that is not read at all (a FIFO, one past
// 16 MiB, a missing one) is named in the status line with why; it used to be refused
// without a word. The page keeps nothing of it.
TEST_F(BrelvikWindow, RefusedUpdateFilesAreNamedInTheStatusLine)
{
    QTemporaryDir dir;
    const QString fifoTts = dir.path() + "/fifo.tts", bigTts = dir.path() + "/big.tts", fifoTpx = dir.path() + "/fifo.tpx",
                  fifoTcf = dir.path() + "/fifo.tcf", bigTcf = dir.path() + "/big.tcf",
                  missingTcf = dir.path() + "/missing.tcf";
    for (const QString& f : {fifoTts, fifoTpx, fifoTcf})
        ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0);
    for (const auto& [f, size] : {std::pair{bigTts, qint64(kMaxUpdateFile) + 1}, std::pair{bigTcf, qint64(kMaxConfigFileBytes) + 1}}) {
        QFile big(f);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(size)); // sparse
    }
    open();
    ui::Dialog* tools = dlg->page(PageAdvanced);
    ui::Dialog* config = dlg->page(PageConfiguration);
    struct Case {
        QString path;
        ui::Dialog* page;
        int browse, field, action;
        const char* why;
    };
    const Case cases[] = {
        {fifoTts, tools, tools_ids::TtsBrowse, tools_ids::TtsPath, tools_ids::UpdateButton, "(not a regular file)"},
        {bigTts, tools, tools_ids::TtsBrowse, tools_ids::TtsPath, tools_ids::UpdateButton, "(larger than 16 MiB)"},
        {fifoTpx, tools, tools_ids::TpxBrowse, tools_ids::TpxPath, tools_ids::UpdateButton, "(not a regular file)"},
        {fifoTcf, config, settings_ids::Browse, settings_ids::PathEdit, settings_ids::ImportButton, "(not a regular file)"},
        {bigTcf, config, settings_ids::Browse, settings_ids::PathEdit, settings_ids::ImportButton, "(larger than 16 MiB)"},
        {missingTcf, config, settings_ids::Browse, settings_ids::PathEdit, settings_ids::ImportButton, "(cannot be read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        prompter.files.push_back(c.path);
        ASSERT_TRUE(c.page->Click(c.browse));
        ASSERT_TRUE(settleUntil([&] { return statusText().contains(c.path); })) << statusText().toStdString();
        EXPECT_EQ(statusText(), "Failed to load " + c.path + " " + c.why);
        EXPECT_EQ(dlg->statusLine().severity(), SevError);
        EXPECT_FALSE(c.page->GetDlgItemText(c.field).contains(c.path));
        EXPECT_FALSE(c.page->IsControlEnabled(c.action));
    }
}

TEST_F(BrelvikWindow, ScanPatternUpdateRunsSspAndRestarts)
{
    QTemporaryDir dir;
    const std::vector<uint8_t> pattern = frame->block(CmdScanPattern);
    const QString tpx = WritePatternFile(dir.path());
    QFile(tpx).setPermissions(QFileDevice::ReadOwner); // read-only files load too
    open();
    auto* page = static_cast<CDlgTools*>(dlg->page(PageAdvanced));
    page->sleep = [](int) {};
    EXPECT_FALSE(page->IsControlEnabled(tools_ids::UpdateButton));
    // The frame's own pattern with its body spoilt: a sound header is not
    // enough, the page says why and offers no update.
    const QString spoilt = dir.path() + "/spoilt.tpx";
    {
        std::vector<uint8_t> bad = pattern;
        for (size_t i = 64; i < bad.size(); ++i)
            bad[i] = uint8_t(i * 37 + 11);
        QFile f(spoilt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bad.data()), qint64(bad.size()));
    }
    prompter.files.push_back(spoilt);
    ASSERT_TRUE(page->Click(tools_ids::TpxBrowse));
    settle();
    EXPECT_EQ(statusText().toStdU16String(), GetLangString(kTpxLayoutRefused, LangEnglish));
    EXPECT_FALSE(page->IsControlEnabled(tools_ids::UpdateButton));
    EXPECT_EQ(page->GetDlgItemText(tools_ids::TpxPath), "");
    prompter.files.push_back(tpx);
    ASSERT_TRUE(page->Click(tools_ids::TpxBrowse));
    settle();
    EXPECT_EQ(statusText(), "TPX file is loaded");
    ASSERT_TRUE(page->IsControlEnabled(tools_ids::UpdateButton));

    std::vector<uint32_t> sspArguments;
    frame->setObserver([&](uint8_t command, uint32_t argument) {
        if (command == CmdSspItem)
            sspArguments.push_back(argument);
    });
    ASSERT_TRUE(page->Click(tools_ids::UpdateButton));
    frame->setObserver(nullptr);
    settle();
    EXPECT_EQ(frame->written(CmdScanPattern), pattern);
    EXPECT_FALSE(sspArguments.empty());
    EXPECT_EQ(frame->restartCode(), 6); // a plain restart, which unplugs the frame

    // An SSP item error: the item code in the status line, mode 255 instead
    // of a restart (a frame of the pattern's type, which it takes).
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:S5-ssp", error), 1);
    auto f = frameNamed("S5-ssp");
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo()->count() >= 1 && dlg->GetSelectedEntry(); }, 10000));
    settle();
    f->setSspResults({0, 5});
    ASSERT_TRUE(page->Click(tools_ids::UpdateButton));
    settle();
    EXPECT_EQ(f->restartCode(), -1);
    EXPECT_TRUE(statusText().startsWith("Failed to initialize SSP(")) << statusText().toStdString();
}

// A frame that holds another type's pattern (an earlier wrong flash) is
// asked about, with both types in the box, from the update's worker while
// the progress dialog runs: no leaves the frame as it was and says why in
// the status line, yes writes the file and restarts the frame. The removal
// of the frame in hand while the box is open (it waits for the worker) ends
// the question as that removal and closes the box: neither waits for the
// other for ever, and a late yes writes nothing. Another frame's removal
// does not answer it: the user's yes after it still writes. No work mode is
// sent before the answer.
TEST_F(BrelvikWindow, AFrameHoldingAnotherTypesPatternIsAskedBeforeTheWrite)
{
    QTemporaryDir dir;
    const std::vector<uint8_t> own = frame->block(CmdScanPattern); // the type-5 frame's
    const QString tpx = WritePatternFile(dir.path());
    frame->setBlock(CmdScanPattern,
                    beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::EmulatedFrame(1)).Build().bytes);
    open();
    auto* page = static_cast<CDlgTools*>(dlg->page(PageAdvanced));
    page->sleep = [](int) {};
    prompter.files.push_back(tpx);
    ASSERT_TRUE(page->Click(tools_ids::TpxBrowse));
    settle();
    ASSERT_TRUE(page->IsControlEnabled(tools_ids::UpdateButton));
    constexpr int kOtherRemovedWhileAsked = 0, kRemovedWhileAsked = 1;
    const uint32_t ownIndex = dlg->GetSelectedEntry()->index;
    // The yes comes last: it restarts the frame.
    for (const int answer : {int(ui::IDNO), kRemovedWhileAsked, kOtherRemovedWhileAsked}) {
        SCOPED_TRACE(answer);
        prompter.shown.clear();
        const bool removal = answer == kOtherRemovedWhileAsked || answer == kRemovedWhileAsked;
        prompter.answers = {removal ? ui::IDYES : answer};
        int modeAsked = 0;
        prompter.onShow = [&](const ui::RecordingPrompter::Shown&) {
            modeAsked = frame->workMode();
            if (!removal)
                return;
            page->OnDeviceRemoved(answer == kRemovedWhileAsked ? ownIndex : 0xFFFF);
            // The box about the frame removed goes with it; another frame's
            // removal leaves it open.
            const size_t box = prompter.shown.size() - 1;
            const bool closed =
                QTest::qWaitFor([&] { return prompter.shown[box].closed; }, answer == kRemovedWhileAsked ? 2000 : 200);
            EXPECT_EQ(closed, answer == kRemovedWhileAsked);
        };
        ASSERT_TRUE(page->Click(tools_ids::UpdateButton));
        prompter.onShow = nullptr;
        settle();
        ASSERT_EQ(prompter.messages().size(), 1);
        const QString asked = prompter.messages().front();
        EXPECT_TRUE(asked.contains("type 1") && asked.contains("type 5")) << asked.toStdString();
        EXPECT_EQ(modeAsked, -1);
        if (answer != kOtherRemovedWhileAsked) {
            EXPECT_TRUE(frame->written(CmdScanPattern).empty());
            EXPECT_EQ(frame->restartCode(), -1);
            EXPECT_EQ(frame->workMode(), -1);
            // A no is no failure: a warning that nothing was written.
            EXPECT_EQ(statusText(), answer == kRemovedWhileAsked ? "Failed to update TPX file(the frame was removed)"
                                                                 : "Update cancelled: nothing was written to the frame.");
            EXPECT_EQ(dlg->statusLine().severity(), answer == kRemovedWhileAsked ? SevError : SevWarning);
        } else {
            EXPECT_EQ(frame->written(CmdScanPattern), own);
            EXPECT_EQ(frame->restartCode(), 6);
        }
    }
}

// The label shows the posted text at once; an error blinks by timer ticks
// (argument 0: four ticks), a success text clears after three seconds.
TEST_F(BrelvikWindow, StatusLabelFollowsTheLineOnEveryTick)
{
    open();
    uint32_t now = 1000;
    dlg->clock = [&now] { return now; };
    auto label = [&] { return dlg->GetDlgItemText(main_ids::Status); };
    const QString failed = QString::fromStdU16String(GetLangString(262, LangEnglish));
    dlg->OnStatusText(StatusWParam(262, SevError), 0);
    EXPECT_EQ(label(), failed);
    QStringList shown;
    for (int tick = 0; tick < 6; ++tick) {
        dlg->OnTimer(kStatusTimer);
        shown << label();
    }
    EXPECT_EQ(shown, (QStringList{"", failed, "", failed, failed, failed}));
    EXPECT_EQ(statusText(), failed);

    dlg->OnStatusText(StatusWParam(210, SevSuccess), 4);
    now += 3000;
    dlg->OnTimer(kStatusTimer);
    EXPECT_EQ(label(), "Newly plugged-in device detected");
    now += 1;
    dlg->OnTimer(kStatusTimer);
    EXPECT_EQ(label(), "");
}

// "No Device Found" goes once a frame is listed, also one whose status read
// failed (which posts no news of its own): a later job's end is said alone,
// in its own colour (before: joined with "No Device Found" in red for good).
// An export after such a frame came into the empty list; an update whose
// frame restarts and comes back with its status unread once.
TEST_F(BrelvikWindow, NoDeviceFoundGoesOnceAFrameIsListed)
{
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update, its frame restarting" : "export after an arrival");
        QTemporaryDir dir;
        if (!update) {
            bus.unplugAll();
            open();
            ASSERT_EQ(statusText(), "No Device Found");
            // A job that ended finding no frame says so until one is listed.
            ASSERT_TRUE(dlg->page(PageConfiguration)->Click(settings_ids::ExportButton));
            settle();
            ASSERT_EQ(dlg->statusLine().stringId(), 159);
            std::string error;
            ASSERT_EQ(platform::hid::plugFromList(bus, "panel:S5-left", error), 1) << error;
            frame = std::dynamic_pointer_cast<PanelFrame>(bus.find("emulated:" + std::to_string(lastEmulated())));
            frame->faultAt(CmdStatus, 1, emulator::panel::Fault::BadAck);
            ASSERT_TRUE(settleUntil([&] { return combo()->count() == 1 && dlg->GetSelectedEntry(); }));
            settle();
            EXPECT_EQ(statusText(), "");
            auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
            page->sleep = [](int) {};
            prompter.files.push_back(dir.path() + "/exported.tcf");
            ASSERT_TRUE(page->Click(settings_ids::ExportButton));
            ASSERT_TRUE(settleUntil([&] { return dlg->statusLine().stringId() == 235; }));
            EXPECT_EQ(statusText(), "Configuration is exported");
        } else {
            const JobPages pages = OpenWithJobFiles(dir.path());
            ASSERT_FALSE(HasFailure());
            const uint32_t before = dlg->GetSelectedEntry()->index;
            auto* fr = frame.get();
            frame->setObserver([fr](uint8_t command, uint32_t) {
                if (command == CmdRestart)
                    fr->faultAt(CmdStatus, 1, emulator::panel::Fault::BadAck);
            });
            dlg->OnStatusText(0, 0);
            pages.tools->Click(tools_ids::UpdateButton);
            // Listed afresh after the restart.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return combo()->count() == 1 && dlg->GetSelectedEntry() && dlg->GetSelectedEntry()->index != before;
            }, 20000)) << statusText().toStdString();
            settle();
            frame->setObserver(nullptr);
            EXPECT_EQ(statusText(), "SSPs are initialized");
        }
        EXPECT_EQ(dlg->statusLine().severity(), SevSuccess);
        EXPECT_EQ(dlg->statusLine().newsId(), 0);
        dlg.reset();
    }
}

// A failure that has done blinking says what one page did: another page
// shown replaces it. "No Device Found" tells the state, not a step: it stays.
TEST_F(BrelvikWindow, PageChangeReplacesAFinishedFailureButNotNoDevice)
{
    open();
    uint32_t now = 1000;
    dlg->clock = [&now] { return now; };
    const struct {
        uint16_t text;
        int32_t argument;
        bool stays;
    } cases[] = {{230, 0, false}, {kTpxWrongType, 0x0105, false}, {159, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dlg->OnStatusText(StatusWParam(c.text, SevError), c.argument);
        for (int tick = 0; tick < 6; ++tick)
            dlg->OnTimer(kStatusTimer);
        const QString failed = dlg->GetDlgItemText(main_ids::Status);
        ASSERT_FALSE(failed.isEmpty());
        dlg->NextPage();
        EXPECT_EQ(dlg->GetDlgItemText(main_ids::Status), c.stays ? failed : QString());
        dlg->OnTimer(kStatusTimer);
        EXPECT_EQ(dlg->GetDlgItemText(main_ids::Status), c.stays ? failed : QString());
    }
}

// A frame that cannot be opened, or opened but not identified, is listed as
// "???????????????" without becoming the current device.
TEST_F(BrelvikWindow, AFrameThatFailsToOpenIsListedButNotSelected)
{
    open();
    ASSERT_EQ(combo()->currentIndex(), 0);
    DeviceEntry* working = dlg->GetSelectedEntry();
    ASSERT_TRUE(working);

    // Open fails: a path that is not on the bus.
    EXPECT_EQ(dlg->AddTouchDevice("hid#vid_aaec&pid_c021&mi_00#emulated:99999"), 0);
    settle();
    ASSERT_EQ(combo()->count(), 2);
    EXPECT_EQ(combo()->itemText(1), QString(15, '?'));
    EXPECT_EQ(dlg->entries().front()->state, EntryOpenFailed);
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_EQ(dlg->GetSelectedEntry(), working);
    EXPECT_EQ(statusText(), "Failed to open device");

    // Into an empty list: opened, but the identity read goes unanswered.
    unplugAndWait();
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 0; }));
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-mute", error), 1);
    frameNamed("K1-mute")->injectFault(emulator::panel::Fault::Silence, 1000);
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 1; }));
    settle();
    EXPECT_EQ(combo()->itemText(0), QString(15, '?'));
    EXPECT_EQ(dlg->entries().front()->state, EntryInUse);
    EXPECT_EQ(combo()->currentIndex(), -1);
    EXPECT_FALSE(dlg->GetSelectedEntry());
    EXPECT_EQ(statusText(), "Failed to open device");

    // The pages see no device.
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    ASSERT_TRUE(page->Click(settings_ids::ExportButton));
    settle();
    EXPECT_EQ(statusText(), "No Device Found");
}

// A frame that did not answer its identity read when it arrived is asked
// again on the next identification tick and listed properly once it answers.
TEST_F(BrelvikWindow, ASilentArrivalIsIdentifiedOnceItAnswers)
{
    open();
    unplugAndWait();
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 0; }));
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-late", error), 1);
    auto late = frameNamed("K1-late");
    late->injectFault(emulator::panel::Fault::Silence, 1000);
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 1; }));
    settle();
    EXPECT_EQ(combo()->itemText(0), QString(15, '?'));
    EXPECT_FALSE(dlg->GetSelectedEntry());
    dlg->OnTimer(kIdentifyTimer); // still silent: it stays as it is
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 1; }));
    EXPECT_EQ(combo()->itemText(0), QString(15, '?'));

    late->injectFault(emulator::panel::Fault::None, 0);
    ASSERT_TRUE(settleUntil([this] {
        dlg->OnTimer(kIdentifyTimer);
        return combo()->count() == 1 && combo()->itemText(0) != QString(15, '?');
    }));
    ASSERT_TRUE(dlg->GetSelectedEntry());
    EXPECT_EQ(dlg->GetSelectedEntry()->state, EntryInUse);
    EXPECT_EQ(dlg->entries().size(), 1u);
}

// A frame another program keeps busy when it arrives is listed unidentified
// with why: the busy text after "Failed to open device". Once that program
// has ended, the next identification tick lists it properly.
TEST_F(BrelvikWindow, ABusyArrivalSaysSoAndIsIdentifiedOnceFree)
{
    const std::string node = lockByNodeFile();
    open();
    unplugAndWait();
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 0; }));
    tf_test::LockHolder other(node);
    ASSERT_TRUE(other.held());
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-busy", error), 1);
    frameNamed("K1-busy")->setNodeFile(node); // before the window opens it
    ASSERT_TRUE(settleUntil([this] { return combo()->count() == 1; }));
    settle();
    // Named as busy, never as question marks, in the window's language.
    const QString busyName = QString::fromStdU16String(GetLangString(kBusyFrameNameText));
    EXPECT_EQ(combo()->itemText(0), "Frame busy");
    EXPECT_EQ(statusText(), "Failed to open device. Another program is using the frame. Close that program and try again.");
    EXPECT_EQ(dlg->statusLine().severity(), SevError);
    dlg->OnLanguageCommand(kLanguageTable[1].commandId);
    EXPECT_EQ(combo()->itemText(0), QString::fromUtf8("触摸框忙"));
    dlg->OnLanguageCommand(kLanguageTable[0].commandId);

    other.release();
    ASSERT_TRUE(settleUntil([this, busyName] {
        dlg->OnTimer(kIdentifyTimer);
        return combo()->count() == 1 && combo()->itemText(0) != busyName;
    }));
    EXPECT_NE(combo()->itemText(0), QString(15, '?'));
    EXPECT_TRUE(dlg->GetSelectedEntry());
}

// An arriving frame is identified on the device worker: while it keeps
// silent the window's events go on, and it is listed once, unidentified.
TEST_F(BrelvikWindow, ASilentArrivalLeavesTheWindowRunning)
{
    open();
    std::string error;
    ASSERT_EQ(platform::hid::plugFromList(bus, "panel:K1-slow", error), 1);
    frameNamed("K1-slow")->injectFault(emulator::panel::Fault::Silence, 1000);
    const std::string path = "hid#vid_aaec&pid_c021&mi_00#emulated:" + std::to_string(lastEmulated());
    int added = -1;
    EXPECT_GT(tf_test::TicksDuring([&] { added = dlg->AddTouchDevice(path); }), 0);
    EXPECT_EQ(added, 0);
    settle();
    ASSERT_EQ(combo()->count(), 2) << "listed once, though the change was handled meanwhile";
    EXPECT_GE(combo()->findText(QString(15, '?')), 0);
    EXPECT_EQ(statusText(), "Failed to open device");
}

// The servicing editor: a saved text that does not parse is an error with
// the error icon; a good one is written and shown with the information icon.
TEST_F(BrelvikWindow, ServicingEditorShowsTheOutcomeWithItsIcon)
{
    struct Case {
        const char* name;
        std::function<QString(const QString&)> edit;
        QString shown;
        unsigned icon;
    };
    const Case cases[] = {
        {"unchanged", [](const QString& t) { return t; }, "OK!", ui::MB_ICONINFORMATION},
        {"not XML", [](const QString&) { return QString("<Settings"); }, "Error!", ui::MB_ICONERROR},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.shown.clear();
        tf_test::WhenShown ok(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (dynamic_cast<CConfigSI*>(w) && w->isVisible())
                        return w;
                return static_cast<QWidget*>(nullptr);
            },
            [&](QWidget& w) {
                auto& editor = static_cast<CConfigSI&>(w);
                editor.SetDlgItemText(CConfigSI::kEditId, c.edit(editor.GetDlgItemText(CConfigSI::kEditId)));
                editor.Click(ui::IDOK);
            });
        statusPage()->SetDlgItemText(status_ids::CommandEdit, "WobnerQA!");
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, c.shown);
        EXPECT_EQ(prompter.shown[0].style & ui::MB_ICONMASK, c.icon);
    }
}

// A chosen path is the path read or written, however long: an import of
// ".../cfg.tcf-intended.tcf" (past 259 characters) takes that file, not its
// neighbour ".../cfg.tcf" where a cut would land, and Save As writes the
// whole path. A path the system cannot take (a name over 255 bytes) is
// refused with a box naming it, and nothing is written.
TEST_F(BrelvikWindow, ChosenPathsAreUsedWholeOrRefusedByName)
{
    QTemporaryDir dir;
    // A folder whose path is 251 characters: its "cfg.tcf" ends at 259.
    const QString folder = dir.path() + "/" + QString(250 - dir.path().size(), QChar('d'));
    ASSERT_EQ(folder.size(), 251);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString neighbour = folder + "/cfg.tcf", intended = folder + "/cfg.tcf-intended.tcf";
    ASSERT_EQ(intended.left(259), neighbour);
    for (const auto& [path, smooth] : {std::pair{neighbour, 33}, std::pair{intended, 55}}) {
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('K', *c);
        c->SmoothQuality = smooth;
        ASSERT_TRUE(SaveConfigFile(*c, QFile::encodeName(path).toStdString()));
    }
    open();
    auto* page = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    page->sleep = [](int) {};
    prompter.files.push_back(intended);
    ASSERT_TRUE(page->Click(settings_ids::Browse));
    EXPECT_EQ(page->GetDlgItemText(settings_ids::PathEdit), intended);
    ASSERT_TRUE(page->Click(settings_ids::ImportButton));
    settle();
    EXPECT_EQ(statusText(), "Configuration is imported");
    EXPECT_EQ(unpacked(frame->written(CmdConfig)).SmoothQuality, 55);

    const QString saved = folder + "/saved.tcf";
    prompter.files.push_back(saved);
    ASSERT_TRUE(page->Click(settings_ids::SaveAsButton));
    EXPECT_TRUE(QFileInfo(saved).isFile());
    EXPECT_EQ(page->GetDlgItemText(settings_ids::PathEdit), saved);

    const QString tooLong = dir.path() + "/" + QString(300, QChar('n')) + ".tcf";
    const QString statusBefore = statusText();
    for (int button : {int(settings_ids::SaveAsButton), int(settings_ids::Browse)}) {
        prompter.shown.clear();
        prompter.files.push_back(tooLong);
        ASSERT_TRUE(page->Click(button));
        const QStringList boxes = prompter.messages();
        ASSERT_EQ(boxes.size(), 1) << button;
        EXPECT_TRUE(boxes[0].contains(tooLong)) << button;
        EXPECT_TRUE(boxes[0].contains(reason(ENAMETOOLONG))) << boxes[0].toStdString();
    }
    EXPECT_EQ(page->GetDlgItemText(settings_ids::PathEdit), saved);
}

// A save that cannot be written (a full disk; a FIFO or socket at the name,
// which is never replaced): each Save As names the file and says the
// system's reason in the status line, in the interface's language, and
// leaves no file.
TEST_F(BrelvikWindow, SaveAsThatCannotWriteSaysWhy)
{
    QTemporaryDir dir;
    open();
    auto* settings = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
    struct Case {
        PanelPage* page;
        int button;
        const char* suffix;
        uint32_t text;
    };
    showStatusPage();
    const Case cases[] = {{settings, settings_ids::SaveAsButton, ".tcf", kConfigNotSavedText},
                          {statusPage(), status_ids::SaveAsButton, ".txt", kStatusNotSavedText}};
    struct WriteFault {
        WriteFault() { platform::SetWriteFaultForTesting(ENOSPC); }
        ~WriteFault() { platform::SetWriteFaultForTesting(0); }
    };
    QLocalServer listener;
    const QString fifo = dir.path() + "/fifo", socket = dir.path() + "/socket";
    struct Obstacle {
        const char* what;
        QString name; // without the suffix
        int error;
        bool full;
    };
    const Obstacle obstacles[] = {{"a full disk", dir.path() + "/full", ENOSPC, true},
                                  {"a FIFO at the name", fifo, platform::kRefusedNotRegular, false},
                                  {"a socket at the name", socket, platform::kRefusedNotRegular, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + c.suffix).constData(), 0600), 0);
        ASSERT_TRUE(listener.listen(socket + c.suffix));
        for (const Obstacle& o : obstacles) {
            SCOPED_TRACE(std::string(o.what) + c.suffix);
            const QString path = o.name + c.suffix;
            struct stat before {};
            const bool existed = ::lstat(QFile::encodeName(path).constData(), &before) == 0;
            for (uint16_t language : {LangEnglish, LangChinese}) {
                AppState.language = language;
                prompter.files.push_back(path);
                {
                    std::optional<WriteFault> full;
                    if (o.full)
                        full.emplace();
                    ASSERT_TRUE(c.page->Click(c.button));
                }
                settle();
                EXPECT_EQ(statusText(), QString::fromStdU16String(GetLangString(c.text, language)).replace("%s", path) +
                                            "(" + reason(o.error) + ")")
                    << statusText().toStdString();
                struct stat after {};
                if (existed) {
                    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
                    EXPECT_EQ(after.st_mode, before.st_mode);
                    EXPECT_EQ(after.st_ino, before.st_ino);
                } else {
                    EXPECT_FALSE(QFileInfo::exists(path));
                }
            }
        }
        listener.close();
        AppState.language = LangEnglish;
    }
}

// A later start of Brelvik: a running copy that answers comes to the front
// and the start ends with 0 in silence; a lock whose holder does not answer
// (here this process, whose socket never answers) ends it with 9, the same
// status as Korvane's, and stderr and a box name the holder; a holder with
// no socket at all (one that could make none, or lost its folder) runs and
// cannot be reached: a box says so and that nothing was handed over, with
// Korvane's status 8, not that it does not answer.
TEST(BrelvikStart, ALaterStartEndsWithItsStatus)
{
    tf_test::TestApp("Brelvik");
    enum Holder { Answers, Silent, NoSocket, LockRemoved };
    const struct {
        const char* name;
        Holder holder;
        int status;
        uint32_t text; // 0: nothing said
    } cases[] = {
        {"running copy", Answers, 0, 0},
        {"holder that does not answer", Silent, 9, panel::kInstanceHeldText},
        {"holder without a socket", NoSocket, 8, panel::kInstanceUnreachableText},
        // Its lock file removed (with its folder): no socket of the later
        // start's own folder is named, nor space to free.
        {"holder whose lock file was removed", LockRemoved, 8, panel::kInstanceLockRemovedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        platform::SingleInstance first("OrvathPanelV7", runtime.path());
        QLockFile planted(runtime.filePath("OrvathPanelV7.lock"));
        QLocalServer silent;
        if (c.holder == Answers) {
            ASSERT_TRUE(first.acquire());
        } else {
            ASSERT_TRUE(planted.tryLock(0));
        }
        if (c.holder == Silent) {
            ASSERT_TRUE(silent.listen(runtime.filePath("OrvathPanelV7.instance")));
        }
        if (c.holder == LockRemoved) {
            ASSERT_TRUE(QFile::remove(runtime.filePath("OrvathPanelV7.lock")));
        }
        ui::RecordingPrompter prompts;
        platform::SingleInstance later("OrvathPanelV7", runtime.path());
        later.setAnswerTimeout(300);
        testing::internal::CaptureStderr();
        const std::optional<int> status = panel::StartSingleInstance(later);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        const QString pid = QString::number(::getpid());
        if (!c.text) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(prompts.shown.empty());
            continue;
        }
        EXPECT_NE(said.find(pid.toStdString()), std::string::npos) << said;
        // Every line begins with the program's name, not the lock's.
        for (const QString& line : QString::fromStdString(said).split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith("Brelvik")) << said;
        if (c.holder == LockRemoved) {
            EXPECT_EQ(said.find("free space"), std::string::npos) << said;
            EXPECT_EQ(said.find(runtime.path().toStdString()), std::string::npos) << said;
        }
        ASSERT_EQ(prompts.shown.size(), 1u);
        const QString shown = prompts.shown[0].text;
        const QString expected = QString::fromStdU16String(panel::GetLangString(c.text, panel::StartLanguage()));
        EXPECT_TRUE(shown.startsWith(expected.section("%1", 0, 0))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(pid)) << shown.toStdString();
        if (c.holder == NoSocket) {
            EXPECT_TRUE(shown.contains(runtime.filePath("OrvathPanelV7.instance"))) << shown.toStdString();
        }
        if (c.holder == LockRemoved) {
            EXPECT_EQ(shown, expected.arg(pid)) << shown.toStdString();
        }
    }
}

// A lock that cannot be made (its folder lies below a regular file) is no
// running copy: the start runs on, and the text it shows says why there is
// no lock.
TEST(BrelvikStart, ALockThatCannotBeMadeIsNoRunningCopy)
{
    tf_test::TestApp("Brelvik");
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile plain(runtime.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ui::RecordingPrompter prompts;
    platform::SingleInstance start("OrvathPanelV7", runtime.filePath("plain/run"));
    EXPECT_EQ(panel::StartSingleInstance(start), std::nullopt);
    EXPECT_TRUE(prompts.shown.empty()) << "said in the window once it runs";
    for (const uint16_t language : {LangEnglish, LangChinese}) {
        const QString text = panel::InstanceLockProblemText(start, language);
        EXPECT_TRUE(text.contains(runtime.filePath("plain/run/OrvathPanelV7.lock"))) << text.toStdString();
        // The reason in the text's own language.
        const auto words = language == LangChinese ? platform::TextLanguage::Chinese : platform::TextLanguage::English;
        EXPECT_TRUE(text.contains(QString::fromStdString(platform::SystemErrorText(ENOTDIR, words))))
            << text.toStdString();
    }
}

// A /tmp whose inodes another account used up (an empty lock file needs
// one; where only the space is used up, it still fits and is held): Brelvik
// runs and says that it cannot look for another copy, and why. Qt does not
// warn about a runtime folder of its own. Where every name for the user's
// folder is another account's (and no home takes the lock instead), no
// folder is named as the lock's.
TEST(BrelvikStart, AFullTmpIsNoRunningCopy)
{
    tf_test::TestApp("Brelvik");
    if (::getuid() != 0 || !tf_test::IsolatedHost::CanIsolate())
        GTEST_SKIP() << "needs root to start Brelvik on a /tmp of its own";
    QTemporaryDir top(tf_test::BinFolder() + "/../isolated-XXXXXX");
    ASSERT_TRUE(top.isValid());
    // Every name another account's (the user's next ones too): no folder
    // of the user's to name, and no home to hold the lock instead.
    const QString takeNames = tf_test::TakeTmpFolderNames(0, 65534), fillInodes = tf_test::kUseUpTmpInodes;
    const struct {
        const char* name;
        QString inside;
        const char* text; // what it says besides the reason
    } cases[] = {
        {"the user's folder there", "mkdir -m 0700 /tmp/touchframe-0; " + fillInodes,
         "/tmp/touchframe-0/OrvathPanelV7.lock"},
        {"every name another account's", takeNames + fillInodes, "finds no private folder of this user's"},
    };
    {
        QFile passwd(top.filePath("passwd"));
        ASSERT_TRUE(passwd.open(QIODevice::WriteOnly));
        passwd.write("root:x:0:0:root:/nonexistent:/bin/sh\n");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tf_test::IsolatedHost host;
        host.tmpfs = "size=256k,nr_inodes=64,mode=1777";
        host.inside = c.inside;
        host.passwd = top.filePath("passwd");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("TOUCHFRAME_RUNTIME_DIR");
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TOUCHFRAME_EMULATE", "panel:S5-left");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", top.path() + "/config");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QProcess brelvik;
        brelvik.setProcessEnvironment(env);
        brelvik.setWorkingDirectory(top.path());
        host.start(brelvik, tf_test::BinFolder() + "/Brelvik", {});
        QByteArray said;
        const bool told = QTest::qWaitFor(
            [&] {
                brelvik.waitForReadyRead(100);
                said += brelvik.readAllStandardError();
                return said.contains("No space left on device") || brelvik.state() == QProcess::NotRunning;
            },
            30000);
        EXPECT_TRUE(told);
        EXPECT_TRUE(said.contains("No space left on device")) << said.toStdString();
        EXPECT_FALSE(said.contains("runtime-")) << said.toStdString();
        EXPECT_EQ(brelvik.state(), QProcess::Running) << "ended with " << brelvik.exitCode() << ": " << said.toStdString();
        EXPECT_TRUE(said.contains(c.text)) << said.toStdString();
        if (c.inside.startsWith(takeNames)) {
            EXPECT_FALSE(said.contains("/tmp/touchframe-0")) << "another account's folder named: " << said.toStdString();
        }
        brelvik.kill();
        brelvik.waitForFinished(10000);
    }
}

// Without XDG_RUNTIME_DIR Brelvik keeps its lock and socket in the user's
// own /tmp folder, and Qt neither warns about the variable nor makes a
// runtime-<user> folder beside it.
TEST(BrelvikStart, WithoutXdgRuntimeDirQtNeitherWarnsNorMakesAFolder)
{
    tf_test::TestApp("Brelvik");
    if (::getuid() != 0 || !tf_test::IsolatedHost::CanIsolate())
        GTEST_SKIP() << "needs root to start Brelvik on a /tmp of its own";
    QTemporaryDir top(tf_test::BinFolder() + "/../isolated-XXXXXX");
    ASSERT_TRUE(top.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOUCHFRAME_EMULATE", "panel:S5-left");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const tf_test::StartWithoutRuntimeDir start(top.path(), tf_test::BinFolder() + "/Brelvik", "OrvathPanelV7.instance", env);
    EXPECT_TRUE(start.listened) << start.said.toStdString();
    EXPECT_EQ(start.tmpEntries.join(' ').toStdString(), "touchframe-0");
    EXPECT_FALSE(start.said.contains("XDG_RUNTIME_DIR")) << start.said.toStdString();
}

// A new attempt's question stands over no failure of the last attempt: the
// factory reset clears the status line before it asks.
TEST_F(BrelvikWindow, ANewAttemptsQuestionStandsOverNoOldFailure)
{
    open();
    auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));
    dlg->OnStatusText(StatusWParam(249, SevError), 0);
    ASSERT_EQ(statusText(), "Failed to load factory settings");
    QString underQuestion = "(no question)";
    prompter.onShow = [&](const ui::RecordingPrompter::Shown&) {
        QCoreApplication::processEvents(); // as the box's own loop does
        underQuestion = statusText();
    };
    prompter.answers = {ui::IDCANCEL};
    about->OnFactoryReset();
    prompter.onShow = nullptr;
    EXPECT_EQ(underQuestion, "");
}
