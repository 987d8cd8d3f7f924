#include "EmulatedTouch.h"

#include "CalibrationWindow.h"
#include "emulator/panel/PanelFrame.h"
#include "platform/hid/EmulatedBus.h"

#include <QGuiApplication>
#include <QScreen>

namespace panel {

QPoint DesktopToFrame(QPoint p, const QRect& desktop, int extentX, int extentY)
{
    const auto map = [](int v, int start, int size, int extent) {
        if (size <= 0)
            return 0;
        return int(std::clamp<int64_t>(int64_t(v - start) * extent / size, 0, extent - 1));
    };
    return {map(p.x(), desktop.x(), desktop.width(), extentX), map(p.y(), desktop.y(), desktop.height(), extentY)};
}

void InstallEmulatedMouseTouch()
{
    CalibrationWindow::Instance().mouseContact = [id = uint8_t(1)](bool down, QPoint screen) mutable {
        auto& bus = platform::hid::EmulatedBus::instance();
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        for (const auto& d : bus.enumerate()) {
            auto frame = std::dynamic_pointer_cast<emulator::panel::PanelFrame>(bus.find(d.path));
            if (!frame)
                continue;
            const auto [w, h] = frame->touchExtents();
            const QPoint at = DesktopToFrame(screen, desktop, w, h);
            frame->setContacts(std::vector<emulator::panel::PanelFrame::Contact>{
                {id, uint8_t(down ? 1 : 2), int16_t(at.x()), int16_t(at.y())}});
        }
        // Each press is a new contact.
        if (!down)
            id = uint8_t(id % 200 + 1);
    };
}

} // namespace panel
