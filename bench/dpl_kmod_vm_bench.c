/* PID 1 of the kernel module's VM benchmark: frames per second from the data-plane process
 * into the stack through the family socket (9009) beside writes to a TAP device, UDP frames of
 * 64 and 1,500 bytes to a socket on the device's address; and frames the stack sends, read as
 * 9010 from the family socket beside reads from the TAP device. Each measurement runs "runs=N"
 * times (kernel command line, 3 by default) for 5 s, module and TAP in turn; one line
 * "BENCH <path> <size> <run> <frames/s>" per run, then powers off. With "profile" on the
 * command line (and /perf in the root) one run of each is sampled by perf over the whole
 * machine, and the symbols taking the most samples follow as "PROF <path> <size> <line>". */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define FAM 25 /* the stock kernel has no room for 48: the module takes family=25 */
#define SECONDS 5
#define PKT_BUF 9260

static const uint8_t dev_mac[6] = {2, 0, 0, 0, 0, 0x0a};
static const uint8_t peer_mac[6] = {2, 0, 0, 0, 0, 0x22};
static uint8_t tap_mac[6];
static uint32_t seq = 1;

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void put16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
}
static void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

static void send_msg(int s, uint16_t type, uint16_t flags, const void *body, uint32_t n)
{
    static uint8_t m[16 + PKT_BUF];
    put32(m, 16 + n);
    put16(m + 4, type);
    put16(m + 6, flags);
    put32(m + 8, seq++);
    put32(m + 12, 0);
    memcpy(m + 16, body, n);
    send(s, m, 16 + n, 0);
}

static void drain(int s)
{
    uint8_t d[16384];
    struct pollfd p = {s, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && recv(s, d, sizeof(d), MSG_DONTWAIT) > 0) {
    }
}

static int bb(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5,
              const char *a6, const char *a7)
{
    const char *argv[] = {"busybox", a1, a2, a3, a4, a5, a6, a7, NULL};
    int st = -1;
    pid_t pid = fork();
    if (pid == 0) {
        execv("/busybox", (char *const *)argv); /* the initramfs root */
        _exit(127);
    }
    waitpid(pid, &st, 0);
    return st;
}

static int load(const char *path, const char *params)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC), rc;
    if (fd < 0) return -1;
    rc = (int)syscall(SYS_finit_module, fd, params, 0);
    close(fd);
    return rc;
}

static uint16_t csum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    size_t i;
    for (i = 0; i + 1 < n; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
}

/* An Ethernet frame of len bytes: UDP from src to dst port 9000, no UDP checksum. */
static void udp_frame(uint8_t *f, uint32_t len, const uint8_t *dmac, const char *src,
                      const char *dst)
{
    uint8_t *ip = f + 14, *udp = f + 34;
    memset(f, 0x5a, len);
    memcpy(f, dmac, 6);
    memcpy(f + 6, peer_mac, 6);
    f[12] = 8;
    f[13] = 0;
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ip[2] = (uint8_t)((len - 14) >> 8);
    ip[3] = (uint8_t)(len - 14);
    ip[8] = 64;
    ip[9] = 17;
    inet_pton(AF_INET, src, ip + 12);
    inet_pton(AF_INET, dst, ip + 16);
    put16(ip + 10, htons(csum(ip, 20)));
    put16(udp, htons(4000));
    put16(udp + 2, htons(9000));
    put16(udp + 4, htons((uint16_t)(len - 34)));
    put16(udp + 6, 0);
}

static int udp_sock(const char *addr, int port)
{
    struct sockaddr_in a;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), big = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    bind(s, (struct sockaddr *)&a, sizeof(a));
    return s;
}

static void perm_arp(const char *dev, const char *ip, const uint8_t *mac)
{
    struct arpreq r;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(&r, 0, sizeof(r));
    ((struct sockaddr_in *)&r.arp_pa)->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &((struct sockaddr_in *)&r.arp_pa)->sin_addr);
    r.arp_ha.sa_family = ARPHRD_ETHER;
    memcpy(r.arp_ha.sa_data, mac, 6);
    r.arp_flags = ATF_PERM | ATF_COM;
    strncpy(r.arp_dev, dev, sizeof(r.arp_dev) - 1);
    if (ioctl(s, SIOCSARP, &r) < 0) perror("SIOCSARP");
    close(s);
}

static volatile long *shared; /* frames the child counted */
static int profiling;
static pid_t perf_pid = -1;

/* perf samples every CPU from here until prof_stop. */
static void prof_start(void)
{
    char *const argv[] = {"/perf", "record", "-a", "-g",      "-N", "-q",
                          "-F",    "1999",   "-o", "/p.data", NULL};
    char *const envp[] = {"HOME=/", "PATH=/", NULL};
    if (!profiling) return;
    perf_pid = fork();
    if (perf_pid == 0) {
        execve("/perf", argv, envp);
        _exit(127);
    }
    sleep(1); /* perf's set-up is not part of the run */
}

/* Stops perf and prints its report, self and inclusive, one "PROF" line each. */
static void prof_stop(const char *path, uint32_t len)
{
    static const char *const sorts[] = {"--no-children", "--children"};
    char line[512];
    size_t k;
    if (perf_pid < 0) return;
    kill(perf_pid, SIGINT);
    waitpid(perf_pid, NULL, 0);
    perf_pid = -1;
    for (k = 0; k < 2; k++) {
        int fds[2], n = 0;
        FILE *f;
        pid_t pid;
        if (pipe(fds) < 0) return;
        pid = fork();
        if (pid == 0) {
            char *const argv[] = {"/perf",           "report", "-i",  "/p.data", "--stdio",
                                  (char *)sorts[k],  "--sort", "sym", "-g",      "none",
                                  "--percent-limit", "0.8",    NULL};
            char *const envp[] = {"HOME=/", "PATH=/", NULL};
            dup2(fds[1], 1);
            close(fds[0]);
            execve("/perf", argv, envp);
            _exit(127);
        }
        close(fds[1]);
        f = fdopen(fds[0], "r");
        while (f && fgets(line, sizeof(line), f))
            if (line[0] != '#' && line[0] != '\n' && n++ < 45)
                printf("PROF %s %u %s %s", path, len, k ? "incl" : "self", line);
        if (f) fclose(f);
        waitpid(pid, NULL, 0);
    }
}

/* Frames into the stack for SECONDS, counted where the UDP socket receives them. */
static double rx_run(int fam_sock, int tap, int udp, uint32_t len)
{
    static uint8_t body[40 + 1600], msg[16 + 40 + 1600];
    pid_t child;
    long end;
    double got;
    *shared = 0;
    child = fork();
    if (child == 0) {
        char buf[2048];
        for (;;)
            if (recv(udp, buf, sizeof(buf), 0) > 0) (*shared)++;
    }
    memset(body, 0, 40);
    if (tap < 0) {
        strcpy((char *)body, "vlan0.10");
        put32(body + 36, len);
        udp_frame(body + 40, len, dev_mac, "192.0.2.2", "192.0.2.1");
    } else {
        udp_frame(body + 40, len, tap_mac, "198.51.100.2", "198.51.100.1");
    }
    /* The whole 9009 built once, as the TAP frame is: the loops differ only in the call. */
    put32(msg, 16 + 40 + len);
    put16(msg + 4, 9009);
    memcpy(msg + 16, body, 40 + len);
    prof_start();
    end = now_ms() + SECONDS * 1000;
    while (now_ms() < end) {
        int i;
        for (i = 0; i < 64; i++) {
            if (tap < 0)
                send(fam_sock, msg, 16 + 40 + len, 0);
            else if (write(tap, body + 40, len) < 0)
                break;
        }
    }
    usleep(200000);
    got = (double)*shared / SECONDS;
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    prof_stop(tap < 0 ? "rx9009" : "rxtap", len);
    return got;
}

/* Frames out of the stack for SECONDS, counted where the benchmark reads them. */
static double tx_run(int fam_sock, int tap, const char *dst, uint32_t len)
{
    static uint8_t buf[16384];
    pid_t child;
    long end, n = 0;
    struct pollfd p;
    int fd = tap < 0 ? fam_sock : tap;
    drain(fd);
    child = fork();
    if (child == 0) {
        struct sockaddr_in a;
        int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        static uint8_t payload[1600];
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        inet_pton(AF_INET, dst, &a.sin_addr);
        connect(u, (struct sockaddr *)&a, sizeof(a));
        for (;;)
            if (send(u, payload, len - 42, 0) < 0) usleep(100);
    }
    p.fd = fd;
    p.events = POLLIN;
    prof_start();
    end = now_ms() + SECONDS * 1000;
    while (now_ms() < end) {
        if (poll(&p, 1, 100) <= 0) continue;
        while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0 ||
               (tap >= 0 && read(fd, buf, sizeof(buf)) > 0))
            n++;
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    prof_stop(tap < 0 ? "tx9010" : "txtap", len);
    return (double)n / SECONDS;
}

int main(void)
{
    int s, tap, udp_dev, udp_tap, r, big = 8 << 20;
    uint8_t a[16] = {0}, b[71 + 14] = {0}, up[71 + 8] = {0};
    struct ifreq ifr;
    uint32_t sizes[2] = {64, 1500};
    size_t k;
    int runs = 3;
    char cmdline[1024] = "";
    FILE *f;

    mount("proc", "/proc", "proc", 0, NULL);
    setvbuf(stdout, NULL, _IONBF, 0);
    f = fopen("/proc/cmdline", "r");
    if (f) {
        char *w;
        if (!fgets(cmdline, sizeof(cmdline), f)) cmdline[0] = 0;
        fclose(f);
        for (w = strtok(cmdline, " \n"); w; w = strtok(NULL, " \n")) {
            if (strncmp(w, "runs=", 5) == 0 && atoi(w + 5) > 0) runs = atoi(w + 5);
            if (strcmp(w, "profile") == 0 && access("/perf", X_OK) == 0) profiling = 1;
        }
    }
    if (profiling) {
        mkdir("/sys", 0755);
        mount("sysfs", "/sys", "sysfs", 0, NULL);
        mkdir("/tmp", 01777);
        runs = 1;
    }
    if (load("/dpl_kmod.ko", "family=25") || load("/tun.ko", "")) printf("BENCH load failed\n");
    bb("ip", "link", "set", "lo", "up", NULL, NULL);
    s = socket(FAM, SOCK_RAW | SOCK_CLOEXEC, 0);
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    put32(a + 8, 1);
    bind(s, (struct sockaddr *)a, sizeof(a));
    strcpy((char *)b, "vlan0.10");
    b[67] = 0x27; /* ifindex 10010 */
    b[69] = 0x1a;
    memcpy(b + 71, "\x00\x03\x00\x0e\x00\x01\x00\x06", 8);
    memcpy(b + 79, dev_mac, 6);
    send_msg(s, 9003, 0, b, sizeof(b));
    strcpy((char *)up, "vlan0.10");
    memcpy(up + 71, "\x00\x00\x00\x08\x00\x00\x10\x43", 8); /* up, running */
    send_msg(s, 9011, 0, up, sizeof(up));
    bb("ip", "addr", "add", "192.0.2.1/24", "dev", "vlan0.10", NULL);
    perm_arp("vlan0.10", "192.0.2.2", peer_mac);

    tap = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    memset(&ifr, 0, sizeof(ifr));
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    strcpy(ifr.ifr_name, "tapb");
    if (tap < 0 || ioctl(tap, TUNSETIFF, &ifr) < 0) printf("BENCH no TAP device\n");
    fcntl(tap, F_SETFL, O_NONBLOCK);
    bb("ip", "link", "set", "tapb", "up", NULL, NULL);
    bb("ip", "addr", "add", "198.51.100.1/24", "dev", "tapb", NULL);
    {
        int q = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        memset(&ifr, 0, sizeof(ifr));
        strcpy(ifr.ifr_name, "tapb");
        ioctl(q, SIOCGIFHWADDR, &ifr);
        memcpy(tap_mac, ifr.ifr_hwaddr.sa_data, 6);
        close(q);
    }
    perm_arp("tapb", "198.51.100.2", peer_mac);
    udp_dev = udp_sock("192.0.2.1", 9000);
    udp_tap = udp_sock("198.51.100.1", 9000);
    shared = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    drain(s);

    for (k = 0; k < 2; k++) {
        for (r = 1; r <= runs; r++) {
            printf("BENCH rx9009 %u %d %.0f\n", sizes[k], r, rx_run(s, -1, udp_dev, sizes[k]));
            printf("BENCH rxtap %u %d %.0f\n", sizes[k], r, rx_run(s, tap, udp_tap, sizes[k]));
        }
    }
    for (k = 0; k < 2; k++) {
        for (r = 1; r <= runs; r++) {
            printf("BENCH tx9010 %u %d %.0f\n", sizes[k], r, tx_run(s, -1, "192.0.2.2", sizes[k]));
            printf("BENCH txtap %u %d %.0f\n", sizes[k], r,
                   tx_run(s, tap, "198.51.100.2", sizes[k]));
        }
    }
    printf("BENCH done\n");
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
