/* PID 1 of the module's VM check: loads the built module into a real kernel and drives socket
 * family 48 the way the data-plane process does, then unloads it and powers off. Prints one
 * line per check and "VMCHECK: N passed, M failed". Static, no library beyond libc. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vm_check.h"

/* The stock kernel's AF_MAX (46) leaves no room for 48: the module loads, its family is
 * refused, and the checks run on a second load with family=25 (AF_WANPIPE, unused). */
#define AF_DPL 48
#define AF_TEST 25
static int passed, failed;

/* A failed check only adds to the count and the run goes on, so one fault does not hide later
   results. The counters also take in the checks made by vm_l3_checks, so the last line sums up
   both parts. */
void check(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (ok)
        passed++;
    else
        failed++;
}

/* Writes a 16-byte header in host byte order, then the body, and returns the total length, so a
   call can stand as the length argument of send: a 6-byte body gives 22. The caller's buffer must
   hold 16 + n bytes. */
static size_t msg(uint8_t *b, uint16_t type, uint16_t flags, uint32_t seq, const void *body,
                  uint32_t n)
{
    uint32_t len = 16 + n, pid = 0;
    memcpy(b, &len, 4);
    memcpy(b + 4, &type, 2);
    memcpy(b + 6, &flags, 2);
    memcpy(b + 8, &seq, 4);
    memcpy(b + 12, &pid, 4);
    if (n) memcpy(b + 16, body, n);
    return len;
}

static uint16_t type_of(const uint8_t *d)
{
    uint16_t t;
    memcpy(&t, d + 4, 2);
    return t;
}

/* Reads every queued datagram; counts acknowledgements and 9025 texts containing want. */
static void drain(int s, int *acks, int *logs, const char *want, int *found)
{
    uint8_t d[1024];
    struct pollfd p = {s, POLLIN, 0};
    *acks = *logs = 0;
    if (found) *found = 0;
    /* Each datagram starts a new 200 ms wait, so the loop ends only after that long a silence;
       this also lets callers prove that something did not come. */
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = recv(s, d, sizeof(d), MSG_DONTWAIT);
        if (n <= 0) break;
        if (type_of(d) == 2) (*acks)++;
        if (type_of(d) == 9025) {
            (*logs)++;
            if (found && want && n >= 32 && strstr((const char *)d + 32, want)) *found = 1;
        }
    }
}

/* The groups word sits at offset 8 and the rest of the address stays zero. Binding again later is
   how a socket that lost its peer role regains it. */
static int bind_groups(int s, uint32_t groups)
{
    uint8_t a[16] = {0};
    memcpy(a + 8, &groups, 4);
    return bind(s, (struct sockaddr *)a, sizeof(a));
}

int main(void)
{
    uint8_t b[256], d[256];
    int s, fd, acks, logs, found, st;
    ssize_t n;
    pid_t child;
    char text[64];
    struct stat sb;

    mount("proc", "/proc", "proc", 0, NULL);
    /* The program ends in reboot, which flushes no stdio buffers, so each line has to go out as it
       is printed. */
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("VMCHECK start\n");

    s = socket(AF_TEST, SOCK_RAW | SOCK_CLOEXEC, 0);
    check(s < 0 && errno == EAFNOSUPPORT, "family 25 refused before the load");

    /* The descriptor stays open past the first load because the second load with family=25 uses it
       again. */
    fd = open("/dpl_kmod.ko", O_RDONLY | O_CLOEXEC);
    check(fd >= 0 && syscall(SYS_finit_module, fd, "", 0) == 0, "module loads with family 48");
    s = socket(AF_DPL, SOCK_RAW | SOCK_CLOEXEC, 0);
    check(s < 0 && errno == EAFNOSUPPORT, "family 48 refused by this kernel (AF_MAX 46)");
    /* With O_NONBLOCK the removal fails at once if the module is still in use, instead of waiting. */
    check(syscall(SYS_delete_module, "dpl_kmod", O_NONBLOCK) == 0,
          "rmmod after a refused registration");
    check(fd >= 0 && syscall(SYS_finit_module, fd, "family=25", 0) == 0,
          "module loads with family=25");
    if (fd >= 0) close(fd);

    check(stat("/proc/dpl/logging", &sb) == 0 && (sb.st_mode & 0777) == 0644,
          "/proc/dpl/logging is 0644");
    fd = open("/proc/dpl/logging", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        n = write(fd, "42\n", 3);
        check(n == 3, "logging takes a number");
        /* This is 2^32, one more than a u32 can hold. The read-back below comes after the refusal,
           so it also shows that the old 42 survived. */
        n = write(fd, "4294967296", 10);
        check(n < 0 && errno == EINVAL, "logging refuses a value beyond u32");
        lseek(fd, 0, SEEK_SET);
        memset(text, 0, sizeof(text));
        n = read(fd, text, sizeof(text) - 1);
        check(n == 3 && strcmp(text, "42\n") == 0, "logging reads back 42");
        close(fd);
    }

    /* The capability is dropped in a child so that PID 1 keeps it for the sockets opened later;
       the result comes back as the exit status. */
    child = fork();
    if (child == 0) {
        struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct c[2];
        syscall(SYS_capget, &h, c);
        /* Version 3 splits the capabilities over two 32-bit words; CAP_NET_ADMIN is below 32, so
           its bit is in the first. */
        c[0].effective &= ~(1u << CAP_NET_ADMIN);
        c[0].permitted &= ~(1u << CAP_NET_ADMIN);
        syscall(SYS_capset, &h, c);
        s = socket(AF_TEST, SOCK_RAW, 0);
        _exit(s < 0 && errno == EPERM ? 0 : 1);
    }
    waitpid(child, &st, 0);
    check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "EPERM without CAP_NET_ADMIN");

    s = socket(AF_TEST, SOCK_RAW | SOCK_CLOEXEC, 0);
    check(s >= 0, "socket of family 25 with CAP_NET_ADMIN");
    check(bind_groups(s, 1) == 0, "bind with groups 1");
    {
        uint8_t a[64];
        socklen_t al = sizeof(a);
        uint32_t groups = 0;
        check(getsockname(s, (struct sockaddr *)a, &al) == 0 && al == 28 &&
                  (memcpy(&groups, a + 8, 4), groups == 1),
              "getsockname reports groups 1 in 28 bytes");
    }

    send(s, b, msg(b, 9001, 0x0005, 7, NULL, 0), 0);
    n = recv(s, d, sizeof(d), MSG_DONTWAIT);
    {
        /* 36 bytes are a 16-byte header of type 2, a zero result, and the header of the request
           echoed: length 16, type 0x2329 = 9001, flags 5, sequence 7. */
        static const uint8_t want[36] = {0x24, 0,    0, 0, 2, 0, 0, 0, 0,    0, 0, 0,
                                         0,    0,    0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0,
                                         0x29, 0x23, 5, 0, 7, 0, 0, 0, 0,    0, 0, 0};
        check(n == 36 && memcmp(d, want, 36) == 0, "acknowledgement of 9001 byte for byte");
    }

    {
        uint8_t on[6] = {1, 0, 1, 0, 4, 0}; /* enable INFO of module 4 */
        send(s, b, msg(b, 9019, 0x0005, 8, on, 6), 0);
        drain(s, &acks, &logs, "Helper debug success", &found);
        check(acks == 1 && found, "9019 acknowledged and its 9025 arrives");
        send(s, b, msg(b, 9001, 0x0005, 9, NULL, 0), 0);
        drain(s, &acks, &logs, "type  : 9001", &found);
        check(acks == 1 && found, "after 9019 the INFO text of a 9001 arrives as 9025");
    }

    {
        struct msghdr mh;
        struct iovec iov;
        uint8_t small[10];
        memset(&mh, 0, sizeof(mh));
        iov.iov_base = small;
        iov.iov_len = sizeof(small);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        /* Without flag 4 no acknowledgement is queued, so the 9025 is first in line for the short
           read. That read uses up the whole datagram, and its tail must not show up in the next
           one. */
        send(s, b, msg(b, 9001, 0x0001, 10, NULL, 0), 0); /* a 9025 only */
        send(s, b, msg(b, 9002, 0x0005, 11, NULL, 0), 0);
        n = recvmsg(s, &mh, MSG_DONTWAIT);
        check(n == 10 && (mh.msg_flags & MSG_TRUNC), "a 10-byte read truncates");
        n = recv(s, d, sizeof(d), MSG_DONTWAIT);
        check(n > 10, "the next read gets the next datagram whole");
        drain(s, &acks, &logs, NULL, NULL);
        n = recv(s, d, sizeof(d), MSG_DONTWAIT);
        check(n < 0 && errno == EINVAL, "an empty queue answers EINVAL");
    }

    {
        uint8_t bad[70] = {0};
        uint8_t on[6] = {1, 0, 1, 0, 4, 0};
        /* send still reports all 86 bytes (16 + 70), so the rejection shows only in the missing
           acknowledgement. */
        n = send(s, b, msg(b, 9003, 0x0005, 12, bad, sizeof(bad)), 0);
        drain(s, &acks, &logs, NULL, NULL);
        check(n == 86 && acks == 0, "a malformed 9003 gets no acknowledgement");
        /* The same request brought a 9025 earlier. Now only the acknowledgement comes, as it goes
           to the sender, while log texts go to the peer. */
        send(s, b, msg(b, 9019, 0x0005, 13, on, 6), 0);
        drain(s, &acks, &logs, NULL, NULL);
        check(acks == 1 && logs == 0, "after it the peer is lost: no 9025 any more");
        /* Needed beyond this check, as vm_l3_checks expects s to be the bound peer. */
        bind_groups(s, 1);
        send(s, b, msg(b, 9001, 0x0005, 14, NULL, 0), 0);
        drain(s, &acks, &logs, NULL, NULL);
        check(acks == 1 && logs > 0, "a new bind makes the socket the peer again");
    }

    vm_l3_checks(s, AF_TEST);

    check(close(s) == 0, "the peer closes");
    check(syscall(SYS_delete_module, "dpl_kmod", O_NONBLOCK) == 0, "rmmod succeeds");
    check(stat("/proc/dpl", &sb) != 0, "/proc/dpl is gone");
    s = socket(AF_TEST, SOCK_RAW, 0);
    check(s < 0 && errno == EAFNOSUPPORT, "family 25 refused after the unload");

    printf("VMCHECK: %d passed, %d failed\n", passed, failed);
    sync();
    /* PID 1 must not exit, as the kernel panics when it does; the return is reached only if the
       power-off fails. */
    reboot(RB_POWER_OFF);
    return 0;
}
