// The transport calls the command library stands on. The shared library binds
// them to Halvern; unit tests bind them to an in-process frame.
#pragma once

#include <cstdint>

namespace quennet {

class Transport {
public:
    virtual ~Transport() = default;
    virtual int open(int index) = 0;
    virtual int close() = 0;
    // Closes but keeps the frame as the choice; a transport without one
    // frame to keep just closes.
    virtual int release() { return close(); }
    virtual int command(uint8_t command, uint8_t* data, int* len) = 0;
    virtual int getInfo(uint16_t ids[2]) = 0;
    virtual int scan(uint8_t* list, uint8_t* count) = 0;
    virtual int isNewVersion(uint8_t* isNew) = 0;
};

// Defined once per link: by the Halvern binding in libQuennet.so, by the test
// harness in unit tests.
Transport& defaultTransport();

} // namespace quennet
