// Halvern's internals, for the library itself and its tests (tests link the
// static copy transport_halvern_core; nothing here is exported).
#pragma once

#include "platform/hid/HidBackend.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvern {

struct Classification {
    int type = 0;
    bool newGeneration = false;
};

struct VendorRow {
    uint16_t vendor;
    uint16_t product; // 0: any product
};
// The VendorTable itself (the udev rule grants exactly its rows).
std::span<const VendorRow> vendorTable();

// VendorTable: a row with this vendor and (any product or this product).
bool vendorMatch(uint16_t vendorId, uint16_t productId);

// OldDeviceTable, then NewDeviceTable: the first pattern that occurs in the
// manufacturer string. False when none does.
bool classifyManufacturer(std::u16string_view manufacturer, Classification& out);

// The whole admission of one interface: 64-byte input and output reports,
// usage 0 on page 0xFF00 or a vendor match, and a known manufacturer.
bool admit(const platform::hid::DeviceInfo& info, Classification& out);

// The transaction on the open frame, answer bounded by `buffer`.
// `requestLength` bytes of `buffer` are the request; `answerLength` gets
// the answer's length; `inAnswer` tells whether a failure came while the
// answer was read; `goneUnsent` whether the open node had left before any
// packet of the request went out.
int runTransaction(uint8_t command, std::span<uint8_t> buffer, size_t requestLength, size_t& answerLength, bool plain,
                   bool* inAnswer = nullptr, bool* goneUnsent = nullptr);

namespace testing {
// Replaces the 5000 ms read time-out that every open sets (0 restores it).
void setReadTimeoutMs(int ms);
// Replaces the 5000 ms wait for the frame's command lock (0 restores it).
void setLockWaitMs(int ms);
// The wait in force (5000 ms unless replaced).
int lockWaitMs();
} // namespace testing

} // namespace halvern
