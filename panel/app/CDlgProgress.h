// The modal progress dialog of long device operations: workers report
// Begin/Done/Failed and write the percentage from any thread; a 150 ms timer
// moves the bar and ends the dialog between operations once asked to.
#pragma once

#include "ui/Dialog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace panel {

namespace progress_ids {
enum : int { Bar = 1053, Text = 1054, Finish = 1034 };
}

class CDlgProgress : public ui::Dialog {
public:
    static constexpr int kResourceId = 140;

    // Over `parent`'s window (the page that runs the update).
    explicit CDlgProgress(QWidget* parent = nullptr);

    // Any thread.
    void Begin(const std::u16string& text);
    void Done(const std::u16string& text);
    void Failed(const std::u16string& text);

    bool OnInitDialog() override;
    void OnTimer(int id) override;

    std::atomic<uint32_t> batch{0};
    std::atomic<uint8_t> percentage{0};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> closeRequest{0};
    // The job waits for a frame another program holds: the bar is busy and
    // the text says so (any thread).
    std::atomic<bool> waiting{false};
    // Single mode: Done or Failed ask to close. An operation of several steps
    // clears this and asks itself once its last step is over, so the dialog
    // cannot close between two steps.
    std::atomic<bool> closeOnDone{true};

    // A failed job's bar is never full, even when its last transfer was.
    static constexpr int kFailedAtMost = 99;

private:
    void report(const std::u16string& text, bool begin);
    int shownPercentage() const;
    void show();
    void showBusy(bool busy);

    std::mutex textLock_;
    std::u16string text_;
    bool busy_ = false; // the interface thread's only
    std::atomic<bool> failed_{false}; // since the last Begin
};

} // namespace panel
