// A small multicast-database model for tests, benchmarks and fuzzers: one master with its
// l2mcast, bridge "1" of type 1 with VLAN 10 (interface vlan1.10) and four ports (or N), and a
// stand-in for the IGMP engine's interface lookup (which interfaces have an igif, which are
// multicast-router ports, whether a group is new in the VLAN), or the real engine attached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "lib/base/memory.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdbd.h"

namespace mcdbtest {

// The engine stand-in: the interfaces with an igif and the router ports among them.
struct igmp_stub {
    std::set<const interface *> with_igif;
    std::set<const interface *> mrouters;
    int single_entry = 1;
};
inline igmp_stub *g_stub = nullptr;

inline igif *stub_if_lookup(mcast4_igmp_instance *, interface *ifp, uint32_t)
{
    if (g_stub == nullptr || g_stub->with_igif.count(ifp) == 0) return nullptr;
    return reinterpret_cast<igif *>(ifp);
}
inline int stub_is_mrouter(const igif *ig)
{
    return g_stub && g_stub->mrouters.count(reinterpret_cast<const interface *>(ig)) ? 1 : 0;
}
inline int stub_single(mcast4_igmp_instance *, interface *, uint32_t, uint32_t)
{
    return g_stub ? g_stub->single_entry : 1;
}
inline uint32_t stub_mrouter_ports(mcast4_igmp_instance *, uint32_t, interface **out, uint32_t max)
{
    uint32_t n = 0;
    if (g_stub == nullptr) return 0;
    for (const interface *ifp : g_stub->mrouters)
        if (g_stub->with_igif.count(ifp)) {
            if (n < max) out[n] = const_cast<interface *>(ifp);
            n++;
        }
    return n;
}

constexpr uint16_t kVid = 10;
constexpr uint32_t kSuId = mcdb_su_id(1, kVid);
constexpr int kPorts = 4;
constexpr uint32_t kIfindex[kPorts] = {5001, 5002, 5003, 5004};

// Bridge "1" with VLAN 10 and N ports (ifindex 5001 on); with the engine stand-in (stubbed) the
// model answers the database's IGMP lookups itself, else the real engine is attached to it.
template <int N>
struct basic_model {
    mcdb_master master{};
    l2mcast mcast{};
    mcdb_bridge *bridge = nullptr;
    mcdb_vlan *vlan = nullptr;
    interface vlan_ifp {
    };
    l2if vlan_l2if{};
    interface ports[N] {
    };
    l2if port_l2if[N]{};
    l2port l2ports[N]{};
    igmp_stub stub;
    int fake_igmp = 0;
    bool stubbed;

    explicit basic_model(bool with_stub = true) : stubbed(with_stub)
    {
        master.bridges = list_new();
        master.mcast = &mcast;
        mcast.master = &master;
        if (stubbed) mcast.igmp = reinterpret_cast<mcast4_igmp_instance *>(&fake_igmp);
        bridge = static_cast<mcdb_bridge *>(mfh_calloc(sizeof(mcdb_bridge)));
        bridge->master = &master;
        strcpy(bridge->name, "1");
        bridge->type = 1;
        avl_create(&bridge->ports, mcdb_bridge_port_cmp);
        avl_create(&bridge->instances, mcdb_br_instance_cmp);
        avl_create(&bridge->vlans, mcdb_vlan_cmp);
        list_append(master.bridges, bridge);

        vlan = static_cast<mcdb_vlan *>(mfh_calloc(sizeof(mcdb_vlan)));
        vlan->vid = kVid;
        strcpy(vlan->name, "vlan1.10");
        vlan->vlan_ifp = &vlan_ifp;
        avl_insert(bridge->vlans, vlan);
        avl_insert(mcdb_get_br_instance(bridge, 0)->vlans, vlan);
        strcpy(vlan_ifp.name, "vlan1.10");
        vlan_ifp.ifindex = 4010;
        vlan_ifp.hw_type = IF_HW_TYPE_VLAN;
        vlan_ifp.info = &vlan_l2if;
        vlan_l2if.bridge = bridge;
        vlan_l2if.vlan = vlan;

        for (int i = 0; i < N; i++) {
            snprintf(ports[i].name, sizeof ports[i].name, "ge%d", i + 1);
            ports[i].ifindex = uint32_t(5001 + i);
            ports[i].info = &port_l2if[i];
            port_l2if[i].bridge = bridge;
            port_l2if[i].port = &l2ports[i];
            l2ports[i].ifp = &ports[i];
            avl_create(&l2ports[i].instances, mcdb_port_inst_cmp);
            l2port_vlan_set(&l2ports[i], kVid);
            avl_insert(bridge->ports, &port_l2if[i]);
            mcdb_port_set_add(&vlan->members, &ports[i]);
            stub.with_igif.insert(&ports[i]);
        }
        if (!stubbed) return;
        stub.with_igif.insert(&vlan_ifp);
        g_stub = &stub;
        mcdb_igmp = {stub_if_lookup, stub_is_mrouter, stub_single, stub_mrouter_ports};
    }

    ~basic_model()
    {
        for (int i = 0; i < N; i++) {
            mcdb_grec_delete_all(&port_l2if[i]);
            mcdb_grec_table_free(&l2ports[i].groups);
            avl_destroy(&l2ports[i].instances, free);
            if (port_l2if[i].agg_members) list_free(port_l2if[i].agg_members);
        }
        mcdb_port_set_clear(&vlan->members);
        free(vlan);
        avl_destroy(&bridge->vlans, nullptr);
        avl_destroy(&bridge->ports, nullptr);
        avl_destroy(&bridge->instances, [](void *d) {
            auto *inst = static_cast<mcdb_bridge_instance *>(d);
            avl_destroy(&inst->vlans, nullptr);
            free(inst);
        });
        free(bridge);
        list_free(master.bridges);
        if (!stubbed) return;
        mcdb_igmp_ops_reset();
        g_stub = nullptr;
    }

    interface *port(int i) { return &ports[i]; }
    // A membership event on port i.
    int report(int i, uint32_t mode, uint32_t group, std::initializer_list<uint32_t> srcs)
    {
        const uint32_t *p = srcs.size() ? srcs.begin() : nullptr;
        return mcdb_mcast_igmp_lmem(&mcast, &ports[i], kSuId, mode, group, 32,
                                    static_cast<uint32_t>(srcs.size()), p);
    }
    mcdb_grec *grec(int i, uint32_t group) { return mcdb_grec_lookup(&l2ports[i], kSuId, group); }
};

using model = basic_model<kPorts>;

// Puts the real IGMP engine under the model: the stand-in's lookups go, the master serves VR v
// of g, the VLAN interface and the ports are up in VRF f (and in its index table when indexed),
// the ports are layer-2 ports, and snooping's service starts. mcdb_igmp_snoop_init's result.
template <int N>
int engine_attach(basic_model<N> &m, lib_globals *g, vr *v, vrf *f, bool indexed,
                  uint32_t msgbuf_size = LIB_MSGBUF_SIZE)
{
    mcdb_igmp_ops_reset();
    m.master.vr = v;
    m.master.globals = g;
    v->proto = &m.master;
    m.mcast.igmp = nullptr;
    m.mcast.rx_buf = lib_msgbuf_create(msgbuf_size);
    m.mcast.tx_buf = lib_msgbuf_create(msgbuf_size);
    std::vector<interface *> all{&m.vlan_ifp};
    for (auto &p : m.ports) all.push_back(&p);
    for (interface *ifp : all) {
        ifp->vrf = f;
        ifp->flags = IFF_FLAG_UP | IFF_FLAG_RUNNING;
        if (indexed) if_index_table_add(f->if_table.ifindex_table, ifp->ifindex, ifp);
    }
    for (auto &p : m.ports) p.layer = 1;
    return mcdb_igmp_snoop_init(&m.mcast);
}

// Undoes engine_attach: the engine, the index entries (f: the indexed VRF, else nullptr), the
// message buffers and the VR's pointer to the master.
template <int N>
void engine_detach(basic_model<N> &m, vrf *f)
{
    if (m.mcast.igmp) mcdb_mcast_igmp_uninit(&m.mcast);
    if (f) {
        if_index_table_remove(f->if_table.ifindex_table, m.vlan_ifp.ifindex);
        for (auto &p : m.ports) if_index_table_remove(f->if_table.ifindex_table, p.ifindex);
    }
    free(m.mcast.rx_buf);
    free(m.mcast.tx_buf);
    m.mcast.rx_buf = m.mcast.tx_buf = nullptr;
    if (m.master.vr) m.master.vr->proto = nullptr;
}

// Puts ifp (named name, under ifindex) up in VR v and VRF f as the interface daemon's bind does:
// in the VR's list, in name order, and its index table; with a snooping record whose access
// group is group. The record, nullptr when none was made. vr_if_leave takes ifp out again.
inline igif *vr_if_with_access_group(interface *ifp, vr *v, vrf *f, const char *name,
                                     uint32_t ifindex, const char *group)
{
    std::snprintf(ifp->name, sizeof ifp->name, "%s", name);
    ifp->ifindex = ifindex;
    ifp->vr = v;
    ifp->vrf = f;
    ifp->layer = 1;
    ifp->flags = IFF_FLAG_UP | IFF_FLAG_RUNNING;
    list_insert_sorted(v->if_table.if_list, ifp);
    if_index_table_add(v->if_table.ifindex_table, ifindex, ifp);
    igif *r = igmp_snoop_api_if_get(ifp);
    if (r == nullptr) return nullptr;
    r->cfg->access_group = strdup(group);
    r->cfg->config |= IGIF_CONF_ACCESS_GROUP;
    return r;
}

inline void vr_if_leave(interface *ifp, vr *v)
{
    list_remove_data(v->if_table.if_list, ifp);
    if_index_table_remove(v->if_table.ifindex_table, ifp->ifindex);
}

// An IPv4 address in network byte order.
inline uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t word;
    memcpy(&word, bytes, 4);
    return word;
}

// The groups, sources and router addresses the multicast tests name.
inline namespace addrs {
inline const uint32_t G = ip(239, 1, 1, 1);
inline const uint32_t G1 = G;
inline const uint32_t G2 = ip(239, 1, 1, 2);
inline const uint32_t G3 = ip(239, 1, 1, 3);
inline const uint32_t S1 = ip(10, 0, 0, 1);
inline const uint32_t S2 = ip(10, 0, 0, 2);
inline const uint32_t S3 = ip(10, 0, 0, 3);
inline const uint32_t kAllRouters = ip(224, 0, 0, 2);
inline const uint32_t kV3Routers = ip(224, 0, 0, 22);
}  // namespace addrs

}  // namespace mcdbtest
