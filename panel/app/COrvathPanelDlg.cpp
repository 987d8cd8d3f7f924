#include "COrvathPanelDlg.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"
#include "ui/QtTranslations.h"

#include "AppState.h"
#include "CDlgAbout.h"
#include "CDlgCalibrate.h"
#include "CDlgSettings.h"
#include "CDlgTools.h"
#include "CDlgTuning.h"
#include "CDlgStatue.h"
#include "LangStrings.h"
#include "panel/config/panel_helpers.h"
#include "panel/device/hid_discovery.h"
#include "platform/log/DebugTrace.h"

#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTabWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace panel {

namespace {

using ui::Kind;

ui::DialogTemplate mainTemplate()
{
    // The status area holds three lines: a failure and the whole reason
    // when another program keeps the frame.
    return {COrvathPanelDlg::kResourceId, "", 316, 201,
            {
                {main_ids::Icon, Kind::Icon, "", {7, 6, 20, 20}},
                {main_ids::Devices, Kind::ComboList, "", {32, 8, 150, 16}},
                {main_ids::Language, Kind::Static, "<a>Language</a>", {262, 11, 46, 10}},
                {main_ids::Separator, Kind::Frame, "", {7, 27, 302, 1}},
                {main_ids::Tab, Kind::Tab, "", {7, 30, 302, 139}},
                {main_ids::Status, Kind::Static, "", {7, 172, 190, 26}},
                {ui::IDOK, Kind::DefPushButton, "OK", {205, 180, 50, 14}},
                {ui::IDCANCEL, Kind::PushButton, "Cancel", {259, 180, 50, 14}},
            }};
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

uint16_t userLanguage()
{
    const QLocale l = QLocale::system();
    if (l.language() == QLocale::Chinese && l.script() != QLocale::TraditionalChineseScript)
        return LangChinese;
    if (l.language() == QLocale::Korean)
        return LangKorean;
    return l.language() == QLocale::English && l.country() == QLocale::UnitedStates ? LangEnglish : 0;
}

} // namespace

COrvathPanelDlg::COrvathPanelDlg(platform::hid::Backend& backend, platform::ServiceControl& services, QWidget* parent)
    : ui::Dialog(mainTemplate(), parent), backend_(backend), services_(services),
      guard_(std::make_shared<ListenerGuard>())
{
    sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    pages_[PageCalibration] = new CDlgTuning(*this);
    pages_[PageDiagnosis] = new CDlgCalibrate(*this);
    pages_[PageAdvanced] = new CDlgTools(*this);
    pages_[PageConfiguration] = new CDlgSettings(*this);
    pages_[PageStatus] = new CDlgStatue(*this);
    pages_[PageAbout] = new CDlgAbout(*this);
    OnNotify(main_ids::Devices, ui::Notify::Changed, [this] { selected(); });
}

COrvathPanelDlg::~COrvathPanelDlg()
{
    // Gone for the user at once; the pages' jobs then end on their own
    // threads while this thread keeps running, and say what is not done.
    hide();
    closing_ = true;
    // A probe of a frame another program keeps busy is given up: it only
    // asks who the frame is.
    KillTimer(kIdentifyTimer);
    *probesEnd_ = true;
    for (PanelPage* p : pages_)
        if (p)
            p->OnClosing();
    // Jobs still queued use the backend and the pages: waited for with the
    // event loop running; Cancel ends the commands in flight through their
    // jobs' ends (an attached frame is not marked removed for later ones).
    ui::deviceWorker().waitQueued(nullptr, qs(GetLangString(kWaitForFrameAtCloseText)),
                                  [] { platform::job::End::StopEveryRunning(); });
    // Texts the jobs posted before they ended, not shown yet (a page's
    // queued end posts its text here).
    for (PanelPage* p : pages_)
        if (p)
            QCoreApplication::sendPostedEvents(p, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (!closingSaid_.isEmpty())
        ui::MessageBox(nullptr, closingSaid_.join('\n'), qs(GetLangString(311)), ui::MB_ICONWARNING | ui::MB_OK);
    closingSaid_.clear();
    {
        std::lock_guard lock(guard_->m);
        guard_->dlg = nullptr;
    }
    if (listenerId_)
        backend_.removeChangeListener(listenerId_);
    KillTimer(kStatusTimer);
    // Deleting pages changes the tab selection: no page notifications now.
    if (auto* tabs = control<QTabWidget>(main_ids::Tab))
        tabs->disconnect(this);
    visible_.clear();
    current_ = -1;
    for (PanelPage*& p : pages_) {
        delete p;
        p = nullptr;
    }
    if (auto* cb = control<QComboBox>(main_ids::Devices))
        cb->clear();
    for (auto& e : entries_)
        if (e->state != EntryRemoved && e->device)
            e->device->Close();
    syncSelection();
    entries_.clear();
    // A service left stopped is said: the window is gone, its language not yet.
    const std::vector<std::string> notStarted = RestartTouchServices(services_, stopped_, sleep);
    if (!notStarted.empty()) {
        QStringList names;
        for (const std::string& n : notStarted)
            names << QString::fromStdString(n);
        ui::MessageBox(nullptr,
                       qs(GetLangString(kServicesNotStartedText)).arg(names.join(qs(GetLangString(kListSeparatorText)))),
                       qs(GetLangString(311)), ui::MB_ICONWARNING | ui::MB_OK);
    }
    AppState.language = LangEnglish;
}

bool COrvathPanelDlg::OnInitDialog()
{
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    stopped_ = StopTouchServices(services_, sleep);

    status_.Reset();
    guard_->dlg = this;
    // Device commands on the worker find the selected frame through the
    // snapshot: keep it current on every change, by the program too.
    if (auto* cb = control<QComboBox>(main_ids::Devices))
        connect(cb, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { syncSelection(); });
    listenerId_ = backend_.addChangeListener([guard = guard_] {
        std::lock_guard lock(guard->m);
        if (guard->dlg)
            QMetaObject::invokeMethod(guard->dlg, [d = guard->dlg] { d->OnDevicesChanged(); }, Qt::QueuedConnection);
    });

    // Language menu.
    languageMenu_ = new QMenu(this);
    languageGroup_ = new QActionGroup(languageMenu_);
    languageRow_ = LanguageRowFor(userLanguage());
    for (int i = 0; i < 3; ++i) {
        QAction* a = languageMenu_->addAction(QString::fromUtf8(kLanguageTable[i].text));
        a->setCheckable(true);
        a->setChecked(i == languageRow_);
        a->setData(kLanguageTable[i].commandId);
        languageGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { OnLanguageCommand(uint16_t(a->data().toUInt())); });
    }
    if (auto* link = control<QLabel>(main_ids::Language)) {
        link->setTextFormat(Qt::RichText);
        connect(link, &QLabel::linkActivated, this, [this] {
            activateWindow();
            languageMenu_->popup(QCursor::pos());
        });
    }

    setLanguage(kLanguageTable[languageRow_].langId);

    // Pages.
    auto* tabs = control<QTabWidget>(main_ids::Tab);
    for (int i = 0; i < PageCount; ++i) {
        const PageEntry& row = kPageTable[i];
        if (!(AppState.pageMask & row.bit))
            continue;
        pages_[i]->Create(tabs);
        tabs->insertTab(row.tabPosition, pages_[i], qs(GetLangString(row.titleId)));
        visible_.push_back(pages_[i]);
    }
    for (PanelPage* p : visible_)
        p->Post([p, lang = language_] { p->OnLanguageChanged(lang); });
    if (!visible_.empty()) {
        current_ = 0;
        tabs->setCurrentIndex(0);
    }
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { OnPageChange(index); });

    // Devices.
    auto list = EnumDeviceInterfaces({}, backend_, InterfaceClass::Hid);
    list = EnumDeviceInterfaces(std::move(list), backend_, InterfaceClass::Vendor);
    for (const auto& e : list)
        AddTouchDevice(e.path);
    auto* combo = control<QComboBox>(main_ids::Devices);
    if (combo->count() == 0) {
        combo->setCurrentIndex(-1);
        PostStatusText(159, SevFrameNews | SevError, 4);
    } else {
        combo->setCurrentIndex(0);
    }
    syncSelection();

    if (auto* icon = control<QLabel>(main_ids::Icon))
        icon->setPixmap(windowIcon().pixmap(32, 32));
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(20);
    f.setBold(true);
    combo->setFont(f);
    // The name older systems looked the window up by stays its object name;
    // the user reads the program's name in the title.
    setObjectName(QStringLiteral("PanelWindow"));
    setWindowTitle(qs(GetLangString(311)));
    SetTimer(kStatusTimer, StatusLine::kTimerMs);
    SetTimer(kIdentifyTimer, kIdentifyTimerMs);
    return true;
}

template <class F> void COrvathPanelDlg::postToPages(F f)
{
    for (PanelPage* p : visible_)
        p->Post([p, f] { f(p); });
}

void COrvathPanelDlg::selected()
{
    syncSelection();
    postToPages([](PanelPage* p) { p->OnDeviceSelected(); });
}

int COrvathPanelDlg::AddTouchDevice(std::string path)
{
    for (const auto& e : entries_)
        if (sameText(e->path, path))
            return 0;
    const InterfaceKind kind = ClassifyDevicePath(path); // lowers the path
    if (kind != KindReportHid && kind != KindReportBulk)
        return 0;
    // The frame is asked on the device worker while the window keeps
    // running; a change notification handled meanwhile must not add it twice.
    if (identifying_.count(path))
        return 0;
    sleep(30);
    auto entry = std::make_unique<DeviceEntry>();
    entry->device = std::make_unique<CHidDevice>(backend_);
    // Every entry keeps its path, a failed one too: unplugging finds and
    // removes it by that path.
    entry->path = path;
    entry->index = nextIndex_++;
    auto* combo = control<QComboBox>(main_ids::Devices);
    bool ok = false, opened = false;
    DeviceInfo info;
    std::array<uint8_t, kDeviceInfoSize> raw{};
    uint8_t status[8] = {};
    int statusRead = HidReadFailed, infoRead = HidReadFailed;
    identifying_.insert(path);
    ui::deviceWorker().run([&, device = entry->device.get(), wait = sleep] {
        // A job of its own: the close's Cancel ends its waits.
        const platform::job::End::Scope ending(platform::job::End::Make());
        if (device->Open(path) != HidOk)
            return;
        opened = true;
        wait(200);
        if ((infoRead = device->ReadInfo(raw.data())) != HidOk)
            return;
        ok = true;
        // Read before the entry is listed, so a removal handled meanwhile
        // never frees a device the worker is using.
        uint32_t size = sizeof status;
        statusRead = device->GetDevStatus(status, size);
    });
    identifying_.erase(path);
    if (goneWhileIdentifying_.erase(path)) {
        entry->device->Close();
        return 0;
    }
    if (!opened)
        entry->state = EntryOpenFailed;
    if (ok)
        info = ParseDeviceInfo(raw);
    if (!ok) {
        entry->serial = kUnknownSerial;
        // A frame another program keeps is named as busy, not as question
        // marks: it is there, and asked again until it answers.
        if (opened && infoRead == HidFrameBusy)
            busyNamed_.insert(entry->index);
        // Listed without selecting it: Qt selects the first item added to an
        // empty list, which would make the dead entry the current device.
        const int current = combo->currentIndex();
        combo->addItem(listedName(*entry), entry->index);
        combo->setCurrentIndex(current);
        entries_.insert(entries_.begin(), std::move(entry));
        selected();
        frameListed();
        // A frame another program keeps busy says so; it is asked again later.
        PostStatusText(262, SevFrameNews | FailureSeverity(infoRead), 0);
        return 0;
    }
    platform::DebugTrace("---Add TouchDevice");
    entry->serial = SerialText(info);
    entry->order = OrderText(info);
    entry->modelLetter = info.modelLetter;
    entry->firmwareVersion = info.firmwareVersion;
    entry->manufactureDate = info.manufactureDate;
    entry->touchSystemDate = TouchSystemDate(info.touchSystemVersion);
    // Selected, unless a window works on the frame selected now (the
    // Sensors view): it keeps the frame the user chose.
    const bool keep = combo->currentIndex() >= 0 &&
                      std::any_of(visible_.begin(), visible_.end(), [](PanelPage* p) { return p->HoldsSelection(); });
    combo->addItem(qs(entry->serial), entry->index);
    if (!keep)
        combo->setCurrentIndex(combo->count() - 1);
    entries_.insert(entries_.begin(), std::move(entry));
    selected();
    // Also when its status read failed, which posts no news of its own.
    frameListed();
    if (statusRead != HidOk)
        return 1;
    if (status[0] | status[1] | status[2] | status[3])
        PostStatusText(266, SevFrameNews | SevError, 0);
    else
        PostStatusText(210, SevFrameNews | SevSuccess, 4);
    return 1;
}

QString COrvathPanelDlg::listedName(const DeviceEntry& e) const
{
    return busyNamed_.count(e.index) ? qs(GetLangString(kBusyFrameNameText)) : qs(e.serial);
}

void COrvathPanelDlg::RemoveTouchDevice(const std::string& path)
{
    for (const std::string& p : identifying_)
        if (sameText(p, path))
            goneWhileIdentifying_.insert(p); // not listed yet: dropped once asked
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return sameText(e->path, path); });
    std::unique_ptr<DeviceEntry> entry;
    if (it != entries_.end()) {
        entry = std::move(*it);
        entries_.erase(it);
    }
    auto* combo = control<QComboBox>(main_ids::Devices);
    if (entry) {
        // Its commands and waits for a busy frame end at once, before the
        // pages wait for them; a job that still holds the frame sends it
        // nothing more.
        entry->device->removed = true;
        for (int i = combo->count() - 1; i >= 0; --i) {
            if (combo->itemData(i).toUInt() != entry->index)
                continue;
            const int current = combo->currentIndex();
            combo->removeItem(i);
            syncSelection();
            if (combo->count() == 0 || i == current) {
                combo->setCurrentIndex(combo->count() - 1);
                selected();
            }
            entry->state = EntryRemoved;
            // Sent: every page lets go of the device before it is freed.
            for (PanelPage* p : visible_)
                p->OnDeviceRemoved(entry->index);
        }
    }
    if (combo->count() == 0)
        PostStatusText(159, SevFrameNews | SevError, 4);
    if (entry) {
        busyNamed_.erase(entry->index);
        platform::DebugTrace("---Remove TouchDevice");
        entry->device->Close();
    }
}

void COrvathPanelDlg::OnDevicesChanged()
{
    auto list = EnumDeviceInterfaces({}, backend_, InterfaceClass::Hid);
    list = EnumDeviceInterfaces(std::move(list), backend_, InterfaceClass::Vendor);
    std::vector<std::string> gone;
    for (const auto& e : entries_) {
        const bool present =
            std::any_of(list.begin(), list.end(), [&](const InterfaceListEntry& l) { return sameText(l.path, e->path); });
        if (!present)
            gone.push_back(e->path);
    }
    for (const std::string& p : gone)
        RemoveTouchDevice(p);
    for (const auto& l : list)
        if (AddTouchDevice(l.path) == 1)
            postToPages([](PanelPage* p) { p->OnDeviceArrived(); });
}

DeviceEntry* COrvathPanelDlg::GetSelectedEntry()
{
    auto* combo = control<QComboBox>(main_ids::Devices);
    if (!combo || combo->currentIndex() < 0)
        return nullptr;
    const uint32_t index = combo->currentData().toUInt();
    for (const auto& e : entries_)
        if (e->index == index)
            return e.get();
    return nullptr;
}

std::vector<DeviceEntry*> COrvathPanelDlg::ComboEntries()
{
    std::vector<DeviceEntry*> list;
    auto* combo = control<QComboBox>(main_ids::Devices);
    for (int i = 0; combo && i < combo->count(); ++i)
        for (const auto& e : entries_)
            if (e->index == combo->itemData(i).toUInt())
                list.push_back(e.get());
    return list;
}

DeviceEntry* COrvathPanelDlg::SelectedEntryForWorker()
{
    std::lock_guard lock(selectionLock_);
    return selection_;
}

void COrvathPanelDlg::syncSelection()
{
    DeviceEntry* e = GetSelectedEntry();
    std::lock_guard lock(selectionLock_);
    selection_ = e;
}

void COrvathPanelDlg::PostStatusText(uint16_t stringId, uint8_t severity, int32_t argument)
{
    const uint32_t w = StatusWParam(stringId, severity);
    QMetaObject::invokeMethod(this, [this, w, argument] { OnStatusText(w, argument); }, Qt::QueuedConnection);
}

void COrvathPanelDlg::PostStatusFileText(uint16_t stringId, uint8_t severity, const std::u16string& file,
                                         int32_t argument)
{
    const uint32_t w = StatusWParam(stringId, severity);
    QMetaObject::invokeMethod(this, [this, w, file, argument] {
        showStatus(status_.Post(w, argument, clock ? clock() : QpcMilliseconds(), file));
    }, Qt::QueuedConnection);
}

void COrvathPanelDlg::frameListed()
{
    if (!status_.saysNoFrame())
        return;
    status_.DropNoFrameNews();
    showStatus(status_.Text());
}

void COrvathPanelDlg::OnStatusText(uint32_t wParam, int32_t lParam)
{
    showStatus(status_.Post(wParam, lParam, clock ? clock() : QpcMilliseconds()));
    // A removal needs no box at closing; what a job left undone does.
    const std::u16string text = status_.PostedText();
    if (closing_ && (wParam & 0x3F) != SevSuccess && (wParam >> 16) != 159 && !text.empty() &&
        !closingSaid_.contains(qs(text)))
        closingSaid_ << qs(text);
}

void COrvathPanelDlg::showStatus(const std::u16string& text)
{
    auto* label = control<QLabel>(main_ids::Status);
    if (!label)
        return;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = palette();
    if (auto rgb = StatusColour(status_.severity()))
        p.setColor(QPalette::WindowText, QColor::fromRgb(*rgb));
    label->setPalette(p);
    // A file name that does not fit the status area's lines gives way in its
    // middle, no more than it must, so the reason after it stays readable;
    // the whole text is the tooltip then. One that fits stays whole.
    QString shown = qs(text);
    const QString detail = qs(status_.detail());
    const QFontMetrics m(label->font());
    const QRect area = label->contentsRect();
    const auto fits = [&](const QString& t) {
        const QRect r = m.boundingRect(QRect(0, 0, area.width(), 1 << 20),
                                       int(Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap), t);
        return r.width() <= area.width() && r.height() <= area.height();
    };
    if (!detail.isEmpty() && !shown.isEmpty() && !fits(shown)) {
        for (int width = m.horizontalAdvance(detail) - m.averageCharWidth(); !fits(shown);
             width -= m.averageCharWidth()) {
            QString part = m.elidedText(detail, Qt::ElideMiddle, std::max(width, 0));
            if (part.isEmpty())
                part = QStringLiteral("\u2026");
            shown = qs(status_.Text(part.toStdU16String()));
            if (width <= 0)
                break; // the rest alone is wider: it wraps as any long text
        }
    }
    label->setToolTip(shown == qs(text) ? QString() : qs(text));
    SetDlgItemText(main_ids::Status, shown);
}

void COrvathPanelDlg::RetryIdentification()
{
    for (const auto& e : entries_) {
        if (closing_)
            return;
        if (e->state == EntryRemoved || e->serial != kUnknownSerial || probing_.count(e->path))
            continue;
        // A probe of its own: the entry's device stays as it is until the
        // frame has answered, and a frame still silent costs only the worker.
        const std::string path = e->path;
        auto answered = std::make_shared<bool>(false);
        probing_.insert(path);
        ui::deviceWorker().post(
            [&backend = backend_, path, answered, end = probesEnd_] {
                CHidDevice probe(backend);
                std::array<uint8_t, kDeviceInfoSize> raw{};
                if (probe.Open(path) == HidOk) {
                    // The lock wait goes in short tries, so a close gives
                    // the probe of a busy frame up between them.
                    const auto until = std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(CHidDevice::LockWait());
                    int r = HidFrameBusy;
                    while (r == HidFrameBusy && !*end && std::chrono::steady_clock::now() < until) {
                        CHidDevice::FrameLock hold(probe, std::min(kBusyTryMs, CHidDevice::LockWait()));
                        r = hold.result() == HidOk ? probe.ReadInfo(raw.data()) : hold.result();
                    }
                    *answered = r == HidOk;
                }
                probe.Close();
            },
            this, [this, path, answered] {
                probing_.erase(path);
                if (closing_)
                    return;
                const auto it = std::find_if(entries_.begin(), entries_.end(),
                                             [&](const auto& x) { return sameText(x->path, path); });
                if (!*answered || it == entries_.end() || (*it)->serial != kUnknownSerial)
                    return;
                RemoveTouchDevice(path);
                if (AddTouchDevice(path) == 1)
                    postToPages([](PanelPage* p) { p->OnDeviceArrived(); });
            });
    }
}

void COrvathPanelDlg::OnTimer(int id)
{
    if (id == kIdentifyTimer) {
        RetryIdentification();
        return;
    }
    if (id != kStatusTimer)
        return;
    if (auto text = status_.Tick(clock ? clock() : QpcMilliseconds()))
        showStatus(*text);
}

void COrvathPanelDlg::OnPageChange(int index)
{
    if (index == current_ || index < 0 || index >= int(visible_.size()))
        return;
    PanelPage* old = current_ >= 0 ? visible_[current_] : nullptr;
    PanelPage* now = visible_[index];
    current_ = index;
    // A failure tells what a step of the page left behind did; the frame's
    // own state (no frame, stopped detectors) stays until it changes.
    if (status_.severity() == SevError && status_.stringId() != 0 && status_.stringId() != 159 &&
        status_.stringId() != 266) {
        status_.DropJobEnd();
        showStatus(status_.Text());
    }
    if (auto* tabs = control<QTabWidget>(main_ids::Tab); tabs->currentIndex() != index)
        tabs->setCurrentIndex(index);
    if (old)
        old->Post([old] { old->OnPageHidden(); });
    now->Post([now] { now->OnPageShown(); });
}

void COrvathPanelDlg::NextPage()
{
    if (!visible_.empty())
        OnPageChange(current_ + 1 >= int(visible_.size()) ? 0 : current_ + 1);
}

void COrvathPanelDlg::PreviousPage()
{
    if (!visible_.empty())
        OnPageChange(current_ <= 0 ? int(visible_.size()) - 1 : current_ - 1);
}

bool COrvathPanelDlg::PreTranslateKeyDown(int key, bool) { return HandlePagingKey(*this, key); }

void COrvathPanelDlg::OnLanguageCommand(uint16_t commandId)
{
    int row = -1;
    for (int i = 0; i < 3; ++i)
        if (kLanguageTable[i].commandId == commandId)
            row = i;
    if (row < 0 || row == languageRow_)
        return;
    languageRow_ = row;
    const auto actions = languageGroup_->actions();
    for (int i = 0; i < actions.size(); ++i)
        actions[i]->setChecked(i == row);
    const uint16_t lang = kLanguageTable[row].langId;
    setLanguage(lang);
    // Sent, not posted: the pages change with the window's own texts, so the
    // window never shows two languages at once.
    for (PanelPage* p : visible_)
        p->OnLanguageChanged(lang);
}

void COrvathPanelDlg::setLanguage(uint16_t language)
{
    language_ = language;
    AppState.language = language;
    ui::UseQtTranslations(language == 0x0804 ? "zh_CN" : language == 0x0412 ? "ko" : "");
    // The dialog's own buttons and link follow the language as the pages do.
    const char* link = language == 0x0804 ? "语言" : language == 0x0412 ? "언어" : "Language";
    SetDlgItemText(main_ids::Language, "<a href=\"#\">" + QString::fromUtf8(link) + "</a>");
    setWindowTitle(qs(GetLangString(311)));
    SetDlgItemText(ui::IDOK, qs(GetLangString(290)));
    SetDlgItemText(ui::IDCANCEL, qs(GetLangString(kCancelText)));
    if (auto* tabs = control<QTabWidget>(main_ids::Tab)) {
        for (int i = 0; i < tabs->count(); ++i)
            for (int k = 0; k < PageCount; ++k)
                if (tabs->widget(i) == pages_[k])
                    tabs->setTabText(i, qs(GetLangString(kPageTable[k].titleId)));
    }
    if (auto* combo = control<QComboBox>(main_ids::Devices))
        for (int i = 0; i < combo->count(); ++i)
            if (busyNamed_.count(combo->itemData(i).toUInt()))
                combo->setItemText(i, qs(GetLangString(kBusyFrameNameText)));
    if (status_.stringId() != 0)
        showStatus(status_.Text());
}

void COrvathPanelDlg::BringToFront()
{
    ui::bringToFront(this);
    // Top-most for an instant, then normal again, without moving. On the
    // native window: changing the widget's flags hides it, which would end
    // the dialog's modal run and with it the program.
    if (QWindow* w = windowHandle()) {
        w->setFlags(w->flags() | Qt::WindowStaysOnTopHint);
        w->setFlags(w->flags() & ~Qt::WindowStaysOnTopHint);
    }
}

// A press anywhere on the window's own area drags it, as on the caption.
void COrvathPanelDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        dragOffset_ = e->globalPos() - frameGeometry().topLeft();
    ui::Dialog::mousePressEvent(e);
}

void COrvathPanelDlg::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        move(e->globalPos() - dragOffset_);
    ui::Dialog::mouseMoveEvent(e);
}

} // namespace panel
