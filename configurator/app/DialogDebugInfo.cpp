#include "DialogDebugInfo.h"

#include "AnsiText.h"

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
    if (excess > 0) {
        QTextCursor head(edit->document());
        head.setPosition(excess, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
}

void DialogDebugInfo::OnTimer(int)
{
    if (frame_.Open(0) != 0)
        return;
    std::array<uint8_t, AnswerBufferSize + 1> buf{};
    int length = 0;
    const int r = frame_.GetDebugInfo(std::span<uint8_t, AnswerBufferSize>(buf.data(), AnswerBufferSize), length);
    if (r != 0) {
        if (r != m_nLastError) {
            m_nLastError = r;
            append(QString::fromUtf8("读取失败：%1").arg(r));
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
    if (GetDlgItemText(1003) == QString::fromUtf8("暂停")) {
        SetDlgItemText(1003, QString::fromUtf8("继续"));
        KillTimer(0);
    } else {
        SetDlgItemText(1003, QString::fromUtf8("暂停"));
        SetTimer(0, 50);
    }
}

} // namespace korvane
