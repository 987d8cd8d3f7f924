// The firmware's debug text, polled every 50 ms while not paused.
#pragma once

#include "FrameAccess.h"
#include "QueuedJobs.h"
#include "ui/Dialog.h"

#include <array>

namespace korvane {

class DialogDebugInfo : public ui::Dialog {
    Q_OBJECT
public:
    // The edit keeps at most this many characters; older text goes first.
    static constexpr int TextLimit = 1024000;

    explicit DialogDebugInfo(FrameAccess& frame, QWidget* parent = nullptr);
    ~DialogDebugInfo() override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnBnClickedClear();
    void OnBnClickedPause();

    int m_nLastError = 0;
    // A read is queued or running on the device worker.
    bool busy() const { return busy_; }

private:
    void append(const QString& text);
    void showRead(int r, const std::array<uint8_t, AnswerBufferSize + 1>& buf);
    bool busy_ = false;
    bool closing_ = false; // no new read once the window goes
    WindowJobs jobs_; // its reads, each with its own end, stopped at the close box's Cancel
    bool paused_ = false;
    FrameAccess& frame_;
};

} // namespace korvane
