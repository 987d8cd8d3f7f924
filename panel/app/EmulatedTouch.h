// Brelvik with emulated panel frames (TOUCHFRAME_EMULATE): the mouse on the
// calibration window stands in for a finger on every emulated panel frame.
#pragma once

#include <QPoint>
#include <QRect>

namespace panel {

// The frame point of a screen point when the frame spans the whole desktop.
QPoint DesktopToFrame(QPoint screen, const QRect& desktop, int extentX, int extentY);
// Routes the calibration window's mouse contacts to the emulated panel
// frames on the emulated bus.
void InstallEmulatedMouseTouch();

} // namespace panel
