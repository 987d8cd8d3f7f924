/*
 * Lets the user calibrate, edit, test, save and load the frame's four hot-key bars.
 * RunHotKeyDialogs opens a quick dialog that captures two corner touches for a configured bar; its
 * details button, or finding no configured bar, leads on to the tabbed dialog with one page per
 * bar. Calls to the frame go through OnDevice, which waits while the window keeps handling events,
 * so the capture timers guard against running inside that wait. Bar writes are read back when
 * their answer is lost, and the pages then fall back to the bar the frame holds or, failing that,
 * the one from before.
 */
#include "HotKeyDialogs.h"

#include "DeviceStatus.h"
#include "FrameStatus.h"
#include "HotKeyDevice.h"
#include "MessageBoxes.h"
#include "QuennetFrame.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"

#include <QFile>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QProgressBar>

namespace korvane {

namespace {

// A library call on the device worker, waited for with the window repainting.
template <class F> [[nodiscard]] auto OnDevice(F f)
{
    // The worker writes into this local by reference, and callers' lambdas likewise fill their own
    // locals. That holds because run() comes back after f has finished; a call that did not wait
    // would write into dead stack frames.
    decltype(f()) r{};
    ui::deviceWorker().run([&] { r = f(); });
    return r;
}

// A touch read of a capture failed: true, and the removal said, when the
// frame was taken out (the type query reopens only the chosen frame and
// finds none). The capture would otherwise wait out its idle count for
// touches that cannot come.
bool FrameGone()
{
    // Any other result, another error included, counts as the frame still being there, so a
    // passing read failure does not end a capture.
    return OnDevice([] { return VZ_GetDevType(); }) == VZ_E_NO_DEVICE;
}

bool SaidRemoved(QWidget* owner)
{
    // On false nothing was shown, and the caller goes on to hand its failed read to the sampler.
    // On true the box has been shown, and the caller must end its capture.
    if (!FrameGone())
        return false;
    ShowStepFailed(owner, VZ_E_NO_DEVICE, kChooseFrameAgain);
    return true;
}

// A bar's write the frame does not hold: not written (the frame read back
// holds its bar from before), or, nothing read back, that it may hold it.
void SayBarNotWritten(QWidget* owner, const BarWrite& w)
{
    ShowStepFailed(owner, w.status, w.held == BarHeld::Unknown ? kBarMayHold : kBarNotWritten);
}

// Marks a timer tick in progress: a tick that comes while the last one
// waits for the frame is skipped instead of running inside that wait.
class TickGuard {
public:
    // entered_ takes its value before the body sets the flag. The first tick finds false and
    // enters; a tick nested in its wait finds true, gets entered() false, and leaves the flag as
    // it was.
    explicit TickGuard(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
    ~TickGuard()
    {
        // A skipped tick must not clear the flag: the outer tick is still waiting, and the next
        // nested one would then get in.
        if (entered_)
            busy_ = false;
    }
    bool entered() const { return entered_; }

private:
    bool& busy_;
    bool entered_;
};

// The reports read during a capture, for debugging only:
// QT_LOGGING_RULES="korvane.hotkeys.capture.debug=true".
Q_LOGGING_CATEGORY(lcCapture, "korvane.hotkeys.capture", QtWarningMsg)

QString T(int id, const char* builtIn) { return Ui(TextOr(id, builtIn)); }

// Qt's beep takes no pitch or length, so the different values the callers pass make no difference
// to the sound.
void Beep(int /*hz*/, int /*ms*/) { QApplication::beep(); }

ui::DialogTemplate HotBtnTemplate()
{
    using ui::Kind;
    return {136, "键值设定", 0, 0,
            {{1020, Kind::Edit, ""}, {1021, Kind::Edit, "", {}, ui::SameRow}, {1022, Kind::Edit, "", {}, ui::SameRow},
             {1023, Kind::Edit, "", {}, ui::SameRow},
             {1082, Kind::Frame, ""}, {ui::IDOK, Kind::DefPushButton, "应用"}}};
}

} // namespace

// ---- DialogHotBtn

DialogHotBtn::DialogHotBtn(QWidget* parent) : ui::Dialog(HotBtnTemplate(), parent)
{
    auto* table = new QTableWidget(KeyUsageCount, 4, this);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalHeaderLabels({"Number", "Hex", "Name", "Describe"});
    // These widths are floors for the first three columns, which are measured again once the rows
    // are filled; the last column keeps its 1060 and scrolls.
    const int widths[4] = {50, 40, 100, 1060};
    for (int c = 0; c < 4; ++c)
        table->setColumnWidth(c, widths[c]);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < KeyUsageCount; ++i) {
        const KeyUsage& u = KeyUsageTable()[size_t(i)];
        table->setItem(i, 0, new QTableWidgetItem(QString::number(u.usage)));
        table->setItem(i, 1, new QTableWidgetItem(QString::asprintf("0x%02x", u.usage)));
        table->setItem(i, 2, new QTableWidgetItem(Ui(u.name)));
        table->setItem(i, 3, new QTableWidgetItem(Ui(u.describe)));
    }
    // No cut names; wide enough for the usual descriptions, a dozen rows tall.
    for (int c = 0; c < 3; ++c) {
        table->resizeColumnToContents(c);
        // The widest of the floor, the contents plus 8 and the header plus 8 wins. If the Name
        // column's contents measure 96, 104 beats its floor of 100 unless the header needs more.
        table->setColumnWidth(c, std::max({widths[c], table->columnWidth(c) + 8,
                                           table->horizontalHeader()->sectionSizeHint(c) + 8}));
    }
    table->setMinimumSize(table->columnWidth(0) + table->columnWidth(1) + table->columnWidth(2) + 320,
                          table->horizontalHeader()->sizeHint().height() + 12 * table->verticalHeader()->defaultSectionSize());
    // The table takes the template control's place in its layout. replaceWidget gives back the old
    // layout item, which the caller has to delete; the old widget itself is just hidden and stays
    // with its parent. SetControl then makes the id lead to the table.
    if (QWidget* old = control(UsageList)) {
        if (auto* l = old->parentWidget() ? old->parentWidget()->layout() : nullptr)
            delete l->replaceWidget(old, table);
        old->hide();
    }
    SetControl(UsageList, table);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnListDoubleClick(row); });
    for (int j = 0; j < 4; ++j)
        control(Code1 + j)->installEventFilter(this);
}

bool DialogHotBtn::eventFilter(QObject* watched, QEvent* e)
{
    // Remembers which code field last had the focus. Clicking the table takes the focus out of the
    // fields, so by the time of a double click it can no longer be asked for. The event is noted,
    // not consumed.
    if (e->type() == QEvent::FocusIn)
        for (int j = 0; j < 4; ++j)
            if (watched == control(Code1 + j))
                focus_ = j;
    return ui::Dialog::eventFilter(watched, e);
}

bool DialogHotBtn::OnInitDialog()
{
    if (TranslationsAvailable()) {
        SetWindowText(Ui(GetUiText(103020)));
        SetDlgItemText(ui::IDOK, Ui(GetUiText(103021)));
    }
    // The caller fills codes before DoModal; they are shown here and written back in OnOK, so
    // leaving by Cancel keeps them as they were.
    for (int j = 0; j < 4; ++j)
        SetDlgItemText(Code1 + j, QString::number(codes[size_t(j)]));
    focus_ = 0;
    return true;
}

void DialogHotBtn::OnListDoubleClick(int row)
{
    // The code comes from the row's position and not from its Number cell: row 3 gives 4. The key
    // table must therefore list usages 1, 2, 3 and so on without a gap. A row out of range gives
    // 1.
    const int usage = row >= 0 && row < KeyUsageCount ? row + 1 : 1;
    SetDlgItemText(Code1 + focus_, QString::number(usage));
}

void DialogHotBtn::OnOK()
{
    for (int j = 0; j < 4; ++j)
        codes[size_t(j)] = ParseKeyCode(GetDlgItemText(Code1 + j).toStdString());
    EndDialog(ui::IDOK);
}

// ---- DlgHotkeyTest

namespace {

ui::DialogTemplate HotkeyTestTemplate()
{
    using ui::Kind;
    return {142, "快捷键测试", 0, 0,
            {{1104, Kind::Static, "虚拟键盘键码："}, {1100, Kind::Static, "~~~~"}, {1101, Kind::Static, "", {}, ui::Hidden},
             {1103, Kind::Static, "", {}, ui::Hidden}, {1102, Kind::CheckBox, "禁用触摸"},
             {ui::IDOK, Kind::DefPushButton, "退出"}}};
}

} // namespace

DlgHotkeyTest::DlgHotkeyTest(QWidget* parent) : ui::Dialog(HotkeyTestTemplate(), parent)
{
    OnCommand(DisableTouch, [this] { OnDisableTouch(); });
    QFont f(QStringLiteral("Microsoft Sans Serif"));
    f.setPixelSize(26);
    setFont(f);
}

bool DlgHotkeyTest::OnInitDialog()
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (QScreen* s = QGuiApplication::primaryScreen())
        setGeometry(s->geometry());
    // With an input method on, key presses could go into its composition instead of arriving here
    // as plain keys.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    uint8_t isNew = 0;
    // The generation decides which parameter block is read below, so without it the dialog ends.
    // The box belongs to the parent, as this dialog is still being set up.
    if (const int r = OnDevice([&] { return VZ_IsNewVersion(&isNew); })) {
        ShowStepFailed(parentWidget(), r, kFrameNotRead);
        EndDialog(ui::IDCANCEL);
        return true;
    }
    // Stays false when the block cannot be read, so the box then starts unticked and the test
    // still opens.
    bool off = false;
    if (isNew) {
        ControlParamBlock b;
        off = OnDevice([&] { return Frame().GetControlParam(b); }) == 0 && !TouchOutputOn(b.touchOff());
    } else {
        OldControlParamBlock b;
        off = OnDevice([&] { return Frame().OldGetControlParam(b); }) == 0 && !TouchOutputOn(b.touchOff());
    }
    CheckDlgButton(DisableTouch, off ? 1 : 0);
    if (TranslationsAvailable()) {
        // The caption has no key of its own: the button's that opens it.
        SetWindowText(Ui(GetUiText(100203)));
        SetDlgItemText(Label, Ui(GetUiText(100280)));
        SetDlgItemText(DisableTouch, Ui(GetUiText(100281)));
        SetDlgItemText(ui::IDOK, Ui(GetUiText(80001)));
    }
    CentreBlock();
    return true;
}

// The controls together in the middle of the screen; again whenever the held
// keys' text changes its width.
void DlgHotkeyTest::CentreBlock()
{
    QLayout* l = layout();
    if (!l)
        return;
    // The size hint includes the margins, so those of the last call must go first or the block
    // would seem to grow each time. In a 1920 by 1080 window a block of 400 by 200 gets margins of
    // 760 and 440. A block larger than the window gets 0 rather than a negative margin.
    l->setContentsMargins(0, 0, 0, 0);
    l->invalidate();
    const QSize block = l->sizeHint();
    const int x = std::max(0, (geometry().width() - block.width()) / 2);
    const int y = std::max(0, (geometry().height() - block.height()) / 2);
    l->setContentsMargins(x, y, x, y);
    l->activate();
}

void DlgHotkeyTest::OnDisableTouch()
{
    uint8_t flag = 0;
    // The click has already changed the box, so mode is the state asked for and 1 - mode the one
    // to return to when the frame refuses.
    const int mode = IsDlgButtonChecked(DisableTouch) ? 1 : 0;
    if (const int r = OnDevice([&] { return SetTouchEnabled(Frame(), mode, flag, true); })) {
        // The box goes back to the state the frame kept.
        CheckDlgButton(DisableTouch, 1 - mode);
        ui::AfxMessageBox(Ui(WithFrameReason(TextOr(kTouchSwitchFailed), r)), ui::MB_OK);
    }
}

QString KeyTestName(int qtKey)
{
    // Qt names a modifier key pressed alone with a placeholder glyph.
    static const std::pair<int, const char*> kModifiers[] = {
        {Qt::Key_Control, "Ctrl"},  {Qt::Key_Shift, "Shift"},       {Qt::Key_Alt, "Alt"},
        {Qt::Key_AltGr, "AltGr"},   {Qt::Key_Meta, "Super"},        {Qt::Key_Super_L, "Super"},
        {Qt::Key_Super_R, "Super"}, {Qt::Key_Hyper_L, "Hyper"},     {Qt::Key_Hyper_R, "Hyper"},
        {Qt::Key_CapsLock, "CapsLock"}, {Qt::Key_NumLock, "NumLock"}, {Qt::Key_ScrollLock, "ScrollLock"},
        {Qt::Key_Menu, "Menu"},
    };
    // Checked before QKeySequence is asked, since that would return its placeholder for these
    // keys.
    for (const auto& [key, name] : kModifiers)
        if (qtKey == key)
            return QString::fromLatin1(name);
    // A key without a text is shown by its code in hex, so that it still appears in the test: a
    // value of 255 is formatted as 0xff.
    const QString text = QKeySequence(qtKey).toString(QKeySequence::NativeText);
    return text.isEmpty() ? QString("0x%1").arg(qtKey, 0, 16) : text;
}

bool DlgHotkeyTest::PreTranslateKeyDown(int key, bool)
{
    // The label is rebuilt only when Press() reports true. The handler returns true for each key
    // either way, which keeps Enter and Escape from closing the dialog and lets them be tested
    // like the others.
    if (held_.Press(uint32_t(key))) {
        const std::string text = held_.Text([](uint32_t k) { return KeyTestName(int(k)).toStdString(); });
        // Each key's brackets stay with its name: the label wraps only between keys.
        QString shown = Ui(text);
        shown.replace(QStringLiteral("( "), QStringLiteral("(\u00A0"));
        shown.replace(QStringLiteral(" )"), QStringLiteral("\u00A0)"));
        SetDlgItemText(HeldText, shown);
        // After the label's own layout request, so the sizes are fresh.
        QMetaObject::invokeMethod(this, [this] { CentreBlock(); }, Qt::QueuedConnection);
    }
    return true;
}

bool DlgHotkeyTest::PreTranslateKeyUp(int key, bool autoRepeat)
{
    // X11 auto-repeat sends release/press pairs; they are no real release.
    if (autoRepeat)
        return true;
    // One real release clears the whole set, even with other keys still down; the label keeps its
    // last text until the next press. Escape closes here and not on its press, so it is shown
    // first.
    held_.ReleaseAll();
    if (key == Qt::Key_Escape)
        EndDialog(ui::IDOK);
    return true;
}

// ---- DlgHotKeyCal

namespace {

ui::DialogTemplate HotKeyCalTemplate()
{
    using ui::Kind;
    return {135, "", 0, 0,
            {{1015, Kind::CheckBox, "打开快捷键栏"}, {1018, Kind::CheckBox, "", {}, ui::Hidden},
             {1075, Kind::PushButton, "重定位快捷键栏"}, {1081, Kind::Progress, "", {}, ui::SameRow},
             {1073, Kind::Frame, "1~16"}, {1074, Kind::Frame, "17~32", {}, ui::SameRow}}};
}

} // namespace

DlgHotKeyCal::DlgHotKeyCal(int index, QWidget* parent) : ui::Dialog(HotKeyCalTemplate(), parent), index_(index)
{
    OnCommand(SwitchedOn, [this] { OnSwitch(); });
    OnCommand(Relocate, [this] { OnRelocate(); });
    // The handlers are registered before the edit buttons exist. BuildKeyRows later gives each
    // button its id, and a click finds its handler through Dispatch.
    for (int k = 0; k < HotKeyBar::MaxKeys; ++k)
        OnCommand(FirstEdit + k, [this, k] { EditHotKey(k); });
    // A replaceable step, so EditHotKey does not depend on the dialog itself. It must leave codes
    // alone when the choice is cancelled, because EditHotKey looks for a change in them and not at
    // the returned value.
    chooseChord = [this](std::array<uint8_t, 4>& codes) {
        DialogHotBtn dlg(this);
        dlg.codes = codes;
        if (dlg.DoModal() != ui::IDOK)
            return false;
        codes = dlg.codes;
        return true;
    };
}

bool DlgHotKeyCal::OnInitDialog()
{
    SetDlgItemText(SwitchedOn, T(103011, "打开快捷键栏") + QString::number(index_ + 1));
    // A bar not read shows as empty: its writes would send that over the frame's.
    if (const int r = OnDevice([&] { return ReadHotKeyBar(index_, bar_); })) {
        ShowStepFailed(parentWidget(), r, kFrameNotRead);
        EndDialog(ui::IDCANCEL);
        return true;
    }
    // The order matters: UpdateKeyRows passes over rows that have no widgets yet.
    BuildKeyRows();
    UpdateKeyRows();
    SetDlgItemText(Relocate, T(103012, "重定位快捷键栏"));
    if (auto* p = control<QProgressBar>(Progress))
        p->setRange(0, 1000);
    return true;
}

void DlgHotKeyCal::BuildKeyRows()
{
    // Fills two boxes of 16 rows each: g = 1 and r = 2 give key index 18, labelled 19. A box that
    // already has a layout is left alone, so Show() and Refresh() can call this again without
    // doubling the rows.
    for (int g = 0; g < 2; ++g) {
        QWidget* box = control(g ? Group2 : Group1);
        if (!box || box->layout())
            continue;
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(5, 20, 5, 0);
        for (int r = 0; r < 16; ++r) {
            const int k = 16 * g + r;
            Row& row = rows_[size_t(k)];
            row.label = new QLabel(QString::number(k + 1), box);
            row.edit = new QLineEdit(box);
            // The field just displays the chord; changes go through the button beside it.
            row.edit->setEnabled(false);
            row.button = new QPushButton(T(103014, "编辑"), box);
            grid->addWidget(row.label, r, 0);
            grid->addWidget(row.edit, r, 1);
            grid->addWidget(row.button, r, 2);
            // Hidden rows keep their room, so clearing a bar moves nothing.
            const std::array<QWidget*, 3> cells{row.label, row.edit, row.button};
            for (QWidget* w : cells) {
                QSizePolicy policy = w->sizePolicy();
                policy.setRetainSizeWhenHidden(true);
                w->setSizePolicy(policy);
            }
            SetControl(FirstEdit + k, row.button);
            connect(row.button, &QPushButton::clicked, this, [this, k] { Dispatch(FirstEdit + k, ui::Notify::Clicked); });
        }
    }
}

void DlgHotKeyCal::UpdateKeyRows()
{
    CheckDlgButton(SwitchedOn, bar_.SwitchedOn() ? 1 : 0);
    // A count beyond the table is taken as an empty bar. This changes bar_ itself and not just the
    // display, so the next write sends the 0 as well.
    if (bar_.keyCount > HotKeyBar::MaxKeys)
        bar_.keyCount = 0;
    for (int k = 0; k < HotKeyBar::MaxKeys; ++k) {
        Row& row = rows_[size_t(k)];
        if (!row.edit)
            continue;
        const bool shown = k < bar_.keyCount;
        row.label->setVisible(shown);
        row.edit->setVisible(shown);
        row.button->setVisible(shown);
        if (shown)
            row.edit->setText(Ui(ChordText(bar_.keys[size_t(k)])));
    }
}

QString DlgHotKeyCal::RowText(int k) const { return rows_[size_t(k)].edit ? rows_[size_t(k)].edit->text() : QString(); }
// Asks isHidden() and not isVisible(), which would be false for each row of a tab that is not in
// front.
bool DlgHotKeyCal::RowShown(int k) const { return rows_[size_t(k)].edit && !rows_[size_t(k)].edit->isHidden(); }

void DlgHotKeyCal::Show(const HotKeyBar& bar)
{
    // Takes the bar as given without reading the frame, which SendBars needs once the frame has
    // been taken out.
    bar_ = bar;
    BuildKeyRows();
    UpdateKeyRows();
}

void DlgHotKeyCal::Refresh()
{
    // Read into a local so that a failed read leaves the page on the bar it had; the rows are
    // redrawn either way.
    HotKeyBar read;
    if (const int r = OnDevice([&] { return ReadHotKeyBar(index_, read); }))
        ShowStepFailed(this, r, kFrameNotRead);
    else
        bar_ = read;
    BuildKeyRows();
    UpdateKeyRows();
}

void DlgHotKeyCal::OnSwitch()
{
    // bar_ gets the new flag first because SayBarWrite sends bar_. The copy with the old flags is
    // what the page falls back to. Masking with FlagOn alone leaves the other flag bits as they
    // were.
    const uint8_t flags = bar_.flags;
    if (IsDlgButtonChecked(SwitchedOn))
        bar_.flags |= HotKeyBar::FlagOn;
    else
        bar_.flags &= uint8_t(~HotKeyBar::FlagOn);
    HotKeyBar before = bar_;
    before.flags = flags;
    SayBarWrite(before);
}

void DlgHotKeyCal::SayBarWrite(const HotKeyBar& before)
{
    // Expects the new values already in bar_ and the earlier bar in before. After a success it
    // returns without redrawing, which is left to the caller; after a failure it redraws before
    // the message, so that rows and switch already show the bar kept.
    const BarWrite w = OnDevice([&] { return SendHotKeyBarReadBack(bar_, index_); });
    if (w.held == BarHeld::Sent)
        return;
    // The page shows what the frame holds, or, not read back, the bar from before.
    bar_ = BarHeldAfter(w, bar_, before);
    UpdateKeyRows();
    SayBarNotWritten(this, w);
}

void DlgHotKeyCal::EditHotKey(int k)
{
    if (k < 0 || k >= HotKeyBar::MaxKeys || !chooseChord)
        return;
    // This reference stays good through SayBarWrite, which assigns to bar_ in place and does not
    // move it.
    HotKeyEntry& e = bar_.keys[size_t(k)];
    std::array<uint8_t, 4> codes = e.codes;
    const std::array<uint8_t, 4> before = codes;
    chooseChord(codes);
    // Copied after the choice and before the new codes go in, so it is the bar to fall back to if
    // the write fails.
    const HotKeyBar held = bar_;
    e.codes = codes;
    // An unchanged chord, as after Cancel, sends nothing. After a write, codes that differ from
    // the chosen ones mean the page fell back to another bar, which SayBarWrite has already drawn.
    if (codes != before) {
        SayBarWrite(held);
        if (bar_.keys[size_t(k)].codes != codes)
            return;
    }
    UpdateKeyRows();
}

bool DlgHotKeyCal::PreTranslateKeyDown(int key, bool)
{
    // Escape and Enter must not close the hot-key dialog around the page.
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void DlgHotKeyCal::OnRelocate()
{
    // The same button starts and ends a capture. The second press kills the timer before
    // FinishRelocation, whose question would otherwise stay open with ticks still sampling behind
    // it, and works with the points taken so far.
    if (Relocating()) {
        SetDlgItemText(Relocate, T(103012, "重定位快捷键栏"));
        KillTimer(RelocationTimer);
        FinishRelocation();
        return;
    }
    SetDlgItemText(Relocate, T(103013, "完成快捷键栏定位"));
    sampler_ = ContactSampler(HotKeyBar::MaxKeys);
    // OnTimer overwrites keyCount with the number of points so far; this copy brings the old count
    // back when the capture comes to nothing.
    savedCount_ = bar_.keyCount;
    SetTimer(RelocationTimer, 50);
}

void DlgHotKeyCal::OnTimer(int id)
{
    // Static, so the pages share it: while one page waits for the frame, a tick of another page is
    // skipped too.
    static bool busy = false;
    const TickGuard tick(busy);
    if (id != RelocationTimer || !tick.entered())
        return;
    std::array<uint8_t, 64> report{};
    const bool ok = OnDevice([&] { return ReadTouchReport(report); });
    // The guard still holds while the removal box is up, so ticks arriving before KillTimer do not
    // start a second read. The old count then comes back, as no capture was finished.
    if (!ok && SaidRemoved(this)) {
        KillTimer(RelocationTimer);
        SetDlgItemText(Relocate, T(103012, "重定位快捷键栏"));
        bar_.keyCount = uint8_t(savedCount_);
        UpdateKeyRows();
        if (auto* p = control<QProgressBar>(Progress))
            p->setValue(0);
        return;
    }
    switch (sampler_.Step(report, ok)) {
    case ContactSampler::Event::FirstContact: Beep(1200, 50); break;
    case ContactSampler::Event::PointDone: Beep(1000, 100); break;
    case ContactSampler::Event::None: break;
    }
    // Makes the rows follow the capture: after three points the page shows three keys, still with
    // their earlier chords.
    bar_.keyCount = uint8_t(sampler_.Count());
    // Idle grows by 2 per 50 ms tick. From 0, if Step() does not change it, it reaches 1002 after
    // 501 ticks, so the capture ends by itself after about 25 seconds. The points taken until then
    // are still offered for saving.
    if (sampler_.Idle() > 1000 || sampler_.Done()) {
        KillTimer(RelocationTimer);
        SetDlgItemText(Relocate, T(103012, "重定位快捷键栏"));
        FinishRelocation();
    } else {
        sampler_.Idle() += 2;
    }
    UpdateKeyRows();
    if (auto* p = control<QProgressBar>(Progress))
        p->setValue(std::min(sampler_.Idle(), 1000));
}

void DlgHotKeyCal::FinishRelocation()
{
    // The geometry goes into a copy, so a failed computation or a No to the question leaves bar_
    // unchanged but for keyCount, which both paths put back.
    HotKeyBar scratch = bar_;
    if (!ComputeBarGeometry(scratch, sampler_.Points())) {
        bar_.keyCount = uint8_t(savedCount_);
        UpdateKeyRows();
        return;
    }
    const QString question = T(103015, "已完成") + QString::number(sampler_.Count()) + T(103016, "个快捷键的设定，是否保存？");
    if (ui::MessageBox(this, question, T(103017, "保存选项"), ui::MB_YESNO) == ui::IDYES) {
        // Relocation changed only the key count the page showed before it.
        HotKeyBar before = bar_;
        before.keyCount = uint8_t(savedCount_);
        bar_ = scratch;
        SayBarWrite(before);
    } else {
        bar_.keyCount = uint8_t(savedCount_);
    }
    UpdateKeyRows();
}

// ---- DlgHotKeyConfig

namespace {

ui::DialogTemplate HotKeyConfigTemplate()
{
    using ui::Kind;
    return {133, "快捷键设定", 0, 0,
            {{1077, Kind::Tab, ""}, {1078, Kind::PushButton, "将设定保存到文件"},
             {1079, Kind::PushButton, "从文件加载设定", {}, ui::SameRow},
             {1171, Kind::PushButton, "清除所有快捷键", {}, ui::SameRow},
             {1002, Kind::PushButton, "快捷键测试", {}, ui::SameRow},
             {ui::IDOK, Kind::DefPushButton, "退出"}}};
}

} // namespace

DlgHotKeyConfig::DlgHotKeyConfig(QWidget* parent) : ui::Dialog(HotKeyConfigTemplate(), parent)
{
    OnCommand(Save, [this] { SaveHotKeyFile(); });
    OnCommand(Load, [this] { LoadHotKeyFile(); });
    OnCommand(ClearAll, [this] { ClearAllHotKeys(); });
    OnCommand(KeyTest, [this] { DlgHotkeyTest(this).DoModal(); });
    // ShowPage sets the index that is already current here. QTabWidget signals real changes only,
    // so this does not call itself again.
    OnNotify(Tabs, ui::Notify::Changed, [this] {
        if (auto* tw = control<QTabWidget>(Tabs))
            ShowPage(tw->currentIndex());
    });
}

bool DlgHotKeyConfig::OnInitDialog()
{
    SetWindowText(T(100011, "快捷键设定"));
    SetDlgItemText(Save, T(103018, "将设定保存到文件"));
    SetDlgItemText(Load, T(103019, "从文件加载设定"));
    SetDlgItemText(ClearAll, T(103022, "清除所有快捷键"));
    SetDlgItemText(KeyTest, T(100203, "快捷键测试"));
    SetDlgItemText(ui::IDOK, T(80001, "退出"));
    auto* tw = control<QTabWidget>(Tabs);
    if (tw)
        tw->setUsesScrollButtons(false); // the window is as wide as the four tabs
    for (int i = 0; i < 4; ++i) {
        // addTab hands the page to the tab widget, which then owns it; pages_ keeps plain pointers
        // for refreshing and must not delete them.
        auto* page = new DlgHotKeyCal(i);
        page->Create(tw);
        pages_[size_t(i)] = page;
        if (tw)
            tw->addTab(page, T(103010, "快捷键栏") + QString::number(i + 1));
    }
    ShowPage(0);
    return true;
}

void DlgHotKeyConfig::ShowPage(int i)
{
    // QTabWidget reports -1 when it has no current tab; that and other indexes out of range are
    // ignored.
    if (auto* tw = control<QTabWidget>(Tabs); tw && i >= 0 && i < tw->count())
        tw->setCurrentIndex(i);
}

void DlgHotKeyConfig::RefreshPages()
{
    for (auto* p : pages_)
        if (p)
            p->Refresh();
}

void DlgHotKeyConfig::SaveHotKeyFile()
{
    // The bars are read before a name is asked for, so an unreadable frame is reported first and
    // no file is touched.
    HckImage image{};
    int failed = 0;
    if (int r = OnDevice([&] { return ReadAllBars(image, failed); })) {
        ShowErrorBox(this, r);
        return;
    }
    const QString chosen = ui::prompter().GetSaveFileName(this, "SaveFile", QString(), "SaveFile(*.hck)");
    if (chosen.isEmpty())
        return;
    const std::string path = WithHckExtension(QFile::encodeName(chosen).toStdString());
    if (const int err = WriteHckFile(path, image)) {
        ShowFileNotWrittenBox(this, QFile::decodeName(path.c_str()), err);
        return;
    }
    ShowDoneBox(this);
}

void DlgHotKeyConfig::LoadHotKeyFile()
{
    const QString chosen = ui::prompter().GetOpenFileName(this, "Open", QString(), "(*.hck)");
    if (chosen.isEmpty())
        return;
    HckImage image{};
    // Nothing has been sent at this point, so a file that does not read as Ok leaves the frame as
    // it is.
    if (ReadHckFile(QFile::encodeName(chosen).toStdString(), image) != HckRead::Ok) {
        ShowErrorBox(this, 0);
        return;
    }
    SendBars(image);
}

void DlgHotKeyConfig::ClearAllHotKeys()
{
    // Goes the same way as a loaded file, so a clear that fails part way is put back and reported
    // alike.
    const HckImage zeros{};
    SendBars(zeros);
}

void DlgHotKeyConfig::SendBars(const HckImage& image)
{
    // The bars as the frame holds them first: a bar that fails puts the
    // ones sent before it back, so the frame never holds half a file.
    HckImage before{};
    int failed = 0;
    bool restored = true;
    // Without this copy there would be nothing to put back, so a failed read ends here before the
    // first write.
    int r = OnDevice([&] { return ReadAllBars(before, failed); });
    if (r != 0) {
        ShowStepFailed(this, r, kFrameNotRead);
        return;
    }
    bool mayHold = false;
    r = OnDevice([&] { return SendAllBars(image, failed, &before, &restored, &mayHold); });
    // FrameGone() comes last because it queries the device; success, a completed put-back, a busy
    // frame and a cancelled wait are ruled out first, as none of them points to a removal.
    if (r != 0 && !restored && r != kFrameBusyStatus && r != kFrameWaitCancelledStatus && FrameGone()) {
        // Taken out mid-way: one box says which bars went, and the pages show
        // them so rather than each saying that its read failed.
        ui::MessageBox(this, Ui(FillNumbers(TextOr(kBarsCutByRemoval), {failed + 1, r, failed + 1})), QString(),
                       ui::MB_ICONERROR | ui::MB_OK);
        // failed counts from 0 and the message from 1. With failed = 2 the box names bar 3, pages
        // 1 and 2 show the new bars, and pages 3 and 4 the ones from before.
        for (int i = 0; i < 4; ++i)
            if (DlgHotKeyCal* page = pages_[size_t(i)])
                page->Show(HotKeyBar::Read(std::span<const uint8_t, HotKeyBar::Size>(
                    (i < failed ? image : before).data() + HotKeyBar::Size * size_t(i), HotKeyBar::Size)));
        return;
    }
    // Comes before the other messages because mayHold is set only when the put-back failed too;
    // saying just that the bars were not put back would hide that the content of one is unknown.
    if (r != 0 && mayHold) {
        ShowStepFailed(this, r, kBarMayHold);
    } else if (r != 0) {
        const std::string text = FillNumbers(TextOr(restored ? kBarsPutBack : kBarsNotPutBack), {failed + 1, r});
        ui::MessageBox(this, Ui(WithFrameReason(text, r)), QString(), ui::MB_ICONERROR | ui::MB_OK);
    }
    // Reached after success as well as failure: the pages read the frame again instead of assuming
    // what was sent.
    RefreshPages();
}

// ---- DlgHotKeyQuickSet

namespace {

ui::DialogTemplate QuickSetTemplate()
{
    using ui::Kind;
    return {134, "快捷键", 0, 0,
            {{1105, Kind::Frame, ""}, {1080, Kind::Static, "", {}, ui::Hidden}, {1081, Kind::Progress, ""},
             {1002, Kind::PushButton, "标定快捷键1"}, {1003, Kind::PushButton, "标定快捷键2"},
             {1004, Kind::PushButton, "标定快捷键3"}, {1012, Kind::PushButton, "标定快捷键4"},
             {1011, Kind::PushButton, "详细设定"}, {1092, Kind::PushButton, "快捷键测试"},
             {ui::IDOK, Kind::DefPushButton, "退出"}}};
}

} // namespace

DlgHotKeyQuickSet::DlgHotKeyQuickSet(QWidget* parent) : ui::Dialog(QuickSetTemplate(), parent)
{
    for (int i = 0; i < 4; ++i)
        OnCommand(BarButtons[i], [this, i] { StartCornerCapture(i); });
    OnCommand(Details, [this] {
        // Set before the dialog ends, since RunHotKeyDialogs asks details() as soon as DoModal
        // returns.
        details_ = true;
        EndDialog(ui::IDOK);
    });
    OnCommand(KeyTest, [this] { DlgHotkeyTest(this).DoModal(); });
}

bool DlgHotKeyQuickSet::OnInitDialog()
{
    SetWindowText(T(101006, "快捷键"));
    for (int i = 0; i < 4; ++i) {
        SetDlgItemText(BarButtons[i], T(103000, "标定快捷键") + QString::number(i + 1));
        ShowControl(BarButtons[i], false);
    }
    SetDlgItemText(Details, T(103001, "详细设定"));
    SetDlgItemText(KeyTest, T(100203, "快捷键测试"));
    SetDlgItemText(ui::IDOK, T(80001, "退出"));
    ShowControl(Prompt, false);
    if (auto* p = control<QProgressBar>(Progress))
        p->setRange(0, 1000);
    bars_.fill(0);
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // A window onto this bar's bytes in bars_: bar 2 starts at twice HotKeyBar::Size. The
        // bytes stay there as the starting point for a later corner capture.
        std::span<uint8_t, HotKeyBar::Size> raw(bars_.data() + HotKeyBar::Size * size_t(i), HotKeyBar::Size);
        const bool ok = OnDevice([&] { return VZ_Fct_GetHotKeyBar(raw.data(), i); }) == 0;
        // A bar that could not be read is treated like one not configured: its button stays
        // hidden. If that leaves no button, the dialog ends at once and the tabbed one opens.
        const bool show = ok && HotKeyBar::Read(raw).Configured();
        ShowControl(BarButtons[i], show);
        any = any || show;
    }
    if (!any) {
        details_ = true;
        EndDialog(ui::IDOK);
    }
    return true;
}

void DlgHotKeyQuickSet::StartCornerCapture(int i)
{
    // Pressing another bar's button during a capture replaces both the target and the sampler, so
    // a corner already taken is dropped and the new bar starts at its first.
    bar_ = i;
    sampler_ = ContactSampler(2);
    SetDlgItemText(Prompt, T(103002, "请点击第一个快捷键角落位置"));
    ShowControl(Prompt, true);
    // The narrow dialog grows to show the whole prompt.
    if (auto* label = control<QLabel>(Prompt))
        label->setWordWrap(true);
    adjustSize();
    SetTimer(CaptureTimer, 100);
}

void DlgHotKeyQuickSet::OnTimer(int id)
{
    static bool busy = false;
    const TickGuard tick(busy);
    if (id != CaptureTimer || !tick.entered())
        return;
    std::array<uint8_t, 64> report{};
    const bool ok = OnDevice([&] { return ReadTouchReport(report); });
    if (!ok && SaidRemoved(this)) {
        KillTimer(CaptureTimer);
        ShowControl(Prompt, false);
        if (auto* p = control<QProgressBar>(Progress))
            p->setValue(0);
        return;
    }
    const auto ev = sampler_.Step(report, ok);
    qCDebug(lcCapture, "获取报告:%02x,%02x,%02x,%02x,%02x,%02x,%02x", report[0], report[1], report[2], report[3],
            report[4], report[5], report[6]);
    if (ev == ContactSampler::Event::FirstContact)
        Beep(1200, 50);
    // This also runs for the second corner, but the branch for a finished capture hides the prompt
    // within the same tick.
    if (ev == ContactSampler::Event::PointDone) {
        Beep(1000, 50);
        SetDlgItemText(Prompt, T(103003, "请点击最后一个快捷键角落位置"));
    }
    // Running out of time is checked first and sends nothing. At 2 per 100 ms tick, the count
    // passes 1000 from 0 after about 50 seconds if Step() leaves it alone.
    if (sampler_.Idle() >= 1001) {
        KillTimer(CaptureTimer);
        ShowControl(Prompt, false);
    } else if (!sampler_.Done()) {
        sampler_.Idle() += 2;
    } else {
        // Stopped before the write and its boxes, so no further tick samples while they are up.
        KillTimer(CaptureTimer);
        ShowControl(Prompt, false);
        std::span<uint8_t, HotKeyBar::Size> raw(bars_.data() + HotKeyBar::Size * size_t(bar_), HotKeyBar::Size);
        HotKeyBar bar = HotKeyBar::Read(raw);
        const auto p = sampler_.Points();
        // A result other than 0 means the corners were not applied; it is shown, and neither the
        // frame nor the bytes in bars_ change.
        if (int r = ApplyCorners(bar, p[0], p[1])) {
            ShowErrorBox(this, r);
        } else {
            // A lost answer is read back: a bar the frame took is done. The
            // next capture of this bar starts from what the frame holds.
            const BarWrite w = OnDevice([&] { return SendHotKeyBarReadBack(bar, bar_); });
            // The old bar is decoded from raw before raw is overwritten. When the frame's content
            // is unknown, that same bar is written back, so bars_ keeps the last one known.
            BarHeldAfter(w, bar, HotKeyBar::Read(raw)).Write(raw);
            if (w.held == BarHeld::Sent)
                ShowDoneBox(this);
            else
                SayBarNotWritten(this, w);
        }
    }
    if (auto* p = control<QProgressBar>(Progress))
        p->setValue(std::min(sampler_.Idle(), 1000));
}

void RunHotKeyDialogs(QWidget* owner)
{
    DlgHotKeyQuickSet quick(owner);
    quick.DoModal();
    // The quick dialog has closed by now but is still in scope, so its choice can be read. Leaving
    // it any other way opens nothing more.
    if (quick.details())
        DlgHotKeyConfig(owner).DoModal();
}

} // namespace korvane
