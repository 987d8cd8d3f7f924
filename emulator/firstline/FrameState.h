// The command state of an emulated first-line frame: everything the device
// commands read and write (information block, control and pair parameters,
// screen parameters, calibration, hot-key bars, store, tube levels, debug
// text, extension-port list, firmware upgrade), with defaults that look like
// a real frame of the chosen generation.
#pragma once

#include "FirstLineFrame.h"
#include "ProtocolConstants.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator::firstline {

struct Contact {
    uint8_t status = 0; // (status & 0x0F) == 7: a contact is present
    int16_t x = 0;
    int16_t y = 0;
};

struct LoggedRequest {
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

class FrameState final : public FirstLineDevice {
public:
    static constexpr size_t kInfoSize = 128;
    static constexpr size_t kControlBuffer = 768;
    static constexpr size_t kOldControlSize = 324;
    static constexpr size_t kScreenSize = 128;
    static constexpr size_t kStoreSize = 512;
    static constexpr size_t kHotKeyBarSize = 170;
    static constexpr size_t kExtCmdSize = 296;
    static constexpr size_t kTriangleSize = 52;
    static constexpr size_t kMatrixSize = 36;

    FrameState(Generation generation, uint8_t deviceType, std::string name,
               const protocol::ProtocolConstants& constants = protocol::protocolConstants());

    Answer handle(uint8_t command, std::span<const uint8_t> request) override;

    // A contact on the display: the frame lies exactly over the display, so
    // its own coordinates are the display fraction times its range (32767,
    // old generation 4095). The contact is what touch reports carry while it
    // is down. Touch input goes through the stored matrix (new generation),
    // except while a calibration screen keeps the frame raw (the periodic
    // touch-report request with b = 0, within the last kCalibrationHold).
    std::optional<platform::hid::ScreenPoint> screenContact(const platform::hid::ScreenContact& c) override;
    static constexpr std::chrono::milliseconds kCalibrationHold{2500};
    // Frame coordinates of a display fraction.
    int16_t frameCoordinate(double fraction) const;

    // Model id a frame of this generation and type carries in its firmware.
    static uint32_t modelIdFor(Generation generation, uint8_t deviceType);
    // Device type from a manufacturer string ("Touch p503" -> 21,
    // "Lindquay-70" -> 70); `fallback` when the string names none.
    static uint8_t deviceTypeFromName(const std::string& manufacturer, uint8_t fallback);

    // ---- State (change it only through FirstLineFrame::withDevice while
    // the frame is plugged, so requests never see it half-changed) ----
    Generation generation;
    uint8_t deviceType;
    std::string name;
    const protocol::ProtocolConstants& constants;

    std::array<uint8_t, kInfoSize> info{};          // plain; scrambled only on the wire
    std::array<uint8_t, kControlBuffer> control{};  // new generation; the wire size is sent
    std::array<uint8_t, kOldControlSize> oldControl{};
    std::array<uint8_t, kStoreSize> store{};
    std::array<std::array<uint8_t, kHotKeyBarSize>, 4> hotKeyBars{};
    std::vector<std::array<uint8_t, kMatrixSize>> matrices;       // new-generation calibration
    std::vector<std::array<uint8_t, kTriangleSize>> triangles;    // old-generation calibration
    // An erased store: the count reads as all ones (0xFFFFFFFF, count byte
    // 0xFF) and every record as 0xFF bytes, until a calibration write begins.
    bool calibrationErased = false;
    // How calibration reads of either generation are answered, so tests can
    // play a frame whose answers are lost or cut short.
    enum class CalReadAnswer {
        Whole,        // as held
        Silent,       // the count and every record request go unanswered
        CutHead,      // the count answer cut short: 3 of 8 bytes (new), empty (old)
        CutRecord,    // record answers cut to 20 bytes
        EmptyRecord,  // record answers empty
        CountTooHigh, // the count is one more than the records held
        OddCount,     // the count is calReadCount (new: with the size word 8 + 36 times it)
        SizeDisagrees, // new: the size word of the records held with the count calReadCount (old: as OddCount)
    };
    CalReadAnswer calReadAnswer = CalReadAnswer::Whole;
    uint32_t calReadCount = 0; // the count OddCount and SizeDisagrees answer
    std::vector<std::array<uint8_t, kExtCmdSize>> extCmds;
    std::vector<std::vector<uint8_t>> areas;
    std::string debugText;
    std::vector<uint8_t> tracePoints;
    std::vector<uint8_t> touchPoint;                // empty: the one-byte "none" answer
    Contact contact;                                // reported when no queued contact waits
    std::deque<Contact> queuedContacts;             // reported first, one per read
    std::vector<std::pair<uint8_t, size_t>> weakTubes; // (selector, tube) with a low level

    // Firmware upgrade.
    bool upgrading = false;
    uint32_t upgradeCount = 0;
    uint32_t upgradeSum = 0;
    std::vector<uint8_t> upgradeImage;              // bytes received in the running upgrade
    std::vector<uint8_t> firmware;                  // image of the last finished upgrade
    int upgradesFinished = 0;

    // For tests: the requests taken, when enabled, and an intercept that may
    // answer a request in place of the frame (after it is logged).
    bool logRequests = false;
    std::vector<LoggedRequest> log;
    std::function<std::optional<Answer>(uint8_t command, std::span<const uint8_t> request)> intercept;

    // Pair-block closing sums, recomputed after the pair blocks change.
    void sealPairBlocks();
    // The USB ids the pair blocks tell the frame to report.
    void setUsbIds(uint16_t vendorId, uint16_t productId);
    // Number of tube pairs along X (x = true) or Y, from the pair block.
    size_t tubePairs(bool x) const;
    // The ScreenParamBlock as the frame answers it.
    std::vector<uint8_t> screenParams() const;

private:
    Answer answerTo(uint8_t command, std::span<const uint8_t> request);
    Answer pairLevels(std::span<const uint8_t> request) const;
    Answer nextContact(bool keepAliveOnly);
    Answer upgradeData(std::span<const uint8_t> request);
    Answer calibrationRead(uint8_t command, std::span<const uint8_t> request);

    std::vector<std::array<uint8_t, kMatrixSize>> pendingMatrices_;
    std::vector<std::array<uint8_t, kTriangleSize>> pendingTriangles_;
    bool calWriting_ = false;
    std::chrono::steady_clock::time_point calibrationSeen_{};
    bool calibrationSeenValid_ = false;
};

} // namespace emulator::firstline
