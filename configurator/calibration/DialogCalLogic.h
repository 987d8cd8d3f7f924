// The new-generation calibration screen without its window: target layout,
// touch sampling, spacing check, time-out, the fit and the set to upload.
#pragma once

#include <cstdint>
#include <vector>

#include "cal_screen.h"

namespace korvane {

class DialogCalLogic {
public:
    static constexpr int kDefaultMargin = 20;
    static constexpr int kMaxTargets = 64;
    static constexpr int kKeepAliveTimerId = 1314;
    static constexpr int kKeepAliveTimerMs = 1000;

    // n > 0: n targets as the first grid that fits; n == 0: columns x rows.
    // width, height: the primary display in pixels. margin: from
    // ParseMarginSetting(IDD_9024, kDefaultMargin).
    DialogCalLogic(int n, int columns, int rows, int width, int height, int margin = kDefaultMargin);

    bool HasTargets() const { return n_ > 0; }
    int TargetCount() const { return n_; }
    int Columns() const { return c_; }
    int Rows() const { return r_; }
    int MarginX() const { return mx_; }
    int MarginY() const { return my_; }
    int CurrentIndex() const { return index_; }
    CalState State() const { return state_; }
    const std::vector<CalPoint>& Targets() const { return targets_; }
    const std::vector<CalPoint>& Samples() const { return sampler_.Samples(); }

    // One touch message: contacts is the number of contacts it carries,
    // (px, py) the position of the first in pixels from the display's
    // top-left corner; lifted when that contact ended with this message.
    void OnTouchInput(int contacts, double px, double py, bool lifted = false);
    // Timer 0 (every 40 ms).
    CalTick OnTimerTick();
    // Escape or Enter: close, nothing is sent.
    CalTick OnCloseKey();
    // Answer to AskSpacing / AskTimeout: yes starts again at target 0.
    CalTick AnswerRetry(bool yes);

    // The set to send after CalEvent::Upload (44 bytes, one matrix).
    const std::vector<uint8_t>& UploadBytes() const { return upload_; }
    const CalibrationMatrix& Matrix() const { return matrix_; }

    CalScreenFrame Frame() const;

private:
    bool SpacingTooClose() const;
    void Restart();

    int n_ = 0, c_ = 0, r_ = 0;
    int width_, height_;
    int mx_ = 0, my_ = 0;
    std::vector<CalPoint> targets_;
    TargetSampler sampler_;
    int index_ = 0;
    int timeout_ = 0;
    CalState state_ = CalState::Capturing;
    bool contactFlag_ = false;
    bool held_ = false;
    int16_t contactX_ = 0, contactY_ = 0;
    CalibrationMatrix matrix_;
    std::vector<uint8_t> upload_;
};

} // namespace korvane
