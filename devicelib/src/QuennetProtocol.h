// Command codes and protocol values the command library uses.
#pragma once

#include "ProtocolConstants.h"

#include <cstdint>

namespace quennet::protocol {

// Fixed codes of the packet protocol.
inline constexpr uint8_t cmdDeviceType = 0;
inline constexpr uint8_t cmdTouchPoint = 38;
inline constexpr uint8_t cmdOldScreenParam = 40;
inline constexpr uint8_t cmdOldSetControlParam = 41;
inline constexpr uint8_t cmdOldGetControlParam = 42;
inline constexpr uint8_t cmdPair = 45;
inline constexpr uint8_t cmdArea = 46;
inline constexpr uint8_t cmdGetStore = 50;
inline constexpr uint8_t cmdSetStore = 51;
inline constexpr uint8_t cmdSetHotKeyBar = 52;
inline constexpr uint8_t cmdGetHotKeyBar = 53;
inline constexpr uint8_t cmdExtCmdList = 54;
inline constexpr uint8_t cmdIapData = 180;
inline constexpr uint8_t cmdIapFinish = 181;
inline constexpr uint8_t cmdDebugText = 182;
inline constexpr uint8_t cmdTracePoints = 183;
inline constexpr uint8_t cmdOldCalRead = 185;
inline constexpr uint8_t cmdOldCalWrite = 198;
inline constexpr uint8_t cmdOldTouchReport = 199;
inline constexpr uint8_t cmdReadInfo = 201;
inline constexpr uint8_t cmdWriteInfo = 202;
inline constexpr uint8_t cmdAlgorithm = 208;

inline constexpr uint8_t listCountRequest = 0xFF; // list protocol: ask for the count

// Values the frames define come from the shared protocol constants (our
// defaults, or the site's file beside the program).
inline const ::protocol::NewGenerationCommands& newCodes() { return ::protocol::protocolConstants().newCommands; }
inline const uint8_t* infoScrambleTable() { return ::protocol::protocolConstants().infoScramble.data(); }
inline unsigned controlParamWireSize() { return ::protocol::protocolConstants().controlParamWireSize; }

} // namespace quennet::protocol
