#include "StrokeFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace draw {

namespace {
constexpr qint64 maxStrokeFileSize = 64 * 1024 * 1024;
}

QByteArray formatStrokeFile(int penWidth, const Strokes& strokes)
{
    QByteArray out = "penWidth=" + QByteArray::number(penWidth) + "\r\n";
    for (const auto& stroke : strokes) {
        for (const QPointF& p : stroke)
            out += QString::number(p.x(), 'g', 6).toLatin1() + ',' + QString::number(p.y(), 'g', 6).toLatin1() + ')';
        out += "\r\n";
    }
    return out;
}

int parseStrokeFile(const QByteArray& data, Strokes* strokes)
{
    const QStringList lines = QString::fromLocal8Bit(data).split(QLatin1Char('\n'));
    bool header = false;
    Strokes read;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!header) {
            if (line.size() <= 8 || !line.startsWith(QLatin1String("penWidth=")))
                return -1;
            header = true;
            continue;
        }
        QVector<QPointF> stroke;
        for (const QString& piece : line.split(QLatin1Char(')'))) {
            if (piece.isEmpty())
                continue;
            const int comma = piece.lastIndexOf(QLatin1Char(','));
            if (comma < 0) {
                const double v = piece.toDouble();
                stroke.append(QPointF(v, v));
            } else {
                stroke.append(QPointF(piece.left(comma).toDouble(), piece.mid(comma + 1).toDouble()));
            }
        }
        if (!stroke.isEmpty())
            read.append(stroke);
    }
    if (read.isEmpty())
        return -2;
    if (strokes)
        *strokes = read;
    return 0;
}

bool saveStrokeFile(const QString& path, int penWidth, const Strokes& strokes)
{
    if (strokes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = formatStrokeFile(penWidth, strokes);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int loadStrokeFile(const QString& path, Strokes* strokes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStrokeFileSize)
        return -2;
    return parseStrokeFile(file.readAll(), strokes);
}

} // namespace draw
