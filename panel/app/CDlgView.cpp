#include "CDlgView.h"

#include "AppState.h"
#include "FirmwareUpdate.h"
#include "LangStrings.h"
#include "panel/analyzer/TestLog.h"
#include "platform/ini/ConfigHome.h"
#include "SettingsCommands.h"
#include "StatusLine.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <chrono>
#include <cstring>
#include <optional>

namespace panel {

using namespace engine;

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

uint32_t SteadyMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ui::DialogTemplate viewTemplate() { return {CDlgView::kResourceId, "Sensors Performance", 0, 0, {}}; }

constexpr int kReadFailureLimit = 5;

} // namespace

int GridStep(int pixels, int millimetres)
{
    if (millimetres <= 0)
        return 30;
    const int step = pixels * 5 / millimetres;
    return step > 100 ? 30 : std::max(step, 2);
}

CDlgView::CDlgView(PanelHost& host, uint16_t languageId, QWidget* parent)
    : ui::Dialog(viewTemplate(), parent), host_(host), language_(languageId)
{
    clock = SteadyMs;
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDlgView::~CDlgView() { Stop(); }

bool CDlgView::OnInitDialog()
{
    tables_ = &TablesFor(language_);
    SetWindowText(qs(tables_->labels[label::PromptCaption]));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    setGeometry(area);
    setWindowState(Qt::WindowFullScreen);
    const int w = area.width(), h = area.height();
    drawing_.Create(w, h);
    front_ = QImage(drawing_.composition.size(), QImage::Format_RGB32);
    front_.fill(viewcolour::ButtonFace);
    canvas_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    analyzer_ = std::make_unique<SensorAnalyzer>();
    analyzer_->Init(w, h - 10);
    analyzer_->displayMode = 2;
    EnableTouch(true);
    curDev_ = host_.GetSelectedEntry();
    ownFrame_ = curDev_ != nullptr;
    if (curDev_ && curDev_->serial != kUnknownSerial)
        ownSerial_ = curDev_->serial;
    running_ = true;
    viewMode_ = 1;
    thread_ = std::thread([this] { UpdateThread(); });
    return true;
}

// ---- frame thread

void CDlgView::CopyToFront()
{
    // The picture is laid out 60 pixels shorter than the screen; half of
    // that goes above it so the top band's brackets stay on the screen.
    const int shift = std::min(kPictureTop, front_.height());
    const qsizetype row = front_.bytesPerLine();
    std::fill_n(reinterpret_cast<QRgb*>(front_.bits()), size_t(row / 4 * shift), viewcolour::ButtonFace.rgb());
    std::memcpy(front_.bits() + row * shift, drawing_.composition.constBits(), size_t(row * (front_.height() - shift)));
    shownCentred_ = drawing_.centredText;
}

void CDlgView::Present()
{
    {
        std::lock_guard lock(drawMutex_);
        CopyToFront();
    }
    RequestPaint();
}

void CDlgView::RequestPaint()
{
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

QString CDlgView::shownCentred() const
{
    std::lock_guard lock(drawMutex_);
    return shownCentred_;
}

CDlgView::ShownPicture CDlgView::shownPicture() const
{
    std::lock_guard lock(drawMutex_);
    return {front_.copy(), shownTracks_, shownTouchCount_, shownText_, shownEngineLabels_};
}

QImage CDlgView::shownImage() const
{
    std::lock_guard lock(drawMutex_);
    return front_.copy();
}

std::vector<CDlgView::ShownTrack> CDlgView::shownTracks() const
{
    std::lock_guard lock(drawMutex_);
    return shownTracks_;
}

int CDlgView::shownTouchCount() const
{
    std::lock_guard lock(drawMutex_);
    return shownTouchCount_;
}

std::vector<QRect> CDlgView::shownTextRects() const
{
    std::lock_guard lock(drawMutex_);
    return shownText_;
}

std::vector<CDlgView::ShownLabel> CDlgView::shownEngineLabels() const
{
    std::lock_guard lock(drawMutex_);
    return shownEngineLabels_;
}

QStringList CDlgView::shownLines() const
{
    std::lock_guard lock(drawMutex_);
    return shownLines_;
}

QRect CDlgView::overlayArea() const
{
    std::lock_guard lock(drawMutex_);
    return overlayArea_;
}

void CDlgView::UpdateThread()
{
    while (running_) {
        deviceEvent_.Wait();
        std::unique_lock device(deviceMutex_);
        if (!running_)
            break;
        {
            std::lock_guard pending(pendingMutex_);
            if (devPending_) {
                std::lock_guard use(frameUse_);
                curDev_ = pendingDev_;
                devPending_ = false;
            }
        }
        drawing_.DrawCentred(qs(tables_->labels[label::Initializing]), viewcolour::Pass);
        Present();
        if (!running_)
            break;
        frameLoopState_ = 0;
        DeviceEntry* e = curDev_;
        if (!e || !e->device) {
            viewMode_ = 1;
            drawing_.DrawCentred(qs(GetLangString(ownGone_ ? kViewFrameRemovedText : 159, language_)),
                                 viewcolour::Fail);
            Present();
            sleep(200);
            continue;
        }
        RunDevice(e);
    }
}

void CDlgView::RunDevice(DeviceEntry* e)
{
    CHidDevice& dev = *e->device;
    // Deliveries may leave out frames of given dates.
    const bool filtered =
        ((AppState.options & 2) && e->manufactureDate >= AppStateRange(1, false) && e->manufactureDate <= AppStateRange(1, true)) ||
        ((AppState.options & 4) && e->touchSystemDate >= AppStateRange(2, false) && e->touchSystemDate <= AppStateRange(2, true));
    if (filtered) {
        drawing_.DrawCentred(qs(tables_->labels[label::NotSupported]), viewcolour::Fail);
        Present();
        sleep(200);
        return;
    }
    std::string path = e->path;
    if (ClassifyDevicePath(path) == KindReportBulk) {
        // A frame in bulk mode is restarted into HID mode; its removal and
        // arrival start the next pass.
        if (const int r = dev.Restart(0); r != HidOk) {
            DrawRefused(r, qs(GetLangString(262, language_)));
            return;
        }
        std::lock_guard pending(pendingMutex_);
        std::lock_guard use(frameUse_);
        curDev_ = nullptr;
        return;
    }
    // The opening reads and mode 1 under one hold of the frame: a frame
    // another program keeps is said to be busy, once, not read piece by piece.
    std::optional<CHidDevice::FrameLock> hold;
    if (const int r = TakeFrame(dev, hold); r != HidOk) {
        if (!stopping())
            DrawRefused(r, qs(GetLangString(262, language_)));
        return;
    }
    // A read that failed is said as such: nothing was parsed.
    uint8_t info[43] = {};
    if (const int r = dev.ReadInfo(info); r != HidOk) {
        DrawRefused(r, qs(GetLangString(kIdentityNotReadText, language_)));
        return;
    }
    const ViewDeviceInfo identity = ViewDeviceInfo::Parse(info);
    sleep(10);
    auto config = std::make_unique<DeviceConfig>();
    ReadConfigOrDefaults(dev, char(e->modelLetter), *config);
    errorLedSum_ = ErrorLedDefault(config->ErrorLedSumParam, identity.modelLetter);
    errorLedGroup_ = ErrorLedDefault(config->ErrorLedGroupParam, identity.modelLetter);
    const std::vector<uint8_t> packed = PackConfig(*config);
    const auto infoLines = DeviceInfoLines(identity, *tables_);
    const QString serial = qs(identity.serial);
    sleep(10);
    // A pattern the frame holds but that was not read is said as such: only
    // a frame that holds none gets the no-pattern panel.
    std::vector<uint8_t> pattern;
    if (const int r = ReadHeldPattern(dev, pattern); r != HidOk) {
        DrawRefused(r, qs(GetLangString(HeldPatternUnreadText(r), language_)));
        return;
    }
    if (pattern.empty()) {
        uint8_t status[DeviceStatus::kSize] = {};
        uint32_t length = DeviceStatus::kSize;
        std::vector<engine::StatusLine> lines;
        const bool read = dev.GetDevStatus(status, length) == HidOk;
        if (read)
            lines = RenderStatus(DeviceStatus::Parse(status), *tables_);
        {
            std::lock_guard lock(logMutex_);
            serialText_ = identity.serial;
            firmwareVersion_ = identity.firmwareVersion;
            logText_ = BuildLogText(identity, lines, *tables_);
        }
        drawing_.DrawNoPatternPanel(serial, infoLines, read ? &lines : nullptr, *tables_);
        shownResult_ = TestResult::Error;
        AcceptResult(TestResult::Error);
        Present();
        sleep(200);
        return;
    }
    sleep(10);
    // Only the mode was refused: the frame was opened and read.
    if (const int r = dev.SetWorkMode(1); r != HidOk) {
        DrawRefused(r, qs(GetLangString(kViewModeRefusedText, language_)));
        return;
    }
    modeSwitched_ = true;
    hold.reset();
    SensorAnalyzer& a = *analyzer_;
    const int w = drawing_.width(), h = drawing_.height();
    a.Layout(w, h - 60);
    bool loaded = a.LoadDevice(info, std::span<const uint8_t>(packed), pattern.data(), pattern.size());
    // A fit bound by the height leaves less border than the top band's bars
    // and counts need: fit with more border until they are on screen.
    for (int margin = 4; a.geometryBuilt() && a.band(BandTop).rect.y0 < drawing_.CountReach() && margin < h / 4; margin += 4)
        a.Refit(margin);
    // A type without engine still shows its sensors and levels.
    const bool levelsOnly = !loaded && a.geometryBuilt() && a.LastResult() == HostResult::NoEngine;
    if (!loaded && !levelsOnly) {
        drawing_.DrawCentred(qs(tables_->labels[label::NotSupported]), viewcolour::Fail);
        Present();
        sleep(200);
        return;
    }
    logPending_ = true;
    rotated_ = false;
    if (a.band(BandLeft).cells.size() >= a.band(BandTop).cells.size() && !a.band(BandLeft).cells.empty()) {
        // A portrait frame is laid out across the screen and turned.
        a.Layout(h, w - 60);
        loaded = a.LoadDevice(info, std::span<const uint8_t>(packed), pattern.data(), pattern.size());
        a.Rotate();
        rotated_ = true;
    }
    a.SetRunState(RunState::Running);
    drawing_.modelLetter = char(e->modelLetter);
    drawing_.DrawStaticPicture(a, rotated_, serial, infoLines);
    {
        std::lock_guard lock(logMutex_);
        serialText_ = identity.serial;
        firmwareVersion_ = identity.firmwareVersion;
        logText_ = BuildLogText(identity, {}, *tables_);
    }
    if (loaded)
        a.ApplyConfig(std::span<const uint8_t>(packed));
    statusTimed_ = false;
    readFailures_ = 0;
    hold_ = VerdictHold();
    FrameLoop(e, loaded);
    if (readFailures_ > kReadFailureLimit) {
        drawing_.DrawResult(TestResult::Error, *tables_);
        AcceptResult(TestResult::Error);
        Present();
    }
    (void)identity;
}

void CDlgView::FrameLoop(DeviceEntry* e, bool judge)
{
    CHidDevice& dev = *e->device;
    SensorAnalyzer& a = *analyzer_;
    const uint8_t type = a.Description().deviceType;
    // Type 5 carries two bytes per beam: the buffer takes the frame's data
    // length (or the beams' bytes without engine), not the beam count.
    const uint32_t beamBytes = uint32_t(a.Beams().size()) * (type == 5 ? 2 : 1);
    const uint32_t capacity = std::max<uint32_t>(a.Geometry().frameDataLength, beamBytes) + 64;
    std::vector<uint8_t> data(capacity);
    engine::ScanFrame frame;
    frame.capacity = capacity;
    frame.data = frame.cursor = data.data();
    FrameJudge judgeState(errorLedSum_, errorLedGroup_);
    held_ = false;
    stepRequest_ = 0;
    const ViewDeviceInfo identity = [&] {
        std::lock_guard lock(logMutex_);
        ViewDeviceInfo v;
        v.serial = serialText_;
        return v;
    }();
    while (frameLoopState_ < 4) {
        frameGate_.Wait();
        // Whatever ends the loop gives the gate back, so a later toggle or
        // device change never waits for it.
        if (frameLoopState_ >= 4 || !curDev_) {
            frameGate_.Set();
            break;
        }
        // Held over the iteration's commands, taken in short waits: a close
        // or a device change ends the wait for a busy frame at once. A view
        // that shows a frame of its history reads no frames meanwhile.
        std::optional<CHidDevice::FrameLock> hold;
        if (const int r = held_ ? int(HidOk) : TakeFrame(dev, hold); r != HidOk) {
            if (!stopping())
                DrawRefused(r, QString());
            frameLoopState_ = 4;
            frameGate_.Set();
            break;
        }
        const uint32_t now0 = clock();
        if (!statusTimed_ || now0 - lastStatusTime_ > 1000) {
            sleep(1);
            if (readFailures_ == 0 && dev.kind() != KindNone) {
                uint8_t status[DeviceStatus::kSize] = {};
                uint32_t length = DeviceStatus::kSize;
                status[0] = status[1] = status[2] = status[3] = 0xFF;
                if (dev.GetDevStatus(status, length) == HidOk) {
                    const auto lines = RenderStatus(DeviceStatus::Parse(status), *tables_);
                    drawing_.DrawStatus(lines);
                    drawing_.DrawControllerRings(DeviceStatus::Parse(status));
                    std::lock_guard lock(logMutex_);
                    const std::u16string head = logText_.substr(0, logText_.find(u"\r\n\r\n"));
                    logText_ = head;
                    for (const engine::StatusLine& l : lines)
                        logText_ += u"\r\n" + l.text;
                }
            }
            lastStatusTime_ = clock();
            statusTimed_ = true;
        }
        // D chooses how much of the engine's overlay is drawn; the engine
        // keeps at least the view's own level (its per-touch items).
        if (DebugOverlay* o = a.Overlay())
            o->detail = uint8_t(std::max<int>(overlayDetail_, a.displayMode));
        // Arrow keys step through the history; live frames wait meanwhile
        // and come back once a step passes the newest frame.
        bool stepped = false;
        if (const int step = stepRequest_.exchange(0); (step || held_) && judge) {
            const HistoryEntry* cur = a.shownEntry();
            const int64_t target = cur ? int64_t(cur->frameNumber) + step : -1;
            if (step && cur && a.oldest() && target >= int64_t(a.oldest()->frameNumber) &&
                target <= int64_t(a.newest()->frameNumber)) {
                drawing_.BeginFrame();
                stepped = held_ = a.SeekFrame(uint64_t(target));
            } else if (step > 0) {
                held_ = false;
                a.ReturnToLive();
            }
            if (!stepped && held_) {
                frameGate_.Set();
                sleep(10);
                continue;
            }
        }
        const uint32_t now = clock();
        if (!stepped) {
            drawing_.BeginFrame();
            panel::ScanFrame raw;
            raw.flags = 0xFF;
            raw.header.fill(0xFF);
            raw.capacity = capacity;
            raw.data = raw.cursor = data.data();
            if (const int r = dev.GetFrameData(raw); r != HidOk) {
                lastStatusTime_ = clock();
                // Another program keeps the frame: said at once, as each
                // try waited for it already.
                if (r == HidFrameBusy || r == HidLockFailed || r == HidNoDevice) {
                    if (r != HidNoDevice)
                        DrawRefused(r, QString());
                    frameLoopState_ = 4;
                    frameGate_.Set();
                    break;
                }
                if (++readFailures_ > kReadFailureLimit) {
                    frameLoopState_ = 4;
                    frameGate_.Set();
                    break;
                }
                drawing_.DrawResult(TestResult::Error, *tables_);
                shownResult_ = TestResult::Error;
                AcceptResult(TestResult::Error);
                Present();
                frameGate_.Set();
                continue;
            }
            frame.timeStamp = raw.timeStamp;
            frame.length = raw.received;
            frame.flags = raw.flags;
            for (int i = 0; i < 4; ++i)
                frame.header[i] = uint32_t(raw.header[4 * i]) | uint32_t(raw.header[4 * i + 1]) << 8 |
                                  uint32_t(raw.header[4 * i + 2]) << 16 | uint32_t(raw.header[4 * i + 3]) << 24;
            a.PushFrame(frame, now);
            if (judge) {
                a.ProcessFrame();
                a.UpdateTracks();
            }
        }
        EvaluateCells(a, judgeState, &visits_);
        drawing_.DrawBars(a, visits_);
        // A recorded frame of a type without snapshots has no touches of its
        // own, nor an overlay.
        if (!a.showingPast()) {
            if (overlayDetail_ && judge)
                drawing_.DrawOverlay(a);
            drawing_.DrawTracks(a);
        }
        QString numbers;
        const HistoryEntry* shown = a.shownEntry();
        // The count runs in 64 bits; the line shows its low 16 bits.
        const unsigned number = unsigned(uint16_t(held_ && shown ? shown->frameNumber : a.frameCounter));
        if (judgeState.levelCountX) {
            numbers = QString::asprintf("NUM:%u X:%03u", number, judgeState.levelSumX / judgeState.levelCountX);
            if (judgeState.levelCountY)
                numbers += QString::asprintf(" Y:%03u", judgeState.levelSumY / judgeState.levelCountY);
        }
        // The touches the engine reports down, not every record it follows.
        const bool touchesShown = judge && !a.showingPast();
        drawing_.DrawScanLines(qs(tables_->labels[label::Scanning]), numbers,
                               touchesShown ? qs(TouchCountLine(a.DownTouchCount(), *tables_)) : QString());
        if (held_ && shown)
            drawing_.DrawNotice(qs(HistoryLine(shown->frameNumber, a.newest()->frameNumber - shown->frameNumber, *tables_)));
        if (judge && a.showingPast())
            drawing_.DrawNotice(qs(PastTouchesLine(type, *tables_)));
        if (judge && (a.LastInitResult() == engineresult::kNoRoom || a.LastParamsResult() == engineresult::kNoRoom))
            drawing_.DrawNotice(qs(NoRoomLine(type, *tables_)));
        if (!judge) {
            drawing_.DrawNotice(qs(LevelsOnlyLine(type, *tables_)));
        } else if (a.showingPast()) {
            // The recorded frame's own verdict; the live result and the log
            // are left as they were.
            const TestResult r = judgeState.Failed() ? TestResult::Fail : TestResult::Pass;
            if (r == TestResult::Fail)
                drawing_.DrawFailure(a, judgeState, visits_, qs(identity.serial));
            drawing_.DrawResult(r, *tables_);
            shownResult_ = r;
        } else {
            {
                std::lock_guard lock(logMutex_);
                cellCount_ = uint32_t(judgeState.cellCount);
                badCellCount_ = uint32_t(judgeState.badCellCount);
            }
            const TestResult r = hold_.Decide(judgeState.Failed(), now);
            if (r == TestResult::Fail)
                drawing_.DrawFailure(a, judgeState, visits_, qs(identity.serial));
            drawing_.DrawResult(r, *tables_);
            shownResult_ = r;
            AcceptResult(r);
        }
        if (!a.showingPast())
            drawing_.DrawTrackLabels(a);
        {
            std::lock_guard lock(drawMutex_);
            const QPoint shift(0, kPictureTop);
            shownTracks_.clear();
            if (!a.showingPast())
                for (const AnalyzerTrack& t : a.tracks())
                    if (!t.points.empty()) {
                        QRect label;
                        QPoint labelled;
                        for (const auto& l : drawing_.labels)
                            if (l.id == t.id()) {
                                label = l.box.translated(shift);
                                labelled = l.at + shift;
                            }
                        shownTracks_.push_back({t.id(), t.points.newest().x, t.points.newest().y, t.points.newest().sx,
                                                t.points.newest().sy, t.points.size(), t.path.size(), t.engineId(),
                                                TrackLabel(t), t.reported, label, labelled, t.down});
                    }
            shownTouchCount_ = touchesShown ? int(a.DownTouchCount()) : -1;
            shownText_.clear();
            for (const QRect& r : drawing_.frameText)
                shownText_.push_back(r.translated(shift));
            shownLines_ = QStringList(drawing_.frameLines.begin(), drawing_.frameLines.end());
            shownEngineLabels_.clear();
            for (const auto& l : drawing_.engineLabels)
                shownEngineLabels_.push_back({l.box.translated(shift), l.at + shift});
            overlayArea_ = GlassArea(a).translated(shift);
            // The picture with its records, so that readers see one moment.
            CopyToFront();
        }
        shownFrame_ = shown ? int64_t(shown->frameNumber) : -1;
        showingPast_ = a.showingPast();
        ++framesJudged_;
        readFailures_ = 0;
        RequestPaint();
        frameGate_.Set();
        if (frameLoopState_ > 3)
            break;
    }
}

void CDlgView::AcceptResult(TestResult r)
{
    std::lock_guard lock(logMutex_);
    acceptor_.Accept(r, clock());
}

// ---- handlers

FrameTry CDlgView::OnFrame()
{
    // Each try finds the frame again: a removal meanwhile ends the wait.
    return [this](const std::function<int(CHidDevice&)>& use) {
        std::lock_guard device(frameUse_);
        return curDev_ && curDev_->device ? use(*curDev_->device) : int(HidNoDevice);
    };
}

bool CDlgView::stopping() const { return !running_ || frameLoopState_ >= 4; }

int CDlgView::TakeFrame(CHidDevice& dev, std::optional<CHidDevice::FrameLock>& hold)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(CHidDevice::LockWait());
    for (;;) {
        hold.emplace(dev, std::min(kBusyTryMs, CHidDevice::LockWait()));
        const int r = hold->result();
        if (r == HidOk)
            return r;
        hold.reset();
        if (r != HidFrameBusy || stopping() || clock::now() >= deadline)
            return r;
    }
}

int CDlgView::WhenFrameFree(const ui::JobProgress& p, const std::function<int(CHidDevice&)>& steps)
{
    // The wait's own end: a removal ends it as HidNoDevice; a Cancel gives
    // it up as busy (nothing more was sent), never as a frame that is gone.
    const auto end = platform::job::End::Make();
    const platform::job::End::Scope waiting(end);
    const FrameTry onFrame = OnFrame();
    return RunWhenFrameFree([&](const std::function<int(CHidDevice&)>& use) {
        if (frameGone_) {
            end->FrameGone();
            return int(HidNoDevice);
        }
        if (p.cancelled) {
            end->Stop();
            return int(HidFrameBusy);
        }
        return onFrame(use);
    }, steps);
}

void CDlgView::DrawRefused(int result, const QString& otherwise)
{
    const bool busy = result == HidFrameBusy || result == HidLockFailed;
    drawing_.DrawCentred(busy ? qs(GetLangString(kFrameBusyText, language_)) : otherwise, viewcolour::Fail);
    Present();
    sleep(200);
}

void CDlgView::Stop()
{
    if (!thread_.joinable())
        return;
    running_ = false;
    frameLoopState_ = 5;
    frameGate_.Set();
    deviceEvent_.Set();
    // The thread's last read and the frame's mode 255 (and restart) wait for
    // a busy frame on the device worker, with the same wait-and-retry as a
    // calibration's end; the window keeps running, a removal ends the wait
    // and Cancel gives it up (the frame keeps its mode, which is said).
    std::optional<FrameOutcome> end;
    const auto job = [this, &end](ui::JobProgress& p) {
        thread_.join();
        if (analyzer_)
            analyzer_->Destroy();
        const bool restart = restartOnClose_;
        FrameSteps steps;
        steps.Add(kTouchOutputOffText, [&] {
            // Mode 255 and the restart under one hold of the frame.
            return WhenFrameFree(p, [restart](CHidDevice& d) {
                FrameSteps held;
                held.Add(kTouchOutputOffText, [&d] { return d.SetWorkMode(255); });
                if (restart)
                    held.Add(kTouchOutputOffText, [&d] { return d.Restart(5); });
                return held.Execute().result;
            });
        });
        end.emplace(steps.Execute());
    };
    ui::deviceWorker().runWithProgress(this, qs(GetLangString(kWaitForFrameText, language_)), job);
    // A frame that never took the view's mode keeps its touch output.
    if (end && !end->ok() && end->result != HidNoDevice && modeSwitched_)
        host_.PostStatusText(uint16_t(end->name), FailureSeverity(end->result), 0);
}

std::string CDlgView::ResolvedLogFolder() const
{
    if (!logFolder.empty())
        return logFolder;
    const QString beside = QCoreApplication::applicationDirPath();
    const QFileInfo dir(beside);
    if (dir.isWritable())
        return (beside + "/log").toStdString();
    return platform::ini::UserConfigHome() + "/Brelvik/log";
}

std::string CDlgView::lastLogPath() const
{
    std::lock_guard lock(logMutex_);
    return lastLogPath_;
}

void CDlgView::WriteLog()
{
    std::lock_guard lock(logMutex_);
    if (serialText_.empty())
        return;
    const TestResult r = acceptor_.testResult();
    const uint8_t score = LogScore(r, clock(), cellCount_, badCellCount_);
    lastLogPath_ = WriteTestLog(ResolvedLogFolder(), *tables_, serialText_, LogTime::Now(), firmwareVersion_, score, r,
                                logText_);
}

void CDlgView::OnCancel()
{
    if (closing_)
        return;
    if ((AppState.options & 1) && logPending_) {
        const int answer = ui::prompter().MessageBox(this, qs(tables_->labels[label::PromptText]),
                                                     qs(tables_->labels[label::PromptCaption]), ui::MB_YESNO | ui::MB_ICONQUESTION);
        if (answer == ui::IDYES) {
            WriteLog();
            logPending_ = false;
        }
    }
    closing_ = true;
    Stop();
    EndDialog(ui::IDCANCEL);
}

void CDlgView::closeEvent(QCloseEvent* e)
{
    ui::Dialog::closeEvent(e);
}

void CDlgView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton)
        OnCancel();
    else
        ui::Dialog::mousePressEvent(e);
}

void CDlgView::ChangeDevice(DeviceEntry* next)
{
    {
        // A removal drops an arrival the thread has not taken yet.
        std::lock_guard pending(pendingMutex_);
        devPending_ = false;
        pendingDev_ = nullptr;
    }
    {
        std::lock_guard lock(logMutex_);
        acceptor_.Clear();
        serialText_.clear();
        logText_.clear();
    }
    // The frame loop ends at its next step; the device changes once it has.
    frameLoopState_ = 5;
    viewMode_ = 1;
    frameGate_.Set();
    {
        std::lock_guard device(deviceMutex_);
        std::lock_guard pending(pendingMutex_);
        std::lock_guard use(frameUse_);
        curDev_ = next;
    }
    deviceEvent_.Set();
}

void CDlgView::OnDevArrived()
{
    // The view works on the frame it was opened on: another one plugged is
    // never taken (nor switched to the view's mode), only that frame back
    // after its removal; a view opened without a frame takes the first.
    // Its own frame without a serial to know it by is never taken back.
    DeviceEntry* next = nullptr;
    {
        std::lock_guard pending(pendingMutex_);
        if (curDev_ || devPending_)
            return;
    }
    if (!ownFrame_) {
        next = host_.GetSelectedEntry();
    } else if (!ownSerial_.empty()) {
        for (DeviceEntry* e : host_.ComboEntries())
            if (e->serial == ownSerial_)
                next = e;
    }
    if (!next)
        return;
    ownFrame_ = true;
    if (next->serial != kUnknownSerial)
        ownSerial_ = next->serial;
    ownGone_ = false;
    // A wait a removal ended stays ended; the next frame is waited for again.
    frameGone_ = false;
    // Handed over, not waited for: the frame thread may be inside a read
    // that a silent frame lets run to its time-out. The thread takes the
    // new frame at its next pass; removal (ChangeDevice) still waits, as the
    // entry is freed after it.
    {
        std::lock_guard lock(logMutex_);
        acceptor_.Clear();
        serialText_.clear();
        logText_.clear();
    }
    {
        std::lock_guard pending(pendingMutex_);
        pendingDev_ = next;
        devPending_ = true;
    }
    frameLoopState_ = 5;
    viewMode_ = 1;
    frameGate_.Set();
    deviceEvent_.Set();
}

void CDlgView::OnDevRemoved(uint32_t index)
{
    // Another frame's removal leaves the view and its frame alone: only an
    // arrival of that frame still waiting for the thread is dropped.
    bool shown = false;
    {
        std::lock_guard pending(pendingMutex_);
        shown = curDev_ && curDev_->index == index;
        if (devPending_ && pendingDev_ && pendingDev_->index == index) {
            devPending_ = false;
            pendingDev_ = nullptr;
        }
    }
    if (!shown)
        return;
    ownGone_ = true;
    frameGone_ = true;
    if (AppState.options & 1) {
        WriteLog();
        logPending_ = false;
    }
    ChangeDevice(nullptr);
    update();
}

bool CDlgView::PreTranslateKeyUp(int key, bool)
{
    if (!(AppState.pageMask & 0x80))
        return false;
    if (key == Qt::Key_Space) {
        ToggleMode();
        return true;
    }
    // The sensor test steps through the frames it keeps.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && viewMode_ == 1) {
        stepRequest_ += key == Qt::Key_Left ? -1 : 1;
        return true;
    }
    // D shows the engine's overlay at detail 2, 3, 4, then hides it again.
    if (key == Qt::Key_D && viewMode_ == 1) {
        const int d = overlayDetail_;
        overlayDetail_ = d == 0 ? 2 : d >= 4 ? 0 : d + 1;
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && viewMode_ == 2) {
        Refresh();
        return true;
    }
    if (key == Qt::Key_G && viewMode_ == 2) {
        gridShown_ = !gridShown_;
        ClearCanvas();
        return true;
    }
    return false;
}

void CDlgView::ToggleMode()
{
    const bool toDrawing = viewMode_ == 1;
    // The mode switch waits for a busy frame on the device worker, as the
    // close does; a frame that does not switch leaves the view as it was.
    // Cancel gives the wait up: the mode is not counted as switched.
    int r = HidFrameBusy;
    ui::deviceWorker().runWithProgress(this, qs(GetLangString(kWaitForFrameText, language_)), [&](ui::JobProgress& p) {
        if (toDrawing) {
            // The frame loop's step may be waiting for a busy frame itself.
            while (!frameGate_.Wait(kBusyTryMs))
                if (p.cancelled)
                    return;
            frameLoopState_ = 3;
            sleep(33);
        }
        r = WhenFrameFree(p, [toDrawing](CHidDevice& d) { return d.SetWorkMode(toDrawing ? 255 : 1); });
    });
    // No frame: the view switches on its own, as it always did.
    const bool switched = r == HidOk || r == HidNoDevice;
    if (r == HidOk)
        modeSwitched_ = true;
    if (toDrawing && switched) {
        viewMode_ = 2;
        restartOnClose_ = true;
    } else if (toDrawing) {
        frameLoopState_ = 2;
        frameGate_.Set();
    } else if (switched) {
        frameLoopState_ = 2;
        viewMode_ = 1;
        frameGate_.Set();
    }
    if (!switched) {
        QString text = qs(GetLangString(kViewModeNotSwitchedText, language_));
        if (r == HidFrameBusy)
            text += "\n" + qs(GetLangString(kFrameBusyText, language_));
        ui::MessageBox(this, text, qs(tables_->labels[label::PromptCaption]), ui::MB_ICONWARNING | ui::MB_OK);
    }
    Refresh();
}

void CDlgView::Refresh()
{
    if (viewMode_ == 2)
        ClearCanvas();
    update();
}

void CDlgView::ClearCanvas()
{
    colourIndex_ = 5;
    canvas_.fill(QColor::fromRgba(0xFFF0F0F0));
    if (gridShown_) {
        QScreen* s = QGuiApplication::primaryScreen();
        const int step = s ? GridStep(s->geometry().width(), int(s->physicalSize().width())) : 30;
        QPainter p(&canvas_);
        p.setPen(QPen(QColor::fromRgba(0xFF7F7F7F), 1, Qt::DotLine));
        const int w = canvas_.width() - 2, h = canvas_.height() - 2;
        const int cx = w / 2, cy = h / 2;
        for (int k = 0; cx + k * step < w; ++k) {
            p.drawLine(cx + k * step, 0, cx + k * step, h);
            p.drawLine(cx - k * step, 0, cx - k * step, h);
        }
        for (int k = 0; cy + k * step < h; ++k) {
            p.drawLine(0, cy + k * step, w, cy + k * step);
            p.drawLine(0, cy - k * step, w, cy - k * step);
        }
    }
    update();
}

void CDlgView::OnTouch(const std::vector<ui::TouchContact>& contacts)
{
    if (viewMode_ != 2)
        return;
    for (Stroke& s : strokes_)
        s.lifted = true;
    const int w = canvas_.width(), h = canvas_.height();
    for (const ui::TouchContact& c : contacts) {
        const QPointF pt(std::clamp(c.pos.x(), 0.0, double(w)), std::clamp(c.pos.y(), 0.0, double(h)));
        auto it = std::find_if(strokes_.begin(), strokes_.end(), [&](const Stroke& s) { return s.id == c.id; });
        if (it != strokes_.end()) {
            it->previous = it->current;
        } else {
            Stroke s;
            if (!freeStrokes_.empty()) {
                s = freeStrokes_.back();
                freeStrokes_.pop_back();
            }
            s.id = c.id;
            s.previous = pt;
            s.colour = kStrokeColours[colourIndex_];
            colourIndex_ = (colourIndex_ + 1) % 11;
            strokes_.insert(strokes_.begin(), s);
            it = strokes_.begin();
        }
        it->current = pt;
        it->contact = c.size;
        it->lifted = !(c.state == ui::TouchContact::Down || c.state == ui::TouchContact::Move ||
                       c.state == ui::TouchContact::Stay);
    }
    activeCount_ = int(std::count_if(strokes_.begin(), strokes_.end(), [](const Stroke& s) { return !s.lifted; }));
    DrawStrokes();
    for (auto it = strokes_.begin(); it != strokes_.end();) {
        if (it->lifted) {
            freeStrokes_.push_back(*it);
            it = strokes_.erase(it);
        } else {
            ++it;
        }
    }
}

void CDlgView::DrawStrokes()
{
    QPainter p(&canvas_);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Stroke& s : strokes_) {
        p.setPen(QPen(QColor::fromRgba(s.colour), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(s.previous, s.current);
    }
    update();
}

void CDlgView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (viewMode_ == 2) {
        p.drawImage(0, 0, canvas_);
        for (const Stroke& s : strokes_) {
            if (s.lifted || s.contact.isEmpty())
                continue;
            p.setPen(QPen(QColor::fromRgba(0x96969696), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(s.current.x() - s.contact.width() / 2, s.current.y() - s.contact.height() / 2,
                              s.contact.width(), s.contact.height()));
        }
        // The count badge.
        const QRect badge(width() - 40, height() - 40, 30, 30);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF969696), 2));
        p.setBrush(QColor::fromRgba(0xFF00FFFF));
        p.drawEllipse(badge);
        QFont f(QStringLiteral("Arial"));
        f.setStyleHint(QFont::SansSerif);
        f.setPointSize(12);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(badge, Qt::AlignCenter, QString::number(activeCount_));
        return;
    }
    std::lock_guard lock(drawMutex_);
    p.drawImage(0, 0, front_);
}

} // namespace panel
