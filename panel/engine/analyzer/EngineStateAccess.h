// Where each engine keeps what the Sensors Performance view reads: the
// per-beam state array (offset in the work buffer and element size).
// An engine joins with one specialisation; engines without one show levels
// but no beam states.
#pragma once

#include "EngineBindings.h"

#include <cstdint>

namespace panel::engine {

template <class E>
struct EngineStateAccess;

template <class E>
concept HasBeamStates = requires(const typename E::State& s) {
    { EngineStateAccess<E>::BeamStates(s) } -> std::convertible_to<uint32_t>;
    EngineStateAccess<E>::kBeamStride;
};

template <>
struct EngineStateAccess<engine1::TouchEngine1> {
    static uint32_t BeamStates(const engine1::TouchEngine1::State& s) { return s.firstBeamState.off; }
    static constexpr int kBeamStride = 4;
};

template <>
struct EngineStateAccess<engine4::TouchEngine4> {
    static uint32_t BeamStates(const engine4::TouchEngine4::State& s) { return s.firstBeam.off; }
    static constexpr int kBeamStride = 4;
};

// Six-byte beam records; the first four bytes are the state word.
template <>
struct EngineStateAccess<engine5::TouchEngine5> {
    static uint32_t BeamStates(const engine5::TouchEngine5::State& s) { return s.firstBeam.off; }
    static constexpr int kBeamStride = 6;
};

template <>
struct EngineStateAccess<engine9::TouchEngine9> {
    static uint32_t BeamStates(const engine9::TouchEngine9::State& s) { return s.beams.off; }
    static constexpr int kBeamStride = 4;
};

template <>
struct EngineStateAccess<engine6::TouchEngine6> {
    static uint32_t BeamStates(const engine6::TouchEngine6::State& s) { return s.beams.off; }
    static constexpr int kBeamStride = 4;
};

} // namespace panel::engine
