// Builds .hwf files for tests with a keystream written here bit by bit from
// the format's description, independent of the program's descrambler.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "FirmwareFile.h"

namespace korvane::tools::test {

// A second implementation of the keystream: the register as 32 bits, the
// feedback bit kept across steps and bytes, the first output bit in bit 0.
class RefKeystream {
public:
    explicit RefKeystream(uint32_t seed) : r_(seed) {}
    uint8_t Byte()
    {
        const uint32_t tap = FirmwareKeystreamConstants{}.tapMask;
        uint8_t out = 0;
        for (int step = 0; step < 8; ++step) {
            bool parity = false;
            for (int k = 0; k < 32; ++k)
                if ((tap >> k) & 1)
                    parity ^= r_[k];
            f_ ^= parity;
            out |= uint8_t(r_[0]) << step;
            r_ >>= 1;
            r_[31] = f_;
        }
        return out;
    }

private:
    std::bitset<32> r_;
    bool f_ = false;
};

struct Firmware {
    uint32_t version = 1307200, modelId = 70, marker = FirmwareSumMarker;
    int64_t sizeField = -1; // -1: the file's size
    int64_t sumField = -1;  // -1: the image's sum
    std::vector<uint8_t> image;
};

// D = prefix, image, header; the file = big-endian seed + D scrambled.
inline std::vector<uint8_t> MakeHwf(const Firmware& fw, uint32_t seedField, uint32_t keystreamSeed)
{
    std::vector<uint8_t> d(FirmwarePrefixSize + fw.image.size() + FirmwareHeaderSize, 0x5C);
    std::copy(fw.image.begin(), fw.image.end(), d.begin() + FirmwarePrefixSize);
    FirmwareHeader h;
    uint32_t sum = 0;
    for (uint8_t b : fw.image)
        sum += b;
    const size_t fileSize = 4 + d.size();
    const uint32_t fields[] = {fw.version, fw.modelId, 2025, 7, 9, 13, 5,
                               uint32_t(fw.sizeField < 0 ? fileSize : fw.sizeField), fw.marker,
                               uint32_t(fw.sumField < 0 ? sum : fw.sumField)};
    for (size_t i = 0; i < std::size(fields); ++i)
        h.setField(4 * i, fields[i]);
    std::copy(h.bytes.begin(), h.bytes.end(), d.end() - FirmwareHeaderSize);

    std::vector<uint8_t> file{uint8_t(seedField >> 24), uint8_t(seedField >> 16), uint8_t(seedField >> 8),
                              uint8_t(seedField)};
    RefKeystream ks(keystreamSeed);
    for (uint8_t b : d)
        file.push_back(b ^ ks.Byte());
    return file;
}

inline std::vector<uint8_t> SomeImage(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 37 + 11);
    return v;
}


} // namespace korvane::tools::test
