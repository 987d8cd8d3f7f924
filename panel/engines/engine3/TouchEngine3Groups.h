// Failed emitter groups of the type-3 engine: beams listed together in a
// record of the scan pattern's "S" block that go dark together, frame after
// frame, while a record of the same group value does too, are re-learnt.
#pragma once

#include <cstdint>

namespace panel::engine::engine3 {

struct TouchEngine3Groups {
    // pattern + viewPart: the view part; markerList: offset (from pattern) of
    // the "S" block's count word, already checked by the set-up; table: one
    // {counter, value} pair per record; words: the beam words, beamCount of
    // them.
    static void Update(const uint8_t* pattern, uint32_t viewPart, uint32_t markerList, uint8_t* table, uint32_t* words,
                       uint32_t beamCount);
};

} // namespace panel::engine::engine3
