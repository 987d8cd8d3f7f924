// The main window's status line: one text at a time with a severity,
// shown again, cleared or blinked by a 300 ms timer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panel {

enum Severity : uint8_t { SevSuccess = 0, SevWarning = 1, SevError = 2 };
// Or'ed into an error's severity: another program kept the frame's command
// lock, and the line says so after the failure's own text.
constexpr uint8_t SevFrameBusy = 0x80;
// The severity of a failed device step by its result.
uint8_t FailureSeverity(int hidResult);

// wParam of a status message: string id << 16 | severity.
constexpr uint32_t StatusWParam(uint16_t stringId, uint8_t severity) { return uint32_t(stringId) << 16 | severity; }

class StatusLine {
public:
    static constexpr int kTimerMs = 300;
    static constexpr size_t kTextCapacity = 64;

    // Takes a status message; returns the text to show. `detail` (a file
    // name) stands for the text's "%s", beyond the text's own capacity.
    std::u16string Post(uint32_t wParam, int32_t lParam, uint32_t nowMs, std::u16string detail = {});
    // One timer tick; the text to show now, or none when nothing changes.
    std::optional<std::u16string> Tick(uint32_t nowMs);
    // The text in the current language (after a language change).
    std::u16string Text() const { return Text(detail_); }
    // The same with `detail` shown for the file name (a shortened one).
    std::u16string Text(const std::u16string& detail) const;
    void Reset() { *this = StatusLine(); }

    uint8_t severity() const { return severity_; }
    uint16_t stringId() const { return stringId_; }
    bool active() const { return active_; }
    const std::u16string& detail() const { return detail_; }

private:
    uint8_t severity_ = 0;
    uint16_t stringId_ = 0;
    int32_t argument_ = 0; // also the blink counter
    int32_t formatArgument_ = 0;
    bool frameBusy_ = false;
    std::u16string detail_;
    uint32_t time_ = 0;
    bool active_ = false;
};

// Save failures whose argument is the system's errno: the text says the
// system's reason after it, and the argument is no blink count.
bool CarriesSystemError(uint16_t stringId);

// The status line's text colour as 0xRRGGBB; none for other severities.
std::optional<uint32_t> StatusColour(uint8_t severity);

} // namespace panel
