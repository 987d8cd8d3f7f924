// Small helpers shared by the panel settings program and its engine host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace panel {

// CRC-32/MPEG-2 over bytes (polynomial 0x04C11DB7, initial 0xFFFFFFFF,
// not reflected, no final XOR).
uint32_t Crc32Mpeg2(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu);
// The same CRC over `count` 32-bit words read little-endian from `data`,
// each fed most significant bit first.
uint32_t Crc32Words(const uint8_t* data, size_t count);

// Local time as hhmmss; the local date as yyyymmdd into *date when given.
uint32_t LocalDateTime(uint32_t* date);
// Creates the directory unless a directory of that name exists; always true.
bool EnsureDirectory(const std::string& path);
// Cuts the path at its last separator that is not its first character.
void TrimToFolder(std::string& path);
// A to Z lowered.
std::u16string LowerCaseCopy(std::u16string_view source);
// A device serial as part of a file name: the padding of its 15-character
// field trimmed, then every character but letters, digits, '_' and '-'
// replaced by '_' (a serial may hold '/', ':' or '*').
std::u16string SerialForFileName(std::u16string_view serial);
// Wide (UTF-32) text to UTF-16 with a terminating zero; returns the units
// written including the zero (only counted when destination is null).
size_t CopyWideToU16(const wchar_t* source, char16_t* destination);
// Four dotted decimal numbers, first in the high byte; 0 on any error.
uint32_t ParseIPv4(std::string_view text);
// A monotonic millisecond clock, low 32 bits.
uint32_t QpcMilliseconds();

// UTF-8 <-> UTF-16 for names and lines; invalid input becomes U+FFFD.
std::u16string Utf8ToU16(std::string_view text);
std::string U16ToUtf8(std::u16string_view text);

} // namespace panel
