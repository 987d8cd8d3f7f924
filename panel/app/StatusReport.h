// The Status page's logic: what it reads of the frame, the status text and
// code string built from it, the .txt file image and the QR symbol.
#pragma once

#include "TouchServices.h" // SleepFn
#include "panel/device/CHidDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace panel {

struct StatusSnapshot {
    std::u16string serial, order; // the entry's texts
    DeviceInfo info;
    uint32_t tcfDate = 0;    // DeviceConfig date, 0 when unreadable
    uint32_t tpxVersion = 0; // 0 when the scan pattern is unusable
    int tpxRead = HidOk;     // else the pattern the frame holds was not read (ReadHeldPattern)
    std::vector<uint8_t> status; // at most 60 bytes; empty when unreadable
};

// The frame chooses the status size; more than this is not shown.
constexpr uint32_t kMaxStatusShown = 60;
constexpr size_t kStatusTextCapacity = 1024;

// Steps of a refresh after the entry is known; false when the identity
// cannot be read (the text then stays as it was).
[[nodiscard]] bool ReadStatusSnapshot(CHidDevice& device, StatusSnapshot& s, const SleepFn& sleep);
// Crc32Words over the scan pattern's second section; 0 when unusable.
uint32_t TpxVersion(const uint8_t* block, uint32_t size);
// Texts in AppState's language.
void BuildStatusText(const StatusSnapshot& s, std::u16string& text, std::u16string& code);
// Byte-order mark and the text in UTF-16LE, no terminator.
std::vector<uint8_t> StatusFileBytes(const std::u16string& text);

struct QrSymbol {
    int width = 0;
    std::vector<uint8_t> modules; // width x width, row by row, bit 0 dark
    bool dark(int row, int col) const { return modules[size_t(row) * width + col] & 1; }
};
// The low byte of each character, 8-bit mode, level M; none for an empty
// text or when encoding fails.
std::optional<QrSymbol> EncodeQr(const std::u16string& text);
// The module size after a double-click: 8, 16, 32, 64, 128, 8, ...
inline int NextModuleSize(int size) { return size < 80 ? size * 2 : 8; }

// The typed service commands of the Status page.
enum class StatusCommand {
    None, RestartPlain, RestartBulk, RestartHid, RestartMouse, MouseProtocol, Editor, QrCode,
    ResetKeepCopy, ResetNewCopy, Backup, RestartFactory,
};
// Exact, case-sensitive match of the whole text.
StatusCommand MatchCommandWord(const std::u16string& text);

} // namespace panel
