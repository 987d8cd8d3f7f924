/*
 * Connects the calibration dialogs to this program's settings, translated texts and error box, and
 * hands the shared tool table the function that opens the calibration screen.
 */
#include "KorvaneCalibration.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "UiSettings.h"

namespace korvane {

CalDialogEnv KorvaneCalEnv()
{
    CalDialogEnv env;
    env.readSetting = [](int key) { return QString::fromStdString(ReadSetting(key)); };
    env.text = [](const caltext::UiText& t) { return QString::fromStdString(TextOr(t.id, t.builtIn)); };
    env.errorBox = [](QWidget* owner, int code) { ShowErrorBox(owner, code); };
    env.waitText = [] { return WaitingForFrameText(); };
    env.language = OwnTextsLanguage;
    return WithDefaults(std::move(env));
}

void InstallCalibrationTools()
{
    Tools().calibrate = [](CKorvaneDlg& owner, int targets, int& ended) {
        // The device lives only for this call, and true means that the dialog closed with IDOK.
        QuennetCalDevice device;
        return RunCalibration(&owner, device, targets, 0, 0, KorvaneCalEnv(), &ended) == ui::IDOK;
    };
}

} // namespace korvane
