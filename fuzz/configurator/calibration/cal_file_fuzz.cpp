// The .cal reader: the check of either generation must never read outside
// the bytes, and an accepted file must decode and encode back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CalibrationSet.h"
#include "cal_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copy so the sanitizer catches any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    const std::span<const uint8_t> in(bytes);
    using korvane::CalFileCheck;

    if (korvane::CheckCalFile(in, true) == CalFileCheck::Ok) {
        const uint32_t count = bytes::GetU32(bytes.data() + 4);
        std::vector<uint8_t> out(bytes.size());
        std::memcpy(out.data(), bytes.data(), 8);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t o = korvane::CalibrationSet::kHeaderSize + korvane::CalibrationMatrix::kSize * i;
            korvane::CalibrationMatrix::Decode(bytes.data() + o).Encode(out.data() + o);
        }
        if (out != bytes)
            std::abort();
    }
    if (korvane::CheckCalFile(in, false) == CalFileCheck::Ok) {
        std::vector<uint8_t> out(bytes.size());
        out[0] = bytes[0];
        for (size_t o = 1; o < bytes.size(); o += korvane::TriangleCalRecord::kSize)
            korvane::TriangleCalRecord::Decode(bytes.data() + o).Encode(out.data() + o);
        if (out != bytes)
            std::abort();
    }
    return 0;
}
