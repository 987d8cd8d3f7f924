// The factory tools inside Korvane: the program's settings, texts and error
// box for the tool dialogs, and the main window's and about box's hooks.
#pragma once

#include "ToolsEnv.h"

class QWidget;

namespace korvane {

tools::ToolsEnv KorvaneToolsEnv();

// Fills Tools().firmware, Tools().pairNum and Tools().saveUpar.
void InstallFactoryTools();

// For the advanced options dialog: buttons 1226 "工厂设定", 1030 (new
// generation only), 1014 "直径测试" and 1126 (serial extension port).
void RunFactorySet(QWidget* owner);
void RunWidthConfig(QWidget* owner);
void RunWidthTest(QWidget* owner);
void RunUart(QWidget* owner);

} // namespace korvane
