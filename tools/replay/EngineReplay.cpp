/*
 * Drives one touch engine through the engine host and turns its private touch records into a
 * common ReportedTouch list. Load settles the settings and the device type, Step runs a frame and
 * refills the list through ReadTouches, and JsonLine prints what the last Step left there. The
 * order is therefore Load once, then Step and JsonLine for each frame. The device type ties this
 * together, since it alone decides which state record the context's pointer is cast to.
 */
#include "EngineReplay.h"

#include "EngineBindings.h"
#include "TouchEngine1.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine3.h"
#include "TouchEngine4.h"
#include "TouchEngine5.h"
#include "TouchEngine5Regions.h"
#include "TouchEngine6.h"
#include "TouchEngine7.h"
#include "TouchEngine8.h"
#include "TouchEngine9.h"
#include "TouchStatus.h"
#include "panel/config/DeviceConfig.h"
#include "panel/engine/ScanPattern.h"

#include <cstdio>

namespace replay {

using namespace panel::engine;

std::vector<uint8_t> ProgramDefaultSettings(uint8_t deviceType)
{
    panel::DeviceConfig config;
    panel::SetConfigDefaults(BindingFor(deviceType).modelLetter, config);
    panel::SetCalibrationDefaults(config);
    // Packed so that the defaults take the same form as settings recorded from a device, and Load
    // can treat both alike.
    return panel::PackConfig(config);
}

namespace {

// The first words of every engine's output-point node.
struct OutPoint {
    // Collect reads a track's point offset as a reference to this type, so x and y must stay two
    // 16-bit values in this order.
    int16_t x, y;
};

// Walks a touch list whose records carry state, id, x, y and the newest
// output point; engines differ only in their record type.
template <class Track, class PosFn, class OfferFn>
void Collect(const EngineArena& arena, Ref<Track> head, std::vector<ReportedTouch>& out, PosFn pos, OfferFn offered)
{
    // Links are arena references, not pointers; the walk ends when the arena resolves one to null,
    // which also covers an empty list.
    for (const Track* t = arena.at(head); t; t = arena.at(t->next)) {
        if (!TouchStatus{t->state, t->id}.Reported())
            continue;
        ReportedTouch r;
        r.id = t->id;
        r.state = t->state;
        pos(*t, r.x, r.y);
        // Start from the tracked position, so a touch without a new point still has usable output
        // coordinates and hasOutput stays false.
        r.outX = r.x;
        r.outY = r.y;
        // After tracking the engines name the first point they offer this
        // frame (none outside the calibration areas); the newest is the
        // position reported.
        if (const OutPoint* p = offered(*t) ? arena.at(Ref<OutPoint>(uint32_t(t->points.off))) : nullptr) {
            r.outX = p->x;
            r.outY = p->y;
            r.hasOutput = true;
        }
        out.push_back(r);
    }
}

template <class Track>
void XY(const Track& t, int& x, int& y)
{
    x = t.x;
    y = t.y;
}

} // namespace

bool ReadTouches(uint8_t type, const EngineContext& context, std::vector<ReportedTouch>& out)
{
    // Cleared before the checks, so a missing state or an unknown type leaves an empty list, not
    // the touches of an earlier call.
    out.clear();
    if (!context.state)
        return false;
    switch (type) {
    case 1: case 2: case 8: {
        // Engine 8 runs engine 1's stages on the core record that opens its state.
        auto& s = type == 8 ? static_cast<engine8::TouchEngine8State*>(context.state)->core
                            : *static_cast<engine1::TouchEngine1State*>(context.state);
        Collect(*s.arena, s.touches, out, XY<engine1::TouchTrack>, [](const engine1::TouchTrack& t) { return t.pairs != 0; });
        return true;
    }
    case 4: {
        auto& s = *static_cast<engine4::State*>(context.state);
        // The arena is reached through this object, which must stay in scope for the whole walk
        // below.
        const engine4::Engine e(s);
        Collect(e.arena, s.touches, out, XY<engine4::TouchTrack>, [](const engine4::TouchTrack& t) { return t.pairs != 0; });
        return true;
    }
    case 3: case 5: {
        // Engine 3 runs on engine 5's state record.
        auto& s = *static_cast<engine5::TouchEngine5State*>(context.state);
        const EngineArena& a = s.Arena();
        // The same walk as Collect, written out for this record: the list head is rewrapped from
        // its raw offset, and the points reference is converted directly.
        for (const engine5::TouchTrack* t = a.at(Ref<engine5::TouchTrack>(s.touches.off)); t; t = a.at(t->next)) {
            if (!TouchStatus{t->state, t->id}.Reported())
                continue;
            // Filled by position, so the order of ReportedTouch's fields matters here: id, state,
            // tracked x and y, output x and y, hasOutput.
            ReportedTouch r{t->id, t->state, t->x, t->y, t->x, t->y, false};
            if (const OutPoint* p = t->pairs ? a.at(Ref<OutPoint>(t->points)) : nullptr) {
                r.outX = p->x;
                r.outY = p->y;
                r.hasOutput = true;
            }
            out.push_back(r);
        }
        return true;
    }
    case 6: {
        auto& s = *static_cast<engine6::State*>(context.state);
        // Here the points reference itself tells whether there is a point; this reader consults no
        // separate count.
        Collect(
            s.arena(), s.touches, out,
            [](const engine6::TouchTrack& t, int& x, int& y) {
                x = t.posX;
                y = t.posY;
            },
            [](const engine6::TouchTrack& t) { return bool(t.points); });
        return true;
    }
    case 7: {
        // Engine 7 names its first new output point as engine 9 does.
        auto& s = *static_cast<engine7::State*>(context.state);
        Collect(
            s.arena(), s.touches, out,
            [](const engine7::TouchTrack& t, int& x, int& y) {
                x = t.baseX;
                y = t.baseY;
            },
            [](const engine7::TouchTrack& t) { return t.offers != 0; });
        return true;
    }
    case 9: {
        auto& s = *static_cast<engine9::State*>(context.state);
        Collect(
            *s.arena.get(), s.touches, out,
            [](const engine9::TouchTrack& t, int& x, int& y) {
                x = t.baseX;
                y = t.baseY;
            },
            [](const engine9::TouchTrack& t) { return t.offers != 0; });
        return true;
    }
    default:
        return false;
    }
}

bool EngineReplay::Load(std::span<const uint8_t> pattern, const DeviceSetup& setup)
{
    error_.clear();
    touches_.clear();
    touches_.reserve(256); // no allocation per frame (an engine keeps at most 255 ids)
    // The type is needed before the host has loaded anything, because the default settings depend
    // on it.
    type_ = ScanPatternDeviceType(pattern);
    settings_ = setup.packedSettings ? *setup.packedSettings : ProgramDefaultSettings(type_);
    EngineOptions o;
    o.workBufferRequest = setup.workBufferRequest;
    o.touchLimit = setup.touchLimit;
    // This is only a view of settings_. Keeping the bytes in a member rather than a local lets
    // them outlive this call; changing settings_ later could leave the view dangling.
    o.packedConfig = std::span<const uint8_t>(settings_);
    o.options = setup.options;
    o.groupOptions = setup.groupOptions;
    if (!host_.LoadScanPattern(pattern.data(), pattern.size(), &o)) {
        char text[96];
        std::snprintf(text, sizeof text, "%s (engine result %u)", HostResultText(host_.LastResult()),
                      host_.LastInitResult());
        error_ = text;
        return false;
    }
    // From here on the host's own description decides the type, and Step picks the touch reader by
    // it. After a refused load type_ keeps the value read from the pattern.
    type_ = host_.Description().deviceType;
    return true;
}

uint8_t EngineReplay::Step(ScanFrame& frame)
{
    // Cleared before feeding, so a frame the host refuses leaves no touches of the previous frame
    // behind.
    touches_.clear();
    if (!host_.FeedFrame(frame))
        return engineresult::kNothing;
    const uint8_t result = host_.ProcessFrame();
    // The reader's verdict is dropped: without a context, or with a type it does not know, the
    // frame simply shows no touches while the engine's result is still returned.
    if (host_.Context())
        ReadTouches(type_, *host_.Context(), touches_);
    return result;
}

// The touches come from the last Step, while index, time and result come from the caller, so call
// this before stepping the next frame.
std::string EngineReplay::JsonLine(size_t frameIndex, uint32_t timeStamp, uint8_t result) const
{
    std::string line;
    // Holds one piece at a time, not the line. The longest touch entry has 39 fixed characters and
    // six numbers of up to 11 characters with 32-bit ints, 105 in all, so a new field needs this
    // size checked again.
    char part[128];
    std::snprintf(part, sizeof part, "{\"frame\":%zu,\"time\":%u,\"result\":%u,\"touches\":[", frameIndex, timeStamp,
                  result);
    line += part;
    for (size_t i = 0; i < touches_.size(); ++i) {
        const ReportedTouch& t = touches_[i];
        // The comma goes in front of each entry but the first, so none trails; a frame without
        // touches ends as "touches":[]}.
        std::snprintf(part, sizeof part, "%s{\"id\":%d,\"x\":%d,\"y\":%d,\"state\":%d,\"ox\":%d,\"oy\":%d}",
                      i ? "," : "", t.id, t.x, t.y, t.state, t.outX, t.outY);
        line += part;
    }
    line += "]}";
    return line;
}

} // namespace replay
