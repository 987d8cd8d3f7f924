/*
 * Shows a text report about the selected frame, lets the user copy or save it, and runs
 * maintenance commands typed into a small edit field. A refresh reads a snapshot on the device
 * worker, then builds the report text and code_ from it on the interface thread; copy and save
 * take the text from the control, and the QR code uses code_. Commands also go through
 * RunOnSelected, so questions and result boxes stay on the interface thread. Jobs get shared or
 * copied data, because a cancelled wait can return before its job is done.
 */
#include "CDlgStatue.h"
#include "panel/config/panel_helpers.h"

#include "CQRCodeDlg.h"
#include "LangStrings.h"
#include "SettingsCommands.h"
#include "ui/DeviceWorker.h"
#include "StatusReport.h"
#include "panel/dialogs/CConfigSI.h"
#include "panel/files/atomic_file.h"
#include "ui/Prompter.h"

#include <QFile>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace panel {

using namespace status_ids;
using ui::Kind;

namespace {

ui::DialogTemplate statusTemplate()
{
    return {CDlgStatue::kResourceId, "", 296, 122,
            {
                {Heading, Kind::Static, "Status Code", {6, 4, 200, 10}},
                {Text, Kind::MultiEdit, "", {6, 16, 284, 80}, ui::ReadOnly},
                {CopyButton, Kind::PushButton, "copy to clipboard", {6, 102, 76, 14}},
                {SaveAsButton, Kind::PushButton, "Save As...", {88, 102, 64, 14}},
                {OpenLocation, Kind::PushButton, "Open File Location", {158, 102, 84, 14}, ui::Disabled},
                {CommandEdit, Kind::Edit, "", {248, 102, 42, 14}},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

} // namespace

CDlgStatue::CDlgStatue(PanelHost& host, QWidget* parent) : PanelPage(statusTemplate(), host, parent)
{
    // The pause is a replaceable function object. Jobs take a copy of it (wait = sleep), so they
    // need not reach back into the page for it.
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    OnCommand(CopyButton, [this] { OnCopy(); });
    OnCommand(SaveAsButton, [this] { OnSaveAs(); });
    OnCommand(OpenLocation, [this] { OnOpenLocation(); });
    // Commands have no Enter key or button: each change of the field is matched, and a command
    // starts as soon as its word is complete.
    OnNotify(CommandEdit, ui::Notify::Changed, [this] { OnCommandText(); });
}

bool CDlgStatue::OnInitDialog()
{
    // With savedPath_ empty again there is no location to open, so the button is disabled below
    // along with it.
    savedPath_.clear();
    serialCopy_.clear();
    code_.clear();
    SetDlgItemText(Text, {});
    UpdateTexts();
    // The typed word is echoed as mask characters.
    if (auto* e = control<QLineEdit>(CommandEdit))
        e->setEchoMode(QLineEdit::Password);
    // Until OnPageShown sets this flag, a change of the selected frame starts no read.
    shown_ = false;
    EnableControl(OpenLocation, false);
    return true;
}

void CDlgStatue::UpdateTexts()
{
    SetDlgItemText(Heading, qs(GetLangString(168)));
    SetDlgItemText(CopyButton, qs(GetLangString(261)));
    SetDlgItemText(SaveAsButton, qs(GetLangString(173)));
    SetDlgItemText(OpenLocation, qs(GetLangString(174)));
}

// The wait belongs in this destructor: this class's members are already destroyed when a base
// class destructor runs.
CDlgStatue::~CDlgStatue()
{
    // A read still queued uses this page's HeldFrames.
    WaitForQueuedJobs();
}

void CDlgStatue::OnPageShown()
{
    shown_ = true;
    RefreshStatus();
}

void CDlgStatue::OnDeviceSelected()
{
    if (shown_)
        RefreshStatus();
}

void CDlgStatue::OnDeviceRemoved(uint32_t index)
{
    // Only waits for a running command on that frame to end.
    frames_.Removed(index);
}

void CDlgStatue::OnLanguageChanged(uint16_t language)
{
    PanelPage::OnLanguageChanged(language);
    UpdateTexts();
    // Posted: the status read waits for the frame, and the pages after this
    // one change their texts first. A hidden page reads when it is shown:
    // the window's start-up would otherwise read every frame's status here.
    Post([this] {
        // isVisibleTo(window()) is also true while the window itself is still hidden, provided
        // this page would appear with it. The current page is therefore refreshed even before
        // OnPageShown has run.
        if (shown_ || isVisibleTo(window()))
            RefreshStatus();
    });
}

// The shown text and code_ are replaced together, and only after a successful read. With no
// selection, no open device, a failed read or a cancelled wait, both keep their former content.
void CDlgStatue::RefreshStatus()
{
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry)
        return;
    // At most the first 15 characters are kept, for the file name that OnSaveAs proposes: a serial
    // of 20 characters loses its last 5, a shorter one stays whole.
    serialCopy_ = qs(entry->serial.substr(0, 15));
    // Shared with the job, so the snapshot stays valid for a read that is still running after its
    // wait was cancelled.
    auto s = std::make_shared<StatusSnapshot>();
    s->serial = entry->serial;
    s->order = entry->order;
    if (!entry->device)
        return;
    // Read on the device worker (see RunOnSelected); the window repaints.
    const int r = RunOnSelected(frames_, entry->index, [s, wait = sleep](CHidDevice& d) {
        // The read's bool becomes a Hid code, so the single result r covers a failed read, a
        // missing frame and a cancelled wait alike.
        return ReadStatusSnapshot(d, *s, wait) ? HidOk : HidReadFailed;
    });
    if (r != HidOk)
        return;
    std::u16string text;
    BuildStatusText(*s, text, code_);
    SetDlgItemText(Text, qs(text));
}

void CDlgStatue::OnCopy()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        host_.PostStatusText(243, 2, 0);
        return;
    }
    clipboard->setText(GetDlgItemText(Text));
    host_.PostStatusText(242, 0, 0);
}

void CDlgStatue::OnSaveAs()
{
    QString path = ui::prompter().GetSaveFileName(this, {}, qs(SerialForFileName(serialCopy_.toStdU16String())) + ".txt", "Text Documents (*.txt)");
    if (path.isEmpty())
        return;
    // Only a name without a suffix gets one: "report" becomes "report.txt", while "report.log"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += ".txt";
    // Checked after the suffix was added, because the completed name may differ from the one
    // chosen in the save dialog.
    if (!TakesPath(path))
        return;
    savedPath_ = path;
    // The bytes come from the text on display, not from a new read, so the file matches what the
    // user sees.
    const std::vector<uint8_t> bytes = StatusFileBytes(GetDlgItemText(Text).toStdU16String());
    // Written whole and renamed into place: a longer old file leaves no tail.
    int error = 0;
    if (!WriteFileAtomically(QFile::encodeName(savedPath_).toStdString(), bytes, &error)) {
        host_.PostStatusFileText(kStatusNotSavedText, 2, savedPath_.toStdU16String(), error);
        return;
    }
    EnableControl(OpenLocation, true);
    host_.PostStatusText(244, 0, 0);
}

void CDlgStatue::OnOpenLocation()
{
    if (!savedPath_.isEmpty())
        OpenSavedLocation(this, savedPath_);
}

int CDlgStatue::box(const QString& text, const QString& caption, unsigned style)
{
    return ui::MessageBox(this, text, caption, style);
}

namespace {

// Runs a command's steps as one for other programs: nothing is sent when
// another program keeps the frame's command lock (the result says so).
int UnderFrameLock(CHidDevice& d, const std::function<void()>& steps)
{
    // The lock is held for the lifetime of this object, so it covers all the steps and ends when
    // the function returns.
    CHidDevice::FrameLock hold(d);
    if (hold.result() == HidOk)
        steps();
    // HidOk means only that the lock was obtained and the steps ran. Whether they succeeded has to
    // come back through what they capture, so callers check both results.
    return hold.result();
}

// A failure's box text; a frame another program keeps busy is named below it.
QString FailureText(const QString& failure, int result)
{
    // Only HidFrameBusy adds a second line; with any other code the box shows the plain failure
    // text.
    if (result != HidFrameBusy)
        return failure;
    return failure + "\n" + QString::fromStdU16String(GetLangString(kFrameBusyText));
}

// What a typed command's job hands back to the interface thread.
struct CommandOutcome {
    // Starts as a failure, so a job whose steps never ran cannot be taken for a success.
    CommandResult result = CommandResult::WriteFailed;
    WrittenSettings written;
};

} // namespace

void CDlgStatue::applyWritten(uint32_t index, const WrittenSettings& written)
{
    // The entry is looked up by index after the wait instead of keeping a pointer across it, since
    // the list can change while the window keeps running. If the frame has left, nothing is
    // applied.
    for (DeviceEntry* e : host_.ComboEntries())
        if (e->index == index)
            ApplyWritten(*e, written);
}

void CDlgStatue::OnCommandText()
{
    const StatusCommand command = MatchCommandWord(GetDlgItemText(CommandEdit).toStdU16String());
    if (command == StatusCommand::None)
        return;
    SetDlgItemText(CommandEdit, {});

    // The commands run on the device worker (see RunOnSelected) while the
    // window keeps running; the questions before and the results after stay
    // here. A wait the user cancels shows no result: it is not known.
    const QString ok = "OK!", error = "Error!";
    // Gives null for an entry without an open device too, so callers need only one test.
    auto selected = [this]() -> DeviceEntry* {
        DeviceEntry* e = host_.GetSelectedEntry();
        return e && e->device ? e : nullptr;
    };
    auto restart = [this, selected, error](int request, const QString& question) {
        if (box(question, {}, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
            return;
        // Fetched again after the question: the selection may have changed, or the frame may have
        // left, while the box was open.
        DeviceEntry* e = selected();
        if (!e)
            return;
        // A sent restart shows nothing (the frame comes back as a new
        // arrival), nor one with no frame left to restart.
        const int r = RunOnSelected(frames_, e->index, [request](CHidDevice& d) { return d.Restart(request); });
        if (r != HidOk && r != HidNoDevice && r != kCancelled)
            box(FailureText(error, r), {}, ui::MB_ICONERROR);
    };
    // A write cancelled during its command may be partly in the frame: said.
    bool started = false;
    auto cancelled = [this, &started](const QString& caption) {
        // A command cancelled before it started gets no box, since it has changed nothing in the
        // frame.
        if (started)
            box(qs(GetLangString(kWriteCancelledText)), caption, ui::MB_ICONWARNING);
    };
    const QString restarting = qs(GetLangString(269));
    DeviceEntry* entry = selected();

    switch (command) {
    case StatusCommand::RestartPlain: restart(5, restarting); break;
    case StatusCommand::RestartBulk: restart(1, restarting); break;
    case StatusCommand::RestartHid: restart(0, restarting); break;
    case StatusCommand::RestartMouse: restart(2, restarting); break;
    case StatusCommand::RestartFactory: restart(6, "Restart to factory interface?"); break;
    case StatusCommand::MouseProtocol: {
        if (box("Set report protocol to mouse?", {}, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
            break;
        // The entry fetched before the question may be out of date by now, so it is replaced here.
        entry = selected();
        auto out = std::make_shared<CommandOutcome>();
        // With no frame left this value stays, and the last branch below shows the error box.
        int r = HidNoDevice;
        if (entry) {
            const uint32_t index = entry->index;
            r = RunOnSelected(frames_, index, [out](CHidDevice& d) {
                return UnderFrameLock(d, [&] { out->result = SetMouseProtocol(d, out->written); });
            }, &started);
            if (r == kCancelled) {
                cancelled({});
                break;
            }
            // Applied before the result is judged, so that whatever the command recorded as
            // written reaches the entry even when the outcome is not Ok.
            applyWritten(index, out->written);
        }
        if (r == HidOk && out->result == CommandResult::Ok)
            box(ok, {}, ui::MB_ICONINFORMATION);
        else if (r == HidOk && out->result == CommandResult::MayHold)
            box(qs(GetLangString(kRecordMayHoldText)), {}, ui::MB_ICONWARNING);
        else
            box(FailureText(error, r), {}, ui::MB_ICONERROR);
        break;
    }
    case StatusCommand::Editor: {
        if (!entry) {
            box(error, {}, ui::MB_ICONERROR);
            break;
        }
        // Kept as a number because the editor and two waits follow, during which the entry pointer
        // may become invalid.
        const uint32_t index = entry->index;
        auto record = std::make_shared<DeviceConfig>();
        auto text = std::make_shared<std::string>();
        int r = RunOnSelected(frames_, index, [record, text](CHidDevice& d) {
            bool read = false;
            const int held = UnderFrameLock(d, [&] { read = ReadConfigText(d, *record, *text); });
            // A lock failure takes precedence: a busy frame gives HidFrameBusy, while a lock that
            // was obtained with a failed read gives HidReadFailed.
            return held != HidOk ? held : read ? HidOk : HidReadFailed;
        });
        // No started flag is passed for this job and no box is shown, because a cancelled read
        // leaves nothing half written.
        if (r == kCancelled)
            break;
        if (r != HidOk) {
            box(FailureText(error, r), {}, ui::MB_ICONERROR);
            break;
        }
        CConfigSI editor(this);
        editor.SetInputText(*text);
        // The frame's lock ended with the read job, so it is not held while the editor is open;
        // the write below takes it anew. Closing without OK, or without an output text, writes
        // nothing.
        if (editor.DoModal() != ui::IDOK || !editor.OutputText())
            break;
        auto out = std::make_shared<CommandOutcome>();
        // The edited text is copied into the job, because the editor is a local object that the
        // job may outlive.
        r = RunOnSelected(frames_, index, [record, out, edited = *editor.OutputText()](CHidDevice& d) {
            return UnderFrameLock(d, [&] { out->result = WriteConfigText(d, *record, edited, out->written); });
        }, &started);
        if (r == kCancelled) {
            cancelled({});
            break;
        }
        applyWritten(index, out->written);
        if (r == HidOk && out->result == CommandResult::Ok)
            box(ok, {}, ui::MB_ICONINFORMATION);
        else if (r == HidOk && out->result == CommandResult::MayHold)
            box(qs(GetLangString(kRecordMayHoldText)), {}, ui::MB_ICONWARNING);
        else
            box(FailureText(error, r), {}, ui::MB_ICONERROR);
        break;
    }
    case StatusCommand::QrCode: showQrCode(); break;
    case StatusCommand::ResetKeepCopy:
    case StatusCommand::ResetNewCopy:
    // The three commands share one path and differ only in the box caption and the function run
    // under the lock.
    case StatusCommand::Backup: {
        const QString caption = command == StatusCommand::ResetKeepCopy  ? "Reset to Default Config"
                                : command == StatusCommand::ResetNewCopy ? "Reset to Default Config/Backup"
                                                                         : QString();
        if (!entry) {
            box("No device is detected!", caption, ui::MB_ICONERROR);
            break;
        }
        auto result = std::make_shared<CommandResult>(CommandResult::WriteFailed);
        // The model letter is copied here, so the job does not read the entry from the worker
        // thread.
        const int r = RunOnSelected(frames_, entry->index,
                                    [result, command, model = char(entry->modelLetter), wait = sleep](CHidDevice& d) {
                                        return UnderFrameLock(d, [&] {
                                            *result = command == StatusCommand::ResetKeepCopy ? ResetKeepingCopy(d, model, wait)
                                                      : command == StatusCommand::ResetNewCopy ? ResetAsNewCopy(d, model, wait)
                                                                                               : BackupCurrent(d, wait);
                                        });
                                    }, &started);
        if (r == kCancelled) {
            cancelled(caption);
            break;
        }
        // The busy case comes first, because the next test would otherwise report a frame that is
        // present but locked as not detected.
        if (r == HidFrameBusy)
            box(FailureText(error, r), caption, ui::MB_ICONERROR);
        else if (r != HidOk)
            box("No device is detected!", caption, ui::MB_ICONERROR);
        else if (*result == CommandResult::ReadFailed)
            box("Failed to retrieve config of device!", caption, ui::MB_ICONERROR);
        else if (*result == CommandResult::MayHold)
            box(qs(GetLangString(kRecordMayHoldText)), caption, ui::MB_ICONWARNING);
        else
            box(*result == CommandResult::Ok ? ok : error, caption, ui::MB_ICONINFORMATION);
        break;
    }
    case StatusCommand::None: break;
    }
}

void CDlgStatue::showQrCode()
{
    // Before a first successful read there is nothing to encode, so the command does nothing.
    if (GetDlgItemText(Text).isEmpty() || code_.empty())
        return;
    CQRCodeDlg dlg(this);
    // The dialog opens only if it accepted the code.
    if (dlg.SetText(code_))
        dlg.DoModal();
}

} // namespace panel
