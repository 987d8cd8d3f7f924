#include "CDlgProgress.h"
#include "ui/win_constants.h"

#include <QLabel>

#include "LangStrings.h"
#include "ProgressState.h"

#include <QProgressBar>

#include <algorithm>

namespace panel {

using namespace progress_ids;
using ui::Kind;

CDlgProgress::CDlgProgress(QWidget* parent)
    : ui::Dialog({kResourceId, "", 0, 0,
                  {{Text, Kind::Static, ""},
                   {Bar, Kind::Progress, ""},
                   {Finish, Kind::PushButton, "Finish"},
                   // Ends the job as Escape does.
                   {ui::IDCANCEL, Kind::PushButton, "Cancel"}}},
                 parent)
{
    OnCommand(Finish, [this] { closeRequest = 1; });
}

bool CDlgProgress::OnInitDialog()
{
    // One line: the box widens to each message instead of cutting it.
    if (auto* text = control<QLabel>(Text))
        text->setWordWrap(false);
    setWindowTitle(QString::fromStdU16String(GetLangString(311)));
    SetDlgItemText(Text, QString::fromStdU16String(GetLangString(192)));
    SetDlgItemText(Finish, QString::fromStdU16String(GetLangString(181)));
    SetDlgItemText(ui::IDCANCEL, QString::fromStdU16String(GetLangString(kCancelText)));
    if (!batch)
        ShowControl(Finish, false);
    // The job's thread starts before the box shows (one box a job): what it
    // has set by now (begun, waiting for a busy frame, done) stays.
    busy_ = false;
    if (auto* bar = control<QProgressBar>(Bar)) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    SetTimer(1, 150);
    return true;
}

void CDlgProgress::Begin(const std::u16string& text)
{
    percentage = 0;
    failed_ = false;
    running = 1;
    report(text, true);
}

void CDlgProgress::Done(const std::u16string& text)
{
    percentage = 100;
    report(text, false);
}

// The bar stays where the job got to: a full one reads as done.
void CDlgProgress::Failed(const std::u16string& text)
{
    failed_ = true;
    report(text, false);
}

int CDlgProgress::shownPercentage() const
{
    const int p = percentage;
    return failed_ ? std::min(p, kFailedAtMost) : p;
}

void CDlgProgress::report(const std::u16string& text, bool begin)
{
    {
        std::lock_guard lock(textLock_);
        text_ = text;
    }
    // Queued: only the interface thread touches the controls.
    QMetaObject::invokeMethod(this, [this] { show(); }, Qt::QueuedConnection);
    if (!begin) {
        running = 0;
        if (!batch && closeOnDone)
            closeRequest = 1;
    }
}

void CDlgProgress::show()
{
    // The wait's text and empty bar stay while the wait lasts (a report
    // queued before it, the job's first, may arrive after it was shown); the
    // tick that ends the wait shows the latest text and figure.
    if (busy_)
        return;
    // The text first: a failure's text is set after its mark, so the figure
    // read after it is never the full one of the step before.
    std::u16string text;
    {
        std::lock_guard lock(textLock_);
        text = text_;
    }
    if (auto* bar = control<QProgressBar>(Bar))
        bar->setValue(shownPercentage());
    SetDlgItemText(Text, QString::fromStdU16String(text));
}

void CDlgProgress::showBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    // An empty bar without its figure: Qt's busy bar (no range) is drawn
    // full in some styles, which reads as a finished job.
    if (auto* bar = control<QProgressBar>(Bar))
        bar->setTextVisible(!busy);
    if (busy) {
        SetDlgItemText(Text, QString::fromStdU16String(GetLangString(kWaitingForBusyFrameText)));
        return;
    }
    std::lock_guard lock(textLock_);
    SetDlgItemText(Text, QString::fromStdU16String(text_));
}

void CDlgProgress::OnTimer(int id)
{
    if (id != 1)
        return;
    auto* bar = control<QProgressBar>(Bar);
    const ProgressTick t =
        NextProgressTick(bar->value(), shownPercentage(), running, waiting, closeRequest, ProgressCreep());
    if (t.end) {
        EndDialog(ui::IDOK);
        return;
    }
    showBusy(t.busy);
    bar->setValue(t.position);
    if (t.slowTimer)
        SetTimer(1, 500);
}

} // namespace panel
