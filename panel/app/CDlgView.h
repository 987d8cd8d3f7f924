// The Sensors Performance view: a full-screen dialog whose frame thread
// reads raw frames of the current frame device, runs the analyzer and the
// touch engine of its type, draws every cell's level and the verdict, and
// writes test logs. Space switches to the drawing test (touch strokes).
#pragma once

#include "AutoResetEvent.h"
#include "PanelPage.h"
#include "SettingsCommands.h"
#include "SensorViewDrawing.h"
#include "panel/analyzer/CellVerdict.h"
#include "panel/analyzer/SensorAnalyzer.h"
#include "panel/analyzer/ViewTextTables.h"

#include <QImage>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ui {
struct JobProgress;
}

namespace panel {

class CDlgView : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 264;
    // The picture is laid out 60 pixels shorter than the screen and shown
    // this far down, so the top band's brackets stay on the screen.
    static constexpr int kPictureTop = 30;

    CDlgView(PanelHost& host, uint16_t languageId, QWidget* parent = nullptr);
    ~CDlgView() override;

    bool OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override {}
    bool PreTranslateKeyUp(int key, bool autoRepeat) override;
    void OnTouch(const std::vector<ui::TouchContact>& contacts) override;

    void OnDevArrived();
    // Acts only when the frame removed is the view's own or the one it is
    // about to take.
    void OnDevRemoved(uint32_t index);
    void ToggleMode();
    void Refresh();
    void ClearCanvas();

    // What tests and the page read.
    int viewMode() const { return viewMode_; }
    int frameLoopState() const { return frameLoopState_; }
    engine::TestResult shownResult() const { return shownResult_; }
    int framesJudged() const { return framesJudged_; }
    // Number of the history frame on screen; whether it is an older one.
    int64_t shownFrame() const { return shownFrame_; }
    bool holding() const { return held_; }
    // A recorded frame shown without its engine (a type without snapshots).
    bool showingPast() const { return showingPast_; }
    // Detail of the engine overlay drawn over the frame, 0: none.
    int overlayDetail() const { return overlayDetail_; }
    int readFailures() const { return readFailures_; }
    int activeStrokes() const { return activeCount_; }
    std::string lastLogPath() const;
    QImage shownImage() const;  // what the window shows
    // The line shown alone (initialising, refused, no device); empty over a picture.
    QString shownCentred() const;
    // The engine's touches the picture shows as tracks (newest first): the
    // newest sample in frame and picture coordinates, and its sample count;
    // whether the engine reports it as a touch, and where its label is
    // drawn (window coordinates; none for a record the engine does not
    // report).
    struct ShownTrack {
        int id = 0;
        int x = 0, y = 0, sx = 0, sy = 0;
        size_t samples = 0;
        size_t pathPoints = 0;  // of the engine's output path
        int engineId = -1;      // the touch id the engine reports, -1 none yet
        QString label;          // its label text (drawn for a reported touch)
        bool reported = false;
        QRect labelBox;
        QPoint labelled;  // the point the label is for (window coordinates)
        bool down = false; // counted in the touch count (a reported touch may be lifting)
    };
    std::vector<ShownTrack> shownTracks() const;
    // The touch count on screen (the engine's touches down), -1 when none
    // is shown.
    int shownTouchCount() const;
    // Where the view's texts are (window coordinates) and the area the
    // engine overlay and the tracks are kept in.
    std::vector<QRect> shownTextRects() const;
    // The lines of the scan column on screen (scan lines and notices).
    QStringList shownLines() const;
    // The engine overlay's own labels: where each is drawn and the point the
    // engine put it at (window coordinates).
    struct ShownLabel {
        QRect box;
        QPoint labelled;
    };
    std::vector<ShownLabel> shownEngineLabels() const;
    // One drawn picture with its tracks, touch count, texts and engine
    // labels, all of the same frame.
    struct ShownPicture {
        QImage image;
        std::vector<ShownTrack> tracks;
        int touchCount = -1;
        std::vector<QRect> texts;
        std::vector<ShownLabel> engineLabels;
    };
    ShownPicture shownPicture() const;
    QRect overlayArea() const;
    bool logPending() const { return logPending_; }

    // Where logs go; empty: beside the program, else the per-user folder.
    std::string logFolder;
    // The millisecond clock; tests may step it.
    std::function<uint32_t()> clock;
    // Sleeps of the device steps.
    std::function<void(int)> sleep;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void UpdateThread();
    void RunDevice(DeviceEntry* e);
    void FrameLoop(DeviceEntry* e, bool judge);
    void Present();
    void CopyToFront();  // drawMutex_ held
    void RequestPaint();
    void Stop();
    // One try on the view's frame (see RunWhenFrameFree).
    FrameTry OnFrame();
    // The view is closing or leaving its frame: the frame thread's waits end.
    bool stopping() const;
    // The frame's command lock for the frame thread, waited for in short
    // tries so a close never waits out another program's hold; HidOk with
    // `hold` set, else the lock's result.
    int TakeFrame(CHidDevice& dev, std::optional<CHidDevice::FrameLock>& hold);
    // `steps` on the view's frame as soon as it is free (RunWhenFrameFree),
    // on the device worker: HidNoDevice once it was removed, HidFrameBusy when
    // the user cancelled the wait.
    int WhenFrameFree(const ui::JobProgress& p, const std::function<int(CHidDevice&)>& steps);
    // A frame that refused a step: busy said as such, else `otherwise`.
    void DrawRefused(int result, const QString& otherwise);
    void WriteLog();
    void AcceptResult(engine::TestResult r);
    void ChangeDevice(DeviceEntry* next);
    std::string ResolvedLogFolder() const;
    void DrawStrokes();

    PanelHost& host_;
    uint16_t language_;
    const engine::ViewTextTables* tables_ = nullptr;

    // Frame thread.
    std::thread thread_;
    std::atomic<bool> running_{false};
    AutoResetEvent deviceEvent_{true};
    AutoResetEvent frameGate_{true};
    std::mutex deviceMutex_;
    mutable std::mutex drawMutex_;
    std::atomic<int> frameLoopState_{0};
    std::atomic<int> stepRequest_{0};  // history steps asked for by the arrow keys
    std::atomic<bool> held_{false};     // showing a frame of the history
    DeviceEntry* curDev_ = nullptr;  // changed under deviceMutex_, pendingMutex_ and frameUse_
    // Kept by the device worker's tries on curDev_ (the frame thread keeps
    // deviceMutex_ while its loop runs).
    std::mutex frameUse_;
    // An arrival waiting for the frame thread (and curDev_ for a removal to
    // look at); never held across device I/O.
    std::mutex pendingMutex_;
    DeviceEntry* pendingDev_ = nullptr;
    bool devPending_ = false;
    // The frame the user opened the view on, by its serial: only that frame
    // is taken back after its removal (another one plugged is never
    // switched to the view's mode). Interface thread only.
    std::u16string ownSerial_;
    // Opened on a frame, or one taken since: only that one is taken back.
    bool ownFrame_ = false;
    // Its frame was removed: the view says so until it is back or closed.
    std::atomic<bool> ownGone_{false};
    std::unique_ptr<engine::SensorAnalyzer> analyzer_;
    SensorViewDrawing drawing_;
    QImage front_;
    std::vector<ShownTrack> shownTracks_;  // under drawMutex_
    int shownTouchCount_ = -1;             // under drawMutex_
    std::vector<QRect> shownText_;         // under drawMutex_
    QStringList shownLines_;               // under drawMutex_
    QString shownCentred_;                 // under drawMutex_
    std::vector<ShownLabel> shownEngineLabels_;  // under drawMutex_
    QRect overlayArea_;                    // under drawMutex_
    uint16_t errorLedSum_ = 1, errorLedGroup_ = 1;
    uint32_t lastStatusTime_ = 0;
    bool statusTimed_ = false;
    std::atomic<int> readFailures_{0};
    std::atomic<int> framesJudged_{0};
    std::atomic<int64_t> shownFrame_{-1};
    std::atomic<bool> showingPast_{false};
    std::atomic<int> overlayDetail_{0};
    std::atomic<engine::TestResult> shownResult_{engine::TestResult::None};
    engine::VerdictHold hold_;
    std::vector<engine::CellVisit> visits_;
    bool rotated_ = false;

    // Log (shared between the thread and the handlers).
    mutable std::mutex logMutex_;
    engine::ResultAcceptor acceptor_;
    std::u16string serialText_, logText_;
    uint32_t firmwareVersion_ = 0;
    uint32_t cellCount_ = 0, badCellCount_ = 0;
    std::atomic<bool> logPending_{false};
    std::string lastLogPath_;

    // Mode and drawing test.
    std::atomic<int> viewMode_{1};
    bool restartOnClose_ = false;
    // The frame took a mode of the view's: only then can a failed put-back
    // at the close leave its touch output off.
    std::atomic<bool> modeSwitched_{false};
    bool gridShown_ = false;
    bool closing_ = false;
    // The view's frame was removed: a wait for it ends at once.
    std::atomic<bool> frameGone_{false};
    struct Stroke {
        int id = 0;
        QPointF current, previous;
        QSizeF contact;
        QRgb colour = 0xFF000000;
        bool lifted = false;
    };
    std::vector<Stroke> strokes_, freeStrokes_;
    int colourIndex_ = 5;
    int activeCount_ = 0;
    QImage canvas_;
};

// Colours of the drawing test's strokes, in turn (ARGB).
inline constexpr uint32_t kStrokeColours[11] = {0xFE434343, 0xFE980000, 0xFE3C78D8, 0xFE6AA84F, 0xFEFF9900, 0xFEFF00FF,
                                                 0xFE0000FF, 0xFE6D9EEB, 0xFEFFFF00, 0xFE9900FF, 0xFE000000};

// Grid step of the drawing test: pixels per 5 mm, 30 when that exceeds 100.
int GridStep(int pixels, int millimetres);

} // namespace panel
