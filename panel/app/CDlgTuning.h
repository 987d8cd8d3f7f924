// The Calibration page: calibrate every attached frame against the
// monitors, fine-tune the selected frame's calibrated area edge by edge
// (working memory at once, flash when the page goes away), and open the
// shortcut-icon settings.
#pragma once

#include "PanelPage.h"
#include "SettingsCommands.h"

#include <QRect>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ui {
struct JobProgress;
}

namespace panel {

class CDlgShutcutConfig;

namespace tuning_ids {
enum : int {
    Frame = 1030, Calibrate = 1038, FineTuning = 1065, Reset = 1044, Shortcuts = 1073,
    LeftOut = 1018, LeftIn = 1019, RightIn = 1042, RightOut = 1043,
    TopOut = 1014, TopIn = 1040, BottomIn = 1041, BottomOut = 1012,
};
}

// The arrows: which stretch value (0 left, 1 right, 2 top, 3 bottom) moves
// by how much.
struct StretchStep {
    int button;
    int edge;
    int step;
};
inline constexpr StretchStep kStretchSteps[8] = {
    {tuning_ids::LeftOut, 0, +10},  {tuning_ids::LeftIn, 0, -10},  {tuning_ids::RightIn, 1, -10},
    {tuning_ids::RightOut, 1, +10}, {tuning_ids::TopOut, 2, +10},  {tuning_ids::TopIn, 2, -10},
    {tuning_ids::BottomIn, 3, -10}, {tuning_ids::BottomOut, 3, +10},
};
// The stretch value after a step, or none when the step is refused: past
// the limit of 120, or out of the signed byte.
std::optional<int8_t> SteppedStretch(int8_t value, int step);
uint8_t& StretchOf(ShortSettings& s, int edge);

class CDlgTuning : public PanelPage {
public:
    static constexpr int kResourceId = 137;

    explicit CDlgTuning(PanelHost& host, QWidget* parent = nullptr);
    ~CDlgTuning() override;

    bool OnInitDialog() override;
    void OnDeviceSelected() override;
    void OnDeviceRemoved(uint32_t index) override;
    void OnLanguageChanged(uint16_t language) override;
    void OnClosing() override;
    void UpdateTexts();

    void OnCalibrate();
    void StepStretch(int button);
    void ResetFineTuning();
    // Writes pending fine tuning to flash on the device worker, waiting for
    // a busy frame as the calibration's end does; HidOk, or the last failure
    // (PanelPage::kCancelled when the user cancelled the wait).
    [[nodiscard]] int SaveFineTuning();
    void OnShortcutIcons();
    void OnCalWinDone(int state);

    bool calibrating() const { return calibrating_; }
    bool windowOpen() const { return windowOpen_; }
    // The run's end (reads, writes, mode 7) is still to come or going on.
    bool ending() const { return ending_; }
    const QRect& frameRect() const { return frameRect_; }
    // Runs with the shortcut dialog before its modal loop (tests drive it).
    std::function<void(CDlgShutcutConfig&)> onShortcutShown;

    SleepFn sleep;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void CalibrationThread();
    void stopWorker();
    // Unsaved tuning of each frame, taken on the interface thread.
    struct PendingTuning {
        uint32_t index;
        ShortSettings settings;
    };
    std::vector<PendingTuning> pendingTuning();
    // SaveFineTuning's work, on the device worker; Cancel ends it at its
    // next command.
    // `mayHold` is set when a write's answer and its read back were lost.
    int saveOnWorker(const std::vector<PendingTuning>& pending, const ui::JobProgress& progress,
                     bool* mayHold = nullptr);
    // Ends the calibration run and waits for its end on the device worker,
    // the window running (a box with Cancel after a second).
    void waitRunEnd();
    // The selected frame's record; null (with the status shown) when there
    // is no frame or its record cannot be read.
    std::unique_ptr<DeviceConfig> selectedRecord(DeviceEntry*& entry);
    // The selected entry when it is still entry `index`, else null.
    DeviceEntry* selectedWithIndex(uint32_t index);
    // Reads entry `index`'s record on the device worker (see RunOnSelected).
    [[nodiscard]] int readSelected(uint32_t index, DeviceConfig& out);
    // Finds frame `index` among the run's frames (under frames_' lock).
    HeldFrames::Find calFrame(uint32_t index);
    // The indexes of the run's frames.
    std::vector<uint32_t> calIndexes();

    std::atomic<bool> calibrating_{false};
    std::atomic<bool> ending_{false};
    // The calibration run's own end (its thread's commands ask it), one per
    // run; the program's close shortens its end's wait for a busy frame.
    std::shared_ptr<platform::job::End> runEnd_ = platform::job::End::Make();
    // What a frame kept busy past the close keeps (a text id), for the box.
    std::atomic<uint32_t> closingText_{0};
    std::atomic<bool> closingBusy_{false};
    std::atomic<bool> runDone_{true};
    bool closing_ = false;
    std::atomic<bool> gaveUp_{false}; // a close's wait was cancelled
    std::thread worker_;
    HeldFrames frames_;
    std::vector<DeviceEntry*> calEntries_; // the worker's frames, under frames_' lock
    std::vector<DeviceEntry*> saving_;     // the frames whose tuning is saved, under frames_' lock
    std::vector<uint32_t> removedInRun_;   // frames removed while the run's window was open, under frames_' lock
    std::vector<TouchPoint> touchPoints_;
    TouchList touches_;
    bool windowOpen_ = false;
    CDlgShutcutConfig* shortcut_ = nullptr;
    QRect frameRect_;
};

} // namespace panel
