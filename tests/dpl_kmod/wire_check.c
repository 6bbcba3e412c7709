/* Host-order byte tables of the module's datagrams and bodies, in C so that the same checks
 * run in the unit tests and, cross-built, on a big-endian MIPS under qemu. */
#include "tests/dpl_kmod/wire_check.h"

#include <stdio.h>
#include <string.h>

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_msg.h"
#include "dpl_kmod/dpl_os.h"
#include "dpl_kmod/ks/ks_user.h"

/* Drives the module through one socket and compares the bytes it sends with hex tables, one
   written for each byte order. dpl_wire_check starts the module, binds the socket, then feeds in
   requests, a frame and log texts in turn, reading the results from the same queue, so the steps
   depend on their order. BYORDER picks the table through big_endian at run time, and expect_hex
   decodes it, prints a mismatch and returns 1 for the caller to add up. */
static int big_endian(void)
{
    const uint16_t one = 1;
    /* The value 1 is stored as 01 00 on a little-endian host and as 00 01 on a big-endian one, so
       a zero first byte means big-endian. */
    return *(const uint8_t *)&one == 0;
}

static int hexval(char c)
{
    /* Takes digits and lower-case letters only: '7' gives 7 and 'c' gives 12. */
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

/* Compares n bytes at got with the hex text (spaces ignored). */
static int expect_hex(const char *what, const uint8_t *got, size_t n, const char *hex)
{
    uint8_t want[256];
    size_t w = 0, i;
    for (; *hex; hex++) {
        if (*hex == ' ') continue;
        want[w++] = (uint8_t)(hexval(hex[0]) * 16 + hexval(hex[1]));
        /* Steps over one digit of the byte and the loop over the other, so the two digits of a
           byte must stand together. */
        hex++;
    }
    /* Lengths are compared first, so memcmp runs only when both sides hold n bytes. */
    if (w == n && memcmp(got, want, n) == 0) return 0;
    printf("%s: %s host, %lu bytes:\n  got ", what, big_endian() ? "big-endian" : "little-endian",
           (unsigned long)n);
    for (i = 0; i < n; i++) printf("%02x", got[i]);
    printf("\n want ");
    for (i = 0; i < w; i++) printf("%02x", want[i]);
    printf("\n");
    return 1;
}

#define BYORDER(le, be) (big_endian() ? (be) : (le))

int dpl_wire_check(void)
{
    ks_socket *s;
    uint8_t buf[512], addr[32];
    uint8_t frame[61];
    struct dpl_pkt_rec pkt;
    struct hal_msg_if m;
    const uint8_t *p;
    uint32_t left;
    long n;
    int err = 0, fails = 0, alen = 0, i;

    if (_dpl_module_init() != 0) return 1;
    s = ks_user_socket(AF_DPL, &err);
    if (!s) return 1;

    /* bind {groups 1 at offset 8, host order}; getname reports it at offset 8. */
    memset(addr, 0, sizeof(addr));
    /* Group 1 is a 32-bit number in bytes 8 to 11, so its low byte comes first or last by host
       order. */
    addr[big_endian() ? 11 : 8] = 1;
    ks_user_bind(s, addr, 12);
    ks_user_getname(s, buf, &alen);
    fails += expect_hex("getname groups", buf + 8, 4, BYORDER("01000000", "00000001"));

    /* 9001 {flags 0x0005, seq 7, pid 0} and its acknowledgement. */
    {
        static const char *req_le = "10000000 2923 0500 07000000 00000000";
        static const char *req_be = "00000010 2329 0005 00000007 00000000";
        const char *req = BYORDER(req_le, req_be);
        uint8_t r[16];
        size_t k = 0;
        for (; *req; req++) {
            if (*req == ' ') continue;
            r[k++] = (uint8_t)(hexval(req[0]) * 16 + hexval(req[1]));
            req++;
        }
        ks_user_sendmsg(s, r, 16);
    }
    n = ks_user_recvmsg(s, buf, sizeof(buf), 0, NULL, NULL, NULL);
    /* A failed receive counts as 0 bytes, since a negative n cast to size_t would be huge. The
       length 0x24 is 36: a 16-byte header, a zero 32-bit result and the 16 bytes of the request
       echoed. */
    fails += expect_hex("acknowledgement of 9001", buf, n > 0 ? (size_t)n : 0,
                        BYORDER("24000000 0200 0000 00000000 00000000 00000000 "
                                "10000000 2923 0500 07000000 00000000",
                                "00000024 0002 0000 00000000 00000000 00000000 "
                                "00000010 2329 0005 00000007 00000000"));

    /* 9010 of a 61-byte frame: length 117, flags 0x0401, body length field 61, done at 120. */
    for (i = 0; i < 61; i++) frame[i] = (uint8_t)i;
    memset(&pkt, 0, sizeof(pkt));
    strcpy(pkt.name, "vlan0.1");
    pkt.len = 61;
    pkt.data = frame;
    dpl_msg_send_pkt(&pkt);
    n = ks_user_recvmsg(s, buf, sizeof(buf), 0, NULL, NULL, NULL);
    /* The 117 bytes are 56 before the frame's data and 61 of data; padding to 120 and a 16-byte
       done message give 136. */
    if (n != 136) {
        printf("9010 datagram: %ld bytes, want 136\n", n);
        fails++;
    } else {
        fails += expect_hex("9010 header", buf, 16,
                            BYORDER("75000000 3223 0104 00000000 00000000",
                                    "00000075 2332 0401 00000000 00000000"));
        fails += expect_hex("9010 frame length", buf + 52, 4, BYORDER("3d000000", "0000003d"));
        fails += expect_hex("9010 padding and done", buf + 117, 19,
                            BYORDER("000000 10000000 0400 0000 00000000 00000000",
                                    "000000 00000010 0004 0000 00000000 00000000"));
    }

    /* 9025 of "abc" at ERROR (8) from module 4. */
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "abc");
    n = ks_user_recvmsg(s, buf, sizeof(buf), 0, NULL, NULL, NULL);
    /* A full buffer is the expected result here, as n is the count read and not the datagram's
       size; the table then covers only the first 36 bytes. */
    if (n != 512) { /* 560 bytes, read into 512: truncated */
        printf("9025 datagram: %ld bytes read, want 512 of 560\n", n);
        fails++;
    } else {
        fails += expect_hex("9025 header and body start", buf, 36,
                            BYORDER("20020000 4123 0104 00000000 00000000 "
                                    "00000000 08000000 04000000 03000000 61626300",
                                    "00000220 2341 0401 00000000 00000000 "
                                    "00000000 00000008 00000004 00000003 61626300"));
    }

    /* 9019 {enable 1, bits 1 (INFO), module 4}: INFO texts of module 4 are sent after it. */
    {
        uint8_t on[22];
        const char *hex = BYORDER("16000000 3b23 0000 01000000 00000000 01 00 0100 0400",
                                  "00000016 233b 0000 00000001 00000000 01 00 0001 0004");
        size_t k = 0;
        for (; *hex; hex++) {
            if (*hex == ' ') continue;
            on[k++] = (uint8_t)(hexval(hex[0]) * 16 + hexval(hex[1]));
            hex++;
        }
        ks_user_sendmsg(s, on, sizeof(on));
        /* Empties the queue first, as a message left from an earlier step would otherwise satisfy
           the check below. */
        while (ks_user_recvmsg(s, buf, sizeof(buf), 0, NULL, NULL, NULL) > 0) {
        }
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "info");
        if (ks_user_recvmsg(s, buf, sizeof(buf), 0, NULL, NULL, NULL) <= 0) {
            printf("9019 in host order did not enable INFO of module 4\n");
            fails++;
        }
    }

    /* Interface bodies are big-endian on every host. */
    {
        uint8_t body[71 + 8];
        memset(body, 0, sizeof(body));
        strcpy((char *)body, "vlan0.2");
        body[66] = 1;
        body[67] = 2;
        body[68] = 3;
        body[69] = 4;
        body[71] = 0;
        body[72] = 0; /* TLV 0 */
        body[73] = 0;
        /* The TLV's length of 8 counts its own 4 bytes of type and length besides the 4-byte value
           0x00001043. */
        body[74] = 8;
        body[75] = 0;
        body[76] = 0;
        body[77] = 0x10;
        body[78] = 0x43;
        p = body;
        left = sizeof(body);
        /* The decoder must take all 79 bytes, 71 fixed and 8 of TLV, and read both numbers most
           significant byte first. */
        if (dpl_msg_decode_if(&p, &left, &m) != (int)sizeof(body) || m.ifindex != 0x01020304u ||
            m.if_flags != 0x1043u) {
            printf("interface body: ifindex %08x flags %08x\n", m.ifindex, m.if_flags);
            fails++;
        }
        dpl_msg_if_free(&m);
    }

    ks_user_close(s);
    _dpl_module_deinit();
    return fails;
}
