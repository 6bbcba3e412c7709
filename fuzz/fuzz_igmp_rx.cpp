// The IGMP receive path: the input is a chunk of the snooping stream (24-byte metadata, IP
// header, IGMP message, possibly several frames) read by the engine from a socket pair.
// Both checksums of every frame are set here first, so inputs reach the decoders. Every input
// starts from a fresh engine and its whole state is freed after it, so no input sees records an
// earlier one left and leaks show up.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/log_off.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/mcdb_fixture.h"

namespace {

// A VLAN with snooping on and four started ports (bridge "1", VLAN 10, ifindex 5001..5004);
// port 2 is a learnt router port so reports and unknown types are forwarded.
struct env {
    lib_globals *g = nullptr;
    mcdbtest::model *m = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    mcast4_igmp_svc_reg *reg = nullptr;
    igif *vlan = nullptr;
    igif *ports[mcdbtest::kPorts] = {};
    int sp[2] = {-1, -1};  // sp[0] the engine's end, sp[1] the data plane's
};

env *setup()
{
    auto *e = new env;
    e->g = lib_globals_create("mcdbd");
    fuzz_log_off(e->g);
    e->g->module_id = MCDBD_MODULE_ID;
    auto *m = new mcdbtest::model;
    e->m = m;
    vr *v = vr_get_or_create(e->g, 0);
    vrf *f = vrf_lookup_by_name(v, nullptr);
    if (mcdbtest::engine_attach(*m, e->g, v, f, true) != 0) abort();
    e->igmp = m->mcast.igmp;
    e->reg = static_cast<mcast4_igmp_svc_reg *>(e->igmp->svc_regs->head->data);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, e->sp) != 0) abort();
    e->reg->sock = e->sp[0];
    igif *vg = mcast4_igmp_if_get(e->igmp, &m->vlan_ifp, mcdbtest::kSuId);
    vg->own.config |= IGIF_CONF_SNOOPING;
    mcast4_igmp_if_update_mode(vg, nullptr, IGIF_UPDATE_SNOOP_ON);
    e->vlan = vg;
    for (int i = 0; i < mcdbtest::kPorts; i++) {
        e->ports[i] = mcast4_igmp_if_get(e->igmp, m->port(i), mcdbtest::kSuId);
        mcast4_igmp_if_update_mode(e->ports[i], vg, IGIF_UPDATE_SNOOP_ON);
    }
    e->ports[2]->oper |= IGIF_OPER_MROUTER_LEARNT;
    return e;
}

void teardown(env *e)
{
    mcdbtest::model *m = e->m;
    mcdbtest::engine_detach(*m, nullptr);
    close(e->sp[0]);
    close(e->sp[1]);
    lib_globals_finish(e->g);  // its interface tables still point at the model's interfaces
    delete m;
    delete e;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_cksum(uint8_t *p, uint32_t len, uint32_t at)
{
    p[at] = p[at + 1] = 0;
    uint16_t c = mcast4_igmp_in_cksum(p, len);
    p[at] = uint8_t(c >> 8);
    p[at + 1] = uint8_t(c);
}

// Sets the IP header checksum and the IGMP checksum of every whole-enough frame of the chunk.
void fix_checksums(std::vector<uint8_t> &in)
{
    size_t off = 0;
    while (off + 24 <= in.size()) {
        uint32_t flen = le32(&in[off + 20]);
        if (flen < 24) break;
        size_t end = off + flen < in.size() ? off + flen : in.size();
        uint8_t *ip = &in[off + 24];
        size_t avail = end - (off + 24);
        if (avail >= 20) {
            uint32_t hl = (ip[0] & 0x0f) * 4u;
            uint32_t total = uint32_t(ip[2] << 8 | ip[3]);
            if (hl >= 20 && hl <= avail) set_cksum(ip, hl, 10);
            if (hl >= 20 && total > hl && total <= avail && total - hl >= 4)
                set_cksum(ip + hl, total - hl, 2);
        }
        off += flen;
    }
}

size_t pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
}

void drain(int fd)
{
    uint8_t junk[4096];
    while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
}

// One read event of the engine, as the loop would deliver it.
void read_event(env *e)
{
    if (e->reg->t_read) {
        thread_cancel(e->reg->t_read);
        e->reg->t_read = nullptr;
    }
    if (e->reg->sock != e->sp[0]) {  // the stream was reset: the peer starts over
        drain(e->sp[0]);
        e->igmp->rx_buf->used = 0;
        e->reg->sock = e->sp[0];
    }
    thread t{};
    t.arg = e->reg;
    t.type = THREAD_READ;
    t.u.fd = e->sp[0];
    mcast4_igmp_sock_read(&t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    env *e = setup();
    std::vector<uint8_t> in(data, data + size);
    fix_checksums(in);
    size_t sent = 0;
    for (size_t guard = 0; guard < size + 64; guard++) {
        if (sent < in.size()) {
            ssize_t n = send(e->sp[1], in.data() + sent, in.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
        }
        if (pending(e->sp[0]) == 0 && sent == in.size()) break;
        read_event(e);
        drain(e->sp[1]);  // frames the engine sent
    }
    // A half frame left over is dropped with the stream, as a reset would.
    read_event(e);
    if (e->reg->t_read) {
        thread_cancel(e->reg->t_read);
        e->reg->t_read = nullptr;
    }
    teardown(e);
    return 0;
}
