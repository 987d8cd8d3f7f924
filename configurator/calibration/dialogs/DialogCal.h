// The full-screen calibration screens of both generations and the
// calibration adjustment, thin windows over their logic classes.
#pragma once

#include <QRect>

#include "CalDialogEnv.h"
#include "DialogCalLogic.h"
#include "DialogCalOldLogic.h"
#include "ui/Dialog.h"

class QPainter;

namespace korvane {

// Blue circles of 5, 50 and 100 pixels, the pulsing red circle and the
// black cross around (px, py).
void DrawTarget(QPainter& p, int px, int py, int phase);
// Background, time bar, guide lines and marker of one frame.
void PaintCalScreen(QPainter& p, const CalScreenFrame& f);

class DialogCal : public ui::Dialog {
public:
    // n > 0: n targets; n == 0: a grid of columns x rows. The primary
    // display's size is taken here.
    DialogCal(QWidget* parent, int n, int columns, int rows, CalDevice& device, CalDialogEnv env = {});
    ~DialogCal() override;

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnTouch(const std::vector<ui::TouchContact>& contacts) override;
    void OnOK() override;
    void OnCancel() override;

    const DialogCalLogic& logic() const { return logic_; }
    // A calibration was measured and the frame took it.
    bool Stored() const { return stored_; }
    // The status of the frame command that ended the screen, 0 when none did.
    int FrameStatus() const { return frameStatus_; }
    // The user agreed to replace a calibration the store cannot give back:
    // the upload goes ahead without a copy to put back.
    void ReplaceUnreadable() { overUnreadable_ = true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Handle(const CalTick& tick);
    void Close(int code);

    CalDevice& device_;
    CalDialogEnv env_;
    QRect screen_;
    DialogCalLogic logic_;
    bool keepAliveBusy_ = false;
    bool stored_ = false;
    int frameStatus_ = 0;
    bool overUnreadable_ = false;
};

class DialogCalOld : public ui::Dialog {
public:
    DialogCalOld(QWidget* parent, int n, int columns, int rows, CalDevice& device, CalDialogEnv env = {});

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnOK() override;
    void OnCancel() override;

    const DialogCalOldLogic& logic() const { return logic_; }
    bool Stored() const { return stored_; }
    // The status of the frame command that ended the screen, 0 when none did.
    int FrameStatus() const { return frameStatus_; }
    void ReplaceUnreadable() { overUnreadable_ = true; } // as DialogCal's

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Handle(const CalTick& tick);
    void Close(int code);

    CalDevice& device_;
    CalDialogEnv env_;
    QRect screen_;
    DialogCalOldLogic logic_;
    bool tickBusy_ = false;
    int lastRead_ = 0; // status of the last contact read
    bool removed_ = false; // the last contact read found the frame gone
    bool stored_ = false;
    int frameStatus_ = 0;
    bool overUnreadable_ = false;
};

// Orientation of the primary display: 0 normal, 1, 2, 3 for 90, 180, 270 degrees.
int PrimaryDisplayOrientation();

} // namespace korvane
