#include "CDlgAbout.h"

#include "LangStrings.h"
#include "SettingsCommands.h"
#include "StatusLine.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"

#include <QLabel>

#include <chrono>
#include <memory>
#include <thread>

namespace panel {

using namespace about_ids;
using ui::Kind;

namespace {

ui::DialogTemplate aboutTemplate()
{
    return {CDlgAbout::kResourceId, "", 296, 122,
            {
                {Version, Kind::Static, "Software Ver: V7.0.1.1130", {10, 10, 200, 10}},
                {ResetLink, Kind::Static, "<a>factory reset</a>", {10, 26, 100, 10}},
                {Product, Kind::MultiEdit, "", {10, 42, 276, 70}, ui::ReadOnly},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// The link's text and the caption of its question.
constexpr uint32_t kFactoryResetText = 1504;

} // namespace

CDlgAbout::CDlgAbout(PanelHost& host, QWidget* parent) : PanelPage(aboutTemplate(), host, parent)
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

CDlgAbout::~CDlgAbout()
{
    // A reset still running uses this page's HeldFrames.
    WaitForQueuedJobs();
}

void CDlgAbout::OnDeviceRemoved(uint32_t index)
{
    // Only waits for a running reset of that frame to end.
    frames_.Removed(index);
}

bool CDlgAbout::OnInitDialog()
{
    if (auto* link = control<QLabel>(ResetLink)) {
        link->setTextFormat(Qt::RichText);
        connect(link, &QLabel::linkActivated, this, [this] { OnFactoryReset(); });
    }
    setTexts();
    return true;
}

void CDlgAbout::setTexts()
{
    SetDlgItemText(Version, qs(GetLangString(246)));
    SetDlgItemText(Product, qs(GetLangString(311)));
    // The link in the page's language (it was the resource's English text).
    if (auto* link = control<QLabel>(ResetLink))
        link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(qs(GetLangString(kFactoryResetText)).toHtmlEscaped()));
}

void CDlgAbout::OnLanguageChanged(uint16_t language)
{
    language_ = language;
    PanelPage::OnLanguageChanged(language);
    setTexts();
}

void CDlgAbout::OnFactoryReset()
{
    if (!host_.GetSelectedEntry()) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    // A new attempt: the last one's failure does not stand under its question.
    host_.PostStatusText(0, SevSuccess, 0);
    if (ui::MessageBox(this, qs(GetLangString(251)), qs(GetLangString(kFactoryResetText)),
                       ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK)
        return;
    // The frame may have left while the question was open.
    DeviceEntry* entry = host_.GetSelectedEntry();
    if (!entry) {
        host_.PostStatusText(159, 2, 0);
        return;
    }
    // The reset runs on the device worker; the window keeps running.
    const uint32_t index = entry->index;
    auto written = std::make_shared<WrittenSettings>();
    auto id = std::make_shared<int>(249);
    bool started = false;
    const int r = RunOnSelected(frames_, index,
                                [written, id, model = char(entry->modelLetter), wait = sleep](CHidDevice& d) {
                                    *id = FactoryReset(d, model, *written, wait);
                                    return HidOk;
                                }, &started);
    // Cancelled before its first command, nothing was written; during one,
    // the frame may have taken part of it.
    if (r == kCancelled) {
        if (started)
            host_.PostStatusText(kWriteCancelledText, SevWarning, 0);
        return;
    }
    // A frame kept busy (or whose lock failed) got nothing: its settings stay.
    if (r != HidOk && r != HidNoDevice) {
        *id = kResetKeptText;
        written->frameBusy = r == HidFrameBusy;
    }
    for (DeviceEntry* e : host_.ComboEntries())
        if (e->index == index)
            ApplyWritten(*e, *written);
    host_.PostStatusText(uint16_t(*id), *id == 248 ? SevSuccess : SevError | (written->frameBusy ? SevFrameBusy : 0), 0);
}

} // namespace panel
