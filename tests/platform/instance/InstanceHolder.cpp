// A first instance and nothing else: `InstanceHolder <folder> <name>`
// takes the lock, says "ready" and serves until it is ended (and on stderr
// why, when no lock could be made).
#include "instance/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
