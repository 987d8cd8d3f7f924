// How the frame fuzz targets spoil a valid frame with their input: the
// input, repeated as needed, gives per frame a time-step byte, a header byte
// (status level or view flags), then one byte XOR'ed into each level; a time
// step of 0xFF cuts the frame's length to the next byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

class RepeatedInput {
public:
    RepeatedInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() { return size_ ? data_[pos_++ % size_] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct FrameSpoil {
    uint32_t step;  // ms after the last frame
    uint8_t header; // XOR'ed into the frame's header byte
};

inline FrameSpoil SpoilFrame(RepeatedInput& in, std::vector<uint8_t>& levels)
{
    const uint8_t step = in.Next();
    const uint8_t header = in.Next();
    for (uint8_t& level : levels)
        level ^= in.Next();
    if (step == 0xFF)
        levels.resize(std::min<size_t>(levels.size(), in.Next()));
    return {10u + step, header};
}

} // namespace fuzzing
