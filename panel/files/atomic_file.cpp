/*
 * Writes a file through a temporary that is renamed over the target once complete, and reads a
 * regular file whole up to a byte limit. Both loop over partial transfers and retry calls
 * interrupted by a signal.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace panel {

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes)
{
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".tmp-XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix); // with the zero
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Mode and data are settled before the rename gives the file its final name.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.data());
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
    out.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file may grow after fstat.
        ok = out.size() <= maxBytes;
    }
    ::close(fd);
    return ok;
}

} // namespace panel
