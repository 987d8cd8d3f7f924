// The editor of the frame's 512-byte user store. Edits are written from
// the second second on, each change at once.
#pragma once

#include "FrameAccess.h"
#include "ui/Dialog.h"

namespace korvane {

class DialogIndivdualStore : public ui::Dialog {
    Q_OBJECT
public:
    // Stored text at most this many bytes of GBK, so a closing zero always fits.
    static constexpr size_t MaxTextBytes = StoreSize - 1;

    explicit DialogIndivdualStore(FrameAccess& frame, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnEnChangeText();

    bool m_bWriteArmed = false;

private:
    FrameAccess& frame_;
    bool writeFailed_ = false;
};

} // namespace korvane
