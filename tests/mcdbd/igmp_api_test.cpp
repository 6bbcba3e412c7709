// The snooping API on the IGMP engine fixture: error texts, VLAN-interface, port, global and
// clear operations, static groups, the access request's bytes, the host access check and its
// liveness timer. The model's interfaces are entered in the VR's name table for the lookups.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/ds/avl.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "lib/net/prefix.h"
#include "lib/net/route_table.h"
#include "lib/net/if.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_access_list.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/mcdbd/mcdb_sim_fixture.h"
#include "tests/support/hex.h"

namespace {

using mcdbsim::v2_report;
using mcdbtest::ip;
using namespace mcdbtest::addrs;
using mcdbtest::kIfindex;
using lines = std::vector<std::string>;

// The two hosts differ in the last byte alone, so a comparison that stopped short of six bytes
// would mix them up.
const uint8_t MAC_A[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t MAC_B[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
// The source MAC the simulated data-plane process puts on snooped frames.
const uint8_t SIM_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// ---- error texts ----

std::string printed;
// Takes the place of the CLI's output function. It appends, so a message printed in several calls
// is still collected whole, and for that reason each case clears the string first. A single piece
// longer than 255 characters would be cut.
int capture(void *, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    printed += buf;
    return 0;
}

TEST(IgmpApiErrors, TextsAndPrintForm)
{
    cli_context ctx{};
    ctx.out = capture;
    // Each text is printed as "% ", the text and a newline. A negative code returns 1 and code 0
    // prints nothing. A positive code such as 5 prints the undefined text but still returns 0, so
    // the return value alone does not tell whether something was printed.
    struct {
        int code;
        const char *out;
        int ret;
    } cases[] = {
        {0, "", 0},
        {IGMP_ERR_GENERIC, "% Operation failed\n", 1},
        {-1516, "% Undefined Error Code!\n", 1},
        {-1513, "% Undefined Error Code!\n", 1},
        {IGMP_ERR_NO_SUCH_IFF, "% Interface not exist or is part of the aggregation\n", 1},
        {IGMP_API_ERR_IF_NOT_EXIST, "% Interface not exist or is part of the aggregation\n", 1},
        {IGMP_ERR_SNOOP_VLAN_MAX, "% Maximum IGMP-snooping vlan 6\n", 1},
        {IGMP_ERR_SNOOP_DISABLED_GLOBALLY,
         "% Snooping is disabled globally.Config will be applied once enabled\n", 1},
        {IGMP_ERR_SNOOP_IF_DISABLED, "% IGMP Snooping is already disabled on VLAN Interface\n", 1},
        {MCDB_ERR_NULL_POINTER, "% Undefined Error Code!\n", 1},
        {5, "% Undefined Error Code!\n", 0},
    };
    for (const auto &c : cases) {
        printed.clear();
        EXPECT_EQ(igmp_snoop_api_error_print(&ctx, c.code), c.ret) << c.code;
        EXPECT_EQ(printed, c.out) << c.code;
    }
    // Every code of the band either has its own text or the undefined one; -1468 and -1547 end it.
    EXPECT_STREQ(igmp_snoop_api_error_text(-1468),
                 "IGMP Snooping is already disabled on VLAN Interface");
    EXPECT_STREQ(igmp_snoop_api_error_text(-1547), "Operation failed");
    EXPECT_STREQ(igmp_snoop_api_error_text(-1485), "Undefined Error Code!");
}

// ---- the fixture ----

class IgmpApi : public igmptest::engine_fixture {
protected:
    void SetUp() override
    {
        engine_fixture::SetUp();
        // A fatal assertion leaves only the function it stands in, so a failed base set-up would
        // otherwise carry on here with a model that may not exist.
        if (HasFatalFailure()) return;
        m->vlan_ifp.vr = v;
        register_ifs(false);
        // The VLAN's record comes first because the port records refer to it as their owner and
        // share its configuration block.
        vg = vlan_start();
        // Starts ge1 to ge3 as p[0] to p[2]. The fourth port, ge4, is left alone on purpose:
        // several tests need a port without an active record.
        for (int i = 0; i < 3; i++) p[i] = port_start(i);
        run();
        // Reads away the messages the start-up caused, so that a test sees only what its own calls
        // send.
        sent();
    }
    void TearDown() override
    {
        // The model can be missing when the base set-up failed; then only the base class has
        // something to tear down.
        if (m) {
            unregister_ifs(false);
            if (peer >= 0) close(peer);
            if (m->master.bridge_configs) {
                // Each round removes the head, so the loop ends with an empty list and no iterator
                // outlives its node.
                while (m->master.bridge_configs->head) {
                    auto *bc =
                        static_cast<mcdb_bridge_config *>(m->master.bridge_configs->head->data);
                    // Deleting a VLAN may rebalance the tree, so the root is read anew each time
                    // instead of walking the nodes. The tree has to be empty before it is
                    // destroyed, and the bridge's entry leaves the list before it is freed.
                    while (bc->vlans->root)
                        mcdb_delete_vlan_config(
                            &m->master, bc->bridge,
                            static_cast<mcdb_vlan_config *>(bc->vlans->root->data)->vid);
                    avl_destroy(&bc->vlans, nullptr);
                    list_remove_data(m->master.bridge_configs, bc);
                    free(bc);
                }
                list_free(m->master.bridge_configs);
            }
        }
        engine_fixture::TearDown();
    }

    // Looks the configuration up on bridge 1 at every call instead of keeping a pointer, as
    // entries come into being during a test. Null means that nothing was ever stored for the VLAN.
    mcdb_vlan_config *vconf(uint16_t vid = mcdbtest::kVid) { return mcdb_find_vlan_config(1, vid); }
    // Snooping enabled in the VLAN configuration (the engine records are up already).
    void enable_vlan() { ASSERT_EQ(igmp_snoop_api_if_snooping_set("vlan1.10"), 0); }

    // A connected interface-daemon client; the peer end is kept in `peer`.
    void connect_ifmd()
    {
        // Writing to a socket whose peer has closed would otherwise end the whole test process by
        // signal instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        // A client the globals already hold is used again, so that there is one connection to
        // watch.
        ifmd_client *client = g->ifmd ? g->ifmd : ifmd_client_create(g);
        ifmd_client_service_set(client, 0);
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        // One end of the pair takes the place of the daemon connection. The connection is also
        // marked ready by hand, since no handshake takes place. The test keeps the other end and
        // closes that one itself.
        client->conn->mc->fd = sv[0];
        client->conn->ready = 1;
        peer = sv[1];
    }
    // The 392 messages the client wrote since the last call, as body hex.
    lines requests()
    {
        lines out;
        // A message is 36 bytes: 16 of header and 20 of body. The socket is a stream without
        // message borders, so reading exactly 36 bytes at a time is what keeps the messages apart.
        uint8_t buf[36];
        for (;;) {
            // The read does not wait, so an empty socket ends the loop; a test can therefore also
            // check that nothing was sent.
            ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            EXPECT_EQ(n, 36);
            // Type and length are big-endian 16-bit fields at offsets 8 and 10 of the header.
            EXPECT_EQ(buf[8] << 8 | buf[9], 392);
            EXPECT_EQ(buf[10] << 8 | buf[11], 36);
            out.push_back(testsupport::hex(buf + 16, size_t(n - 16)));
        }
        return out;
    }

    // The port's own record, looked up by interface alone. It is not p[i], the port's record
    // within the VLAN: port settings show up here, VLAN settings there.
    igif *own(int i) { return mcast4_igmp_if_get_by_if(p[i]); }

    // A v2 report of the group on port i, delivered through the snooping stream.
    void report(int i, uint32_t group)
    {
        // The control command's last output line tells whether the simulated data plane took the
        // frame; the engine handles the report in the drain that follows.
        EXPECT_EQ(sim.ctl("snoop " + std::to_string(kIfindex[i]) + " 10 " +
                          v2_report(ip(10, 0, 0, 9), group))
                      .back(),
                  "ok");
        drain();
    }

    // The VLAN's record and those of ge1 to ge3 as SetUp got them; the engine owns them.
    igif *vg = nullptr;
    igif *p[3] = {};
    // Stays -1 until connect_ifmd, which tells TearDown whether there is a socket to close.
    int peer = -1;
};

// ---- VLAN-interface operations ----

TEST_F(IgmpApi, SnoopingSetAndUnsetEdgeCases)
{
    // Six VLANs without interfaces: each stores the setting and reports the missing interface.
    for (int vid = 1; vid <= 6; vid++) {
        std::string name = "vlan1." + std::to_string(vid);
        // The error does not mean that nothing happened: the setting is kept in the VLAN's
        // configuration, which is what the limit below counts.
        EXPECT_EQ(igmp_snoop_api_if_snooping_set(name.c_str()), IGMP_ERR_NO_SUCH_IFF) << name;
        ASSERT_NE(vconf(static_cast<uint16_t>(vid)), nullptr);
        // Enabled and disabled share the two bits of 0xC, so the field is masked and compared as a
        // whole.
        EXPECT_EQ(vconf(static_cast<uint16_t>(vid))->flags & 0xC, MCDB_VCONF_SNOOP_ENABLED);
    }
    // A seventh VLAN is refused before anything is stored, so no configuration entry appears for
    // it.
    EXPECT_EQ(igmp_snoop_api_if_snooping_set("vlan1.10"), IGMP_ERR_SNOOP_VLAN_MAX);
    EXPECT_EQ(vconf(), nullptr);
    ASSERT_EQ(igmp_snoop_api_if_snooping_unset("vlan1.6"), IGMP_ERR_NO_SUCH_IFF);
    // Switching snooping off keeps the entry and marks it disabled, which takes it out of the
    // count.
    EXPECT_EQ(vconf(6)->flags & 0xC, MCDB_VCONF_SNOOP_DISABLED);
    // Six enabled refuse even the VLAN itself (counted before it is looked at): room for two.
    ASSERT_EQ(igmp_snoop_api_if_snooping_unset("vlan1.5"), IGMP_ERR_NO_SUCH_IFF);

    // Two of six were switched off, so four count and VLAN 10 becomes the fifth. The repeated call
    // then finds five, passes the limit and gets to report that snooping is already on. With six
    // enabled it would have returned the limit error instead.
    EXPECT_EQ(igmp_snoop_api_if_snooping_set("vlan1.10"), 0);
    EXPECT_EQ(igmp_snoop_api_if_snooping_set("vlan1.10"), IGMP_ERR_SNOOP_IF_ENABLED);
    EXPECT_TRUE(vg->cfg->config & IGIF_CONF_SNOOPING);
    // Host access verdicts of the VLAN go with its snooping; another VLAN's stay.
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_A, 10, G1, 1), 0);
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_A, 11, G1, 1), 0);
    EXPECT_EQ(igmp_snoop_api_if_snooping_unset("vlan1.10"), 0);
    // Of the two verdicts, which differ in the VLAN alone, the one for VLAN 11 is left.
    ASSERT_EQ(igmp->access_hosts->count, 1u);
    EXPECT_EQ(static_cast<igmp_access_host *>(igmp->access_hosts->head->data)->vid, 11);
    // The record is not removed with its snooping: the snooping bit goes and the record is no
    // longer active, but the L3 bit stays.
    EXPECT_EQ(vg->cfg->config & (IGIF_CONF_SNOOPING | IGIF_CONF_L3), IGIF_CONF_L3);
    EXPECT_FALSE(vg->oper & IGIF_OPER_ACTIVE);
    EXPECT_EQ(igmp_snoop_api_if_snooping_unset("vlan1.10"), IGMP_ERR_SNOOP_IF_DISABLED);

    // The name is checked before any configuration is touched: null counts as a missing interface,
    // while an existing port is refused for not being a VLAN.
    struct {
        const char *name;
        int rc;
    } refused[] = {{nullptr, IGMP_ERR_NO_SUCH_IFF}, {"ge1", IGMP_ERR_CONFIG_NON_VLAN_IF}};
    for (const auto &c : refused) EXPECT_EQ(igmp_snoop_api_if_snooping_set(c.name), c.rc);
}

TEST_F(IgmpApi, MrouterSetAndUnsetSendTheRouterPortState)
{
    // The port exists and is valid, so the refusal comes from snooping not yet being enabled in
    // the VLAN's configuration.
    EXPECT_EQ(igmp_snoop_api_if_mrouter_set("vlan1.10", "ge1"), IGMP_ERR_SNOOP_DISABLED);
    enable_vlan();
    // Drops what enabling has sent, so that the comparison below holds just the router port
    // message.
    sent();
    EXPECT_EQ(igmp_snoop_api_if_mrouter_set("vlan1.10", nullptr), IGMP_ERR_INVALID_VALUE);
    EXPECT_EQ(igmp_snoop_api_if_mrouter_set("vlan1.10", "ge9"), IGMP_API_ERR_IF_NOT_EXIST);
    ASSERT_EQ(igmp_snoop_api_if_mrouter_set("vlan1.10", "ge1"), 0);
    run();
    // One static router port shows in four places, all of which have to agree: the message to the
    // data plane, the VLAN's configuration flag, the bit of the VLAN's record and the bit of that
    // one port's record.
    EXPECT_EQ(sent(), lines{"220 ifindex=5001 vlan=10 state=1"});
    EXPECT_TRUE(vconf()->flags & MCDB_VCONF_MROUTERS);
    EXPECT_TRUE(vg->cfg->config & IGIF_CONF_STATIC_MROUTERS);
    EXPECT_TRUE(p[0]->oper & IGIF_OPER_MROUTER_STATIC);
    EXPECT_FALSE(p[1]->oper & IGIF_OPER_MROUTER_STATIC);

    // Removing a port that was never configured is an error of its own and must leave ge1 in
    // place, as the successful unset that follows shows.
    EXPECT_EQ(igmp_snoop_api_if_mrouter_unset("vlan1.10", "ge2"),
              IGMP_ERR_MROUTER_INTERFACE_NOT_CONFIGURED);
    ASSERT_EQ(igmp_snoop_api_if_mrouter_unset("vlan1.10", "ge1"), 0);
    run();
    EXPECT_EQ(sent(), lines{"220 ifindex=5001 vlan=10 state=0"});
    // ge1 was the only router port, so the VLAN's flag and the record's bit go with it.
    EXPECT_FALSE(vconf()->flags & MCDB_VCONF_MROUTERS);
    EXPECT_FALSE(vg->cfg->config & IGIF_CONF_STATIC_MROUTERS);
    EXPECT_FALSE(p[0]->oper & IGIF_OPER_MROUTER_STATIC);
    EXPECT_EQ(igmp_snoop_api_if_mrouter_unset("vlan1.10", "ge1"),
              IGMP_ERR_MROUTER_INTERFACE_NOT_CONFIGURED);
}

TEST_F(IgmpApi, VlanSettingsReachTheRecordAndItsPorts)
{
    enable_vlan();
    // Unsetting what was never set is reported as an error and not taken as done already.
    EXPECT_EQ(igmp_snoop_api_if_fast_leave_unset("vlan1.10"), IGMP_ERR_FAST_LEAVE_NOT_ENABLED);
    ASSERT_EQ(igmp_snoop_api_if_fast_leave_set("vlan1.10"), 0);
    EXPECT_TRUE(p[1]->cfg->config & IGIF_CONF_FAST_LEAVE) << "ports share the VLAN's block";
    ASSERT_EQ(igmp_snoop_api_if_fast_leave_unset("vlan1.10"), 0);
    EXPECT_FALSE(vg->cfg->config & IGIF_CONF_FAST_LEAVE);

    EXPECT_EQ(igmp_snoop_api_if_querier_unset("vlan1.10"), IGMP_ERR_QUERIER_NOT_ENABLED);
    ASSERT_EQ(igmp_snoop_api_if_querier_set("vlan1.10"), 0);
    EXPECT_TRUE(vconf()->flags & MCDB_VCONF_QUERIER);
    // The querier role reaches the port's operational state directly; no timer or received query
    // is needed for it.
    EXPECT_TRUE(p[0]->oper & IGIF_OPER_QUERIER);
    EXPECT_EQ(p[0]->snoop_querier_addr, 0u) << "no command sets a querier address";
    ASSERT_EQ(igmp_snoop_api_if_querier_unset("vlan1.10"), 0);
    EXPECT_FALSE(p[0]->oper & IGIF_OPER_QUERIER);

    // Report suppression and the forced version exclude each other.
    ASSERT_EQ(igmp_snoop_api_if_report_suppress_unset("vlan1.10"), 0);
    EXPECT_TRUE(vg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF);
    EXPECT_EQ(igmp_snoop_api_if_igmp_version_set("vlan1.10"), IGMP_ERR_IF_REPORT_SUPP_DISABLED);
    ASSERT_EQ(igmp_snoop_api_if_report_suppress_set("vlan1.10"), 0);
    // The call takes no version number: setting pins the VLAN to version 2, unsetting returns it
    // to 3.
    ASSERT_EQ(igmp_snoop_api_if_igmp_version_set("vlan1.10"), 0);
    EXPECT_EQ(vg->cfg->version, 2);
    // One VLAN with a forced version blocks the global switch, and the refused call must leave the
    // instance flag untouched.
    EXPECT_EQ(igmp_snoop_api_unset_report_suppression(), IGMP_ERR_FORCE_VERSION_ENABLED);
    EXPECT_FALSE(igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF);
    ASSERT_EQ(igmp_snoop_api_if_igmp_version_unset("vlan1.10"), 0);
    EXPECT_EQ(vg->cfg->version, 3);
    ASSERT_EQ(igmp_snoop_api_unset_report_suppression(), 0);
    EXPECT_TRUE(igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF);
    // The global setting wins: while suppression is off for the whole instance, a single VLAN
    // cannot turn it on.
    EXPECT_EQ(igmp_snoop_api_if_report_suppress_set("vlan1.10"),
              IGMP_ERR_REPORT_SUPP_DISABLED_GLOBALLY);
    ASSERT_EQ(igmp_snoop_api_set_report_suppression(), 0);
    // Turning suppression on globally also clears the off bit of the VLAN.
    EXPECT_FALSE(vg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF);

    // A report source address while suppression is on; dropped by the unset.
    ASSERT_EQ(igmp_snoop_api_if_set_report_source_address("vlan1.10", S1), 0);
    ASSERT_NE(vg->report_source, nullptr);
    // The ports hold the same pointer as the VLAN, not a copy. The unset therefore has to clear it
    // in every port record as well, or they would point at released memory.
    EXPECT_EQ(p[2]->report_source, vg->report_source);
    // A report source address needs suppression, so the global switch stays locked until the
    // address is removed.
    EXPECT_EQ(igmp_snoop_api_unset_report_suppression(), IGMP_ERR_IF_REPORT_SOURCE_ADDR_ENABLED);
    ASSERT_EQ(igmp_snoop_api_if_unset_report_source_address("vlan1.10"), 0);
    EXPECT_EQ(vg->report_source, nullptr);
    EXPECT_EQ(p[2]->report_source, nullptr);
    EXPECT_EQ(igmp_snoop_api_if_set_report_source_address("ge1", S1), IGMP_ERR_CONFIG_NON_VLAN_IF);
}

TEST_F(IgmpApi, InterfaceCallsOfTheDatabase)
{
    // SetUp starts three ports, so ge4 has no record yet and the calls can be tried in the wrong
    // order first.
    interface *ge4 = m->port(3);
    const uint32_t sid = mcdbtest::kSuId;
    // Each of the three calls gets a null in a different argument, and all answer with the same
    // error.
    EXPECT_EQ(mcdb_igmp_if_create(nullptr, ge4, sid), MCDB_ERR_NULL_POINTER);
    EXPECT_EQ(mcdb_igmp_if_enable(&m->mcast, ge4, nullptr, sid), MCDB_ERR_NULL_POINTER);
    EXPECT_EQ(mcdb_igmp_if_delete(&m->mcast, nullptr, sid), MCDB_ERR_NULL_POINTER);
    // Enable and delete work on an existing record; neither creates one, so both fail until create
    // has run.
    EXPECT_EQ(mcdb_igmp_if_enable(&m->mcast, ge4, &m->vlan_ifp, sid), MCDB_ERR_IGIF_NOT_FOUND);
    EXPECT_EQ(mcdb_igmp_if_delete(&m->mcast, ge4, sid), MCDB_ERR_IGIF_NOT_FOUND);
    ASSERT_EQ(mcdb_igmp_if_create(&m->mcast, ge4, sid), 0);
    ASSERT_EQ(mcdb_igmp_if_enable(&m->mcast, ge4, &m->vlan_ifp, sid), 0);
    igif *p3 = mcast4_igmp_if_lookup(igmp, ge4, sid);
    ASSERT_NE(p3, nullptr);
    EXPECT_TRUE(p3->oper & IGIF_OPER_ACTIVE);
    // Enabling ties the port's record to the VLAN interface passed in, which makes the VLAN's
    // record its owner.
    EXPECT_EQ(p3->owner, vg);
    ASSERT_EQ(mcdb_igmp_if_delete(&m->mcast, ge4, sid), 0);
    EXPECT_EQ(mcast4_igmp_if_lookup(igmp, ge4, sid), nullptr);
}

TEST(IgmpApiConnected, FirstAddressOrDestinationHoldingTheHost)
{
    auto pfx = [](uint32_t a, uint8_t len) {
        prefix p{};
        p.family = 2;
        p.prefixlen = len;
        memcpy(p.addr, &a, 4);
        return p;
    };
    // Two /24 addresses in the same subnet, and between them a point-to-point link with a /32 at
    // either end. The list order is a1, a2 with d2, then a3.
    prefix a1 = pfx(ip(10, 0, 0, 1), 24), a2 = pfx(ip(172, 16, 0, 1), 32),
           d2 = pfx(ip(172, 16, 0, 2), 32), a3 = pfx(ip(10, 0, 0, 7), 24);
    connected c1{}, c2{}, c3{};
    c1.address = &a1;
    c2.address = &a2;
    c2.destination = &d2;
    c3.address = &a3;
    c1.next = &c2;
    c2.next = &c3;
    interface ifp {
    };
    ifp.ifc_ipv4 = &c1;
    struct {
        uint32_t host;
        connected *want;
    } cases[] = {{ip(10, 0, 0, 9), &c1},
                 {ip(172, 16, 0, 2), &c2},
                 {ip(172, 16, 0, 1), &c2},
                 {ip(172, 16, 0, 3), nullptr},
                 {ip(10, 0, 1, 1), nullptr}};
    for (const auto &c : cases) {
        prefix h = pfx(c.host, 32);
        EXPECT_EQ(mcast4_igmp_if_connected_match(&ifp, &h), c.want) << c.host;
    }
    prefix h = pfx(ip(10, 0, 0, 9), 32);
    // A missing interface has no addresses, so the result is null and not a crash.
    EXPECT_EQ(mcast4_igmp_if_connected_match(nullptr, &h), nullptr);
}

// ---- port operations ----

TEST_F(IgmpApi, PortBitsLimitAndAccessList)
{
    // Each setting lives twice: as a bit in the interface's own byte and as a configuration bit in
    // the port's record. The table pairs the two with their set and unset calls.
    struct {
        int (*set)(const char *);
        int (*unset)(const char *);
        uint8_t byte;
        uint32_t bit;
    } bits[] = {
        {igmp_snoop_api_if_drop_report_set, igmp_snoop_api_if_drop_report_unset,
         IF_IGMP_PORT_DROP_REPORT, IGIF_CONF_DROP_REPORTS},
        {igmp_snoop_api_if_drop_query_set, igmp_snoop_api_if_drop_query_unset,
         IF_IGMP_PORT_DROP_QUERY, IGIF_CONF_DROP_QUERIES},
        {igmp_snoop_api_if_auth_enable_set, igmp_snoop_api_if_auth_enable_unset, IF_IGMP_PORT_AUTH,
         IGIF_CONF_HOST_AUTH},
    };
    for (const auto &b : bits) {
        ASSERT_EQ(b.set("ge2"), 0);
        // The byte is compared as a whole, so a call that touched another setting's bit would fail
        // too.
        EXPECT_EQ(m->ports[1].igmp_port, b.byte);
        EXPECT_EQ(own(1)->cfg->config & b.bit, b.bit);
        EXPECT_FALSE(p[1]->cfg->config & b.bit) << "the port alone carries it";
        ASSERT_EQ(b.unset("ge2"), 0);
        EXPECT_EQ(m->ports[1].igmp_port, 0);
        EXPECT_FALSE(own(1)->cfg->config & b.bit);
        // The wrong kind of interface and a missing one are told apart: a VLAN interface exists
        // but is no L2 port.
        EXPECT_EQ(b.set("vlan1.10"), IGMP_ERR_NON_L2_IF);
        EXPECT_EQ(b.set("ge9"), IGMP_ERR_NO_SUCH_IFF);
    }

    EXPECT_EQ(igmp_snoop_api_if_limit_group_unset("ge1"), IGMP_ERR_COMMAND_NOT_CONFIGURED);
    // A limit of zero is refused and does not mean "no limit"; that is what the unset is for.
    EXPECT_EQ(igmp_snoop_api_if_limit_group_set("ge1", 0), IGMP_ERR_INVALID_VALUE);
    ASSERT_EQ(igmp_snoop_api_if_limit_group_set("ge1", 5), 0);
    EXPECT_EQ(own(0)->cfg->group_limit, 5u);
    ASSERT_EQ(igmp_snoop_api_if_limit_group_unset("ge1"), 0);
    EXPECT_FALSE(own(0)->cfg->config & IGIF_CONF_GROUP_LIMIT);

    // A new access list stops at once the groups it denies on every VLAN of the port.
    membership(p[0], G1, IGMP_FSM_EXCLUDE, {});
    // ge1 now holds two groups, one for each entry of the list that is added below.
    membership(p[0], G2, IGMP_FSM_EXCLUDE, {});
    // The list has to exist before a port can name it; an unknown name changes nothing.
    EXPECT_EQ(igmp_snoop_api_if_access_list_set("6001", "ge1"), IGMP_ERR_NO_SUCH_VALUE);
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 0, "0.0.0.0", "255.255.255.255", "239.1.1.1",
                                         "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 1, "0.0.0.0", "255.255.255.255", "239.1.1.2",
                                         "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 20, 1),
              0);
    ASSERT_EQ(igmp_snoop_api_if_access_list_set("6001", "ge1"), 0);
    EXPECT_STREQ(own(0)->cfg->access_group, "6001");
    // The check covers groups that were already joined, not just later reports: the denied one is
    // gone at once and the permitted one stays.
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr);
    // A port has one access list, so the unset must name that list; another name is refused and
    // the list stays in force.
    EXPECT_EQ(igmp_snoop_api_if_access_list_unset("6002", "ge1"), IGMP_ERR_NO_SUCH_VALUE);

    // Deleting the list leaves the port's access group.
    mcdb_igmp_snoop_access_list_hooks_set(v);
    ASSERT_EQ(mcdb_access_list_delete(v, MCDB_ACL_KIND_DST, "6001"), 0);
    // Both the name and its configuration bit go, so the unset that follows finds no list
    // configured at all.
    EXPECT_EQ(own(0)->cfg->access_group, nullptr);
    EXPECT_FALSE(own(0)->cfg->config & IGIF_CONF_ACCESS_GROUP);
    EXPECT_EQ(igmp_snoop_api_if_access_list_unset("6001", "ge1"), IGMP_ERR_COMMAND_NOT_CONFIGURED);
}

// ---- global and clear operations ----

TEST_F(IgmpApi, GlobalSettingsAndClears)
{
    ASSERT_EQ(igmp_snoop_auth_timeout_set(30), 0);
    EXPECT_EQ(igmp->access_timeout, 30u);
    ASSERT_EQ(igmp_snoop_api_set_cos(5), 0);
    EXPECT_EQ(m->master.cos, 5);
    ASSERT_EQ(igmp_snoop_api_unset_cos(), 0);
    EXPECT_EQ(m->master.cos, 0);
    run();
    lines cos;
    for (const std::string &l : sim.ctl("record " + from)) {
        // Takes the "cos=5" part out of a recorded line: c is the blank before it and the second
        // find is the blank after it. If the value ends the line, that find returns npos and
        // substr simply runs to the end.
        size_t c = l.find(" cos=");
        if (l.rfind("msg cmd 53 ", 0) == 0 && l.find("type=221") != std::string::npos &&
            c != std::string::npos)
            cos.push_back(l.substr(c + 1, l.find(' ', c + 1) - c - 1));
    }
    // The unset is sent as an explicit 0, so the data plane hears of it as well.
    EXPECT_EQ(cos, (lines{"cos=5", "cos=0"}));
    mark();

    // G1 is held on two ports and G2 on one, so that clearing one group in the VLAN can be told
    // from clearing a port or everything.
    membership(p[0], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[1], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[1], G2, IGMP_FSM_EXCLUDE, {});
    // Three refusals with a code each: an address that cannot be parsed, a VLAN interface that
    // does not exist, and a port where a VLAN interface is wanted.
    EXPECT_EQ(igmp_snoop_api_clear_group("239.1.1.x"), IGMP_ERR_NO_CONTEXT_INFO);
    EXPECT_EQ(igmp_snoop_api_clear_group_if("239.1.1.1", "vlan1.99"), IGMP_ERR_NO_SUCH_IFF);
    EXPECT_EQ(igmp_snoop_api_clear_if("ge1"), IGMP_ERR_L3_NON_VLAN_IF);
    // The interface named is the VLAN, so the group goes from all its ports, while the other group
    // on the same port stays.
    ASSERT_EQ(igmp_snoop_api_clear_group_if("239.1.1.1", "vlan1.10"), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G2), nullptr);
    // No port holds the group any more, and a clear that finds nothing reports it.
    EXPECT_EQ(igmp_snoop_api_clear_group("239.1.1.1"), IGMP_ERR_NO_SUCH_GROUP_REC);
    // The counter is set by hand to show that clearing everything resets the statistics along with
    // the groups.
    vg->v2_reports = 7;
    ASSERT_EQ(igmp_snoop_api_clear_all(), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G2), nullptr);
    EXPECT_EQ(vg->v2_reports, 0u);
}

// ---- static groups ----

TEST_F(IgmpApi, StaticGroupSetChecksInOrder)
{
    // A second bridge to which a case can attach the port, so that VLAN and port no longer share
    // one.
    mcdb_bridge other{};
    strcpy(other.name, "2");
    const uint32_t LOOP = ip(127, 0, 0, 1);
    // Snooping stays off throughout the table, so every row would also fail the last check. An
    // earlier code therefore proves that its own check comes first. The rows follow the order of
    // the checks: arguments, group address, source, interface, layer, bridge, VLAN membership and
    // finally snooping.
    struct {
        const char *what;
        uint32_t group;
        const uint32_t *src;
        const char *port;
        // Breaks one property of the model just before the call. A lambda turns into a plain
        // function pointer only without captures, so the model and the other bridge are passed in.
        void (*before)(mcdbtest::model *, mcdb_bridge *);
        int rc;
    } cases[] = {
        {"no port", G1, nullptr, nullptr, nullptr, MCDB_ERR_NULL_POINTER},
        {"not multicast", S1, nullptr, "ge1", nullptr, IGMP_ERR_INVALID_MCAST_GRP_ADDR},
        {"local network", ip(224, 0, 0, 100), nullptr, "ge1", nullptr,
         IGMP_ERR_RESERVED_MULTICAST_ADDR},
        {"232.0.0.0", ip(232, 0, 0, 0), nullptr, "ge1", nullptr, IGMP_ERR_RESERVED_MULTICAST_ADDR},
        {"invalid source", G1, &LOOP, "ge1", nullptr, IGMP_API_SET_ERR_INVALID_UNICAST_ADDR},
        {"missing interface", G1, nullptr, "ge9", nullptr, IGMP_API_ERR_IF_NOT_EXIST},
        {"not an L2 port", G1, nullptr, "ge1",
         [](mcdbtest::model *t, mcdb_bridge *) { t->ports[0].layer = 0; }, IGMP_ERR_NON_L2_IF},
        {"other bridge", G1, nullptr, "ge1",
         [](mcdbtest::model *t, mcdb_bridge *b) { t->port_l2if[0].bridge = b; },
         IGMP_ERR_INVALID_BRIDGE_TYPE},
        {"port not in VLAN", G1, nullptr, "ge1",
         [](mcdbtest::model *t, mcdb_bridge *) {
             l2port_vlan_clear(&t->l2ports[0], mcdbtest::kVid);
         },
         IGMP_ERR_INVALID_VLAN_PORT},
        {"snooping disabled", G1, nullptr, "ge1", nullptr, IGMP_ERR_SNOOP_DISABLED},
    };
    for (const auto &c : cases) {
        if (c.before) c.before(m.get(), &other);
        EXPECT_EQ(igmp_snoop_api_set_static_group_and_source("vlan1.10", c.group, c.src, c.port),
                  c.rc)
            << c.what;
        // Undoes all three possible changes after every row, whichever was made, so that each row
        // starts from a valid port.
        m->ports[0].layer = 1;
        m->port_l2if[0].bridge = m->bridge;
        l2port_vlan_set(&m->l2ports[0], mcdbtest::kVid);
        mcdb_vlan_config *vc = vconf();
        EXPECT_TRUE(vc == nullptr || vc->static_ports == nullptr) << c.what << ": nothing stored";
    }
    EXPECT_EQ(igmp_snoop_api_set_static_group_and_source("ge1", G1, nullptr, "ge1"),
              IGMP_ERR_CONFIG_NON_VLAN_IF);
    enable_vlan();
    EXPECT_EQ(
        igmp_snoop_api_set_static_group_and_source("vlan1.10", ip(232, 0, 0, 1), nullptr, "ge1"),
        0);
}

TEST_F(IgmpApi, StaticGroupApplyUnsetAndClear)
{
    enable_vlan();
    run();
    sent();
    ASSERT_EQ(igmp_snoop_api_set_static_group_and_source("vlan1.10", G1, nullptr, "ge1"), 0);
    run();
    EXPECT_EQ(sent(), lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"});
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(r, nullptr);
    // A static group without a source means traffic from any source, which the record expresses as
    // Exclude with no sources listed.
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(r->flags & (IGMP_GREC_STATIC | IGMP_GREC_STATIC_K1),
              IGMP_GREC_STATIC | IGMP_GREC_STATIC_K1);
    EXPECT_TRUE(r->flags2 & IGMP_GREC2_STATIC_NOSRC);
    uint32_t mode = 0;
    // Asks through the VLAN interface and the port's name; the mode returned is the filter state
    // of the record just checked. Given a port in place of the VLAN, the call refuses.
    EXPECT_EQ(mcdb_igmp_get_static_grp_mode(&m->vlan_ifp, "ge1", G1, &mode), 0);
    EXPECT_EQ(mode, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(mcdb_igmp_get_static_grp_mode(m->port(0), "ge1", G1, &mode), IGMP_ERR_L2_PHYSICAL_IF);

    // The group with a source as well; removing the group without source leaves Include {S}.
    ASSERT_EQ(igmp_snoop_api_set_static_group_and_source("vlan1.10", G1, &S1, "ge1"), 0);
    ASSERT_EQ(igmp_snoop_api_unset_static_group_and_source("vlan1.10", G1, nullptr, "ge1"), 0);
    // Looked up again, as the record may have been replaced when its mode changed.
    r = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(r, nullptr);
    // With the any-source entry gone, only traffic from S1 is still wanted, so the filter turns
    // from Exclude to Include instead of the record being removed.
    EXPECT_EQ(r->state, IGMP_FSM_INCLUDE);
    ASSERT_NE(mcast4_igmp_srec_lookup(r, 1, S1), nullptr);
    EXPECT_EQ(igmp_snoop_api_unset_static_group_and_source("vlan1.10", G1, nullptr, "ge1"),
              IGMP_ERR_NO_SUCH_STATIC_GROUP_REC)
        << "a group with only sources needs its source named";
    EXPECT_EQ(igmp_snoop_api_unset_static_group_and_source("vlan1.10", G1, &S1, "ge2"),
              IGMP_ERR_NO_SUCH_STATIC_GROUP_REC);
    // The group is known on ge1 but not with S2, which gives another code than the unknown group
    // on ge2 above.
    EXPECT_EQ(igmp_snoop_api_unset_static_group_and_source("vlan1.10", G1, &S2, "ge1"),
              IGMP_ERR_NO_SUCH_STATIC_GROUP_SOURCE_REC);

    // Clearing the port removes every static group and the VLAN's mark.
    ASSERT_EQ(igmp_snoop_api_set_static_group_and_source("vlan1.10", G2, nullptr, "ge1"), 0);
    // One call removes both kinds: G1, which is left with its source, and G2, which has none. As
    // nothing static remains in the VLAN, its port list and flag go too.
    ASSERT_EQ(igmp_snoop_api_l2intf_static_grp_clear("vlan1.10", "ge1"), 0);
    EXPECT_EQ(vconf()->static_ports, nullptr);
    EXPECT_FALSE(vconf()->flags & MCDB_VCONF_STATIC_GROUPS);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr);
}

TEST_F(IgmpApi, StaticGroupOfAnInactivePortIsAppliedWhenItStarts)
{
    enable_vlan();
    igif *p3 = port_if(3);
    // The return code is a notice more than a failure: the setting is stored, but the port's
    // record is not active, so nothing is entered there yet.
    ASSERT_EQ(igmp_snoop_api_set_static_group_and_source("vlan1.10", G1, &S1, "ge4"),
              IGMP_ERR_CONF_APPL_LATER);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p3, G1), nullptr);
    // Starting the port applies the stored configuration, with no second call of the API.
    port_start(3);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p3, G1);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(mcast4_igmp_srec_lookup(r, 1, S1), nullptr);
    EXPECT_EQ(mcdb_igmp_static_grp_apply(&m->mcast, nullptr, p[1]), RESULT_ERROR)
        << "nothing configured on ge2";
    // The snooping unset of the VLAN removes the static configuration with it.
    ASSERT_EQ(igmp_snoop_api_if_snooping_unset("vlan1.10"), 0);
    EXPECT_FALSE(vconf()->flags & MCDB_VCONF_STATIC_GROUPS);
}

// ---- host access ----

TEST_F(IgmpApi, AccessRequestBytes)
{
    // No client exists yet, so the request cannot be delivered, and the caller learns of it.
    EXPECT_EQ(igmp_snoop_access_request_send(10, 0x8b, MAC_A, G1), MCDB_ERR_MSG_SEND_FAILED);
    connect_ifmd();
    ASSERT_EQ(igmp_snoop_access_request_send(10, 0x8b, MAC_A, G1), 0);
    EXPECT_EQ(requests(), lines{"00000000"
                                "0000008b"
                                "001122334455"
                                "ef010101"
                                "000a"});
}

TEST_F(IgmpApi, AccessCheckFailsClosedAndFollowsTheAnswers)
{
    EXPECT_EQ(igmp_snooping_gr_access_check(10, kIfindex[0], const_cast<uint8_t *>(MAC_A), G1), 0)
        << "no request could be sent";
    connect_ifmd();
    // The check's parameter is not const, hence the cast; port and VLAN stay the same in all
    // calls.
    auto check = [&](const uint8_t *mac, uint32_t group) {
        return igmp_snooping_gr_access_check(10, kIfindex[0], const_cast<uint8_t *>(mac), group);
    };
    EXPECT_EQ(check(MAC_A, G1), 0);
    // The first check of an unknown host refuses it and asks the daemon. 0x1389 is 5001, the index
    // of ge1.
    EXPECT_EQ(requests(), lines{"00000000"
                                "00001389"
                                "001122334455"
                                "ef010101"
                                "000a"});
    EXPECT_EQ(check(MAC_A, G1), 0) << "pending";
    EXPECT_EQ(requests(), lines{}) << "one request per 20 s";
    // One second past the 20 s for which a pending request holds back another.
    advance(21);
    run();
    EXPECT_EQ(check(MAC_A, G1), 0);
    EXPECT_EQ(requests().size(), 1u) << "asked again";

    // A permit admits the host's next report.
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_A, 10, G1, 1), 0);
    EXPECT_EQ(check(MAC_A, G1), 1);
    EXPECT_EQ(igmp->access_hosts->count, 1u) << "the answer replaced the pending request";

    // A deny clears the group, unless another host's permit holds it.
    membership(p[0], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[0], G2, IGMP_FSM_EXCLUDE, {});
    // Host A's permit still covers G1, so denying host B must not cut off A. The record stays, yet
    // B's own check is refused.
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_B, 10, G1, 0), 0);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(check(MAC_B, G1), 0);
    // Nobody has a permit for G2, so here the deny removes the group from the port.
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_B, 10, G2, 0), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr);

    // An entry appended by a handler of its own next to the pending request counts as the answer.
    EXPECT_EQ(check(MAC_A, G2), 0);
    // Discards the request which that check has just sent.
    requests();
    // The pending entry stays in the list and this one lands behind it with the same port, MAC,
    // VLAN and group. A search that stopped at the first match would still see the question and
    // refuse.
    auto *e = static_cast<igmp_access_host *>(calloc(1, sizeof(igmp_access_host)));
    e->ifindex = kIfindex[0];
    memcpy(e->mac, MAC_A, 6);
    e->vid = 10;
    e->group = G2;
    e->verdict = 1;
    e->answered = 1000;
    e->lifetime = 600;
    list_append(igmp->access_hosts, e);
    EXPECT_EQ(check(MAC_A, G2), 1);
}

TEST_F(IgmpApi, AuthenticatedPortAdmitsAReportOnlyAfterAPermit)
{
    connect_ifmd();
    ASSERT_EQ(igmp_snoop_api_if_auth_enable_set("ge1"), 0);
    // A real frame this time: the report passes through the data plane and the snooping path,
    // which calls the access check itself.
    report(0, G1);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr) << "refused while pending";
    EXPECT_EQ(requests(), lines{"00000000"
                                "00001389"
                                "020000000001"
                                "ef010101"
                                "000a"});
    report(0, G1);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(requests(), lines{}) << "no second request while one is pending";
    // The answer has to carry the MAC the frame came from, the same one as in the request, or it
    // would not match the host. The permit does not bring back the refused report; the host has to
    // send another.
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], SIM_MAC, 10, G1, 1), 0);
    report(0, G1);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr) << "admitted after the permit";
    // Another port without authentication admits at once.
    report(1, G1);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr);
    // The port without authentication does not even ask.
    EXPECT_EQ(requests(), lines{});
}

TEST_F(IgmpApi, LivenessTimerAgesEntriesAndAsksAgainForHeldGroups)
{
    connect_ifmd();
    // Set before the answers, so that both entries get a lifetime of 30 s.
    ASSERT_EQ(igmp_snoop_auth_timeout_set(30), 0);
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[0], MAC_A, 10, G1, 1), 0);
    ASSERT_EQ(igmp_snoop_access_answer(igmp, kIfindex[1], MAC_B, 10, G2, 1), 0);
    // Only G2 is really joined on its port; G1 has a permit but no member. That is the difference
    // that decides what happens to the entries when they expire.
    membership(p[1], G2, IGMP_FSM_EXCLUDE, {});
    // Exactly at 30 s the entries still count; one second later they have expired.
    advance(30);
    run();
    EXPECT_EQ(igmp->access_hosts->count, 2u) << "within their lifetime";
    EXPECT_EQ(requests(), lines{});
    advance(1);
    run();
    // The host of G1 left: its entry goes; G2 is still held on ge2: kept and asked again.
    ASSERT_EQ(igmp->access_hosts->count, 1u);
    auto *e = static_cast<igmp_access_host *>(igmp->access_hosts->head->data);
    EXPECT_EQ(e->group, G2);
    // The new request names the entry's own port, host and group: 0x138a is 5002, the index of
    // ge2.
    EXPECT_EQ(requests(), lines{"00000000"
                                "0000138a"
                                "001122334466"
                                "ef010102"
                                "000a"});
    // 10 s after the request it is too early for another; the 11 s that follow make 21, past the
    // 20 s limit.
    advance(10);
    run();
    EXPECT_EQ(requests(), lines{}) << "not again within 20 s";
    advance(11);
    run();
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_NE(igmp->access_timer, nullptr) << "re-armed after every pass";
}

}  // namespace
