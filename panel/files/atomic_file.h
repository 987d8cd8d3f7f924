// The panel program's file access, on the one writer and reader every
// program uses.
#pragma once

#include "platform/files/AtomicFile.h"

#include <cstdint>
#include <span>
#include <string>

namespace panel {

// Temporary file beside `path`, flushed and renamed into place, keeping the
// target's mode and links. false (and the old file untouched) on failure,
// with the system's errno in `error` when given.
inline bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, int* error = nullptr)
{
    const int err = platform::WriteFileAtomic(path, bytes);
    if (error)
        *error = err;
    return err == 0;
}
// Reads a whole regular file of at most maxBytes; false when it cannot.
inline bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes)
{
    return platform::ReadFileCapped(path, maxBytes, out) == platform::ReadStatus::Ok;
}

} // namespace panel
