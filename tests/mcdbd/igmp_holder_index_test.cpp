// The holder index of the IGMP engine against the walk over every port it replaces: a VLAN of
// 48 ports driven through random membership changes (reports, leaves, IGMPv3 records, expiry,
// ports stopping, leaving and coming back, the VLAN's snooping and fast leave switched, static
// groups, clears) with fixed seeds; after each step the index must name exactly the records the
// 48-port walks find, and the host side's source-flag counts must equal a count made afresh from
// every port's sources.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/lib_msgbuf.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/fake_clock.h"
#include "tests/support/igmp_wire.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// Both checks that add up the index sweep group_n(0) to group_n(kGroups - 1), so an operation has
// to draw its group from that range. A record for any other group would count in the trees but not
// in the indexed total, and index_is_the_trees would fail.
constexpr int kPorts = 48;
constexpr int kGroups = 12;
constexpr uint16_t kVid = mcdbtest::kVid;
constexpr uint32_t kSuId = mcdbtest::kSuId;
using mcdbtest::ip;
using bytes = std::vector<uint8_t>;

using igmpwire::put_addr;

// One snooping-stream frame: metadata, IPv4 header with Router Alert, the IGMP message.
bytes snoop_frame(uint32_t ifindex, uint32_t src, uint32_t dst, bytes igmp)
{
    return igmpwire::snoop_frame(ifindex, kVid, uint8_t(ifindex), src, dst, std::move(igmp));
}

uint32_t group_n(int i)
{
    return ip(239, 1, 0, uint8_t(i + 1));
}
uint32_t source_n(int i)
{
    return ip(10, 1, 0, uint8_t(i + 1));
}

// Ignores its arguments and reports 0 on every call, so a membership change passed to it leaves no
// state behind.
int lmem_stub(void *, interface *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
              const uint32_t *)
{
    return 0;
}

struct big_model : mcdbtest::basic_model<kPorts> {
    big_model() : basic_model(false) {}
};

// The parameter is the random seed. Each seed gets its own fixture, so no engine state passes from
// one run to the next.
class IgmpHolderIndex : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        // The root directory and the fake clock are in place before the globals are created, so
        // whatever starts afterwards already runs under them.
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        hal_test::use_fake_clock();
        g = lib_globals_create("mcdbd");
        ASSERT_NE(g, nullptr);
        m = std::make_unique<big_model>();
        v = vr_get_or_create(g, 0);
        ASSERT_NE(v, nullptr);
        f = vrf_lookup_by_name(v, nullptr);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(mcdbtest::engine_attach(*m, g, v, f, true), 0);
        igmp = m->mcast.igmp;
        ASSERT_NE(igmp, nullptr);
        // Takes the first registration, so engine_attach must have left at least one in the list.
        reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
        reg->lmem = lmem_stub;  // no data plane: the index is what is under test
        // The stream: a socket pair in place of the data-plane process's.
        ASSERT_TRUE(stream.hook(g, reg));
        // The VLAN's igif comes before the ports because port_start hands vg to each of them.
        vg = mcast4_igmp_if_get(igmp, &m->vlan_ifp, kSuId);
        vg->own.config |= IGIF_CONF_SNOOPING;
        ASSERT_EQ(mcast4_igmp_if_update_mode(vg, nullptr, IGIF_UPDATE_SNOOP_ON), 0);
        for (int i = 0; i < kPorts; i++) port_start(i);
    }

    // Takes SetUp down in reverse: stream, engine, model, globals, then the process-wide settings
    // that the next seed would otherwise inherit. gtest runs this even after a fatal failure in
    // SetUp, so m can still be null.
    void TearDown() override
    {
        if (m) {
            stream.unhook();
            mcdbtest::engine_detach(*m, f);
            m.reset();
        }
        lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
        unsetenv("OVRA_SYSROOT");
    }

    // Serves a first start, a restart and a return after deletion, so the igif may or may not
    // exist beforehand. The update's result is not asserted, since the test also calls this while
    // the VLAN's snooping is off.
    igif *port_start(int i)
    {
        igif *p = mcast4_igmp_if_get(igmp, m->port(i), kSuId);
        mcast4_igmp_if_update_mode(p, vg, IGIF_UPDATE_SNOOP_ON);
        return p;
    }

    void send(int port, uint32_t dst, bytes igmp_msg)
    {
        bytes fr = snoop_frame(m->ports[port].ifindex, ip(10, 0, 1, uint8_t(port + 1)), dst,
                               std::move(igmp_msg));
        // MSG_DONTWAIT turns a full socket into a failed assertion instead of a hang. The ready
        // threads run before returning, so the engine can take in the frame before the caller goes
        // on.
        ASSERT_EQ(::send(stream.feed, fr.data(), fr.size(), MSG_DONTWAIT), ssize_t(fr.size()));
        hal_test::run_ready(g);
    }

    // Every record the trees hold, as (side, holder's unit, group) -> records.
    ::testing::AssertionResult index_is_the_trees()
    {
        std::vector<igif *> all;
        for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
             n = avl_next_inorder(igmp->igifs->root, n))
            all.push_back(static_cast<igif *>(n->data));
        // The comparison has two halves. Each record in the trees must appear once under its own
        // key, and then the totals must match, which rules out extra entries. With 40 records in
        // the trees and a stale 41st in the index, only the totals show it.
        size_t expected = 0;
        for (igif *x : all)
            for (int side = 0; side < 2; side++)
                for (ptree_node *p = ptree_top(side ? x->host_groups : x->groups); p;
                     p = ptree_next(p)) {
                    auto *r = static_cast<mcast4_igmp_grec *>(p->info);
                    // Tree nodes can exist without a record and are not counted.
                    if (r == nullptr) continue;
                    expected++;
                    uint32_t n = 0;
                    mcast4_igmp_grec *const *recs =
                        mcast4_igmp_holders(igmp, side, x->su_id, r->group, &n);
                    if (std::count(recs, recs + n, r) != 1)
                        return ::testing::AssertionFailure()
                               << x->ifp->name << " side " << side << ": record not indexed once";
                }
        size_t indexed = 0;
        for (int side = 0; side < 2; side++)
            for (int gi = 0; gi < kGroups; gi++) {
                uint32_t n = 0;
                mcast4_igmp_holders(igmp, side, kSuId, group_n(gi), &n);
                indexed += n;
            }
        // Stored before the comparison; the test reads it to tell whether the step was a busy one.
        records = expected;
        if (indexed != expected)
            return ::testing::AssertionFailure()
                   << indexed << " records indexed, " << expected << " in the trees";
        return ::testing::AssertionSuccess();
    }

    // The VLAN's per-port walks (members holding, dependents, pending ports' records) beside the
    // same sets read from the index.
    ::testing::AssertionResult walks_agree()
    {
        for (int gi = 0; gi < kGroups; gi++) {
            uint32_t grp = group_n(gi);
            std::vector<mcast4_igmp_grec *> walk_members, walk_deps, walk_pending;
            for (list_node *n = vg->members->head; n; n = n->next) {
                auto *d = static_cast<igif *>(n->data);
                if (mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(d, grp))
                    walk_members.push_back(r);
                // Comparing with the whole mask requires each mode bit to be set; a port with only
                // some of them counts as not both, and its dependent record is then taken from
                // groups instead of host_groups.
                bool both = (d->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE;
                mcast4_igmp_grec *r =
                    mcast4_igmp_grec_lookup(d, both ? d->host_groups : d->groups, grp);
                if (r && !(r->flags & IGMP_GREC_HOST_SKIP)) walk_deps.push_back(r);
            }
            for (list_node *n = vg->pending->head; n; n = n->next)
                if (mcast4_igmp_grec *r =
                        mcast4_igmp_igr_grec_lookup(static_cast<igif *>(n->data), grp))
                    walk_pending.push_back(r);
            std::vector<mcast4_igmp_grec *> idx_members, idx_deps, idx_pending;
            for (int side = 0; side < 2; side++) {
                uint32_t n = 0;
                mcast4_igmp_grec *const *recs = mcast4_igmp_holders(igmp, side, kSuId, grp, &n);
                for (uint32_t i = 0; i < n; i++) {
                    // Side 0 is groups and side 1 is host_groups. One record can land in two sets:
                    // a member port that is not both, holding a group without the skip flag, puts
                    // its side 0 record in members and in dependents. A port that is both gives
                    // its side 0 record to members and its side 1 record to dependents.
                    igif *d = recs[i]->igif;
                    bool both = (d->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE;
                    if (side == 0 && d->owner == vg) idx_members.push_back(recs[i]);
                    if (side == 0 && d->parent == vg) idx_pending.push_back(recs[i]);
                    if (d->owner == vg && both == (side == 1) &&
                        !(recs[i]->flags & IGMP_GREC_HOST_SKIP))
                        idx_deps.push_back(recs[i]);
                }
            }
            // Walks and index yield records in different orders, so the pointers are sorted first.
            // Equality then means the very same records, and a duplicate on one side shows up as
            // well.
            for (auto *v :
                 {&walk_members, &walk_deps, &walk_pending, &idx_members, &idx_deps, &idx_pending})
                std::sort(v->begin(), v->end());
            if (walk_members != idx_members || walk_deps != idx_deps || walk_pending != idx_pending)
                return ::testing::AssertionFailure()
                       << "group " << gi << ": walks " << walk_members.size() << "/"
                       << walk_deps.size() << "/" << walk_pending.size() << ", index "
                       << idx_members.size() << "/" << idx_deps.size() << "/" << idx_pending.size();
        }
        return ::testing::AssertionSuccess();
    }

    // The host-side source flags read from the counts against the union over the pending ports'
    // records, for every group of the VLAN.
    // refresh false: as the last report left them (the engine refreshes them after each record).
    ::testing::AssertionResult host_flags_are_the_union(bool refresh)
    {
        for (int gi = 0; gi < kGroups; gi++) {
            uint32_t grp = group_n(gi);
            mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(vg, grp);
            // Without a host-side record for the group there are no flags to compare.
            if (h == nullptr) continue;
            if (refresh) mcast4_igmp_if_host_src_flags_refresh(vg, grp);
            // Set 1 is tib_a and set 0 is tib_b; the same number selects the matching set in each
            // pending port's record.
            for (int set = 1; set >= 0; set--)
                for (ptree_node *n = ptree_top(set ? h->tib_a : h->tib_b); n; n = ptree_next(n)) {
                    auto *s = static_cast<mcast4_igmp_srec *>(n->info);
                    if (s == nullptr) continue;
                    // A source that is static on one port and dynamic on another wants both bits;
                    // one that no pending port holds wants 0.
                    uint16_t want = 0;
                    for (list_node *l = vg->pending->head; l; l = l->next)
                        if (mcast4_igmp_grec *r =
                                mcast4_igmp_igr_grec_lookup(static_cast<igif *>(l->data), grp))
                            if (mcast4_igmp_srec *ps =
                                    mcast4_igmp_srec_lookup(r, set, mcast4_igmp_srec_addr(s)))
                                want |= ps->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC);
                    if ((s->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC)) != want) {
                        // Returning here skips the ptree_next call, so the lock on the node is
                        // released by hand.
                        ptree_unlock_node(n);
                        return ::testing::AssertionFailure()
                               << "group " << gi << " set " << set << ": flags " << s->flags
                               << ", union " << want;
                    }
                    if (want) flagged++;
                }
        }
        return ::testing::AssertionSuccess();
    }

    scratch_dir root;
    lib_globals *g = nullptr;
    // Owns the model. The raw pointers below are borrowed from the globals, the model and the
    // engine, and must not be used once TearDown has begun releasing those.
    std::unique_ptr<big_model> m;
    vr *v = nullptr;
    vrf *f = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    mcast4_igmp_svc_reg *reg = nullptr;
    // Set once in SetUp. The random operations delete port igifs only, so this pointer can be kept
    // for the whole test.
    igif *vg = nullptr;
    igmpwire::snoop_stream stream;
    size_t records = 0;  // in the trees at the last check
    size_t flagged = 0;  // host-side sources found flagged by the union checks
};

TEST_P(IgmpHolderIndex, EqualsThePortWalkThroughRandomMembershipChanges)
{
    std::mt19937 rng(GetParam());
    // Yields 0 to n - 1 for a positive n. The standard fixes the output of mt19937 but not that of
    // its distributions, so the plain modulo keeps a seed's sequence the same on every library.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const char *last = "start";
    size_t busy_steps = 0;  // steps that ended with many records: the walk had work
    for (int step = 0; step < 2500; step++) {
        int port = pick(kPorts);
        int gi = pick(kGroups);
        uint32_t grp = group_n(gi);
        // Looked up afresh in each step because an earlier one may have deleted the igif; null
        // means the port is away from the VLAN. Reports and leaves are sent for it even then.
        igif *p = mcast4_igmp_if_lookup(igmp, m->port(port), kSuId);
        // Gives 0 to 99, so the bounds below read as percentages: 30 for v2 reports, 12 for
        // leaves, 23 for v3 records, and so on.
        int op = pick(1000) / 10;
        bool rare = pick(8) == 0;  // the operations that empty the VLAN run one time in eight
        if (op < 30) {
            last = "v2 report";
            bytes msg = {0x16, 0, 0, 0};
            put_addr(msg, grp);
            send(port, grp, msg);
        } else if (op < 42) {
            last = "v2 leave";
            bytes msg = {0x17, 0, 0, 0};
            put_addr(msg, grp);
            send(port, ip(224, 0, 0, 2), msg);
        } else if (op < 65) {
            last = "v3 record";
            // Covers the six IGMPv3 record types with 0 to 3 sources. Sources are drawn
            // independently, so one record may name the same source twice.
            int type = 1 + pick(6), nsrc = pick(4);
            // An eight-byte header announcing one group record, then the record's type, no
            // auxiliary data and a two-byte source count. The group and sources follow, so three
            // sources make 12 + 4 + 12 = 28 bytes.
            bytes msg = {0x22, 0, 0, 0, 0, 0, 0, 1, uint8_t(type), 0, 0, uint8_t(nsrc)};
            put_addr(msg, grp);
            for (int i = 0; i < nsrc; i++) put_addr(msg, source_n(pick(6)));
            send(port, igmp->v3routers, msg);
        } else if (op < 75) {
            last = "time passes";
            hal_test::advance_clock(1 + pick(rare ? 300 : 20));
            hal_test::run_ready(g);
        } else if (op < 80) {
            last = "port stops or starts";
            if (p && (p->oper & IGIF_OPER_ACTIVE))
                mcast4_igmp_if_update_mode(p, vg, IGIF_UPDATE_SNOOP_OFF);
            else
                port_start(port);
        } else if (op < 84) {
            last = "port leaves the VLAN or comes back";
            if (p)
                mcast4_igmp_if_delete(p);
            else
                port_start(port);
        } else if (op < 87) {
            last = "VLAN snooping switched";
            // An active VLAN is switched off only in a rare step, while an inactive one always
            // comes back on. The skipped step changed nothing, so it needs no checks.
            if (!rare && (vg->oper & IGIF_OPER_ACTIVE)) continue;
            bool on = vg->oper & IGIF_OPER_ACTIVE;
            mcast4_igmp_if_update_mode(vg, nullptr,
                                       on ? IGIF_UPDATE_SNOOP_OFF : IGIF_UPDATE_SNOOP_ON);
            // Ports are started again after the VLAN, but only those that still have an igif;
            // deleted ones stay away until another operation brings them back.
            if (!on)
                for (int i = 0; i < kPorts; i++)
                    if (mcast4_igmp_if_lookup(igmp, m->port(i), kSuId)) port_start(i);
        } else if (op < 90) {
            last = "fast leave switched";
            vg->own.config ^= IGIF_CONF_FAST_LEAVE;
        } else if (op < 95) {
            last = "static group";
            uint32_t src = source_n(pick(6));
            igmp_snoop_if_static_group_set(igmp, &m->vlan_ifp, grp, pick(2) ? &src : nullptr,
                                           m->ports[port].name);
        } else {
            last = "clear";
            // A rare step clears the VLAN with no group named; otherwise one group is cleared on
            // one port, and an absent port makes the step a no-op.
            if (rare)
                mcast4_igmp_if_clear(vg, nullptr, 1);
            else if (p)
                mcast4_igmp_if_clear(p, &grp, 0);
        }
        // Operations that call the engine directly may leave threads ready, so these run before
        // the state is compared.
        hal_test::run_ready(g);
        ASSERT_TRUE(index_is_the_trees()) << "step " << step << " (" << last << ")";
        ASSERT_TRUE(walks_agree()) << "step " << step << " (" << last << ")";
        ASSERT_EQ(mcast4_igmp_src_flags_verify(igmp), 0) << "step " << step << " (" << last << ")";
        // These values are the v3 records. The check without refresh must come first, because the
        // refreshing one below rewrites the flags and would hide any that the engine had left out
        // of date.
        if (op >= 42 && op < 65) {
            ASSERT_TRUE(host_flags_are_the_union(false)) << "step " << step << " (" << last << ")";
        }
        ASSERT_TRUE(host_flags_are_the_union(true)) << "step " << step << " (" << last << ")";
        if (records >= 40) busy_steps++;
    }
    // Guards against a run that passes with nearly empty trees: more than 250 of the 2500 steps
    // must end with at least 40 records.
    EXPECT_GT(busy_steps, 250u);
    EXPECT_GT(flagged, 100u) << "the union checks had flagged sources to compare";
}

// A failure message gives the step and operation, which together with the seed is enough to replay
// it.
INSTANTIATE_TEST_SUITE_P(Seeds, IgmpHolderIndex, ::testing::Values(1u, 7u, 2026u));

}  // namespace
