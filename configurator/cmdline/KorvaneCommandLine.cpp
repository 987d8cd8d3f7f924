#include "KorvaneCommandLine.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "CommandLine.h"
#include "DeviceStatus.h"
#include "DialogOption.h"
#include "FrameStatus.h"
#include "KorvaneCalibration.h"
#include "KorvaneStartup.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/DeviceWorker.h"
#include "ui/Dialog.h"
#include "ui/Prompter.h"
#include "platform/files/AtomicFile.h"

#include <QThread>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace korvane {

namespace {

std::vector<std::string>& InstalledArgs()
{
    static std::vector<std::string> args;
    return args;
}

int& OwnStatus()
{
    static int status = kExitDone;
    return status;
}

// 0 when a frame answers, else the last attempt's status. A frame that
// another program keeps busy is not waited for again: each attempt has
// already waited 5 s for it. On the device worker: a later start's command
// line runs in a window the user sees.
int WaitForFrame(CKorvaneDlg& dlg, bool& cancelled)
{
    int st = -1;
    FrameAccess& frame = dlg.frame();
    cancelled = !ui::deviceWorker().runWithProgress(&dlg, WaitingForFrameText(), [&](ui::JobProgress& p) {
        for (int attempt = 0; attempt < 30 && !p.cancelled; ++attempt) {
            int32_t version = 0;
            st = frame.Open(0);
            if (st == 0 && (st = ReadFirmwareVersion(frame, version)) == 0)
                return;
            if (st == kFrameBusyStatus)
                return;
            QThread::msleep(100);
        }
    });
    return cancelled ? -1 : st;
}

// Every box of the steps also goes to `said`, so a script is told what
// the user is shown.
class SayingPrompter : public ui::Prompter {
public:
    explicit SayingPrompter(std::function<void(const QString&)> said)
        : inner_(&ui::prompter()), said_(std::move(said))
    {
        ui::setPrompter(this);
    }
    ~SayingPrompter() override { ui::setPrompter(inner_); }
    SayingPrompter(const SayingPrompter&) = delete;
    SayingPrompter& operator=(const SayingPrompter&) = delete;

    int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override
    {
        if (said_)
            said_(text);
        return inner_->MessageBox(owner, text, caption, style);
    }
    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter) override
    {
        return inner_->GetOpenFileName(owner, title, dir, filter);
    }
    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter) override
    {
        return inner_->GetSaveFileName(owner, title, path, filter);
    }
    void OpenLocal(const QString& path, std::function<void()> notOpened) override
    {
        inner_->OpenLocal(path, std::move(notOpened));
    }

private:
    ui::Prompter* inner_;
    std::function<void(const QString&)> said_;
};

QString PlainLines(QString text)
{
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text;
}

void SayOnStderr(const QString& text) { std::fprintf(stderr, "%s\n", PlainLines(text).toLocal8Bit().constData()); }

QByteArray Reply(int status, const QString& said)
{
    const std::string text = said.toStdString();
    const std::string bytes = EncodeFields({std::to_string(status), text});
    return QByteArray(bytes.data(), int(bytes.size()));
}

int ImportStatus(int result)
{
    return result == 0 ? kExitDone : result == -2 ? kExitFileRefused : kExitNotDone;
}

int ExportStatus(int result)
{
    switch (result) {
    case 0: return kExitDone;
    case -2: return kExitNotCalibrated;
    case -3: return kExitNotWritten;
    default: return kExitNotDone;
    }
}

int ToolStatus(CKorvaneDlg::ToolOutcome outcome)
{
    switch (outcome) {
    case CKorvaneDlg::ToolOutcome::Done: return kExitDone;
    case CKorvaneDlg::ToolOutcome::FrameBusy: return kExitFrameBusy;
    case CKorvaneDlg::ToolOutcome::NotDone: break;
    }
    return kExitNotDone;
}

} // namespace

int HandleCommandLine(CKorvaneDlg& dlg, const std::vector<std::string>& args, const CommandLineRun& run)
{
    SayingPrompter saying(run.said);
    CommandLineHost host;
    int waited = 0;
    bool cancelled = false;
    host.waitForFrame = [&] { return (waited = WaitForFrame(dlg, cancelled)) == 0; };
    host.notConnected = [&] {
        if (cancelled)
            return int(kExitNotDone);
        if (ShowIfFrameBusy(&dlg, waited))
            return int(kExitFrameBusy);
        ui::MessageBox(&dlg, Ui(TextOr(100001, "设备未连接")), QString(), ui::MB_OK);
        return int(kExitNoFrame);
    };
    host.missingPath = [&] { ui::MessageBox(&dlg, Ui(TextOr(100998, "参数列表中没找到正确的的路径")), QString(), ui::MB_OK); };
    host.endWindow = [&] {
        if (!run.keepWindow)
            dlg.EndDialog(ui::IDOK);
    };
    host.act = [&](CmdOption o, const std::string& path) -> int {
        // Every option works in the frame's generation: not known, none runs.
        bool isNew = false;
        int known = -1;
        if (!ui::deviceWorker().runWithProgress(&dlg, WaitingForFrameText(), [&](ui::JobProgress& p) {
                if (!p.cancelled)
                    known = dlg.frame().IsNewVersion(isNew);
            }))
            return int(kExitNotDone);
        if (known != 0) {
            ShowStepFailed(&dlg, known, kFrameNotRead);
            return known == kFrameBusyStatus ? int(kExitFrameBusy) : int(kExitNotDone);
        }
        dlg.m_bNewGeneration = isNew;
        QuennetCalDevice device;
        switch (o) {
        case CmdOption::Cal4: return ToolStatus(dlg.OnBnClickedCalibrate());
        case CmdOption::Cal9:
        case CmdOption::Cal25: {
            int ended = 0;
            if (RunCalibration(&dlg, device, o == CmdOption::Cal9 ? 9 : 25, 0, 0, KorvaneCalEnv(), &ended) == ui::IDOK)
                return kExitDone;
            return ended == kFrameBusyStatus ? kExitFrameBusy : kExitNotDone;
        }
        case CmdOption::Test:
            if (Tools().tubeViewer && Tools().tubeViewer(dlg))
                Tools().tubeViewer(dlg);
            return kExitDone;
        case CmdOption::ResetCal: return DialogOption(&dlg).OnResetCalibration(false) ? kExitDone : kExitNotDone;
        case CmdOption::HotKey: return ToolStatus(dlg.OnBnClickedHotKeys()); // touch on, then the dialogs
        case CmdOption::Import:
        case CmdOption::Export:
            // An empty argument names no file: the export would ask with its save dialog.
            if (path.empty()) {
                host.missingPath();
                return kExitBadArguments;
            }
            // A later start's /dev/stdout is this copy's own here: never
            // written or read in its place (that start refuses it itself).
            if (run.keepWindow && platform::LeadsThroughProcLinks(path)) {
                ui::MessageBox(&dlg, PathOfThisStartText(QFile::decodeName(path.c_str())), QString(), ui::MB_OK);
                return kExitBadArguments;
            }
            if (o == CmdOption::Import)
                return ImportStatus(ImportCalibrationFile(&dlg, device, path, KorvaneCalEnv()));
            return ExportStatus(ExportCalibrationFile(&dlg, device, path, KorvaneCalEnv()));
        }
        return kExitDone;
    };
    std::vector<CmdStep> steps = ParseCommandLine(args);
    for (CmdStep& step : steps)
        step.path = ResolveAgainst(run.workDir, step.path);
    return RunCommandLine(steps, host);
}

void InstallCommandLineTools(int argc, char** argv)
{
    // The bytes as the system passed them: a file name that is not valid
    // UTF-8 would not survive decoding into text and back.
    InstalledArgs().assign(argv, argv + std::max(argc, 0));
    OwnStatus() = kExitDone;
    Tools().handleCommandLine = [](CKorvaneDlg& dlg) {
        CommandLineRun run;
        run.said = SayOnStderr;
        OwnStatus() = HandleCommandLine(dlg, InstalledArgs(), run);
    };
}

int CommandLineStatus() { return OwnStatus(); }

std::vector<std::string> ProgramArguments()
{
    const auto& args = InstalledArgs();
    return args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
}

namespace {

// This process's folder, and why it cannot be known (a deleted folder).
std::string WorkingFolder(std::error_code& ec)
{
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

} // namespace

QByteArray ForwardRequest()
{
    if (ParseCommandLine(InstalledArgs()).empty())
        return {};
    std::error_code ec;
    std::vector<std::string> fields{WorkingFolder(ec)};
    const auto args = ProgramArguments();
    fields.insert(fields.end(), args.begin(), args.end());
    const std::string bytes = EncodeFields(fields);
    return QByteArray(bytes.data(), int(bytes.size()));
}

std::function<int()> ForwardRefusal()
{
    std::error_code ec;
    const bool folderKnown = !WorkingFolder(ec).empty();
    for (const CmdStep& step : ParseCommandLine(InstalledArgs())) {
        if (step.path.empty())
            continue;
        const QString path = QFile::decodeName(step.path.c_str());
        if (!folderKnown && step.path.front() != '/')
            return [path, why = ec.message()] {
                SayOnStderr(PathNotForwardedText(path, QString::fromLocal8Bit(why.c_str())));
                return int(kExitBadArguments);
            };
        if (platform::LeadsThroughProcLinks(step.path))
            return [path] {
                SayOnStderr(PathOfThisStartText(path));
                return int(kExitBadArguments);
            };
    }
    return {};
}

void SayWaitingForCopy(const QString& pid) { SayOnStderr(CopyWaitingText(pid)); }

QByteArray RunForwardedRequest(QWidget* mainWindow, const QByteArray& request)
{
    auto* dlg = qobject_cast<CKorvaneDlg*>(mainWindow);
    if (!dlg)
        return BusyReply();
    const auto fields = DecodeFields(std::string_view(request.constData(), size_t(request.size())));
    if (!fields || fields->empty())
        return Reply(kExitBadArguments, QString());
    std::vector<std::string> args{AppName};
    args.insert(args.end(), fields->begin() + 1, fields->end());
    CommandLineRun run;
    run.workDir = fields->front();
    run.keepWindow = true;
    QStringList said;
    run.said = [&](const QString& text) { said << PlainLines(text); };
    int status = kExitDone;
    ui::bringToFront(dlg);
    dlg->RunWithPollPaused([&] { status = HandleCommandLine(*dlg, args, run); });
    return Reply(status, said.join('\n'));
}

QByteArray BusyReply() { return Reply(kExitCopyBusy, CopyBusyText()); }

int TakeForwardedReply(const std::optional<QByteArray>& reply)
{
    const auto fields =
        reply ? DecodeFields(std::string_view(reply->constData(), size_t(reply->size()))) : std::nullopt;
    bool ok = fields && fields->size() == 2;
    const int status = ok ? QByteArray::fromStdString(fields->front()).toInt(&ok) : 0;
    if (!ok || status < 0 || status > 255) {
        SayOnStderr(reply ? CopyDidNotTakeText() : CopyEndedText());
        return kExitCopyBusy;
    }
    if (!fields->back().empty())
        SayOnStderr(QString::fromStdString(fields->back()));
    return status;
}

} // namespace korvane
