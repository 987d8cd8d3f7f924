// Pieces shared by the calibration screens of both generations: margin
// setting, grid factorisation, the per-target sampling and what a timer
// tick asks the dialog to do.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "perspective_transform.h"

namespace korvane {

// IDD_9024: used when it has at least two characters and its number lies in
// 3..2048; otherwise the screen's default divisor.
int ParseMarginSetting(std::string_view text, int fallback);

// First c, r in 2..7 (c outer) with c * r == n.
bool FactoriseTargetCount(int n, int& columns, int& rows);

// Something the dialog has to do after an input.
enum class CalEvent {
    None,
    AskSpacing,     // question kSpacingCaption / kSpacingQuestion, answer with AnswerRetry
    AskTimeout,     // question kTimeoutCaption / kTimeoutQuestion, answer with AnswerRetry
    Upload,         // send UploadBytes(); the screen is finished afterwards
    FitFailed,      // ShowErrorBox(0); nothing sent; the screen is finished
    UploadRefused,  // old generation: a triangle has no valid record; nothing sent
    End,            // close without sending
};

struct CalTick {
    CalEvent event = CalEvent::None;
    bool targetDone = false;
    int beepHz = 0; // 0 = no beep
    int beepMs = 0;
};

enum class CalState { Capturing, Asking, Finished };

// Sixteen contacts per target: ticks 1..15 and 17 are summed, the 16th is
// skipped, the 17th finishes the target. A tick without contact starts the
// target afresh; a held finger keeps counting so the next target waits.
class TargetSampler {
public:
    void Reset(int count);
    void NoContact(int index);
    // Returns true when the target index is finished; beep set on 1st / 17th.
    bool Contact(int index, int16_t x, int16_t y, CalTick& tick, bool& sampled);
    const std::vector<CalPoint>& Samples() const { return samples_; }
    std::vector<CalPoint>& Samples() { return samples_; }

private:
    std::vector<CalPoint> samples_;
    int counter_ = 0;
};

// The time-out bar: p = counter * 1000 / 5000, blue for (22 + p) / 1000.
struct CalScreenFrame {
    int width = 0, height = 0;
    int barTop = 0, barHeight = 0;
    int barBlueWidth = 0;            // from the left, rest red
    std::vector<int> lineX, lineY;   // guide lines, pixels
    bool marker = false;
    int markerX = 0, markerY = 0;
    int phase = 0;                   // 0..99, pulsing circle
};

inline constexpr int kCaptureTimerId = 0;
inline constexpr int kCaptureTimerMs = 40;
inline constexpr int kTimeoutLimit = 5000; // counter +10 per tick, about 20 s

} // namespace korvane
