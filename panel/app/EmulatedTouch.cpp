/*
 * Decides which emulated frame the mouse touches and words that choice for the calibration window.
 * The note and the contact chooser installed here both work the frame out anew on each call, with
 * the same function, from the window's area and picked key and the host's current list, so the
 * text and the touches agree. Both hold the host by reference, so it must outlive their use.
 */
#include "EmulatedTouch.h"

#include "CalibrationWindow.h"
#include "DeviceEntry.h"
#include "LangStrings.h"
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
    // More areas than frames start over: with 2 frames, area 2 gets 2 % 2 = frame 0. A negative
    // area counts as 0.
    return std::max(areaNumber, 0) % frameCount;
}

namespace {

// The table's "%d" and "%s" filled in order.
std::u16string Filled(std::u16string text, const std::vector<std::u16string>& args)
{
    size_t from = 0;
    for (const std::u16string& a : args) {
        const size_t d = text.find(u"%d", from), s = text.find(u"%s", from);
        // npos is the largest size_t, so the minimum is the earlier placeholder, and npos only
        // when neither is left.
        const size_t at = std::min(d, s);
        if (at == std::u16string::npos)
            break;
        text.replace(at, 2, a);
        // The search resumes behind the inserted text, so a "%d" inside a serial number is not
        // filled.
        from = at + a.size();
    }
    return text;
}

std::u16string Number(int n)
{
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

} // namespace

std::u16string CalibrationFrameNote(int frame, int frameCount, const std::u16string& serial)
{
    if (frame < 0 || frame >= frameCount)
        return {};
    // The serial number's field is padded with spaces.
    std::u16string name = serial;
    while (!name.empty() && (name.back() == u' ' || name.back() == 0))
        name.pop_back();
    std::u16string note = Filled(GetLangString(1502), {Number(frame + 1), Number(frameCount), name});
    if (frameCount > 1) {
        note += u'\n';
        // The digit keys end at 9, so with 12 frames the line still says 9.
        note += Filled(GetLangString(1503), {Number(std::min(frameCount, 9))});
    }
    return note;
}

void InstallEmulatedMouseTouch(PanelHost& host)
{
    CalibrationWindow::Instance().frameNote = [&host]() -> std::u16string {
        CalibrationWindow& win = CalibrationWindow::Instance();
        const std::vector<DeviceEntry*> entries = host.ComboEntries();
        const int k = CalibrationMouseFrame(win.areaNumber(), win.pickedFrame(), int(entries.size()));
        return k >= 0 && entries[size_t(k)] ? CalibrationFrameNote(k, int(entries.size()), entries[size_t(k)]->serial)
                                            : std::u16string();
    };
    platform::hid::EmulatedBus::instance().setContactChooser([&host]() -> std::string {
        CalibrationWindow& win = CalibrationWindow::Instance();
        if (win.IsOpen()) {
            const std::vector<DeviceEntry*> entries = host.ComboEntries();
            const int k = CalibrationMouseFrame(win.areaNumber(), win.pickedFrame(), int(entries.size()));
            // An open calibration does not fall back to the selected frame: without a usable entry
            // the path is empty.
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
