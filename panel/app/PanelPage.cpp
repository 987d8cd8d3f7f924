#include "PanelPage.h"

#include "AppState.h"
#include "LangStrings.h"
#include "platform/files/AtomicFile.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace panel {

PanelPage::PanelPage(const ui::DialogTemplate& t, PanelHost& host, QWidget* parent) : ui::Dialog(t, parent), host_(host)
{
    // Pages draw on white; read-only text fields keep their own colours.
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

void PanelPage::WaitForJobEnd(const std::atomic<bool>& done, const std::function<void()>& giveUp,
                              const std::function<void()>& then)
{
    ui::deviceWorker().runWithProgress(this, QString::fromStdU16String(GetLangString(kWaitForFrameText)),
                                       [&](ui::JobProgress& p) {
                                           bool gaveUp = false;
                                           while (!done) {
                                               if (p.cancelled && !gaveUp) {
                                                   gaveUp = true;
                                                   giveUp();
                                               }
                                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                           }
                                           if (then)
                                               then();
                                       });
}

void PanelPage::SayAtClose(uint32_t text, bool busy)
{
    QString said = QString::fromStdU16String(GetLangString(text));
    if (busy)
        said += "\n" + QString::fromStdU16String(GetLangString(kFrameBusyText));
    ui::MessageBox(nullptr, said, QString::fromStdU16String(GetLangString(311)), ui::MB_ICONWARNING | ui::MB_OK);
}

void PanelPage::WaitForQueuedJobs()
{
    // Cancel ends the running job's commands through its own end; the frames
    // keep no mark of it.
    ui::deviceWorker().waitQueued(nullptr, QString::fromStdU16String(GetLangString(kWaitForFrameAtCloseText)),
                                  [] { platform::job::End::StopEveryRunning(); });
}

bool PanelPage::TakesPath(const QString& path)
{
    const int err = platform::PathProblem(QFile::encodeName(path).toStdString());
    if (err == 0)
        return true;
    const QString text = QString::fromStdU16String(GetLangString(kPathRefusedText))
                             .arg(path, QString::fromStdU16String(SystemReasonText(err)));
    ui::MessageBox(this, text, QCoreApplication::applicationName(), ui::MB_ICONERROR | ui::MB_OK);
    return false;
}

namespace {

// What a Cancel on the interface thread and the job on the worker share:
// whether the job's commands started, and the job's end, which a Cancel stops.
struct JobCancel {
    std::mutex m;
    bool cancelled = false;
    bool started = false;
    const std::shared_ptr<platform::job::End> end = platform::job::End::Make();
};

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int PanelPage::RunOnSelected(HeldFrames& access, uint32_t index, std::function<int(CHidDevice&)> job, bool* started)
{
    auto result = std::make_shared<int>(HidNoDevice);
    auto token = std::make_shared<JobCancel>();
    PanelHost* host = &host_;
    HeldFrames* frames = &access;
    const bool done = ui::deviceWorker().runCancellable(
        this, QString::fromStdU16String(GetLangString(kWaitForFrameText)),
        [host, frames, index, job = std::move(job), result, token](ui::JobProgress& p) {
            // The removal of this frame waits for the job; another's does not.
            const HeldFrames::Find find = [host, index]() -> DeviceEntry* {
                DeviceEntry* e = host->SelectedEntryForWorker();
                return e && e->index == index ? e : nullptr;
            };
            // The frame's lock is waited for in short tries, the frame let go
            // between them, so a Cancel meanwhile stops before any command.
            // The job then runs under that lock (its commands take it at no
            // cost), its end handed to them.
            const platform::job::End::Scope ending(token->end);
            const int64_t deadline = SteadyNowMs() + CHidDevice::LockWait();
            for (;;) {
                if (p.cancelled) {
                    *result = kCancelled;
                    return;
                }
                bool ran = false;
                int r = HidNoDevice;
                const bool found = frames->Use(find, [&](DeviceEntry& e) {
                    CHidDevice& d = *e.device;
                    CHidDevice::FrameLock hold(d, std::min(kBusyTryMs, CHidDevice::LockWait()));
                    if ((r = hold.result()) != HidOk)
                        return;
                    {
                        std::lock_guard l(token->m);
                        if (token->cancelled || p.cancelled) {
                            r = kCancelled;
                            return;
                        }
                        token->started = true;
                    }
                    ran = true;
                    r = job(d);
                });
                if (!found) {
                    *result = HidNoDevice; // gone: nothing was sent
                    return;
                }
                if (ran || r != HidFrameBusy || SteadyNowMs() >= deadline) {
                    *result = r;
                    return;
                }
            }
        });
    std::lock_guard l(token->m);
    if (!done) {
        // A command in flight ends at once: its wait for an answer or for the
        // frame. The stop is this job's alone and goes with it.
        token->cancelled = true;
        token->end->Stop();
    }
    if (started)
        *started = token->started;
    return done ? *result : kCancelled;
}

void PanelPage::OnLanguageChanged(uint16_t language) { AppState.language = language; }

bool PanelPage::PreTranslateKeyDown(int key, bool) { return HandlePagingKey(host_, key); }

bool HandlePagingKey(PanelHost& host, int key)
{
    const auto mods = QGuiApplication::keyboardModifiers();
    if (!(mods & Qt::ControlModifier))
        return false;
    if (key == Qt::Key_Tab && !(mods & Qt::ShiftModifier)) {
        host.NextPage();
        return true;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier))) {
        host.PreviousPage();
        return true;
    }
    return false;
}

void OpenSavedLocation(QWidget* owner, const QString& savedPath)
{
    const QString text = QString::fromStdU16String(GetLangString(kNotOpenedText))
                             .arg(QDir::toNativeSeparators(QFileInfo(savedPath).absoluteFilePath()));
    ui::OpenLocalOrSayWhere(owner, QFileInfo(savedPath).absolutePath(), text, QString::fromStdU16String(GetLangString(311)));
}

} // namespace panel
