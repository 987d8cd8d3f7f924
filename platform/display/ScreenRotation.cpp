/*
 * Gives a screen's rotation in degrees, matching it against the RandR list under xcb and asking Qt
 * on other platforms. The one-argument form fetches a new list on each call, from the replacement
 * source if one is set.
 */
#include "ScreenRotation.h"

#include <QGuiApplication>
#include <QScreen>
#include <mutex>

namespace platform::display {

namespace {

std::mutex sourceMutex;
std::function<std::vector<RandrOutput>()>& source()
{
    static std::function<std::vector<RandrOutput>()> s;
    return s;
}

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Brings negative angles into range, -90 to 270; anything but a quarter turn becomes 0.
int normalise(int degrees)
{
    degrees = (degrees % 360 + 360) % 360;
    return degrees % 90 ? 0 : degrees;
}

} // namespace

int ScreenRotationDegrees(const QScreen* screen, const std::vector<RandrOutput>& outputs)
{
    if (!screen)
        return 0;
    if (onX11()) {
        // Qt's value is wrong here (no native orientation); the CRTC is right.
        const QRect g = screen->geometry();
        return MatchOutputRotation(screen->name().toStdString(), g.x(), g.y(), g.width(), g.height(), outputs)
            .value_or(0);
    }
    return normalise(screen->angleBetween(screen->nativeOrientation(), screen->orientation()));
}

std::vector<RandrOutput> CurrentRandrOutputs()
{
    {
        // The lock is held while the source runs, so a source that calls back into this function
        // or SetRandrOutputSource would deadlock.
        std::lock_guard g(sourceMutex);
        if (source())
            return source()();
    }
    return onX11() ? QueryRandrOutputs() : std::vector<RandrOutput>{};
}

// An empty function brings the real query back.
void SetRandrOutputSource(std::function<std::vector<RandrOutput>()> s)
{
    std::lock_guard g(sourceMutex);
    source() = std::move(s);
}

int ScreenRotationDegrees(const QScreen* screen)
{
    return ScreenRotationDegrees(screen, CurrentRandrOutputs());
}

} // namespace platform::display
