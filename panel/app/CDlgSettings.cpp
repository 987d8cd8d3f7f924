#include "CDlgSettings.h"
#include "panel/config/panel_helpers.h"

#include "CDlgProgress.h"
#include "ConfigImport.h"
#include "LangStrings.h"
#include "ProgressState.h"
#include "StatusLine.h"
#include "panel/files/ConfigXml.h"
#include "platform/files/AtomicFile.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <thread>

namespace panel {

using namespace settings_ids;
using ui::Kind;

namespace {

ui::DialogTemplate settingsTemplate()
{
    return {CDlgSettings::kResourceId, "", 296, 122,
            {
                {ExportGroup, Kind::GroupBox, "Export", {6, 4, 284, 36}},
                {ExportButton, Kind::PushButton, "Export", {14, 18, 80, 14}},
                {SaveAsButton, Kind::PushButton, "Save As...", {102, 18, 80, 14}},
                {OpenLocation, Kind::PushButton, "Open File Location", {190, 18, 92, 14}, ui::Disabled},
                {ImportGroup, Kind::GroupBox, "Import", {6, 44, 284, 74}},
                {PathLabel, Kind::Static, "Configuration file path", {14, 58, 240, 10}},
                {PathEdit, Kind::Edit, "", {14, 70, 238, 14}, ui::ReadOnly},
                {Browse, Kind::PushButton, "...", {258, 70, 24, 14}},
                {ImportButton, Kind::PushButton, "Import", {14, 96, 80, 14}, ui::Disabled},
                {BatchButton, Kind::PushButton, "Batch Import", {102, 96, 80, 14}, ui::Disabled},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

} // namespace

CDlgSettings::CDlgSettings(PanelHost& host, QWidget* parent)
    : PanelPage(settingsTemplate(), host, parent), record_(std::make_unique<DeviceConfig>())
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    OnCommand(ExportButton, [this] { OnExport(); });
    OnCommand(SaveAsButton, [this] { OnSaveAs(); });
    OnCommand(OpenLocation, [this] { OnOpenLocation(); });
    OnCommand(Browse, [this] { OnBrowse(); });
    OnCommand(ImportButton, [this] { OnImport(); });
    OnCommand(BatchButton, [this] { OnBatchImport(); });
}

CDlgSettings::~CDlgSettings()
{
    // Commands still queued use this page's HeldFrames.
    WaitForQueuedJobs();
}

bool CDlgSettings::OnInitDialog()
{
    savedPath_.clear();
    heldExport_ = false;
    progress_ = nullptr;
    UpdateTexts();
    EnableControl(OpenLocation, false);
    EnableControl(ImportButton, false);
    EnableControl(BatchButton, false);
    return true;
}

void CDlgSettings::UpdateTexts()
{
    const std::pair<int, uint32_t> texts[] = {{ExportGroup, 170},  {ExportButton, 172}, {SaveAsButton, 173},
                                              {OpenLocation, 174}, {ImportGroup, 171},  {PathLabel, 178},
                                              {Browse, 175},       {ImportButton, 176}, {BatchButton, 177}};
    for (const auto& [id, text] : texts)
        SetDlgItemText(id, qs(GetLangString(text)));
}

void CDlgSettings::OnLanguageChanged(uint16_t language)
{
    PanelPage::OnLanguageChanged(language);
    UpdateTexts();
}

void CDlgSettings::OnDeviceArrived()
{
    // Let the frame settle before a waiting batch import takes it.
    QTimer::singleShot(500, this, [this] {
        arrival_.Set();
        EnableControl(ExportButton, true);
        EnableControl(SaveAsButton, true);
    });
}

void CDlgSettings::OnDeviceRemoved(uint32_t index)
{
    // Waits only for an import into that frame, which its removed mark ends.
    frames_.Removed(index);
}

int CDlgSettings::readSelected(uint32_t index)
{
    // Read on the device worker (see RunOnSelected); the held record
    // changes only when the read succeeded.
    auto config = std::make_shared<DeviceConfig>();
    const int r = RunOnSelected(frames_, index, [config](CHidDevice& d) { return d.ReadConfig(*config); });
    if (r == HidOk)
        *record_ = *config;
    return r;
}

void CDlgSettings::OnExport()
{
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    const int r = readSelected(entry->index);
    if (r == kCancelled)
        return;
    if (r != HidOk) {
        host_.PostStatusText(234, FailureSeverity(r), 0);
        return;
    }
    heldExport_ = true;
    // The field holds a file's path only: the import now takes the record
    // in memory, which the status line says.
    SetDlgItemText(PathEdit, QString());
    EnableControl(ImportButton, true);
    EnableControl(BatchButton, true);
    host_.PostStatusText(235, 0, 0);
}

void CDlgSettings::OnSaveAs()
{
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    const std::u16string serial = entry->serial;
    if (const int r = readSelected(entry->index); r != HidOk) {
        // A busy frame is said; nothing is saved either way.
        if (r == HidFrameBusy)
            host_.PostStatusText(234, FailureSeverity(r), 0);
        return;
    }
    QString path = ui::prompter().GetSaveFileName(this, {}, qs(SerialForFileName(serial)) + ".tcf",
                                                  "Tremak Config File(*.tcf)");
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += ".tcf";
    if (!TakesPath(path))
        return;
    int error = 0;
    if (!SaveConfigFile(*record_, QFile::encodeName(path).toStdString(), &error)) {
        host_.PostStatusFileText(kConfigNotSavedText, SevError, path.toStdU16String(), error);
        return;
    }
    heldExport_ = false;
    savedPath_ = path;
    SetDlgItemText(PathEdit, savedPath_);
    EnableControl(OpenLocation, true);
    EnableControl(ImportButton, true);
    EnableControl(BatchButton, true);
    host_.PostStatusText(240, 0, 0);
}

void CDlgSettings::OnOpenLocation()
{
    if (!savedPath_.isEmpty())
        OpenSavedLocation(this, savedPath_);
}

void CDlgSettings::OnBrowse()
{
    const QString path = ui::prompter().GetOpenFileName(this, {}, {}, "Tremak Config File(*.tcf)");
    if (path.isEmpty() || !TakesPath(path))
        return;
    // A file the import cannot read is said, naming it and why: a FIFO or
    // device is never read, a missing one cannot be, a large one is not.
    std::string bytes;
    if (const platform::ReadStatus st =
            platform::ReadFileCapped(QFile::encodeName(path).toStdString(), kMaxConfigFileBytes, bytes);
        st != platform::ReadStatus::Ok) {
        const uint16_t id = st == platform::ReadStatus::NotRegular ? kFileNotRegularText
                            : st == platform::ReadStatus::TooLarge ? kFileTooLargeText
                                                                   : kFileUnreadableText;
        host_.PostStatusFileText(id, SevError, path.toStdU16String());
        return;
    }
    heldExport_ = false;
    importPath_ = path;
    SetDlgItemText(PathEdit, importPath_);
    EnableControl(ImportButton, true);
    EnableControl(BatchButton, true);
}

void CDlgSettings::OnImport()
{
    if (!host_.GetSelectedEntry()) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    runImport(false);
}

void CDlgSettings::OnBatchImport() { runImport(true); }

void CDlgSettings::runImport(bool batch)
{
    CDlgProgress progress(this);
    progress_ = &progress;
    progress.batch = batch ? 1 : 0;
    batch_ = batch;
    if (batch) {
        while (arrival_.Wait(0)) {
        }
    }
    importPath_ = heldExport_ ? importPath_ : GetDlgItemText(PathEdit);
    loop_ = true;
    stopped_ = false;
    // The import's own end, gone with it (also after a stop): the page's next
    // job starts as on a fresh start.
    end_ = platform::job::End::Make();
    std::atomic<bool> loopEnded{false};
    std::thread loop([this, &loopEnded] {
        RunImportThread();
        loopEnded = true;
    });
    if (onProgressShown)
        QTimer::singleShot(0, &progress, [this, &progress] { onProgressShown(progress); });
    // Escape or the window's close is the user's end of the import.
    if (progress.DoModal() != ui::IDOK)
        stopImport();
    if (batch || stopped_) {
        loop_ = false;
        arrival_.Set(); // releases a loop that waits for a frame
    }
    // The import's thread is waited for on the device worker, the window
    // running; the box's Cancel there ends it as Escape does.
    WaitForJobEnd(loopEnded, [this] { stopImport(); }, [&loop] { loop.join(); });
    end_.reset();
    progress_ = nullptr;
    // Imported, yet not all as the file has it: said beside the import's
    // own text, which stays on the status line.
    if (!cutNote_.empty())
        ui::MessageBox(this, qs(cutNote_), qs(GetLangString(233)), ui::MB_OK | ui::MB_ICONWARNING);
    cutNote_.clear();
}

void CDlgSettings::stopImport()
{
    stopped_ = true;
    // A wait for the frame in flight ends now; the import stops before its
    // next command.
    end_->Stop();
}

void CDlgSettings::RunImportThread()
{
    while (loop_) {
        // The frame is held for the import: its removal waits for it, another's does not.
        const bool found = frames_.Use([this] { return host_.SelectedEntryForWorker(); }, [this](DeviceEntry& entry) {
            worker_ = true;
            std::thread worker([this, &entry, end = end_] {
                const platform::job::End::Scope ending(end);
                ImportWorker(&entry);
            });
            while (worker_) {
                progress_->waiting = entry.device->lockWaiters > 0;
                progress_->percentage = uint8_t(
                    PolledPercentage(progress_->percentage, entry.device->progressDone, entry.device->progressTotal));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
            progress_->waiting = false;
            worker.join();
        });
        // A single import whose frame left before it began is said as the
        // removal; a batch waits for the next frame.
        if (!found && !batch_)
            host_.PostStatusText(159, 2, 0);
        // Also when the frame left before the loop took it: never wait for ever.
        if (!batch_)
            progress_->closeRequest = 1;
        if (!batch_)
            break;
        arrival_.Wait();
    }
}

void CDlgSettings::ImportWorker(DeviceEntry* entry)
{
    ImportReport report;
    report.begin = [this](uint32_t id) { progress_->Begin(GetLangString(id)); };
    report.done = [this](uint32_t id) { progress_->Done(GetLangString(id)); };
    report.failed = [this](uint32_t id) { progress_->Failed(GetLangString(id)); };
    report.batch = batch_;
    report.stopped = [this] { return stopped_.load(); };
    bool busy = false;
    CutNumbers cuts;
    const int status = ImportIntoFrame(*entry, *record_, heldExport_, QFile::encodeName(importPath_).toStdString(),
                                       report, sleep, &busy, &cuts);
    if (status == 233 && !cuts.empty())
        cutNote_ = CutNumbersNote(cuts);
    host_.PostStatusText(uint16_t(status),
                         status == 233                  ? SevSuccess
                         : status == kImportStoppedText ? SevWarning
                                                        : SevError | (busy ? SevFrameBusy : 0),
                         0);
    worker_ = false;
}

} // namespace panel
