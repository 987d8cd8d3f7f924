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
#include <optional>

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

// Not a frame result: the user stopped the capture's start.
constexpr int kStoppedByUser = -2;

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
    // Normally done already, while the main window closed.
    OnClosing();
    if (worker_.joinable())
        worker_.join(); // the thread has ended: OnClosing waited for that
}

bool CDlgCalibrate::WaitCaptureThread()
{
    if (threadDone_)
        return true;
    // On the device worker, the window running; Cancel gives up the end's
    // wait for a busy frame and the command in flight, and the thread then
    // says what the frame keeps.
    WaitForJobEnd(threadDone_, [this] {
        gaveUp_ = true;
        captureEnd_->GiveUp();
    });
    return threadDone_;
}

void CDlgCalibrate::OnClosing()
{
    if (closed_)
        return;
    closed_ = true;
    // The capture ends at its next frame and puts the frame's settings back;
    // a busy frame gets a last short wait.
    captureEnd_->Closing(kClosingWaitMs);
    run_ = false;
    capturing_ = false;
    WaitCaptureThread();
    // The status line goes with the window: a box says what the frame keeps.
    if (const uint32_t text = closingText_.exchange(0))
        SayAtClose(text, closingBusy_);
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

void CDlgCalibrate::ShowStopped(uint32_t text)
{
    // The frames before the failed read (or the removal) are kept and can
    // be saved; the report is not called generated.
    SetDlgItemText(StartStop, qs(GetLangString(202)));
    SetDlgItemText(Message, qs(GetLangString(text)));
    EnableControl(SaveAs, recorder_ != nullptr);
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
    // The last capture's end still puts its frame back: never joined here.
    if (!threadDone_) {
        SetDlgItemText(Message, qs(GetLangString(kWaitForFrameText)));
        return;
    }
    if (worker_.joinable())
        worker_.join(); // ended already
    // A wait the user gave up (the View button's Cancel) was the last
    // capture's: this one waits for a busy frame and says its end itself.
    gaveUp_ = false;
    frames_.Locked([&] { captureEntry_ = e; });
    capturing_ = true;
    frameCount_ = 0;
    if (auto* p = control<QProgressBar>(Progress))
        p->setValue(0);
    defaultName_ = e->serial;
    SetDlgItemText(StartStop, qs(GetLangString(203)));
    // "Please touch..." only once the capture runs: a busy frame is waited for first.
    SetDlgItemText(Message, qs(GetLangString(kWaitForFrameText)));
    EnableControl(SaveAs, false);
    run_ = true;
    threadDone_ = false;
    captureEnd_ = platform::job::End::Make();
    worker_ = std::thread([this, end = captureEnd_] {
        const platform::job::End::Scope ending(end);
        CaptureThread();
        threadDone_ = true;
    });
}

void CDlgCalibrate::StopCapture()
{
    capturing_ = false;
    run_ = false;
    // The thread's last commands put the frame's settings back, which a
    // busy or silent frame holds: the thread says how it ended once it has.
    SetDlgItemText(StartStop, qs(GetLangString(202)));
    if (!threadDone_)
        SetDlgItemText(Message, qs(GetLangString(kWaitForFrameText)));
}

bool CDlgCalibrate::WaitCaptureEnd()
{
    if (worker_.joinable())
        worker_.join();
    return !capturing_;
}

void CDlgCalibrate::CaptureThread()
{
    auto config = std::make_unique<DeviceConfig>();
    bool configRead = false;
    const HeldFrames::Find captured = [this] { return captureEntry_; };
    // The start is one job under one hold of the frame: its reads, then the
    // capture's settings and modes. Its first failed step ends it and names
    // itself; the settings and mode 7 go back where they were changed (the
    // settings also when their write's answer was lost: it may have been
    // taken).
    std::optional<FrameOutcome> start;
    bool touchesBack = true;
    // A stop or a close ends the start at its next command; what it changed
    // goes back as after a failure.
    const auto unlessStopped = [this](FrameSteps::Run run) -> FrameSteps::Run {
        return [this, run = std::move(run)] { return run_ ? run() : kStoppedByUser; };
    };
    auto recorder = std::make_unique<DiagnosisRecorder>();
    const bool found = frames_.Use(captured, [&](DeviceEntry& entry) {
        CHidDevice* dev = entry.device.get();
        std::optional<CHidDevice::FrameLock> hold;
        ShortSettings own, capture;
        bool captureSent = false;
        FrameSteps steps;
        steps.Add(kCaptureLockStepText, unlessStopped([&] { return hold.emplace(*dev).result(); }));
        steps.Add(kCapturePatternStepText, unlessStopped([&] {
            recorder->Init();
            recorder->AddSystemLines();
            uint32_t size = 0;
            if (const int r = dev->ReadScanPattern(nullptr, size); r != HidOk || size < 1)
                return r != HidOk ? r : int(HidSizeOutOfRange);
            std::vector<uint8_t> pattern(size);
            const uint32_t announced = size;
            if (const int r = dev->ReadScanPattern(pattern.data(), size); r != HidOk)
                return r;
            // A pattern the frame ended early is not one the report can carry.
            if (size != announced)
                return int(HidRecordCut);
            recorder->SetScanPattern(pattern.data(), size);
            return int(HidOk);
        }));
        steps.Add(kCaptureIdentityStepText, unlessStopped([&] {
            uint8_t info[43] = {};
            const int r = dev->ReadInfo(info);
            if (r == HidOk)
                recorder->SetDeviceInfo(info);
            return r;
        }));
        steps.Add(kCaptureStatusStepText, unlessStopped([&] {
            auto shown = std::make_unique<DeviceConfig>();
            ReadConfigOrDefaults(*dev, char(entry.modelLetter), *shown);
            recorder->SetConfig(shown.get());
            uint8_t status[60] = {};
            uint32_t length = 60;
            // The status keeps what arrived.
            const int r = dev->GetDevStatus(status, length);
            if (r != HidOk && length == 0)
                return r;
            recorder->SetStatus(status, int(length));
            return int(HidOk);
        }));
        // A record the frame cannot give leaves its settings as they are:
        // the frames are captured without the masks taken off.
        steps.Add(kCaptureSettingsReadStepText, unlessStopped([&] {
            const int r = dev->ReadConfig(*config);
            configRead = r == HidOk;
            return r == HidFrameBusy || r == HidLockFailed || r == HidNoDevice ? r : int(HidOk);
        }));
        steps.Add(kCaptureSettingsStepText, unlessStopped([&] {
            if (!configRead)
                return int(HidOk);
            // Axis and area masks would hide parts of the frame from the report.
            MakeShortSettings(*config, own);
            capture = own;
            capture.FunSettings &= ~0x300u;
            captureSent = true;
            return dev->WriteTempConfig(capture);
        })).UndoAlsoIfItFails([&] { return captureSent ? dev->WriteTempConfig(own) : int(HidOk); });
        steps.Add(kCaptureModeStepText, unlessStopped([&] {
            return configRead ? dev->SetWorkMode(3) : int(HidOk);
        })).Undo([&] {
            const int r = dev->SetWorkMode(7);
            touchesBack = r == HidOk;
            return r;
        });
        steps.Add(kCaptureRawModeStepText, unlessStopped([&] {
            if (!configRead)
                return int(HidOk);
            sleep(100);
            const int r = dev->SetWorkMode(1);
            sleep(100);
            return r;
        }));
        start.emplace(steps.Execute());
    });
    if (!found) {
        // Removed before the capture began: nothing to put back or save.
        capturing_ = false;
        Post([this] { ShowEnd(0, HidOk, kCaptureRemovedText, false); });
        return;
    }
    if (!start->ok()) {
        // What the frame could not get back comes first: its touch output,
        // then its settings; else the step that failed. A stop by the user
        // is no failure.
        // At a close only what the frame keeps changed is worth a box.
        uint32_t status = start->result == kStoppedByUser || captureEnd_->closing() ? 0 : start->name;
        int result = start->result;
        if (!start->restored) {
            status = touchesBack ? kSettingsNotRestoredText : kTouchOutputOffText;
            result = start->restoreResult;
        }
        capturing_ = false;
        const uint32_t message = start->result == kStoppedByUser ? kCaptureCancelledText : 0;
        if (status && !SaidAtClose(status, result))
            Post([this, status, result, message] { ShowEnd(status, result, message, false); });
        else
            Post([this, message] { ShowEnd(0, HidOk, message, false); });
        return;
    }
    recorder_ = std::move(recorder);
    Post([this] {
        if (capturing_)
            SetDlgItemText(Message, qs(GetLangString(201)).replace("\r\n", "\n"));
    });

    std::vector<uint8_t> data(10240);
    ScanFrame frame;
    frame.flags = 255;
    frame.header.fill(0xFF);
    frame.capacity = uint32_t(data.size());
    frame.data = frame.cursor = data.data();
    int readFailure = HidOk;
    bool removed = false;
    while (run_ && frameCount_ < kFrameLimit) {
        int r = HidNoDevice;
        // Removed, also in the middle of a read: the frames so far stay,
        // nothing is written back.
        if (!frames_.Use(captured, [&](DeviceEntry& e) { r = e.device->GetFrameData(frame); }) || r == HidNoDevice) {
            removed = true;
            break;
        }
        // A frame the frame does not send ends the capture: only frames
        // that came are counted, and the report says it stopped.
        if (r != HidOk) {
            // After a stop the read no longer matters: the user ended it.
            if (run_) {
                readFailure = r;
                Post([this, r] {
                    if (!CaptureGone())
                        host_.PostStatusText(kCaptureStoppedText, FailureSeverity(r), 0);
                });
            }
            break;
        }
        recorder_->AddFrame(frame);
        ++frameCount_;
        Post([this] {
            if (auto* p = control<QProgressBar>(Progress))
                p->setValue(frameCount_);
        });
        sleep(1);
    }
    // Only settings that were read are put back; a failed read leaves the
    // frame's working settings untouched. The settings and mode 7 go under
    // one hold of the frame, waited for while it is busy; each try finds the
    // frame again, so a removal (which clears the entry) ends the wait.
    if (configRead && !removed) {
        // The record put back is the one the frame stores: a read of it
        // after a lost answer cannot tell whether the frame reloaded its
        // working settings from it, so such a put-back may have been done.
        bool putBackMayHold = false;
        JobEnd end = PutBackSettingsAndTouches(frames_.Try(captured), [&](CHidDevice& d) {
            const int r = d.WriteConfig(*config);
            putBackMayHold = WriteMayBeTaken(d, r);
            return r;
        }, sleep);
        if (end.text == kSettingsNotRestoredText && putBackMayHold)
            end.text = kSettingsPutBackMayHoldText;
        // After a close's cancelled wait, a frame still listed was busy,
        // not gone, whatever ended its last wait.
        if (end.removed() && gaveUp_ && !CaptureGone())
            end = {kTouchOutputOffText, HidFrameBusy};
        removed = end.removed();
        if (end.text && !removed && !SaidAtClose(end.text, end.result))
            Post([this, end] { ShowEnd(end.text, end.result, 0, true); });
        sleep(200);
    }
    capturing_ = false;
    const uint32_t message = removed                ? kCaptureRemovedText
                             : readFailure != HidOk ? kCaptureStoppedText
                             : frameCount_ == 0     ? kCaptureCancelledText
                                                    : 236; // generated
    Post([this, message] { ShowEnd(0, HidOk, message, true); });
}

bool CDlgCalibrate::SaidAtClose(uint32_t text, int result)
{
    // The window that would show it is closing: a box says it.
    if (!captureEnd_->closing())
        return false;
    closingBusy_ = result == HidFrameBusy;
    closingText_ = text;
    return true;
}

bool CDlgCalibrate::CaptureGone()
{
    return frames_.Locked([this] { return captureEntry_ == nullptr; });
}

void CDlgCalibrate::ShowEnd(uint32_t status, int result, uint32_t message, bool keepFrames)
{
    if (!keepFrames)
        recorder_.reset();
    // A frame that left the list meanwhile is said as removed, whatever its
    // last command returned (a removal shows as a failed read or write too).
    if (CaptureGone()) {
        ShowStopped(kCaptureRemovedText);
        return;
    }
    if (status)
        host_.PostStatusText(uint16_t(status), FailureSeverity(result), 0);
    if (message == 236) {
        ShowIdle(true);
    } else if (message) {
        ShowStopped(message);
    } else {
        ShowIdle(false);
        SetDlgItemText(Message, QString());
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
    // The capture's end puts the frame's mode back: the view's own comes after.
    if (!WaitCaptureThread())
        return;
    CDlgView view(host_, language_, this);
    view_ = &view;
    if (onViewOpened)
        Post([this, &view] {
            if (view_ == &view)
                onViewOpened(view);
        });
    view.DoModal();
    view_ = nullptr;
}

void CDlgCalibrate::OnDeviceArrived()
{
    // view_ is set and read on this thread only, and a capture in a slow
    // read must not hold the window up.
    if (view_)
        view_->OnDevArrived();
}

void CDlgCalibrate::OnDeviceRemoved(uint32_t index)
{
    // Waits only for a capture of that frame, whose waits its removed mark ends.
    frames_.Removed(index, [&] {
        if (captureEntry_ && captureEntry_->index == index)
            captureEntry_ = nullptr;
    });
    if (view_)
        view_->OnDevRemoved(index);
}

void CDlgCalibrate::OnPageHidden()
{
    if (capturing_)
        StopCapture();
}

} // namespace panel
