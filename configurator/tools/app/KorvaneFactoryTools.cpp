/*
 * Connects the tool dialogs to the main program. KorvaneToolsEnv adapts the program's settings,
 * texts and message boxes to the callbacks the dialogs expect, and InstallFactoryTools stores the
 * launchers in the hooks of Tools(), which have to be filled before they are called. Each launcher
 * builds a dialog on the stack with its own environment and runs it modally, so the dialog is gone
 * when the launcher returns.
 */
#include "KorvaneFactoryTools.h"

#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "DialogUpdate.h"
#include "DialogWidthConfig.h"
#include "DlgPairNum.h"
#include "DlgUART.h"
#include "DlgFactorySet.h"
#include "DlgWidthTest.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "UiSettings.h"

namespace korvane {

tools::ToolsEnv KorvaneToolsEnv()
{
    tools::ToolsEnv env;
    // The dialogs work with QString and the program's functions with std::string, so these
    // callbacks convert in both directions. They capture nothing, so copies of the environment can
    // outlive this function.
    env.readSetting = [](int n) { return QString::fromStdString(ReadSetting(n)); };
    env.writeSetting = [](const QString& v, int n) { WriteSetting(v.toStdString(), n); };
    env.text = [](int id, const QString& builtIn) { return QString::fromStdString(TextOr(id, builtIn.toStdString())); };
    env.errorBox = [](QWidget* owner, int code) { ShowErrorBox(owner, code); };
    env.busyBox = [](QWidget* owner, int status) { return ShowIfFrameBusy(owner, status); };
    env.fileNotWrittenBox = ShowFileNotWrittenBox;
    env.fileNotReadBox = ShowFileNotReadBox;
    env.translationsAvailable = [] { return TranslationsAvailable(); };
    env.languageName = [] { return QString::fromStdString(GetLanguageName(GetCurrentLanguageIndex())); };
    return env;
}

void InstallFactoryTools()
{
    // The entry count becomes the dialog's frame count: with 2 or more, its upgrade button shows a
    // message and closes the dialog instead of writing.
    Tools().firmware = [](CKorvaneDlg& owner, int entries) {
        tools::DialogUpdate dlg(entries, KorvaneToolsEnv(), &owner);
        dlg.DoModal();
    };
    Tools().tubeViewer = [](CKorvaneDlg& owner) {
        tools::CTouch_TestDlg dlg(KorvaneToolsEnv(), &owner);
        dlg.DoModal();
        // The result is read after the modal loop ends but while the dialog still exists.
        return dlg.restart() == tubeview::RestartRequestValue;
    };
    Tools().pairNum = [](CKorvaneDlg& owner) {
        tools::DlgPairNum dlg(KorvaneToolsEnv(), &owner);
        dlg.DoModal();
    };
    Tools().saveUpar = [](QWidget* owner, std::span<const uint8_t> block) {
        tools::SaveUparFile(owner, block, KorvaneToolsEnv());
    };
    // Opened from the advanced options dialog.
    Tools().factoryPresets = RunFactorySet;
    Tools().penWidthConfig = RunWidthConfig;
    Tools().penWidthTest = RunWidthTest;
    Tools().serialProtocol = RunUart;
}

void RunFactorySet(QWidget* owner)
{
    tools::DlgFactorySet dlg(KorvaneToolsEnv(), owner);
    dlg.DoModal();
}

void RunWidthConfig(QWidget* owner)
{
    tools::DialogWidthConfig dlg(KorvaneToolsEnv(), owner);
    dlg.DoModal();
}

void RunUart(QWidget* owner)
{
    tools::DlgUART dlg(KorvaneToolsEnv(), owner);
    dlg.DoModal();
}

void RunWidthTest(QWidget* owner)
{
    {
        // The inner scope destroys the dialog before the owner's cursor is restored below.
        tools::DlgWidthTest dlg(KorvaneToolsEnv(), owner);
        dlg.DoModal();
    }
    if (owner)
        owner->unsetCursor(); // the cursor shows again once the test is gone
}

} // namespace korvane
