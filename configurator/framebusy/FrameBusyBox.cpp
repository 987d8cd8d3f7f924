/*
 * Turns the status of a failed command into a message box. ShowStepFailed asks ShowIfFrameBusy
 * first and shows its own error box only when that one showed none, so one failure brings up one
 * box.
 */
#include "FrameBusyBox.h"

#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QString>

namespace korvane {

bool ShowIfFrameBusy(QWidget* owner, int status, const TextLookup& text)
{
    const std::string reason = FrameFailureReason(status, text);
    if (reason.empty())
        return false;
    // A wait the user cancelled is no busy frame: the program's own caption.
    if (status == kFrameWaitCancelledStatus) {
        ui::MessageBox(owner, QString::fromStdString(reason), QString(), ui::MB_ICONINFORMATION | ui::MB_OK);
        return true;
    }
    const std::string caption = text ? text(kFrameBusyCaption) : TextOr(kFrameBusyCaption);
    ui::MessageBox(owner, QString::fromStdString(reason), QString::fromStdString(caption),
                   ui::MB_ICONWARNING | ui::MB_OK);
    return true;
}

void ShowStepFailed(QWidget* owner, int status, const UiText& failed, const TextLookup& text)
{
    if (ShowIfFrameBusy(owner, status, text))
        return;
    // The status takes the place of "%d": "Failed (%d)" with status 5 is shown as "Failed (5)".
    const std::string shown = FillNumbers(text ? text(failed) : TextOr(failed), {status});
    ui::MessageBox(owner, QString::fromStdString(shown), QString(), ui::MB_ICONERROR | ui::MB_OK);
}

} // namespace korvane
