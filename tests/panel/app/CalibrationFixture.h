// Two emulated panel frames under Brelvik's main window, and the touches a
// user makes on the calibration window's targets, played through the frames.
#pragma once

#include "emulator/panel/PanelFrame.h"
#include "panel/app/AppState.h"
#include "panel/app/CDlgShutcutConfig.h"
#include "panel/app/CDlgTools.h"
#include "panel/app/CDlgTuning.h"
#include "panel/app/COrvathPanelDlg.h"
#include "panel/app/CalibrationWindow.h"
#include "panel/app/ShortcutIcons.h"
#include "panel/device/report_protocol.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace calibration_test {

using emulator::panel::PanelFrame;

inline QApplication& app()
{
    QApplication* a = &tf_test::TestApp("Brelvik");
    return *a;
}

class TwoFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        bus.unplugAll();
        for (const char* name : {"S5-left", "K1-right"}) {
            const std::string path = bus.plug(emulator::panel::makePanelFrame(name));
            frames.push_back(std::dynamic_pointer_cast<PanelFrame>(bus.find(path)));
        }
    }
    void TearDown() override
    {
        dlg.reset();
        panel::CHidDevice::SetLockWait(0);
        bus.unplugAll();
        panel::CalibrationWindow::Instance().monitorSource = nullptr;
    }

    void open()
    {
        dlg = std::make_unique<panel::COrvathPanelDlg>(bus, services);
        dlg->sleep = [](int) {};
        ASSERT_TRUE(dlg->Create());
        page()->sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10 + 1)); };
        QTest::qWait(50);
    }
    panel::CDlgTuning* page() const { return static_cast<panel::CDlgTuning*>(dlg->page(panel::PageCalibration)); }
    // Which frame an entry of the combo box is.
    std::shared_ptr<PanelFrame> frameOf(const panel::DeviceEntry& e) const
    {
        for (const auto& f : frames)
            if (QString::fromStdU16String(e.serial).startsWith(QString::fromStdString(f->config().serial)))
                return f;
        return nullptr;
    }
    void select(int comboIndex)
    {
        auto* combo = dlg->control<QComboBox>(panel::main_ids::Devices);
        combo->setCurrentIndex(comboIndex);
        page()->OnDeviceSelected();
    }
    // Makes the command lock of `which` frames (before the window opens
    // them) the flock of one node file, which a child process can hold, and
    // shortens the lock wait; the node's path.
    std::string lockByNodeFile(const std::vector<std::shared_ptr<PanelFrame>>& which)
    {
        const std::string node = QFile::encodeName(nodeDir.path() + "/hidraw-node").toStdString();
        QFile file(QString::fromStdString(node));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        for (const auto& f : which)
            f->setNodeFile(node);
        panel::CHidDevice::SetLockWait(300);
        return node;
    }
    panel::DeviceConfig stored(PanelFrame& f) const
    {
        const auto bytes = f.block(panel::CmdConfig);
        panel::DeviceConfig c;
        EXPECT_GT(panel::UnpackConfig(bytes.data(), bytes.size(), &c), 0);
        return c;
    }

    // Touch and hold a target until the window takes it, then lift.
    static bool press(PanelFrame& f, uint8_t id, int x, int y)
    {
        auto& s = panel::CalibrationWindow::Instance().session();
        const int area = s.x() * 7919 + s.y(), target = s.targetIndex();
        f.setContacts(std::vector<PanelFrame::Contact>{{id, 1, int16_t(x), int16_t(y)}});
        const bool taken = QTest::qWaitFor(
            [&] { return s.state() != 0 || s.x() * 7919 + s.y() != area || s.targetIndex() != target; }, 10000);
        f.setContacts(std::vector<PanelFrame::Contact>{{id, 2, int16_t(x), int16_t(y)}});
        QTest::qWait(120);
        f.setContacts(std::vector<PanelFrame::Contact>{});
        return taken;
    }
    // The four targets at the quarter points of the frame's touch area.
    static bool calibrateArea(PanelFrame& f, uint8_t firstId)
    {
        const auto [w, h] = f.touchExtents();
        const int xs[4] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4}, ys[4] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
        for (int i = 0; i < 4; ++i)
            if (!press(f, uint8_t(firstId + i), xs[i], ys[i]))
                return false;
        return true;
    }

    // A left strip of four icons (12 x 9 mm, spacing 20) in every frame's
    // record: configured and saved, never calibrated.
    void storeLeftStrip()
    {
        panel::DeviceConfig c;
        panel::SetConfigDefaults('S', c);
        panel::SetCalibrationDefaults(c);
        c.ButtonRectCount = 1;
        panel::SideLayout l;
        l.buttonPos = panel::PosLeft;
        l.count = 4;
        l.widthMm = 12;
        l.heightMm = 9;
        for (int k = 0; k < l.count; ++k) {
            l.spacingMm.push_back(k + 1 < l.count ? 20 : 0);
            l.actions.push_back({false, uint8_t(panel::KeyCombination | panel::KeyCtrl), u"", 0, 0, 0, 0x16, 0x1E});
        }
        ASSERT_TRUE(panel::StoreSide(l, c.ButtonRects[0]));
        for (auto& f : frames)
            f->setBlock(panel::CmdConfig, panel::PackConfig(c));
    }

    // The shortcut dialog on the selected frame: Icons Calibration, the
    // presses `press` makes on the shown progress window (once the frame
    // reports raw coordinates), then OK. True when `press` ran to its end.
    bool calibrateIconsAndSave(const std::function<void(panel::CDlgShutcutProgress&)>& press)
    {
        auto f = frameOf(*dlg->GetSelectedEntry());
        bool ran = false;
        page()->onShortcutShown = [&](panel::CDlgShutcutConfig& d) {
            d.onProgressShown = [&](panel::CDlgShutcutProgress& p) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
                ASSERT_TRUE(QTest::qWaitFor([&] { return (f->workMode() & 7) == 3; }, 10000)); // raw coordinates
                press(p);
                ran = !::testing::Test::HasFatalFailure();
            };
            d.Click(panel::shortcut_ids::Calibration); // ends by itself 2 s after the last point
            prompter.shown.clear();
            d.Click(panel::shortcut_ids::Ok);
            if (d.isVisible())
                d.OnCancel();
        };
        page()->Click(panel::tuning_ids::Shortcuts);
        return ran;
    }

    // The Advanced page with the frame's own pattern chosen for an update (a
    // .tpx file in `dir`), its Update button enabled; null when it is not.
    panel::CDlgTools* toolsReadyToUpdate(PanelFrame& f, const QTemporaryDir& dir)
    {
        const QString tpx = dir.path() + "/pattern.tpx";
        const std::vector<uint8_t> own = f.block(panel::CmdScanPattern);
        QFile file(tpx);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(own.data()), qint64(own.size())) != qint64(own.size())) {
            ADD_FAILURE() << "the pattern file was not written";
            return nullptr;
        }
        file.close();
        auto* tools = static_cast<panel::CDlgTools*>(dlg->page(panel::PageAdvanced));
        tools->sleep = [](int) {};
        prompter.files.push_back(tpx);
        if (!tools->Click(panel::tools_ids::TpxBrowse) || !tools->IsControlEnabled(panel::tools_ids::UpdateButton))
            return nullptr;
        return tools;
    }

    platform::hid::EmulatedBus& bus = platform::hid::EmulatedBus::instance();
    std::vector<std::shared_ptr<PanelFrame>> frames;
    platform::RecordingServiceControl services;
    ui::RecordingPrompter prompter;
    std::unique_ptr<panel::COrvathPanelDlg> dlg;
    QTemporaryDir nodeDir;
};

} // namespace calibration_test
