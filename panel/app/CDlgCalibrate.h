// The Diagnosis page: records up to 3000 raw frames of the selected frame
// with its identity, settings, status and scan pattern into a diagnosis
// report (.tdx), and opens the Sensors Performance view.
#pragma once

#include "PanelPage.h"
#include "SettingsCommands.h"
#include "panel/files/DiagnosisRecorder.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace panel {

class CDlgView;

namespace diag_ids {
enum : int { SaveAs = 1011, ViewGroup = 1014, StartStop = 1015, View = 1016, OpenLocation = 1017, Progress = 1053,
             Group = 1062, Message = 1063, Notice = 1064 };
}

class CDlgCalibrate : public PanelPage {
public:
    static constexpr int kResourceId = 131;
    static constexpr int kFrameLimit = 3000;

    explicit CDlgCalibrate(PanelHost& host, QWidget* parent = nullptr);
    ~CDlgCalibrate() override;

    bool OnInitDialog() override;
    void OnDeviceArrived() override;
    void OnDeviceRemoved(uint32_t index) override;
    bool HoldsSelection() const override { return view_ != nullptr; }
    void OnLanguageChanged(uint16_t language) override;
    void OnPageHidden() override;
    // The main window closes: the capture ends on its thread, the window
    // running meanwhile; what the frame keeps, if not all back, in a box.
    void OnClosing() override;

    void UpdateTexts();
    void OnStartStop();
    void StopCapture();
    void OnSaveAs();
    void OnOpenLocation();
    void OnView();

    bool capturing() const { return capturing_; }
    int frameCount() const { return frameCount_; }
    DiagnosisRecorder* recorder() const { return recorder_.get(); }
    const QString& savedPath() const { return savedPath_; }
    CDlgView* view() const { return view_; }
    // The capture's thread still runs (its end puts the frame back).
    bool ending() const { return !threadDone_; }
    // Joins a capture that ended by itself (tests wait for this; never the window).
    bool WaitCaptureEnd();

    SleepFn sleep;
    // Called with the open view before it runs (tests drive it).
    std::function<void(CDlgView&)> onViewOpened;

private:
    void CaptureThread();
    // Waits for the capture thread's end on the device worker, the window
    // running (a box with Cancel after a second); whether it has ended.
    bool WaitCaptureThread();
    void ShowIdle(bool generated);
    // Ended before the limit or a stop: `text` says why.
    void ShowStopped(uint32_t text);
    // Interface thread: how the capture ended. `status` for the status line
    // (0: none), `message` for the page (236 generated, 0 none), the frames
    // kept or dropped.
    void ShowEnd(uint32_t status, int result, uint32_t message, bool keepFrames);
    // The capture's frame left the list.
    bool CaptureGone();
    // Keeps `text` for the box at closing when the window is closing.
    bool SaidAtClose(uint32_t text, int result);

    HeldFrames frames_;
    std::atomic<bool> capturing_{false};
    std::atomic<bool> run_{false};
    std::atomic<int> frameCount_{0};
    std::thread worker_;
    std::atomic<bool> threadDone_{true};
    std::atomic<bool> gaveUp_{false}; // a close's wait was cancelled
    bool closed_ = false;
    DeviceEntry* captureEntry_ = nullptr;  // under frames_' lock
    std::unique_ptr<DiagnosisRecorder> recorder_;
    QString savedPath_;
    std::u16string defaultName_;
    uint16_t language_ = 0x0409;
    CDlgView* view_ = nullptr;
    // The capture's own end (its thread's commands ask it), one per capture;
    // the program's close shortens its end's wait for a busy frame.
    std::shared_ptr<platform::job::End> captureEnd_ = platform::job::End::Make();
    // What a frame kept busy past the close keeps (a text id), for the box.
    std::atomic<uint32_t> closingText_{0};
    std::atomic<bool> closingBusy_{false};
};

} // namespace panel
