// Checks a person makes of a shown window: it fits the screen's free area,
// no button, box or group title is blank, and no text of a control that
// cannot grow is cut. Plus a screenshot per screen size.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QTabBar>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace tf_test {

inline QString ScreenName()
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    return QString("%1x%2").arg(s.width()).arg(s.height());
}

// Problems found, one line each; empty when the window is fine.
inline std::vector<std::string> DialogProblems(QWidget& w)
{
    std::vector<std::string> out;
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Without a window manager (Xvfb) there is no title bar; allow for one.
    QSize size = w.frameGeometry().size().expandedTo(w.size());
    if (w.frameGeometry().size() == w.size() && !w.isFullScreen() && !(w.windowFlags() & Qt::FramelessWindowHint) &&
        w.geometry() != QGuiApplication::primaryScreen()->geometry())
        size += QSize(0, 32);
    // A frameless window over the whole screen is a full-screen window: what
    // counts is that its controls lie on the screen.
    const QRect screenRect = QGuiApplication::primaryScreen()->geometry();
    const bool coversScreen = (w.windowFlags() & Qt::FramelessWindowHint) && w.geometry().contains(screenRect);
    const QRect shown = coversScreen ? QRect(w.mapFromGlobal(screenRect.topLeft()), screenRect.size()) : w.rect();
    if (!coversScreen && (size.width() > free.width() || size.height() > free.height()))
        out.push_back("window " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                      " larger than the screen's " + std::to_string(free.width()) + "x" + std::to_string(free.height()));
    for (QWidget* c : w.findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&w) || c->window() != &w)
            continue;
        QString text;
        int room = 0;
        int needed = 0;
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            if (qobject_cast<QTabBar*>(c->parentWidget())) {
                out.push_back("tabs do not fit: the tab bar scrolls");
                continue;
            }
            text = b->text();
            if (text.isEmpty() && b->icon().isNull() && b->styleSheet().isEmpty())
                out.push_back(std::string(c->metaObject()->className()) + " without a text");
            // The text and what the style draws beside it.
            // (A push button's own hint has a minimum width beyond its text.)
            const bool box = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
            needed = 0;
            for (const QString& line : text.split('\n'))
                needed = std::max(needed, b->fontMetrics().horizontalAdvance(line));
            if (box)
                needed = b->minimumSizeHint().width();
            room = b->width();
        } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
            text = g->title();
            needed = g->fontMetrics().horizontalAdvance(text) + 16;
            room = g->width();
        } else if (auto* l = qobject_cast<QLabel*>(c)) {
            if (l->text().isEmpty())
                continue;
            if (l->wordWrap()) {
                const int tall = l->heightForWidth(l->width());
                if (tall > l->height() + 2)
                    out.push_back("\"" + l->text().toStdString() + "\" cut: " + std::to_string(l->height()) + " of " +
                                  std::to_string(tall) + " px high");
                continue;
            }
            text = l->text();
            needed = l->minimumSizeHint().width();
            room = l->width();
        } else {
            continue;
        }
        if (room + 1 < needed)
            out.push_back("\"" + text.toStdString() + "\" cut: " + std::to_string(room) + " of " +
                          std::to_string(needed) + " px");
        const QRect at(c->mapTo(&w, QPoint(0, 0)), c->size());
        if (!shown.adjusted(-1, -1, 1, 1).contains(at))
            out.push_back("\"" + text.toStdString() + "\" outside the window");
    }
    // Controls drawn over one another (placed ones; layouts never overlap).
    std::vector<QWidget*> leaves;
    for (QWidget* c : w.findChildren<QWidget*>())
        if (c->isVisibleTo(&w) && c->window() == &w && c->parentWidget() == &w &&
            (qobject_cast<QAbstractButton*>(c) || qobject_cast<QLabel*>(c)))
            leaves.push_back(c);
    for (size_t i = 0; i < leaves.size(); ++i)
        for (size_t j = i + 1; j < leaves.size(); ++j) {
            const QRect both = leaves[i]->geometry() & leaves[j]->geometry();
            if (both.width() > 2 && both.height() > 2)
                out.push_back("\"" + leaves[i]->property("text").toString().toStdString() + "\" and \"" +
                              leaves[j]->property("text").toString().toStdString() + "\" overlap");
        }
    return out;
}

// Saves <buildDir>/screenshots/<WxH>/<name>.png.
inline bool SaveScreenshot(QWidget& w, const QString& buildDir, const QString& name)
{
    const QString dir = buildDir + "/screenshots/" + ScreenName();
    QDir().mkpath(dir);
    return w.grab().save(dir + "/" + name + ".png");
}

} // namespace tf_test
