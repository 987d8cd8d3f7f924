// Input of the Init fuzz targets: a 16-bit length of the settings record,
// the settings, then the scan pattern (cut to what is there). The engine
// context is set up over both as the host would, with a work buffer filled
// with the host's marker.
#pragma once

#include "EngineInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace initfuzz {

struct Input {
    std::vector<uint8_t> config;
    std::vector<uint8_t> pattern;
    std::vector<uint32_t> buffer;
    panel::engine::EngineContext context;

    // `data` holds at least two bytes.
    Input(const uint8_t* data, size_t size, size_t bufferBytes) : buffer(bufferBytes / 4)
    {
        const size_t configLength = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
        config.assign(data + 2, data + 2 + configLength);
        pattern.assign(data + 2 + configLength, data + size);
        std::memset(buffer.data(), 0x0F, bufferBytes);
        context.touchLimit = 10;
        context.scanPattern = pattern.data();
        context.scanPatternLength = uint32_t(pattern.size());
        context.packedConfig = config.data();
        context.packedConfigLength = uint32_t(config.size());
    }
    uint8_t* Buffer() { return reinterpret_cast<uint8_t*>(buffer.data()); }
    int32_t BufferSize() const { return int32_t(buffer.size() * 4); }
    // A frame's level for beam k: the pattern's bytes, shifted frame by frame.
    uint8_t Level(uint32_t k, int frame) const
    {
        return pattern.empty() ? 0 : uint8_t(pattern[(k * 7 + frame) % pattern.size()] + frame * 40);
    }
};

} // namespace initfuzz
