// The state of the calibration window without its drawing: the monitors in
// the order they are calibrated, the current area with its four targets,
// buttons and prompt and their animation, which frame's contact is tracked,
// and each frame's calibration areas. The window (CalibrationWindow) feeds
// it ticks and mouse input on the interface thread; the Calibration page's
// worker feeds it the frames' touch reports.
#pragma once

#include "CalibrationMath.h"
#include "panel/device/report_protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace panel {

struct MonitorInfo {
    int x = 0, y = 0, width = 0, height = 0;
    int rotation = 0; // 0, 90, 180, 270
    std::u16string deviceId;
};

struct MonitorEntry : MonitorInfo {
    uint8_t doneCount = 0;
    uint8_t index = 0;
};

// Monitors sorted by the squared distance of their top-left corner from the
// origin (equal keys keep their order), numbered from 0.
class MonitorList {
public:
    void Add(const MonitorInfo& m);
    void Number();
    // The first monitor containing the point, else the nearest (first of
    // equals); null when none qualifies.
    MonitorEntry* Find(int px, int py, bool undoneOnly);
    void Clear() { list_.clear(); }
    const std::list<MonitorEntry>& entries() const { return list_; }

private:
    std::list<MonitorEntry> list_;
};

// The resize and move zones of the window: 1 move; bits 2 left, 4 right,
// 8 top, 16 bottom.
int HitZone(int px, int py, int width, int height, int margin = 7);

struct CalTarget {
    bool dirty = true;
    int x = 0, y = 0;
    int fullSize = 180;
    bool active = false;
    uint8_t state = 1; // 1 idle, 2 pressed, 3 done
    int size = 180;
    uint8_t alpha = 5;
    uint8_t bracketAlpha = 15;
    float tickAngle = 0, arcAngle = 0;
    void Step();
};

struct CalButton {
    bool dirty = true;
    int left = 0, top = 0, width = 150, height = 25;
    uint8_t state = 1; // 1 normal, 2 pressed, 3 hover
    uint8_t highlight = 120;
    uint32_t textId = 0;
    bool contains(int px, int py) const { return px >= left && px < left + width && py >= top && py < top + height; }
    void Step();
};

struct CalPrompt {
    bool dirty = true;
    uint32_t textId = 0;
    int x = 0, y = 0, width = 400, height = 65;
    uint8_t fade = 255;
    void SetText(uint32_t id)
    {
        textId = id;
        dirty = true;
        fade = 5;
    }
    void Step();
};

struct CalResult {
    uint32_t device = 0;
    uint8_t count = 0;
    std::array<CalRect, kMaxCalRects> rects{};
    CalSample sample;
    std::u16string monitorId;
};

class CalibrationSession {
public:
    enum State : int8_t { Running = 0, Finished = 1, Cancelled = 3 };
    enum class TickAction { None, Close };
    static constexpr int kMargin = 7;
    static constexpr int kMinSize = 100;
    static constexpr uint32_t kMessageMs = 2500;

    // Called whenever an area is laid out (new rectangle or restart).
    std::function<void()> onLayout;

    // Frees an earlier run; false when there is no monitor.
    bool Begin(const std::vector<MonitorInfo>& monitors);
    // The window closed: results survive only a finished run.
    int8_t End();

    // Worker thread: one frame's touch report.
    void FeedTouches(const TouchList& list, uint32_t device);
    // Interface thread, every 33 ms: the animations, then the targets.
    void StepAnimations();
    TickAction TouchTick(uint32_t nowMs);

    void FullScreen();
    void NextScreen();
    void Cancel() { state_ = Cancelled; }
    // A move of the window: the area starts again at its first target.
    void RestartTargets();
    void SetRect(int x, int y, int width, int height);
    void LayoutArea();

    bool GetResult(DeviceConfig& config, uint32_t device, std::u16string* monitorId) const;

    // Read by the window and by tests.
    int8_t state() const { return state_; }
    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t targetIndex() const { return targetIndex_; }
    bool bound() const { return bound_; }
    uint32_t boundDevice() const { return boundDevice_; }
    std::pair<int, int> touch() const { return {touchX_, touchY_}; }
    std::array<CalTarget, 4>& targets() { return targets_; }
    std::array<CalButton, 2>& buttons() { return buttons_; }
    CalPrompt& prompt() { return prompt_; }
    const MonitorList& monitors() const { return monitors_; }
    const std::list<CalResult>& results() const { return results_; }

private:
    void NextArea();
    CalResult* FindResult(uint32_t device, bool create);

    mutable std::recursive_mutex touchLock_;
    MonitorList monitors_;
    std::list<CalResult> results_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    int8_t state_ = Cancelled;
    uint32_t messageTime_ = 0;
    bool messageShown_ = false;
    bool bound_ = false, touchDown_ = false, fresh_ = false;
    uint32_t boundDevice_ = 0;
    uint8_t trackedId_ = 0;
    uint8_t targetIndex_ = 0;
    int touchX_ = 0, touchY_ = 0;
    int16_t extentX_ = 0, extentY_ = 0;
    std::array<CalTarget, 4> targets_{};
    std::array<CalButton, 2> buttons_{};
    CalPrompt prompt_;
};

} // namespace panel
