// Widget helpers shared by the drawing windows.
#pragma once

class QWidget;

namespace draw {
// Scales every child widget's geometry by scaleX/scaleY, depth first.
void scaleChildWidgets(QWidget* parent);
// x and y that centre a child of the given size in the parent.
void centreIn(QWidget* child, const QWidget* parent);
} // namespace draw
