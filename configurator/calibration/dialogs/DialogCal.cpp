/*
 * Runs the two full-screen calibration dialogs, one for each frame generation, and paints their
 * shared screen. In both, a timer tick drives the logic object, which answers with a CalTick, and
 * Handle turns that into a beep, a question, an upload or the end. The new dialog gets its
 * contacts from touch events and polls the frame only as a keep-alive; the old one reads a contact
 * report from the frame during the tick. Frame commands go through the device worker, and their
 * outcome is left in stored_ and frameStatus_ for the caller to read after the dialog closes.
 */
#include "DialogCal.h"
#include "ui/DeviceWorker.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "FrameBusyBox.h"
#include "platform/display/ScreenRotation.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

namespace {

constexpr int kDialogCalResource = 132;
constexpr int kDialogCalOldResource = 197;

ui::DialogTemplate ScreenTemplate(int resource) { return {resource, "Dialog", 0, 0, {}}; }

QRect PrimaryGeometry()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    // Without a primary screen the dialog still gets a usable size, from which the new
    // generation's logic lays out its targets.
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// Frameless, top-most and covering the primary display.
void CoverPrimaryDisplay(QWidget* w, const QRect& screen)
{
    w->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setGeometry(screen);
}

bool AskRetry(QWidget* owner, const CalDialogEnv& env, const caltext::UiText& text, const caltext::UiText& caption)
{
    // Every answer other than Yes counts as no retry.
    return ui::MessageBox(owner, env.text(text), env.text(caption), ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES;
}

void ShowFrameRemoved(QWidget* owner, const CalDialogEnv& env)
{
    ui::MessageBox(owner, env.text(caltext::kFrameRemoved), env.text(caltext::kCalibrateCaption),
                   ui::MB_ICONWARNING | ui::MB_OK);
}

} // namespace

void DrawTarget(QPainter& p, int px, int py, int phase)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 255), 2));
    for (int r : {5, 50, 100})
        p.drawEllipse(QPoint(px, py), r, r);
    // The radius falls from 50 to 0 and grows again: phase 0 gives 50, phase 25 gives 25, phase 50
    // gives 0, phase 75 gives 25 and phase 99 gives 49, so the wrap to 0 shows no jump.
    const int pulse = 50 - (phase <= 50 ? phase : 100 - phase);
    p.setPen(QPen(QColor(255, 0, 0), 2));
    p.drawEllipse(QPoint(px, py), pulse, pulse);
    p.setPen(QPen(Qt::black, 4));
    // The four strokes stop 15 pixels short of the centre, which keeps the smallest circle and the
    // exact point to press visible.
    p.drawLine(px, py - 70, px, py - 15);
    p.drawLine(px, py + 15, px, py + 70);
    p.drawLine(px - 70, py, px - 15, py);
    p.drawLine(px + 15, py, px + 70, py);
}

void PaintCalScreen(QPainter& p, const CalScreenFrame& f)
{
    p.fillRect(0, 0, f.width, f.height, QColor(200, 240, 200));
    p.fillRect(0, f.barTop, f.barBlueWidth, f.barHeight, QColor(0, 0, 255));
    // Red starts where blue ends, so the two always add up to the full width: with width 1000 and
    // 22 blue pixels, red covers the other 978.
    p.fillRect(f.barBlueWidth, f.barTop, f.width - f.barBlueWidth, f.barHeight, QColor(255, 0, 0));
    p.setPen(QPen(QColor(230, 128, 128), 1));
    for (int x : f.lineX)
        p.drawLine(x, 0, x, f.height);
    for (int y : f.lineY)
        p.drawLine(0, y, f.width, y);
    if (f.marker) {
        p.setRenderHint(QPainter::Antialiasing);
        DrawTarget(p, f.markerX, f.markerY, f.phase);
    }
}

// Gives the rotation in quarter turns, so 270 degrees becomes 3; the old generation's logic takes
// it once, when the dialog is built.
int PrimaryDisplayOrientation()
{
    // From the display server (RandR under X11), not Qt's orientation,
    // which reads 90 as 0 and 270 as 180 there.
    return platform::display::ScreenRotationDegrees(QGuiApplication::primaryScreen()) / 90;
}

// ---- new generation -------------------------------------------------------

DialogCal::DialogCal(QWidget* parent, int n, int columns, int rows, CalDevice& device, CalDialogEnv env)
    : ui::Dialog(ScreenTemplate(kDialogCalResource), parent), device_(device), env_(WithDefaults(std::move(env))),
      screen_(PrimaryGeometry()),
      logic_(n, columns, rows, screen_.width(), screen_.height(),
             ParseMarginSetting(env_.readSetting(9024).toStdString(), DialogCalLogic::kDefaultMargin))
{
}

bool DialogCal::OnInitDialog()
{
    CoverPrimaryDisplay(this, screen_);
    // Ends before touch or a timer is started, so there is nothing to stop here.
    if (!logic_.HasTargets()) {
        EndDialog(ui::IDCANCEL);
        return true;
    }
    EnableTouch(true);
    SetTimer(DialogCalLogic::kKeepAliveTimerId, DialogCalLogic::kKeepAliveTimerMs);
    SetTimer(kCaptureTimerId, kCaptureTimerMs);
    // The first keep-alive runs at once instead of one period later. It may already find the frame
    // gone or busy and call Close, so both timers have to be running before it for Close to stop
    // them.
    OnTimer(DialogCalLogic::kKeepAliveTimerId);
    return true;
}

DialogCal::~DialogCal() = default;

void DialogCal::OnTimer(int id)
{
    if (id == DialogCalLogic::kKeepAliveTimerId) {
        // On the device worker, waited for so it keeps its place before the
        // touches that follow; a keep-alive still waiting is not repeated.
        if (keepAliveBusy_)
            return;
        keepAliveBusy_ = true;
        int status = 0;
        bool gone = false;
        // The job may write to these locals by reference because run returns only after the job
        // has ended.
        ui::deviceWorker().run([this, &status, &gone] {
            uint8_t buffer[TouchReport::kBufferSize] = {};
            status = device_.GetTouchReport(buffer, 400, 0);
            gone = FrameGone(device_, status);
        });
        keepAliveBusy_ = false;
        // Events handled during the wait may have closed the screen or opened a question; the
        // result is then dropped, so no second box or second Close follows.
        if (logic_.State() != CalState::Capturing)
            return;
        // The frame went away: its presses will never come, and a retry
        // would only run on a frame that is not there.
        if (gone) {
            ShowFrameRemoved(this, env_);
            // RunCalibration hands this status to its caller, so a removed frame is reported as
            // kNoFrame whatever the read itself returned.
            frameStatus_ = kNoFrame;
            logic_.OnCloseKey();
            Close(ui::IDCANCEL);
            return;
        }
        // Another program kept the frame through the whole wait: the upload
        // would wait for it too, so the screen ends now and says why.
        if (ShowIfFrameBusy(this, status, EnvTexts(env_))) {
            frameStatus_ = status;
            logic_.OnCloseKey();
            Close(ui::IDCANCEL);
        }
        return;
    }
    if (id != kCaptureTimerId)
        return;
    Handle(logic_.OnTimerTick());
    update();
}

void DialogCal::OnTouch(const std::vector<ui::TouchContact>& contacts)
{
    if (contacts.empty())
        return;
    const ui::TouchContact& c = contacts.front();
    // The logic works in pixels from the corner of the covered display: with that display at
    // (1920, 0), a touch at (2020, 50) becomes (100, 50). Only the first contact gives a position;
    // the others just count.
    const QPointF pos = c.screenPos - QPointF(screen_.topLeft());
    logic_.OnTouchInput(int(contacts.size()), pos.x(), pos.y(), c.state == ui::TouchContact::Up);
}

void DialogCal::Handle(const CalTick& tick)
{
    // The beep comes first because the events below may open a box and wait for the user.
    if (tick.beepHz)
        env_.beep(tick.beepHz, tick.beepMs);
    switch (tick.event) {
    case CalEvent::None:
        return;
    case CalEvent::AskSpacing:
    case CalEvent::AskTimeout: {
        // Capture ticks stop while the question is open, so the time the user takes to answer is
        // not counted. A retry starts the timer again below; the keep-alive timer is left running.
        KillTimer(kCaptureTimerId);
        const bool spacing = tick.event == CalEvent::AskSpacing;
        const bool yes = AskRetry(this, env_, spacing ? caltext::kSpacingQuestion : caltext::kTimeoutQuestion,
                                  spacing ? caltext::kSpacingCaption : caltext::kTimeoutCaption);
        if (logic_.AnswerRetry(yes).event == CalEvent::End)
            Close(ui::IDCANCEL);
        else
            SetTimer(kCaptureTimerId, kCaptureTimerMs);
        return;
    }
    case CalEvent::Upload: {
        KillTimer(kCaptureTimerId);
        const auto& set = logic_.UploadBytes();
        // On the device worker, the window repainting; an upload once
        // started is not cancelled.
        CalUpload up;
        ui::deviceWorker().run([&] { up = UploadCalibration(device_, true, set, /*retry=*/false, overUnreadable_); });
        // This flag, not the dialog's close code, tells RunCalibration whether the frame took the
        // calibration: Close gets IDOK below after a failed upload as well.
        stored_ = up.outcome == UploadOutcome::Sent;
        frameStatus_ = up.status;
        ShowUploadOutcome(this, env_, up);
        Close(ui::IDOK);
        return;
    }
    case CalEvent::FitFailed:
    // Both events mean that the presses gave nothing to send, so stored_ and frameStatus_ are left
    // as they were.
    case CalEvent::UploadRefused:
        KillTimer(kCaptureTimerId);
        ShowPressesRefused(this, env_);
        Close(ui::IDCANCEL);
        return;
    case CalEvent::End:
        Close(ui::IDCANCEL);
        return;
    }
}

void DialogCal::Close(int code)
{
    // Both timers stop before the dialog ends, so no later tick works on a finished screen.
    KillTimer(kCaptureTimerId);
    KillTimer(DialogCalLogic::kKeepAliveTimerId);
    EndDialog(code);
}

void DialogCal::OnOK()
{
    // The logic is told before the dialog closes, so a keep-alive still waiting finds the capture
    // over. The Enter key leaves stored_ unset, and RunCalibration therefore answers IDCANCEL
    // despite the IDOK here.
    logic_.OnCloseKey();
    Close(ui::IDOK);
}

void DialogCal::OnCancel()
{
    logic_.OnCloseKey();
    Close(ui::IDCANCEL);
}

void DialogCal::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintCalScreen(p, logic_.Frame());
}

// ---- old generation -------------------------------------------------------

DialogCalOld::DialogCalOld(QWidget* parent, int n, int columns, int rows, CalDevice& device, CalDialogEnv env)
    : ui::Dialog(ScreenTemplate(kDialogCalOldResource), parent), device_(device), env_(WithDefaults(std::move(env))),
      screen_(PrimaryGeometry()),
      logic_(n, columns, rows,
             ParseMarginSetting(env_.readSetting(9024).toStdString(), DialogCalOldLogic::kDefaultMargin),
             PrimaryDisplayOrientation())
{
}

bool DialogCalOld::OnInitDialog()
{
    CoverPrimaryDisplay(this, screen_);
    if (!logic_.HasTargets()) {
        EndDialog(ui::IDCANCEL);
        return true;
    }
    // One timer is enough: each tick reads the frame itself, so neither touch events nor a
    // keep-alive are needed.
    SetTimer(kCaptureTimerId, kCaptureTimerMs);
    return true;
}

void DialogCalOld::OnTimer(int id)
{
    if (id != kCaptureTimerId)
        return;
    // The report is read on the device worker; ticks that come while it
    // waits are skipped rather than run inside the wait.
    if (tickBusy_)
        return;
    tickBusy_ = true;
    CalTick tick = logic_.OnTimerTick([this](uint8_t* buffer) {
        // Stays a failure unless the worker's read replaces it.
        int r = -1;
        ui::deviceWorker().run([&] {
            r = device_.OldGetTouchReport(buffer);
            removed_ = FrameGone(device_, r);
        });
        // Kept beyond the tick: OnTimer tests it for a busy frame, and Handle uses it to explain
        // why the screen ended.
        lastRead_ = r;
        return r;
    });
    // Cleared before Handle, which may put up a box or start the upload; the flag covers only the
    // wait for the report.
    tickBusy_ = false;
    // A read that waited the whole lock wait for another program, or a
    // frame that went away, ends the screen at once: four more such reads
    // would only keep it waiting.
    if ((lastRead_ == kFrameBusyStatus || removed_) && tick.event == CalEvent::None)
        tick = logic_.OnCloseKey();
    Handle(tick);
    update();
}

void DialogCalOld::Handle(const CalTick& tick)
{
    if (tick.beepHz)
        env_.beep(tick.beepHz, tick.beepMs);
    switch (tick.event) {
    case CalEvent::None:
        return;
    case CalEvent::AskSpacing:
    case CalEvent::AskTimeout: {
        KillTimer(kCaptureTimerId);
        // Both events put the same time-out question here, while the new generation has a separate
        // one for spacing.
        const bool yes = AskRetry(this, env_, caltext::kTimeoutQuestion, caltext::kTimeoutCaption);
        if (logic_.AnswerRetry(yes).event == CalEvent::End)
            Close(ui::IDCANCEL);
        else
            SetTimer(kCaptureTimerId, kCaptureTimerMs);
        return;
    }
    case CalEvent::Upload: {
        const auto& records = logic_.UploadBytes();
        CalUpload up;
        ui::deviceWorker().run([&] { up = UploadCalibration(device_, false, records, /*retry=*/false, overUnreadable_); });
        stored_ = up.outcome == UploadOutcome::Sent;
        frameStatus_ = up.status;
        ShowUploadOutcome(this, env_, up);
        Close(ui::IDOK);
        return;
    }
    case CalEvent::UploadRefused:
        // Two of the triangle results have a short fixed text of their own; every other one gets
        // the general box about refused presses. Nothing is sent in either case.
        switch (logic_.Refusal()) {
        case TriangleStatus::COutOfRange: ui::AfxMessageBox(QString::fromUtf8(caltext::kCOutOfRange)); break;
        case TriangleStatus::FOutOfRange: ui::AfxMessageBox(QString::fromUtf8(caltext::kFOutOfRange)); break;
        default: ShowPressesRefused(this, env_); break;
        }
        Close(ui::IDCANCEL);
        return;
    case CalEvent::FitFailed:
    case CalEvent::End:
        // Ended by failed contact reads: silent, unless another program
        // holding the frame, or its removal, is why.
        if (removed_) {
            ShowFrameRemoved(this, env_);
            frameStatus_ = kNoFrame;
        } else if (ShowIfFrameBusy(this, lastRead_, EnvTexts(env_))) {
            frameStatus_ = lastRead_;
        }
        Close(ui::IDCANCEL);
        return;
    }
}

void DialogCalOld::Close(int code)
{
    KillTimer(kCaptureTimerId);
    EndDialog(code);
}

void DialogCalOld::OnOK()
{
    logic_.OnCloseKey();
    Close(ui::IDOK);
}

void DialogCalOld::OnCancel()
{
    logic_.OnCloseKey();
    Close(ui::IDCANCEL);
}

void DialogCalOld::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The size is taken from the window at each paint, because this logic, unlike the new
    // generation's, is not given one when it is built.
    PaintCalScreen(p, logic_.Frame(width(), height()));
}

} // namespace korvane
