// The parameter files: .upar (a whole pair block followed by zeros, 102400
// bytes) and .wpar (the pen-width fields and USB identity, 412 bytes with a
// closing 16-bit sum). Bounded reads and atomic writes.
#pragma once

#include "PairParamBlock.h"

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::tools {

inline constexpr size_t UparFileSize = 102400;
inline constexpr size_t WparFileSize = 412;
inline constexpr size_t WparSumOffset = 410;
inline constexpr size_t WparImportMax = 1200;

// The block followed by zeros, 102400 bytes.
std::vector<uint8_t> BuildUparImage(std::span<const uint8_t> block);
// The tube-count tool's load: the file's first block-size bytes, zeros for
// what a short file does not hold; the caller repairs the result.
void UparToBlock(std::span<const uint8_t> file, std::span<uint8_t> block);
// The upgrade dialog's test: the file (at most 102400 bytes) holds a whole
// block (128 new, 200 old) that starts with its generation's magic and whose
// closing sum matches.
bool UparBlockValid(std::span<const uint8_t> file, bool isNew);

struct WparFields {
    uint16_t mode = 0, a = 0, b = 0, c = 0, d = 0, vendorId = 0, productId = 0;
    uint8_t protocol = 0;
};
WparFields WparFromPairBlock(ConstPairBlock b);
void ApplyWpar(PairBlock b, const WparFields& f);
// Mode bit 12 or a scale above 30000: mode 1, A 100, B 100, C 40, D 100. True when reset.
bool ResetInvalidPenFields(WparFields& f);
std::array<uint8_t, WparFileSize> BuildWpar(const WparFields& f);

enum class WparRead { Ok, TooLarge, DataError };
// The import's rules: at most 1200 bytes, at least 412, and the word at 410
// equal to the sum of every byte but the last two.
WparRead ParseWparImport(std::span<const uint8_t> file, WparFields& out);
// The upgrade dialog's rule: at least 412 bytes, the word at 410 equal to
// the sum of bytes 0..409.
bool ParseWparForUpgrade(std::span<const uint8_t> file, WparFields& out);

// The path with "." + suffix appended unless its extension is exactly suffix.
QString WithExactSuffix(const QString& path, const QString& suffix);
// True when the extension is exactly suffix (case-sensitive).
bool HasExactSuffix(const QString& path, const QString& suffix);

enum class FileRead { Ok, OpenFailed, TooLarge };
// Reads a whole file of at most maxSize bytes (nothing past that is read).
// On OpenFailed, `why` (when given) gets the reason: an errno or the
// reader's refusal (platform::kRefusedNotRegular, kRefusedForeignLink).
FileRead ReadFileBounded(const QString& path, size_t maxSize, std::vector<uint8_t>& out, int* why = nullptr);
// Temporary file renamed into place; 0, or why it failed (an errno or the
// writer's refusal).
[[nodiscard]] int WriteFileAtomic(const QString& path, std::span<const uint8_t> bytes);

} // namespace korvane::tools
