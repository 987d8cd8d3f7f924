// Monitor rotation as the display server knows it. Under X11 Qt 5 reports
// no native orientation, so QScreen::angleBetween(nativeOrientation(),
// orientation()) reads a 90-degree monitor as 0 and a 270-degree one as 180;
// the rotation comes from the RandR CRTC of the output that shows the
// monitor instead. This part is Qt-free: the bit mapping and the matching.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::display {

// RandR rotation bits (randr.h): one of the four rotations, plus reflections.
enum RandrBits : uint16_t {
    RandrRotate0 = 1,
    RandrRotate90 = 2,
    RandrRotate180 = 4,
    RandrRotate270 = 8,
    RandrReflectX = 16,
    RandrReflectY = 32,
};

// One enabled output with its CRTC (geometry in desktop pixels, already
// turned, i.e. a 1080x1920 CRTC for a 1920x1080 panel at 90 degrees).
struct RandrOutput {
    std::string name; // "DP-1": Qt's xcb screens carry the same name
    int x = 0, y = 0, width = 0, height = 0;
    uint16_t rotation = RandrRotate0;
};

// Degrees counter-clockwise as RandR counts them (0, 90, 180, 270).
// Reflection bits are ignored: the calibration handles turns only, and a
// mirrored monitor is calibrated by its touches like any other. A value
// without exactly one rotation bit reads as 0.
int RandrRotationDegrees(uint16_t rotation);

// The rotation of the monitor called `name` at that geometry: the output of
// that name; else the one output whose CRTC has exactly that geometry
// (several outputs mirroring one area count only when they agree).
// Nothing when no output matches.
std::optional<int> MatchOutputRotation(const std::string& name, int x, int y, int width, int height,
                                       const std::vector<RandrOutput>& outputs);

// The enabled outputs of the X server named by $DISPLAY (its first screen);
// empty without X, without RandR 1.2 or on any error.
std::vector<RandrOutput> QueryRandrOutputs(const char* displayName = nullptr);

} // namespace platform::display
