// A job's end: the Cancel of the main window's wait for a busy frame stops
// that job, its wait for the frame's lock included, so nothing reaches the
// frame when the other program lets it go right after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QTemporaryDir>

#include <array>
#include <functional>
#include <memory>

#include "../hotkeys/emu_frame.h"
#include "KorvaneAppTest.h"
#include "CKorvaneDlg.h"
#include "DialogUpdate.h"
#include "KorvaneFactoryTools.h"
#include "PairParamBlock.h"
#include "ParamFiles.h"
#include "QuennetFrame.h"
#include "platform/hid/EmulatedBus.h"

using namespace korvane;
using emulator::firstline::FrameState;

namespace {

struct Command {
    const char* name;
    // Runs the command; hold() makes the frame busy when the user would meet it.
    std::function<void(CKorvaneDlg&, const std::function<void()>& hold)> run;
};

// The firmware dialog's parameter file: its read of the frame's block.
void WriteParameterFile(bool isNew, const std::function<void()>& hold)
{
    std::vector<uint8_t> image;
    if (isNew) {
        std::array<uint8_t, tools::PairBlockSize> block{};
        tools::RepairPairParams(block, tools::RepairVariant::TubeCount);
        tools::SealPairBlock(block);
        image = tools::BuildUparImage(block);
    } else {
        std::array<uint8_t, tools::OldPairBlockSize> block{};
        tools::RepairOldPairParams(block, tools::RepairVariant::TubeCount);
        tools::SealOldPairBlock(block);
        image = tools::BuildUparImage(block);
    }
    const QTemporaryDir folder;
    const QString path = folder.filePath("p.upar");
    ASSERT_EQ(tools::WriteFileAtomic(path, image), 0);
    tools::DialogUpdate d(1, KorvaneToolsEnv());
    d.OnInitDialog();
    d.KillTimer(tools::DialogUpdate::PresenceTimer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.presenceBusy(); }, 20000));
    dynamic_cast<ui::RecordingPrompter&>(ui::prompter()).files.push_back(path);
    ASSERT_TRUE(d.Click(tools::DialogUpdate::ChooseFile));
    hold();
    ASSERT_TRUE(d.Click(tools::DialogUpdate::Upgrade));
}

// Commands that wait for their own job on the worker.
const Command kCommands[] = {
    {"DrawTestTouchSwitch", [](CKorvaneDlg& m, auto& hold) { hold(), (void)m.OnBnClickedDrawTest(); }},
    {"CalibrateTouchSwitch", [](CKorvaneDlg& m, auto& hold) { hold(), (void)m.OnBnClickedCalibrate(); }},
    {"FirmwareInformation", [](CKorvaneDlg& m, auto& hold) { hold(), m.OnBnClickedFirmware(); }},
    {"FirmwareDialogParameterRead",
     [](CKorvaneDlg& m, auto& hold) { WriteParameterFile(m.m_bNewGeneration, hold); }},
};

class CancelledCommand : public test::KorvaneAppTest,
                         public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void TearDown() override
    {
        Release();
        KorvaneAppTest::TearDown();
    }
    // Another program takes the frame's command lock and keeps it.
    void Hold()
    {
        auto& bus = platform::hid::EmulatedBus::instance();
        other = bus.open(bus.enumerate().at(0).path);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->lockDevice(0), 0);
    }
    void Release()
    {
        if (other)
            other->unlockDevice();
        other.reset();
    }
    std::shared_ptr<platform::hid::Device> other;
};

TEST_P(CancelledCommand, NothingReachesTheFrame)
{
    const Command& command = kCommands[std::get<0>(GetParam())];
    test::EmuFrame frame(std::get<1>(GetParam()));
    CKorvaneDlg main(Frame());
    // Its first reads done and its poll stopped: only the command asks the frame.
    main.OnInitDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
    main.PollTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.DeviceBusy(); }, 20000));
    main.KillTimer(0);
    const auto hold = [&] {
        Hold();
        frame.State([](FrameState& s) { s.log.clear(); });
    };
    // Once the wait box shows, Cancel; the other program lets go at once.
    bool cancelled = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!other)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->isVisible() && !cancelled) {
                auto* button = box->findChild<QPushButton*>();
                ASSERT_TRUE(button) << "the wait box has no Cancel";
                button->click();
                cancelled = true;
                Release();
            }
    });
    user.start(50);
    command.run(main, hold);
    user.stop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(cancelled) << "no wait box: " << prompter.messages().join(" | ").toStdString();
    EXPECT_EQ(frame.State([](FrameState& s) { return s.log.size(); }), 0u) << "a cancelled job sent its command";
    for (const QString& said : prompter.messages())
        EXPECT_FALSE(said.contains("Error")) << "said as the frame's failure: " << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, CancelledCommand,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCommands))), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kCommands[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_New" : "_Old");
                         });

} // namespace
