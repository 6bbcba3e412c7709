/* The VM check of the module's L3 part, run by PID 1 after the family checks: virtual devices
 * in `ip link`, address notifications byte for byte, ARP and ping through 9010/9009, the
 * subnet checks with proxy ARP and the skip byte, the management and capture devices (dummy
 * devices named tap0 and tap1), delete after a rename, peer loss, the helper /proc files, and
 * a soak of SOAK_ROUNDS rounds. Addresses are documentation ones; frames the kernel sends are
 * printed as "FRAME9010 <hex>" for tshark on the host. A wait for something that must come
 * ends when it comes, at WAIT_MS at the latest: generous, as an emulated machine sharing a busy
 * host may be slow; a wait that shows nothing comes stays short. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vm_check.h"

#define T_ACK 2
#define T_CREATE 9003
#define T_DELETE 9004
#define T_IF_INIT 9005
#define T_ADDR_ADD 9007
#define T_ADDR_DEL 9008
#define T_RX 9009
#define T_TX 9010
#define T_SET_FLAGS 9011
#define T_LOG_SWITCH 9019
#define T_LOG 9025
#define T_PROXY_ARP 9032
#define T_DEV_STATUS 9042
#define PKT_BUF 9260
#define SKIP_OFF 9256
#define WAIT_MS 20000
#define SOAK_ROUNDS 25
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

static const uint8_t dev_mac[6] = {0x02, 0, 0, 0, 0, 0x0a};
static const uint8_t peer_mac[6] = {0x02, 0, 0, 0, 0, 0x22};
static uint8_t d[16384];
static char logs[8192]; /* 9025 texts seen while waiting */
static uint32_t seq = 100;

static void put16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
}
static void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
static uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
static uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void send_msg(int s, uint16_t type, uint16_t flags, const void *body, uint32_t n)
{
    static uint8_t m[16 + PKT_BUF];
    put32(m, 16 + n);
    put16(m + 4, type);
    put16(m + 6, flags);
    put32(m + 8, seq++);
    put32(m + 12, 0);
    if (n) memcpy(m + 16, body, n);
    send(s, m, 16 + n, 0);
}

/* Reads datagrams for at most ms until one of type arrives (its length, the datagram in d)
 * and match, when given, accepts it; 9025 texts are kept in logs. 0 when none came. */
static long wait_type(int s, uint16_t type, int ms, int (*match)(const uint8_t *, long))
{
    long end = now_ms() + ms;
    struct pollfd p = {s, POLLIN, 0};
    for (;;) {
        long left = end - now_ms(), n;
        if (left < 0) left = 0;
        if (poll(&p, 1, (int)left) <= 0) return 0;
        n = recv(s, d, sizeof(d), MSG_DONTWAIT);
        if (n < 16) continue;
        if (get16(d + 4) == T_LOG && n >= 32) {
            size_t used = strlen(logs), len = get32(d + 28);
            if (used + len < sizeof(logs)) memcpy(logs + used, d + 32, len), logs[used + len] = 0;
        }
        if (get16(d + 4) == type && (!match || match(d, n))) return n;
    }
}

static void drain(int s)
{
    while (wait_type(s, 0xffff, 100, NULL) > 0) {
    }
}

static int32_t ack_of(int s)
{
    long n = wait_type(s, T_ACK, WAIT_MS, NULL);
    return n == 36 ? (int32_t)get32(d + 16) : 12345;
}

/* if_body: name[33], name2[33], ifindex (big-endian), a byte, then TLV 3 with the MAC. */
static int32_t create(int s, const char *name, uint32_t ifindex)
{
    uint8_t b[71 + 14];
    memset(b, 0, sizeof(b));
    strncpy((char *)b, name, 32);
    b[66] = (uint8_t)(ifindex >> 24);
    b[67] = (uint8_t)(ifindex >> 16);
    b[68] = (uint8_t)(ifindex >> 8);
    b[69] = (uint8_t)ifindex;
    memcpy(b + 71, "\x00\x03\x00\x0e\x00\x01\x00\x06", 8);
    memcpy(b + 79, dev_mac, 6);
    send_msg(s, T_CREATE, 0x0005, b, sizeof(b));
    return ack_of(s);
}

static int32_t delete_if(int s, uint32_t ifindex)
{
    uint8_t b[71];
    memset(b, 0, sizeof(b));
    b[66] = (uint8_t)(ifindex >> 24);
    b[67] = (uint8_t)(ifindex >> 16);
    b[68] = (uint8_t)(ifindex >> 8);
    b[69] = (uint8_t)ifindex;
    send_msg(s, T_DELETE, 0x0005, b, sizeof(b));
    return ack_of(s);
}

/* 9011 with TLV 0 = flags (big-endian): up and running. */
static void set_up(int s, const char *name)
{
    uint8_t b[71 + 8];
    memset(b, 0, sizeof(b));
    strncpy((char *)b, name, 32);
    memcpy(b + 71, "\x00\x00\x00\x08\x00\x00\x10\x43", 8);
    send_msg(s, T_SET_FLAGS, 0x0005, b, sizeof(b));
    ack_of(s);
}

static void inject(int s, const char *name, const uint8_t *frame, uint32_t len, int skip)
{
    static uint8_t b[PKT_BUF];
    memset(b, 0, 40);
    strncpy((char *)b, name, 32);
    put32(b + 36, len);
    memcpy(b + 40, frame, len);
    if (skip >= 0) {
        memset(b + 40 + len, 0, PKT_BUF - 40 - len);
        b[SKIP_OFF] = (uint8_t)skip;
    }
    send_msg(s, T_RX, 0, b, skip >= 0 ? PKT_BUF : 40 + len);
}

/* Runs busybox with the arguments; its output (stdout and stderr) in out. The exit status. */
static int bb(char *out, size_t cap, const char *a1, const char *a2, const char *a3, const char *a4,
              const char *a5, const char *a6, const char *a7)
{
    int fd[2], st = -1;
    pid_t pid;
    size_t used = 0;
    ssize_t n;
    char sink[512];
    const char *argv[] = {"busybox", a1, a2, a3, a4, a5, a6, a7, NULL};
    if (!out) {
        out = sink;
        cap = sizeof(sink);
    }
    if (pipe(fd) < 0) return -1;
    pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        dup2(fd[1], 2);
        close(fd[0]);
        execv("/busybox", (char *const *)argv); /* the initramfs root */
        _exit(127);
    }
    close(fd[1]);
    while ((n = read(fd[0], out + used, cap - 1 - used)) > 0) used += (size_t)n;
    out[used] = 0;
    close(fd[0]);
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

static int load(const char *path, const char *params)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC), rc;
    if (fd < 0) return -1;
    rc = (int)syscall(SYS_finit_module, fd, params, 0);
    close(fd);
    return rc;
}

static int write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC), n;
    if (fd < 0) return -1;
    n = (int)write(fd, text, strlen(text));
    close(fd);
    return n;
}

/* The start of a file as text in text[size] (empty when it cannot be read). */
static void read_text(const char *path, char *text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    memset(text, 0, size);
    if (fd >= 0) {
        if (read(fd, text, size - 1) < 0) text[0] = '\0';
        close(fd);
    }
}

static uint16_t csum(const uint8_t *p, size_t n, uint32_t sum)
{
    size_t i;
    for (i = 0; i + 1 < n; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += (uint32_t)(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
}

/* ARP over Ethernet. */
static uint32_t arp(uint8_t *f, uint16_t op, const uint8_t *sha, const char *spa,
                    const uint8_t *tha, const char *tpa, const uint8_t *dst)
{
    memcpy(f, dst, 6);
    memcpy(f + 6, sha, 6);
    memcpy(f + 12, "\x08\x06\x00\x01\x08\x00\x06\x04", 8);
    f[20] = 0;
    f[21] = (uint8_t)op;
    memcpy(f + 22, sha, 6);
    inet_pton(AF_INET, spa, f + 28);
    memcpy(f + 32, tha, 6);
    inet_pton(AF_INET, tpa, f + 38);
    memset(f + 42, 0, 18);
    return 60;
}

static void print_frame(const uint8_t *f, long n)
{
    long i;
    printf("FRAME9010 ");
    for (i = 0; i < n; i++) printf("%02x", f[i]);
    printf("\n");
}

/* An ARP frame of operation op (1 request, 2 reply) whose target address is ip, after the
 * message's 56 bytes. */
static int is_arp(const uint8_t *m, long n, uint8_t op, const char *ip)
{
    const uint8_t *f = m + 56;
    return n >= 56 + 42 && f[12] == 8 && f[13] == 6 && f[21] == op && memcmp(f + 38, ip, 4) == 0;
}
static int is_arp_request_for_2(const uint8_t *m, long n)
{
    return is_arp(m, n, 1, "\xc0\x00\x02\x02");
}
static int is_echo_request(const uint8_t *m, long n)
{
    const uint8_t *f = m + 56;
    return n >= 56 + 42 && f[12] == 8 && f[13] == 0 && f[23] == 1 && f[34] == 8;
}
static int is_arp_reply_to_198(const uint8_t *m, long n)
{
    return is_arp(m, n, 2, "\xc6\x33\x64\x07");
}
static int is_na(const uint8_t *m, long n)
{
    const uint8_t *f = m + 56;
    return n >= 56 + 55 && f[12] == 0x86 && f[13] == 0xdd && f[20] == 58 && f[54] == 136;
}
/* A message naming the device name at offset 16. */
static int names(const uint8_t *m, long n, const char *name)
{
    return n >= 16 + 40 && strcmp((const char *)m + 16, name) == 0;
}
static int name_tap0(const uint8_t *m, long n)
{
    return names(m, n, "tap0");
}
static int name_vlan(const uint8_t *m, long n)
{
    return names(m, n, "vlan0.10");
}

/* An echo request from the kernel (the 9010 in d) turned into the reply it wants. */
static uint32_t echo_reply_of(uint8_t *out, const uint8_t *f, uint32_t len)
{
    uint8_t t[4];
    memcpy(out, f, len);
    memcpy(out, f + 6, 6);
    memcpy(out + 6, f, 6);
    memcpy(t, out + 26, 4);
    memcpy(out + 26, out + 30, 4);
    memcpy(out + 30, t, 4);
    out[34] = 0;
    out[36] = out[37] = 0;
    put16(out + 36, htons(csum(out + 34, len - 34, 0)));
    return len;
}

/* Neighbour solicitation from src for target, with the source link-layer option. */
static uint32_t ns_frame(uint8_t *f, const char *src, const char *target)
{
    uint8_t *ip = f + 14, *icmp = f + 54, ph[40];
    uint32_t sum = 0;
    int i;
    memcpy(f, "\x33\x33\xff\x00\x00\x01", 6);
    memcpy(f + 6, peer_mac, 6);
    f[12] = 0x86;
    f[13] = 0xdd;
    memset(ip, 0, 40);
    ip[0] = 0x60;
    ip[5] = 32;
    ip[6] = 58;
    ip[7] = 255;
    inet_pton(AF_INET6, src, ip + 8);
    inet_pton(AF_INET6, "ff02::1:ff00:1", ip + 24);
    memset(icmp, 0, 32);
    icmp[0] = 135;
    inet_pton(AF_INET6, target, icmp + 8);
    icmp[24] = 1;
    icmp[25] = 1;
    memcpy(icmp + 26, peer_mac, 6);
    memcpy(ph, ip + 8, 32);
    memset(ph + 32, 0, 8);
    ph[35] = 32;
    ph[39] = 58;
    for (i = 0; i < 40; i += 2) sum += (uint32_t)(ph[i] << 8 | ph[i + 1]);
    put16(icmp + 2, htons(csum(icmp, 32, sum)));
    return 14 + 40 + 32;
}

/* A raw ICMP echo request to 192.0.2.2 from the stack. */
static void ping_2(int icmp, uint16_t id)
{
    uint8_t e[16];
    struct sockaddr_in to;
    memset(e, 0, sizeof(e));
    e[0] = 8;
    put16(e + 4, htons(id));
    put16(e + 6, htons(1));
    put16(e + 2, htons(csum(e, sizeof(e), 0)));
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
    sendto(icmp, e, sizeof(e), 0, (struct sockaddr *)&to, sizeof(to));
}

/* One ping round: the kernel's ARP request (answered) unless the neighbour is known, its
 * echo request with our id, our reply; 1 when the stack delivered the reply to the raw socket.
 * Frames of other pings (the soak's second process) pass by. */
static uint16_t ping_id;
static int is_our_echo_request(const uint8_t *m, long n)
{
    return (is_echo_request(m, n) && get16(m + 56 + 38) == htons(ping_id)) ||
           is_arp_request_for_2(m, n);
}

static int ping_round(int s, int icmp, uint16_t id, int print)
{
    static uint8_t f[1600], r[1600];
    uint8_t buf[256];
    long n, end = now_ms() + WAIT_MS;
    struct pollfd p = {icmp, POLLIN, 0};
    ping_id = id;
    ping_2(icmp, id);
    for (;;) {
        n = wait_type(s, T_TX, (int)(end - now_ms()), is_our_echo_request);
        if (n <= 0) return 0;
        if (is_echo_request(d, n)) break;
        if (print) print_frame(d + 56, get32(d + 52));
        print = 0;
        inject(s, "vlan0.10", f, arp(f, 2, peer_mac, "192.0.2.2", dev_mac, "192.0.2.1", dev_mac),
               -1);
    }
    inject(s, "vlan0.10", r, echo_reply_of(r, d + 56, get32(d + 52)), -1);
    while (poll(&p, 1, WAIT_MS) > 0) {
        n = recv(icmp, buf, sizeof(buf), MSG_DONTWAIT);
        if (n >= 28 && buf[20] == 0 && get16(buf + 24) == htons(id)) return 1;
    }
    return 0;
}

static int file_mode(const char *path)
{
    struct stat sb;
    return stat(path, &sb) == 0 ? (int)(sb.st_mode & 0777) : -1;
}

void vm_l3_checks(int s, int fam)
{
    static uint8_t f[1600];
    char out[4096], text[256];
    uint8_t want[92], body[60];
    long n;
    int icmp, ps, ok;
    uint8_t on[6] = {1, 0, 0x80, 0, 7, 0}; /* PKT texts of DEVDRV */
    uint8_t proxy[36];

    check(load("/dummy.ko", "numdummies=0") == 0, "dummy.ko loads");
    check(load("/tun.ko", "") == 0, "tun.ko loads");
    bb(NULL, 0, "ip", "link", "set", "lo", "up", NULL, NULL);
    drain(s);

    /* A device with the data-plane process's ifindex and MAC. */
    check(create(s, "vlan0.10", 10010) == 0, "9003 vlan0.10 ifindex 10010 acknowledged 0");
    bb(out, sizeof(out), "ip", "link", "show", "vlan0.10", NULL, NULL, NULL);
    ok = strncmp(out, "10010: vlan0.10: <BROADCAST,MULTICAST>", 38) == 0 &&
         strstr(out, " mtu 1500 ") && strstr(out, "link/ether 02:00:00:00:00:0a");
    check(ok, "ip link shows vlan0.10 with ifindex 10010, MTU 1500 and the MAC");
    if (!ok) printf("%s", out);
    check(bb(out, sizeof(out), "ip", "link", "set", "vlan0.10", "mtu", "63", NULL) != 0 &&
              bb(out, sizeof(out), "ip", "link", "set", "vlan0.10", "mtu", "16343", NULL) != 0 &&
              bb(out, sizeof(out), "ip", "link", "set", "vlan0.10", "mtu", "16342", NULL) == 0 &&
              bb(out, sizeof(out), "ip", "link", "set", "vlan0.10", "mtu", "1500", NULL) == 0,
          "MTU 63 and 16343 refused, 16342 taken");

    /* Address notifications, byte for byte: header {76, 9007, 0x0401, 0, 0}, body, done. */
    send_msg(s, T_IF_INIT, 0x0005, NULL, 0);
    ack_of(s);
    write_file("/proc/sys/net/ipv6/conf/vlan0.10/accept_dad", "0");
    set_up(s, "vlan0.10");
    drain(s);
    bb(NULL, 0, "ip", "addr", "add", "192.0.2.1/24", "dev", "vlan0.10", NULL);
    n = wait_type(s, T_ADDR_ADD, WAIT_MS, name_vlan);
    memset(body, 0, sizeof(body));
    strcpy((char *)body, "vlan0.10");
    body[36] = 2;
    body[37] = 24;
    memcpy(body + 40, "\xc0\x00\x02\x01", 4);
    memset(want, 0, sizeof(want));
    put32(want, 76);
    put16(want + 4, T_ADDR_ADD);
    put16(want + 6, 0x0401);
    memcpy(want + 16, body, 60);
    put32(want + 76, 16);
    put16(want + 80, 4);
    check(n == 92 && memcmp(d, want, 92) == 0, "ip addr add 192.0.2.1/24: 9007 byte for byte");

    /* Ping 192.0.2.2: ARP request out as 9010, our reply in, the echo and its reply. */
    icmp = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    check(ping_round(s, icmp, 0x77, 1),
          "ping 192.0.2.2: ARP through 9010/9009, the echo reply arrives");
    bb(out, sizeof(out), "ip", "neigh", "show", "dev", "vlan0.10", NULL, NULL);
    check(strstr(out, "192.0.2.2 lladdr 02:00:00:00:00:22") != NULL,
          "the injected ARP reply is in ip neigh");
    if (!strstr(out, "02:00:00:00:00:22")) printf("%s", out);

    /* Subnet checks: dropped with their texts; proxy ARP and the skip byte let them in. */
    send_msg(s, T_LOG_SWITCH, 0, on, sizeof(on));
    drain(s);
    logs[0] = 0;
    arp(f, 1, peer_mac, "198.51.100.7", (const uint8_t *)"\0\0\0\0\0\0", "192.0.2.1",
        (const uint8_t *)"\xff\xff\xff\xff\xff\xff");
    inject(s, "vlan0.10", f, 60, -1);
    n = wait_type(s, T_TX, 500, is_arp_reply_to_198);
    check(n == 0 && strstr(logs, "ARP pkt not in subnet for rx_port=vlan0.10\n"),
          "ARP from 198.51.100.7 dropped with its 9025 line");
    inject(s, "vlan0.10", f, 60, 1);
    check(wait_type(s, T_TX, WAIT_MS, is_arp_reply_to_198) > 0,
          "the skip byte lets it in: the kernel replies");
    memset(proxy, 0, sizeof(proxy));
    strcpy((char *)proxy, "vlan0.10");
    put16(proxy + 34, 1);
    send_msg(s, T_PROXY_ARP, 0, proxy, sizeof(proxy));
    inject(s, "vlan0.10", f, 60, -1);
    check(wait_type(s, T_TX, WAIT_MS, is_arp_reply_to_198) > 0, "with proxy ARP it is let in");
    put16(proxy + 34, 0);
    send_msg(s, T_PROXY_ARP, 0, proxy, sizeof(proxy));

    bb(NULL, 0, "ip", "addr", "add", "2001:db8:8::1/64", "dev", "vlan0.10", NULL);
    drain(s);
    logs[0] = 0;
    n = ns_frame(f, "2001:db8:9::2", "2001:db8:8::1");
    inject(s, "vlan0.10", f, (uint32_t)n, -1);
    check(wait_type(s, T_TX, 500, is_na) == 0 &&
              strstr(logs, "ICMPv6 pkt not in subnet for rx_port=vlan0.10\n"),
          "NS from 2001:db8:9::2 dropped with its 9025 line");
    inject(s, "vlan0.10", f, (uint32_t)n, 1);
    check(wait_type(s, T_TX, WAIT_MS, is_na) > 0,
          "the skip byte lets it in: the kernel advertises");

    bb(NULL, 0, "ip", "addr", "del", "192.0.2.1/24", "dev", "vlan0.10", NULL);
    n = wait_type(s, T_ADDR_DEL, WAIT_MS, name_vlan);
    memcpy(want + 16, body, 60);
    put16(want + 4, T_ADDR_DEL);
    check(n == 92 && memcmp(d, want, 92) == 0, "ip addr del 192.0.2.1/24: 9008 byte for byte");

    /* The management device: a dummy named tap0. */
    drain(s);
    bb(NULL, 0, "ip", "link", "add", "tap0", "type", "dummy", NULL);
    bb(NULL, 0, "ip", "link", "set", "tap0", "up", NULL, NULL);
    n = wait_type(s, T_DEV_STATUS, WAIT_MS, name_tap0);
    check(n >= 56 && (get32(d + 52) & 1), "tap0 up: 9042 with IFF_UP");
    bb(NULL, 0, "ip", "addr", "add", "203.0.113.1/24", "dev", "tap0", NULL);
    n = wait_type(s, T_ADDR_ADD, WAIT_MS, NULL);
    check(n == 92 && strcmp((char *)d + 16, "tap0") == 0 && d[16 + 37] == 24,
          "an address on tap0: 9007 named tap0");
    bb(NULL, 0, "ip", "link", "set", "tap0", "down", NULL, NULL);
    n = wait_type(s, T_DEV_STATUS, WAIT_MS, name_tap0);
    check(n >= 56 && !(get32(d + 52) & 1), "tap0 down: 9042 without IFF_UP");
    drain(s);
    bb(NULL, 0, "ip", "addr", "add", "127.0.0.2/8", "dev", "lo", NULL);
    bb(NULL, 0, "ip", "link", "add", "eth9", "type", "dummy", NULL);
    bb(NULL, 0, "ip", "addr", "add", "198.18.0.1/24", "dev", "eth9", NULL);
    bb(NULL, 0, "ip", "link", "set", "eth9", "up", NULL, NULL);
    check(wait_type(s, T_ADDR_ADD, 500, NULL) == 0 && wait_type(s, T_DEV_STATUS, 10, NULL) == 0,
          "lo and other devices: nothing");

    /* The capture device: a dummy named tap1, seen by a packet socket. */
    bb(NULL, 0, "ip", "link", "add", "tap1", "type", "dummy", NULL);
    bb(NULL, 0, "ip", "link", "set", "tap1", "up", NULL, NULL);
    ps = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    {
        struct sockaddr_ll ll;
        struct pollfd p = {ps, POLLIN, 0};
        uint8_t got[256];
        memset(&ll, 0, sizeof(ll));
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = (int)if_nametoindex("tap1");
        bind(ps, (struct sockaddr *)&ll, sizeof(ll));
        memset(f, 0, 64);
        memcpy(f, "\xff\xff\xff\xff\xff\xff", 6);
        memcpy(f + 6, peer_mac, 6);
        memcpy(f + 12,
               "\x88\xb5"
               "capture-check",
               15);
        inject(s, "tap1", f, 64, -1);
        ok = 0;
        while (!ok && poll(&p, 1, WAIT_MS) > 0) {
            n = recv(ps, got, sizeof(got), MSG_DONTWAIT);
            ok = n >= 27 && memcmp(got + 14, "capture-check", 13) == 0;
        }
        check(ok, "9009 for tap1: a packet socket on tap1 sees the frame");
        close(ps);
    }

    /* Delete, delete after a rename by root. */
    check(create(s, "vlan0.11", 10011) == 0 && delete_if(s, 10011) == 0 &&
              bb(out, sizeof(out), "ip", "link", "show", "vlan0.11", NULL, NULL, NULL) != 0,
          "9004 removes vlan0.11");
    check(create(s, "vlan0.12", 10012) == 0 &&
              bb(out, sizeof(out), "ip", "link", "set", "vlan0.12", "name", "x12", NULL) == 0 &&
              delete_if(s, 10012) == 0 &&
              bb(out, sizeof(out), "ip", "link", "show", "x12", NULL, NULL, NULL) != 0,
          "renamed to x12, then 9004 removes it");
    check(delete_if(s, 10012) == -1, "a second 9004 is acknowledged -1");

    /* The helper /proc files. */
    check(file_mode("/proc/dpl/logging") == 0644 &&
              file_mode("/proc/dpl/helper/debugMask") == 0644 &&
              file_mode("/proc/dpl/helper/stats") == 0644,
          "/proc/dpl files are 0644");
    check(write_file("/proc/dpl/helper/debugMask", "0x80000") == 7, "debugMask takes 0x80000");
    read_text("/proc/dpl/helper/debugMask", text, sizeof(text));
    check(strncmp(text, "helper debugMask = 0x00080000\n", 30) == 0, "debugMask reads it back");
    check(write_file("/proc/dpl/helper/debugMask", "99999999999") < 0 && errno == EINVAL,
          "debugMask refuses a value beyond 32 bits");
    check(write_file("/proc/dpl/helper/stats", "clear") == 5, "stats takes clear");
    read_text("/proc/dpl/helper/stats", text, sizeof(text));
    check(strncmp(text, "Receive Stats:-\n pkts received 0\n", 33) == 0, "stats reads zero");

    /* Soak: rounds of create/delete, addresses and pings, with a second process pinging. */
    {
        int rounds = 0, good = 0, created = 0;
        pid_t pinger = fork();
        if (pinger == 0) {
            int i = 0;
            for (;;) {
                ping_2(icmp, (uint16_t)(1000 + i++));
                usleep(20000);
            }
        }
        while (rounds < SOAK_ROUNDS) {
            char addr[32];
            if (create(s, "vlan0.20", 10020) == 0) created++;
            set_up(s, "vlan0.20");
            snprintf(addr, sizeof(addr), "198.51.100.%d/24", 100 + rounds % 50);
            bb(NULL, 0, "ip", "addr", "add", addr, "dev", "vlan0.20", NULL);
            bb(NULL, 0, "ip", "addr", "add", "192.0.2.1/24", "dev", "vlan0.10", NULL);
            good += ping_round(s, icmp, (uint16_t)(0x100 + rounds), 0);
            bb(NULL, 0, "ip", "addr", "del", "192.0.2.1/24", "dev", "vlan0.10", NULL);
            delete_if(s, 10020);
            drain(s);
            rounds++;
        }
        kill(pinger, SIGKILL);
        waitpid(pinger, NULL, 0);
        printf("soak: %d rounds, %d created, %d pings answered\n", rounds, created, good);
        check(created == rounds && good == rounds,
              TEXT(SOAK_ROUNDS) " rounds of create/delete, addresses and pings");
    }
    close(icmp);

    /* Peer loss: another socket becomes the peer and closes; every device goes. */
    {
        int s2 = socket(fam, SOCK_RAW | SOCK_CLOEXEC, 0);
        uint8_t a[16] = {0};
        put32(a + 8, 1);
        bind(s2, (struct sockaddr *)a, sizeof(a));
        check(create(s2, "vlan0.13", 10013) == 0, "9003 vlan0.13 from a new peer");
        close(s2);
        check(bb(out, sizeof(out), "ip", "link", "show", "vlan0.13", NULL, NULL, NULL) != 0 &&
                  bb(out, sizeof(out), "ip", "link", "show", "vlan0.10", NULL, NULL, NULL) != 0,
              "the peer closes: vlan0.13 and vlan0.10 are gone");
        bind(s, (struct sockaddr *)a, sizeof(a)); /* the first socket is the peer again */
        drain(s);
    }
}
