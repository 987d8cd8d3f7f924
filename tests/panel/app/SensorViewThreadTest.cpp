// The Sensors Performance view's frame thread against scripted arrivals,
// removals, mode toggles and closes (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include "panel/app/AppState.h"
#include "panel/app/CDlgView.h"
#include "panel/app/FirmwareUpdate.h"
#include "panel/app/LangStrings.h"
#include "platform/bytes/LittleEndian.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/hid/EmulatedBus.h"
#include "ui/RecordingPrompter.h"
#include "../../support/OpenedPanelFrame.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace panel;

namespace {

class OneFrameHost : public PanelHost {
public:
    DeviceEntry* GetSelectedEntry() override { return entry.get(); }
    DeviceEntry* SelectedEntryForWorker() override { return entry.get(); }
    std::vector<DeviceEntry*> ComboEntries() override
    {
        return entry ? std::vector<DeviceEntry*>{entry.get()} : std::vector<DeviceEntry*>{};
    }
    void PostStatusText(uint16_t, uint8_t, int32_t) override {}
    void NextPage() override {}
    void PreviousPage() override {}

    // A frame of `type`; `serial` names it (empty: one of its own per type).
    void Arrive(platform::hid::EmulatedBus& bus, uint8_t type, const std::string& serial = {})
    {
        emulator::panel::PanelFrameConfig c;
        c.serial = serial.empty() ? "K" + std::to_string(type) + "THREAD" : serial;
        c.deviceType = type;
        frame = std::make_shared<emulator::panel::PanelFrame>(c);
        entry = std::make_unique<DeviceEntry>();
        ASSERT_TRUE(test_support::PlugAndOpen(bus, frame, *entry));
        entry->serial = std::u16string(c.serial.begin(), c.serial.end());
    }
    void Leave()
    {
        frame->unplug();
        entry.reset();
    }

    std::shared_ptr<emulator::panel::PanelFrame> frame;
    std::unique_ptr<DeviceEntry> entry;
};

bool WaitFrames(CDlgView& v, int n)
{
    const int start = v.framesJudged();
    return QTest::qWaitFor([&] { return v.framesJudged() >= start + n; }, 30000);
}

// Brelvik's settings without log prompts, every page, an empty bus and
// boxes recorded, not shown.
class SensorViewThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        tf_test::TestApp("Brelvik");
        AppState.options = 0;
        AppState.pageMask = 0xFF;
        bus.unplugAll();
        prompter.emplace();
    }
    void TearDown() override { bus.unplugAll(); }

    platform::hid::EmulatedBus& bus = platform::hid::EmulatedBus::instance();
    std::optional<ui::RecordingPrompter> prompter;
};

} // namespace

TEST_F(SensorViewThread, ArriveRemoveToggleClose)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The view's own frame leaves and comes back (another type after an
        // update): the view takes only that frame again.
        const std::string serial = "KTHREAD" + std::to_string(round);
        OneFrameHost host;
        host.Arrive(bus, round == 1 ? 9 : 1, serial);
        {
            CDlgView view(host, 0x0409);
            view.sleep = [](int) {};
            ASSERT_TRUE(view.Create());
            view.show();
            ASSERT_TRUE(WaitFrames(view, 5));
            view.ToggleMode();
            EXPECT_EQ(view.viewMode(), 2);
            std::vector<ui::TouchContact> touch(1);
            touch[0].pos = QPointF(100, 100);
            view.OnTouch(touch);
            view.ToggleMode();
            ASSERT_TRUE(WaitFrames(view, 3));
            // Removal while frames run, then a new frame arrives.
            view.OnDevRemoved(host.entry->index);
            host.Leave();
            QTest::qWait(20);
            host.Arrive(bus, 4, serial);
            view.OnDevArrived();
            ASSERT_TRUE(WaitFrames(view, 3));
            // A removal while the drawing test holds the frame loop.
            view.ToggleMode();
            view.OnDevRemoved(host.entry->index);
            host.Leave();
            EXPECT_EQ(view.viewMode(), 1);
            host.Arrive(bus, 1, serial);
            view.OnDevArrived();
            ASSERT_TRUE(WaitFrames(view, 2));
            if (round == 2)
                view.ToggleMode();  // closed from the drawing test
            view.OnCancel();
        }
        bus.unplugAll();
    }
}

// A view opened on a frame it cannot know again (no serial, or busy and not
// yet identified when it came) takes nothing back once that frame left: it
// says its frame was removed, and another frame plugged is neither switched
// to its mode nor judged (before: taken as by a view opened without a
// frame). A view opened without a frame still takes the one selected.
TEST_F(SensorViewThread, AFrameWithoutSerialIsNotReplacedByAnother)
{
    const struct {
        const char* what;
        std::optional<std::u16string> serial; // none: opened without a frame
        bool takes;
    } cases[] = {
        {"no serial", u"", false},
        {"busy at its arrival, not identified", kUnknownSerial, false},
        {"opened without a frame", std::nullopt, true},
    };
    const QString removed = QString::fromStdU16String(GetLangString(kViewFrameRemovedText));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneFrameHost host;
        if (c.serial) {
            host.Arrive(bus, 1, "OWNFRAME");
            host.entry->serial = *c.serial;
        }
        {
            CDlgView view(host, 0x0409);
            view.sleep = [](int) {};
            ASSERT_TRUE(view.Create());
            view.show();
            if (c.serial) {
                ASSERT_TRUE(WaitFrames(view, 3));
                view.OnDevRemoved(host.entry->index);
                host.Leave();
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.shownCentred() == removed; }, 10000));
            }
            host.Arrive(bus, 4, "ANOTHER");
            EXPECT_EQ(host.frame->workMode(), -1);
            const int judged = view.framesJudged();
            view.OnDevArrived();
            // Taken, the frame is switched to the view's mode at once.
            const bool taken = QTest::qWaitFor(
                [&] { return host.frame->workMode() != -1 && view.framesJudged() >= judged + 2; },
                c.takes ? 30000 : 1500);
            EXPECT_EQ(taken, c.takes);
            if (!c.takes) {
                EXPECT_EQ(host.frame->workMode(), -1);
                EXPECT_EQ(view.framesJudged(), judged);
                EXPECT_EQ(view.shownCentred(), removed);
            }
            view.OnCancel();
        }
        bus.unplugAll();
    }
}

// An arrival is handed to the frame thread, not waited for: the window goes
// on while the thread is held inside a request of a frame that takes its time.
TEST_F(SensorViewThread, ArrivalDoesNotWaitForARequestInProgress)
{
    OneFrameHost host;
    host.Arrive(bus, 1);
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool armed = false, open = false;
        std::atomic<bool> entered{false}, timedOut{false};
    } hold;
    host.frame->setObserver([&hold](uint8_t, uint32_t) {
        std::unique_lock l(hold.m);
        if (!hold.armed || hold.entered)
            return;
        hold.entered = true;
        if (!hold.cv.wait_for(l, std::chrono::seconds(3), [&] { return hold.open; }))
            hold.timedOut = true;
    });
    {
        CDlgView view(host, 0x0409);
        view.sleep = [](int) {};
        ASSERT_TRUE(view.Create());
        view.show();
        ASSERT_TRUE(WaitFrames(view, 3));
        {
            std::lock_guard l(hold.m);
            hold.armed = true;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.entered.load(); }, 5000));
        view.OnDevArrived(); // the thread is inside the held request
        {
            std::lock_guard l(hold.m);
            hold.open = true;
        }
        hold.cv.notify_all();
        EXPECT_FALSE(hold.timedOut) << "the arrival waited for the frame thread";
        ASSERT_TRUE(WaitFrames(view, 3)) << "the thread took the frame again";
        view.OnCancel();
    }
    host.frame->setObserver(nullptr);
}

// A frame that holds no pattern gets the no-pattern panel and its Error
// verdict; one whose block is larger than a frame takes (one byte over
// 2 MiB) is said to hold a pattern that cannot be read, never "no pattern".
// Every type; neither judges a frame.
TEST_F(SensorViewThread, APatternBlockOverTwoMiBIsUnreadableNotNone)
{
    const QString unreadable =
        "The frame's scan pattern cannot be read (larger than 2 MiB). Write a TPX file to it with Update.";
    for (uint8_t type = 1; type <= 9; ++type)
        for (const bool tooLarge : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << (tooLarge ? ", over 2 MiB" : ", none"));
            OneFrameHost host;
            host.Arrive(bus, type);
            std::vector<uint8_t> held;
            if (tooLarge) {
                held = host.frame->block(CmdScanPattern);
                held.resize(kMaxScanPatternFile + 1, 0);
                bytes::PutU32(&held[2], uint32_t(held.size()));
            }
            host.frame->setBlock(CmdScanPattern, held);
            {
                CDlgView view(host, 0x0409);
                view.sleep = [](int) {};
                ASSERT_TRUE(view.Create());
                view.show();
                EXPECT_TRUE(QTest::qWaitFor([&] {
                    return tooLarge ? view.shownCentred() == unreadable
                                    : view.shownCentred().isEmpty() && view.shownResult() == engine::TestResult::Error;
                }, 10000)) << view.shownCentred().toStdString();
                EXPECT_EQ(view.framesJudged(), 0);
                view.OnCancel();
            }
            host.Leave();
        }
}
