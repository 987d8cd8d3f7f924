// Where each engine keeps what the Sensors Performance view reads: the
// per-beam state array (offset in the work buffer and element size).
// Every bound engine has one specialisation; an engine without one would
// show levels but no beam states.
#pragma once

#include "EngineBindings.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine5Regions.h"
#include "TouchStatus.h"

#include <cstdint>

namespace panel::engine {

template <class E>
struct EngineStateAccess;

template <class E>
concept HasBeamStates = requires(const typename E::State& s) {
    { EngineStateAccess<E>::BeamStates(s) } -> std::convertible_to<uint32_t>;
    EngineStateAccess<E>::kBeamStride;
};

// The engine's list of touch records: the first record's offset in the work
// buffer and, from a record, the next one's (0 ends the list).
template <class E>
concept HasTouchList = requires(const typename E::State& s, const uint8_t* base) {
    { EngineStateAccess<E>::FirstTouch(s) } -> std::convertible_to<uint32_t>;
    { EngineStateAccess<E>::NextTouch(base, 0u) } -> std::convertible_to<uint32_t>;
};

// An engine whose touches leave no per-touch overlay items: the view's
// tracks follow its touch records (the common head) instead.
template <class E>
concept TracksFromTouchList = HasTouchList<E> && requires(const typename E::State& s, const uint8_t* base) {
    { EngineStateAccess<E>::Touch(base, 0u) } -> std::convertible_to<const TouchTrackHead&>;
    { EngineStateAccess<E>::Interval(s) } -> std::convertible_to<uint32_t>;
};

// An engine whose overlay items carry a touch's samples but not its output
// points: the view reads each touch's new points from its record.
template <class E>
concept PathFromTouchList = HasTouchList<E> && !TracksFromTouchList<E> && requires(const uint8_t* base, void (*fn)(int, int)) {
    EngineStateAccess<E>::NewPoints(base, 0u, fn);
};

template <class Track>
uint32_t NextTouchOf(const uint8_t* base, uint32_t off)
{
    return reinterpret_cast<const Track*>(base + off)->next.off;
}

template <class Track>
TouchStatus TouchStatusOf(const uint8_t* base, uint32_t off)
{
    const Track& t = *reinterpret_cast<const Track*>(base + off);
    return {t.state, t.id};
}

// An engine whose touch records the view can read the state and id of.
template <class E>
concept HasTouchStatus = HasTouchList<E> && requires(const uint8_t* base) {
    { EngineStateAccess<E>::Status(base, 0u) } -> std::same_as<TouchStatus>;
};

inline uint32_t PointOffset(uint32_t off) { return off; }
inline uint32_t PointOffset(Ref<PointNode> r) { return r.off; }

// The output points of a touch's last frame: from the first new one (kept
// in `pairs` once matching is over) to the newest.
template <class Track, class Fn>
void NewPointsOf(const uint8_t* b, uint32_t off, Fn&& fn)
{
    const Track& t = *reinterpret_cast<const Track*>(b + off);
    const uint32_t newest = PointOffset(t.points);
    if (!t.pairs || !newest)
        return;
    for (uint32_t p = t.pairs, n = 0;; ++n) {
        const auto& node = *reinterpret_cast<const PointNode*>(b + p);
        fn(node.x, node.y);
        if (p == newest || n >= 0x10000)
            break;
        p = node.next.off;
    }
}

template <>
struct EngineStateAccess<engine1::TouchEngine1> {
    static uint32_t BeamStates(const engine1::TouchEngine1::State& s) { return s.firstBeamState.off; }
    static uint32_t FirstTouch(const engine1::TouchEngine1::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine1::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine1::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

template <>
struct EngineStateAccess<engine4::TouchEngine4> {
    static uint32_t BeamStates(const engine4::TouchEngine4::State& s) { return s.firstBeam.off; }
    static uint32_t FirstTouch(const engine4::TouchEngine4::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine4::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine4::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

// Six-byte beam records; the first four bytes are the state word. Engine 5
// puts no per-touch items on the overlay, so the view follows its touch list.
template <>
struct EngineStateAccess<engine5::TouchEngine5> {
    static uint32_t BeamStates(const engine5::TouchEngine5::State& s) { return s.firstBeam.off; }
    static uint32_t FirstTouch(const engine5::TouchEngine5::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine5::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine5::TouchTrack>(b, off); }
    static const TouchTrackHead& Touch(const uint8_t* b, uint32_t off)
    {
        return *reinterpret_cast<const engine5::TouchTrack*>(b + off);
    }
    template <class Fn>
    static void NewPoints(const uint8_t* b, uint32_t off, Fn&& fn)
    {
        NewPointsOf<engine5::TouchTrack>(b, off, fn);
    }
    static uint8_t Interval(const engine5::TouchEngine5::State& s) { return s.frameInterval; }
    static constexpr int kBeamStride = 6;
};

template <>
struct EngineStateAccess<engine9::TouchEngine9> {
    static uint32_t BeamStates(const engine9::TouchEngine9::State& s) { return s.beams.off; }
    static uint32_t FirstTouch(const engine9::TouchEngine9::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine9::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine9::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

template <>
struct EngineStateAccess<engine7::TouchEngine7> {
    static uint32_t BeamStates(const engine7::TouchEngine7::State& s) { return s.beams.off; }
    static uint32_t FirstTouch(const engine7::TouchEngine7::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine7::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine7::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

template <>
struct EngineStateAccess<engine6::TouchEngine6> {
    static uint32_t BeamStates(const engine6::TouchEngine6::State& s) { return s.beams.off; }
    static uint32_t FirstTouch(const engine6::TouchEngine6::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine6::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine6::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

// Type 3 runs on the type 5 record with 4-byte beam words.
template <>
struct EngineStateAccess<engine3::TouchEngine3> {
    static uint32_t BeamStates(const engine5::TouchEngine5::State& s) { return s.firstBeam.off; }
    static uint32_t FirstTouch(const engine5::TouchEngine5::State& s) { return s.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine5::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine5::TouchTrack>(b, off); }
    static constexpr int kBeamStride = 4;
};

// Type 8 runs on the type 1/2 record: its beam states and touch list. Its
// overlay items carry no output points, so the view reads them from there.
template <>
struct EngineStateAccess<engine8::TouchEngine8> {
    static uint32_t BeamStates(const engine8::TouchEngine8::State& s) { return s.core.firstBeamState.off; }
    static uint32_t FirstTouch(const engine8::TouchEngine8::State& s) { return s.core.touches.off; }
    static uint32_t NextTouch(const uint8_t* b, uint32_t off) { return NextTouchOf<engine1::TouchTrack>(b, off); }
    static TouchStatus Status(const uint8_t* b, uint32_t off) { return TouchStatusOf<engine1::TouchTrack>(b, off); }
    template <class Fn>
    static void NewPoints(const uint8_t* b, uint32_t off, Fn&& fn)
    {
        NewPointsOf<engine1::TouchTrack>(b, off, fn);
    }
    static constexpr int kBeamStride = 4;
};

} // namespace panel::engine
