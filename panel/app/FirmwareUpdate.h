// The Advanced page's files and device steps: the touch-system (.tts) and
// scan-pattern (.tpx) files as the page accepts them, and the update of one
// frame with them.
#pragma once

#include "ConfigImport.h" // ImportReport
#include "DeviceEntry.h"
#include "SettingsCommands.h" // ReadBackFound
#include "panel/engine/ScanPattern.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace panel {

constexpr size_t kTouchSystemMinimum = 1856;
constexpr size_t kMaxUpdateFile = 16u << 20; // far above any image a frame takes

// Status string id: 223 accepted, 220 bad name, 221 damaged, 222 bad CRC.
// `bits` gets bits 20 and up of word 463.
int CheckTouchSystemFile(const std::string& path, const std::vector<uint8_t>& data, uint32_t* bits);
// What the frame's size probe accepts (6 .. 0x200000 bytes).
constexpr size_t kMaxScanPatternFile = 0x200000;
// Status string id: 225 accepted, the file loads into a scratch engine host
// as the program runs the frame's pattern (EngineOptionsForFrame of `info`, the
// frame's 43-byte DeviceInfo, and its packed settings; none: 0 and the
// type's defaults); else why not: 224 no scan-pattern block by its header
// or length, 1550 bytes after its last section, 1530 its layout, beams or
// views break the host's rules, 1531 no touch engine for its device type,
// 1532 the engine cannot start with it. A frame given a pattern the host
// cannot load stops working.
inline constexpr int kTpxAccepted = 225, kTpxDamaged = 224, kTpxLayoutRefused = 1530, kTpxNoEngine = 1531,
                     kTpxEngineRefused = 1532, kTpxTrailingBytes = 1550;
int CheckScanPatternFile(const std::vector<uint8_t>& data, const uint8_t* info = nullptr,
                         std::optional<std::span<const uint8_t>> packedConfig = std::nullopt);
// A pattern for another device type than the one the frame holds; its
// argument holds both types (WrongTypeArgument), the status line shows them.
inline constexpr int kTpxWrongType = 1551;
constexpr int32_t WrongTypeArgument(uint8_t fileType, uint8_t frameType) { return int32_t(fileType) << 8 | frameType; }
// Asked in single mode before a pattern goes into a frame that holds one of
// another type: Yes writes it. The frame itself names no type. FrameRemoved:
// the frame left while the question was open.
enum class OtherTypeAnswer { No, Yes, FrameRemoved };
using ConfirmOtherType = std::function<OtherTypeAnswer(uint8_t fileType, uint8_t heldType)>;
// The frame's own pattern was not read whole (a transfer failed or the frame
// ended the read early): nothing is written.
inline constexpr int kTpxHeldPatternUnread = 1556;
// The single update's question before a pattern of another type goes in;
// %1 the file's type, %2 that of the pattern the frame holds.
inline constexpr uint32_t kOtherTypeQuestionText = 1557;
// The frame left while the other-type question was open: nothing was written.
inline constexpr int kTpxFrameRemoved = 1586;
// The update's first progress line, shown while the frame is read (and
// waited for); a "No" to the other-type question (progress and status, a
// warning: nothing was written); a pattern write that failed after the touch
// system went in; the single update's restart that was not sent (the files
// are in, the frame is in work mode 0).
inline constexpr uint32_t kUpdateReadingText = 1600, kUpdateDeclinedText = 1601, kTpxFailedTtsWrittenText = 1602,
                          kUpdateNotRestartedText = 1604;
// An update the user ended (report.stopped) after work mode 0: the frame may
// hold part of it. Ended before, it says kUpdateDeclinedText.
inline constexpr uint32_t kUpdateStoppedText = 1620;
// The single update's question before a pattern goes over a block larger
// than a frame takes (asked as ConfirmOtherType with held type 0); %1 the
// file's type.
inline constexpr uint32_t kUnreadablePatternQuestionText = 1603;
// What the Sensors Performance view and the Status page say of a pattern the
// frame holds but that was not read: a block larger than a frame takes, a
// read that failed or ended early (HeldPatternUnreadText picks one).
inline constexpr uint32_t kPatternTooLargeText = 1609, kPatternNotReadText = 1610;
// The frame's identity was not read whole at the update's start (it ended
// the read early, or the read failed): nothing is written. One per file kind,
// the touch system's when one is loaded.
inline constexpr int kTtsIdentityUnread = 1584, kTpxIdentityUnread = 1585;
// What a sound pattern is, for a file and for the block a frame holds alike:
// a block of `blockSize` bytes, no more than a frame takes, whose first 30
// bytes (`head`) pass the host's header checks for a block of that size.
// `layout` gets the header's fields. The file check adds its own demands
// (the total is the file's, nothing after the last section, it loads), so
// every file it takes is a sound pattern here too.
bool SoundPatternHeader(std::span<const uint8_t> head, size_t blockSize, engine::ScanPatternLayout& layout);
// The device type of the pattern the frame holds. The frame is asked for its
// block's size first; then as much of the block is read as the rule above
// needs: its header, and after a sound one section 1 up to the type byte,
// however far in the block that lies, never the whole block. 0 (with HidOk)
// when the frame holds no sound pattern: an empty block (a board never given
// one), a few bytes, erased flash, a header the rule refuses or a section 1
// too short for the type. HidRecordCut when the frame ends a read before the
// bytes of the block it announced, HidSizeOutOfRange when the block is
// larger than a frame takes (an unreadable block, never "no pattern"), else
// the transfer's result.
[[nodiscard]] int ReadHeldPatternType(CHidDevice& device, uint8_t& type);
// The size of the block the frame holds, as the frame announces it: 0 for a
// board never given a pattern, HidSizeOutOfRange when larger than a frame
// takes (an unreadable block, never "no pattern"), else the transfer's result.
[[nodiscard]] int ReadHeldPatternSize(CHidDevice& device, uint32_t& size);
// The frame's pattern read whole, as far as its header's total. Empty (with
// HidOk) when it holds none: an empty block, fewer bytes than a header, a
// header's total out of range or beyond the block. HidRecordCut when the
// frame ends a read before the bytes it announced; else as
// ReadHeldPatternSize, or the transfer's result.
[[nodiscard]] int ReadHeldPattern(CHidDevice& device, std::vector<uint8_t>& block);
// The update's pattern write and, when its answer may be lost, its read
// back (WriteAndReadBack): `found` Same when the frame holds `pattern` byte
// for byte, Other for a whole other block, NoAnswer when no read told (a cut
// or empty size, a cut block, no answer): unlike ReadHeldPattern, nothing
// unread is "none".
[[nodiscard]] int WritePatternAndReadBack(CHidDevice& device, const std::vector<uint8_t>& pattern,
                                          ReadBackFound& found);
// kPatternTooLargeText for HidSizeOutOfRange, kFrameBusyText for a frame
// another program holds, else kPatternNotReadText.
uint32_t HeldPatternUnreadText(int result);
// The check of UpdateFrame before the flash write, with the frame's
// information block already read: the type of the pattern the frame holds
// (a frame without a sound one is not compared), then CheckScanPatternFile
// with the frame's own options. kTpxAccepted, kTpxHeldPatternUnread, or the
// refusal's status with its argument; a file of another type passes only
// when `confirmOtherType` says so (kTpxFrameRemoved when the frame left
// meanwhile), and the frame's type is read again after each yes (a yes
// counts for the type it was asked for). A held block larger than a frame
// takes is asked about with held type 0 (batch: kTpxHeldPatternUnread).
[[nodiscard]] int CheckScanPatternForFrame(CHidDevice& device, const std::array<uint8_t, kDeviceInfoSize>& info,
                             const std::vector<uint8_t>& pattern, int32_t& argument,
                             const ConfirmOtherType& confirmOtherType = {});
// Bit per model letter (either case): X 0, W 1, S 2, P 3, N 4, K 5; other letters take every file.
bool TouchSystemApplies(uint8_t modelLetter, uint32_t bits);

struct UpdateImages {
    std::vector<uint8_t> touchSystem, scanPattern;
    uint32_t bits = 0;
};

// One frame, as one list of steps that ends at its first failure: its
// identity, the touch system's model check and the pattern's check (with the
// other-type question) before work mode 0, then touch system, scan pattern
// and SSP initialisation, then (single mode) a restart. A failure past mode 0
// gives the frame mode 255 again, in batch too (kTouchOutputOffText when it
// cannot be sent); nothing after it runs, and no success text follows it.
// The frame's command lock is held throughout, except while the other-type
// question is open. Status messages go to `status(id, severity, argument)`;
// the progress lines of a single update ask for no next device.
void UpdateFrame(DeviceEntry& entry, const UpdateImages& images, bool batch, const ImportReport& report,
                 const std::function<void(uint16_t, uint8_t, int32_t)>& status, const SleepFn& sleep,
                 const ConfirmOtherType& confirmOtherType = {});

} // namespace panel
