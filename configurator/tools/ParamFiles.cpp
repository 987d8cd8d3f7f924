/*
 * Converts .upar and .wpar parameter data between file bytes, raw pair blocks and WparFields, and
 * wraps the bounded read and the atomic write of such files. The parsers work on bytes already in
 * memory, so a caller reads with ReadFileBounded first and then parses; DialogUpdate takes this
 * path before it changes a frame. WparFields is the common form between the layout of a pair block
 * and the different layout of a .wpar file. Nothing here keeps state between calls.
 */
#include "ParamFiles.h"

#include <cerrno>

#include <QFile>
#include <QFileInfo>
#include "platform/files/AtomicFile.h"
#include <algorithm>

namespace korvane::tools {

std::vector<uint8_t> BuildUparImage(std::span<const uint8_t> block)
{
    std::vector<uint8_t> image(UparFileSize, 0);
    std::copy_n(block.begin(), std::min(block.size(), UparFileSize), image.begin());
    return image;
}

void UparToBlock(std::span<const uint8_t> file, std::span<uint8_t> block)
{
    // A 50-byte file into a 128-byte block copies 50 bytes and zeroes the other 78, so no old
    // block content survives.
    const size_t n = std::min(file.size(), block.size());
    std::copy_n(file.begin(), n, block.begin());
    std::fill(block.begin() + n, block.end(), uint8_t(0));
}

bool UparBlockValid(std::span<const uint8_t> file, bool isNew)
{
    const size_t size = isNew ? PairBlockSize : OldPairBlockSize;
    // The size test has to come first: the reads of byte 0 and of the closing word below rely on a
    // whole block being there.
    if (file.size() < size || file.size() > UparFileSize)
        return false;
    // The sum alone passes any all-zero file: the block starts with its magic.
    if (file[0] != (isNew ? PairMagic : OldPairMagic))
        return false;
    // For a new block of 128 bytes, the word at 126 is compared with the sum of bytes 0..125;
    // zeros after the block are not summed.
    return Get16(file, size - 2) == ByteSum16(file, size - 2);
}

WparFields WparFromPairBlock(ConstPairBlock b)
{
    WparFields f;
    f.mode = Get16(b, pp::PenMode);
    f.a = Get16(b, pp::PenA);
    f.b = Get16(b, pp::PenB);
    f.c = Get16(b, pp::PenC);
    f.d = Get16(b, pp::PenD);
    f.vendorId = Get16(b, pp::VendorId);
    f.productId = Get16(b, pp::ProductId);
    f.protocol = b[pp::ExtProtocol];
    return f;
}

// Changes only these fields and leaves the closing sum stale, so the block must be sealed again
// before it is sent, as DialogUpdate::writeWpar does.
void ApplyWpar(PairBlock b, const WparFields& f)
{
    Put16(b, pp::PenMode, f.mode);
    Put16(b, pp::PenA, f.a);
    Put16(b, pp::PenB, f.b);
    Put16(b, pp::PenC, f.c);
    Put16(b, pp::PenD, f.d);
    Put16(b, pp::VendorId, f.vendorId);
    Put16(b, pp::ProductId, f.productId);
    b[pp::ExtProtocol] = f.protocol;
}

bool ResetInvalidPenFields(WparFields& f)
{
    // 30000 itself is accepted, 30001 is not. One bad value replaces all five pen fields, while
    // the USB identity and protocol stay as they were.
    if ((f.mode & 0x1000) == 0 && f.a <= 30000 && f.b <= 30000 && f.c <= 30000 && f.d <= 30000)
        return false;
    f.mode = 1;
    f.a = 100;
    f.b = 100;
    f.c = 40;
    f.d = 100;
    return true;
}

std::array<uint8_t, WparFileSize> BuildWpar(const WparFields& f)
{
    std::array<uint8_t, WparFileSize> w{};
    const uint16_t words[] = {f.mode, f.a, f.b, f.c, f.d, f.vendorId, f.productId};
    for (size_t i = 0; i < 7; ++i)
        Put16(w, 2 * i, words[i]);
    w[14] = f.protocol;
    // Summed last, once every field is in place. Mode 1 with 100, 100, 40, 100 and zero identity
    // and protocol stores 341.
    Put16(w, WparSumOffset, ByteSum16(w, WparSumOffset));
    return w;
}

static WparFields FieldsOf(std::span<const uint8_t> w)
{
    WparFields f;
    f.mode = Get16(w, 0);
    f.a = Get16(w, 2);
    f.b = Get16(w, 4);
    f.c = Get16(w, 6);
    f.d = Get16(w, 8);
    f.vendorId = Get16(w, 10);
    f.productId = Get16(w, 12);
    f.protocol = w[14];
    return f;
}

WparRead ParseWparImport(std::span<const uint8_t> file, WparFields& out)
{
    if (file.size() > WparImportMax)
        return WparRead::TooLarge;
    // The length test guards the read at 410. For a file of exactly 412 bytes this sum covers
    // 0..409, as in ParseWparForUpgrade.
    if (file.size() < WparFileSize || Get16(file, WparSumOffset) != ByteSum16(file, file.size() - 2))
        return WparRead::DataError;
    out = FieldsOf(file);
    return WparRead::Ok;
}

bool ParseWparForUpgrade(std::span<const uint8_t> file, WparFields& out)
{
    if (file.size() < WparFileSize || Get16(file, WparSumOffset) != ByteSum16(file, WparSumOffset))
        return false;
    out = FieldsOf(file);
    return true;
}

bool HasExactSuffix(const QString& path, const QString& suffix) { return QFileInfo(path).suffix() == suffix; }

QString WithExactSuffix(const QString& path, const QString& suffix)
{
    // The comparison is case-sensitive: "a.WPAR" with "wpar" becomes "a.WPAR.wpar".
    return HasExactSuffix(path, suffix) ? path : path + "." + suffix;
}

FileRead ReadFileBounded(const QString& path, size_t maxSize, std::vector<uint8_t>& out, int* why)
{
    // The system's bytes of the name; regular files only (a FIFO would block).
    std::string bytes;
    const platform::ReadStatus st = platform::ReadFileCapped(QFile::encodeName(path).toStdString(), maxSize, bytes);
    // Saved at once, before a later call can change errno; it is used only for OpenFailed, and a
    // zero there is reported as EIO.
    const int err = errno;
    switch (st) {
    case platform::ReadStatus::Ok:
        break;
    case platform::ReadStatus::TooLarge:
        return FileRead::TooLarge;
    default:
        if (why)
            *why = st == platform::ReadStatus::NotRegular ? platform::kRefusedNotRegular
                   : st == platform::ReadStatus::Refused  ? platform::kRefusedForeignLink
                   : st == platform::ReadStatus::OpenFailed && err ? err
                                                                    : EIO;
        return FileRead::OpenFailed;
    }
    // Reached only on success, so a failed read leaves the caller's vector unchanged.
    out.assign(bytes.begin(), bytes.end());
    return FileRead::Ok;
}

int WriteFileAtomic(const QString& path, std::span<const uint8_t> bytes)
{
    return platform::WriteFileAtomic(QFile::encodeName(path).toStdString(), bytes);
}

} // namespace korvane::tools
