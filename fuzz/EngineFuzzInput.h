// Fuzz input for the touch engines: the bytes repeat as a stream; the first
// ones edit a copy of a valid scan pattern and of the packed settings (each
// edit a 16-bit offset and the byte written there, the settings cut to a
// length), the rest make frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enginefuzz {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t Next() { return data[pos++ % size]; }

    // Up to 7 edits of the pattern, a settings length of 28..283 bytes and
    // up to 7 edits of the settings.
    void Mutate(std::vector<uint8_t>& pattern, std::vector<uint8_t>& config)
    {
        const int n = Next() % 8, m = Next() % 8;
        for (int i = 0; i < n; ++i) {
            const size_t at = (size_t(Next()) | size_t(Next()) << 8) % pattern.size();
            pattern[at] = Next();
        }
        config.resize(28 + Next(), 0);
        for (int i = 0; i < m; ++i) {
            const size_t at = (size_t(Next()) | size_t(Next()) << 8) % config.size();
            config[at] = Next();
        }
    }
    // Long time steps learn in a few frames (the timer step grows with them).
    int FrameCount() { return 4 + Next() % 24; }
};

} // namespace enginefuzz
