// The tool dialogs the main window and the about box open. Each is filled
// in by the code that builds that dialog; a button whose tool is not there
// does nothing.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>

namespace korvane {

class CKorvaneDlg;

struct KorvaneTools {
    // targets: 4 or 9 (3 x 3); the dialog knows the generation of the frame.
    // True when a calibration was measured and the frame took it; `ended`:
    // the status of the frame command that ended it, 0 when none did.
    std::function<bool(CKorvaneDlg&, int targets, int& ended)> calibrate;
    std::function<void(CKorvaneDlg&)> hotKeys;
    std::function<void(CKorvaneDlg&)> options;
    // True when the viewer asks to be run once more.
    std::function<bool(CKorvaneDlg&)> tubeViewer;
    std::function<void(CKorvaneDlg&, int frameListEntries)> firmware;
    std::function<void(CKorvaneDlg&)> pairNum;
    // The command line's actions, run during the main window's start; it may end the window.
    std::function<void(CKorvaneDlg&)> handleCommandLine;
    // Factory dialogs the advanced options open (pen-width test and
    // configuration, factory presets, extension-port protocol).
    std::function<void(QWidget* owner)> penWidthTest;
    std::function<void(QWidget* owner)> penWidthConfig;
    std::function<void(QWidget* owner)> factoryPresets;
    std::function<void(QWidget* owner)> serialProtocol;
    // Saves a pair parameter block (either generation) as a parameter file.
    std::function<void(QWidget* owner, std::span<const uint8_t> pairBlock)> saveUpar;
};

KorvaneTools& Tools();

} // namespace korvane
