#include "CDlgCalibrate.h"
#include "panel/config/panel_helpers.h"
#include "platform/files/AtomicFile.h"

#include "AppState.h"
#include "CDlgView.h"
#include "LangStrings.h"
#include "SettingsCommands.h"
#include "StatusLine.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QProgressBar>

#include <chrono>

namespace panel {

using namespace diag_ids;
using ui::Kind;

namespace {

ui::DialogTemplate diagnosisTemplate()
{
    // The size of the other pages; the tab area has no more room.
    return {CDlgCalibrate::kResourceId, "", 296, 122,
            {
                {Group, Kind::GroupBox, "Diagnosis", {4, 2, 288, 86}},
                {Notice, Kind::Static, "", {12, 10, 272, 30}},
                {Message, Kind::Static, "", {12, 40, 272, 15}},
                {StartStop, Kind::PushButton, "Start", {12, 56, 64, 14}},
                {SaveAs, Kind::PushButton, "Save As...", {82, 56, 64, 14}, ui::Disabled},
                {OpenLocation, Kind::PushButton, "Open File Location", {152, 56, 84, 14}, ui::Disabled},
                {Progress, Kind::Progress, "", {12, 74, 272, 9}},
                {ViewGroup, Kind::GroupBox, "Sensors performance", {4, 90, 288, 30}},
                {View, Kind::PushButton, "View", {12, 101, 64, 14}},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

} // namespace

CDlgCalibrate::CDlgCalibrate(PanelHost& host, QWidget* parent) : PanelPage(diagnosisTemplate(), host, parent)
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    OnCommand(StartStop, [this] { OnStartStop(); });
    OnCommand(SaveAs, [this] { OnSaveAs(); });
    OnCommand(OpenLocation, [this] { OnOpenLocation(); });
    OnCommand(View, [this] { OnView(); });
}

CDlgCalibrate::~CDlgCalibrate()
{
    // A capture's end still waiting for a busy frame gets a last short wait.
    endStop_.Closing();
    run_ = false;
    if (worker_.joinable())
        worker_.join();
    // The status line goes with the window: a box says what the frame keeps.
    if (const uint32_t text = closingText_.load())
        ui::MessageBox(nullptr, qs(GetLangString(text)) + "\n" + qs(GetLangString(kFrameBusyText)),
                       qs(GetLangString(311)), ui::MB_ICONWARNING | ui::MB_OK);
}

bool CDlgCalibrate::OnInitDialog()
{
    language_ = AppState.language;
    UpdateTexts();
    EnableControl(OpenLocation, false);
    EnableControl(SaveAs, false);
    capturing_ = false;
    frameCount_ = 0;
    if (auto* p = control<QProgressBar>(Progress)) {
        p->setRange(0, kFrameLimit);
        p->setValue(0);
    }
    if (!(AppState.pageMask & 0x40)) {
        // Without the Sensors Performance group the diagnosis group takes its room.
        const int a = ControlRect(ViewGroup).height() + 2;
        auto down = [&](int id, int by) { MoveControl(id, ControlRect(id).translated(0, by)); };
        QRect g = ControlRect(Group);
        g.setHeight(g.height() + a);
        MoveControl(Group, g);
        down(Notice, a * 4 / 5);
        for (int id : {StartStop, SaveAs, OpenLocation, Progress})
            down(id, a * 3 / 5);
        down(Message, a * 2 / 5);
        ShowControl(ViewGroup, false);
        ShowControl(View, false);
    }
    // The notice starts below the group's title and top line, wherever the
    // style draws them (lower than the dialog units assume): its first line
    // sat on the line. Its three lines still end above the message.
    if (auto* g = control<QGroupBox>(Group)) {
        const int inside = g->geometry().top() + g->contentsRect().top() + 2;
        if (const QRect n = ControlRect(Notice); n.top() < inside)
            MoveControl(Notice, n.translated(0, inside - n.top()));
    }
    return true;
}

void CDlgCalibrate::UpdateTexts()
{
    SetDlgItemText(Group, qs(GetLangString(200)));
    SetDlgItemText(StartStop, qs(GetLangString(capturing_ ? 203 : 202)));
    SetDlgItemText(SaveAs, qs(GetLangString(173)));
    SetDlgItemText(OpenLocation, qs(GetLangString(174)));
    SetDlgItemText(Notice, qs(GetLangString(204)).replace("\r\n", "\n"));
    SetDlgItemText(ViewGroup, qs(GetLangString(267)));
    SetDlgItemText(View, qs(GetLangString(268)));
}

void CDlgCalibrate::OnLanguageChanged(uint16_t language)
{
    PanelPage::OnLanguageChanged(language);
    language_ = language;
    UpdateTexts();
}

void CDlgCalibrate::ShowIdle(bool generated)
{
    SetDlgItemText(StartStop, qs(GetLangString(202)));
    if (generated) {
        SetDlgItemText(Message, qs(GetLangString(236)));
        EnableControl(SaveAs, true);
    }
}

void CDlgCalibrate::OnStartStop()
{
    if (capturing_) {
        StopCapture();
        return;
    }
    DeviceEntry* e = host_.GetSelectedEntry();
    if (!e) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    if (worker_.joinable())
        worker_.join();
    {
        EventHold hold(deviceAccess_);
        captureEntry_ = e;
    }
    capturing_ = true;
    frameCount_ = 0;
    if (auto* p = control<QProgressBar>(Progress))
        p->setValue(0);
    defaultName_ = e->serial;
    SetDlgItemText(StartStop, qs(GetLangString(203)));
    SetDlgItemText(Message, qs(GetLangString(201)).replace("\r\n", "\n"));
    EnableControl(SaveAs, false);
    run_ = true;
    worker_ = std::thread([this] { CaptureThread(); });
}

void CDlgCalibrate::StopCapture()
{
    capturing_ = false;
    ShowIdle(true);
    run_ = false;
    // The thread's last commands put the frame's settings back, which a
    // silent frame holds to their time-outs: the end is waited for on the
    // device worker while the window keeps running. A second stop queued
    // meanwhile finds the thread joined.
    if (worker_.joinable())
        ui::deviceWorker().runWithProgress(this, qs(GetLangString(kWaitForFrameText)), [this](ui::JobProgress&) {
            if (worker_.joinable())
                worker_.join();
        });
}

bool CDlgCalibrate::WaitCaptureEnd()
{
    if (worker_.joinable())
        worker_.join();
    return !capturing_;
}

bool CDlgCalibrate::PrepareRecorder(DeviceEntry& e)
{
    CHidDevice& dev = *e.device;
    auto recorder = std::make_unique<DiagnosisRecorder>();
    recorder->Init();
    recorder->AddSystemLines();
    uint32_t size = 0;
    if (dev.ReadScanPattern(nullptr, size) != HidOk || size < 1)
        return false;
    std::vector<uint8_t> pattern(size);
    if (dev.ReadScanPattern(pattern.data(), size) != HidOk)
        return false;
    recorder->SetScanPattern(pattern.data(), size);
    uint8_t info[43] = {};
    if (dev.ReadInfo(info) != HidOk)
        return false;
    recorder->SetDeviceInfo(info);
    auto config = std::make_unique<DeviceConfig>();
    ReadConfigOrDefaults(dev, char(e.modelLetter), *config);
    recorder->SetConfig(config.get());
    uint8_t status[60] = {};
    uint32_t length = 60;
    const int r = dev.GetDevStatus(status, length);
    if (r != HidOk && length == 0)
        return false;
    recorder->SetStatus(status, int(length));
    recorder_ = std::move(recorder);
    return true;
}

void CDlgCalibrate::CaptureThread()
{
    auto config = std::make_unique<DeviceConfig>();
    bool configRead = false;
    deviceAccess_.Wait();
    if (!captureEntry_ || !PrepareRecorder(*captureEntry_)) {
        host_.PostStatusText(213, 2, 0);
        deviceAccess_.Set();
        capturing_ = false;
        Post([this] { ShowIdle(false); });
        return;
    }
    CHidDevice* dev = captureEntry_->device.get();
    if (dev->ReadConfig(*config) == HidOk) {
        configRead = true;
        // Axis and area masks would hide parts of the frame from the report.
        ShortSettings s;
        MakeShortSettings(*config, s);
        s.FunSettings &= ~0x300u;
        dev->WriteTempConfig(s);
        dev->SetWorkMode(3);
        sleep(100);
        dev->SetWorkMode(1);
        sleep(100);
    }
    deviceAccess_.Set();

    std::vector<uint8_t> data(10240);
    ScanFrame frame;
    frame.flags = 255;
    frame.header.fill(0xFF);
    frame.capacity = uint32_t(data.size());
    frame.data = frame.cursor = data.data();
    while (run_ && frameCount_ < kFrameLimit) {
        deviceAccess_.Wait();
        if (!captureEntry_) {
            // Removed: the frames so far stay, nothing is written back.
            capturing_ = false;
            Post([this] { ShowIdle(true); });
            deviceAccess_.Set();
            return;
        }
        ++frameCount_;
        if (captureEntry_->device->GetFrameData(frame) == HidOk)
            recorder_->AddFrame(frame);
        Post([this] {
            if (auto* p = control<QProgressBar>(Progress))
                p->setValue(frameCount_);
        });
        sleep(1);
        deviceAccess_.Set();
    }
    // Only settings that were read are put back; a failed read leaves the
    // frame's working settings untouched. The settings and mode 7 go under
    // one hold of the frame, waited for while it is busy; each try takes the
    // page's event, so a removal (which clears the entry) ends the wait.
    if (configRead) {
        const FrameTry onFrame = [this](const std::function<int(CHidDevice&)>& use) {
            EventHold hold(deviceAccess_);
            return captureEntry_ && captureEntry_->device ? use(*captureEntry_->device) : int(HidNoDevice);
        };
        int write = HidOk;
        const int mode = RunWhenFrameFree(onFrame, [&](CHidDevice& d) {
            write = d.WriteConfig(*config);
            sleep(200);
            return d.SetWorkMode(7);
        }, &endStop_);
        if (mode == HidFrameBusy) {
            if (endStop_.closing())
                closingText_ = kTouchOutputOffText;
            else
                host_.PostStatusText(kTouchOutputOffText, FailureSeverity(mode), 0);
        } else if (mode == HidOk && write != HidOk) {
            host_.PostStatusText(kSettingsNotRestoredText, FailureSeverity(write), 0);
        }
        sleep(200);
    }
    if (frameCount_ >= kFrameLimit) {
        capturing_ = false;
        Post([this] { ShowIdle(true); });
    }
}

void CDlgCalibrate::OnSaveAs()
{
    QString path =
        ui::prompter().GetSaveFileName(this, {}, qs(SerialForFileName(defaultName_)) + ".tdx", "TDX file(*.tdx)");
    if (path.isEmpty()) {
        host_.PostStatusText(239, 1, 0);
        return;
    }
    if (QFileInfo(path).suffix().compare("tdx", Qt::CaseInsensitive) != 0)
        path += ".tdx";
    if (!TakesPath(path))
        return;
    // The path must be writable before the recorder is touched; checked
    // without opening it (a FIFO would block, a new file would be left empty).
    if (const int problem = platform::WriteProblem(QFile::encodeName(path).toStdString())) {
        host_.PostStatusFileText(kReportNotSavedText, SevError, path.toStdU16String(), problem);
        return;
    }
    savedPath_ = path;
    int error = 0;
    if (recorder_ && recorder_->Save(QFile::encodeName(path).toStdString(), &error)) {
        EnableControl(OpenLocation, true);
        host_.PostStatusText(237, 0, 0);
    } else {
        host_.PostStatusFileText(kReportNotSavedText, SevError, path.toStdU16String(), error);
    }
}

void CDlgCalibrate::OnOpenLocation()
{
    if (!savedPath_.isEmpty())
        OpenSavedLocation(this, savedPath_);
}

void CDlgCalibrate::OnView()
{
    if (!(AppState.pageMask & 0x40))
        return;
    if (capturing_)
        StopCapture();
    CDlgView view(host_, language_, this);
    {
        EventHold hold(deviceAccess_);
        view_ = &view;
    }
    if (onViewOpened)
        Post([this, &view] {
            if (view_ == &view)
                onViewOpened(view);
        });
    view.DoModal();
    EventHold hold(deviceAccess_);
    view_ = nullptr;
}

void CDlgCalibrate::OnDeviceArrived()
{
    // No device-access event: view_ is set and read on this thread only,
    // and a capture in a slow read must not hold the window up.
    if (view_)
        view_->OnDevArrived();
}

void CDlgCalibrate::OnDeviceRemoved(uint32_t index)
{
    EventHold hold(deviceAccess_);
    if (captureEntry_ && captureEntry_->index == index) {
        if (captureEntry_->device)
            captureEntry_->device->abortFlag = 255;
        captureEntry_ = nullptr;
    }
    if (view_)
        view_->OnDevRemoved();
}

void CDlgCalibrate::OnPageHidden()
{
    if (capturing_)
        StopCapture();
}

} // namespace panel
