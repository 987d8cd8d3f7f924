// The calibration arithmetic of the panel program: four touched target
// positions of one area become the CalRect the frame stores, and a strip of
// shortcut icons touched at its two ends becomes its ButtonRect frame. Pure
// integer arithmetic with the frame's own truncations (stored frames were
// calibrated with them), except for the two angle helpers.
#pragma once

#include "panel/config/DeviceConfig.h"

#include <cstdint>

namespace panel {

struct CalSample {
    uint8_t calRectIndex = 0;
    uint8_t monitorIndex = 0;
    uint8_t rotation = 0; // degrees / 90
    int32_t monitorX = 0, monitorY = 0, monitorWidth = 0, monitorHeight = 0;
    int32_t areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    int8_t stretch[4] = {};
    int16_t extentX = 0, extentY = 0;
    // Targets 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    int16_t x[4] = {}, y[4] = {};
};

struct Point16 {
    int16_t x = 0, y = 0;
    bool operator==(const Point16&) const = default;
};

struct CalCorners {
    int16_t extentX = 0, extentY = 0;
    Point16 topLeft, topRight, bottomRight, bottomLeft;
};

// The six calibration values in the order of the records' last six fields.
struct TouchFrame {
    int16_t x = 0, y = 0, horDx = 0, horDy = 0, verDx = 0, verDy = 0;
    bool operator==(const TouchFrame&) const = default;
};

// The outer corners of the area the four targets span (they sit at one and
// three quarters of it).
CalCorners ExtrapolateCorners(const CalSample& in);
TouchFrame ComputeTouchFrame(const CalCorners& in);
// Always 0; the touch frame stays zero for an extent of 0 or less.
int16_t ComputeCalRect(const CalSample& in, CalRect& out);

// Direction of (dx, dy) on a y-down screen, counter-clockwise from +x, in [0, 360).
double VectorAngle(int dx, int dy);
// (length, 0) turned by angle degrees; returns x, writes y.
int RotateLength(int length, int& perpendicular, double angle);

struct StripCalInput {
    uint8_t AreaId = 0, ButtonPos = 0, ButtonRow = 0, ButtonCol = 0;
    uint16_t RectWidth = 0, RectHeight = 0;
    int16_t extentX = 0, extentY = 0;
    int16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;     // touched centres of the first and last icon
    int16_t cx1 = 0, cx2 = 0, cy1 = 0, cy2 = 0; // their design centres, 0.1 mm
};

// The strip's design centres from its first and last ButtonInfo.
void DesignCentres(const ButtonRect& rect, StripCalInput& in);
// Fills the header and the six calibration values (zero when unusable).
void MapShortcutRect(const StripCalInput& in, ButtonRect& out);

void SetTouchFrame(CalRect& r, const TouchFrame& f);
void SetTouchFrame(ButtonRect& r, const TouchFrame& f);

} // namespace panel
