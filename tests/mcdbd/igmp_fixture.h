// The IGMP engine on VR 0 of real globals over the model of mcdb_fixture.h, with the simulated
// data-plane process on the virtual clock: set-up, the scheduler pass, and the records the tests
// start from.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/wait.h"

namespace igmptest {

// Runs g's loop (on the polling select) until it and the simulated data-plane process are both
// quiet: every byte the simulator sent has been read, and everything the loop sent has been
// recorded by the simulator and answered. A control command that changes nothing ("conns") is
// the barrier: the simulator reads its data-plane connections before a control command that
// came after their bytes.
inline void drain(lib_globals *g, simtest::sim_process &sim)
{
    EXPECT_TRUE(testwait::until(
        [&] {
            int ran = hal_test::run_ready(g);
            sim.ctl("conns");
            return ran + hal_test::run_ready(g) == 0;
        },
        testwait::deadline_ms(), 0))
        << "the loop never went quiet";
}

// The log lines written while it lives, as (level, text without the VR prefix): the globals'
// default record is replaced by one without destinations whose lines reach the log-server slot.
class log_capture {
public:
    explicit log_capture(lib_globals *g) : g_(g), saved_ops_(zlog_log_server)
    {
        rec_.set = 1;
        rec_.maskpri = ZLOG_DEBUGGING;
        rec_.record_priority = 1;
        saved_default_ = g->log_default;
        saved_daemon_ = g->log_daemon;
        saved_vr_ = g->vr_in_cxt;
        g->log_default = &rec_;
        g->log_daemon = nullptr;
        if (g->vr_in_cxt == nullptr) g->vr_in_cxt = &vr_;
        active_ = this;
        zlog_log_server.send = [](lib_globals *, uint8_t level, const char *text, int length) {
            if (active_) active_->lines.emplace_back(level, std::string(text, size_t(length)));
        };
    }
    ~log_capture()
    {
        zlog_log_server = saved_ops_;
        g_->log_default = saved_default_;
        g_->log_daemon = saved_daemon_;
        g_->vr_in_cxt = saved_vr_;
        active_ = nullptr;
    }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    // Lines at `level` holding `text`.
    size_t count(int level, const std::string &text) const
    {
        size_t n = 0;
        for (const auto &[l, t] : lines)
            if (l == level && t.find(text) != std::string::npos) n++;
        return n;
    }
    bool has(int level, const std::string &text) const { return count(level, text) > 0; }

    std::vector<std::pair<int, std::string>> lines;

private:
    static inline log_capture *active_ = nullptr;
    lib_globals *g_;
    zlog_log_server_ops saved_ops_;
    zlog rec_{};
    vr vr_{};
    zlog *saved_default_ = nullptr;
    zlog *saved_daemon_ = nullptr;
    vr *saved_vr_ = nullptr;
};

class engine_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        hal_test::use_fake_clock();
        if (start_sim_first) start_sim();
        g = lib_globals_create("mcdbd");
        ASSERT_NE(g, nullptr);
        g->module_id = 46;
        if (start_sim_first) {
            ASSERT_EQ(hallink_start(g), 0);
            ASSERT_NE(sim.wait_line("reg cmd 53 "), "");
        }
        m = std::make_unique<mcdbtest::model>();
        v = vr_get_or_create(g, 0);
        ASSERT_NE(v, nullptr);
        f = vrf_lookup_by_name(v, nullptr);
        ASSERT_NE(f, nullptr);
        m->master.debug_word = 0x3f;  // every debug line is built (and so checked by sanitizers)
        // The forwarding entries reach the real engine.
        ASSERT_EQ(mcdbtest::engine_attach(*m, g, v, f, indexed, msgbuf_size), 0);
        igmp = m->mcast.igmp;
        ASSERT_NE(igmp, nullptr);
        if (start_sim_first) {
            ASSERT_NE(sim.wait_line("reg snoop 10 "), "");
            mark();
        }
    }

    void TearDown() override
    {
        if (m) {
            mcdbtest::engine_detach(*m, indexed ? f : nullptr);
            m.reset();
        }
        hallink_finish();
        lib_globals_finish(g);
        if (sim_up) sim.stop();
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
        unsetenv("OVRA_SYSROOT");
    }

    void start_sim()
    {
        ASSERT_TRUE(sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl",
                              {"--root", root.path()}, root / "tmp/.sim_dpl_ctl"));
        sim_up = true;
    }

    // Makes the model's interfaces known to the library: in the VRF's index table, the
    // interface hash and VR v's list and index table; as_daemon also sets their VR and puts them in
    // the library's own index table, as the daemon's interfaces are.
    void register_ifs(bool as_daemon)
    {
        for (interface *ifp : ifs()) {
            if (as_daemon) ifp->vr = v;
            if_index_table_add(f->if_table.ifindex_table, ifp->ifindex, ifp);
            if (as_daemon) if_index_table_add(g->ifm.ifindex_table, ifp->ifindex, ifp);
            hash_get(g->ifm.if_hash, ifp, [](void *k) { return k; });
            if (v->if_table.if_list == nullptr) v->if_table.if_list = list_new();
            list_append(v->if_table.if_list, ifp);
            if_index_table_add(v->if_table.ifindex_table, ifp->ifindex, ifp);
        }
    }
    void unregister_ifs(bool as_daemon)
    {
        for (interface *ifp : ifs()) {
            if_index_table_remove(f->if_table.ifindex_table, ifp->ifindex);
            if (as_daemon) if_index_table_remove(g->ifm.ifindex_table, ifp->ifindex);
            hash_release(g->ifm.if_hash, ifp->name);
            list_remove_data(v->if_table.if_list, ifp);
            if_index_table_remove(v->if_table.ifindex_table, ifp->ifindex);
        }
    }

    std::vector<interface *> ifs()
    {
        std::vector<interface *> out{&m->vlan_ifp};
        for (auto &p : m->ports) out.push_back(&p);
        return out;
    }

    int run() { return hal_test::run_ready(g); }
    void drain() { igmptest::drain(g, sim); }
    void advance(long seconds) { hal_test::advance_clock(seconds); }

    void mark() { from = sim.ctl("mark").back().substr(3); }

    // Command-channel requests since the last mark, as "TYPE fields"; then a new mark.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const std::string &l : sim.ctl("record " + from)) {
            if (l.rfind("msg cmd 53 ", 0) != 0) continue;
            size_t t = l.find("type="), fl = l.find(" flags="), b = l.find(" bridge=");
            if (b == std::string::npos) b = l.find(" ifindex=");
            size_t e = l.find(" body=");
            if (t == std::string::npos || fl == std::string::npos || b == std::string::npos)
                continue;
            out.push_back(l.substr(t + 5, fl - t - 5) + l.substr(b, e - b));
        }
        mark();
        return out;
    }

    // Frames written on the snooping stream since the last call, as "ifindex body-hex"; waits
    // (real time) until at least `want` have reached the simulator. The simulator reads what the
    // loop wrote before it answers a control command sent after it, so what the loop has written
    // so far is all there.
    std::vector<std::string> frames(size_t want = 0)
    {
        std::vector<std::string> out;
        std::string last;
        testwait::until([&] {
            out.clear();
            for (const std::string &l : sim.ctl("record " + frame_from)) {
                last = l;
                if (l.rfind("frame snoop 10 ", 0) != 0) continue;
                size_t i = l.find("ifindex="), b = l.find("body=");
                out.push_back(l.substr(i + 8, l.find(' ', i) - i - 8) + " " + l.substr(b + 5));
            }
            return out.size() >= want;
        });
        frame_from = last.substr(3);
        return out;
    }
    std::string frame_from = "0";

    igif *vlan_if() { return mcast4_igmp_if_get(igmp, &m->vlan_ifp, mcdbtest::kSuId); }
    igif *port_if(int i) { return mcast4_igmp_if_get(igmp, m->port(i), mcdbtest::kSuId); }

    // Snooping configured on the VLAN record and enabled by the service.
    igif *vlan_start()
    {
        igif *vg = vlan_if();
        vg->own.config |= IGIF_CONF_SNOOPING;
        EXPECT_EQ(mcast4_igmp_if_update_mode(vg, nullptr, IGIF_UPDATE_SNOOP_ON), 0);
        return vg;
    }
    igif *port_start(int i)
    {
        igif *p = port_if(i);
        EXPECT_EQ(mcast4_igmp_if_update_mode(p, vlan_if(), IGIF_UPDATE_SNOOP_ON), 0);
        return p;
    }

    // A router-side record of the port with sources in TIB-A (Include) or TIB-B (Exclude).
    mcast4_igmp_grec *membership(igif *p, uint32_t group, uint32_t state,
                                 std::initializer_list<uint32_t> srcs)
    {
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, group);
        EXPECT_NE(r, nullptr);
        r->state = state;
        for (uint32_t s : srcs) mcast4_igmp_srec_get(r, state == IGMP_FSM_INCLUDE ? 1 : 0, s);
        return r;
    }

    bool start_sim_first = true;
    bool indexed = false;  // the model's interfaces also in the VRF's index table
    bool sim_up = false;
    scratch_dir root;
    simtest::sim_process sim;
    lib_globals *g = nullptr;
    std::unique_ptr<mcdbtest::model> m;
    vr *v = nullptr;
    vrf *f = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    std::string from;
    uint32_t msgbuf_size = LIB_MSGBUF_SIZE;  // of the engine's receive and send buffers
};

}  // namespace igmptest
