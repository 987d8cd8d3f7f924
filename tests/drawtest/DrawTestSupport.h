// Shared set-up for the drawing test's widget tests: the application object
// and synthetic touches with contact sizes through Qt's test touch device.
#pragma once

#include "DrawSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtesttouch.h>

// Font and platform-plugin caches that live until exit are not our leaks.
#define DRAWTEST_LSAN_SUPPRESSIONS                                                                     \
    extern "C" const char* __lsan_default_suppressions()                                              \
    {                                                                                                  \
        return "leak:libfontconfig\nleak:libqoffscreen\nleak:libqxcb\nleak:libxcb\nleak:libX11\n"   \
               "leak:QScreen::QScreen\nleak:libdbus\n";                                              \
    }

inline void initDrawTestResources()
{
    Q_INIT_RESOURCE(drawtest);
}

inline QApplication& testApp()
{
    static int argc = 1;
    static char arg0[] = "drawtest_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = [] {
        // A user's own draw.ini would win over the one beside the test program.
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        auto* a = new QApplication(argc, argv);
        initDrawTestResources();
        return a;
    }();
    return *app;
}

inline QString embeddedStyleSheet()
{
    QFile qss(QStringLiteral(":/res/qss/ui.qss"));
    return qss.open(QIODevice::ReadOnly) ? QString::fromUtf8(qss.readAll()) : QString();
}

// Fingers on one widget; every event carries all fingers that are down.
class Fingers {
public:
    explicit Fingers(QWidget* target) : target(target) {}

    void press(int id, QPointF pos, qreal w, qreal h = -1) { send(id, pos, Qt::TouchPointPressed, w, h); }
    void move(int id, QPointF pos, qreal w, qreal h = -1) { send(id, pos, Qt::TouchPointMoved, w, h); }
    void release(int id, QPointF pos) { send(id, pos, Qt::TouchPointReleased, 0, 0); }

    static QTouchDevice* device()
    {
        static QTouchDevice* d = QTest::createTouchDevice();
        return d;
    }

private:
    void send(int id, QPointF pos, Qt::TouchPointState state, qreal w, qreal h)
    {
        QTouchEvent::TouchPoint tp(id);
        tp.setState(state);
        tp.setScreenPos(QPointF(target->mapToGlobal(QPoint(0, 0))) + pos);
        tp.setEllipseDiameters(QSizeF(w, h < 0 ? w : h));
        QList<QTouchEvent::TouchPoint> points;
        for (auto it = down.begin(); it != down.end(); ++it) {
            if (it.key() == id)
                continue;
            QTouchEvent::TouchPoint other = it.value();
            other.setState(Qt::TouchPointStationary);
            points.append(other);
        }
        points.prepend(tp);
        if (state == Qt::TouchPointReleased)
            down.remove(id);
        else
            down.insert(id, tp);
        qt_handleTouchEvent(target->window()->windowHandle(), device(), points);
    }

    QWidget* target;
    QMap<int, QTouchEvent::TouchPoint> down;
};

// The draw.ini beside the test program: the defaults with another touch mode
// (2: mouse and touch both draw).
inline bool writeDrawIniWithTouchMode(int mode)
{
    const QString ini = QCoreApplication::applicationDirPath() + "/file/draw.ini";
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QByteArray bytes = draw::defaultDrawIni();
    bytes.replace("touchMode=1", "touchMode=" + QByteArray::number(mode));
    QFile f(ini);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
