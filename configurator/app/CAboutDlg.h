// The about box with its two service buttons: the debug text view and the
// export of the frame's pair parameter block.
#pragma once

#include "FrameAccess.h"
#include "ui/Dialog.h"

namespace korvane {

class CAboutDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CAboutDlg(FrameAccess& frame, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnBnClickedDebug();
    void OnBnClickedConfigExport();

private:
    FrameAccess& frame_;
};

} // namespace korvane
