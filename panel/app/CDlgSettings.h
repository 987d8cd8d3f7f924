// The Configuration page: export a frame's record into memory or a .tcf
// file, and import the held record or a file into one frame or, in batch,
// into each frame as it is plugged in.
#pragma once

#include "AutoResetEvent.h"
#include "PanelPage.h"

#include <QString>
#include <atomic>
#include <memory>
#include <string>

namespace panel {

class CDlgProgress;

namespace settings_ids {
enum : int {
    ExportGroup = 1048, ExportButton = 1030, SaveAsButton = 1011, OpenLocation = 1047, ImportGroup = 1049,
    PathLabel = 1050, PathEdit = 1051, Browse = 1029, ImportButton = 1052, BatchButton = 1010,
};
}

class CDlgSettings : public PanelPage {
public:
    static constexpr int kResourceId = 132;

    explicit CDlgSettings(PanelHost& host, QWidget* parent = nullptr);
    ~CDlgSettings() override;

    bool OnInitDialog() override;
    void OnDeviceArrived() override;
    void OnDeviceRemoved(uint32_t index) override;
    void OnLanguageChanged(uint16_t language) override;
    void UpdateTexts();

    void OnExport();
    [[nodiscard]] int readSelected(uint32_t index);
    void OnSaveAs();
    void OnOpenLocation();
    void OnBrowse();
    void OnImport();
    void OnBatchImport();

    bool heldExport() const { return heldExport_; }
    const DeviceConfig& record() const { return *record_; }
    // Runs with the progress dialog before its modal loop (tests answer it).
    std::function<void(CDlgProgress&)> onProgressShown;

    SleepFn sleep;

private:
    void runImport(bool batch);
    // The user ended the import (Escape, the window's close, Cancel on the
    // wait for its end): it stops before its next command.
    void stopImport();
    void RunImportThread();
    void ImportWorker(DeviceEntry* entry);

    AutoResetEvent arrival_{false};
    HeldFrames frames_;
    std::unique_ptr<DeviceConfig> record_;
    // The running import's end: made at its start, dropped once its threads ended.
    std::shared_ptr<platform::job::End> end_;
    std::atomic<bool> loop_{false}, worker_{false}, batch_{false}, stopped_{false};
    CDlgProgress* progress_ = nullptr;
    QString savedPath_, importPath_;
    bool heldExport_ = false;
    // The file's numbers an import stored cut, said once its box has closed
    // (written by the import's worker, read after it was joined).
    std::u16string cutNote_;
};

} // namespace panel
