// One raw frame of beam levels as the program holds it; the data buffer
// belongs to the caller.
#pragma once

#include <cstdint>

namespace panel::engine {

struct ScanFrame {
    uint32_t timeStamp = 0;       // ms of the device
    uint16_t length = 0;          // beam data bytes received
    uint8_t flags = 255;
    uint32_t header[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}; // [0]: device status word
    uint32_t capacity = 0;        // bytes of the data buffer
    uint8_t* cursor = nullptr;
    uint8_t* data = nullptr;
};

} // namespace panel::engine
