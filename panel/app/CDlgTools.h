// The Advanced page: load and check a touch-system (.tts) and a scan-pattern
// (.tpx) file and write them into the selected frame or, in batch, into each
// frame as it is plugged in.
#pragma once

#include "AutoResetEvent.h"
#include "FirmwareUpdate.h"
#include "PanelPage.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace panel {

class CDlgProgress;

namespace tools_ids {
enum : int {
    FirmwareGroup = 1056, TtsLabel = 1057, TtsPath = 1036, TtsBrowse = 1009, TtsDrop = 1010, TpxLabel = 1058,
    TpxPath = 1035, TpxBrowse = 1013, TpxDrop = 1011, UpdateButton = 1033, BatchButton = 1032,
};
}

class CDlgTools : public PanelPage {
public:
    static constexpr int kResourceId = 138;

    explicit CDlgTools(PanelHost& host, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnDeviceArrived() override;
    void OnDeviceRemoved(uint32_t index) override;
    void OnLanguageChanged(uint16_t language) override;
    void UpdateTexts();

    void OnLoadTouchSystem();
    void OnLoadScanPattern();
    void OnDropTouchSystem();
    void OnDropScanPattern();
    void OnUpdate();
    void OnBatchUpdate();

    const UpdateImages& images() const { return images_; }
    std::function<void(CDlgProgress&)> onProgressShown;
    SleepFn sleep;

private:
    void enableUpdate();
    void runUpdate(bool batch);
    // The user ended the update (Escape, the window's close, Cancel on the
    // wait for its end): it stops before its next command.
    void stopUpdate();
    void RunUpdateThread();
    OtherTypeAnswer askOtherType(uint32_t entryIndex, uint8_t fileType, uint8_t heldType);

    AutoResetEvent arrival_{false};
    HeldFrames frames_;
    UpdateImages images_;
    // The running update's end: made at its start, dropped once its threads ended.
    std::shared_ptr<platform::job::End> end_;
    std::atomic<bool> loop_{false}, worker_{false}, batch_{false}, stopped_{false};
    // The removal of the frame being updated waits for the worker: a question
    // about that frame is given up, or the two threads wait on each other.
    std::atomic<bool> removalWaiting_{false};
    // The index of the entry that removal is for (set before the flag).
    std::atomic<uint32_t> removingIndex_{0};
    CDlgProgress* progress_ = nullptr;
    // The frames a batch updated, left in work mode 0 (a batch does not
    // restart them) and not removed since: said at the batch's end.
    std::mutex inUpdateModeMutex_;
    std::vector<uint32_t> inUpdateMode_;
};

} // namespace panel
