// Whole-file writes that either land completely or leave the old file alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace panel {

// Writes to a temporary file beside `path`, flushes it to disk and renames
// it into place. false (and the old file untouched) when any step fails.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);
// Reads a whole regular file of at most maxBytes; false when it cannot.
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes);

} // namespace panel
