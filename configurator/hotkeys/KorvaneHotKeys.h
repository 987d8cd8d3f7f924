// The hot-key dialogs wired into Korvane's main window.
#pragma once

namespace korvane {

void InstallHotKeyTools();

} // namespace korvane
