/*
 * Converts between GBK bytes and QString through one shared codec, falling back to Latin-1 when Qt
 * offers no GBK.
 */
#include "AnsiText.h"

#include <QTextCodec>

namespace korvane {

static QTextCodec* gbk()
{
    static QTextCodec* codec = QTextCodec::codecForName("GBK");
    return codec;
}

QString FromAnsi(const QByteArray& bytes)
{
    return gbk() ? gbk()->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QByteArray ToAnsi(const QString& text)
{
    return gbk() ? gbk()->fromUnicode(text) : text.toLatin1();
}

} // namespace korvane
