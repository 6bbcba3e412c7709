// The IGMP engine under the tests' multicast-database model of 48 ports, on VR 0 of a simulated
// peer's globals and a frozen clock: VLAN 10's record snooping and the first ports' records under
// it. Shared by the benchmarks that run the engine; each adds what it measures around it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/base/lib_globals.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "tests/support/fake_clock.h"
#include "tests/support/mcdb_fixture.h"

namespace benchworld {

constexpr int kPorts = 48;
constexpr uint16_t kVid = 10;
constexpr uint32_t kSuId = mcdb_su_id(1, kVid);

// The model of the tests with 48 ports, under the real engine.
struct big_model : mcdbtest::basic_model<kPorts> {
    big_model() : basic_model(false) {}
};

struct snooping_vlan {
    lib_globals *g = nullptr;
    std::unique_ptr<big_model> m;
    vr *v = nullptr;
    vrf *f = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    igif *vlan_if = nullptr;
    igif *port_if[kPorts] = {};

    // The model, VR 0 and the engine on globals; the VLAN interface named vlan_name when given.
    // No timer of the engine expires while it is measured.
    bool attach(lib_globals *globals, const char *vlan_name = nullptr)
    {
        g = globals;
        hal_test::use_fake_clock();
        m = std::make_unique<big_model>();
        if (vlan_name != nullptr) std::strcpy(m->vlan_ifp.name, vlan_name);
        v = vr_get_or_create(g, 0);
        f = v ? vrf_lookup_by_name(v, nullptr) : nullptr;
        if (f == nullptr) return false;
        if (mcdbtest::engine_attach(*m, g, v, f, true) != 0 || m->mcast.igmp == nullptr)
            return false;
        igmp = m->mcast.igmp;
        return true;
    }

    // Snooping on the VLAN's record (with vlan_config's further settings) and on the records of
    // its first `ports` ports.
    bool snoop(int ports, uint32_t vlan_config = 0)
    {
        vlan_if = mcast4_igmp_if_get(igmp, &m->vlan_ifp, kSuId);
        vlan_if->own.config |= IGIF_CONF_SNOOPING | vlan_config;
        if (mcast4_igmp_if_update_mode(vlan_if, nullptr, IGIF_UPDATE_SNOOP_ON) != 0) return false;
        for (int i = 0; i < ports; i++) {
            port_if[i] = mcast4_igmp_if_get(igmp, &m->ports[i], kSuId);
            if (mcast4_igmp_if_update_mode(port_if[i], vlan_if, IGIF_UPDATE_SNOOP_ON) != 0)
                return false;
        }
        return true;
    }

    // Undoes attach (nothing when it never ran).
    void detach()
    {
        if (!m) return;
        mcdbtest::engine_detach(*m, f);
        m.reset();
    }
};

}  // namespace benchworld
