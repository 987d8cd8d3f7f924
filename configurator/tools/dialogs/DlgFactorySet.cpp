/*
 * Shows and writes the factory fields of the pair block for both frame generations, using one set
 * of controls and a table of offsets for each generation. A watch timer notices when the frame
 * comes or goes: Read() copies its block, Fill() repairs and shows it, and markConnected() then
 * allows writing. Write() goes the other way, through Collect() and the same repair, into the
 * block that WriteControlBlock hands over. isNew_ selects the block and the offsets everywhere, so
 * it must be right before Fill() or Collect() runs.
 */
#include "DlgFactorySet.h"

#include "EditValues.h"
#include "FrameControl.h"
#include "FrameBusyBox.h"
#include "FrameStatus.h"

#include <QLabel>
#include <QProgressBar>

namespace korvane::tools {

namespace {

using D = DlgFactorySet;
const ui::DialogTemplate kTemplate{D::IDD,
                                   "Dialog",
                                   0,
                                   0,
                                   {
                                       {1234, ui::Kind::Static, "USB VID"},
                                       {D::VendorId, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {1235, ui::Kind::Static, "USB PID"},
                                       {D::ProductId, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::PresetM7, ui::Kind::PushButton, "M7VID"},
                                       {D::PresetK3R, ui::Kind::PushButton, "K3RVID", {}, ui::SameRow},
                                       {D::TouchLock, ui::Kind::CheckBox, "校准区域外不能触摸"},
                                       {D::LedsOff, ui::Kind::CheckBox, "关闭LED"},
                                       {D::SwapXY, ui::Kind::CheckBox, "XY轴交换"},
                                       {D::FlipX, ui::Kind::CheckBox, "X轴翻转"},
                                       {D::FlipY, ui::Kind::CheckBox, "Y轴翻转"},
                                       {1240, ui::Kind::Static, "长边缩放(4096)"},
                                       {D::LongScale, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {1241, ui::Kind::Static, "长边中心(2048)"},
                                       {D::LongCentre, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {1244, ui::Kind::Static, "短边缩放(4096)"},
                                       {D::ShortScale, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {1245, ui::Kind::Static, "短边中心(2048)"},
                                       {D::ShortCentre, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::SerialWidthLabel, ui::Kind::Static, "串口宽度缩放"},
                                       {D::SerialWidth, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::UsbWidthLabel, ui::Kind::Static, "USB宽度缩放"},
                                       {D::UsbWidth, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::MaxTouchLabel, ui::Kind::Static, "最大触摸点数"},
                                       {D::MaxTouch, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::SysTouchLabel, ui::Kind::Static, "系统触摸点数"},
                                       {D::SysTouch, ui::Kind::Edit, "", {}, ui::SameRow},
                                       {D::OnePoint, ui::Kind::PushButton, "单点"},
                                       {D::TwentyPoints, ui::Kind::PushButton, "20点", {}, ui::SameRow},
                                       {D::ReadButton, ui::Kind::PushButton, "读取设备"},
                                       {D::WriteButton, ui::Kind::PushButton, "写入设备", {}, ui::SameRow},
                                       {D::Progress, ui::Kind::Progress, ""},
                                       {D::Status, ui::Kind::Static, "设备未连接"},
                                       {ui::IDOK, ui::Kind::DefPushButton, "确定"},
                                   }};

// Byte offsets of the fields that both generations have. Fill() and Collect() pick one table and
// then run the same code; the two width scales exist only in the old block and are handled apart.
struct Layout {
    size_t vid, pid, flags, axis, longScale, longCentre, shortScale, shortCentre, maxTouch, sysTouch;
};
// Both tables are filled by position, so their order must follow the members of Layout. Two
// entries swapped would still compile and put values into the wrong bytes.
constexpr Layout kNew{pp::VendorId,   pp::ProductId,  pp::Flags,       pp::AxisBits,  pp::LongScale,
                      pp::LongCentre, pp::ShortScale, pp::ShortCentre, pp::MaxTouch,  pp::ReportedTouch};
constexpr Layout kOld{op::VendorId,   op::ProductId,  op::Flags,       op::AxisBits,  op::LongScale,
                      op::LongCentre, op::ShortScale, op::ShortCentre, op::MaxTouch,  op::ReportedTouch};

} // namespace

DlgFactorySet::DlgFactorySet(ToolsEnv env, QWidget* parent) : ui::Dialog(kTemplate, parent), env_(std::move(env))
{
    // Collect() runs at once, so the block takes the new ids together with whatever else stands in
    // the edits. Nothing is sent to the frame until a write.
    OnCommand(PresetM7, [this] {
        SetDlgItemText(VendorId, "08D3");
        SetDlgItemText(ProductId, "1000");
        Collect();
    });
    OnCommand(PresetK3R, [this] {
        SetDlgItemText(VendorId, "1ff7");
        SetDlgItemText(ProductId, "0013");
        Collect();
    });
    // markConnected() must follow a good read from the button too, since Write() refuses as long
    // as connected_ is false.
    OnCommand(ReadButton, [this] {
        if (Read() == 0)
            markConnected();
    });
    // Zero writes the touch counts as the hidden edits hold them; the other two buttons put 1 or
    // 20 into both counts.
    OnCommand(WriteButton, [this] { Write(0); });
    OnCommand(OnePoint, [this] { Write(1); });
    OnCommand(TwentyPoints, [this] { Write(20); });
}

// The view refers to the member array itself, so writing through it changes the working block. It
// has to be fetched again after isNew_ changes.
std::span<uint8_t> DlgFactorySet::pair() { return isNew_ ? std::span<uint8_t>(pair_) : std::span<uint8_t>(oldPair_); }

int DlgFactorySet::progress() const { return control<QProgressBar>(Progress)->value(); }

bool DlgFactorySet::OnInitDialog()
{
    // The upper end matches the 10 that Write() sets after a success and OnTimer() then counts
    // down.
    control<QProgressBar>(Progress)->setRange(0, 10);
    control<QProgressBar>(Progress)->setValue(0);
    // Room for the removal's text whole (four lines in Chinese), which comes
    // after the window has taken its size.
    if (auto* status = control<QLabel>(Status))
        status->setMinimumHeight(4 * status->fontMetrics().lineSpacing());
    setConnected(false);
    RepairOldPairParams(oldPair_, RepairVariant::Factory); // the stored generation is old until a frame says otherwise
    // A frame that another program holds would leave made-up values in the
    // fields, ready for Write: the box has said so, the dialog does not open.
    // A read that failed otherwise is not tried again by the watch: the box
    // has said so, and Read tries again.
    readStatus_ = Read();
    if (readStatus_ == kFrameBusyStatus) {
        EndDialog(ui::IDCANCEL);
        return true;
    }
    // After a good read the flag stays false and connected_ is not set yet, so the first tick
    // reads once more and calls markConnected(), which enables writing. After a failed read the
    // flag is true: the watch leaves this frame alone and only the read button, enabled below,
    // tries again.
    readTried_ = readStatus_ != 0;
    EnableControl(ReadButton, readTried_);
    if (env_.Translated()) {
        SetWindowText(env_.Text(100292, "Dialog"));
        const std::pair<int, std::pair<int, const char*>> texts[] = {
            {TouchLock, {100295, "校准区域外不能触摸"}}, {LedsOff, {100296, "关闭LED"}},
            {SwapXY, {100211, "XY轴交换"}},             {FlipX, {100212, "X轴翻转"}},
            {FlipY, {100213, "Y轴翻转"}},               {1240, {100231, "长边缩放(4096)"}},
            {1241, {100232, "长边中心(2048)"}},          {1244, {100233, "短边缩放(4096)"}},
            {1245, {100234, "短边中心(2048)"}},          {SerialWidthLabel, {100297, "串口宽度缩放"}},
            {UsbWidthLabel, {100298, "USB宽度缩放"}},    {MaxTouchLabel, {100810, "最大触摸点数"}},
            {SysTouchLabel, {100811, "系统触摸点数"}},   {OnePoint, {100812, "单点"}},
            {TwentyPoints, {100813, "20点"}},           {ReadButton, {100293, "读取设备"}},
            {WriteButton, {100294, "写入设备"}},        {ui::IDOK, {80001, "确定"}},
        };
        for (const auto& [id, t] : texts)
            SetDlgItemText(id, env_.Text(t.first, t.second));
    }
    // Hidden, but still in use: Fill() puts the frame's two touch counts into these edits and
    // Collect() reads them back, which is how a plain write carries them over.
    for (int id : {int(MaxTouch), int(SysTouch), int(MaxTouchLabel), int(SysTouchLabel)})
        ShowControl(id, false);
    SetTimer(WatchTimer, 500);
    return true;
}

void DlgFactorySet::setConnected(bool on)
{
    if (env_.Translated())
        SetDlgItemText(Status, "---" + env_.Text(on ? 100021 : 100001, "") + "---");
    EnableControl(ReadButton, on);
    EnableControl(WriteButton, on);
}

void DlgFactorySet::OnTimer(int id)
{
    // A tick is dropped while frame calls are waiting, so the watch does not add its own. The bar
    // does not move on such a tick either.
    if (id != WatchTimer || FrameCallsWaiting() > 0)
        return;
    auto* bar = control<QProgressBar>(Progress);
    // One step for each tick that gets this far, so the 10 set by a write takes ten of them to run
    // down.
    if (bar->value() > 0)
        bar->setValue(bar->value() - 1);
    if (tool_.Open() != 0) {
        setConnected(false);
        // This text has to come after setConnected(), which may write the plain status into the
        // same control.
        if (tool_.Gone())
            SetDlgItemText(Status, QString::fromStdString(FillNumbers(TextOr(kChooseFrameAgain), {VZ_E_NO_DEVICE})));
        // Clearing both flags lets the next frame that opens be read once. Until that read
        // succeeds, Write() refuses.
        connected_ = false;
        readTried_ = false;
        return;
    }
    if (connected_ || readTried_)
        return;
    // Once per frame that comes: a failed read leaves the dialog not
    // connected (its repaired defaults are no frame's block), and only the
    // read button tries again.
    readTried_ = true;
    if (Read() != 0) {
        setConnected(false);
        // The order matters: setConnected(false) has just disabled both buttons, and the read
        // button must stay usable for a second try.
        EnableControl(ReadButton, true);
        return;
    }
    markConnected();
}

void DlgFactorySet::markConnected()
{
    setConnected(true);
    // Only the old block has the two width scales. The choice rests on isNew_, so this may run
    // only after Read() has learned the generation.
    for (int c : {int(SerialWidth), int(SerialWidthLabel), int(UsbWidth), int(UsbWidthLabel)})
        ShowControl(c, !isNew_);
    connected_ = true;
}

int DlgFactorySet::Read()
{
    // Returning here leaves the block and the fields as they were, but records the status, which
    // Write() shows when no frame has been read.
    if (tool_.RefuseWhenGone(isVisible() ? this : parentWidget()))
        return readStatus_ = VZ_E_NO_DEVICE;
    FrameControl frame;
    int r = FrameControl::Generation(frame.isNew);
    // isNew_ changes only once the generation is known. If that question fails, the dialog stays
    // on the block it already held.
    if (r == 0) {
        isNew_ = frame.isNew;
        r = frame.Read();
    }
    readStatus_ = r;
    if (r != 0) {
        // Before the dialog shows, its opener owns the box: an unshown owner
        // puts it at the screen's corner. A frame removed meanwhile is said
        // as removed, and nothing else is taken in its place.
        QWidget* owner = isVisible() ? this : parentWidget();
        // Busy is ruled out first: a frame held by another program is still there, so it must not
        // be reported as removed.
        if (r != kFrameBusyStatus && tool_.GoneAfterFailure()) {
            ShowStepFailed(owner, r, kChooseFrameAgain);
            SetDlgItemText(Status, QString::fromStdString(FillNumbers(TextOr(kChooseFrameAgain), {VZ_E_NO_DEVICE})));
        } else {
            env_.BusyOrErrorBox(owner, r);
        }
        Fill(); // the repaired values of the block the dialog holds
        return r;
    }
    const auto src = frame.pair();
    // The copy happens only after a good read, so a failure never leaves a half-replaced block.
    std::copy(src.begin(), src.end(), pair().begin());
    Fill();
    return 0;
}

void DlgFactorySet::Fill()
{
    const Layout& l = isNew_ ? kNew : kOld;
    std::span<uint8_t> b = pair();
    // The repair works in place, so the fields show what the block really holds after it, not what
    // was read or typed.
    if (isNew_)
        RepairPairParams(PairBlock(b.data(), PairBlockSize), RepairVariant::Factory);
    else
        RepairOldPairParams(OldPairBlock(b.data(), OldPairBlockSize), RepairVariant::Factory);
    SetDlgItemText(VendorId, QString::asprintf("%04x", Get16(b, l.vid)));
    SetDlgItemText(ProductId, QString::asprintf("%04x", Get16(b, l.pid)));
    SetDlgItemInt(MaxTouch, b[l.maxTouch]);
    SetDlgItemInt(SysTouch, b[l.sysTouch]);
    SetDlgItemInt(LongScale, Get16(b, l.longScale));
    SetDlgItemInt(LongCentre, Get16(b, l.longCentre));
    SetDlgItemInt(ShortScale, Get16(b, l.shortScale));
    SetDlgItemInt(ShortCentre, Get16(b, l.shortCentre));
    // Bit 0 is the touch lock and bit 2 switches the LEDs off: a flags byte of 5 ticks both boxes,
    // a 4 only the second.
    CheckDlgButton(TouchLock, b[l.flags] & 1);
    CheckDlgButton(LedsOff, (b[l.flags] >> 2) & 1);
    CheckDlgButton(SwapXY, (b[l.axis] & AxisSwap) != 0);
    CheckDlgButton(FlipX, (b[l.axis] & AxisFlipX) != 0);
    CheckDlgButton(FlipY, (b[l.axis] & AxisFlipY) != 0);
    if (!isNew_) {
        SetDlgItemInt(SerialWidth, Get16(b, op::SerialWidthScale));
        SetDlgItemInt(UsbWidth, Get16(b, op::UsbWidthScale));
    }
}

void DlgFactorySet::Collect()
{
    const Layout& l = isNew_ ? kNew : kOld;
    std::span<uint8_t> b = pair();
    const auto dec = [this](int id) { return ParseDecimal(GetDlgItemText(id).toStdString()); };
    const auto hex = [this](int id) { return SaturateU16(ParseHex(GetDlgItemText(id).toStdString())); };
    Put16(b, l.vid, hex(VendorId));
    Put16(b, l.pid, hex(ProductId));
    b[l.maxTouch] = SaturateU8(dec(MaxTouch));
    b[l.sysTouch] = SaturateU8(dec(SysTouch));
    Put16(b, l.longScale, SaturateU16(dec(LongScale)));
    Put16(b, l.longCentre, SaturateU16(dec(LongCentre)));
    Put16(b, l.shortScale, SaturateU16(dec(ShortScale)));
    Put16(b, l.shortCentre, SaturateU16(dec(ShortCentre)));
    // In the new layout these edits are skipped, because the op:: offsets would hit unrelated
    // bytes of the new block.
    if (!isNew_) {
        Put16(b, op::SerialWidthScale, SaturateU16(dec(SerialWidth)));
        Put16(b, op::UsbWidthScale, SaturateU16(dec(UsbWidth)));
    }
    // Both bytes are rebuilt from the boxes alone, so a bit without a box becomes 0. Both flag
    // boxes ticked give 1 | 4 = 5.
    b[l.flags] = uint8_t((IsDlgButtonChecked(TouchLock) ? 1 : 0) | (IsDlgButtonChecked(LedsOff) ? 4 : 0));
    b[l.axis] = uint8_t((IsDlgButtonChecked(SwapXY) ? AxisSwap : 0) | (IsDlgButtonChecked(FlipX) ? AxisFlipX : 0)
                        | (IsDlgButtonChecked(FlipY) ? AxisFlipY : 0));
}

void DlgFactorySet::Write(int touchPoints)
{
    // The fields stand on the block a read took from the frame: without one
    // they are repaired defaults, which would replace the frame's own.
    if (tool_.RefuseWhenGone(this))
        return;
    if (!connected_) {
        ShowStepFailed(this, readStatus_, kFrameNotRead);
        return;
    }
    FrameControl frame;
    const KorvaneOutcome outcome = WriteControlBlock(frame, [&](FrameControl& f) {
        // The generation of the frame being written decides the layout. It is set before
        // Collect(), which picks its block and offsets by it.
        isNew_ = f.isNew;
        Collect();
        const Layout& l = isNew_ ? kNew : kOld;
        std::span<uint8_t> b = pair();
        // This must come after Collect(), which has just written the hidden edits into the same
        // two bytes and would undo the chosen count.
        if (touchPoints) {
            b[l.maxTouch] = uint8_t(touchPoints);
            b[l.sysTouch] = uint8_t(touchPoints);
        }
        if (isNew_)
            RepairPairParams(PairBlock(b.data(), PairBlockSize), RepairVariant::Factory);
        else
            RepairOldPairParams(OldPairBlock(b.data(), OldPairBlockSize), RepairVariant::Factory);
        std::copy(b.begin(), b.end(), f.pair().begin());
        // The change is never refused here, so the checks below have no branch of their own for
        // it.
        return 0;
    });
    if (outcome.name == ReadControlStep) {
        ShowReadBeforeWriteFailed(this, outcome.result, tool_, [&] { env_.ErrorBox(this, outcome.result); });
        return;
    }
    if (!outcome.ok()) {
        ShowWriteFailed(this, outcome, tool_);
        return;
    }
    control<QProgressBar>(Progress)->setValue(10);
    if (touchPoints) {
        // The hidden edits follow the written count; otherwise the next Collect() would put the
        // old numbers back into the block.
        SetDlgItemInt(MaxTouch, touchPoints);
        SetDlgItemInt(SysTouch, touchPoints);
    } else {
        tool_.Release(10); // the bar's wait for it to come back
    }
}

} // namespace korvane::tools
