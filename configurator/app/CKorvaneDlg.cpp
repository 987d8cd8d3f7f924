#include "CKorvaneDlg.h"
#include "FrameStatus.h"
#include "DriverCheck.h"
#include "ui/QtTranslations.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "AnsiText.h"
#include "AppTexts.h"
#include "CAboutDlg.h"
#include "DeviceStatus.h"
#include "DlgUserTest.h"
#include "KorvaneStartup.h"
#include "KorvaneTools.h"
#include "MainWindowText.h"
#include "QueuedJobs.h"
#include "MessageBoxes.h"
#include "UiSettings.h"
#include "platform/hid/HidBackend.h"
#include "registry/Registry.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QLocale>
#include <QProcess>
#include <QThread>

namespace korvane {

using namespace main_ids;

namespace {

// The customer layouts stretch the buttons of the left column's first three
// rows over the right column and narrow the window by the gap between the
// information text and Exit: so the right column's first three rows hold
// only buttons those layouts hide or move, and that gap is small enough to
// keep "驱动修复" inside the window.
const ui::DialogTemplate kTemplate{
    102, "", 235, 302,
    {
        {Calibrate, ui::Kind::DefPushButton, "设备校准", {7, 7, 107, 28}},
        {HotKeys, ui::Kind::PushButton, "快捷键设定", {121, 7, 107, 28}},
        {DrawTest, ui::Kind::PushButton, "画图测试", {7, 41, 107, 28}},
        {Options, ui::Kind::PushButton, "高级设定", {121, 41, 107, 28}},
        {TubeViewer, ui::Kind::PushButton, "工厂测试", {7, 75, 107, 28}},
        {Firmware, ui::Kind::PushButton, "固件升级", {121, 75, 107, 28}},
        {Calibrate9, ui::Kind::PushButton, "九点校准", {7, 109, 107, 28}},
        {Manual, ui::Kind::PushButton, "帮助手册", {121, 109, 107, 28}},
        {Devices, ui::Kind::ComboList, "", {7, 143, 221, 14}, ui::Hidden},
        {Info, ui::Kind::Static, "", {7, 163, 156, 132}},
        {DriverRepair, ui::Kind::PushButton, "驱动修复", {165, 163, 63, 20}},
        {Exit, ui::Kind::PushButton, "退出", {165, 275, 63, 20}},
    }};

constexpr int PollTimer = 0;
constexpr int ListTimer = 1100;
constexpr const char* PelloryKey =
    "HKEY_CURRENT_USER\\SOFTWARE\\Local AppWizard-Generated Applications\\Pellory\\Setup";

ui::PxRect toPx(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRect toQ(const ui::PxRect& r) { return {r.x, r.y, r.w, r.h}; }

QString programFile(const char* relative)
{
    return QString::fromStdString(Settings().files().programDir()) + "/" + relative;
}

} // namespace

struct CKorvaneDlg::ChangeHook {
    CKorvaneDlg* dlg;
};

CKorvaneDlg::CKorvaneDlg(FrameAccess& frame, QWidget* parent) : ui::Dialog(kTemplate, parent), frame_(frame)
{
    OnCommand(Calibrate, [this] { OnBnClickedCalibrate(); });
    OnCommand(Calibrate9, [this] { OnBnClickedCalibrate9(); });
    OnCommand(HotKeys, [this] { OnBnClickedHotKeys(); });
    OnCommand(Options, [this] { OnBnClickedOptions(); });
    OnCommand(DrawTest, [this] { OnBnClickedDrawTest(); });
    OnCommand(TubeViewer, [this] { OnBnClickedTubeViewer(); });
    OnCommand(Firmware, [this] { OnBnClickedFirmware(); });
    OnCommand(Manual, [this] { OnBnClickedManual(); });
    OnCommand(DriverRepair, [this] { OnBnClickedDriverRepair(); });
    OnNotify(Devices, ui::Notify::Changed, [this] { OnCbnSelchangeDevice(); });
}

CKorvaneDlg::~CKorvaneDlg()
{
    closing_ = true;
    if (listenerId_)
        platform::hid::defaultBackend().removeChangeListener(listenerId_);
    // Queued jobs use the frame access, which may go with this window. A
    // poll may wait for a frame another program holds: the window goes at
    // once and the wait for the jobs keeps the event loop running.
    if (deviceJobs_ > 0)
        WaitForQueuedJobs(this, jobs_);
}

bool CKorvaneDlg::OnInitDialog()
{
    // The window menu's about entry: a context-menu entry here.
    auto* about = new QAction(Ui(TextOr(kAboutMenuText)), this);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(16); });
    setContextMenuPolicy(Qt::DefaultContextMenu);
    addAction(about);

    switch (ParseCustomerVariant(ReadSetting(1080))) {
    case CustomerVariant::XQ:
        ApplyCustomerLayout(1);
        m_bCustomerXQ = true;
        break;
    case CustomerVariant::Cal: ApplyCustomerLayout(3); break;
    case CustomerVariant::WB:
        m_nCalibrationGrid = 6;
        ShowControl(Calibrate9, false);
        break;
    case CustomerVariant::Customer: ApplyCustomerLayout(2); break;
    case CustomerVariant::None: break;
    }
    EnableMainButtons(false);
    // Until the list has asked the frames: one that another program holds
    // keeps the list waiting, and is there all the same.
    SetDlgItemText(Info, WaitingForFrameText());
    m_bTouchOffOption = ContainsOne(ReadSetting(8010));
    ApplyUiTexts();
    // Only hidden here: a customer layout has hidden it for every language.
    if (!chineseLanguage())
        ShowControl(Manual, false);

    changeHook_ = std::make_shared<ChangeHook>(ChangeHook{this});
    listenerId_ = platform::hid::defaultBackend().addChangeListener([weak = std::weak_ptr(changeHook_)] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [weak] {
                if (auto hook = weak.lock())
                    hook->dlg->OnDeviceChange(ui::DBT_DEVICEARRIVAL, 0);
            }, Qt::QueuedConnection);
    });

    if (Tools().handleCommandLine)
        Tools().handleCommandLine(*this);
    // Ended by its command line: no frame list, whose reads would hold the
    // exit for as long as a busy frame keeps them waiting.
    if (ended())
        return true;
    RefreshDeviceList();
    SetTimer(PollTimer, 500);
    return true;
}

bool CKorvaneDlg::chineseLanguage() const
{
    // OwnTextsChinese's rule; without translations the language has no name,
    // so the manual and the Chinese info line stay away.
    return TranslationsAvailable() && OwnTextsChinese();
}

void CKorvaneDlg::ApplyUiTexts()
{
    ui::UseQtTranslations(OwnTextsLocale());
    if (TranslationsAvailable()) {
        const std::pair<int, int> texts[] = {{100010, Calibrate}, {100011, HotKeys},  {100012, DrawTest},
                                             {100013, Options},   {100014, TubeViewer}, {100015, Firmware},
                                             {100016, DriverRepair}, {100018, Manual}, {100019, Calibrate9},
                                             {80001, Exit}};
        for (const auto& [key, id] : texts)
            SetDlgItemText(id, Ui(GetUiText(key)));
        SetWindowText(Ui(GetUiText(100000)) + "-" + AppVersionText);
    } else {
        SetWindowText(QString::fromUtf8("红外触摸-") + AppVersionText);
    }
    if (tubeViewerRenamed_)
        SetDlgItemText(TubeViewer, Ui(TextOr(kSignalTestText)));
}

void CKorvaneDlg::EnableMainButtons(bool enable)
{
    for (int id : {Calibrate, Calibrate9, HotKeys, DrawTest, Options, TubeViewer, Firmware})
        EnableControl(id, enable);
}

void CKorvaneDlg::ApplyCustomerLayout(int mode)
{
    std::map<int, ui::PxRect> before;
    for (int id : {Calibrate, DrawTest, TubeViewer, Firmware, Info, Exit})
        before[id] = toPx(ControlRect(id));
    const CustomerLayoutChange c = CustomerLayout(mode, before);
    for (int id : c.hidden)
        ShowControl(id, false);
    for (int id : c.shown)
        ShowControl(id, true);
    for (const auto& [id, r] : c.moved)
        MoveControl(id, toQ(r));
    tubeViewerRenamed_ = c.tubeViewerRenamed;
    if (tubeViewerRenamed_)
        SetDlgItemText(TubeViewer, Ui(TextOr(kSignalTestText)));
    setFixedSize(width() - c.widthShrink, height());
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::Outcome(int status)
{
    return status == 0 ? ToolOutcome::Done : status == kFrameBusyStatus ? ToolOutcome::FrameBusy : ToolOutcome::NotDone;
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::switchTouchOn()
{
    uint8_t flag = m_bTouchOffOption ? 1 : 0;
    const std::optional<KorvaneOutcome> on = onDevice([&] { return SwitchTouch(frame_, 0, flag); });
    if (!on)
        return ToolOutcome::NotDone;
    if (!on->ok()) {
        // The tool's first step: without touches it would show nothing, and
        // a frame that another program holds would only be waited for again.
        ShowStepFailed(this, on->result, on->restored ? kTouchOnFailed : kChangeNotPutBack);
        return Outcome(on->result);
    }
    m_bTouchOffOption = flag != 0;
    return ToolOutcome::Done;
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::runCalibration(int targets)
{
    const ToolOutcome on = switchTouchOn();
    if (on != ToolOutcome::Done)
        return on;
    bool stored = false;
    int ended = 0;
    if (Tools().calibrate)
        runTool([&] { stored = Tools().calibrate(*this, targets, ended); });
    return stored ? ToolOutcome::Done : ended == kFrameBusyStatus ? ToolOutcome::FrameBusy : ToolOutcome::NotDone;
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::OnBnClickedCalibrate()
{
    return runCalibration(m_nCalibrationGrid == 6 ? 9 : 4);
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::OnBnClickedCalibrate9()
{
    return runCalibration(9);
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::OnBnClickedHotKeys()
{
    const ToolOutcome on = switchTouchOn();
    if (on == ToolOutcome::Done && Tools().hotKeys)
        runTool([&] { Tools().hotKeys(*this); });
    return on;
}

void CKorvaneDlg::OnBnClickedOptions()
{
    RunWithPollPaused([this] {
        if (Tools().options)
            Tools().options(*this);
        ApplyUiTexts(); // the language may have changed
    });
}

void CKorvaneDlg::RunWithPollPaused(const std::function<void()>& tool)
{
    KillTimer(PollTimer);
    runTool(tool);
    SetTimer(PollTimer, 500);
    m_bInfoRead = false;
    m_strSerial.clear();
    m_strUserSerial.clear();
    m_strUserInfo.clear();
}

CKorvaneDlg::ToolOutcome CKorvaneDlg::OnBnClickedDrawTest()
{
    // Pellory draws what the frame's touches give: nothing while they are off.
    if (const ToolOutcome on = switchTouchOn(); on != ToolOutcome::Done)
        return on;
    platform::registry::Registry registry;
    if (registry.keyExists(PelloryKey))
        registry.setDword(PelloryKey, "InputSelect", 2);
    return QProcess::startDetached(programFile("Resources/Pellory"), {}) ? ToolOutcome::Done : ToolOutcome::NotDone;
}

void CKorvaneDlg::OnBnClickedTubeViewer()
{
    if (Tools().tubeViewer)
        runTool([&] {
            if (Tools().tubeViewer(*this))
                Tools().tubeViewer(*this);
        });
}

void CKorvaneDlg::OnBnClickedFirmware()
{
    const int entries = control<QComboBox>(Devices)->count();
    // The upgrade takes one frame: said before the dialog opens rather than
    // only when Upgrade is pressed.
    if (entries >= 2) {
        ui::MessageBox(this, Ui(TextOr(100330, "当前触摸设备连接过多,请保留一个,再做尝试")), QString(),
                       ui::MB_ICONWARNING | ui::MB_OK);
        return;
    }
    KillTimer(PollTimer);
    // The upgrade's first command, asked here: the dialog would show a frame
    // that another program holds as no frame at all. Without a frame it
    // opens as before, to wait for one.
    DeviceInfoBlock info{};
    const std::optional<int> r = onDevice([&] { return frame_.GetInform(info); });
    if (r && !ShowIfFrameBusy(this, *r) && Tools().firmware)
        runTool([&] { Tools().firmware(*this, entries); });
    SetTimer(PollTimer, 500);
}

void OpenUserManual(QWidget* owner)
{
    // Where no desktop program opens it, the box says where the manual is.
    const QString manual = programFile("Resources/Help/usermenu.pdf");
    const QString where = Ui(TextOr(100027, "未找到可打开帮助手册的程序。帮助手册位于：%s"))
                              .replace(QStringLiteral("%s"), QDir::toNativeSeparators(manual));
    ui::OpenLocalOrSayWhere(owner, manual, where, Ui(TextOr(100018, "帮助手册")));
}

void CKorvaneDlg::OnBnClickedManual() { OpenUserManual(this); }

void CKorvaneDlg::OnBnClickedDriverRepair()
{
    // On Linux there is no driver to reinstall: tell the user what keeps the
    // program from the frames and the commands that mend it.
    KillTimer(PollTimer);
    // Cancelled or not, what follows reads the system, not the frame.
    (void)runDeviceJob([&] { frame_.Close(); });
    const DriverFacts facts = CollectDriverFacts("/", platform::hid::FramesEmulated(), [](const std::string& path) {
        return ::access(path.c_str(), R_OK | W_OK) == 0;
    });
    const bool ok = !facts.nodes.empty() &&
                    std::any_of(facts.nodes.begin(), facts.nodes.end(), [](const HidrawNode& n) { return n.frame && n.openable; });
    ui::MessageBox(this, Ui(DriverAdvice(facts, programFile("Resources/70-touchframe.rules").toStdString(), OwnTextsChinese())),
                   Ui(TextOr(100016, "驱动修复")), (ok || facts.emulated) ? ui::MB_ICONINFORMATION : ui::MB_ICONWARNING);
    SetTimer(PollTimer, 500);
}

void CKorvaneDlg::OnCbnSelchangeDevice()
{
    KillTimer(PollTimer);
    m_bInfoRead = false;
    // The entry's own device number, not its position: a frame that did
    // not answer during the rebuild has no entry.
    const QVariant device = control<QComboBox>(Devices)->currentData();
    if (device.isValid())
        m_nSelectedDevice = device.toInt();
    // Behind a poll still waiting for the old frame; the timer starts
    // again once the frame is closed.
    ++deviceJobs_;
    (void)jobs_.post(
        this,
        [&frame = frame_](const JobEnd&) {
            frame.Close();
            QThread::msleep(100);
        },
        [this](const JobEnd&) {
            --deviceJobs_;
            SetTimer(PollTimer, 500);
        });
}

void CKorvaneDlg::OnSysCommand(int id)
{
    if ((id & ~0xF) == 16) {
        runTool([&] {
            CAboutDlg about(frame_, this);
            about.DoModal();
        });
    } else if (id == 33) {
        KillTimer(PollTimer);
        runTool([&] {
            DlgUserTest test(frame_, this);
            test.DoModal();
        });
        SetTimer(PollTimer, 500);
    }
}

QMenu* CKorvaneDlg::ContextMenu(bool extended)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions());
    if (extended) {
        menu->addSeparator();
        QAction* test = menu->addAction(Ui(TextOr(kUserTestMenuText)));
        connect(test, &QAction::triggered, this, [this] { OnSysCommand(33); });
    }
    return menu;
}

void CKorvaneDlg::contextMenuEvent(QContextMenuEvent* e)
{
    ContextMenu(e->modifiers() & Qt::ShiftModifier)->popup(e->globalPos());
}

bool CKorvaneDlg::OnDeviceChange(unsigned event, uintptr_t)
{
    if (event != ui::DBT_DEVICEARRIVAL && event != ui::DBT_DEVICEREMOVECOMPLETE)
        return false;
    SetTimer(ListTimer, 400);
    return true;
}

void CKorvaneDlg::OnTimer(int id)
{
    if (closing_)
        return;
    if (id == ListTimer) {
        // A rebuild scans, which lets the tool's frame go and opens the
        // first: with two frames the tool would go on with the other one.
        // The timer stays armed and rebuilds once the tool has ended.
        if (toolDepth_ > 0)
            return;
        KillTimer(ListTimer);
        // Poll at once rather than 500 ms after the rebuild, so a frame that
        // went away or came back shows within a second.
        pollAfterList_ = true;
        RefreshDeviceList();
        return;
    }
    PollTick();
}

void CKorvaneDlg::runPairTool()
{
    if (Tools().pairNum)
        runTool([&] { Tools().pairNum(*this); });
    ++m_nPairToolRuns;
}

bool CKorvaneDlg::PreTranslateKeyDown(int key, bool)
{
    const bool letter = key >= Qt::Key_A && key <= Qt::Key_Z;
    const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
    if (!letter && !digit)
        return false;
    TypedKeys += char(letter ? key - Qt::Key_A + 'a' : key - Qt::Key_0 + '0');
    if (TypedKeys.find("quolb") != std::string::npos) {
        TypedKeys.clear();
        runPairTool();
    } else if (m_nPairToolRuns > 0 && (key == Qt::Key_N || key == Qt::Key_I)) {
        runPairTool();
    }
    if (TypedKeys.size() > 128)
        TypedKeys.erase(0, TypedKeys.size() - 120);
    return true;
}

struct CKorvaneDlg::ListEntry {
    int device = 0;
    uint16_t vid = 0, pid = 0;
    int32_t version = 0;
    std::string serial;
    bool busy = false; // another program held it: only its ids are known
};

int CKorvaneDlg::RefreshDeviceList()
{
    if (closing_)
        return 0;
    if (m_bFirstRefresh)
        m_bFirstRefresh = false;
    else
        KillTimer(PollTimer);
    m_bInfoRead = false;
    m_strSerial.clear();
    m_strUserSerial.clear();
    m_strUserInfo.clear();
    EnableMainButtons(false);

    // The frames are asked on the worker; a silent one costs its time-outs
    // there, not the window's.
    struct Result {
        int r = 0, count = 0;
        std::vector<ListEntry> entries;
    };
    auto result = std::make_shared<Result>();
    // The chosen frame found busy is said at once, not after the waits for
    // the frames after it and the poll's own.
    const auto sayBusy = [this] {
        QMetaObject::invokeMethod(this, [this] {
            if (!closing_)
                SetDlgItemText(Info, Ui(FrameFailureReason(kFrameBusyStatus)));
        }, Qt::QueuedConnection);
    };
    ++deviceJobs_;
    (void)jobs_.post(
        this,
        [&frame = frame_, result, sayBusy, selected = m_nSelectedDevice](const JobEnd& end) {
            std::vector<uint8_t> list;
            result->r = frame.GetDevSubscriptList(list);
            result->count = int(list.size());
            if (result->r == 0)
                for (int i = 0; i < result->count && !end.stopped(); ++i) {
                    frame.Close();
                    QThread::msleep(40);
                    ListEntry e;
                    DeviceInfoBlock info{};
                    if (frame.Open(i) != 0)
                        continue;
                    int read = ReadFirmwareVersion(frame, e.version);
                    if (read == 0)
                        read = ReadDeviceInfo(frame, info);
                    // A frame another program holds is there: listed as busy.
                    e.busy = read == kFrameBusyStatus;
                    if (e.busy && i == (selected < result->count ? selected : 0))
                        sayBusy();
                    if ((read != 0 && !e.busy) || frame.GetDevId(e.vid, e.pid) != 0)
                        continue;
                    e.device = i;
                    e.serial = SerialText(info);
                    result->entries.push_back(std::move(e));
                }
            frame.Close();
            QThread::msleep(40);
        },
        [this, result](const JobEnd&) {
            --deviceJobs_;
            applyList(result->r, result->count, result->entries);
        });
    return 0;
}

void CKorvaneDlg::applyList(int result, int count, const std::vector<ListEntry>& entries)
{
    auto* combo = control<QComboBox>(Devices);
    combo->clear();
    if (result != 0 || count == 0) {
        m_nSelectedDevice = 0;
        SetDlgItemText(Info, Ui(TextOr(100001, "设备未连接")));
    } else {
        for (const ListEntry& e : entries)
            combo->addItem(e.busy ? QString::asprintf("No.%d,VID:%04X,PID:%04X;", e.device, e.vid, e.pid) +
                                        Ui(TextOr(kFrameBusyCaption))
                                  : QString::asprintf("No.%d,VID:%04X,PID:%04X;VER:%d;SN:", e.device, e.vid, e.pid,
                                                      e.version) +
                                        Ui(e.serial),
                           e.device);
        if (m_nSelectedDevice >= count)
            m_nSelectedDevice = 0;
        combo->setCurrentIndex(combo->findData(m_nSelectedDevice));
    }
    ShowControl(Devices, count >= 2);
    SetTimer(PollTimer, 500);
    if (pollAfterList_) {
        pollAfterList_ = false;
        PollTick();
    }
}

int CKorvaneDlg::ReadUserSerial(std::string& text)
{
    auto buf = std::make_shared<std::array<uint8_t, AnswerBufferSize>>();
    // A cancelled read counts as a failed one.
    const std::optional<int> r = onDevice([&] { return frame_.GetStore(*buf); });
    return userSerialFromStore(r.value_or(-1), *buf, text);
}

int CKorvaneDlg::userSerialFromStore(int readResult, const std::array<uint8_t, AnswerBufferSize>& buf, std::string& text)
{
    if (readResult != 0) {
        if (StoreReadFailures++ > 3) {
            ui::MessageBox(this, Ui(WithFrameReason(TextOr(kStoreReadFailed), readResult)), Ui(TextOr(kErrorCaption)), ui::MB_OK);
            EndDialog(ui::IDOK);
        }
        return 0;
    }
    m_bInfoRead = true;
    StoreReadFailures = 0;
    std::string serial;
    const int r = ClassifyUserSerial(std::span<const uint8_t>(buf).first(StoreSize), serial);
    if (r > 0)
        text = AnsiToUtf8(serial);
    return r;
}

struct CKorvaneDlg::PollResult {
    bool opened = false;
    bool readInfo = false; // the per-connection information was asked for
    bool infoOk = false;
    bool busy = false; // another program held the frame through the information read
    std::string serial;
    bool newGeneration = false;
    int storeRead = -1;
    std::array<uint8_t, AnswerBufferSize> store{};
    bool touchOk = false;
    uint8_t standing = 1;
    StatusTexts texts;
    bool screenOk = false;
    ScreenParams screen;
    uint16_t vid = 0, pid = 0;
};

void CKorvaneDlg::PollTick()
{
    // A tick while the last one (or a list rebuild) still waits for the
    // frame, or while a tool has the frame, is skipped; so is one at closing.
    if (deviceJobs_ > 0 || toolDepth_ > 0 || closing_)
        return;
    auto r = std::make_shared<PollResult>();
    ++deviceJobs_;
    polls_.push_back(jobs_.post(
        this,
        [&frame = frame_, &settings = Settings(), r, device = m_nSelectedDevice, infoRead = m_bInfoRead,
         touchOff = m_bTouchOffOption](const JobEnd&) {
            if (frame.Open(device) != 0)
                return;
            r->opened = true;
            if (!infoRead) {
                r->readInfo = true;
                DeviceInfoBlock info{};
                if (const int read = ReadDeviceInfo(frame, info); read != 0) {
                    r->busy = read == kFrameBusyStatus;
                    return;
                }
                // The generation unknown, the tick knows nothing to show.
                if (frame.IsNewVersion(r->newGeneration) != 0)
                    return;
                r->infoOk = true;
                r->serial = SerialText(info);
                r->storeRead = frame.GetStore(r->store);
                if (SetTouchEnabled(frame, 1, r->standing, touchOff) != 0)
                    return;
                r->touchOk = true;
                r->texts = r->newGeneration ? BuildStatusText(frame, settings) : BuildStatusTextOld(frame, settings);
            }
            if (ReadScreenParams(frame, r->screen) != 0 || frame.GetDevId(r->vid, r->pid) != 0)
                return;
            r->screenOk = true;
        },
        [this, r](const JobEnd& end) {
            --deviceJobs_;
            std::erase_if(polls_, [&end](const WindowJobs::End& p) { return p.get() == &end; });
            // A poll stopped for a command before its end knows nothing (its
            // store read, say, did not fail): the next tick asks again. One
            // that ended gave nothing up.
            if (!end.stopped() || r->screenOk)
                applyPoll(*r);
        }));
}

void CKorvaneDlg::applyPoll(const PollResult& r)
{
    if (!r.opened) {
        EnableMainButtons(false);
        m_nSelectedDevice = 0;
        SetDlgItemText(Info, Ui(TextOr(100001, "设备未连接")));
        m_bStandingFrame = false;
        m_bInfoRead = false;
        m_strSerial.clear();
        m_strUserSerial.clear();
        m_strUserInfo.clear();
        m_strStatusLines.clear();
        m_strUpgradeLine.clear();
        if (DisconnectedTicks % 6 == 0)
            update();
        ++DisconnectedTicks;
        return;
    }
    if (r.readInfo) {
        // A frame another program holds is there and busy, not missing.
        if (r.busy)
            SetDlgItemText(Info, Ui(FrameFailureReason(kFrameBusyStatus)));
        if (!r.infoOk)
            return;
        m_strSerial = r.serial;
        m_bNewGeneration = r.newGeneration;
        userSerialFromStore(r.storeRead, r.store, m_strUserSerial);
        if (!r.touchOk)
            return;
        m_bStandingFrame = r.standing != 0;
        m_strStatusLines = r.texts.touchPoints + "\r\n" + r.texts.calibration + "\r\n" + r.texts.hotKeys + "\r\n";
        m_strUpgradeLine = r.texts.upgrade + "\r\n";
    }
    if (!r.screenOk)
        return;
    const ScreenParams& screen = r.screen;
    EnableMainButtons(true);
    const bool major6 = screen.version / 1000000 == 6;
    for (int id : {Calibrate, Calibrate9, HotKeys, Options, TubeViewer})
        EnableControl(id, !major6);

    InfoTextInputs in;
    in.standingFrame = m_bStandingFrame;
    in.chineseLanguage = chineseLanguage();
    in.vendorId = r.vid;
    in.productId = r.pid;
    in.name = AnsiToUtf8(screen.nameBytes());
    in.inches = screen.inches;
    in.version = screen.version;
    in.customerXQ = m_bCustomerXQ;
    in.upgradeLine = m_strUpgradeLine;
    in.serial = m_strSerial;
    in.statusLines = m_strStatusLines;
    std::string text;
    if (CharCount(m_strUserSerial) >= 11) {
        m_strUserInfo = BuildUserInfoText(in, m_strUserSerial, Settings());
        text = m_strUserInfo;
    } else {
        text = BuildInfoText(in, Settings());
    }
    const QString shown = Ui(text);
    if (GetDlgItemText(Info) != shown)
        SetDlgItemText(Info, shown);
}

void CKorvaneDlg::giveUpPollWaits()
{
    // Only polls: a list rebuild stopped would lose its frames.
    for (const WindowJobs::End& poll : polls_)
        poll->stop();
}

bool CKorvaneDlg::runDeviceJob(const std::function<void()>& job)
{
    // A job that returns its result would have it dropped by std::function:
    // the deleted overloads refuse one at compile time (this is their check).
    constexpr auto jobTaken = []<class F>(F) { return requires(CKorvaneDlg& d, F f) { d.runDeviceJob(f); }; };
    constexpr auto toolTaken = []<class F>(F) { return requires(CKorvaneDlg& d, F f) { d.runTool(f); }; };
    static_assert(jobTaken([] {}) && !jobTaken([] { return 0; }));
    static_assert(toolTaken([] {}) && !toolTaken([] { return 0; }));
    // A poll waiting for a busy frame would hold the user's command back for
    // the rest of its wait: the command waits its own wait only.
    giveUpPollWaits();
    // Its own end: the box's Cancel gives up its waits for the frame's lock.
    return RunFrameJob(this, WaitingForFrameText(), [&](const JobEnd&) { job(); });
}

void CKorvaneDlg::runTool(const std::function<void()>& tool)
{
    // The tool calls the device library itself: nothing of ours may still
    // be talking to the frame, and the poll stays off its frame until it ends.
    ++toolDepth_;
    if (ui::deviceWorker().pending() == 0 || runDeviceJob([] {}))
        tool();
    --toolDepth_;
}

} // namespace korvane
