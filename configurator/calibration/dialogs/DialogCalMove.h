// The calibration adjustment dialog: every step is sent to the frame at once.
#pragma once

#include "CalDialogEnv.h"
#include "DialogCalMoveLogic.h"
#include "ui/Dialog.h"

namespace korvane {

class DialogCalMove : public ui::Dialog {
public:
    explicit DialogCalMove(CalDevice& device, QWidget* parent = nullptr, CalDialogEnv env = {});

    bool OnInitDialog() override;
    const DialogCalMoveLogic& logic() const { return logic_; }

private:
    void Send(std::span<const uint8_t> set);

    CalDevice& device_;
    CalDialogEnv env_;
    DialogCalMoveLogic logic_;
};

} // namespace korvane
