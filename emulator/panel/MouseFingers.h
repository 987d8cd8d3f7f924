// The mouse as fingers on an emulated panel frame: where a point of the
// desktop lies in the frame's scan-pattern coordinates, and the fingers on
// the frame (the one the held button makes and up to ten planted ones).
#pragma once

#include "panel/config/DeviceConfig.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace emulator::panel {

struct ScanPoint {
    int x = 0, y = 0;
    bool operator==(const ScanPoint&) const = default;
};

struct AreaRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A desktop pixel in scan-pattern coordinates. Raw (a frame in calibration
// mode): the frame spans the whole desktop. Otherwise through the first
// CalRect whose area holds the point, as the frame's touch input is placed:
// centre plus the horizontal and vertical half axes, in 0..32767 of the touch
// area (which starts at touch.x, touch.y). No CalRect with a touch frame: raw. Off every area: nothing.
std::optional<ScanPoint> DesktopToScan(double px, double py, const AreaRect& desktop, const ::panel::DeviceConfig* config,
                                       bool raw, const AreaRect& touch);

class MouseFingers {
public:
    static constexpr size_t kMaxPlanted = 10;
    struct Finger {
        uint8_t id = 0;
        int x = 0, y = 0;
        bool planted = false;
    };

    // The held button's finger: the first call after a lift starts a new
    // contact (a new id), later ones move it.
    void Hold(ScanPoint p);
    void Lift();
    bool holding() const { return live_.has_value(); }
    // Takes away a planted finger within `reach` of the point, or plants a
    // new one there while fewer than ten are planted. True when changed.
    bool Toggle(ScanPoint p, int reach);
    // Planted fingers first, then the held one.
    std::vector<Finger> fingers() const;
    size_t plantedCount() const { return planted_.size(); }

private:
    std::vector<Finger> planted_;
    std::optional<Finger> live_;
    uint8_t nextLive_ = 1;     // 1..200
    uint8_t nextPlanted_ = 0;  // ids 201..250
};

} // namespace emulator::panel
