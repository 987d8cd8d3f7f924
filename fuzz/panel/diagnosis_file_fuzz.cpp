// Diagnosis files read back by our tools: the whole-file reader and the
// streaming one must agree on every input, and neither expands a file.
#include "panel/files/DiagnosisRecorder.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto whole = panel::ReadDiagnosisFile(std::span<const uint8_t>(data, size));
    if (whole && whole->frames.size() > size / panel::kFrameRecordHeader)
        __builtin_trap(); // more frames than the bytes can hold
    const int fd = ::memfd_create("tdx", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    panel::DiagnosisStream stream;
    std::string error;
    const bool opened = stream.Open("/proc/self/fd/" + std::to_string(fd), error);
    size_t frames = 0;
    bool cut = false;
    if (opened) {
        panel::DiagnosisFrame f;
        while (stream.NextFrame(f, error)) {
            if (whole && (frames >= whole->frames.size() || f.data != whole->frames[frames].data))
                __builtin_trap();
            ++frames;
        }
        cut = !error.empty();
    }
    ::close(fd);
    // Both accept exactly the same files, with the same frames.
    if (bool(whole) != (opened && !cut) || (whole && frames != whole->frames.size()))
        __builtin_trap();
    return 0;
}
