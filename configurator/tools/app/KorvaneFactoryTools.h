// The factory tools inside Korvane: the program's settings, texts and error
// box for the tool dialogs, and the main window's and about box's hooks.
#pragma once

#include "ToolsEnv.h"

namespace korvane {

tools::ToolsEnv KorvaneToolsEnv();

// Fills Tools().firmware and Tools().saveUpar.
void InstallFactoryTools();

} // namespace korvane
