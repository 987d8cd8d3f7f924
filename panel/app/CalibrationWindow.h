// The full-screen calibration window: one monitor after the other, four
// spinning targets, the frames' touch reports fed in by the Calibration
// page's worker. One per program; the widget exists while it is open.
#pragma once

#include "CalibrationSession.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

namespace ui {
class Dialog;
}

namespace panel {

class CalibrationWidget;

class CalibrationWindow {
public:
    static CalibrationWindow& Instance();

    // Qt's screen list in place of the monitor enumeration; tests may set
    // their own monitors.
    std::function<std::vector<MonitorInfo>()> monitorSource;
    static std::vector<MonitorInfo> ScreenMonitors();
    // Whether each area goes full screen on its output (QWindow::setScreen,
    // then showFullScreen) instead of being placed by geometry: under
    // Wayland, where a client cannot place its window. Tests may force it.
    std::function<bool()> placeOnOutput;
    bool PlacesOnOutput() const;
    // The screen that shows `area`: the one equal to it, else the one with
    // its centre, else the first; -1 without screens.
    static int OutputForArea(const std::vector<QRect>& screens, const QRect& area);
    // With emulated frames a press on the active target is a finger on one
    // frame (the rest of the window keeps its mouse handling). The area
    // being calibrated (0: the first monitor asked) and the frame the user
    // picked for it with the keys 1-9 (0-based, -1 none).
    int areaNumber() const;
    int pickedFrame() const;
    // With emulated frames: the line under the prompt that names the frame
    // the mouse calibrates on this monitor (and how to pick another); empty
    // draws nothing.
    std::function<std::u16string()> frameNote;

    // Interface thread. onDone(state) is posted to the owner when the
    // window has closed (0 running, 1 finished, 3 cancelled).
    bool Open(ui::Dialog* owner, std::function<void(int)> onDone);
    // Any thread: false when the window is not open.
    bool FeedTouches(const TouchList& list, uint32_t device);
    bool GetResult(DeviceConfig& config, uint32_t device, std::u16string* monitorId);
    // Cancels and keeps this thread's events flowing until the window is gone.
    void CloseCalWindow();
    bool IsOpen() const { return open_; }
    CalibrationWidget* widget() const { return widget_; }
    CalibrationSession& session() { return session_; }

private:
    friend class CalibrationWidget;
    void closed();

    CalibrationSession session_;
    QPointer<CalibrationWidget> widget_;
    QPointer<ui::Dialog> owner_;
    std::function<void(int)> onDone_;
    std::atomic<bool> open_{false};
    int picked_ = -1, pickedArea_ = -1;
};

class CalibrationWidget : public QWidget {
public:
    explicit CalibrationWidget(CalibrationSession& session);

    void Layout();   // after the session laid out an area
    void Tick();     // every 33 ms
    const QImage& composed() const { return compose_; }
    // Where the window says what it cannot check (a frame that ignores
    // calibration mode), for a touch user who never sees a tooltip.
    QRect limitRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void drawBackground();
    void placeOnOutput(const QRect& area);
    void redraw(bool all);
    QRect targetRect(const CalTarget& t) const;
    QRect noteRect() const;

    CalibrationSession& s_;
    QImage background_, compose_;
    int timer_ = 0;
    bool closing_ = false;
    bool noteDirty_ = false;
    // Drag state.
    QRect downRect_;
    QPoint grab_;
    bool mouseDown_ = false;
    int dragMode_ = 0;
    bool onTarget(QPoint p) const;
};

} // namespace panel
