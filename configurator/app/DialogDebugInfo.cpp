/*
 * Shows a frame's debug output as running text in a window. A 50 ms timer queues one read at a
 * time on the device worker; its completion step hands the bytes or the error code to the display
 * code, which appends to a length-limited edit. The flag for a read in flight links the timer, the
 * completion and the destructor, which waits for queued jobs before the window goes.
 */
#include "DialogDebugInfo.h"
#include "FrameStatus.h"
#include "QueuedJobs.h"
#include "ui/DeviceWorker.h"

#include <memory>

#include "AnsiText.h"
#include "AppTexts.h"
#include "MessageBoxes.h"
#include "UiSettings.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <array>

namespace korvane {

namespace {
const ui::DialogTemplate kTemplate{149,
                                   "调试信息",
                                   0,
                                   0,
                                   {
                                       {1019, ui::Kind::MultiEdit, ""},
                                       {1002, ui::Kind::PushButton, "Clear"},
                                       {1003, ui::Kind::PushButton, "暂停"},
                                       {1, ui::Kind::DefPushButton, "退出"},
                                   }};
} // namespace

DialogDebugInfo::DialogDebugInfo(FrameAccess& frame, QWidget* parent) : ui::Dialog(kTemplate, parent), frame_(frame)
{
    OnCommand(1002, [this] { OnBnClickedClear(); });
    OnCommand(1003, [this] { OnBnClickedPause(); });
}

bool DialogDebugInfo::OnInitDialog()
{
    SetWindowText(Ui(TextOr(kDebugTitle)));
    SetDlgItemText(1003, Ui(TextOr(kPauseText)));
    SetDlgItemText(1, Ui(TextOr(80001, "退出")));
    SetTimer(0, 50);
    return true;
}

void DialogDebugInfo::append(const QString& text)
{
    auto* edit = control<QPlainTextEdit>(1019);
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    QString t = text;
    t.replace("\r\n", "\n");
    cursor.insertText(t);
    // Bounded, so a long session cannot take all memory.
    const int excess = edit->document()->characterCount() - 1 - TextLimit;
    // The count less one leaves out the document's closing paragraph mark. With 30 characters over
    // the limit, the oldest 30 are removed from the top.
    if (excess > 0) {
        QTextCursor head(edit->document());
        head.setPosition(excess, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
}

DialogDebugInfo::~DialogDebugInfo()
{
    // Set before the wait: events still run during it, and a timer tick must not queue another
    // read.
    closing_ = true;
    // A read still queued uses the frame access; it may wait for a busy
    // frame, so the window goes at once and the event loop keeps running.
    if (busy_)
        WaitForQueuedJobs(this, jobs_);
}

void DialogDebugInfo::OnTimer(int)
{
    // Read on the device worker; a tick while the last read waits is skipped.
    if (busy_ || closing_)
        return;
    struct Read {
        // The buffer has one zeroed byte more than the read is given, so the search for the end of
        // the text finds a zero even when the answer fills its whole span.
        int open = -1, r = -1;
        std::array<uint8_t, AnswerBufferSize + 1> buf{};
    };
    auto read = std::make_shared<Read>();
    busy_ = true;
    (void)jobs_.post(
        this,
        [&frame = frame_, read](const JobEnd&) {
            read->open = frame.Open(0);
            if (read->open != 0)
                return;
            int length = 0;
            read->r = frame.GetDebugInfo(std::span<uint8_t, AnswerBufferSize>(read->buf.data(), AnswerBufferSize), length);
        },
        [this, read](const JobEnd&) {
            // Cleared whether or not the frame opened, or no later tick would read again. A failed
            // open shows nothing and the next tick retries.
            busy_ = false;
            if (read->open == 0)
                showRead(read->r, read->buf);
        });
}

void DialogDebugInfo::showRead(int r, const std::array<uint8_t, AnswerBufferSize + 1>& buf)
{
    if (r != 0) {
        // At 20 ticks a second, a lasting failure would flood the text, so repeats of the same
        // code add no line.
        if (r != m_nLastError) {
            m_nLastError = r;
            const QString failed = Ui(TextOr(kDebugReadFailed)).replace(QStringLiteral("%d"), QString::number(r));
            append(Ui(WithFrameReason(failed.toStdString(), r)));
        }
        return;
    }
    const auto end = std::find(buf.begin(), buf.end(), uint8_t(0));
    if (end != buf.begin())
        append(FromAnsi(QByteArray(reinterpret_cast<const char*>(buf.data()), int(end - buf.begin()))));
}

void DialogDebugInfo::OnBnClickedClear() { SetDlgItemText(1019, QString()); }

void DialogDebugInfo::OnBnClickedPause()
{
    // Pausing stops only the timer; a read already queued still appends its result.
    paused_ = !paused_;
    SetDlgItemText(1003, Ui(TextOr(paused_ ? kContinueText : kPauseText)));
    if (paused_)
        KillTimer(0);
    else
        SetTimer(0, 50);
}

} // namespace korvane
