// The main window's status line: one text at a time with a severity,
// shown again, cleared or blinked by a 300 ms timer. The frames' news (none
// left, one arrived, one not opened, one with stopped detectors) goes beside
// a job's end still on the line instead of replacing it: a job cut by a
// removal, or an update whose frame restarts, still says how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panel {

enum Severity : uint8_t { SevSuccess = 0, SevWarning = 1, SevError = 2 };
// Or'ed into an error's severity: another program kept the frame's command
// lock, and the line says so after the failure's own text.
constexpr uint8_t SevFrameBusy = 0x80;
// Or'ed in by the main window for its news of the frames themselves (159 no
// frame left, 210 one arrived, 262 one not opened, 266 one whose detectors
// stopped), as against a job's end: the news goes beside a job's end still
// on the line.
constexpr uint8_t SevFrameNews = 0x40;
// The severity of a failed device step by its result.
uint8_t FailureSeverity(int hidResult);

// wParam of a status message: string id << 16 | severity.
constexpr uint32_t StatusWParam(uint16_t stringId, uint8_t severity) { return uint32_t(stringId) << 16 | severity; }

class StatusLine {
public:
    static constexpr int kTimerMs = 300;
    // The line holds a text whole: the status area's lines wrap it (a cut
    // "not confirmed" text lost its next step mid-word).
    static constexpr size_t kTextCapacity = 1024;

    // Takes a status message; returns the text to show. `detail` (a file
    // name) stands for the text's "%s", beyond the text's own capacity.
    std::u16string Post(uint32_t wParam, int32_t lParam, uint32_t nowMs, std::u16string detail = {});
    // One timer tick; the text to show now, or none when nothing changes.
    std::optional<std::u16string> Tick(uint32_t nowMs);
    // The text in the current language (after a language change): the
    // job's end, then the frames' news.
    std::u16string Text() const { return Text(detail_); }
    // The same with `detail` shown for the file name (a shortened one).
    std::u16string Text(const std::u16string& detail) const;
    // The last message's own text alone (the job's end, or the news).
    std::u16string PostedText() const;
    void Reset() { *this = StatusLine(); }
    // The job's end goes (the user moved on); the frames' news stays.
    void DropJobEnd();
    // A frame is listed: "no frame left" (159) is no longer true and goes,
    // as news or as a job's end; what else is on the line stays, in its own
    // colour.
    void DropNoFrameNews();
    bool saysNoFrame() const { return job_.id == 159 || news_.id == 159; }

    uint8_t severity() const { return severity_; }
    // The job's end on the line, else the news.
    uint16_t stringId() const { return job_.id ? job_.id : news_.id; }
    uint16_t newsId() const { return news_.id; }
    bool active() const { return active_; }
    const std::u16string& detail() const { return detail_; }

private:
    struct Part {
        uint16_t id = 0;
        uint8_t severity = 0;
        int32_t formatArgument = 0;
        bool frameBusy = false;
    };
    std::u16string partText(const Part& p, const std::u16string& detail) const;

    Part job_, news_;
    bool lastWasNews_ = false;
    uint8_t severity_ = 0;
    int32_t argument_ = 0; // also the blink counter
    std::u16string detail_; // the job's file name
    uint32_t time_ = 0;
    bool active_ = false;
};

// Save failures whose argument is the system's errno: the text says the
// system's reason after it, and the argument is no blink count.
bool CarriesSystemError(uint16_t stringId);

// The status line's text colour as 0xRRGGBB; none for other severities.
std::optional<uint32_t> StatusColour(uint8_t severity);

} // namespace panel
