// The main window: a button per task, the frame's information text, the
// list of attached frames, and the 500 ms poll of the selected frame.
#pragma once

#include "FrameAccess.h"
#include "QueuedJobs.h"
#include "ui/Dialog.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

class QMenu;

namespace korvane {

// Opens the user manual; where nothing opens it, a box owned by `owner`
// says where it is.
void OpenUserManual(QWidget* owner);

class CKorvaneDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CKorvaneDlg(FrameAccess& frame, QWidget* parent = nullptr);
    ~CKorvaneDlg() override;

    FrameAccess& frame() { return frame_; }

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    bool OnDeviceChange(unsigned event, uintptr_t data) override;
    bool PreTranslateKeyDown(int key, bool autoRepeat) override;
    void OnSysCommand(int id);
    // The window menu as the window's context menu. Extended (Shift held
    // when it opens) it also offers command 33, the user test, which no
    // other menu offers.
    QMenu* ContextMenu(bool extended);

    // What a tool started from the window came to, for the command line's
    // exit status: Done once it ran (a calibration only when the frame took
    // one), FrameBusy when another program holds the frame.
    enum class ToolOutcome { Done, NotDone, FrameBusy };
    ToolOutcome OnBnClickedCalibrate();
    ToolOutcome OnBnClickedCalibrate9();
    ToolOutcome OnBnClickedHotKeys();
    void OnBnClickedOptions();
    // Touches on, then Pellory; Pellory does not start after a failed switch.
    ToolOutcome OnBnClickedDrawTest();
    void OnBnClickedTubeViewer();
    void OnBnClickedFirmware();
    void OnBnClickedManual();
    void OnBnClickedDriverRepair();
    void OnCbnSelchangeDevice();

    // Both run their device commands on the device worker and apply the
    // result when it comes back; a tick while the last one still waits is
    // skipped.
    int RefreshDeviceList();
    void PollTick();
    // Runs a tool with the poll stopped (the tool has the frame), then
    // polls again and reads the frame's information anew.
    void RunWithPollPaused(const std::function<void()>& tool);
    template <class F> requires platform::job::ReturnsResult<F>
    void RunWithPollPaused(F&& tool) = delete;
    // A list rebuild or poll of this window is queued or running.
    bool DeviceBusy() const { return deviceJobs_ > 0; }
    [[nodiscard]] int ReadUserSerial(std::string& text);
    void EnableMainButtons(bool enable);
    void ApplyCustomerLayout(int mode);
    void ApplyUiTexts();

    // State, as the poll and the handlers share it.
    bool m_bFirstRefresh = true;
    bool m_bNewGeneration = false;
    bool m_bStandingFrame = false;
    int m_nSelectedDevice = 0;
    std::string m_strStatusLines, m_strUpgradeLine;
    bool m_bInfoRead = false;
    std::string m_strSerial;
    bool m_bTouchOffOption = false;
    bool m_bCustomerXQ = false;
    std::string m_strUserSerial, m_strUserInfo;
    int m_nPairToolRuns = 0;
    int m_nCalibrationGrid = 0;
    std::string TypedKeys;
    int DisconnectedTicks = 0;
    int StoreReadFailures = 0;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct PollResult;
    struct ListEntry;
    void applyPoll(const PollResult& r);
    void applyList(int result, int count, const std::vector<ListEntry>& entries);
    int userSerialFromStore(int readResult, const std::array<uint8_t, AnswerBufferSize>& buf, std::string& text);
    // Runs job on the device worker after what is queued; the window keeps
    // repainting and shows a box with Cancel after a second. False when cancelled.
    [[nodiscard]] bool runDeviceJob(const std::function<void()>& job);
    // A job hands its results out through what it captures (platform/job/NoResult.h).
    template <class F> requires platform::job::ReturnsResult<F>
    bool runDeviceJob(F&& job) = delete;
    // As runDeviceJob, for a job that returns its result: none when cancelled.
    template <class F>
    [[nodiscard]] std::optional<std::invoke_result_t<F&>> onDevice(F job)
    {
        std::optional<std::invoke_result_t<F&>> result;
        if (!runDeviceJob([&] { result.emplace(job()); }))
            return std::nullopt;
        return result;
    }
    // Runs a tool that talks to the frame itself: the worker is idle first,
    // and no poll runs while the tool has the frame.
    void runTool(const std::function<void()>& tool);
    // Stops the polls queued (their waits for the frame's lock end).
    void giveUpPollWaits();
    template <class F> requires platform::job::ReturnsResult<F>
    void runTool(F&& tool) = delete;
    // The frame's touch output on; Done to go on, NotDone when cancelled,
    // FrameBusy when another program holds the frame (then a box says so).
    [[nodiscard]] ToolOutcome switchTouchOn();
    static ToolOutcome Outcome(int status);
    [[nodiscard]] ToolOutcome runCalibration(int targets);
    void runPairTool();
    bool chineseLanguage() const;
    // A customer layout relabelled button 1004: the language steps keep that label.
    bool tubeViewerRenamed_ = false;

    FrameAccess& frame_;
    struct ChangeHook;
    std::shared_ptr<ChangeHook> changeHook_;
    int listenerId_ = 0;
    int deviceJobs_ = 0;
    int toolDepth_ = 0;
    bool pollAfterList_ = false;
    bool closing_ = false; // no new job once the window goes
    WindowJobs jobs_;                  // its queued jobs, each with its own end
    std::vector<WindowJobs::End> polls_; // the polls among them, stopped for a command
};

} // namespace korvane
