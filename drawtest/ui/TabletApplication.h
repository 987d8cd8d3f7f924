/*
 * Extends QApplication with a signal that carries one bool.
 */
#pragma once

#include <QApplication>

class TabletApplication : public QApplication {
    Q_OBJECT
public:
    TabletApplication(int& argc, char** argv) : QApplication(argc, argv) {}
signals:
    void signal_sendTabletActive(bool active);
};
