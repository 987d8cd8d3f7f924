// The Status page: the selected frame's identity, versions and status words,
// copied to the clipboard or saved as a UTF-16 text file, and the typed
// service commands.
#pragma once

#include "PanelPage.h"
#include "SettingsCommands.h"

#include <QString>

namespace panel {

namespace status_ids {
enum : int { Text = 1026, CopyButton = 1046, SaveAsButton = 1011, OpenLocation = 1047, Heading = 1071, CommandEdit = 1072 };
}

class CDlgStatue : public PanelPage {
public:
    static constexpr int kResourceId = 139;

    explicit CDlgStatue(PanelHost& host, QWidget* parent = nullptr);
    ~CDlgStatue() override;

    bool OnInitDialog() override;
    void OnDeviceSelected() override;
    void OnDeviceRemoved(uint32_t index) override;
    void OnLanguageChanged(uint16_t language) override;
    void OnPageShown() override;
    void OnPageHidden() override { shown_ = false; }

    void RefreshStatus();
    void UpdateTexts();
    void OnCopy();
    void OnSaveAs();
    void OnOpenLocation();
    void OnCommandText();

    const std::u16string& codeString() const { return code_; }
    const QString& savedPath() const { return savedPath_; }
    bool shown() const { return shown_; }

    SleepFn sleep;

private:
    int box(const QString& text, const QString& caption, unsigned style);
    // A whole record written to frame `index`: its entry's copy follows.
    void applyWritten(uint32_t index, const WrittenSettings& written);
    void showQrCode();

    HeldFrames frames_;
    std::u16string code_;
    QString savedPath_, serialCopy_;
    bool shown_ = false;
};

} // namespace panel
