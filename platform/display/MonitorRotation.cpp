/*
 * Turns RandR rotation bits into degrees and picks the output that shows a given monitor. A name
 * match wins at once, whatever its geometry; otherwise outputs are compared by exact position and
 * size.
 */
#include "MonitorRotation.h"

namespace platform::display {

int RandrRotationDegrees(uint16_t rotation)
{
    // The mask drops reflections: 18 (2 + 16) gives 90.
    switch (rotation & (RandrRotate0 | RandrRotate90 | RandrRotate180 | RandrRotate270)) {
    case RandrRotate90: return 90;
    case RandrRotate180: return 180;
    case RandrRotate270: return 270;
    default: return 0;
    }
}

std::optional<int> MatchOutputRotation(const std::string& name, int x, int y, int width, int height,
                                       const std::vector<RandrOutput>& outputs)
{
    if (!name.empty())
        for (const auto& o : outputs)
            if (o.name == name)
                return RandrRotationDegrees(o.rotation);
    std::optional<int> found;
    for (const auto& o : outputs) {
        if (o.x != x || o.y != y || o.width != width || o.height != height)
            continue;
        const int degrees = RandrRotationDegrees(o.rotation);
        // Mirrored outputs that disagree leave the rotation unknown.
        if (found && *found != degrees)
            return std::nullopt;
        found = degrees;
    }
    return found;
}

} // namespace platform::display
