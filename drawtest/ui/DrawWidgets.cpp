/*
 * Fits widgets designed at fixed coordinates to the current scale and centres one widget in
 * another.
 */
#include "DrawWidgets.h"

#include "DrawSettings.h"

#include <QWidget>

namespace draw {

void scaleChildWidgets(QWidget* parent)
{
    for (QObject* obj : parent->children()) {
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w)
            continue;
        const QRect g = w->geometry();
        // Works on the current geometry, so a second call scales again. Fractions are cut: x 33 at
        // 1.5 gives 49.
        w->setGeometry(int(g.x() * scaleX), int(g.y() * scaleY), int(g.width() * scaleX), int(g.height() * scaleY));
        scaleChildWidgets(w);
    }
}

void centreIn(QWidget* child, const QWidget* parent)
{
    child->move((parent->width() - child->width()) / 2, (parent->height() - child->height()) / 2);
}

} // namespace draw
