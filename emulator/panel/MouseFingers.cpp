/*
 * Maps desktop points to scan-pattern coordinates and keeps the fingers the mouse has put on the
 * frame. DesktopToScan holds no state; its result goes to Hold or Toggle, which change the held
 * finger and the planted ones independently, and fingers() joins both into a copy. Nothing here
 * locks, so the owner must serialise the calls.
 */
#include "MouseFingers.h"

#include <algorithm>
#include <cmath>

namespace emulator::panel {

namespace {

// Rounds first, then limits to start .. start + size - 1: with start 10 and size 5, 14.6 becomes
// 15 and then 14. A size below 1 counts as 1, since std::clamp needs an upper bound not below the
// lower.
int Clamp(double v, int start, int size)
{
    return std::clamp(int(std::lround(v)), start, start + std::max(size, 1) - 1);
}

} // namespace

std::optional<ScanPoint> DesktopToScan(double px, double py, const AreaRect& desktop, const ::panel::DeviceConfig* config,
                                       bool raw, const AreaRect& touch)
{
    const auto rawPoint = [&]() -> std::optional<ScanPoint> {
        if (desktop.width <= 0 || desktop.height <= 0)
            return std::nullopt;
        const double fx = (px - desktop.x) / desktop.width, fy = (py - desktop.y) / desktop.height;
        if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1)
            return std::nullopt;
        return ScanPoint{Clamp(touch.x + fx * touch.width, touch.x, touch.width),
                         Clamp(touch.y + fy * touch.height, touch.y, touch.height)};
    };
    if (raw || !config)
        return rawPoint();
    bool anyFrame = false;
    const int count = std::min<int>(config->CalRectCount, int(config->CalRects.size()));
    for (int i = 0; i < count; ++i) {
        const ::panel::CalRect& r = config->CalRects[size_t(i)];
        if (!(r.TouchHorCoordinateDx | r.TouchHorCoordinateDy) || !(r.TouchVerCoordinateDx | r.TouchVerCoordinateDy))
            continue;
        // Set before the area is checked, so a touch frame with an empty area still rules out the
        // raw fallback.
        anyFrame = true;
        if (r.VirtualCoordinateWidth <= 0 || r.VirtualCoordinateHeight <= 0)
            continue;
        const double u = (px - r.VirtualCoordrdinateX) / r.VirtualCoordinateWidth;
        const double v = (py - r.VirtualCoordrdinateY) / r.VirtualCoordinateHeight;
        if (u < 0 || u >= 1 || v < 0 || v >= 1)
            continue;
        // -1 .. 1 across the area along each half axis.
        const double a = 2 * u - 1, b = 2 * v - 1;
        // With centre 16384 and horizontal half axis (16384, 0), u = 0.75 gives a = 0.5 and tx =
        // 24576, about three quarters of the touch width.
        const double tx = r.TouchCoordinateX + a * r.TouchHorCoordinateDx + b * r.TouchVerCoordinateDx;
        const double ty = r.TouchCoordinateY + a * r.TouchHorCoordinateDy + b * r.TouchVerCoordinateDy;
        return ScanPoint{Clamp(touch.x + tx * touch.width / 32767.0, touch.x, touch.width),
                         Clamp(touch.y + ty * touch.height / 32767.0, touch.y, touch.height)};
    }
    if (!anyFrame)
        return rawPoint();
    return std::nullopt;
}

void MouseFingers::Hold(ScanPoint p)
{
    if (!live_) {
        live_ = Finger{nextLive_, p.x, p.y, false};
        // Runs 1 .. 200 and back to 1, clear of the planted ids from 201, because updateFingers in
        // PanelFrame tells fingers apart by id alone.
        nextLive_ = uint8_t(nextLive_ % 200 + 1);
        return;
    }
    live_->x = p.x;
    live_->y = p.y;
}

void MouseFingers::Lift() { live_.reset(); }

bool MouseFingers::Toggle(ScanPoint p, int reach)
{
    // Compares squared distances, the edge of the reach included; of several fingers in reach the
    // one planted earliest goes.
    const auto near = std::find_if(planted_.begin(), planted_.end(), [&](const Finger& f) {
        const double dx = f.x - p.x, dy = f.y - p.y;
        return dx * dx + dy * dy <= double(reach) * reach;
    });
    if (near != planted_.end()) {
        planted_.erase(near);
        return true;
    }
    if (planted_.size() >= kMaxPlanted)
        return false;
    // Ids 201..250 in turn, skipping any still planted.
    for (int k = 0; k < 50; ++k) {
        const uint8_t id = uint8_t(201 + nextPlanted_);
        nextPlanted_ = uint8_t((nextPlanted_ + 1) % 50);
        if (std::none_of(planted_.begin(), planted_.end(), [&](const Finger& f) { return f.id == id; })) {
            planted_.push_back({id, p.x, p.y, true});
            return true;
        }
    }
    return false;
}

std::vector<MouseFingers::Finger> MouseFingers::fingers() const
{
    std::vector<Finger> out = planted_;
    if (live_)
        out.push_back(*live_);
    return out;
}

} // namespace emulator::panel
