// Constants of the first frame line's protocol that must equal the frames'
// own: the two scramble tables, the new generation's command codes and the
// control block's wire size. Our defaults can be replaced by the file
// "protocol-constants.txt" in the program folder (see docs/protocol-constants.md).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

// Command codes of the new generation's operations; the old generation and
// the generation-neutral operations use the fixed codes of DeviceCommand.
struct NewGenerationCommands {
    uint8_t getTouchReport = 60;
    uint8_t setCalibration = 61;
    uint8_t getCalibration = 62;
    uint8_t getControlParam = 63;
    uint8_t setControlParam = 64;
    uint8_t getScreenParam = 65;
};

struct ProtocolConstants {
    std::array<uint8_t, 64> packetScramble{};  // entry 0 unused
    std::array<uint8_t, 128> infoScramble{};
    NewGenerationCommands newCommands;
    uint16_t controlParamWireSize = 256;       // ControlParamBlock bytes on the wire (at most 768)
};

// Our defaults, independent of any file.
const ProtocolConstants& defaultProtocolConstants();

// The constants in force: the defaults, overridden once per process by
// "protocol-constants.txt" beside the program when that file exists. A bad
// file is reported on stderr once per process (not once per library that
// loads it) and the defaults are kept.
const ProtocolConstants& protocolConstants();

// The constants from the file at `path` over the defaults: the defaults when
// it is missing; when it is no regular file, above the cap, unreadable or
// bad, that is said on stderr (naming the file) and the defaults are kept.
ProtocolConstants loadProtocolConstants(const std::string& path);
inline constexpr size_t kMaxProtocolConstantsBytes = 64 * 1024;

// Parses a constants file over `out` (which holds the values of keys the
// file does not name). On failure `out` is unchanged and `error` names the
// line and the fault.
bool parseProtocolConstants(std::string_view text, ProtocolConstants& out, std::string& error);

// Folder of the running program (from /proc/self/exe), without a trailing slash.
std::string programFolder();

inline constexpr const char* kProtocolConstantsFile = "protocol-constants.txt";

} // namespace protocol
