// Beam update of the type-3 engine: 8-bit levels, a baseline and a floor
// per beam, graded depth 0..128, and the re-learn of all beams when too
// many are partly shadowed. The rest of the type-3 engine is not built yet;
// these stages work on its 4-byte beam words directly.
#pragma once

#include <cstdint>

namespace panel::engine::engine3 {

// Beam word: bits 0..7 baseline, 8..15 floor, 16..23 timer, 24..31 flags.
namespace beam3 {
inline constexpr uint32_t kShadowed = 0xC0000000u;  // blocked | strong
inline constexpr uint32_t kBlocked = 0x80000000u;
inline constexpr uint32_t kStrong = 0x40000000u;
inline constexpr uint32_t kNotLearned = 0x20000000u;
inline constexpr uint32_t kUnlisted = 0x10000000u;
inline constexpr uint32_t kHeld = 0x08000000u;
inline constexpr uint32_t kFloorReached = 0x04000000u;
inline constexpr uint32_t kWeak = 0x02000000u;
inline constexpr uint32_t kFalling = 0x01000000u;

inline uint8_t Baseline(uint32_t w) { return uint8_t(w); }
inline uint8_t Floor(uint32_t w) { return uint8_t(w >> 8); }
inline uint8_t Timer(uint32_t w) { return uint8_t(w >> 16); }
inline uint32_t Make(uint32_t flags, uint8_t timer, uint8_t floor, uint8_t baseline)
{
    return (flags & 0xFF000000u) | uint32_t(timer) << 16 | uint32_t(floor) << 8 | baseline;
}
} // namespace beam3

struct BeamCounts {
    uint32_t partial = 0;  // partly shadowed beams (35 < depth < 80, level above 20)
    uint32_t other = 0;
};

struct TouchEngine3Beams {
    // Replaces each level byte by the beam's depth; returns the counts the
    // re-learn decision reads.
    static BeamCounts UpdateBeams(uint32_t* words, uint8_t* levels, uint32_t n, uint8_t interval, uint8_t grade);
    // Every beam back to "not learned" (the unlisted bit stays).
    static void RelearnBeams(uint32_t* words, uint32_t n);
    // The re-learn window after a frame: true when the beams were re-learnt
    // (the caller then drops touches in states 0 and 1 and lifts state 2).
    // A window of 0xFFFFFFFF (AutoReset off) never re-learns.
    static bool RelearnStep(uint32_t& window, const BeamCounts& c, uint8_t interval, uint32_t* words, uint32_t n);
};

} // namespace panel::engine::engine3
