// A first instance and nothing else: `InstanceHolder <folder> <name>`
// takes the lock, says "ready" and serves until it is ended (and on stderr
// why, when no lock could be made). Qt gets its runtime folder as the
// programs give it, and is asked for it, so a warning of Qt's shows.
#include "ini/ConfigHome.h"
#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    platform::ini::UseRuntimeFolderForQt();
    QCoreApplication app(argc, argv);
    (void)QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (argc < 3)
        return 2;
    platform::SingleInstance instance(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    if (!instance.acquire())
        return 1;
    if (instance.lockError())
        std::fprintf(stderr, "unguarded: %s\n", std::strerror(instance.lockError()));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
