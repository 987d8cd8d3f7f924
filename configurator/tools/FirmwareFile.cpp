/*
 * Descrambles a firmware file, splits off its closing header and judges whether it fits a frame.
 * DecodeFirmware runs the keystream over all bytes after the seed, copies the header and sums the
 * image; the two checks then compare only those stored results. Decoding must therefore succeed
 * before a check means anything, as a refused file leaves the output as it was.
 */
#include "FirmwareFile.h"

#include <bit>
#include <cstdio>

#include "platform/bytes/LittleEndian.h"

namespace korvane::tools {

uint8_t FirmwareKeystream::NextKeystreamByte()
{
    uint8_t out = 0;
    for (int step = 0; step < 8; ++step) {
        // f_ toggles with the parity of the tapped bits and carries into the next step, so one
        // generator must run through the whole file in order. The first bit produced ends up as
        // bit 0 of the byte.
        f_ ^= uint32_t(std::popcount(r_ & tap_) & 1);
        out = uint8_t((out >> 1) | ((r_ & 1u) << 7));
        r_ = (f_ << 31) | (r_ >> 1);
    }
    return out;
}

uint32_t FirmwareHeader::field(size_t o) const
{
    return bytes::GetU32(bytes.data() + o);
}

void FirmwareHeader::setField(size_t o, uint32_t v)
{
    bytes::PutU32(bytes.data() + o, v);
}

std::string FirmwareHeader::ReleaseDate() const
{
    char text[96];
    std::snprintf(text, sizeof text, "%04dY-%02dM-%02dD-%02dH-%02dM", int(field(8)), int(field(12)), int(field(16)),
                  int(field(20)), int(field(24)));
    return text;
}

int DescrambleFirmware(std::span<const uint8_t> file, std::vector<uint8_t>& out, const FirmwareKeystreamConstants& c)
{
    if (file.size() < FirmwareMinFileSize || file.size() >= FirmwareMaxFileSize)
        return -1;
    const uint32_t seed = uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3];
    FirmwareKeystream ks(seed, c);
    out.resize(file.size() - FirmwareSeedSize);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = file[i + FirmwareSeedSize] ^ ks.NextKeystreamByte();
    return int(out.size());
}

bool DecodeFirmware(std::span<const uint8_t> file, DecodedFirmware& out, const FirmwareKeystreamConstants& c)
{
    if (DescrambleFirmware(file, out.data, c) < 0)
        return false;
    out.fileSize = file.size();
    // The size check guarantees at least 1024 bytes here, so neither this copy nor image() can
    // reach before the start; a 1028-byte file has an empty image and sum 0.
    std::copy(out.data.end() - FirmwareHeaderSize, out.data.end(), out.header.bytes.begin());
    uint32_t sum = 0;
    for (uint8_t b : out.image())
        sum += b;
    out.imageSum = sum;
    return true;
}

int64_t ExpectedModelId(bool isNew, int deviceType)
{
    if (isNew)
        return deviceType;
    // Type 0x96 becomes 22, which gives 18403 + 100 * 2 = 18603.
    const int t = deviceType & 0x7F;
    switch (t) {
    case 1: return 12024;
    case 2: return 11088;
    case 3: return 11206;
    case 4: return 10088;
    default: break;
    }
    // The generation bit (0x80) is not part of the type here either.
    if (t >= 20 && t <= 25)
        return 18403 + 100 * (t - 20);
    if (t >= 26 && t <= 31)
        return t + 18884;
    if (t >= 32 && t <= 47)
        return t + 18974;
    return -1;
}

static bool SizeAndSumOk(const DecodedFirmware& fw)
{
    if (fw.header.fileSize() != fw.fileSize)
        return false;
    // Without the marker the stored sum is ignored and the size alone decides.
    return fw.header.sumMarker() != FirmwareSumMarker || fw.header.imageSum() == fw.imageSum;
}

FirmwareCheck CheckFirmwareForFrame(const DecodedFirmware& fw, bool isNew, int deviceType)
{
    const int64_t expected = ExpectedModelId(isNew, deviceType);
    if (expected < 0)
        return FirmwareCheck::IdentificationError;
    if (fw.header.modelId() != expected || !SizeAndSumOk(fw))
        return FirmwareCheck::Mismatch;
    return FirmwareCheck::Ok;
}

bool CheckFirmwareForShow(const DecodedFirmware& fw, bool isNew)
{
    // The image sum is not compared here, so a file can pass for showing and still be a Mismatch
    // for a frame.
    if (fw.header.fileSize() != fw.fileSize)
        return false;
    const uint32_t id = fw.header.modelId();
    if (isNew)
        return id >= 10 && id <= 250;
    for (uint32_t known : {10088u, 11088u, 11206u, 12024u, 18403u, 18503u, 18603u, 18703u, 18803u, 18903u})
        if (id == known)
            return true;
    return false;
}

} // namespace korvane::tools
