// The floor of a daemon's start-up: a program that only binds a show socket and answers every
// request on it with one line. bench/sysmd_boot.py times it beside sysmd on the same path.
//
//   bench_bare_show_server PATH
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2 || strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) {
        fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, argv[1]);
    unlink(argv[1]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(fd, 5) != 0) {
        perror("show socket");
        return 1;
    }
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[512];
        if (read(c, buf, sizeof buf) > 0) {
            static const char kAnswer[] = "bare show server\n";
            ssize_t n = write(c, kAnswer, sizeof kAnswer - 1);
            (void)n;
        }
        close(c);
    }
}
