// The Diagnosis page against emulated panel frames: captures, the settings
// written back, removal mid-capture, Save As and the saved report read back.
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/CDlgCalibrate.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/LangStrings.h"
#include "emulator/panel/PanelFrame.h"
#include "panel/files/DiagnosisRecorder.h"
#include "platform/files/AtomicFile.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "../../support/TicksDuring.h"
#include "../../support/LockHolder.h"
#include "ui/DeviceWorker.h"

#include <chrono>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QStyleOptionGroupBox>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace panel;
using emulator::panel::PanelFrame;

namespace {

struct Fixture {
    // paced: one raw frame per 10 ms, as a frame sends them, so a capture
    // outlives the test's few frames; else as fast as they are read.
    // `node`: the device node file whose lock is the frame's command lock.
    explicit Fixture(bool paced = false, const std::string& node = {})
    {
        tf_test::TestApp("Brelvik");
        AppState.pageMask = 0xFF;
        auto& bus = platform::hid::EmulatedBus::instance();
        bus.unplugAll();
        emulator::panel::PanelFrameConfig c;
        c.serial = "K1DIAG000000042";
        c.paced = paced;
        frame = std::make_shared<PanelFrame>(c);
        frame->setNodeFile(node);
        bus.plug(frame);
        dlg = std::make_unique<COrvathPanelDlg>(bus, services);
        dlg->sleep = [](int) {};
        dlg->Create();
        page = static_cast<CDlgCalibrate*>(dlg->page(PageDiagnosis));
        page->sleep = [](int) {};
    }
    ~Fixture()
    {
        dlg.reset();
        platform::hid::EmulatedBus::instance().unplugAll();
    }
    uint16_t LastStatus()
    {
        QCoreApplication::processEvents();
        return dlg->statusLine().stringId();
    }

    platform::RecordingServiceControl services;
    std::shared_ptr<PanelFrame> frame;
    std::unique_ptr<COrvathPanelDlg> dlg;
    CDlgCalibrate* page = nullptr;
    ui::RecordingPrompter prompter;
};

} // namespace

TEST(DiagnosisPage, FullCaptureSavedAndReadBack)
{
    Fixture f;
    ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
    EXPECT_TRUE(f.page->capturing());
    EXPECT_FALSE(f.page->IsControlEnabled(diag_ids::SaveAs));
    ASSERT_TRUE(f.page->WaitCaptureEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page->frameCount(), 3000);
    EXPECT_EQ(f.page->control<QProgressBar>(diag_ids::Progress)->value(), 3000);
    EXPECT_TRUE(f.page->IsControlEnabled(diag_ids::SaveAs));
    ASSERT_NE(f.page->recorder(), nullptr);
    EXPECT_EQ(f.page->recorder()->frameCount(), 3000u);
    // The settings read at the start went back, then work mode 7.
    EXPECT_EQ(f.frame->written(CmdConfig), f.frame->block(CmdConfig));
    EXPECT_EQ(f.frame->workMode(), 7 | 8);

    QTemporaryDir dir;
    const QString path = dir.filePath("report.tdx");
    f.prompter.files.push_back(path);
    ASSERT_TRUE(f.page->Click(diag_ids::SaveAs));
    EXPECT_EQ(f.LastStatus(), 237);
    EXPECT_EQ(f.prompter.shown.back().caption, QString("K1DIAG000000042.tdx"));
    EXPECT_TRUE(f.page->IsControlEnabled(diag_ids::OpenLocation));
    // A name typed without the extension gets it.
    f.prompter.files.push_back(dir.filePath("typed"));
    ASSERT_TRUE(f.page->Click(diag_ids::SaveAs));
    EXPECT_EQ(f.LastStatus(), 237);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("typed.tdx")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("typed")));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto report = ReadDiagnosisFile(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size())));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->directory.size(), 6u);
    const uint16_t tags[] = {5, 4, 1, 2, 3, 7};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(report->directory[i].tag, tags[i]);
    EXPECT_EQ(report->directory[0].offset, 52u);
    EXPECT_EQ(report->frames.size(), 3000u);
    EXPECT_EQ(report->scanPattern, f.frame->block(CmdScanPattern));
    EXPECT_EQ(report->lines.size(), 4u);

    QProcess dump;
    dump.start(QString(qgetenv("TF_BIN_DIR")) + "/panelfile", {"tdxdump", path});
    ASSERT_TRUE(dump.waitForFinished(20000));
    EXPECT_EQ(dump.exitCode(), 0);
    const QString out = QString::fromUtf8(dump.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("6 chunks\n")) << out.left(200).toStdString();
    EXPECT_TRUE(out.contains("  3000 frames\n"));
}

TEST(DiagnosisPage, StopRemovalAndFailures)
{
    {
        Fixture f;
        // Start without a device.
        f.dlg->RemoveTouchDevice(f.dlg->entries().front()->path);
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        EXPECT_FALSE(f.page->capturing());
        EXPECT_EQ(f.LastStatus(), 159);
    }
    {
        // Stopped after a few frames: those frames stay, the settings go back.
        Fixture f(true);
        int requests = 0;
        f.frame->setObserver([&](uint8_t command, uint32_t argument) {
            if (command == CmdFrame && argument == 0xFFFFFFFFu)
                ++requests;
        });
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->frameCount() >= 20; }, 10000));
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        EXPECT_FALSE(f.page->capturing());
        // The Stop does not wait: the capture's end says when it is over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.page->ending(); }, 30000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.page->IsControlEnabled(diag_ids::SaveAs));
        EXPECT_GE(f.page->recorder()->frameCount(), 20u);
        EXPECT_LT(f.page->recorder()->frameCount(), 3000u);
        EXPECT_EQ(f.frame->written(CmdConfig), f.frame->block(CmdConfig));
        EXPECT_EQ(f.frame->workMode(), 7 | 8);
        // Cancelling Save As changes nothing.
        ASSERT_TRUE(f.page->Click(diag_ids::SaveAs));
        EXPECT_EQ(f.LastStatus(), 239);
        EXPECT_FALSE(f.page->IsControlEnabled(diag_ids::OpenLocation));
        // A path that cannot be created, and (as root, who can make another
        // account's link) a link another account left in a world-writable
        // sticky folder, leading to a root-only file: refused, saying why.
        QTemporaryDir dir;
        const QString shared = dir.path() + "/shared", guarded = dir.path() + "/root-only";
        struct Case {
            QString path;
            std::string reason;
        };
        std::vector<Case> cases = {{"/nonexistent-dir/x.tdx", platform::SystemErrorText(ENOENT)}};
        if (::geteuid() == 0) {
            ASSERT_TRUE(QDir().mkpath(shared));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
            QFile root(guarded);
            ASSERT_TRUE(root.open(QIODevice::WriteOnly) && root.write("root's own") == 10);
            root.close();
            const QByteArray link = QFile::encodeName(shared + "/x.tdx");
            ASSERT_EQ(::symlink(QFile::encodeName(guarded).constData(), link.constData()), 0);
            ASSERT_EQ(::lchown(link.constData(), 4242, 4242), 0);
            cases.push_back({shared + "/x.tdx", "Permission denied"});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.toStdString());
            f.prompter.files.push_back(c.path);
            ASSERT_TRUE(f.page->Click(diag_ids::SaveAs));
            EXPECT_EQ(f.LastStatus(), kReportNotSavedText);
            const QString said = QString::fromStdU16String(f.dlg->statusLine().Text());
            // The file is named, then why.
            EXPECT_TRUE(said.startsWith("Failed to save diagnosis report file " + c.path + "(" +
                                        QString::fromStdString(c.reason)))
                << said.toStdString();
        }
        QFile root(guarded);
        EXPECT_TRUE(::geteuid() != 0 || (root.open(QIODevice::ReadOnly) && root.readAll() == "root's own"));
    }
    {
        // Removed mid-capture: the frames so far stay, nothing is written back,
        // also when the window is slow to tell the page (here its list takes
        // 300 ms) and the capture's read the removal ended is over by then.
        Fixture f(true);
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->frameCount() >= 10; }, 10000));
        auto* list = f.dlg->control<QComboBox>(main_ids::Devices)->model();
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        f.dlg->RemoveTouchDevice(f.dlg->entries().front()->path);
        ASSERT_TRUE(f.page->WaitCaptureEnd());
        QCoreApplication::processEvents();
        EXPECT_LT(f.page->frameCount(), 3000);
        EXPECT_GE(f.page->recorder()->frameCount(), 9u);
        EXPECT_TRUE(f.frame->written(CmdConfig).empty());
        EXPECT_TRUE(f.page->IsControlEnabled(diag_ids::SaveAs));
    }
    {
        // Settings that cannot be read are not replaced by anything.
        Fixture f;
        f.frame->setBlock(CmdConfig, {1, 2, 3});
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->frameCount() >= 5; }, 10000));
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.page->ending(); }, 30000));
        EXPECT_TRUE(f.frame->written(CmdConfig).empty());
        EXPECT_TRUE(f.frame->written(CmdTempConfig).empty());
        EXPECT_NE(f.frame->workMode(), 7 | 8);
    }
}

// Stop while the frame has stopped answering: the capture thread's last
// commands (the settings put back) wait out their time-outs on that thread,
// the window's events going on, and the frames so far stay.
TEST(DiagnosisPage, StopOnASilentFrameLeavesTheWindowRunning)
{
    Fixture f(true);
    ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
    // The count goes up before its frame is read: at 11 the tenth is recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->frameCount() >= 11; }, 10000));
    f.frame->injectFault(emulator::panel::Fault::Silence, 1000);
    // The Stop returns at once; the end's wait runs while the window does.
    ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
    EXPECT_FALSE(f.page->capturing());
    bool ended = false;
    const int ticks = tf_test::TicksDuring([&] { ended = QTest::qWaitFor([&] { return !f.page->ending(); }, 60000); });
    EXPECT_TRUE(ended);
    f.frame->injectFault(emulator::panel::Fault::None, 0);
    EXPECT_GT(ticks, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.page->IsControlEnabled(diag_ids::SaveAs));
    EXPECT_GE(f.page->recorder()->frameCount(), 10u);
    EXPECT_TRUE(f.frame->written(CmdConfig).empty()) << "the silent frame took no settings";
}

// Another program takes the frame as a capture is stopped: the switch back
// to mode 7 (touch output) is tried again while the frame stays busy. A frame
// let go meanwhile gets its mode back; one kept busy throughout is said to
// have touch output off.
TEST(DiagnosisPage, CaptureEndOnABusyFrameRestoresTheModeOnceFree)
{
    QTemporaryDir dir;
    const std::string node = QFile::encodeName(dir.path() + "/hidraw-node").toStdString();
    {
        QFile file(QString::fromStdString(node));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    CHidDevice::SetLockWait(300);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    const QString off =
        "Touch output may be off: the work mode was not restored. Another program is using the frame. Close that "
        "program and try again.";
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "let go meanwhile" : "kept busy");
        Fixture f(true, node);
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->frameCount() >= 11; }, 10000));
        tf_test::LockHolder other(node);
        ASSERT_TRUE(other.held());
        f.dlg->OnStatusText(0, 0);
        if (freed)
            QTimer::singleShot(1200, [&other] { other.release(); });
        ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->workMode() == (7 | 8) || f.dlg->statusLine().stringId() != 0; }, 10000));
        EXPECT_EQ(f.frame->workMode(), freed ? 7 | 8 : 1 | 8); // the capture's mode
        const QString said = QString::fromStdU16String(f.dlg->statusLine().Text());
        EXPECT_EQ(said, freed ? QString() : off) << said.toStdString();
        // The settings the capture changed are put back with the mode, or
        // not at all.
        EXPECT_EQ(f.frame->written(CmdConfig).empty(), !freed);
    }
}

// "Please touch the faulty area." only once the capture runs: until its
// start has the frame (which another program may keep busy for seconds),
// the message says it waits for the frame.
TEST(DiagnosisPage, TheTouchRequestShowsOnceTheCaptureRuns)
{
    const QString touch = "Generating diagnosis report...\nPlease touch the faulty area.";
    Fixture f(true);
    ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
    EXPECT_EQ(f.page->GetDlgItemText(diag_ids::Message), "Waiting for the touch frame...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->GetDlgItemText(diag_ids::Message) == touch; }, 10000))
        << f.page->GetDlgItemText(diag_ids::Message).toStdString();
    EXPECT_GT(f.page->frameCount() + (f.page->capturing() ? 1 : 0), 0);
    ASSERT_TRUE(f.page->Click(diag_ids::StartStop));
    f.page->WaitCaptureEnd();
}

// The notice's first line ("Notice:" / "注意：") lies inside the Diagnosis
// group, below the line the style draws along the group's top and its title
// (it was drawn on that line), and all its lines show above the message and
// the buttons: in both languages, with and without the Sensors Performance
// group.
TEST(DiagnosisPage, NoticeSitsInsideItsGroup)
{
    struct Case {
        uint16_t language;
        uint8_t pageMask;
    } cases[] = {{0x0409, 0xFF}, {0x0804, 0xFF}, {0x0409, 0xBF}, {0x0804, 0xBF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.language << " mask " << int(c.pageMask));
        tf_test::TestApp("Brelvik");
        AppState.pageMask = c.pageMask;
        AppState.language = c.language;
        struct : PanelHost {
            DeviceEntry* GetSelectedEntry() override { return nullptr; }
            DeviceEntry* SelectedEntryForWorker() override { return nullptr; }
            void PostStatusText(uint16_t, uint8_t, int32_t) override {}
            void NextPage() override {}
            void PreviousPage() override {}
        } host;
        CDlgCalibrate page(host);
        page.Create();
        page.OnLanguageChanged(c.language);
        auto* group = page.control<QGroupBox>(diag_ids::Group);
        auto* notice = page.control<QLabel>(diag_ids::Notice);
        ASSERT_TRUE(group && notice);
        ASSERT_TRUE(notice->text().startsWith(c.language == 0x0804 ? QString::fromUtf8("注意：") : QString("Notice:")));
        // Where the style puts the group's frame and title.
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, group);
        const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
        const int lineY = group->mapTo(&page, frame.topLeft()).y();
        const int titleBottom = group->mapTo(&page, title.bottomLeft()).y();
        const int textTop = notice->geometry().top() + notice->contentsMargins().top();
        EXPECT_GT(textTop, std::max(lineY, titleBottom)) << "line " << lineY << " title " << titleBottom;
        // Every line of the notice shows (its closing line break adds none).
        const QRect n = notice->geometry();
        const QRect lines = notice->fontMetrics().boundingRect(QRect(0, 0, n.width(), 1000), Qt::TextWordWrap,
                                                               notice->text().trimmed());
        EXPECT_LE(lines.height(), n.height() - notice->contentsMargins().top());
        EXPECT_TRUE(group->geometry().contains(n));
        if (c.pageMask & 0x40) {
            EXPECT_LE(n.top() + lines.height(), page.ControlRect(diag_ids::Message).top());
        }
    }
    AppState.pageMask = 0xFF;
    AppState.language = 0x0409;
}
