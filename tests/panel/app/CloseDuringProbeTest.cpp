// The main window closed while the device worker probes a frame another
// program holds (listed without its identity, asked again every second):
// the interface thread must not wait for the frame, closing included.
#include <gtest/gtest.h>

#include "CalibrationFixture.h"
#include "../../support/LockHolder.h"
#include "../../support/TicksDuring.h"

using namespace panel;
using namespace calibration_test;

namespace {

struct EscapeRow;

class CloseDuringProbe : public TwoFrames {
protected:
    // Runs an update or import, presses Escape on its progress window while
    // it waits for the frame, and checks that the interface thread never
    // waited for the frame and what is said.
    void escapeDuringTheWait(const EscapeRow& row);
    // One frame, whose lock a child process can take (`holdFirst`: taken
    // before it comes); the window open on it. The frame's node file.
    std::string openOnOneFrame(std::unique_ptr<tf_test::LockHolder>* holdFirst = nullptr)
    {
        bus.unplugAll();
        frames[0] = std::dynamic_pointer_cast<PanelFrame>(emulator::panel::makePanelFrame("S5-left"));
        std::string node = lockByNodeFile({frames[0]});
        if (holdFirst)
            *holdFirst = std::make_unique<tf_test::LockHolder>(node);
        bus.plug(frames[0]);
        open();
        return node;
    }
};

// A frame another program holds as it comes is listed without its identity
// and asked again every second on the device worker. The main window closed
// during such a probe: the interface thread must not wait for the frame.
TEST_F(CloseDuringProbe, CloseDuringAProbeOfABusyFrameDoesNotWaitForIt)
{
    std::unique_ptr<tf_test::LockHolder> other;
    openOnOneFrame(&other);
    ASSERT_TRUE(other->held());
    ASSERT_EQ(dlg->ComboEntries().size(), 1u);
    // A lock wait of a real frame's order for the probes from now on.
    CHidDevice::SetLockWait(4000);
    QTest::qWait(1500); // the identify timer has posted a probe, which waits
    const int64_t stall = tf_test::LongestStallDuring([&] { dlg.reset(); });
    EXPECT_LE(stall, 1000) << "the close waited " << stall << " ms for the frame on the interface thread";
}

} // namespace

#include "panel/app/CDlgAbout.h"
#include "panel/app/LangStrings.h"

#include <QProgressDialog>

namespace {

// The About page's factory reset on a frame another program holds: the user
// presses Cancel on the wait box, and the other program lets the frame go
// soon after. Either the reset is stopped at its next command (nothing
// written), or what it did is said: never a write to flash without a word.
TEST_F(CloseDuringProbe, CancelledFactoryResetIsStoppedOrSaid)
{
    const std::string node = openOnOneFrame();
    PanelFrame& f = *frames[0];
    ASSERT_TRUE(dlg->GetSelectedEntry());
    CHidDevice::SetLockWait(4000);
    auto other = std::make_unique<tf_test::LockHolder>(node);
    ASSERT_TRUE(other->held());
    bool cancelled = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && !cancelled) {
                cancelled = true;
                emit box->canceled();
                // The other program lets go a moment later.
                QTimer::singleShot(300, [&] { other.reset(); });
            }
    });
    user.start(20);
    const std::vector<uint8_t> before = f.written(CmdConfig);
    prompter.shown.clear();
    auto* about = static_cast<CDlgAbout*>(dlg->page(PageAbout));
    dlg->OnStatusText(0, 0);
    about->OnFactoryReset();
    ASSERT_TRUE(cancelled) << "the wait showed its box";
    QTest::qWait(3000); // the job on the worker ends meanwhile
    user.stop();
    const bool written = f.written(CmdConfig) != before && !f.written(CmdConfig).empty();
    const QString status = QString::fromStdU16String(dlg->statusLine().Text());
    QStringList boxes = prompter.messages();
    boxes.removeAll(QString::fromStdU16String(GetLangString(251)));
    EXPECT_FALSE(written && status.isEmpty() && boxes.isEmpty())
        << "the cancelled factory reset wrote the frame's flash and nothing says so";
}

} // namespace

#include "panel/app/AppState.h"
#include "platform/files/AtomicFile.h"

#include <cerrno>

namespace {

// A Korean window says the system's reason for a refused path or an unsaved
// report in Korean too, not in English.
TEST(KoreanReasons, SystemReasonsAreKorean)
{
    const uint16_t before = AppState.language;
    AppState.language = LangKorean;
    for (const int err : {EACCES, ENOSPC, EROFS, int(platform::kRefusedNotRegular)}) {
        const QString reason = QString::fromStdU16String(SystemReasonText(err));
        bool hangul = false;
        for (const QChar c : reason)
            hangul = hangul || (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3);
        EXPECT_TRUE(hangul) << "error " << err << ": " << reason.toStdString();
    }
    AppState.language = before;
}

} // namespace

#include "panel/app/CDlgProgress.h"
#include "panel/app/CDlgSettings.h"
#include "panel/app/CDlgTools.h"
#include "panel/app/ConfigImport.h"
#include "panel/app/FirmwareUpdate.h"

#include <atomic>

namespace {

// The user's end (Escape) of an update or import while it waits for the
// frame: another program holds it, or it does not answer a write.
struct EscapeRow {
    const char* name;
    bool import;        // the configuration import, else the update
    bool silentAtWrite; // the frame does not answer the write after work mode 0 (the update), else it is busy
    uint32_t said;      // the status line afterwards
};

void CloseDuringProbe::escapeDuringTheWait(const EscapeRow& row)
{
    const std::string node = openOnOneFrame();
    PanelFrame& f = *frames[0];
    PanelPage* page = nullptr;
    int button = 0;
    QTemporaryDir dir;
    std::function<void(std::function<void(CDlgProgress&)>)> hook;
    if (row.import) {
        auto* settings = static_cast<CDlgSettings*>(dlg->page(PageConfiguration));
        settings->sleep = [](int) {};
        ASSERT_TRUE(settings->Click(settings_ids::ExportButton));
        ASSERT_TRUE(settings->heldExport());
        page = settings;
        button = settings_ids::ImportButton;
        hook = [settings](std::function<void(CDlgProgress&)> h) { settings->onProgressShown = std::move(h); };
    } else {
        CDlgTools* tools = toolsReadyToUpdate(f, dir);
        ASSERT_TRUE(tools);
        page = tools;
        button = tools_ids::UpdateButton;
        hook = [tools](std::function<void(CDlgProgress&)> h) { tools->onProgressShown = std::move(h); };
    }
    const std::vector<uint8_t> pattern = f.block(CmdScanPattern), config = f.block(CmdConfig);
    const int mode = f.workMode();
    CHidDevice::SetLockWait(4000);
    std::unique_ptr<tf_test::LockHolder> other;
    // Waiting: the frame held by another program, or its write after
    // work mode 0 unanswered (a 20 s wait for its announcement).
    std::atomic<bool> waiting{!row.silentAtWrite};
    if (row.silentAtWrite) {
        f.setObserver([&f, &waiting](uint8_t command, uint32_t argument) {
            if (command == CmdWorkMode && argument == 8 && !waiting.exchange(true))
                f.injectFault(emulator::panel::Fault::Silence, 1);
        });
    } else {
        other = std::make_unique<tf_test::LockHolder>(node);
        ASSERT_TRUE(other->held());
    }
    bool escaped = false;
    QTimer user;
    hook([&](CDlgProgress& p) {
        QObject::connect(&user, &QTimer::timeout, &p, [&p, &escaped, &waiting, &user] {
            if (!waiting)
                return;
            user.stop();
            QTimer::singleShot(300, &p, [&p, &escaped] {
                escaped = true;
                QTest::keyClick(&p, Qt::Key_Escape);
            });
        });
        user.start(20);
    });
    prompter.shown.clear();
    dlg->OnStatusText(0, 0);
    const int64_t stall = tf_test::LongestStallDuring([&] { page->Click(button); });
    f.setObserver({});
    QTest::qWait(100); // the status the job posted
    ASSERT_TRUE(escaped);
    EXPECT_LE(stall, 1000) << "the interface thread waited " << stall << " ms for the job's thread";
    EXPECT_EQ(QString::fromStdU16String(dlg->statusLine().Text()).toStdString(),
              QString::fromStdU16String(GetLangString(row.said)).toStdString());
    EXPECT_TRUE(prompter.messages().isEmpty()) << prompter.messages().join('|').toStdString();
    // Nothing went into the frame's flash, and its mode is what it was
    // (the update's mode 0 put back to 255).
    EXPECT_EQ(f.block(CmdScanPattern), pattern);
    EXPECT_EQ(f.block(CmdConfig), config);
    EXPECT_EQ(f.workMode(), row.silentAtWrite ? (255 & 7) | 8 : mode);
}

// An update of the frame's scan pattern while another program holds the
// frame: the user presses Escape on its progress window. The interface
// thread must not then wait for the update's thread.
TEST_F(CloseDuringProbe, EscapeOnTheUpdatesProgressDoesNotWaitForTheFrame)
{
    escapeDuringTheWait({"UpdateOfABusyFrame", false, false, kUpdateDeclinedText});
}

// The same for an update whose frame does not answer its pattern write
// (mode 0 put back; the frame may hold part of the update), and for the
// configuration import into a busy frame.
class EscapeOnProgress : public CloseDuringProbe, public ::testing::WithParamInterface<EscapeRow> {};

TEST_P(EscapeOnProgress, EndsTheJobWithoutWaitingAndSaysWhatTheFrameHolds) { escapeDuringTheWait(GetParam()); }

const EscapeRow kEscapeRows[] = {
    {"UpdateSilentAtItsPatternWrite", false, true, kUpdateStoppedText},
    {"ImportIntoABusyFrame", true, false, uint32_t(kImportStoppedText)},
};

INSTANTIATE_TEST_SUITE_P(CloseDuringProbe, EscapeOnProgress, ::testing::ValuesIn(kEscapeRows),
                         [](const ::testing::TestParamInfo<EscapeRow>& i) { return std::string(i.param.name); });

} // namespace
