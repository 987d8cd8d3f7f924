// A program that writes as the configuration program does:
// `DescriptorWriter <runtime folder> <path>` takes its single-instance lock
// (a lock file and a listening socket), connects a socket of its own to it,
// then writes "CAL-DATA" (8 bytes, the size an event descriptor takes)
// through the writer to <path>, where "{lock}" and "{socket}" stand for the
// numbers of its lock file's and its connected socket's descriptors. Says
// on stderr "written" or why not, and ends with 0 or 1.
#include "instance/SingleInstance.h"
#include "platform/files/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

PLATFORM_RECORD_GIVEN_DESCRIPTORS;

namespace {

// The first of this process's descriptors for which `match` holds, -1 if none.
template <typename Match>
int ownDescriptor(Match match)
{
    int found = -1;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && found < 0 && match(std::atoi(e->d_name)))
            found = std::atoi(e->d_name);
    if (d)
        ::closedir(d);
    return found;
}

void replace(std::string& text, const std::string& mark, int fd)
{
    if (const size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), std::to_string(fd));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    platform::SingleInstance instance("Writer", QString::fromLocal8Bit(argv[1]));
    if (!instance.acquire())
        return 2;
    QLocalSocket client;
    client.connectToServer(instance.serverPath());
    if (!client.waitForConnected(5000))
        return 2;

    const QByteArray lockPath = QFile::encodeName(instance.lockPath());
    const int lock = ownDescriptor([&](int fd) {
        char link[4096];
        const std::string entry = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(entry.c_str(), link, sizeof link);
        return n == lockPath.size() && std::memcmp(link, lockPath.constData(), size_t(n)) == 0;
    });
    const int socket = int(client.socketDescriptor());
    std::string path = argv[2];
    replace(path, "{lock}", lock);
    replace(path, "{socket}", socket);

    const int err = platform::WriteFileAtomic(path, std::string_view("CAL-DATA"));
    std::fprintf(stderr, "%s\n", err ? platform::SystemErrorText(err).c_str() : "written");
    return err ? 1 : 0;
}
