/*
 * Builds the calibration adjustment dialog from one table of controls and turns its button presses
 * into calibration uploads. On opening, the current set is read from the frame and handed to
 * logic_, and a refused set closes the dialog after a message. From then on each step button, and
 * the one for going back, asks logic_ for a set of bytes and passes it to Send. Device reads and
 * uploads run through the device worker, while messages and closing stay in the dialog's own
 * methods.
 */
#include "DialogCalMove.h"
#include "ui/DeviceWorker.h"

#include "FrameBusyBox.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

namespace {

using L = DialogCalMoveLogic;

struct ControlText {
    int id;
    ui::Kind kind;
    caltext::UiText text;
    unsigned flags = 0;
};

// The step buttons sit in their direction's group box, two to a row.
constexpr unsigned kInGroup = ui::InGroup, kBeside = ui::InGroup | ui::SameRow;

// Order matters: the controls are added in this sequence, so a group box comes before its buttons
// and a kBeside button right after the one it shares a row with.
const ControlText kControls[] = {
    {L::kGroupHorizontal, ui::Kind::GroupBox, {100900, "水平方向"}},
    {L::kHorizontalEnlarge, ui::Kind::PushButton, {100901, "<--->放大"}, kInGroup},
    {L::kHorizontalShrink, ui::Kind::PushButton, {100902, ">---<缩小"}, kBeside},
    {L::kLeft, ui::Kind::PushButton, {100903, "<--左移"}, kInGroup},
    {L::kRight, ui::Kind::PushButton, {100904, "-->右移"}, kBeside},
    {L::kGroupVertical, ui::Kind::GroupBox, {100905, "竖直方向"}},
    {L::kVerticalEnlarge, ui::Kind::PushButton, {100901, "<--->放大"}, kInGroup},
    {L::kVerticalShrink, ui::Kind::PushButton, {100902, ">---<缩小"}, kBeside},
    {L::kUp, ui::Kind::PushButton, {100906, "^上移"}, kInGroup},
    {L::kDown, ui::Kind::PushButton, {100907, "v下移"}, kBeside},
    {L::kFine, ui::Kind::Radio, {100249, "细调"}, ui::Group},
    {L::kCoarse, ui::Kind::Radio, {100908, "粗调"}},
    {L::kBack, ui::Kind::PushButton, {100909, "返回原校准"}},
    {L::kExit, ui::Kind::DefPushButton, {80000, "^退出"}},
};

// Runs while the base class is being constructed, before env_ exists, so it can only use the
// built-in texts; OnInitDialog replaces them through env_.text.
ui::DialogTemplate MoveTemplate()
{
    ui::DialogTemplate t{192, "Calibrate Config", 0, 0, {}};
    for (const auto& c : kControls)
        t.controls.push_back({c.id, c.kind, c.text.builtIn, {}, c.flags});
    return t;
}

} // namespace

DialogCalMove::DialogCalMove(CalDevice& device, QWidget* parent, CalDialogEnv env)
    : ui::Dialog(MoveTemplate(), parent), device_(device), env_(WithDefaults(std::move(env)))
{
    for (int id : {L::kHorizontalEnlarge, L::kHorizontalShrink, L::kLeft, L::kRight, L::kVerticalEnlarge,
                   L::kVerticalShrink, L::kUp, L::kDown})
        OnCommand(id, [this, id] {
            // The radio buttons have no handler: the choice is read at each press, so a change
            // counts from the next step.
            logic_.SetFine(IsDlgButtonChecked(L::kFine) == 1);
            Send(logic_.Step(id));
        });
    OnCommand(L::kBack, [this] { Send(logic_.Back()); });
}

bool DialogCalMove::OnInitDialog()
{
    for (const auto& c : kControls)
        SetDlgItemText(c.id, env_.text(c.text));
    CheckDlgButton(L::kFine, 1);
    CheckDlgButton(L::kCoarse, 0);

    std::vector<uint8_t> buffer(CalibrationSet::kMaxSize, 0);
    int len = 0;
    int st = -1;
    ui::deviceWorker().run([&] { st = device_.GetCalibrateParam(buffer.data(), &len); });
    // A negative length becomes 0 and one beyond the buffer is cut to its size, so the span stays
    // inside the buffer.
    const size_t got = len < 0 ? 0 : std::min(size_t(len), buffer.size());
    const L::OpenResult opened = logic_.Open(st, std::span(buffer.data(), got));
    if (opened == L::OpenResult::Ok)
        return true;
    // A frame that another program holds is said as such: the read did not
    // fail, it never reached the frame.
    if (opened != L::OpenResult::ReadFailed || !ShowIfFrameBusy(this, st, EnvTexts(env_)))
        ui::AfxMessageBox(QString::fromStdString(L::OpenRefusalText(opened, st, EnvTexts(env_))));
    EndDialog(ui::IDCANCEL);
    return true;
}

void DialogCalMove::Send(std::span<const uint8_t> set)
{
    // An empty set means there is nothing to upload, and the dialog stays open.
    if (set.empty())
        return;
    CalUpload up;
    // The lambda captures locals by reference and up is read right after, so run must not return
    // before the upload is done.
    ui::deviceWorker().run([&] { up = UploadCalibration(device_, true, set, /*retry=*/false); });
    if (up.outcome != UploadOutcome::Sent) {
        ShowUploadOutcome(this, env_, up);
        // logic_ has already taken the step by now; closing keeps further steps from following one
        // that was not sent.
        EndDialog(ui::IDCANCEL);
    }
}

} // namespace korvane
