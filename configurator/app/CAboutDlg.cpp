/*
 * Shows the about box, opens the debug text view and exports the frame's parameter block. The
 * export first asks the frame for its generation, then reads the block type that goes with it, and
 * hands the block to the saveUpar tool. Frame reads run on the device worker, while message boxes
 * and the tool are called from the dialog's own code. The first failed read ends the export.
 */
#include "CAboutDlg.h"
#include "ui/DeviceWorker.h"

#include "AppTexts.h"
#include "DialogDebugInfo.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "UiSettings.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

namespace korvane {

namespace {
// The ids tie these entries to the OnCommand calls in the constructor. OK has no handler there and
// is left to ui::Dialog.
const ui::DialogTemplate kTemplate{100,
                                   "关于 Korvane",
                                   0,
                                   0,
                                   {
                                       {-2, ui::Kind::Icon, ""},
                                       {-3, ui::Kind::Static, "Korvane，V3.x", {}, ui::Hidden},
                                       {1002, ui::Kind::PushButton, "Debug"},
                                       {1196, ui::Kind::PushButton, "Config Export"},
                                       {1152, ui::Kind::PushButton, "PTControl", {}, ui::Hidden},
                                       {1186, ui::Kind::PushButton, "PairNum", {}, ui::Hidden | ui::Disabled},
                                       {1, ui::Kind::DefPushButton, "OK"},
                                   }};
} // namespace

CAboutDlg::CAboutDlg(FrameAccess& frame, QWidget* parent) : ui::Dialog(kTemplate, parent), frame_(frame)
{
    OnCommand(1002, [this] { OnBnClickedDebug(); });
    OnCommand(1196, [this] { OnBnClickedConfigExport(); });
    // This button and 1186 are hidden in the template, and their handlers do nothing.
    OnCommand(1152, [] {});
    OnCommand(1186, [] {});
}

bool CAboutDlg::OnInitDialog()
{
    SetWindowText(Ui(TextOr(kAboutTitle)));
    return true;
}

void CAboutDlg::OnBnClickedDebug()
{
    DialogDebugInfo debug(frame_, this);
    debug.DoModal();
}

void CAboutDlg::OnBnClickedConfigExport()
{
    // The block as read, no repair; the parameter file writer reports its own errors.
    // Read on the device worker; the window keeps repainting meanwhile.
    const auto failed = [this](int r) {
        // A busy frame: no file was written, and why; other failures as the error box.
        if (const std::string reason = FrameFailureReason(r); !reason.empty())
            ui::MessageBox(this, Ui(TextOr(kConfigNotExported) + "\r\n" + reason), Ui(TextOr(kFrameBusyCaption)),
                           ui::MB_ICONWARNING | ui::MB_OK);
        else
            ShowErrorBox(this, r);
    };
    bool isNew = false;
    // Starting at -1 makes a job that never set the result count as a failure.
    int known = -1;
    // The job writes to locals by reference, so run must not return before it has ended.
    ui::deviceWorker().run([&] { known = frame_.IsNewVersion(isNew); });
    if (known != 0) {
        failed(known); // no block of a guessed generation
        return;
    }
    if (isNew) {
        ControlParamBlock block;
        int r = -1;
        ui::deviceWorker().run([&] { r = frame_.GetControlParam(block); });
        if (r != 0) {
            failed(r);
            return;
        }
        // The hook may be unset; the export then ends after the read with nothing saved.
        if (Tools().saveUpar)
            Tools().saveUpar(this, block.pair());
    } else {
        // The older generation has its own block type and read call, but its pair goes to the same
        // writer.
        OldControlParamBlock block;
        int r = -1;
        ui::deviceWorker().run([&] { r = frame_.OldGetControlParam(block); });
        if (r != 0) {
            failed(r);
            return;
        }
        if (Tools().saveUpar)
            Tools().saveUpar(this, block.pair());
    }
}

} // namespace korvane
