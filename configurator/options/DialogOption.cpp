/*
 * Shows the options a frame holds and sends each change to it at once. A handler copies model_,
 * sets the new value and calls Commit, which writes, reads back where the outcome is unclear, and
 * leaves it to Applied to redraw the controls and say what failed. The generation has to be read
 * first, because it decides which controls, fields and texts apply. A timer watches for the frame
 * going away and loads everything again once it answers. Calibration, tests and other tools open
 * from the same dialog.
 */
#include "DialogOption.h"
#include "AppTexts.h"
#include "FrameStatus.h"
#include "ui/DeviceWorker.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "DialogCalMove.h"
#include "DialogIndivdualStore.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "QuennetFrame.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/Prompter.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QScopedValueRollback>
#include <QSlider>
#include <QThread>
#include <array>
#include <functional>

namespace korvane {

namespace {

QString T(int id, const char* builtIn) { return Ui(TextOr(id, builtIn)); }

// One template serves both frame generations: it holds the controls of either, and
// ApplyGenerationLayout later shows one set. The ids are used as plain numbers again in FormRows,
// the step-button loop and TranslateTexts, so renumbering one means changing it there too.
ui::DialogTemplate OptionTemplate()
{
    using ui::Kind;
    // Three columns: orientation and work mode; pen-down and scaling; the
    // rest. A label shares the row of the field it names.
    constexpr unsigned Row = ui::SameRow;
    return {129, "高级选项", 0, 0,
            {
                {1132, Kind::GroupBox, "坐标"},
                {1018, Kind::CheckBox, "交换X,Y轴"}, {1019, Kind::CheckBox, "X轴翻转"}, {1021, Kind::CheckBox, "Y轴翻转"},
                {1214, Kind::Static, ""}, {1028, Kind::CheckBox, "关闭细笔模式"},
                {1212, Kind::PushButton, "旋转"}, {1213, Kind::PushButton, "翻转", {}, Row},
                {1133, Kind::GroupBox, "工作模式"},
                {1006, Kind::Radio, "多点触摸模式", {}, ui::Group}, {1007, Kind::Radio, "WinInk模式"},
                {1020, Kind::Radio, "鼠标模式"},
                {1139, Kind::GroupBox, "落笔优化", {}, ui::NewColumn},
                {1099, Kind::Trackbar, ""}, {1015, Kind::Static, "0", {}, Row},
                {1141, Kind::Static, "鼠标模式右键时间(秒)："}, {1008, Kind::Trackbar, ""}, {1009, Kind::Static, "2", {}, Row},
                {1134, Kind::Static, "缩放"},
                {1135, Kind::Static, "长边缩放(除4096)"}, {1094, Kind::Edit, "", {}, Row},
                {1084, Kind::PushButton, "--", {}, Row}, {1085, Kind::PushButton, "++", {}, Row},
                {1136, Kind::Static, "长边偏移(2048为中点)"}, {1095, Kind::Edit, "", {}, Row},
                {1086, Kind::PushButton, "--", {}, Row}, {1087, Kind::PushButton, "++", {}, Row},
                {1137, Kind::Static, "短边缩放(除4096)"}, {1096, Kind::Edit, "", {}, Row},
                {1088, Kind::PushButton, "--", {}, Row}, {1089, Kind::PushButton, "++", {}, Row},
                {1138, Kind::Static, "短边偏移(2048为中点)"}, {1097, Kind::Edit, "", {}, Row},
                {1090, Kind::PushButton, "--", {}, Row}, {1091, Kind::PushButton, "++", {}, Row},
                {1219, Kind::Static, "串口直径缩放(%)"}, {1217, Kind::Edit, "", {}, Row},
                {1220, Kind::Static, "USB直径缩放(%)"}, {1218, Kind::Edit, "", {}, Row},
                {1222, Kind::Static, "串口直径"}, {1221, Kind::Edit, "", {}, Row},
                {1223, Kind::Static, "USB直径"}, {1224, Kind::Edit, "", {}, Row},
                {1140, Kind::GroupBox, "其他", {}, ui::NewColumn},
                {1120, Kind::CheckBox, "调试软件自动关闭触摸"},
                {1142, Kind::Static, "校准点数"},
                {1075, Kind::Static, "横边"}, {1010, Kind::Trackbar, "", {}, Row}, {1072, Kind::Static, "2", {}, Row},
                {1076, Kind::Static, "纵边"}, {1022, Kind::Trackbar, "", {}, Row}, {1073, Kind::Static, "2", {}, Row},
                {1143, Kind::Static, "合计点数"}, {1074, Kind::Static, "4", {}, Row},
                {1126, Kind::PushButton, "串口设定"},
                {1012, Kind::PushButton, "九点校准"}, {1016, Kind::PushButton, "校准", {}, Row},
                {1023, Kind::PushButton, "重置校准", {}, Row}, {1017, Kind::PushButton, "重置校准", {}, Row},
                {1029, Kind::PushButton, "细调"}, {1030, Kind::PushButton, "详细设定", {}, Row},
                {1123, Kind::PushButton, "校准参数从设备导出到文件"}, {1122, Kind::PushButton, "校准参数从文件导入到设备"},
                {1341, Kind::Static, ""},
                {1002, Kind::PushButton, "双击优化", {}, ui::Hidden}, {1003, Kind::PushButton, "Tablet PC设置", {}, ui::Hidden},
                {1004, Kind::PushButton, "笔和触摸", {}, ui::Hidden},
                {1092, Kind::PushButton, "快捷键测试"}, {1014, Kind::PushButton, "直径测试", {}, Row},
                {1013, Kind::PushButton, "个性化存储"}, {1226, Kind::PushButton, "工厂设定", {}, Row},
                {1125, Kind::ComboList, ""},
                {ui::IDOK, Kind::DefPushButton, "退出"},
            }};
}

// Controls of one generation only.
constexpr int NewOnly[] = {1029, 1012, 1023, 1341, 1219, 1220, 1217, 1218, 1030};
// An id in neither list keeps the template's visibility, such as the hidden 1002 to 1004. A
// control meant for one generation must be entered in its list, or it shows on both.
constexpr int OldOnly[] = {1008, 1141, 1009, 1222, 1221, 1223, 1224, 1010, 1075, 1072, 1074, 1143, 1022, 1076,
                           1073, 1016, 1017, 1142, 1134, 1135, 1094, 1084, 1085, 1136, 1137, 1138, 1095, 1096,
                           1097, 1086, 1087, 1088, 1089, 1090, 1091};

// A negative pos changes the range only. Signals are blocked so that a slider moved by the program
// does not look like one moved by the user.
void SetSlider(ui::Dialog& d, int id, int lo, int hi, int pos)
{
    if (auto* s = d.control<QSlider>(id)) {
        const QSignalBlocker block(s);
        s->setRange(lo, hi);
        if (pos >= 0)
            s->setValue(pos);
    }
}

// A missing slider reads as 0, which OnRightClick takes as a reason to stop.
int SliderPos(const ui::Dialog& d, int id)
{
    auto* s = d.control<QSlider>(id);
    return s ? s->value() : 0;
}

// Blank, non-numeric or overflowing text reads as 0, so a caller cannot tell it from a typed 0. A
// minus sign is accepted, so negative values must be handled by the caller.
long EditNumber(const ui::Dialog& d, int id)
{
    bool ok = false;
    const long v = d.GetDlgItemText(id).trimmed().toLong(&ok);
    return ok ? v : 0;
}

// The layout among root's that holds item directly.
QLayout* Holder(QLayout* root, const std::function<bool(QLayoutItem*)>& is)
{
    // Depth first. An item is tested before its sub-layout is searched, so the same walk finds the
    // row of a widget and, in a second pass, the column that holds this row.
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* it = root->itemAt(i);
        if (is(it))
            return root;
        if (QLayout* sub = it->layout())
            if (QLayout* found = Holder(sub, is))
                return found;
    }
    return nullptr;
}

// Consecutive rows of a label, its field and buttons become one grid, so the
// fields form a column of one width whatever the labels' language.
void FormRows(ui::Dialog& d, std::initializer_list<std::array<int, 4>> rows)
{
    QWidget* first = d.control(rows.begin()->at(0));
    QLayout* root = first && first->parentWidget() ? first->parentWidget()->layout() : nullptr;
    if (!root)
        return;
    QGridLayout* grid = nullptr;
    int r = 0;
    for (const auto& ids : rows) {
        QWidget* label = d.control(ids[0]);
        auto* row = qobject_cast<QBoxLayout*>(Holder(root, [label](QLayoutItem* it) { return it->widget() == label; }));
        const auto holdsRow = [row](QLayoutItem* it) { return it->layout() == row; };
        // A null row would match the first plain widget item, whose layout() is null too, so the
        // column is sought only for a row that was found.
        auto* column = row ? qobject_cast<QBoxLayout*>(Holder(root, holdsRow)) : nullptr;
        if (!column)
            return;
        // The grid takes the place of the first row. indexOf has to run while that row is still in
        // the column.
        if (!grid) {
            grid = new QGridLayout;
            column->insertLayout(column->indexOf(row), grid);
        }
        // Id 0 stands for an empty cell, as in the diameter rows, which have no step buttons.
        for (int c = 0; c < 4; ++c)
            if (QWidget* w = ids[size_t(c)] ? d.control(ids[size_t(c)]) : nullptr) {
                row->removeWidget(w);
                grid->addWidget(w, r, c);
            }
        // removeItem only unlinks the row, so it is deleted here. Deleting a layout does not
        // delete its widgets, and these have already moved to the grid.
        column->removeItem(row);
        delete row;
        ++r;
    }
    // Room for five digits in every field.
    for (const auto& ids : rows)
        if (QWidget* f = d.control(ids[1]))
            f->setMinimumWidth(f->fontMetrics().horizontalAdvance("00000") + 16);
}

} // namespace

// Regroups the rows and ties each control to its handler; the frame is not read before
// OnInitDialog. Handlers reach controls by id, so the new grid makes no difference to them.
DialogOption::DialogOption(QWidget* parent) : ui::Dialog(OptionTemplate(), parent)
{
    FormRows(*this, {{1135, 1094, 1084, 1085}, {1136, 1095, 1086, 1087}, {1137, 1096, 1088, 1089},
                     {1138, 1097, 1090, 1091}, {1219, 1217, 0, 0}, {1220, 1218, 0, 0}, {1222, 1221, 0, 0},
                     {1223, 1224, 0, 0}});
    for (int id : {SwapXY, FlipX, FlipY})
        OnCommand(id, [this] { OnAxisBox(); });
    OnCommand(ThinPenOff, [this] { OnThinPen(); });
    for (int id : {int(RadioMultiTouch), int(RadioSecond), int(RadioMouse)})
        OnCommand(id, [this, id] { OnWorkMode(id); });
    OnCommand(Rotate, [this] { OnRotateOrFlip(true); });
    OnCommand(Mirror, [this] { OnRotateOrFlip(false); });
    OnNotify(PenDown, ui::Notify::Released, [this] { OnPenDown(); });
    OnNotify(RightClick, ui::Notify::Released, [this] { OnRightClick(); });
    OnNotify(GridColumns, ui::Notify::Released, [this] { OnGrid(GridColumns); });
    OnNotify(GridRows, ui::Notify::Released, [this] { OnGrid(GridRows); });
    OnNotify(LongScaleEdit, ui::Notify::Changed, [this] { OnScaleEdit(LongScaleEdit, field::LongScale); });
    OnNotify(LongOffsetEdit, ui::Notify::Changed, [this] { OnScaleEdit(LongOffsetEdit, field::LongOffset); });
    OnNotify(ShortScaleEdit, ui::Notify::Changed, [this] { OnScaleEdit(ShortScaleEdit, field::ShortScale); });
    OnNotify(ShortOffsetEdit, ui::Notify::Changed, [this] { OnScaleEdit(ShortOffsetEdit, field::ShortOffset); });
    const int edits[4] = {LongScaleEdit, LongOffsetEdit, ShortScaleEdit, ShortOffsetEdit};
    // The step buttons come in pairs from 1084 on, in the order of edits: i = 2 ties 1088 and 1089
    // to ShortScaleEdit. Reordering the array would make the buttons step another field.
    for (int i = 0; i < 4; ++i) {
        OnCommand(1084 + 2 * i, [this, e = edits[i]] { OnStep(e, -1); });
        OnCommand(1085 + 2 * i, [this, e = edits[i]] { OnStep(e, +1); });
    }
    // Both pairs of edits map to the same two fields; OnPenEdit lets only the pair of the present
    // generation through.
    OnNotify(SerialScaleEdit, ui::Notify::Changed, [this] { OnPenEdit(SerialScaleEdit, field::SerialPen); });
    OnNotify(UsbScaleEdit, ui::Notify::Changed, [this] { OnPenEdit(UsbScaleEdit, field::UsbPen); });
    OnNotify(SerialDiameterEdit, ui::Notify::Changed, [this] { OnPenEdit(SerialDiameterEdit, field::SerialPen); });
    OnNotify(UsbDiameterEdit, ui::Notify::Changed, [this] { OnPenEdit(UsbDiameterEdit, field::UsbPen); });
    // Kept in the program's settings, not in the frame; LoadControls reads the same number back.
    OnCommand(AutoTouchOff, [this] { WriteSetting(IsDlgButtonChecked(AutoTouchOff) ? "1" : "0", 8010); });
    // The tests show what the frame's touches give, nothing while they are
    // off: a test opens only once the touch output is on, else the box says
    // why (a frame that another program holds: busy).
    const auto touchOn = [this] {
        const KorvaneOutcome on = dev([] { return OptionsModel::EnableTouchForTest(); });
        if (!on.ok())
            ShowStepFailed(this, on.result, on.restored ? kTouchOnFailed : kChangeNotPutBack);
        return on.ok();
    };
    OnCommand(HotKeyTest, AsTool([this, touchOn] {
        if (touchOn())
            DlgHotkeyTest(this).DoModal();
    }));
    OnCommand(WidthTest, AsTool([this, touchOn] {
        if (!touchOn())
            return;
        // A tool that was not installed is passed over without a word.
        if (Tools().penWidthTest)
            Tools().penWidthTest(this);
        unsetCursor();
    }));
    OnCommand(Store, AsTool([this] { DialogIndivdualStore(Frame(), this).DoModal(); }));
    OnCommand(Calibrate9, AsTool([this] {
        // The generation is asked of the frame at this moment rather than taken from model_.
        uint8_t isNew = 0;
        if (const int r = dev([&] { return VZ_IsNewVersion(&isNew); })) {
            ShowStepFailed(this, r, kFrameNotRead);
            return;
        }
        if (isNew) {
            QuennetCalDevice device;
            // Every outcome was said by the screen and its boxes, and this
            // dialog shows nothing that a calibration changes.
            (void)RunCalibration(this, device, 9, 0, 0, KorvaneCalEnv());
        }
    }));
    OnCommand(CalibrateOld, AsTool([this] {
        // Preset the other way round from the nine-point handler: in both, a query that left the
        // value alone would start nothing.
        uint8_t isNew = 1;
        if (const int r = dev([&] { return VZ_IsNewVersion(&isNew); })) {
            ShowStepFailed(this, r, kFrameNotRead);
            return;
        }
        if (!isNew) {
            // The nine-point handler passes 9 and no grid; here the count is 0 and the two sliders
            // give the grid.
            QuennetCalDevice device;
            // As above: said on the screen, nothing here to show again.
            (void)RunCalibration(this, device, 0, SliderPos(*this, GridColumns), SliderPos(*this, GridRows),
                                 KorvaneCalEnv());
        }
    }));
    OnCommand(ResetCalNew, AsTool([this] { OnResetCalibration(false); }));
    OnCommand(ResetCalOld, AsTool([this] { OnResetCalibration(true); }));
    OnCommand(CalMove, AsTool([this] {
        QuennetCalDevice device;
        DialogCalMove(device, this, KorvaneCalEnv()).DoModal();
    }));
    OnCommand(WidthConfig, AsTool([this] {
        if (Tools().penWidthConfig)
            Tools().penWidthConfig(this);
    }));
    OnCommand(FactorySet, AsTool([this] {
        if (Tools().factoryPresets)
            Tools().factoryPresets(this);
    }));
    OnCommand(Serial, AsTool([this] { OnSerial(); }));
    OnCommand(ExportCal, AsTool([this] { OnExportCal(); }));
    OnCommand(ImportCal, AsTool([this] { OnImportCal(); }));
    OnNotify(Language, ui::Notify::Changed, [this] { OnLanguage(); });
}

// The order matters: the generation picks the fields that LoadControls shows, and the timer starts
// last, so no tick meets half-loaded controls. A failure ends the dialog and still returns true.
bool DialogOption::OnInitDialog()
{
    // The generation unknown, no control could show what the frame holds.
    if (const int r = dev([&] { return model_.ReadGeneration(); })) {
        ShowStepFailed(parentWidget(), r, kFrameNotRead);
        EndDialog(ui::IDOK);
        return true;
    }
    if (const int r = LoadControls()) {
        // Not shown yet: the box belongs to the opener. It says why the
        // dialog does not open: a frame taken out as removed.
        const bool gone = r != kFrameBusyStatus && r != kFrameWaitCancelledStatus &&
                          dev([] { return VZ_GetDevType(); }) == VZ_E_NO_DEVICE;
        ShowStepFailed(parentWidget(), r, gone ? kRemovedBeforeWrite : kFrameNotRead);
        EndDialog(ui::IDOK);
        return true;
    }
    SetupLanguage();
    // From here on OnTimer may read the frame after a change and say that it is gone.
    model_.ready = true;
    ApplyGenerationLayout();
    SetTimer(ReconnectTimer, 300);
    return true;
}

// Also run by OnTimer on reconnection. When the read fails its status is returned before any
// control is touched.
int DialogOption::LoadControls()
{
    if (const int r = dev([&] { return model_.Read(); }))
        return r;
    CheckDlgButton(AutoTouchOff, ContainsOne(ReadSetting(8010)) ? 1 : 0);
    // -1 leaves the position alone; ShowCopy sets it from the values read.
    SetSlider(*this, RightClick, 10, 50, -1);
    // The grid is not taken from the frame: each load puts the sliders back to 2 by 2.
    SetSlider(*this, GridColumns, 2, 8, 2);
    SetSlider(*this, GridRows, 2, 8, 2);
    ShowCopy();
    return 0;
}

// Puts model_ into the controls. Run from LoadControls it may also write to the frame, because the
// edit handlers called below commit a value that had to be corrected for display. Run from Applied
// it only draws: showingFrame_ makes those handlers return at once.
void DialogOption::ShowCopy()
{
    ShowOrientation(true);
    const int radio = RadioForWorkMode(model_.newGeneration, uint8_t(model_.Get(field::Mode)));
    for (int id : {int(RadioMultiTouch), int(RadioSecond), int(RadioMouse)})
        CheckDlgButton(id, id == radio ? 1 : 0);
    CheckDlgButton(ThinPenOff, korvane::ThinPenOff(uint8_t(model_.Get(field::Flags))) ? 1 : 0);
    SetSlider(*this, RightClick, 10, 50, RightClickPosition(uint8_t(model_.Get(field::RightClick))));
    // The corrected diameter goes into the model before the edits are filled, so OnPenEdit
    // compares the text with the value being shown.
    for (OptionField f : {field::SerialPen, field::UsbPen})
        model_.Set(f, ShownPenDiameter(model_.Get(f)));
    // Setting an edit raises its change handler, also when the text stays
    // the same: a shown value that differs from the block's is written.
    auto show = [this](int id, uint16_t v, auto handler) {
        SetDlgItemInt(id, v);
        // If the text did change, this is the handler's second run. After a successful write the
        // model already equals the edit, so nothing is sent again.
        handler();
    };
    // Only the edits of the present generation are filled; OnPenEdit would ignore the others.
    if (model_.newGeneration) {
        show(SerialScaleEdit, model_.Get(field::SerialPen), [this] { OnPenEdit(SerialScaleEdit, field::SerialPen); });
        show(UsbScaleEdit, model_.Get(field::UsbPen), [this] { OnPenEdit(UsbScaleEdit, field::UsbPen); });
    } else {
        show(SerialDiameterEdit, model_.Get(field::SerialPen), [this] { OnPenEdit(SerialDiameterEdit, field::SerialPen); });
        show(UsbDiameterEdit, model_.Get(field::UsbPen), [this] { OnPenEdit(UsbDiameterEdit, field::UsbPen); });
    }
    show(LongScaleEdit, ShownScale(model_.Get(field::LongScale)), [this] { OnScaleEdit(LongScaleEdit, field::LongScale); });
    show(LongOffsetEdit, ShownOffset(model_.Get(field::LongOffset)), [this] { OnScaleEdit(LongOffsetEdit, field::LongOffset); });
    show(ShortScaleEdit, ShownScale(model_.Get(field::ShortScale)), [this] { OnScaleEdit(ShortScaleEdit, field::ShortScale); });
    show(ShortOffsetEdit, ShownOffset(model_.Get(field::ShortOffset)), [this] { OnScaleEdit(ShortOffsetEdit, field::ShortOffset); });
    // The slider has ten positions to a level, so 57 shows as 5. The label is taken from the
    // slider, after its range has limited the value.
    SetSlider(*this, PenDown, 0, 100, PenDownPosition(uint8_t(model_.Get(field::PenDown))));
    SetDlgItemInt(PenDownLabel, SliderPos(*this, PenDown) / 10);
    SetDlgItemInt(RightClickLabel, SliderPos(*this, RightClick) / 10);
}

// Hands a read that was already made to WriteReadBack in the place of a write. The last callback
// answers false because a read has no wanted value to confirm, and the final false makes the box
// speak of reading, not of writing.
bool DialogOption::Applied(const OptionsModel& held, int status)
{
    // A failed read is tried once more when it may have reached the frame.
    return Applied(held, WriteReadBack([status] { return status; }, [&] { return dev([&] { return model_.Read(); }); },
                                       [] { return false; }),
                   false);
}

// Settles model_, the controls and the message after a write or a read. Without a read-back model_
// returns to held; with one it already has what Read fetched. The result is true when the frame
// holds the setting, so the caller may go on.
bool DialogOption::Applied(const OptionsModel& held, const WriteBack& w, bool write)
{
    // Plain success: model_ is what was sent, and there is nothing to redraw.
    if (w.status == 0 && !w.readBack)
        return true;
    if (!w.readBack)
        model_ = held;
    {
        // While this is true the edit handlers return at once. Without it ShowCopy could start a
        // new Commit from inside the one being settled. The former value comes back at the end of
        // the block, before a box opens.
        const QScopedValueRollback<bool> quiet(showingFrame_, true);
        ShowCopy();
    }
    if (w.status == 0)
        return true; // only the answer was lost: the frame holds the setting
    ShowStepFailed(this, w.status,
                   !write ? kFrameNotRead : w.holds == FrameHolds::Unknown ? kSettingNotReadBack : kSettingNotWritten);
    return false;
}

// The caller has already put the new value into model_ and passes the copy taken before that as
// held; a copy taken after it could not undo the change. With a field in checked the write goes
// through WriteChecked, otherwise through Write.
bool DialogOption::Commit(const OptionsModel& held, std::optional<OptionField> checked)
{
    // A read-back overwrites model_, so the wanted bytes are kept apart for the comparison. The
    // copies of both generations must match.
    const OptionsModel wanted = model_;
    const WriteBack w = WriteReadBack(
        [&] { return dev([&] { return checked ? model_.WriteChecked(*checked) : model_.Write(); }); },
        [&] { return dev([&] { return model_.Read(); }); },
        [&] { return model_.newCopy.bytes == wanted.newCopy.bytes && model_.oldCopy.bytes == wanted.oldCopy.bytes; });
    return Applied(held, w, true);
}

// Run again on reconnection, because ReadGeneration may then have given another answer than
// before.
void DialogOption::ApplyGenerationLayout()
{
    const bool isNew = model_.newGeneration;
    SetDlgItemText(RadioSecond, isNew ? T(100222, "WinInk模式") : T(100224, "MAC模式(仅用于单点触控)"));
    for (int id : NewOnly)
        ShowControl(id, isNew);
    for (int id : OldOnly)
        ShowControl(id, !isNew);
}

void DialogOption::SetupLanguage()
{
    auto* combo = control<QComboBox>(Language);
    // Without translations the built-in texts stay and the language choice is disabled.
    if (!TranslationsAvailable() || GetLanguageCount() <= 0) {
        EnableControl(Language, false);
        return;
    }
    if (combo) {
        // Filling a combo box moves its current index. Unblocked, that would run OnLanguage and
        // switch to the first entry before the real choice is set.
        const QSignalBlocker block(combo);
        combo->clear();
        for (int i = 0; i < GetLanguageCount(); ++i)
            combo->addItem(Ui(GetLanguageName(i)));
        combo->setCurrentIndex(GetCurrentLanguageIndex());
    }
    TranslateTexts();
    // A number above 0 in setting 8013 hides the Store button.
    if (LeadingNumber(ReadSetting(8013)) > 0)
        ShowControl(Store, false);
}

void DialogOption::TranslateTexts()
{
    // Two ids may share one text, as 1012 and 1016 do: they are the calibration buttons of
    // different generations, and only one of them shows. A control without an entry here does not
    // follow the language unless it is set separately below.
    static constexpr std::pair<int, int> keys[] = {
        {1002, 100200}, {1003, 100201}, {1004, 100202}, {1092, 100203}, {1132, 100210}, {1018, 100211},
        {1019, 100212}, {1021, 100213}, {1212, 100214}, {1213, 100215}, {1028, 100216}, {1133, 100220},
        {1006, 100221}, {1020, 100223}, {1030, 103001}, {1341, 100247}, {1029, 100249}, {1222, 100245},
        {1219, 100245}, {1223, 100246}, {1220, 100246}, {1134, 100230}, {1135, 100231}, {1136, 100232},
        {1137, 100233}, {1138, 100234}, {1139, 100240}, {1140, 100241}, {1141, 100242}, {1126, 100243},
        {1120, 100244}, {1142, 100250}, {1143, 100251}, {1075, 100252}, {1076, 100253}, {1012, 100254},
        {1016, 100254}, {1023, 100255}, {1017, 100255}, {1123, 100260}, {1122, 100261}, {1013, 100262},
        {1014, 100263}, {1226, 100292}};
    SetWindowText(Ui(GetUiText(100013)));
    SetDlgItemText(ui::IDOK, Ui(GetUiText(80001)));
    for (auto [id, key] : keys)
        SetDlgItemText(id, Ui(GetUiText(key)));
    // Kept out of the table because its text depends on the generation.
    SetDlgItemText(RadioSecond, Ui(GetUiText(model_.newGeneration ? 100222 : 100224)));
}

// Follows the connection from tick to tick: a failed type query clears connected, and a good one
// after that loads generation, values and layout again.
void DialogOption::OnTimer(int id)
{
    // Not while a command of this dialog waits: its tick would read into
    // the copies the worker is using.
    if (id != ReconnectTimer || deviceBusy_ > 0)
        return;
    // The type query below would not notice a frame taken out
    // (FrameChanges.h): after a change a read asks the frame itself.
    if (changes_.Take() && model_.ready)
        (void)dev([] {
            std::array<uint8_t, VZ_INFO_BLOCK_SIZE> info{};
            return VZ_GetInform(info.data());
        });
    // The device-type query opens only the frame the library still has as
    // the choice, after a failure too (an open would give that up and take
    // the first frame): the dialog never reaches another frame.
    if (const int type = dev([] { return VZ_GetDevType(); }); type < 0) {
        connected = false;
        if (type == VZ_E_NO_DEVICE && model_.ready && !saidGone_) {
            // Set before the box opens. Ticks go on while the box waits, and each would otherwise
            // open another.
            saidGone_ = true;
            ShowStepFailed(this, type, kChooseFrameAgain);
        }
        return;
    }
    // The frame answers again, so a later removal is announced anew.
    saidGone_ = false;
    if (!connected) {
        // Not known yet: the next tick asks again.
        if (dev([&] { return model_.ReadGeneration(); }) != 0 || LoadControls() != 0)
            return;
        // Reached only when both reads worked, so a reconnection that stopped halfway is tried
        // again on the next tick.
        connected = true;
        ApplyGenerationLayout();
    }
}

// setBoxes is false after the user's own click, when the boxes already show the new state and only
// the picture has to follow.
void DialogOption::ShowOrientation(bool setBoxes)
{
    const uint8_t axis = uint8_t(model_.Get(field::Axis));
    bitmap_ = OrientationBitmap(axis);
    // No bitmaps here: the picture names the mapping in words.
    const AxisBoxes b = BoxesOf(axis & 7);
    // Axes swapped with X flipped gives "X⇄Y ←X Y↓".
    SetDlgItemText(Picture, QStringLiteral("%1%2%3").arg(b.swap ? "X⇄Y " : "", b.flipX ? "←X " : "X→ ", b.flipY ? "↑Y" : "Y↓"));
    if (setBoxes) {
        const AxisBoxes boxes = BoxesOf(axis);
        CheckDlgButton(SwapXY, boxes.swap);
        CheckDlgButton(FlipX, boxes.flipX);
        CheckDlgButton(FlipY, boxes.flipY);
    }
}

// Takes the boxes of both fields into model_ without writing. A caller that commits must copy
// model_ first, or a failed write would have no earlier value to go back to.
void DialogOption::CollectOptionBoxes()
{
    const AxisBoxes b{IsDlgButtonChecked(SwapXY) != 0, IsDlgButtonChecked(FlipX) != 0, IsDlgButtonChecked(FlipY) != 0};
    model_.Set(field::Axis, CollectAxis(uint8_t(model_.Get(field::Axis)), b));
    model_.Set(field::Flags, CollectFlags(uint8_t(model_.Get(field::Flags)), IsDlgButtonChecked(ThinPenOff) != 0));
}

void DialogOption::OnAxisBox()
{
    const OptionsModel held = model_;
    CollectOptionBoxes();
    // On failure Applied has already redrawn both the boxes and the picture.
    if (Commit(held, field::Axis))
        ShowOrientation(false);
}

void DialogOption::OnThinPen()
{
    const OptionsModel held = model_;
    CollectOptionBoxes();
    Commit(held, field::Flags);
}

// The second radio button stands for a different mode on each generation, so the mapping needs
// newGeneration. After a failed write the redraw moves the selection back.
void DialogOption::OnWorkMode(int radio)
{
    const OptionsModel held = model_;
    model_.Set(field::Mode, WorkModeForRadio(model_.newGeneration, radio));
    Commit(held);
}

// Turns what the frame holds now, not what the dialog showed: the read replaces model_, and only
// then is held taken, so a failed write goes back to the frame's own value. If the read itself
// fails and cannot be repeated, shown is what remains.
void DialogOption::OnRotateOrFlip(bool rotate)
{
    CollectOptionBoxes();
    const OptionsModel shown = model_;
    // A block that could not be read is no ground to turn and write back.
    if (!Applied(shown, dev([&] { return model_.Read(); })))
        return;
    const OptionsModel held = model_;
    const uint8_t before = uint8_t(model_.Get(field::Axis));
    const uint8_t after = rotate ? RotateAxis(before) : FlipAxis(before);
    model_.Set(field::Axis, after);
    ShowOrientation(true);
    // An orientation that did not change is shown but not written.
    if (after != before)
        Commit(held);
}

void DialogOption::OnPenDown()
{
    const int level = SliderPos(*this, PenDown) / 10;
    SetDlgItemInt(PenDownLabel, level);
    // Moving from 52 to 57 stays on level 5, so nothing is sent.
    if (model_.Get(field::PenDown) != level) {
        const OptionsModel held = model_;
        model_.Set(field::PenDown, uint16_t(level));
        Commit(held);
    }
}

void DialogOption::OnRightClick()
{
    if (model_.newGeneration)
        return;
    // Positions 10 to 50 give 1 to 5 seconds. With that range 0 comes only from a missing slider.
    const int seconds = SliderPos(*this, RightClick) / 10;
    if (seconds == 0)
        return;
    SetDlgItemInt(RightClickLabel, seconds);
    if (model_.Get(field::RightClick) != seconds) {
        const OptionsModel held = model_;
        model_.Set(field::RightClick, uint16_t(seconds));
        Commit(held);
    }
}

// Nothing goes to the frame. The moved slider is stored under 8004 for columns or 8005 for rows,
// and the total is their product: 3 and 4 show 12. A calibration reads the sliders themselves when
// it starts.
void DialogOption::OnGrid(int id)
{
    const int columns = SliderPos(*this, GridColumns), rows = SliderPos(*this, GridRows);
    SetDlgItemInt(ColumnsLabel, columns);
    SetDlgItemInt(RowsLabel, rows);
    SetDlgItemInt(TotalLabel, columns * rows);
    WriteSetting(std::to_string(id == GridColumns ? columns : rows), id == GridColumns ? 8004 : 8005);
}

void DialogOption::OnScaleEdit(int id, OptionField f)
{
    // Only the short-side offset is kept for new-generation frames.
    if (showingFrame_ || (model_.newGeneration && id != ShortOffsetEdit))
        return;
    // The value is stored as 16 bits, so one outside 0 to 65535 would wrap; it stays in the edit
    // unwritten. An emptied edit counts as 0 and is written when the model holds something else.
    const long v = EditNumber(*this, id);
    if (v < 0 || v > 0xFFFF || model_.Get(f) == v)
        return;
    const OptionsModel held = model_;
    model_.Set(f, uint16_t(v));
    Commit(held);
}

// Writes nothing itself: setting the text raises the edit's change handler, which commits.
// Stepping up stops at 10240, but a larger typed value can still be stepped down, 20000 to 19999.
void DialogOption::OnStep(int edit, int delta)
{
    const long v = EditNumber(*this, edit);
    if ((delta < 0 && v <= 0) || (delta > 0 && v >= 10240))
        return;
    SetDlgItemInt(edit, int(v + delta));
}

void DialogOption::OnPenEdit(int id, OptionField f)
{
    // Each field has two edits, one for each generation. Filling or changing the one not in use
    // must not reach the frame.
    const bool newEdit = id == SerialScaleEdit || id == UsbScaleEdit;
    if (showingFrame_ || newEdit != model_.newGeneration)
        return;
    const long typed = EditNumber(*this, id);
    if (model_.Get(f) == typed)
        return;
    const OptionsModel held = model_;
    const uint16_t v = ClampPenValue(typed, model_.newGeneration);
    // The model is set before the limited value goes back into the edit. The change handler raised
    // by that finds text and model equal and returns, which leaves the one Commit below.
    model_.Set(f, v);
    if (v != typed)
        SetDlgItemInt(id, v);
    Commit(held);
}

// Returns true only when the frame is taken to have carried out the reset. false also covers the
// user's No and the old button on a new-generation frame, which ends without a box.
bool DialogOption::OnResetCalibration(bool oldButton)
{
    uint8_t isNew = 0;
    if (const int r = dev([&] { return VZ_IsNewVersion(&isNew); })) {
        ShowStepFailed(this, r, kFrameNotRead);
        return false;
    }
    if (oldButton && isNew)
        return false;
    // A question for Yes and No: the statement, then whether to go on.
    if (ui::MessageBox(this, JoinedSentences(T(100270, "当前操作将清空所有校准存储"), Ui(TextOr(kGoOnQuestion))),
                       T(80002, "清除提示"),
                       ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return false;
    // A lost answer may follow a reset the frame carried out: what it
    // holds, read back, decides what is said (and the exit status).
    const bool newGeneration = isNew != 0;
    // Stays empty when the read-back fails. An empty optional is unequal to any value, so the
    // check below cannot take a frame that was not read for a cleared one.
    std::optional<HeldCalibration> held;
    const WriteBack w = WriteReadBack([&] { return dev([] { return OptionsModel::ResetCalibration(); }); },
                                      [&] {
                                          // The device object lives inside the dev call, so only
                                          // the finished buffer comes out; its length and content
                                          // are judged afterwards.
                                          const CalRead read = dev([newGeneration] {
                                              QuennetCalDevice device;
                                              return ReadCalForExport(device, newGeneration);
                                          });
                                          const std::span<const uint8_t> got(read.buffer.data(), size_t(read.length));
                                          const int status = HeldStatus(read.status, got, newGeneration);
                                          if (status == 0)
                                              held = ClassifyCalRead(got, newGeneration);
                                          return status;
                                      },
                                      [&] { return held == HeldCalibration::None; });
    // The frame took the reset. Where that was learned by reading back, the box also gives the
    // number of the answer that came instead of success.
    if (w.holds == FrameHolds::Sent) {
        if (w.readBack)
            ui::MessageBox(this, Ui(FillNumbers(TextOr(kResetReadBackNone), {w.answer})), QString(), ui::MB_OK);
        else
            ui::MessageBox(this, T(100265, "配置完成"), QString(), ui::MB_OK);
        return true;
    }
    // Nothing sent (a busy frame and a cancelled wait have boxes of their
    // own), read back holding its calibration, or not read back.
    const UiText& said = w.holds == FrameHolds::Unknown ? kResetNotReadBack
                         : w.readBack                   ? kResetReadBackKept
                         : w.status == kFrameGoneStatus ? kRemovedBeforeWrite
                                                        : kFrameNotRead;
    ShowStepFailed(this, w.status, said);
    return false;
}

void DialogOption::OnExportCal()
{
    QuennetCalDevice device;
    // Each failure was said in its box and a written file needs no word; the
    // frame is only read.
    (void)ExportCalibrationFile(this, device, std::string(), KorvaneCalEnv());
}

void DialogOption::OnImportCal()
{
    const QString path = ui::prompter().GetOpenFileName(this, Ui(TextOr(kOpenFileTitle)), QString(),
                                                        QStringLiteral("(*.cal)"));
    // No file chosen ends the command before any device is involved.
    if (path.isEmpty())
        return;
    // encodeName gives the path in the bytes the file system uses, which the importer takes as a
    // plain string.
    QuennetCalDevice device;
    // What a failed upload left was said in its box; this dialog holds
    // nothing of the calibration to read again.
    (void)ImportCalibrationFile(this, device, QFile::encodeName(path).toStdString(), KorvaneCalEnv());
}

void DialogOption::OnSerial()
{
    if (Tools().serialProtocol)
        Tools().serialProtocol(this);
    // The values are read anew whether or not a tool ran. If that fails the dialog closes, since
    // its copy may no longer match the frame.
    if (const int r = dev([&] { return model_.Read(); })) {
        ShowIfFrameBusy(this, r);
        EndDialog(ui::IDOK);
    }
}

void DialogOption::OnLanguage()
{
    // The language is switched before the texts are fetched, because TranslateTexts asks for them
    // in the current one.
    if (auto* combo = control<QComboBox>(Language))
        SetCurrentLanguage(combo->currentIndex());
    TranslateTexts();
    QThread::msleep(10);
}

void InstallOptionsTools()
{
    // The dialog object lasts only as long as its DoModal call, so each opening reads the frame
    // afresh.
    Tools().options = [](CKorvaneDlg& owner) { DialogOption(&owner).DoModal(); };
}

} // namespace korvane
