// What the pages of the main window share: the main window's services and
// the notifications the main window sends them (queued, except removal,
// which is a direct call so the page lets go of the device before it goes,
// and the language, which changes with the window's own texts).
#pragma once

#include "DeviceEntry.h"
#include "HeldFrames.h"
#include "TouchServices.h"
#include "ui/Dialog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace panel {

class PanelHost {
public:
    virtual ~PanelHost() = default;
    // The combo box's current entry; null when none. Interface thread only.
    virtual DeviceEntry* GetSelectedEntry() = 0;
    // The same from a worker thread. An entry it returns stays alive while a
    // job holds it through its page's HeldFrames: removal waits for it.
    virtual DeviceEntry* SelectedEntryForWorker() = 0;
    // Every entry of the combo box, in its order. Interface thread only.
    virtual std::vector<DeviceEntry*> ComboEntries() { return {}; }
    // Any thread: queued to the main window.
    virtual void PostStatusText(uint16_t stringId, uint8_t severity, int32_t argument) = 0;
    // The same for a text whose "%s" is `file`.
    virtual void PostStatusFileText(uint16_t stringId, uint8_t severity, const std::u16string& file,
                                    int32_t argument = 0)
    {
        (void)file;
        PostStatusText(stringId, severity, argument);
    }
    virtual void NextPage() = 0;
    virtual void PreviousPage() = 0;
};

class PanelPage : public ui::Dialog {
public:
    PanelPage(const ui::DialogTemplate& t, PanelHost& host, QWidget* parent = nullptr);

    virtual void OnDeviceSelected() {}
    virtual void OnDeviceArrived() {}
    virtual void OnDeviceRemoved(uint32_t index) {}
    virtual void OnLanguageChanged(uint16_t language);
    virtual void OnPageShown() {}
    virtual void OnPageHidden() {}
    // The main window is closing (hidden already, its event loop still
    // running): end the page's jobs, never joining or waiting for a frame
    // on this thread, and say in a box what is not done.
    virtual void OnClosing() {}
    // The page shows a window working on the selected frame (the Sensors
    // view): a frame plugged meanwhile does not take the selection.
    virtual bool HoldsSelection() const { return false; }

    // Ctrl+Tab and Ctrl+Shift+Tab page from any page.
    bool PreTranslateKeyDown(int key, bool autoRepeat) override;

    // Result of RunOnSelected when the user cancelled the wait.
    static constexpr int kCancelled = -1;

protected:
    // Runs job on the device worker with the frame of entry `index`, held
    // through the page's HeldFrames, while the window keeps running; after
    // a second a box offers Cancel. The job must own what it uses (it may
    // end after a Cancel). Returns its result, HidNoDevice when that frame
    // is no longer the selected one, or kCancelled. A Cancel while the frame
    // is busy stops the job before its first command; one during a command
    // ends that command's wait, and `started` then says a command may have
    // been partly taken.
    [[nodiscard]] int RunOnSelected(HeldFrames& access, uint32_t index, std::function<int(CHidDevice&)> job,
                                    bool* started = nullptr);
    // Waits on the device worker, the window running, until `done` (a job's
    // thread ended); after a second a box offers Cancel, which calls `giveUp`
    // once: it ends the job's wait for a busy frame and its command in flight.
    // `then` runs on the worker once the job has ended (its thread's join).
    void WaitForJobEnd(const std::atomic<bool>& done, const std::function<void()>& giveUp,
                       const std::function<void()>& then = {});
    // The box that says at closing what a job left in the frame (a text id),
    // the status line having gone with the window; `busy` adds the busy line.
    static void SayAtClose(uint32_t text, bool busy);
    // A page that goes away while jobs it queued still use what it owns:
    // waits for them with the window's events running, never blocking this
    // thread; after a second a box offers Cancel, which ends the commands in
    // flight of the listed frames.
    void WaitForQueuedJobs();
    // A path the user chose is used whole or not at all: true when the
    // system can take it, else a box names it and says why.
    bool TakesPath(const QString& path);

    PanelHost& host_;
};

// "Open File Location": opens the folder of a saved file; where no desktop
// program opens it, a box names the file's path.
void OpenSavedLocation(QWidget* owner, const QString& savedPath);

// Ctrl+Tab → next, Ctrl+Shift+Tab → previous; true when it was one of them.
bool HandlePagingKey(PanelHost& host, int key);

} // namespace panel
