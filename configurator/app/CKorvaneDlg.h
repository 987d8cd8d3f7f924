// The main window: a button per task, the frame's information text, the
// list of attached frames, and the 500 ms poll of the selected frame.
#pragma once

#include "FrameAccess.h"
#include "ui/Dialog.h"

#include <memory>
#include <string>

class QMenu;

namespace korvane {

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

    void OnBnClickedCalibrate();
    void OnBnClickedCalibrate9();
    void OnBnClickedHotKeys();
    void OnBnClickedOptions();
    void OnBnClickedDrawTest();
    void OnBnClickedTubeViewer();
    void OnBnClickedFirmware();
    void OnBnClickedManual();
    void OnBnClickedDriverRepair();
    void OnCbnSelchangeDevice();

    int RefreshDeviceList();
    void PollTick();
    int ReadUserSerial(std::string& text);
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
    void switchTouchOn();
    void runCalibration(int targets);
    void runPairTool();
    bool chineseLanguage() const;

    FrameAccess& frame_;
    struct ChangeHook;
    std::shared_ptr<ChangeHook> changeHook_;
    int listenerId_ = 0;
};

} // namespace korvane
