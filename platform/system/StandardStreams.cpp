#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tessaro {

void GuardStandardStreams() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Opened against the descriptor's direction, as gnulib's stdopen does: the number is
        // taken, yet a write to a closed standard output (or a read from a closed standard
        // input) still fails as it did, so `--version >&-` still reports its lost output.
        // open() gives the lowest free number, which is this one: those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            ::_exit(1);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tessaro
