#include "StandardDescriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

void TfKeepStandardDescriptors(void)
{
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            _exit(127);
    }
}
