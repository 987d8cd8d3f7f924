// "固件升级": shows the open frame's firmware and the chosen file, and writes
// a .hwf through the device library's upgrade, or a .upar / .wpar into the
// frame's control parameters. Automatic mode (IDD_8011 contains "1")
// upgrades each frame plugged in whose version differs from the file's.
#pragma once

#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvane::tools {

class DialogUpdate : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 130,
        FileList = 1021,
        Progress = 1116,
        Status = 1121,
        ChooseFile = 1003,
        Upgrade = 1002,
        FrameVersion = 1034,
        FrameDate = 1033,
        FileVersion = 1031,
        FileDate = 1030,
    };
    static constexpr int PresenceTimer = 0, CompletionTimer = 898;
    static constexpr int UpgradeSetting = 1024, AutomaticSetting = 8011;

    // frameCount: entries of the main window's frame list when opened.
    DialogUpdate(int frameCount, ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;

    void FillFileList();
    void OnFileSelected();
    void ShowFileInfo(const QString& path);
    void OnChooseFile();
    void OnUpgradeClicked();
    void WriteSelectedFile();

    bool automatic() const { return automatic_; }
    // A presence check is queued or running on the device worker.
    bool presenceBusy() const { return presenceBusy_; }
    bool ready() const { return ready_; }
    int progress() const;
    // Successful writes since the program started.
    static int SuccessfulWrites();

private:
    void message(const QString& text);
    void status(const QString& text) { SetDlgItemText(Status, text); }
    void fileError(const QString& text); // message, status, automatic mode off
    void setProgress(int v);
    void countSuccess();
    bool readFile(const QString& path, std::vector<uint8_t>& bytes);
    void writeUpar(const std::vector<uint8_t>& file);
    void writeWpar(const std::vector<uint8_t>& file);
    void writeFirmware(const std::vector<uint8_t>& file);
    void writeSelected();
    void readyAfterFailure();
    void presenceResult(int inform, const std::array<uint8_t, 128>& info);
    // One device command on the worker with the progress box after a
    // second; false when the user cancelled it before it was sent.
    bool deviceStep(const std::function<void()>& step);

    int frameCount_;
    ToolsEnv env_;
    bool automatic_ = false;
    bool ready_ = true;
    uint32_t fileVersion_ = 0;
    int ticks_ = 0;
    bool presenceBusy_ = false;
};

} // namespace korvane::tools
