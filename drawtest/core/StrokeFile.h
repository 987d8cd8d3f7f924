// The .ptg stroke file: "penWidth=N", then one line of "x,y)" groups per stroke.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

namespace draw {

using Strokes = QVector<QVector<QPointF>>;

QByteArray formatStrokeFile(int penWidth, const Strokes& strokes);
// 0 strokes read, -1 bad header, -2 no stroke.
int parseStrokeFile(const QByteArray& data, Strokes* strokes);

// False for no strokes (the file is left alone) or a failed write; written atomically.
bool saveStrokeFile(const QString& path, int penWidth, const Strokes& strokes);
// -2 when the file cannot be read (no regular file, above the cap) or holds no stroke.
int loadStrokeFile(const QString& path, Strokes* strokes);
constexpr size_t kMaxStrokeFileBytes = 64u << 20;

// Encodes the image in the format its file's suffix names and writes it
// atomically; false for an unknown suffix or a failed write.
bool savePictureFile(const QString& path, const QImage& image);

} // namespace draw
