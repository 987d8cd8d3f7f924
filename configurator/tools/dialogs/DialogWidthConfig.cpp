/*
 * Edits the pen-width fields, USB ids and protocol byte of a new-generation pair block. Opening
 * reads the whole control block from the frame and cuts the pair block out into pair_, which
 * fill() then shows. From there pair_ is the working copy: Collect() moves the edits back into it,
 * and both Write() and the .wpar export are handed on with Collect(), while the import is handed
 * fill(). What the user types therefore counts only once one of those two collects it.
 */
#include "DialogWidthConfig.h"
#include "FrameControl.h"
#include "FrameBusyBox.h"
#include "FrameStatus.h"

#include "EditValues.h"
#include "ParamFiles.h"
#include "WparTransfer.h"
#include "Quennet.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane::tools {

namespace {

using D = DialogWidthConfig;
// The caption in the interface's language (the template's is the built-in one).
constexpr UiText kWidthConfigCaption{101121, "Width Config"};
// Ids 1344 to 1347 have no enum name, yet setTexts() finds the labels by number, so both tables
// must agree. The ids -2 and -3 are not in that table and keep the text given here.
const ui::DialogTemplate kTemplate{D::IDD,
                                   "Width Config",
                                   0,
                                   0,
                                   {
                                       {D::Linear, ui::Kind::Radio, "线性模式", {}, ui::Group},
                                       {D::Threshold, ui::Kind::Radio, "门限模式"},
                                       {D::SingleEraser, ui::Kind::CheckBox, "单板擦"},
                                       {1344, ui::Kind::Static, "串口缩放(A)(%)"},
                                       {D::ScaleA, ui::Kind::Edit, ""},
                                       {1345, ui::Kind::Static, "USB缩放(B)(%)"},
                                       {D::ScaleB, ui::Kind::Edit, ""},
                                       {1346, ui::Kind::Static, "粗细笔门限(C)(0.1mm)"},
                                       {D::ThresholdC, ui::Kind::Edit, ""},
                                       {1347, ui::Kind::Static, "板擦比例(D)(%)"},
                                       {D::EraserD, ui::Kind::Edit, ""},
                                       {-2, ui::Kind::Static, "VID"},
                                       {D::VendorId, ui::Kind::Edit, ""},
                                       {-3, ui::Kind::Static, "PID"},
                                       {D::ProductId, ui::Kind::Edit, ""},
                                       {D::PresetM7, ui::Kind::PushButton, "M7VID"},
                                       {D::PresetK3R, ui::Kind::PushButton, "K3RVID"},
                                       {D::PresetVelmora, ui::Kind::PushButton, "Velmora"},
                                       {D::ProtocolLabel, ui::Kind::Static, "串口"},
                                       {D::Protocol, ui::Kind::Edit, ""},
                                       {D::WriteButton, ui::Kind::PushButton, "写入设备"},
                                       {D::ExportButton, ui::Kind::PushButton, "导出直径"},
                                       {D::ImportButton, ui::Kind::PushButton, "导入直径"},
                                       {ui::IDOK, ui::Kind::DefPushButton, "确定"},
                                   }};

} // namespace

DialogWidthConfig::DialogWidthConfig(ToolsEnv env, QWidget* parent) : ui::Dialog(kTemplate, parent), env_(std::move(env))
{
    // A preset changes the two edits only. pair_ takes the ids at the next Collect(), so nothing
    // reaches the frame before Write().
    const auto preset = [this](const char* vid, const char* pid) {
        SetDlgItemText(VendorId, vid);
        SetDlgItemText(ProductId, pid);
    };
    OnCommand(PresetM7, [preset] { preset("08D3", "1000"); });
    OnCommand(PresetK3R, [preset] { preset("1ff7", "0013"); });
    OnCommand(PresetVelmora, [preset] { preset("0483", "BA50"); });
    OnCommand(WriteButton, [this] { Write(); });
    OnCommand(ExportButton, [this] { ExportWparFile(); });
    OnCommand(ImportButton, [this] { ImportWparFile(); });
}

bool DialogWidthConfig::OnInitDialog()
{
    // The words first: a window that ends at a failed read still shows them.
    setTexts();
    if (const int r = OnFrame([&] { return VZ_GetControlParam(control_.data()); }); r != 0) {
        // A frame that another program holds is connected: say why instead.
        if (!ShowIfFrameBusy(this, r))
            WparErrorMessage(this, env_, 100920, "请连接设备......");
        // pair_ still holds only zeros here, so the dialog ends before fill() could show them as
        // if they were the frame's values.
        EndDialog(ui::IDOK);
        return true;
    }
    std::copy_n(control_.begin() + PairBlockOffset, PairBlockSize, pair_.begin());
    fill();
    return true;
}

void DialogWidthConfig::setTexts()
{
    const std::pair<int, std::pair<int, const char*>> texts[] = {
        {Linear, {100922, "线性模式"}},      {Threshold, {100923, "门限模式"}},       {SingleEraser, {100924, "单板擦"}},
        {1344, {100925, "串口缩放(A)(%)"}},  {1345, {100926, "USB缩放(B)(%)"}},    {1346, {100927, "粗细笔门限(C)(0.1mm)"}},
        {1347, {100928, "板擦比例(D)(%)"}},  {ProtocolLabel, {100931, "串口"}},    {WriteButton, {100294, "写入设备"}},
        {ExportButton, {100929, "导出直径"}}, {ImportButton, {100930, "导入直径"}}, {ui::IDOK, {80000, "退出"}},
    };
    // The loop runs without translations too, because the text for IDOK differs from the one in
    // the template. The literals are UTF-8 and are decoded as such.
    for (const auto& [id, t] : texts)
        SetDlgItemText(id, env_.Translated() ? env_.Text(t.first, t.second) : QString::fromUtf8(t.second));
    if (env_.Translated())
        SetWindowText(env_.Text(kWidthConfigCaption.id, kWidthConfigCaption.builtIn));
}

void DialogWidthConfig::fill()
{
    // Bit 0 is linear, bit 1 threshold and bit 2 the single eraser. A stored 6 is binary 110, so
    // Threshold and SingleEraser are set and Linear is not.
    const uint16_t mode = Get16(pair_, pp::PenMode);
    CheckDlgButton(Linear, mode & 1);
    CheckDlgButton(Threshold, (mode >> 1) & 1);
    CheckDlgButton(SingleEraser, (mode >> 2) & 1);
    SetDlgItemInt(ScaleA, Get16(pair_, pp::PenA));
    SetDlgItemInt(ScaleB, Get16(pair_, pp::PenB));
    SetDlgItemInt(ThresholdC, Get16(pair_, pp::PenC));
    SetDlgItemInt(EraserD, Get16(pair_, pp::PenD));
    // Leading zeros are kept and there is no prefix: 0x13 shows as 0013. Collect() parses these
    // two edits as hex and the others as decimal, so the two methods must change together.
    SetDlgItemText(VendorId, QString::asprintf("%04x", Get16(pair_, pp::VendorId)));
    SetDlgItemText(ProductId, QString::asprintf("%04x", Get16(pair_, pp::ProductId)));
    SetDlgItemInt(Protocol, pair_[pp::ExtProtocol]);
}

void DialogWidthConfig::Collect()
{
    const auto dec = [this](int id) { return ParseDecimal(GetDlgItemText(id).toStdString()); };
    const auto hex = [this](int id) { return SaturateU16(ParseHex(GetDlgItemText(id).toStdString())); };
    // The stored word is the starting point, so a block with neither radio set keeps its mode. A
    // chosen radio replaces the whole word: Threshold with the eraser ticked gives 2 | 4 = 6,
    // which fill() splits again.
    uint16_t mode = Get16(pair_, pp::PenMode);
    if (IsDlgButtonChecked(Linear))
        mode = 1;
    else if (IsDlgButtonChecked(Threshold))
        mode = 2;
    if (IsDlgButtonChecked(SingleEraser))
        mode |= 4;
    Put16(pair_, pp::PenMode, mode);
    Put16(pair_, pp::PenA, SaturateU16(dec(ScaleA)));
    Put16(pair_, pp::PenB, SaturateU16(dec(ScaleB)));
    Put16(pair_, pp::PenC, SaturateU16(dec(ThresholdC)));
    Put16(pair_, pp::PenD, SaturateU16(dec(EraserD)));
    Put16(pair_, pp::VendorId, hex(VendorId));
    Put16(pair_, pp::ProductId, hex(ProductId));
    pair_[pp::ExtProtocol] = SaturateU8(dec(Protocol));
}

void DialogWidthConfig::Write()
{
    // Nothing goes out after a failed read: the buffer would not be the frame's.
    // A tool of the new generation: its block is the new one's.
    if (tool_.RefuseWhenGone(this))
        return;
    FrameControl frame{true};
    const KorvaneOutcome outcome = WriteControlBlock(
        frame,
        [this](FrameControl& f) {
            // control_ takes the block passed in, but pair_ is not reloaded from it. Bytes of the
            // pair block that have no edit here go out as pair_ already held them.
            std::copy(f.bytes.begin(), f.bytes.end(), control_.begin());
            Collect();
            // A refusal returns before the copy below, so the pair block inside f is left
            // untouched by this dialog.
            if (RepairPairParams(pair_, RepairVariant::PenWidth) != 0)
                return int(RefusedCode);
            std::copy(pair_.begin(), pair_.end(), f.pair().begin());
            return 0;
        },
        /*askGeneration=*/false);
    // The named steps are tested first because each has its own message. The last branch takes
    // whatever other failure the outcome reports.
    if (outcome.name == ReadControlStep)
        ShowReadBeforeWriteFailed(this, outcome.result, tool_, [&] { env_.ErrorBox(this, outcome.result); });
    else if (outcome.name == ChangeControlStep)
        env_.ErrorBox(this, outcome.result);
    else if (!outcome.ok())
        ShowWriteFailed(this, outcome, tool_);
}

void DialogWidthConfig::ExportWparFile()
{
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function. Collect() is passed along so that the edits can be taken into pair_ for the
    // export.
    tools::ExportWparFile(this, env_, pair_, [this] { Collect(); }, RepairVariant::PenWidth);
}

void DialogWidthConfig::ImportWparFile()
{
    tools::ImportWparFile(this, env_, pair_, [this] { fill(); });
}

} // namespace korvane::tools
