/*
 * Shows the text stored in the frame and writes it back as the user types. Opening reads the store
 * once, fills the edit and the count, then starts a one-second timer; until that fires, changes
 * update only the count. From then on each change notification runs the whole path: convert to
 * ANSI bytes, cut to the limit, show the count, send the full store. Reads and writes go through
 * the device worker, and their results are used right after the call.
 */
#include "DialogIndivdualStore.h"
#include "FrameStatus.h"
#include "ui/DeviceWorker.h"

#include "AnsiText.h"
#include "AppTexts.h"
#include "DeviceStatus.h"
#include "MessageBoxes.h"
#include "UiSettings.h"
#include "ui/Prompter.h"

#include <QPlainTextEdit>
#include <array>

namespace korvane {

namespace {
const ui::DialogTemplate kTemplate{141,
                                   "存储内容",
                                   0,
                                   0,
                                   {
                                       {1019, ui::Kind::MultiEdit, ""},
                                       {1144, ui::Kind::Static, "至多512个字符"},
                                       {1145, ui::Kind::Static, "当前字符数"},
                                       {1070, ui::Kind::Static, ""},
                                       {1002, ui::Kind::PushButton, "Button1", {}, ui::Hidden},
                                       {1, ui::Kind::DefPushButton, "退出"},
                                   }};
} // namespace

DialogIndivdualStore::DialogIndivdualStore(FrameAccess& frame, QWidget* parent)
    : ui::Dialog(kTemplate, parent), frame_(frame)
{
    // The template hides this button, and its command does nothing.
    OnCommand(1002, [] {});
    OnNotify(1019, ui::Notify::Changed, [this] { OnEnChangeText(); });
}

bool DialogIndivdualStore::OnInitDialog()
{
    if (TranslationsAvailable()) {
        SetWindowText(Ui(GetUiText(100262)));
        SetDlgItemText(1144, Ui(GetUiText(100290)));
        SetDlgItemText(1145, Ui(GetUiText(100291)) + ":");
        SetDlgItemText(1, Ui(GetUiText(80001)));
    }
    std::array<uint8_t, AnswerBufferSize> buf{};
    // Starts as a failure, so only a read that really returned 0 gets past the check below.
    int read = -1;
    ui::deviceWorker().run([&] { read = frame_.GetStore(buf); });
    if (read != 0) {
        ui::AfxMessageBox(Ui(WithFrameReason(TextOr(kStoreReadFailed), read)));
        EndDialog(ui::IDOK);
        return true;
    }
    // Only the first StoreSize bytes of the answer are the store; whatever else the buffer holds
    // is not text.
    const size_t n = StoreTextLength(std::span<const uint8_t>(buf).first(StoreSize));
    // Counts the closing zero too: an empty store shows 1, and the longest text, 511 bytes, shows
    // 512.
    SetDlgItemText(1070, QString::number(n + 1));
    SetDlgItemText(1019, FromAnsi(QByteArray(reinterpret_cast<const char*>(buf.data()), int(n))));
    // Started last and only after a good read. Filling the edit above may raise Changed, and with
    // writing still unarmed that cannot send the text straight back; after a failed read, writing
    // is never armed.
    SetTimer(0, 1000);
    return true;
}

void DialogIndivdualStore::OnTimer(int)
{
    // One shot: once armed, writing stays on for the life of the dialog, so the timer is no longer
    // needed.
    m_bWriteArmed = true;
    KillTimer(0);
}

void DialogIndivdualStore::OnEnChangeText()
{
    QByteArray ansi = ToAnsi(GetDlgItemText(1019));
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ansi.constData()), size_t(ansi.size()));
    // The limit is in bytes of the converted text, not in characters: 600 one-byte characters are
    // cut to 511, and the count then shows 512.
    const size_t keep = GbkPrefixLength(bytes, MaxTextBytes);
    if (keep < bytes.size()) {
        // The store holds no more: the edit shows what is stored.
        ansi.truncate(int(keep));
        SetDlgItemText(1019, FromAnsi(ansi));
        control<QPlainTextEdit>(1019)->moveCursor(QTextCursor::End);
    }
    // The number alone, as at the start: the label beside it names it.
    SetDlgItemText(1070, QString::number(ansi.size() + 1));
    if (!m_bWriteArmed)
        return;
    // Zero-filled and always sent whole, so a shorter text leaves nothing of a longer one behind:
    // "abc" goes out as 3 bytes and 509 zeros. The cut above keeps the copy within bounds and
    // leaves at least one zero.
    std::array<uint8_t, StoreSize> store{};
    std::copy(ansi.begin(), ansi.end(), store.begin());
    int r = -1;
    ui::deviceWorker().run([&] { r = frame_.SetStore(store); });
    // One box per run of failures, not one per keystroke.
    if (r != 0 && !writeFailed_)
        ShowErrorBox(this, r);
    // A successful write clears this, so fail, fail, success, fail shows two boxes.
    writeFailed_ = r != 0;
}

} // namespace korvane
