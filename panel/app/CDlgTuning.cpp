#include "CDlgTuning.h"

#include "CDlgShutcutConfig.h"
#include "CalibrationWindow.h"
#include "LangStrings.h"
#include "SettingsCommands.h"
#include "StatusLine.h"
#include "platform/log/DebugTrace.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace panel {

using namespace tuning_ids;
using ui::Kind;

namespace {

ui::DialogTemplate tuningTemplate()
{
    return {CDlgTuning::kResourceId, "", 296, 122,
            {
                {Frame, Kind::GroupBox, "", {46, 24, 120, 72}},
                {FineTuning, Kind::Static, "Fine Tuning", {46, 6, 120, 10}},
                {LeftOut, Kind::PushButton, "←", {0, 52, 16, 14}},
                {LeftIn, Kind::PushButton, "→", {0, 52, 16, 14}},
                {RightIn, Kind::PushButton, "←", {0, 52, 16, 14}},
                {RightOut, Kind::PushButton, "→", {0, 52, 16, 14}},
                {TopOut, Kind::PushButton, "↑", {98, 0, 16, 14}},
                {TopIn, Kind::PushButton, "↓", {98, 0, 16, 14}},
                {BottomIn, Kind::PushButton, "↑", {98, 0, 16, 14}},
                {BottomOut, Kind::PushButton, "↓", {98, 0, 16, 14}},
                {Calibrate, Kind::PushButton, "Calibration", {196, 24, 92, 18}},
                {Reset, Kind::PushButton, "Reset", {196, 50, 92, 14}},
                {Shortcuts, Kind::PushButton, "Whiteboard Shortcut Icons Settings", {196, 72, 92, 24}},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

constexpr int kSevSuccess = 0, kSevWarning = 1, kSevError = 2;

// A step to the frame's working memory. Its write that failed once its end
// report went out may have been taken, and nothing reads working memory
// back: `mayHold` says so, and the caller counts the step as not done.
int WriteTempConfigMayHold(CHidDevice& d, const ShortSettings& settings, bool& mayHold)
{
    const int r = d.WriteTempConfig(settings);
    mayHold = WriteMayBeTaken(d, r);
    return r;
}

} // namespace

std::optional<int8_t> SteppedStretch(int8_t value, int step)
{
    const int next = value + step;
    if (step > 0 && value >= 120)
        return std::nullopt;
    if (step < 0 && value <= -120)
        return std::nullopt;
    // Values from elsewhere (a file) can sit near the ends of the byte.
    if (next > 127 || next < -128)
        return std::nullopt;
    return int8_t(next);
}

uint8_t& StretchOf(ShortSettings& s, int edge)
{
    switch (edge) {
    case 0: return s.StretchLeft;
    case 1: return s.StretchRight;
    case 2: return s.StretchTop;
    default: return s.StretchBottom;
    }
}

CDlgTuning::CDlgTuning(PanelHost& host, QWidget* parent) : PanelPage(tuningTemplate(), host, parent)
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    touchPoints_.resize(1024 / sizeof(TouchPoint));
    touches_.points = touchPoints_.data();
    touches_.capacity = uint16_t(touchPoints_.size() * sizeof(TouchPoint));
    OnCommand(Calibrate, [this] { OnCalibrate(); });
    for (const StretchStep& s : kStretchSteps)
        OnCommand(s.button, [this, b = s.button] { StepStretch(b); });
    OnCommand(Reset, [this] { ResetFineTuning(); });
    OnCommand(Shortcuts, [this] { OnShortcutIcons(); });
}

CDlgTuning::~CDlgTuning()
{
    // A run's end still waiting for a busy frame gets a last short wait, and
    // the run's thread stops feeding at its next pass.
    runEnd_->Closing(kClosingWaitMs);
    calibrating_ = false;
    if (windowOpen_)
        CalibrationWindow::Instance().CloseCalWindow();
    // The window goes at once; the rest of the page's work ends on the
    // device worker, behind the commands still queued (they use this page's
    // HeldFrames): the run's thread is joined there, then pending tuning is
    // saved. A box says the close waits for the frame; its Cancel ends the
    // command in flight and the waits for a busy frame, and nothing more is sent.
    if (QWidget* w = window(); w && w != this)
        w->hide();
    const std::vector<PendingTuning> pending = pendingTuning();
    int saved = HidOk;
    bool savedMayHold = false;
    {
        // The close's own end, gone with its work: no later command of
        // these frames finds it.
        const auto end = platform::job::End::Make();
        end->Closing(kClosingWaitMs);
        ui::deviceWorker().runWithProgress(nullptr, qs(GetLangString(kWaitForFrameAtCloseText)), [&](ui::JobProgress& p) {
            const platform::job::End::Scope ending(end);
            stopWorker();
            saved = saveOnWorker(pending, p, &savedMayHold);
        }, 1000, [&] {
            gaveUp_ = true;
            runEnd_->GiveUp();
            end->GiveUp();
        });
    }
    // The status line went with the window: what the frames keep is said in
    // a box of its own.
    QStringList lines;
    if (saved != HidOk)
        lines << qs(GetLangString(savedMayHold ? kFineTuningMayHoldText : kFineTuningNotSavedText));
    if (const uint32_t text = closingText_.load())
        lines << qs(GetLangString(text));
    if (!lines.isEmpty()) {
        if (saved == HidFrameBusy || closingBusy_)
            lines << qs(GetLangString(kFrameBusyText));
        ui::MessageBox(nullptr, lines.join('\n'), qs(GetLangString(311)), ui::MB_ICONWARNING | ui::MB_OK);
    }
}

void CDlgTuning::OnClosing()
{
    // A run's end still waiting for a busy frame gets a last short wait.
    runEnd_->Closing(kClosingWaitMs);
    closing_ = true;
    if (windowOpen_)
        CalibrationWindow::Instance().CloseCalWindow();
    calibrating_ = false;
    waitRunEnd();
    // The status line goes with the window: what the frames keep is said in a box.
    if (const uint32_t text = closingText_.exchange(0))
        SayAtClose(text, closingBusy_);
}

void CDlgTuning::waitRunEnd()
{
    calibrating_ = false;
    if (!worker_.joinable())
        return;
    // On the device worker, the window running; Cancel gives up the end's
    // wait for a busy frame and the command in flight.
    WaitForJobEnd(runDone_, [this] {
        gaveUp_ = true;
        runEnd_->GiveUp();
    }, [this] { stopWorker(); });
}

void CDlgTuning::stopWorker()
{
    // Cleared before the join, or a worker still feeding would never end.
    calibrating_ = false;
    if (worker_.joinable())
        worker_.join();
}

bool CDlgTuning::OnInitDialog()
{
    const QRect box = ControlRect(Frame);
    const auto place = [this](int id, int x, int y) {
        QRect r = ControlRect(id);
        r.moveTo(x, y);
        MoveControl(id, r);
    };
    const auto size = [this](int id) { return ControlRect(id).size(); };
    const int left = box.left(), right = box.left() + box.width(), top = box.top(), bottom = box.top() + box.height();
    place(LeftOut, left - 2 - size(LeftOut).width(), ControlRect(LeftOut).y());
    place(LeftIn, left + 2, ControlRect(LeftIn).y());
    place(RightIn, right - 3 - size(RightIn).width(), ControlRect(RightIn).y());
    place(RightOut, right + 1, ControlRect(RightOut).y());
    place(TopOut, ControlRect(TopOut).x(), top - 2 - size(TopOut).height());
    place(TopIn, ControlRect(TopIn).x(), top + 2);
    place(BottomIn, ControlRect(BottomIn).x(), bottom - 3 - size(BottomIn).height());
    place(BottomOut, ControlRect(BottomOut).x(), bottom + 1);
    frameRect_ = box;
    ShowControl(Frame, false);
    UpdateTexts();
    calibrating_ = false;
    return true;
}

void CDlgTuning::paintEvent(QPaintEvent* e)
{
    PanelPage::paintEvent(e);
    QPainter p(this);
    p.setPen(QPen(Qt::black, 4));
    p.drawRect(frameRect_);
}

void CDlgTuning::UpdateTexts()
{
    const std::pair<int, uint32_t> texts[] = {{Calibrate, 205}, {FineTuning, 207}, {Reset, 209}, {Shortcuts, 247}};
    for (const auto& [id, text] : texts)
        SetDlgItemText(id, qs(GetLangString(text)));
    if (QWidget* b = control(Calibrate))
        b->setToolTip(qs(GetLangString(kCalibrationModeLimitText)));
    // A long text goes on two lines rather than being cut.
    if (QWidget* b = control(Shortcuts)) {
        QString t = GetDlgItemText(Shortcuts);
        if (b->fontMetrics().horizontalAdvance(t) > b->width() - 8) {
            const int mid = t.size() / 2;
            int at = -1;
            for (int i = 0; i < t.size(); ++i)
                if (t[i] == ' ' && (at < 0 || std::abs(i - mid) < std::abs(at - mid)))
                    at = i;
            if (at > 0) {
                t[at] = '\n';
                SetDlgItemText(Shortcuts, t);
            }
        }
    }
}

void CDlgTuning::OnLanguageChanged(uint16_t language)
{
    PanelPage::OnLanguageChanged(language);
    UpdateTexts();
}

void CDlgTuning::OnCalibrate()
{
    const std::vector<DeviceEntry*> entries = host_.ComboEntries();
    if (entries.empty()) {
        host_.PostStatusText(159, kSevError, 0);
        return;
    }
    if (windowOpen_ || CalibrationWindow::Instance().IsOpen())
        return;
    // The previous run's last writes, which a silent frame holds to their
    // time-outs: waited for on the device worker, the window running.
    waitRunEnd();
    if (!runDone_)
        return;
    // A wait the user gave up was the last run's: its end is said now, not
    // at close, and this run waits for a busy frame and says its end itself.
    if (const uint32_t text = closingText_.exchange(0))
        host_.PostStatusText(uint16_t(text), closingBusy_ ? FailureSeverity(HidFrameBusy) : kSevWarning, 0);
    closingBusy_ = false;
    gaveUp_ = false;
    frames_.Locked([&] {
        calEntries_ = entries;
        removedInRun_.clear();
    });
    // Mode 3 on the device worker, each frame found again for its step: a
    // frame removed meanwhile has left calEntries_ and is passed over. A frame that
    // refuses it would send its presses through its old calibration, which
    // the run would then fit and write: no run, and the frames already
    // switched go back to mode 7.
    // One rule for every frame's mode 3: the first that fails in any way
    // ends the start, and the frames already switched go back to mode 7.
    std::optional<FrameOutcome> start;
    // Cancel is such a failure too: it ends a wait for a busy frame at once,
    // or is met at the next frame or after the last. It stops the mode 3
    // steps' own end: the put-backs after it still go out.
    const auto switching = platform::job::End::Make();
    ui::deviceWorker().runWithProgress(this, qs(GetLangString(kWaitForFrameText)), [this, &start, switching](ui::JobProgress& p) {
        // A frame that left needs no mode: its step and put-back pass.
        const auto onFrame = [this, switching](uint32_t index, int mode) {
            const platform::job::End::Scope ending(mode == 3 ? switching : nullptr);
            int r = HidOk;
            if (!frames_.Use(calFrame(index), [&](DeviceEntry& e) {
                    r = e.device->SetWorkMode(mode);
                    // Refused by a node already gone: nothing was sent.
                    if (r != HidOk && e.device->Gone())
                        r = HidNoDevice;
                }))
                return int(HidOk);
            return r;
        };
        FrameSteps steps;
        for (const uint32_t index : calIndexes())
            steps.Add(kCalibrationModeRefusedText, [&, index] {
                if (p.cancelled)
                    return int(kCancelled);
                const int r = onFrame(index, 3);
                // A Cancel that ended the wait for the frame.
                return r != HidOk && p.cancelled ? int(kCancelled) : r;
            }).Undo([&, index] { return onFrame(index, 7); });
        steps.Add(kCalibrationModeRefusedText, [&] { return p.cancelled ? int(kCancelled) : int(HidOk); });
        start.emplace(steps.Execute());
    }, 1000, [switching] { switching->Stop(); });
    if (!start || !start->ok()) {
        const bool cancelled = !start || start->result == kCancelled;
        // Said as what happened: the user's Cancel, a frame another program
        // keeps, or a frame that refused the mode.
        const uint16_t text = cancelled                         ? kCalibrationStartCancelledText
                              : start->result == HidFrameBusy ? kCalibrationNotStartedText
                                                              : uint16_t(start->name);
        // A put-back a gone frame refused was never sent: its removal is
        // said, and the start's own end stays.
        if (start && PutBackFailed(*start))
            host_.PostStatusText(kTouchOutputOffText, FailureSeverity(start->restoreResult), 0);
        else if (start)
            host_.PostStatusText(text, cancelled ? kSevWarning : FailureSeverity(start->result), 0);
        return;
    }
    calibrating_ = true;
    // Set before the window can close: a run whose end has not begun yet is
    // not over.
    ending_ = true;
    runDone_ = false;
    runEnd_ = platform::job::End::Make();
    worker_ = std::thread([this, end = runEnd_] {
        const platform::job::End::Scope ending(end);
        CalibrationThread();
        runDone_ = true;
    });
    if (!CalibrationWindow::Instance().Open(this, [this](int state) { OnCalWinDone(state); })) {
        // No window will ever report back: end the run now (mode 7, no writes).
        waitRunEnd();
        return;
    }
    // Out of the way, without ending the main window's modal run (a QDialog
    // that is hidden leaves exec()).
    window()->QWidget::setVisible(false);
    windowOpen_ = true;
}

void CDlgTuning::OnCalWinDone(int)
{
    calibrating_ = false;
    if (!closing_) // a closing main window stays gone
        window()->show();
    windowOpen_ = false;
}

void CDlgTuning::CalibrationThread()
{
    CalibrationWindow& win = CalibrationWindow::Instance();
    while (calibrating_) {
        // Each frame is held for its own read only: another frame's removal
        // never waits for a read of a busy frame.
        for (const uint32_t index : calIndexes()) {
            int r = HidNoDevice;
            const bool held = frames_.Use(calFrame(index), [&](DeviceEntry& e) { r = e.device->ReadTouches(touches_); });
            if (held && r == HidOk)
                win.FeedTouches(touches_, index);
        }
        sleep(33);
    }
    ending_ = true;
    for (const uint32_t index : calIndexes()) {
        // Each try finds the frame again, let go between tries: a removal
        // meanwhile ends the wait for it.
        const FrameTry onFrame = frames_.Try(calFrame(index));
        std::optional<FrameOutcome> job;
        bool written = false;
        RecordHeld heldRecord = RecordHeld::Before;
        ShortSettings s;
        auto scratch = std::make_unique<DeviceConfig>();
        const bool hadResult = win.GetResult(*scratch, index, nullptr);
        sleep(100);
        // Read, write and mode 7 under one hold of the frame, as one list:
        // another program cannot take the frame between them, and a busy
        // frame is waited for as a whole. Its first failed step ends it;
        // mode 7, the put-back of the calibration mode, goes out whatever
        // became of the write, and only once.
        const int held = RunWhenFrameFree(onFrame, [&](CHidDevice& d) {
            auto config = std::make_unique<DeviceConfig>();
            std::u16string monitor;
            TouchOutputBack touches(d);
            FrameSteps steps;
            steps.Add(kCalibrationNotWrittenText, [&] { return hadResult ? d.ReadConfig(*config) : int(HidOk); })
                .UndoAlsoIfItFails(std::ref(touches));
            steps.Add(kCalibrationNotWrittenText, [&] {
                if (!hadResult)
                    return int(HidOk);
                if (!win.GetResult(*config, index, &monitor))
                    return int(HidNotConfig);
                config->FunSettings |= FunCalCoord;
                sleep(100);
                const int r = WriteRecordReadBack(d, *config, heldRecord);
                if (r == HidOk) {
                    written = true;
                    MakeShortSettings(*config, s);
                }
                return r;
            });
            steps.Add(hadResult ? kCalibrationWrittenOutputOffText : kTouchOutputOffText, [&] {
                sleep(100);
                return touches();
            });
            job.emplace(steps.Execute());
            return job->ok() ? int(HidOk) : job->result;
        });
        if (written) {
            // The entry's copy is the interface thread's: hand it over there.
            Post([this, index, s] {
                for (DeviceEntry* x : host_.ComboEntries())
                    if (x->index == index) {
                        x->pendingTempSettings = false;
                        x->shortSettings = s;
                    }
            });
        }
        // After a close's cancelled wait, a frame still listed was busy, not
        // gone, whatever ended its last wait.
        const bool listed = frames_.Locked([&] { return calFrame(index)() != nullptr; });
        if (!job && held == HidNoDevice && !(gaveUp_ && listed))
            continue; // removed: the main window says so
        // Removed with the window open: its line says the calibration was
        // not written; a put-back that met the frame gone says nothing more.
        if (frames_.Locked([&] { return std::ranges::find(removedInRun_, index) != removedInRun_.end(); }))
            continue;
        uint32_t text = 0;
        int failure = held == HidNoDevice ? int(HidFrameBusy) : held;
        if (!job) {
            // Busy to the end, or a lock that cannot be taken: nothing read
            // or written, mode 3 kept.
            text = hadResult ? kCalibrationLostText : kTouchOutputOffText;
        } else if (job->ok()) {
            text = hadResult ? 212 : 0;
        } else {
            // The failed step says it; a write that failed and whose put-back
            // failed too lost both.
            const bool lastStep = job->step == 2;
            text = job->restored || lastStep ? job->name : kCalibrationLostText;
            failure = job->restored || lastStep ? job->result : job->restoreResult;
            // A write whose answer and read back were lost may be in the frame.
            if (job->step == 1 && heldRecord == RecordHeld::Unknown)
                text = kCalibrationMayHoldText;
        }
        if (!text)
            continue;
        if (text == 212) {
            host_.PostStatusText(212, kSevSuccess, 0);
        } else if (runEnd_->closing()) {
            // The window that would show it is closing: a box says it.
            closingBusy_ = failure == HidFrameBusy;
            closingText_ = text;
        } else {
            host_.PostStatusText(uint16_t(text), FailureSeverity(failure), 0);
        }
    }
    ending_ = false;
}

HeldFrames::Find CDlgTuning::calFrame(uint32_t index)
{
    return [this, index]() -> DeviceEntry* {
        for (DeviceEntry* e : calEntries_)
            if (e->index == index)
                return e;
        return nullptr;
    };
}

std::vector<uint32_t> CDlgTuning::calIndexes()
{
    return frames_.Locked([this] {
        std::vector<uint32_t> indexes;
        for (DeviceEntry* e : calEntries_)
            if (e->device)
                indexes.push_back(e->index);
        return indexes;
    });
}

DeviceEntry* CDlgTuning::selectedWithIndex(uint32_t index)
{
    DeviceEntry* e = host_.GetSelectedEntry();
    return e && e->index == index && e->device ? e : nullptr;
}

int CDlgTuning::readSelected(uint32_t index, DeviceConfig& out)
{
    auto config = std::make_shared<DeviceConfig>();
    const int r = RunOnSelected(frames_, index, [config](CHidDevice& d) { return d.ReadConfig(*config); });
    if (r == HidOk)
        out = *config;
    return r;
}

void CDlgTuning::StepStretch(int button)
{
    const StretchStep* step = nullptr;
    for (const StretchStep& s : kStretchSteps)
        if (s.button == button)
            step = &s;
    if (!step)
        return;
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry || !entry->device) {
        host_.PostStatusText(159, kSevError, 0);
        return;
    }
    // The commands run on the device worker; the window keeps running, so
    // the entry is looked up again after each (it may have gone meanwhile).
    const uint32_t index = entry->index;
    auto config = std::make_shared<DeviceConfig>();
    // A failed read writes nothing: defaults in its place would reach flash
    // through the arrows when the frame had no calibration.
    const int read = readSelected(index, *config);
    if (read == kCancelled)
        return;
    entry = selectedWithIndex(index);
    if (read != HidOk || !entry) {
        host_.PostStatusText(218, FailureSeverity(read), 0);
        return;
    }
    if (config->CalRectCount == 0) {
        SetCalibrationDefaults(*config);
        bool started = false;
        auto held = std::make_shared<RecordHeld>(RecordHeld::Before);
        const int written = RunOnSelected(
            frames_, index, [config, held](CHidDevice& d) { return WriteRecordReadBack(d, *config, *held); }, &started);
        // Cancelled during the write, the frame may have taken part of it.
        if (written == kCancelled && started)
            host_.PostStatusText(kWriteCancelledText, kSevWarning, 0);
        if (written == kCancelled || !(entry = selectedWithIndex(index)))
            return;
        // Without a calibration in flash there is nothing the tuning could
        // be saved into: the working settings stay as they are.
        if (written != HidOk) {
            host_.PostStatusText(*held == RecordHeld::Unknown ? kRecordMayHoldText : kFineTuningNotStartedText,
                                 FailureSeverity(written), 0);
            return;
        }
        MakeShortSettings(*config, entry->shortSettings);
        entry->shortSettings.FunSettings |= FunCalCoord;
    } else if (!entry->pendingTempSettings) {
        // Nothing unsaved: the copy is what flash holds.
        MakeShortSettings(*config, entry->shortSettings);
    }
    uint8_t& value = StretchOf(entry->shortSettings, step->edge);
    const auto next = SteppedStretch(int8_t(value), step->step);
    if (!next) {
        host_.PostStatusText(217, kSevWarning, 0);
        return;
    }
    // The entry's copy takes the step once the frame has it.
    ShortSettings settings = entry->shortSettings;
    StretchOf(settings, step->edge) = uint8_t(*next);
    auto mayHold = std::make_shared<bool>(false);
    const int r = RunOnSelected(frames_, index, [settings, mayHold](CHidDevice& d) {
        return WriteTempConfigMayHold(d, settings, *mayHold);
    });
    entry = selectedWithIndex(index);
    if (r == HidOk) {
        if (entry) {
            entry->shortSettings = settings;
            entry->pendingTempSettings = true;
        }
        return;
    }
    // A write whose wait was given up, or whose answer was lost, is not
    // counted as done: nothing is saved of it, and the user learns the frame
    // may hold it meanwhile.
    if (r == kCancelled)
        host_.PostStatusText(kFineTuningStepCancelledText, kSevWarning, 0);
    else
        host_.PostStatusText(*mayHold ? kFineTuningStepMayHoldText : 218, FailureSeverity(r), 0);
}

std::unique_ptr<DeviceConfig> CDlgTuning::selectedRecord(DeviceEntry*& entry)
{
    entry = host_.GetSelectedEntry();
    if (!entry || !entry->device) {
        host_.PostStatusText(159, kSevError, 0);
        return nullptr;
    }
    const uint32_t index = entry->index;
    auto config = std::make_unique<DeviceConfig>();
    const int r = readSelected(index, *config);
    entry = selectedWithIndex(index);
    if (r == kCancelled)
        return nullptr;
    if (r != HidOk || !entry) {
        host_.PostStatusText(218, FailureSeverity(r), 0);
        return nullptr;
    }
    return config;
}

void CDlgTuning::ResetFineTuning()
{
    // The frame is held by the commands on the worker.
    DeviceEntry* entry = nullptr;
    auto config = selectedRecord(entry);
    if (!config)
        return;
    ShortSettings s;
    MakeShortSettings(*config, s);
    SetCalibrationDefaults(*config);
    s.FunSettings |= FunCalCoord;
    const CalRect& c = config->CalRects[0];
    s.StretchLeft = uint8_t(c.StretchLeft);
    s.StretchRight = uint8_t(c.StretchRight);
    s.StretchTop = uint8_t(c.StretchTop);
    s.StretchBottom = uint8_t(c.StretchBottom);
    const uint32_t index = entry->index;
    auto mayHold = std::make_shared<bool>(false);
    const int r = RunOnSelected(frames_, index, [s, mayHold](CHidDevice& d) {
        return WriteTempConfigMayHold(d, s, *mayHold);
    });
    // A refused write left the frame's working memory as it was, and so the
    // entry's copy. A cancelled one, or one whose answer was lost, is not
    // counted either, as with the arrows.
    if (r != HidOk) {
        const uint32_t text = r == kCancelled ? kFineTuningStepCancelledText
                              : *mayHold      ? kFineTuningStepMayHoldText
                                              : 218;
        host_.PostStatusText(uint16_t(text), r == kCancelled ? kSevWarning : FailureSeverity(r), 0);
        return;
    }
    host_.PostStatusText(216, kSevSuccess, 0);
    if ((entry = selectedWithIndex(index))) {
        entry->shortSettings = s;
        entry->pendingTempSettings = true;
    }
}

int CDlgTuning::SaveFineTuning()
{
    const std::vector<PendingTuning> pending = pendingTuning();
    if (pending.empty())
        return HidOk;
    int saved = HidOk;
    ui::deviceWorker().runWithProgress(this, qs(GetLangString(kWaitForFrameText)),
                                       [&](ui::JobProgress& p) { saved = saveOnWorker(pending, p); });
    return saved;
}

std::vector<CDlgTuning::PendingTuning> CDlgTuning::pendingTuning()
{
    // The entries' copies are the interface thread's: taken here, written
    // on the device worker while the window keeps running.
    std::vector<PendingTuning> pending;
    frames_.Locked([&] {
        saving_.clear();
        for (DeviceEntry* e : host_.ComboEntries()) {
            if (!e->pendingTempSettings || !e->device)
                continue;
            pending.push_back({e->index, e->shortSettings});
            saving_.push_back(e);
        }
    });
    return pending;
}

int CDlgTuning::saveOnWorker(const std::vector<PendingTuning>& pending, const ui::JobProgress& progress, bool* mayHold)
{
    if (pending.empty())
        return HidOk;
    int failed = HidOk;
    {
        for (const PendingTuning& p : pending) {
            // Each try finds the frame again: a removal meanwhile ends the wait for it.
            const FrameTry onFrame = frames_.Try([this, index = p.index]() -> DeviceEntry* {
                for (DeviceEntry* e : saving_)
                    if (e->index == index)
                        return e;
                return nullptr;
            });
            const ShortSettings& s = p.settings;
            const int8_t v[4] = {int8_t(s.StretchLeft), int8_t(s.StretchRight), int8_t(s.StretchTop),
                                 int8_t(s.StretchBottom)};
            // The read and the write built from it are one step for other
            // programs; a busy frame is waited for as the calibration's end does.
            // Cancel ends the save at its next command: that frame is not saved.
            const int r = RunWhenFrameFree([&](const std::function<int(CHidDevice&)>& use) {
                return progress.cancelled ? int(kCancelled) : onFrame(use);
            }, [&](CHidDevice& d) {
                const auto unlessCancelled = [&](const std::function<int()>& command) {
                    return progress.cancelled ? int(kCancelled) : command();
                };
                auto config = std::make_unique<DeviceConfig>();
                FrameSteps steps;
                steps.Add(kFineTuningNotSavedText, [&] { return unlessCancelled([&] { return d.ReadConfig(*config); }); });
                // Tuning with no calibration in flash has nowhere to go.
                steps.Add(kFineTuningNotSavedText, [&] { return config->CalRectCount ? int(HidOk) : int(HidNotConfig); });
                steps.Add(kFineTuningNotSavedText, [&] {
                    const CalRect& first = config->CalRects[0];
                    if (v[0] == first.StretchLeft && v[1] == first.StretchRight && v[2] == first.StretchTop &&
                        v[3] == first.StretchBottom)
                        return int(HidOk);
                    const size_t n = std::min<size_t>(config->CalRectCount, kMaxCalRects);
                    for (size_t i = 0; i < n; ++i) {
                        CalRect& c = config->CalRects[i];
                        c.StretchLeft = v[0];
                        c.StretchRight = v[1];
                        c.StretchTop = v[2];
                        c.StretchBottom = v[3];
                    }
                    RecordHeld held = RecordHeld::Before;
                    const int w = unlessCancelled([&] { return WriteRecordReadBack(d, *config, held); });
                    if (held == RecordHeld::Unknown && mayHold)
                        *mayHold = true;
                    return w;
                });
                const FrameOutcome o = steps.Execute();
                return o.ok() ? int(HidOk) : o.result;
            });
            if (r != HidOk)
                failed = r;
        }
    }
    frames_.Locked([&] { saving_.clear(); });
    return failed;
}

void CDlgTuning::OnDeviceSelected()
{
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry || !entry->device)
        return;
    const uint32_t index = entry->index;
    auto config = std::make_unique<DeviceConfig>();
    const int r = readSelected(index, *config);
    if (r == kCancelled || !(entry = selectedWithIndex(index)))
        return;
    if (r != HidOk)
        SetConfigDefaults(char(entry->modelLetter), *config);
    MakeShortSettings(*config, entry->shortSettings);
}

void CDlgTuning::OnDeviceRemoved(uint32_t index)
{
    if (windowOpen_) {
        // Before the window's close starts the run's end.
        const bool calibrated = frames_.Locked([&] {
            const bool listed = calFrame(index)() != nullptr;
            if (listed)
                removedInRun_.push_back(index);
            return listed;
        });
        CalibrationWindow::Instance().CloseCalWindow();
        platform::DebugTrace("---CloseCalWindow");
        // Said after the removal's own line: the run had no result to write.
        if (calibrated)
            Post([this] { host_.PostStatusText(kCalibrationRemovedText, kSevError, 0); });
    }
    // Only the icons' own frame leaving closes them: another frame's removal
    // leaves their calibration running, and its put-back on this frame.
    if (shortcut_ && shortcut_->frameIndex() == index) {
        shortcut_->CloseShutcutConfig();
        CDlgShutcutConfig* d = shortcut_;
        d->Post([d] { d->OnCancel(); });
    }
    platform::DebugTrace("DevRemove Waiting(Cal)...");
    // Waits only for the jobs on that frame, whose waits its removed mark ends.
    frames_.Removed(index, [&] {
        std::erase_if(calEntries_, [index](DeviceEntry* e) { return e->index == index; });
        std::erase_if(saving_, [index](DeviceEntry* e) { return e->index == index; });
    });
    platform::DebugTrace("DevRemoved(Cal)!");
}

void CDlgTuning::OnShortcutIcons()
{
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry || !entry->device) {
        host_.PostStatusText(159, kSevError, 0);
        return;
    }
    const uint32_t index = entry->index;
    auto record = std::make_unique<DeviceConfig>();
    const int r = readSelected(index, *record);
    if (r == kCancelled)
        return;
    // OK writes the whole record back: defaults in place of an unreadable
    // record would wipe the frame's settings, so the dialog does not open.
    if (r != HidOk || !(entry = selectedWithIndex(index))) {
        host_.PostStatusText(262, kSevError, 0);
        return;
    }
    CDlgShutcutConfig dlg(*entry, this);
    dlg.frameRecord() = *record;
    dlg.writeRecord = [this, index](const DeviceConfig& c, RecordHeld& held) {
        auto copy = std::make_shared<DeviceConfig>(c);
        auto back = std::make_shared<RecordHeld>(RecordHeld::Before);
        bool started = false;
        const int r = RunOnSelected(
            frames_, index, [copy, back](CHidDevice& d) { return WriteRecordReadBack(d, *copy, *back); }, &started);
        if (r == kCancelled && started)
            host_.PostStatusText(kWriteCancelledText, kSevWarning, 0);
        // A cancelled wait may leave the command running: its result is not looked at.
        if (r != kCancelled)
            held = *back;
        return r;
    };
    dlg.runOnFrame = [this, index](std::function<int(CHidDevice&)> job) {
        return RunOnSelected(frames_, index, std::move(job));
    };
    shortcut_ = &dlg;
    if (onShortcutShown)
        Post([this, &dlg] {
            if (shortcut_ == &dlg)
                onShortcutShown(dlg);
        });
    dlg.DoModal();
    shortcut_ = nullptr;
}

} // namespace panel
