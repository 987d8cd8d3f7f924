/*
 * Converts strokes to and from the text of a stroke file, and moves stroke files and pictures to
 * and from disk. Saving builds the full content in memory and only then hands it to
 * WriteFileAtomic, so a failure before that step leaves an existing file as it was. Loading reads
 * the file whole, up to a size cap, and passes the bytes to parseStrokeFile.
 */
#include "StrokeFile.h"

#include "platform/files/AtomicFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStringList>

namespace draw {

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
        // The first non-empty line must be the header; its number is neither checked nor returned.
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
            // A lone number serves as both coordinates, so 5) gives (5,5).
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
    // Tested before the assignment, so the caller's strokes stay untouched when the file holds
    // none.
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
    const QByteArray bytes = formatStrokeFile(penWidth, strokes);
    return platform::WriteFileAtomic(QFile::encodeName(path).toStdString(),
                                     std::string_view(bytes.constData(), size_t(bytes.size()))) == 0;
}

int loadStrokeFile(const QString& path, Strokes* strokes)
{
    std::string bytes;
    if (platform::ReadFileCapped(QFile::encodeName(path).toStdString(), kMaxStrokeFileBytes, bytes) !=
        platform::ReadStatus::Ok)
        return -2;
    return parseStrokeFile(QByteArray(bytes.data(), int(bytes.size())), strokes);
}

bool savePictureFile(const QString& path, const QImage& image)
{
    // Lower-cased to match the names Qt lists, so pic.PNG is saved as png.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format.constData()))
        return false;
    return platform::WriteFileAtomic(QFile::encodeName(path).toStdString(),
                                     std::string_view(bytes.constData(), size_t(bytes.size()))) == 0;
}

} // namespace draw
