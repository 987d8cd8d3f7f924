// The whiteboard shortcut-icon settings of one frame: the sides that carry
// icons, per side the icon count, size and spacing and each icon's action
// (a key combination or a window message), the position calibration, and
// OK, which writes the icon tables into the frame.
#pragma once

#include "SettingsCommands.h"
#include "ShortcutIcons.h"
#include "ui/Dialog.h"

#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace panel {

struct DeviceEntry;
class CDlgShutcutProgress;
class CDlgShutcutMessage;

namespace shortcut_ids {
enum : int {
    Step1 = 1214, PositionLabel = 1216, PositionLabel2 = 1217, Left = 1207, Right = 1208, Top = 1209, Bottom = 1210,
    Step2 = 1215, Side = 1211, Read = 1009, Save = 1019, Count = 1212, Width = 1053, Height = 1206,
    AllLabel = 1295, AllType = 1213, AllHidden = 1169, AllSpacing = 1170, AllSpacingLabel = 1253,
    Calibration = 1000, Ok = 1003,
};
}

struct IconRowIds {
    int combo, text, label, spacing, mm;
};
extern const std::array<IconRowIds, 32> kIconRows;

class CDlgShutcutConfig : public ui::Dialog {
public:
    static constexpr int kResourceId = 270;

    CDlgShutcutConfig(DeviceEntry& entry, QWidget* parent = nullptr);
    ~CDlgShutcutConfig() override;

    bool OnInitDialog() override;
    void OnCancel() override;

    DeviceConfig& frameRecord() { return *frame_; }
    // The list index of the frame whose icons these are.
    uint32_t frameIndex() const;
    DeviceConfig& editRecord() { return *edit_; }
    uint32_t sideMask() const { return sideMask_; }
    int iconCount() const { return count_; }
    const IconAction& action(int row) const { return actions_[size_t(row)]; }

    void UpdateSides();
    void LoadSide();
    bool SaveSide();
    // The box after a successful Save: the side and the next step.
    void SavedNotice();
    void OnOk();
    void OnCalibration();
    void UpdateRows(bool clear);
    void SetRowType(int row);
    void EditMessage(int row);

    // The position calibration's touch thread (raw coordinates while it runs).
    // windowRuns: the window keeps running while the thread's end is awaited.
    void TouchStart(CDlgShutcutProgress* progress);
    void TouchStop(bool windowRuns = false);
    // The frame is leaving: the thread stops, open sub-dialogs are closed.
    void CloseShutcutConfig();

    // OK's write of the frame record; the owner runs it on the device worker.
    // HidOk (also a lost answer whose read back found the record), the
    // failure, or PanelPage::kCancelled when the wait was cancelled; `held`
    // says what a failed write's read back found (WriteRecordReadBack).
    std::function<int(const DeviceConfig&, RecordHeld& held)> writeRecord;
    // Runs a command on the frame on the device worker, as writeRecord does.
    std::function<int(std::function<int(CHidDevice&)>)> runOnFrame;

    // Run before the sub-dialogs' modal loops (tests drive them).
    std::function<void(CDlgShutcutProgress&)> onProgressShown;
    std::function<void(CDlgShutcutMessage&)> onMessageShown;
    CDlgShutcutProgress* progressDialog() const { return progress_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void TouchThread();
    void countChanged();
    void sizeChanged(int id, int& value);
    void allTypeChanged();
    void allSpacingChanged();
    int rowOf(QObject* o) const;
    int rowType(int row) const;
    void warn(uint32_t textId, int focusId, std::u16string name = {});

    DeviceEntry& entry_;
    std::unique_ptr<DeviceConfig> frame_, edit_;
    uint32_t sideMask_ = 0;
    int count_ = 0, width_ = 0, height_ = 0;
    int allType_ = -1;
    std::array<IconAction, 32> actions_{};
    std::set<int> keysDown_;
    bool filtering_ = false;
    CDlgShutcutProgress* progress_ = nullptr;
    CDlgShutcutMessage* message_ = nullptr;
    std::thread touchThread_;
    // What the touch thread's end could not put back (a text id), or 0.
    std::atomic<uint32_t> restoreText_{0};
    // The touch thread's own end, one per thread: the frame's leaving ends
    // its end's wait for a busy frame.
    std::shared_ptr<platform::job::End> touchEnd_ = platform::job::End::Make();
    std::mutex joinLock_;
    std::atomic<bool> running_{false};
    bool closed_ = false;
    std::atomic<CDlgShutcutProgress*> touchTarget_{nullptr};
};

// The message of one icon: its name, message id, WPARAM and LPARAM.
class CDlgShutcutMessage : public ui::Dialog {
public:
    static constexpr int kResourceId = 275;
    enum : int { Type = 1291, Name = 1287, NameLabel = 1289, MsgId = 1002, MsgIdLabel = 1290, WParam = 1003,
                 LParam = 1004, Hint1 = 1292, Hint2 = 1293, Hint3 = 1294, TypeLabel = 1288,
                 WParamLabel = -2, LParamLabel = -3 };

    CDlgShutcutMessage(IconAction& action, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    bool CanAccept() const;

private:
    void filter(int id);
    void updateOk();
    IconAction& action_;
    bool filtering_ = false;
};

// Two held touches per checked side, then the strips mapped onto the frame.
class CDlgShutcutProgress : public ui::Dialog {
public:
    static constexpr int kResourceId = 271;
    enum : int { Prompt = 1213, Bar = 1053 };

    CDlgShutcutProgress(uint8_t sideMask, DeviceConfig& edit, CDlgShutcutConfig& owner);
    ~CDlgShutcutProgress() override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    // Touch thread.
    void OnTouches(const TouchList& list, uint32_t device, int16_t rawX, int16_t rawY);
    ShortcutCapture& capture() { return capture_; }
    // With emulated frames: every press on the screen comes to this window.
    bool pointerGrabbed() const { return grabbed_; }

protected:
    void done(int r) override;

private:
    void stopTouches();
    void grabPointer();
    void releasePointer();
    DeviceConfig& edit_;
    CDlgShutcutConfig& owner_;
    ShortcutCapture capture_;
    bool started_ = false;
    bool grabbed_ = false;
};

} // namespace panel
