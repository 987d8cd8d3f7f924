// `RestartedSelf`: restarts itself in place once (with descriptor 3 kept),
// then prints its process id, its name, whether the name's hand-over is
// still in its environment, and whether descriptor 3 came along:
// "<pid before> <pid> <name> <handed-over variable> <fd 3>".
#include "process/ProcessList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "again") == 0) {
        char name[64] = {};
        FILE* comm = std::fopen("/proc/self/comm", "r");
        if (!comm || !std::fgets(name, sizeof name, comm))
            return 3;
        std::fclose(comm);
        name[std::strcspn(name, "\n")] = 0;
        std::printf("%s %d %s %s %s\n", argv[2], int(::getpid()), name,
                    std::getenv("TOUCHFRAME_RESTART_NAME") ? "handed-over-left" : "none",
                    ::fcntl(3, F_GETFD) >= 0 ? "kept" : "closed");
        return 0;
    }
    if (::dup2(::open("/dev/null", O_RDONLY), 3) != 3)
        return 4;
    const int error = platform::process::execSelf({argv[0], "again", std::to_string(::getpid())},
                                                  [](int fd) { return fd == 3; });
    std::fprintf(stderr, "exec: %s\n", std::strerror(error));
    return 5;
}
