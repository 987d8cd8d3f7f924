#include "CDlgTools.h"

#include "CDlgProgress.h"
#include "LangStrings.h"
#include "ProgressState.h"
#include "StatusLine.h"
#include "panel/files/atomic_file.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace panel {

using namespace tools_ids;
using ui::Kind;

namespace {

ui::DialogTemplate toolsTemplate()
{
    return {CDlgTools::kResourceId, "", 296, 122,
            {
                {FirmwareGroup, Kind::GroupBox, "Firmware Import", {6, 4, 284, 114}},
                {TtsLabel, Kind::Static, "TTS file path", {14, 18, 200, 10}},
                {TtsPath, Kind::Edit, "", {14, 30, 214, 14}, ui::ReadOnly},
                {TtsBrowse, Kind::PushButton, "...", {234, 30, 22, 14}},
                {TtsDrop, Kind::PushButton, "X", {260, 30, 22, 14}},
                {TpxLabel, Kind::Static, "TPX file path", {14, 52, 200, 10}},
                {TpxPath, Kind::Edit, "", {14, 64, 214, 14}, ui::ReadOnly},
                {TpxBrowse, Kind::PushButton, "...", {234, 64, 22, 14}},
                {TpxDrop, Kind::PushButton, "X", {260, 64, 22, 14}},
                {UpdateButton, Kind::PushButton, "Update", {14, 96, 80, 14}, ui::Disabled},
                {BatchButton, Kind::PushButton, "Batch Update", {102, 96, 80, 14}, ui::Disabled},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// Read-only, through the capped loader (a FIFO never blocks the page). A
// file that is not read at all is said in the status line, naming it.
bool readFile(PanelHost& host, const QString& path, std::vector<uint8_t>& out)
{
    std::string bytes;
    const platform::ReadStatus st =
        platform::ReadFileCapped(QFile::encodeName(path).toStdString(), kMaxUpdateFile, bytes);
    if (st != platform::ReadStatus::Ok) {
        const uint16_t id = st == platform::ReadStatus::NotRegular ? kFileNotRegularText
                            : st == platform::ReadStatus::TooLarge ? kFileTooLargeText
                                                                   : kFileUnreadableText;
        host.PostStatusFileText(id, SevError, path.toStdU16String());
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

CDlgTools::CDlgTools(PanelHost& host, QWidget* parent) : PanelPage(toolsTemplate(), host, parent)
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    OnCommand(TtsBrowse, [this] { OnLoadTouchSystem(); });
    OnCommand(TpxBrowse, [this] { OnLoadScanPattern(); });
    OnCommand(TtsDrop, [this] { OnDropTouchSystem(); });
    OnCommand(TpxDrop, [this] { OnDropScanPattern(); });
    OnCommand(UpdateButton, [this] { OnUpdate(); });
    OnCommand(BatchButton, [this] { OnBatchUpdate(); });
}

bool CDlgTools::OnInitDialog()
{
    UpdateTexts();
    images_ = {};
    EnableControl(UpdateButton, false);
    EnableControl(BatchButton, false);
    return true;
}

void CDlgTools::UpdateTexts()
{
    const std::pair<int, uint32_t> texts[] = {{FirmwareGroup, 183}, {TtsLabel, 184},     {TpxLabel, 185},
                                              {UpdateButton, 186},  {BatchButton, 187}};
    for (const auto& [id, text] : texts)
        SetDlgItemText(id, qs(GetLangString(text)));
}

void CDlgTools::OnLanguageChanged(uint16_t language)
{
    PanelPage::OnLanguageChanged(language);
    UpdateTexts();
}

void CDlgTools::OnDeviceArrived()
{
    QTimer::singleShot(500, this, [this] { arrival_.Set(); });
}

void CDlgTools::OnDeviceRemoved(uint32_t index)
{
    removingIndex_ = index;
    removalWaiting_ = true;
    // Waits only for an update of that frame, which its removed mark ends.
    frames_.Removed(index);
    removalWaiting_ = false;
    // After the frame's job let it go: that job may still have added it.
    std::lock_guard lock(inUpdateModeMutex_);
    std::erase(inUpdateMode_, index);
}

void CDlgTools::enableUpdate()
{
    const bool any = !images_.touchSystem.empty() || !images_.scanPattern.empty();
    EnableControl(UpdateButton, any);
    EnableControl(BatchButton, any);
}

void CDlgTools::OnLoadTouchSystem()
{
    const QString path = ui::prompter().GetOpenFileName(this, {}, {}, "Tremak Touch System(*.tts)");
    if (path.isEmpty() || !TakesPath(path))
        return;
    images_.touchSystem.clear();
    SetDlgItemText(TtsPath, {});
    std::vector<uint8_t> data;
    if (readFile(host_, path, data)) {
        const int id = CheckTouchSystemFile(QFile::encodeName(path).toStdString(), data, &images_.bits);
        host_.PostStatusText(uint16_t(id), id == 223 ? 0 : 2, 0);
        if (id == 223) {
            images_.touchSystem = std::move(data);
            SetDlgItemText(TtsPath, path);
        }
    }
    enableUpdate();
}

void CDlgTools::OnLoadScanPattern()
{
    const QString path = ui::prompter().GetOpenFileName(this, {}, {}, "Tremak Scan Pattern(*.tpx)");
    if (path.isEmpty() || !TakesPath(path))
        return;
    images_.scanPattern.clear();
    SetDlgItemText(TpxPath, {});
    std::vector<uint8_t> data;
    if (!readFile(host_, path, data)) {
        enableUpdate();
        return;
    }
    const int id = CheckScanPatternFile(data);
    host_.PostStatusText(uint16_t(id), id == kTpxAccepted ? 0 : 2, 0);
    if (id == kTpxAccepted) {
        images_.scanPattern = std::move(data);
        SetDlgItemText(TpxPath, path);
    }
    enableUpdate();
}

void CDlgTools::OnDropTouchSystem()
{
    SetDlgItemText(TtsPath, {});
    images_.touchSystem.clear();
    enableUpdate();
}

void CDlgTools::OnDropScanPattern()
{
    SetDlgItemText(TpxPath, {});
    images_.scanPattern.clear();
    enableUpdate();
}

void CDlgTools::OnUpdate()
{
    if (!host_.GetSelectedEntry()) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    runUpdate(false);
}

void CDlgTools::OnBatchUpdate() { runUpdate(true); }

void CDlgTools::runUpdate(bool batch)
{
    // A new attempt: the last one's failure does not stand under its questions.
    host_.PostStatusText(0, SevSuccess, 0);
    CDlgProgress progress(this);
    progress_ = &progress;
    progress.batch = batch ? 1 : 0;
    progress.closeOnDone = false;
    batch_ = batch;
    if (batch)
        arrival_.Wait(0); // reset
    loop_ = true;
    stopped_ = false;
    // The update's own end, gone with it (also after a stop): the page's next
    // job starts as on a fresh start.
    end_ = platform::job::End::Make();
    std::atomic<bool> loopEnded{false};
    std::thread loop([this, &loopEnded] {
        RunUpdateThread();
        loopEnded = true;
    });
    if (onProgressShown)
        QTimer::singleShot(0, &progress, [this, &progress] { onProgressShown(progress); });
    // Escape or the window's close is the user's end of the update.
    if (progress.DoModal() != ui::IDOK)
        stopUpdate();
    loop_ = false;
    arrival_.Set(); // releases a loop that waits for a frame
    // The update's thread is waited for on the device worker, the window
    // running; the box's Cancel there ends it as Escape does.
    WaitForJobEnd(loopEnded, [this] { stopUpdate(); }, [&loop] { loop.join(); });
    end_.reset();
    progress_ = nullptr;
    if (batch) {
        bool left = false;
        {
            std::lock_guard lock(inUpdateModeMutex_);
            left = !inUpdateMode_.empty();
            inUpdateMode_.clear();
        }
        // Its own updates' texts say done; the frame still sends nothing.
        if (left)
            host_.PostStatusText(uint16_t(kBatchLeftInUpdateModeText), SevWarning, 0);
    }
}

void CDlgTools::stopUpdate()
{
    stopped_ = true;
    // A wait for the frame in flight ends now; the update stops before its
    // next command.
    end_->Stop();
}

void CDlgTools::RunUpdateThread()
{
    while (loop_) {
        // The frame is held for the update: its removal waits for it, another's does not.
        const bool found = frames_.Use([this] { return host_.SelectedEntryForWorker(); }, [this](DeviceEntry& e) {
            DeviceEntry* entry = &e;
            worker_ = true;
            std::thread worker([this, entry, end = end_] {
                const platform::job::End::Scope ending(end);
                ImportReport report;
                report.begin = [this](uint32_t id) { progress_->Begin(GetLangString(id)); };
                report.done = [this](uint32_t id) { progress_->Done(GetLangString(id)); };
                report.failed = [this](uint32_t id) { progress_->Failed(GetLangString(id)); };
                report.stopped = [this] { return stopped_.load(); };
                // A batch's update that failed nowhere leaves its frame in mode 0.
                bool failed = false;
                UpdateFrame(
                    *entry, images_, batch_, report,
                    [this, &failed](uint16_t id, uint8_t sev, int32_t arg) {
                        failed |= sev != SevSuccess;
                        host_.PostStatusText(id, sev, arg);
                    },
                    sleep,
                    [this, index = entry->index](uint8_t fileType, uint8_t heldType) {
                        return askOtherType(index, fileType, heldType);
                    });
                if (batch_ && !failed) {
                    std::lock_guard lock(inUpdateModeMutex_);
                    inUpdateMode_.push_back(entry->index);
                }
                worker_ = false;
            });
            while (worker_) {
                progress_->waiting = entry->device->lockWaiters > 0;
                progress_->percentage = uint8_t(
                    PolledPercentage(progress_->percentage, entry->device->progressDone, entry->device->progressTotal));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
            progress_->waiting = false;
            worker.join();
        });
        // A single update whose frame left before it began is said as the
        // removal; a batch waits for the next frame.
        if (!found && !batch_)
            host_.PostStatusText(159, 2, 0);
        if (!batch_)
            progress_->closeRequest = 1;
        if (!batch_)
            break;
        arrival_.Wait();
    }
}

// On the worker: the box opens on the interface thread while the worker
// waits for the answer. The removal of the frame asked about gives the
// question up as that removal; the end of the update counts as no (nothing
// is written either way). Another frame's removal does not answer it.
OtherTypeAnswer CDlgTools::askOtherType(uint32_t entryIndex, uint8_t fileType, uint8_t heldType)
{
    struct Question {
        std::mutex mutex;
        std::condition_variable answered;
        bool opened = false, done = false, yes = false, dropped = false;
    };
    auto q = std::make_shared<Question>();
    // Held type 0: the frame's block is too large to be a pattern at all.
    const QString text = heldType ? qs(GetLangString(kOtherTypeQuestionText)).arg(fileType).arg(heldType)
                                  : qs(GetLangString(kUnreadablePatternQuestionText)).arg(fileType);
    CDlgProgress* progress = progress_;
    Post([this, q, text, progress] {
        {
            std::lock_guard lock(q->mutex);
            if (q->dropped)
                return;
        }
        {
            std::lock_guard lock(q->mutex);
            q->opened = true;
        }
        const int answer = ui::prompter().MessageBox(progress ? static_cast<QWidget*>(progress) : this, text,
                                                     qs(GetLangString(186)),
                                                     ui::MB_YESNO | ui::MB_ICONWARNING | ui::MB_DEFBUTTON2);
        std::lock_guard lock(q->mutex);
        q->done = true;
        q->yes = answer == ui::IDYES;
        q->answered.notify_all();
    });
    std::unique_lock lock(q->mutex);
    while (!q->done) {
        const bool removed = removalWaiting_ && removingIndex_ == entryIndex;
        if (removed || !loop_) {
            q->dropped = true;
            // A box already open goes too: its answer would count for nothing.
            Post([this, q, progress] {
                std::lock_guard lock(q->mutex);
                if (q->opened && !q->done)
                    ui::prompter().CloseBoxes(progress ? static_cast<QWidget*>(progress) : this);
            });
            return removed ? OtherTypeAnswer::FrameRemoved : OtherTypeAnswer::No;
        }
        q->answered.wait_for(lock, std::chrono::milliseconds(50));
    }
    return q->yes ? OtherTypeAnswer::Yes : OtherTypeAnswer::No;
}

} // namespace panel
