// The firmware's debug text, polled every 50 ms while not paused.
#pragma once

#include "FrameAccess.h"
#include "ui/Dialog.h"

namespace korvane {

class DialogDebugInfo : public ui::Dialog {
    Q_OBJECT
public:
    // The edit keeps at most this many characters; older text goes first.
    static constexpr int TextLimit = 1024000;

    explicit DialogDebugInfo(FrameAccess& frame, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnBnClickedClear();
    void OnBnClickedPause();

    int m_nLastError = 0;

private:
    void append(const QString& text);
    FrameAccess& frame_;
};

} // namespace korvane
