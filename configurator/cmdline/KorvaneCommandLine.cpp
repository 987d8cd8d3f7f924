#include "KorvaneCommandLine.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "CommandLine.h"
#include "DeviceStatus.h"
#include "DialogOption.h"
#include "FrameBusyBox.h"
#include "FrameStatus.h"
#include "JobEnd.h"
#include "KorvaneCalibration.h"
#include "KorvaneStartup.h"
#include "KorvaneTools.h"
#include "LanguageChoice.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "cal_file.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/DeviceWorker.h"
#include "ui/Dialog.h"
#include "ui/Prompter.h"
#include "platform/display/DisplayAnswers.h"
#include "platform/files/AtomicFile.h"

#include <QThread>

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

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
    // A Cancel gives the wait for a busy frame up: nothing is sent.
    cancelled = !RunFrameJob(&dlg, WaitingForFrameText(), [&](const JobEnd& end) {
        for (int attempt = 0; attempt < 30 && !end.stopped(); ++attempt) {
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

// A box the command line has already put on stderr.
bool& SaidAlready()
{
    static bool said = false;
    return said;
}

// Set while "-resetcal" runs: its confirmation is what the command line asked for.
bool& ConfirmedByCommand()
{
    static bool confirmed = false;
    return confirmed;
}

// No display: the boxes are said on stderr and answered by UnattendedPrompter.
bool& Unattended()
{
    static bool unattended = false;
    return unattended;
}

// The reset's question without a display: the command line that asked for
// the reset answers it, and nobody is asked.
bool AnsweredByCommand(unsigned style)
{
    const unsigned type = style & ui::MB_TYPEMASK;
    return Unattended() && ConfirmedByCommand() && (type == ui::MB_YESNO || type == ui::MB_YESNOCANCEL);
}

// "-resetcal" without a display: nobody is asked; what is done instead.
QString ResetWithoutAskingText(const QString& statement)
{
    return JoinedSentences(statement, OwnTextsChinese()
                                          ? QString::fromUtf8("没有显示器，无人可问：-resetcal 本身即是确认，校准参数现在被清除。")
                                          : QStringLiteral("With no display there is no one to ask: -resetcal itself "
                                                           "confirms it, and the calibration is cleared now."));
}

// What the frame holds after a reset it confirmed, read back.
QString ResetReadBackText(std::optional<HeldCalibration> held)
{
    const bool zh = OwnTextsChinese();
    if (held == HeldCalibration::None)
        return zh ? QString::fromUtf8("读回的触摸框已不含校准参数：校准已清除。")
                  : QStringLiteral("Read back, the frame holds no calibration: the calibration is cleared.");
    if (held == HeldCalibration::Some)
        return zh ? QString::fromUtf8("触摸框确认了清除，但读回的触摸框仍含校准参数：校准未清除。")
                  : QStringLiteral("The frame confirmed the reset, but read back it still holds a calibration: the "
                                   "calibration is not cleared.");
    return zh ? QString::fromUtf8("触摸框确认了清除，但无法读回，因此不知道它现在是否还含校准参数。")
              : QStringLiteral("The frame confirmed the reset but could not be read back, so whether it still holds a "
                               "calibration is not known.");
}

// After a reset without a display: the frame read back, said on stderr;
// the exit status by what it holds.
int SayWhatTheFrameHolds(CKorvaneDlg& dlg, bool newGeneration)
{
    CalRead read;
    if (!RunFrameJob(&dlg, WaitingForFrameText(), [&](const JobEnd&) {
            QuennetCalDevice device;
            read = ReadCalForExport(device, newGeneration);
        }))
        return kExitNotDone;
    const std::span<const uint8_t> got(read.buffer.data(), std::min(size_t(std::max(read.length, 0)), read.buffer.size()));
    std::optional<HeldCalibration> held;
    if (HeldStatus(read.status, got, newGeneration) == 0)
        held = ClassifyCalRead(got, newGeneration);
    ui::MessageBox(&dlg, ResetReadBackText(held), QString(), ui::MB_OK);
    return held == HeldCalibration::Some ? kExitNotDone : kExitDone;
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
        // Said by the unattended prompter as what is done instead.
        if (said_ && !AnsweredByCommand(style))
            said_(text);
        const bool before = std::exchange(SaidAlready(), bool(said_));
        const int answer = inner_->MessageBox(owner, text, caption, style);
        SaidAlready() = before;
        return answer;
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

// Without a display nobody sees a box, and the offscreen platform would wait
// for a click forever: each is said on stderr and answered at once, a
// question with no (nothing more is done without asking), but the
// confirmation of what the command line itself asked for.
class UnattendedPrompter : public ui::Prompter {
public:
    int MessageBox(QWidget*, const QString& text, const QString&, unsigned style) override
    {
        if (AnsweredByCommand(style))
            SayOnStderr(ResetWithoutAskingText(Ui(TextOr(100270, "当前操作将清空所有校准存储"))));
        else if (!SaidAlready())
            SayOnStderr(text);
        switch (style & ui::MB_TYPEMASK) {
        case ui::MB_YESNO:
        case ui::MB_YESNOCANCEL: return ConfirmedByCommand() ? ui::IDYES : ui::IDNO;
        case ui::MB_OKCANCEL:
        case ui::MB_RETRYCANCEL: return ui::IDCANCEL;
        case ui::MB_ABORTRETRYIGNORE: return ui::IDABORT;
        default: return ui::IDOK;
        }
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString GetSaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void OpenLocal(const QString&, std::function<void()> notOpened) override
    {
        if (notOpened)
            notOpened();
    }
};

QString Joined(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& n : names)
        list << QFile::decodeName(n.c_str());
    return list.join(' ');
}

QString HelpText()
{
    if (OwnTextsChinese())
        return QString::fromUtf8(
            "用法：Korvane [选项]...\n"
            "不带选项时Korvane打开它的窗口。每个选项最多等待3秒钟找到触摸框，执行后结束程序；多个选项依次执行，校准选项之后的选项不执行。\n"
            "  -cal4          4点校准（需要显示器）\n"
            "  -cal9          3 x 3 校准（需要显示器）\n"
            "  -cal25         5 x 5 校准（需要显示器）\n"
            "  -test          打开“工厂测试”窗口（需要显示器）\n"
            "  -hotkey        设定快捷键（需要显示器）\n"
            "  -resetcal      清除触摸框的校准参数\n"
            "  -import 文件   把文件中的校准参数写入触摸框\n"
            "  -export 文件   把触摸框的校准参数写入文件\n"
            "  -h, --help     显示此列表并结束\n"
            "其他参数，或缺少文件、文件以 - 开头（请写成 ./-文件名），均以状态2拒绝，不执行任何操作。\n"
            "退出状态：0 完成，1 未完成，2 参数错误，3 没有触摸框，4 触摸框正忙，5 文件被拒绝，"
            "6 文件无法写入，7 没有可导出的校准参数，8 运行中的Korvane未接受，9 运行中的Korvane没有响应，"
            "10 需要显示器。");
    return QStringLiteral(
        "Usage: Korvane [option]...\n"
        "Without an option Korvane opens its window. Each option waits up to 3 seconds for a frame, acts and ends "
        "the program; several act in order, up to a calibration option (what follows one is not done).\n"
        "  -cal4          calibrate with 4 targets (needs a display)\n"
        "  -cal9          calibrate with 3 x 3 targets (needs a display)\n"
        "  -cal25         calibrate with 5 x 5 targets (needs a display)\n"
        "  -test          open the Factory test window (needs a display)\n"
        "  -hotkey        set up the hot keys (needs a display)\n"
        "  -resetcal      clear the frame's calibration\n"
        "  -import FILE   send the calibration in FILE to the frame\n"
        "  -export FILE   write the frame's calibration to FILE\n"
        "  -h, --help     show this list and end\n"
        "Any other argument, or a FILE missing or beginning with - (write ./-name), is refused with status 2 and "
        "nothing is done.\n"
        "Exit status: 0 done, 1 not done, 2 bad arguments, 3 no frame, 4 frame busy, 5 file refused, "
        "6 file not written, 7 no calibration to export, 8 the running Korvane did not take it, 9 the running "
        "Korvane does not answer, 10 needs a display.");
}

QString UnknownArgumentText(const QString& arg)
{
    return (OwnTextsChinese() ? QString::fromUtf8("Korvane：%1 不是Korvane的选项，因此没有执行任何操作（选项见 Korvane --help）。")
                              : QStringLiteral("Korvane: %1 is no option of Korvane, so nothing was done (Korvane "
                                               "--help lists the options)."))
        .arg(arg);
}

// The frame's own text for a missing path, then which option lacks it.
QString MissingPathText(const QString& option, const QString& inPlace)
{
    const QString own = Ui(TextOr(100998, "参数列表中没找到正确的的路径"));
    if (inPlace.isEmpty())
        return own + "\n" +
               (OwnTextsChinese() ? QString::fromUtf8("Korvane：%1 后面缺少文件路径，因此没有执行任何操作。")
                                  : QStringLiteral("Korvane: %1 needs a file path after it and none follows, so "
                                                   "nothing was done."))
                   .arg(option);
    return own + "\n" +
           (OwnTextsChinese()
                ? QString::fromUtf8("Korvane：%1 后面应是文件路径，却是 %2，因此没有执行任何操作"
                                    "（以 - 开头的文件名请写成 ./%2）。")
                : QStringLiteral("Korvane: %1 needs a file path after it, and %2 stands there, so nothing was done "
                                 "(a file whose name begins with - is written ./%2)."))
               .arg(option, inPlace);
}

// Each argument Korvane does not understand, said on stderr (or into
// `said`): true when there was one.
bool SayArgumentFaults(const std::vector<std::string>& args, const std::function<void(const QString&)>& said)
{
    const std::vector<ArgumentFault> faults = ArgumentFaults(args);
    for (const ArgumentFault& f : faults)
        said(f.kind == ArgumentFault::Unknown
                 ? UnknownArgumentText(QFile::decodeName(f.argument.c_str()))
                 : MissingPathText(QFile::decodeName(f.argument.c_str()), QFile::decodeName(f.inPlace.c_str())));
    return !faults.empty();
}

platform::display::NoDisplay& Missing()
{
    static platform::display::NoDisplay missing;
    return missing;
}

QString NoDisplayReason()
{
    const platform::display::NoDisplay& m = Missing();
    if (m.variable.empty())
        return OwnTextsChinese() ? QString::fromUtf8("DISPLAY 和 WAYLAND_DISPLAY 均未设置")
                                 : QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return (OwnTextsChinese() ? QString::fromUtf8("无法连接 %1 指定的显示器 %2")
                              : QStringLiteral("the display %2 that %1 names cannot be reached"))
        .arg(QString::fromLatin1(m.variable.c_str()), QFile::decodeName(m.name.c_str()));
}

QString NeedsDisplayText(const QString& options)
{
    if (options.isEmpty())
        return (OwnTextsChinese()
                    ? QString::fromUtf8("Korvane没有可用的显示器（%1），无法打开它的窗口。"
                                        "-import、-export 和 -resetcal 不需要显示器。")
                    : QStringLiteral("Korvane has no display to open its window on (%1). -import, -export and "
                                     "-resetcal run without one."))
            .arg(NoDisplayReason());
    return (OwnTextsChinese()
                ? QString::fromUtf8("Korvane没有可用的显示器（%1），而 %2 需要显示器，"
                                    "因此没有执行任何操作。-import、-export 和 -resetcal 不需要显示器。")
                : QStringLiteral("Korvane has no display (%1), and %2 needs one, so nothing was done. -import, "
                                 "-export and -resetcal run without one."))
        .arg(NoDisplayReason(), options);
}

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
        if (cancelled) {
            ShowIfFrameBusy(&dlg, kFrameWaitCancelledStatus);
            return int(kExitNotDone);
        }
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
    // An import's file is read (a pipe once) and checked before the frame is
    // looked for: its refusal comes first, and the bytes read go to the frame.
    std::vector<uint8_t> readAhead;
    host.prepare = [&](const CmdStep& step) -> int {
        if (step.option != CmdOption::Import || step.path.empty())
            return kExitDone;
        if (run.keepWindow && platform::LeadsThroughProcLinks(step.path))
            return kExitDone; // refused below, as the later start's own
        return ReadCalibrationFileAhead(&dlg, step.path, readAhead, KorvaneCalEnv()) ? int(kExitDone)
                                                                                     : int(kExitFileRefused);
    };
    host.act = [&](CmdOption o, const std::string& path) -> int {
        // Every option works in the frame's generation: not known, none runs.
        bool isNew = false;
        int known = -1;
        // A Cancel gives the read's wait for a busy frame up: nothing is sent.
        if (!RunFrameJob(&dlg, WaitingForFrameText(), [&](const JobEnd&) { known = dlg.frame().IsNewVersion(isNew); })) {
            ShowIfFrameBusy(&dlg, kFrameWaitCancelledStatus);
            return int(kExitNotDone);
        }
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
        case CmdOption::ResetCal: {
            const bool before = std::exchange(ConfirmedByCommand(), true);
            const bool reset = DialogOption(&dlg).OnResetCalibration(false);
            ConfirmedByCommand() = before;
            if (!reset)
                return kExitNotDone;
            // Nobody saw a box: what the frame holds now is said, and decides.
            return Unattended() ? SayWhatTheFrameHolds(dlg, isNew) : kExitDone;
        }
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
                return ImportStatus(ImportCalibrationFile(&dlg, device, path, KorvaneCalEnv(), &readAhead));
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

namespace {

bool& PlatformChosen()
{
    static bool chosen = false;
    return chosen;
}

} // namespace

bool AnsweredBeforeWindow(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + std::max(argc, 0));
    return AsksForHelp(args) || !ArgumentFaults(args).empty();
}

bool ChooseOffscreenWithoutDisplay()
{
    PlatformChosen() = platform::display::ChooseOffscreenWithoutDisplay(&Missing());
    return PlatformChosen();
}

std::optional<int> CommandLineBeforeWindow(bool noDisplay)
{
    if (std::exchange(PlatformChosen(), false))
        ::unsetenv("QT_QPA_PLATFORM");
    // The texts in the interface's language (reading it again tells nothing
    // twice): on a first start, already the one the start switches to.
    LoadLanguageFile();
    SpeakChosenLanguage(Settings(), SystemLangId());
    const std::vector<std::string>& args = InstalledArgs();
    // Before help, a window, a running copy or a frame: a command line with
    // anything not understood does nothing at all.
    if (SayArgumentFaults(args, SayOnStderr))
        return int(kExitBadArguments);
    if (AsksForHelp(args)) {
        std::fprintf(stdout, "%s\n", HelpText().toLocal8Bit().constData());
        std::fflush(stdout);
        return int(kExitDone);
    }
    if (!noDisplay)
        return std::nullopt;
    static UnattendedPrompter unattended;
    ui::setPrompter(&unattended);
    Unattended() = true;
    const std::vector<std::string> screen = ScreenOptions(ParseCommandLine(args));
    if (!screen.empty()) {
        SayOnStderr(NeedsDisplayText(Joined(screen)));
        return int(kExitNeedsDisplay);
    }
    return std::nullopt;
}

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
    // A later start refuses these itself; one that does not is still not
    // carried out.
    if (SayArgumentFaults(args, run.said))
        return Reply(kExitBadArguments, said.join('\n'));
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
