// Where the Sensors Performance view's screen tests save their pictures:
// build/screenshots/<kind>-<name>-<width>x<height>.png.
#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

inline QString ViewScreenshotPath(const char* kind, const QString& name)
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    QDir().mkpath(BRELVIK_BUILD_DIR "/screenshots");
    return QString(BRELVIK_BUILD_DIR "/screenshots/%1-%2-%3x%4.png").arg(kind, name).arg(s.width()).arg(s.height());
}
