// Every window of Korvane, made as the program makes it: the one list that
// the English-texts walk and the screen-fit walk both go through, so a new
// window is checked for both once it is added here.
#pragma once

#include "AppTexts.h"
#include "CAboutDlg.h"
#include "CKorvaneDlg.h"
#include "CTouch_TestDlg.h"
#include "DialogCalMove.h"
#include "DialogDebugInfo.h"
#include "DialogIndivdualStore.h"
#include "DialogOption.h"
#include "DialogUpdate.h"
#include "DialogWidthConfig.h"
#include "DlgFactorySet.h"
#include "DlgPairNum.h"
#include "DlgUART.h"
#include "DlgUserTest.h"
#include "DlgWidthTest.h"
#include "HotKeyDialogs.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "QuennetFrame.h"

#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace korvane::test {

struct KorvaneWindow {
    const char* name;
    std::function<std::unique_ptr<ui::Dialog>()> make;
    // What a user does in it before reading it again (none: only shown).
    std::function<void(ui::Dialog&)> use = {};
};

inline std::vector<KorvaneWindow> AllWindows()
{
    static QuennetCalDevice calDevice;
    return {
        {"main", [] { return std::make_unique<CKorvaneDlg>(Frame()); }},
        {"about", [] { return std::make_unique<CAboutDlg>(Frame()); }},
        {"debug", [] { return std::make_unique<DialogDebugInfo>(Frame()); },
         [](ui::Dialog& d) { d.Click(1003); }},
        {"store", [] { return std::make_unique<DialogIndivdualStore>(Frame()); },
         [](ui::Dialog& d) { QTest::keyClicks(d.control(1019), "typed"); }},
        {"usertest", [] { return std::make_unique<DlgUserTest>(Frame()); }},
        // With the texts the user test gives it when no frame answers.
        {"diagnoses",
         [] {
             return std::make_unique<DlgDiagnoses>(Ui(TextOr(kNotConnectedSymptom)),
                                                   Ui(TextOr(kCableCause) + "\r\n" + TextOr(kDeviceCause)));
         }},
        {"options", [] { return std::make_unique<DialogOption>(); }},
        {"calmove", [] { return std::make_unique<DialogCalMove>(calDevice, nullptr, KorvaneCalEnv()); }},
        {"hotkey-buttons", [] { return std::make_unique<DialogHotBtn>(); }},
        {"hotkey-test", [] { return std::make_unique<DlgHotkeyTest>(); }},
        {"hotkey-bar", [] { return std::make_unique<DlgHotKeyCal>(0); }},
        {"hotkey-config", [] { return std::make_unique<DlgHotKeyConfig>(); }},
        {"hotkey-quickset", [] { return std::make_unique<DlgHotKeyQuickSet>(); }},
        {"firmware", [] { return std::make_unique<tools::DialogUpdate>(1, KorvaneToolsEnv()); }},
        {"factory-presets", [] { return std::make_unique<tools::DlgFactorySet>(KorvaneToolsEnv()); }},
        {"width-config", [] { return std::make_unique<tools::DialogWidthConfig>(KorvaneToolsEnv()); }},
        {"pair-count", [] { return std::make_unique<tools::DlgPairNum>(KorvaneToolsEnv()); }},
        {"serial", [] { return std::make_unique<tools::DlgUART>(KorvaneToolsEnv()); }},
        {"tube-viewer", [] { return std::make_unique<tools::CTouch_TestDlg>(KorvaneToolsEnv()); }},
        {"width-test", [] { return std::make_unique<tools::DlgWidthTest>(KorvaneToolsEnv()); }},
    };
}

} // namespace korvane::test
