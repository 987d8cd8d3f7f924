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
    ui::deviceWorker().waitQueued(nullptr, QString::fromStdU16String(GetLangString(kWaitForFrameAtCloseText)), [this] {
        for (DeviceEntry* e : host_.ComboEntries())
            if (e->device)
                e->device->abortFlag = 255;
    });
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

int PanelPage::RunOnSelected(HeldFrames& access, uint32_t index, std::function<int(CHidDevice&)> job)
{
    auto result = std::make_shared<int>(HidNoDevice);
    PanelHost* host = &host_;
    HeldFrames* frames = &access;
    const bool done = ui::deviceWorker().runCancellable(
        this, QString::fromStdU16String(GetLangString(kWaitForFrameText)), [host, frames, index, job = std::move(job), result](ui::JobProgress& p) {
            if (p.cancelled)
                return;
            // The removal of this frame waits for the job; another's does not.
            const bool found = frames->Use([host, index]() -> DeviceEntry* {
                DeviceEntry* e = host->SelectedEntryForWorker();
                return e && e->index == index ? e : nullptr;
            }, [&](DeviceEntry& e) { *result = job(*e.device); });
            if (!found)
                *result = HidNoDevice; // gone: nothing was sent
        });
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
