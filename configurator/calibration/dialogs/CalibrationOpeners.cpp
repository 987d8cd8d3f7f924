#include "CalibrationOpeners.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "CalibrationSet.h"
#include "DialogCal.h"
#include "FrameBusyBox.h"
#include "JobEnd.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

namespace {

// The frame's part of an opener: one job on the device worker with the
// wait text; its Cancel gives up its waits for the frame's lock (they end
// with 259 and send nothing). False when the user cancelled.
bool ReadOnDeviceWorker(QWidget* owner, const CalDialogEnv& env, const std::function<void()>& job)
{
    return RunFrameJob(owner, env.waitText(), [&](const JobEnd&) { job(); });
}

// The upload's reads ahead of its first write, given up at a Cancel (their
// waits for a busy frame end with 259); once the first write went out the
// Cancel no longer reaches the job's end, so the upload and its put-back
// run whole and what they left is shown.
class UploadBeforeWrite : public CalDevice {
public:
    explicit UploadBeforeWrite(CalDevice& device) : device_(device) {}
    // At the Cancel, on the interface thread: true when nothing was written.
    bool Cancel()
    {
        int was = kReading;
        if (!state_.compare_exchange_strong(was, kCancelled))
            return was == kCancelled;
        end_.stop();
        return true;
    }
    bool Cancelled() const { return state_ == kCancelled; }
    const JobEnd& End() const { return end_; }

    int Open(int index) override { return device_.Open(index); }
    int IsNewVersion(uint8_t* isNew) override { return device_.IsNewVersion(isNew); }
    int GetCalibrateParam(uint8_t* out, int* len) override { return device_.GetCalibrateParam(out, len); }
    int OldGetCalibrateParam(uint8_t* out, int* len) override { return device_.OldGetCalibrateParam(out, len); }
    int SetTouchCalibrate(const uint8_t* set, unsigned size) override
    {
        return Writing() ? device_.SetTouchCalibrate(set, size) : kFrameWaitCancelledStatus;
    }
    int OldSetTouchCalibrate(const uint8_t* records, unsigned size) override
    {
        return Writing() ? device_.OldSetTouchCalibrate(records, size) : kFrameWaitCancelledStatus;
    }
    int GetTouchReport(uint8_t* out, int a, int b) override { return device_.GetTouchReport(out, a, b); }
    int OldGetTouchReport(uint8_t* out) override { return device_.OldGetTouchReport(out); }

private:
    enum : int { kReading, kCancelled, kWritten };
    // False when the Cancel came first: nothing is written.
    bool Writing()
    {
        int was = kReading;
        return state_.compare_exchange_strong(was, kWritten) || was == kWritten;
    }
    CalDevice& device_;
    std::atomic<int> state_{kReading};
    JobEnd end_;
};

} // namespace

int RunCalibration(QWidget* parent, CalDevice& device, int n, int columns, int rows, CalDialogEnv env, int* ended)
{
    int unused = 0;
    int& frameStatus = ended ? *ended : unused;
    frameStatus = 0;
    env = WithDefaults(std::move(env));
    uint8_t isNew = 0;
    int st = -1;
    // The calibration is read as the screen's first command: a frame that
    // another program holds, or whose calibration cannot be read for any
    // upload, is said now, not after the user has pressed every target.
    int read = 0;
    // Only reads: a Cancel gives up their waits for a busy frame, and the
    // start is said as cancelled, not as the frame's refusal.
    if (!ReadOnDeviceWorker(parent, env, [&] {
            if ((st = device.IsNewVersion(&isNew)) != 0)
                return;
            std::vector<uint8_t> held(isNew ? CalibrationSet::kMaxSize : OldCalibrationSet::kMaxSize);
            int length = 0;
            read = isNew ? device.GetCalibrateParam(held.data(), &length)
                         : device.OldGetCalibrateParam(held.data(), &length);
            read = HeldStatus(read, std::span(held.data(), size_t(std::clamp(length, 0, int(held.size())))), isNew);
        })) {
        frameStatus = kFrameWaitCancelledStatus;
        ShowIfFrameBusy(parent, kFrameWaitCancelledStatus, EnvTexts(env));
        return -1;
    }
    // The generation or the calibration not read: no screen whose upload
    // could only fail after every target was pressed. A store that gives
    // the same answer every time, or a read cut short, is asked about: the
    // user may still calibrate, knowing that a failed upload cannot put the
    // present one back.
    const bool overUnreadable = read == kCalStoreUnreadable || read == kCalReadCut;
    if (st != 0 || (read != 0 && !overUnreadable)) {
        frameStatus = st != 0 ? st : read;
        ShowStepFailed(parent, frameStatus, st != 0 ? kFrameNotRead : caltext::kReadCalError, EnvTexts(env));
        return -1;
    }
    const caltext::UiText& question =
        read == kCalReadCut ? caltext::kCalibrateOverCutRead : caltext::kCalibrateOverUnreadable;
    if (overUnreadable &&
        ui::MessageBox(parent, QString::fromStdString(FillIn(env.text(question).toStdString(), std::to_string(read))),
                       env.text(caltext::kCalibrateCaption), ui::MB_YESNO | ui::MB_ICONWARNING) != ui::IDYES)
        return ui::IDCANCEL;
    // The window closes with OK also after a failed upload or an Enter key:
    // OK is said only for a calibration the frame took.
    const auto run = [overUnreadable, &frameStatus](auto& dlg) {
        if (overUnreadable)
            dlg.ReplaceUnreadable();
        dlg.DoModal();
        frameStatus = dlg.FrameStatus();
        return dlg.Stored() ? ui::IDOK : ui::IDCANCEL;
    };
    // Every screen says so once the frame took its calibration; a cancelled
    // or failed one has said what it says on the screen.
    const auto done = [parent, text = env.text](int result) {
        if (result == ui::IDOK)
            ui::MessageBox(parent, text(caltext::kCalibrationDone), text(caltext::kCalibrateCaption),
                           ui::MB_ICONINFORMATION);
        return result;
    };
    if (isNew) {
        DialogCal dlg(parent, n, columns, rows, device, std::move(env));
        return done(run(dlg));
    }
    DialogCalOld dlg(parent, n, columns, rows, device, std::move(env));
    return done(run(dlg));
}

int ExportCalibrationFile(QWidget* owner, CalDevice& device, const std::string& path, CalDialogEnv env)
{
    env = WithDefaults(std::move(env));
    UiCalPrompter prompts(owner, env);
    uint8_t isNew = 0;
    int st = -1;
    CalRead read;
    bool began = false;
    const bool going = ReadOnDeviceWorker(owner, env, [&] {
        began = true;
        st = device.IsNewVersion(&isNew);
        if (st == 0)
            read = ReadCalForExport(device, isNew != 0);
    });
    // A wait the Cancel gave up is said as cancelled, never as the frame's
    // failure; reads done before the Cancel make the file as usual.
    if (!going && (!began || st == kFrameWaitCancelledStatus || read.status == kFrameWaitCancelledStatus)) {
        ShowIfFrameBusy(owner, kFrameWaitCancelledStatus, EnvTexts(env));
        return -1;
    }
    if (st != 0) {
        prompts.ErrorBox(st);
        return -1;
    }
    return FinishCalExport(prompts, read, isNew != 0, path);
}

bool ReadCalibrationFileAhead(QWidget* owner, const std::string& path, std::vector<uint8_t>& bytes, CalDialogEnv env)
{
    env = WithDefaults(std::move(env));
    UiCalPrompter prompts(owner, env);
    return ReadCalFileAhead(prompts, path, bytes);
}

int ImportCalibrationFile(QWidget* owner, CalDevice& device, const std::string& path, CalDialogEnv env,
                          const std::vector<uint8_t>* readAhead)
{
    env = WithDefaults(std::move(env));
    UiCalPrompter prompts(owner, env);
    uint8_t isNew = 1;
    int st = -1;
    // Nothing is sent before the file is checked: a Cancel gives the
    // generation read's wait up and is said as cancelled.
    if (!ReadOnDeviceWorker(owner, env, [&] { st = device.IsNewVersion(&isNew); })) {
        ShowIfFrameBusy(owner, kFrameWaitCancelledStatus, EnvTexts(env));
        return -1;
    }
    if (st != 0) {
        prompts.ErrorBox(st);
        return -1;
    }
    std::vector<uint8_t> upload;
    if (readAhead ? !LoadCalForImport(prompts, path, *readAhead, isNew != 0, upload)
                  : !LoadCalForImport(prompts, path, isNew != 0, upload))
        return -2; // the file is refused; nothing was sent
    // Once the upload has begun, what it left is shown even after a Cancel.
    std::optional<CalUpload> sent;
    UploadBeforeWrite guarded(device);
    ui::deviceWorker().runWithProgress(
        owner, env.waitText(),
        [&](ui::JobProgress&) {
            guarded.End().run([&] { sent = UploadCalibration(guarded, isNew != 0, upload, /*retry=*/true); });
        },
        1000, [&guarded] { (void)guarded.Cancel(); });
    if (guarded.Cancelled()) {
        ShowIfFrameBusy(owner, kFrameWaitCancelledStatus, EnvTexts(env));
        return -1;
    }
    return sent ? FinishCalImport(prompts, *sent) : -1;
}

} // namespace korvane
