/*
 * Only sets the Tools() entry; the dialogs run when it is called.
 */
#include "KorvaneHotKeys.h"

#include "CKorvaneDlg.h"
#include "HotKeyDialogs.h"
#include "KorvaneTools.h"

namespace korvane {

void InstallHotKeyTools()
{
    Tools().hotKeys = [](CKorvaneDlg& owner) { RunHotKeyDialogs(&owner); };
}

} // namespace korvane
