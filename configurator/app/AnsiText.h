// The frames' "ANSI" texts (store, debug text, names) are GBK.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace korvane {

QString FromAnsi(const QByteArray& bytes);
QByteArray ToAnsi(const QString& text);
inline std::string AnsiToUtf8(const std::string& bytes)
{
    return FromAnsi(QByteArray::fromStdString(bytes)).toStdString();
}

} // namespace korvane
