/*
 * Decides whether the program may start, from files on disk and the process list. startupCheck
 * looks for the libraries first and then asks the callback, which main binds to isProcessListed;
 * that in turn searches the text processListText builds from procRoot. Nothing is cached, so each
 * call reads the current state.
 */
#include "StartupChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace draw {

bool checkDeviceLibraries(const QString& appDirPath)
{
    // /opt/app/bin gives /opt/app; a path without a slash is used as it stands.
    const int slash = appDirPath.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? appDirPath : appDirPath.left(slash);
    if (!QFileInfo::exists(parent + QLatin1Char('/') + QLatin1String(quennetLibraryName)))
        return false;
    return QFileInfo::exists(parent + QLatin1Char('/') + QLatin1String(halvernLibraryName));
}

QString processListText(const QString& procRoot)
{
    QStringList names;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        // Entries of /proc that are not process ids, such as sys, fail this conversion.
        entry.toULongLong(&numeric);
        // Another account's Korvane serves no frame of this user's.
        if (!numeric || QFileInfo(procRoot + QLatin1Char('/') + entry).ownerId() != ::getuid())
            continue;
        QFile comm(procRoot + QLatin1Char('/') + entry + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // the process ended meanwhile
        QByteArray name = comm.read(256);
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        // comm ends in a newline, which would otherwise leave a blank line after the name.
        names.append(QString::fromUtf8(name).trimmed());
    }
    return names.join(QLatin1Char('\n'));
}

bool isProcessListed(const QString& name, const QString& procRoot)
{
    // One process name a line: a longer name that only contains this one is
    // another program.
    return processListText(procRoot).split(QLatin1Char('\n')).contains(name, Qt::CaseSensitive);
}

int startupCheck(const QString& appDirPath, const std::function<bool()>& configuratorRunning)
{
    if (!checkDeviceLibraries(appDirPath))
        return -1;
    return configuratorRunning() ? 0 : -1;
}

} // namespace draw
