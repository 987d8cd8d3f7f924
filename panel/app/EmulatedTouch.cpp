#include "EmulatedTouch.h"

#include "CalibrationWindow.h"
#include "DeviceEntry.h"
#include "PanelPage.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/hid/EmulatedBus.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace panel {

int CalibrationMouseFrame(int areaNumber, int picked, int frameCount)
{
    if (frameCount <= 0)
        return -1;
    if (picked >= 0 && picked < frameCount)
        return picked;
    return std::max(areaNumber, 0) % frameCount;
}

void InstallEmulatedMouseTouch(PanelHost& host)
{
    platform::hid::EmulatedBus::instance().setContactChooser([&host]() -> std::string {
        CalibrationWindow& win = CalibrationWindow::Instance();
        if (win.IsOpen()) {
            const std::vector<DeviceEntry*> entries = host.ComboEntries();
            const int k = CalibrationMouseFrame(win.areaNumber(), win.pickedFrame(), int(entries.size()));
            return k >= 0 && entries[size_t(k)] ? entries[size_t(k)]->path : std::string();
        }
        DeviceEntry* e = host.GetSelectedEntry();
        return e ? e->path : std::string();
    });
}

void MountEmulatedFramesOnPrimaryScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        emulator::panel::mountNamedFramesOn({g.x(), g.y(), g.width(), g.height()});
    }
}

} // namespace panel
