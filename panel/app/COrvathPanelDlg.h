// The panel settings program's main window: the frame list, six pages in a
// tab control, the language menu and the status line. It stops the frame
// line's background touch services while it runs.
#pragma once

#include <QStringList>

#include "PanelPage.h"
#include "StatusLine.h"
#include "TouchServices.h"

#include <QPoint>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <vector>

class QMenu;
class QActionGroup;

namespace platform::hid {
class Backend;
}

namespace panel {

namespace main_ids {
enum : int { Tab = 1000, Icon = 1004, Separator = 1005, Devices = 1006, Status = 1007, Language = 1066 };
}
constexpr int kStatusTimer = 1;
// Entries whose frame could not be identified are asked again on this tick.
constexpr int kIdentifyTimer = 2;
constexpr int kIdentifyTimerMs = 1000;

class COrvathPanelDlg : public ui::Dialog, public PanelHost {
    Q_OBJECT
public:
    static constexpr int kResourceId = 102;

    COrvathPanelDlg(platform::hid::Backend& backend, platform::ServiceControl& services, QWidget* parent = nullptr);
    ~COrvathPanelDlg() override;

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    bool PreTranslateKeyDown(int key, bool autoRepeat) override;

    DeviceEntry* GetSelectedEntry() override;
    DeviceEntry* SelectedEntryForWorker() override;
    std::vector<DeviceEntry*> ComboEntries() override;
    void PostStatusText(uint16_t stringId, uint8_t severity, int32_t argument) override;
    void PostStatusFileText(uint16_t stringId, uint8_t severity, const std::u16string& file,
                            int32_t argument = 0) override;
    void NextPage() override;
    void PreviousPage() override;

    // 1 when a working frame was added.
    int AddTouchDevice(std::string path);
    void RemoveTouchDevice(const std::string& path);
    // Re-enumerates after the backend reported a change.
    void OnDevicesChanged();
    void OnStatusText(uint32_t wParam, int32_t lParam);
    void OnLanguageCommand(uint16_t commandId);
    void OnPageChange(int index);
    // A second start of the program asked for the window.
    void BringToFront();

    // State for tests and the pages.
    const StatusLine& statusLine() const { return status_; }
    const std::vector<PanelPage*>& visiblePages() const { return visible_; }
    PanelPage* page(int pageIndex) const { return pages_[pageIndex]; }
    int currentPage() const { return current_; }
    uint16_t language() const { return language_; }
    const std::vector<std::unique_ptr<DeviceEntry>>& entries() const { return entries_; }
    const std::vector<std::string>& stoppedServices() const { return stopped_; }

    // Waits of the device and service steps; tests may count instead.
    SleepFn sleep;
    // The status line's clock in milliseconds; tests hold it still.
    std::function<uint32_t()> clock;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

    // Asks each frame listed unidentified ("?" serial) for its identity on
    // the device worker; one that answers now is listed afresh.
    void RetryIdentification();

private:
    void showStatus(const std::u16string& text);
    // A frame is listed: the line no longer says that none is left.
    void frameListed();
    // The entry's name in the device list.
    QString listedName(const DeviceEntry& e) const;
    void setLanguage(uint16_t language);
    template <class F> void postToPages(F f);
    void selected();
    void syncSelection();

    platform::hid::Backend& backend_;
    std::set<std::string> probing_; // paths with an identity probe queued
    // Set at closing: the probes still queued give up their wait for a busy frame.
    std::shared_ptr<std::atomic<bool>> probesEnd_ = std::make_shared<std::atomic<bool>>(false);
    std::set<std::string> identifying_;          // arrivals being asked on the worker
    std::set<uint32_t> busyNamed_;               // entries listed while another program kept the frame
    std::set<std::string> goneWhileIdentifying_; // of those, removed meanwhile
    platform::ServiceControl& services_;
    std::vector<std::string> stopped_;
    std::vector<std::unique_ptr<DeviceEntry>> entries_; // newest first
    uint32_t nextIndex_ = 0;
    PanelPage* pages_[6] = {};
    std::vector<PanelPage*> visible_;
    int current_ = -1;
    StatusLine status_;
    // Closing: the status line is gone, so what a job still says (not a
    // success) is collected for one box.
    bool closing_ = false;
    QStringList closingSaid_;
    uint16_t language_ = 0x0409;
    int languageRow_ = 0;
    QMenu* languageMenu_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    QPoint dragOffset_;
    std::mutex selectionLock_;
    DeviceEntry* selection_ = nullptr;

    struct ListenerGuard {
        std::mutex m;
        COrvathPanelDlg* dlg = nullptr;
    };
    std::shared_ptr<ListenerGuard> guard_;
    int listenerId_ = 0;
};

} // namespace panel
