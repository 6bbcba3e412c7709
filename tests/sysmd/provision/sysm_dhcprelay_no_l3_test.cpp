// The shared-VLAN relay: the dhcprelay command line and address file, the limits, the uplink,
// address and customer texts with their VLAN numbers, messages 386 to 389 and 391 byte for
// byte, a customer whose announcement fails, the disable, broadcast suppression and the show.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_job.h"
#include "tests/support/live_children.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

using dhcp_test::ifmd_frame;

class ShareVlan : public dhcp_test::DhcpTest {
protected:
    std::vector<std::string> relay_runs(size_t n) { return runs_once("dhcprelay", n); }
    sysm_dhcprelay_no_l3 *s() { return sysm_dhcprelay_no_l3_get(); }
};

TEST_F(ShareVlan, ACompleteSetupStartsDhcprelayWithItsAddressFile)
{
    interface *up = vlan(100), *c12 = vlan(12), *c9 = vlan(9);
    EXPECT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 1);
    EXPECT_EQ(out, "% Error: Feature \"DHCP relay share-vlan\" are disabled\n");
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0) << out;
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.20"), 0) << out;
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.3"), 0) << out;
    EXPECT_TRUE(runs("dhcprelay").empty()) << "incomplete until a customer and address exist";
    // Each relay is under way before the next command: a restart kills the running one by name,
    // which could end a just-started stand-in before it recorded its run.
    ASSERT_EQ(in_if(c12, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    ASSERT_EQ(relay_runs(1).size(), 1u);
    ASSERT_EQ(in_if(c9, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    ASSERT_EQ(relay_runs(2).size(), 2u);
    ASSERT_EQ(config("ip dhcp relay share-vlan relay-unicast"), 0) << out;
    std::vector<std::string> started = relay_runs(3);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0],
              "run name=dhcprelay argc=4 arg1=-U0 arg2=vlan0.12 arg3=vlan0.100 "
              "arg4=/var/tmp/.dhcp_relay_no_l3.conf");
    EXPECT_EQ(started[2],
              "run name=dhcprelay argc=4 arg1=-U1 arg2=vlan0.9,vlan0.12 "
              "arg3=vlan0.100 arg4=/var/tmp/.dhcp_relay_no_l3.conf");
    EXPECT_EQ(file("var/tmp/.dhcp_relay_no_l3.conf"), "10.8.0.3\n10.8.0.20\n");
    EXPECT_EQ(ifmd_frames(),
              (std::vector<std::string>{
                  ifmd_frame(386, "0000044c 01", 1), ifmd_frame(387, "0000044c 01 0a080014", 2),
                  ifmd_frame(387, "0000044c 01 0a080003", 3), ifmd_frame(386, "000003f4 02", 4),
                  ifmd_frame(386, "000003f1 02", 5), ifmd_frame(391, "01", 6)}));
    EXPECT_EQ(exec("show ip dhcp relay share-vlan"), 0);
    EXPECT_EQ(out,
              "\nDHCP relay share-vlan feature:          Enabled\n"
              "DHCP relay share-vlan status:           Not running\n"
              "\nDHCP relay share-vlan uplink interface: vlan100\n"
              "\nDHCP relay share-vlan servers:\n10.8.0.3\n10.8.0.20\n\n"
              "DHCP relay share-vlan customer interfaces:\nvlan9\nvlan12\n\n");
    // The disable withdraws the uplink's addresses and every role, then tells of the end.
    ASSERT_EQ(config("no ip dhcp relay share-vlan enable"), 0) << out;
    EXPECT_EQ(ifmd_frames(),
              (std::vector<std::string>{
                  ifmd_frame(387, "0000044c 00 0a080003", 7),
                  ifmd_frame(387, "0000044c 00 0a080014", 8), ifmd_frame(386, "0000044c 00", 9),
                  ifmd_frame(386, "000003f1 00", 10), ifmd_frame(386, "000003f4 00", 11),
                  ifmd_frame(388, "00", 12), ifmd_frame(389, "00", 13)}));
    EXPECT_EQ(s()->uplink, nullptr);
    EXPECT_EQ(s()->addresses->count, 0u);
    EXPECT_EQ(s()->customers->count, 0u);
    EXPECT_EQ(s()->relay_unicast, 0u);
    // Trapping of each customer went on and off again.
    std::vector<std::string> t;
    for (const std::string &r : hal_requests(2866)) t.push_back(r.substr(32));
    EXPECT_EQ(t, (std::vector<std::string>{"0100000c", "01000009", "00000009", "0000000c"}));
}

// Restarts asked for in one pass of the loop (they share one start after the burst; a start whose
// child is still being made when the next comes is given up, its child ended if made): one
// dhcprelay runs, with the last setup; the disable ends it.
TEST_F(ShareVlan, ARestartWhileTheChildIsMadeLeavesOneRelay)
{
    interface *up = vlan(100), *c12 = vlan(12), *c9 = vlan(9);
    // Each stand-in stays until it is ended.
    sysm_test::spit(root / "standin/delay.dhcprelay", "600\n");
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0) << out;
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.3"), 0) << out;
    // Two restarts in one pass of the loop.
    ASSERT_EQ(in_if(c12, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    ASSERT_EQ(in_if(c9, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    std::vector<pid_t> live;
    EXPECT_TRUE(loop->run_until([&] {
        live = live_children("dhcprelay");
        return live.size() == 1;
    })) << live.size()
        << " dhcprelay run";
    // The one left is the last start's, with both customers.
    ASSERT_EQ(live.size(), 1u);
    std::string args = sysm_test::slurp("/proc/" + std::to_string(live[0]) + "/cmdline");
    EXPECT_NE(args.find("vlan0.9,vlan0.12"), std::string::npos) << args;
    ASSERT_EQ(config("no ip dhcp relay share-vlan enable"), 0) << out;
    for (pid_t pid : live) kill(pid, SIGTERM);  // the test's root hides them from the kill by name
    EXPECT_TRUE(loop->run_until([&] { return live_children("dhcprelay").empty(); }));
}

// A burst of lines (typed or replayed) restarts dhcprelay once, after it, with the setup the
// burst left; the address file is written then, and not again while it stays the same.
TEST_F(ShareVlan, ABurstOfLinesStartsDhcprelayOnceAfterIt)
{
    interface *up = vlan(100), *c12 = vlan(12), *c9 = vlan(9);
    auto idle = [&] { return loop->run_until([] { return sysm_job_count() == 0; }); };
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0) << out;
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.20"), 0) << out;
    ASSERT_EQ(in_if(c12, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    ASSERT_EQ(in_if(c9, "ip dhcp relay share-vlan customer-interface"), 0) << out;
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.3"), 0) << out;
    ASSERT_EQ(config("ip dhcp relay share-vlan relay-unicast"), 0) << out;
    EXPECT_TRUE(runs("dhcprelay").empty()) << "the answers come before the start";
    // The one start has the setup the burst left (a start per line would have begun with -U0
    // and one customer).
    ASSERT_TRUE(idle());
    std::vector<std::string> started = relay_runs(1);
    ASSERT_EQ(started.size(), 1u);
    const std::string burst =
        "run name=dhcprelay argc=4 arg1=-U1 arg2=vlan0.9,vlan0.12 arg3=vlan0.100 "
        "arg4=/var/tmp/.dhcp_relay_no_l3.conf";
    EXPECT_EQ(started[0], burst);
    EXPECT_EQ(file("var/tmp/.dhcp_relay_no_l3.conf"), "10.8.0.3\n10.8.0.20\n");
    // One line on its own restarts it once more; the unchanged file keeps its inode.
    struct stat before {};
    ASSERT_EQ(stat((root / "var/tmp/.dhcp_relay_no_l3.conf").c_str(), &before), 0);
    ASSERT_EQ(config("no ip dhcp relay share-vlan relay-unicast"), 0) << out;
    ASSERT_TRUE(idle());
    started = relay_runs(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], burst);
    EXPECT_EQ(started[1],
              "run name=dhcprelay argc=4 arg1=-U0 arg2=vlan0.9,vlan0.12 arg3=vlan0.100 "
              "arg4=/var/tmp/.dhcp_relay_no_l3.conf");
    struct stat after {};
    ASSERT_EQ(stat((root / "var/tmp/.dhcp_relay_no_l3.conf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged address file was written again";
}

TEST_F(ShareVlan, RefusalTextsNameTheVlansAndTheLimitsHold)
{
    interface *up = vlan(100), *other = vlan(200), *c = vlan(5);
    interface *port = if_get_by_name(&g->ifm, "ge3");
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(c, "ip dhcp relay share-vlan customer-interface"), 0);
    struct row {
        interface *ifp;
        std::string line, text;
    } before_uplink[] = {
        {port, "ip dhcp relay share-vlan uplink-interface",
         "% Not allowed on not VLAN interface\n"},
        {c, "ip dhcp relay share-vlan uplink-interface",
         "% Error set interface vlan 5 as uplink. Its customer-interface\n"},
        {c, "no ip dhcp relay share-vlan uplink-interface",
         "% Error unset interface vlan 5 as uplink. Its customer-interface\n"},
        {up, "ip dhcp relay share-vlan address 10.8.0.1", "% Error: none uplink interface\n"},
    };
    for (const row &r : before_uplink) {
        EXPECT_EQ(in_if(r.ifp, r.line), 1) << r.line;
        EXPECT_EQ(out, r.text) << r.line;
    }
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0);
    row after_uplink[] = {
        {other, "ip dhcp relay share-vlan uplink-interface",
         "% Error set interface vlan 200 as uplink. Current uplink-interface: vlan 100\n"},
        {other, "no ip dhcp relay share-vlan uplink-interface",
         "% Error set interface vlan 200 as uplink. Current uplink-interface: vlan 100\n"},
        {other, "ip dhcp relay share-vlan address 10.8.0.1",
         "Interface vlan 200 not uplink. Current uplink-interface: vlan 100\n"
         "% Error: Current uplink-interface: vlan 100\n"},
        {up, "ip dhcp relay share-vlan customer-interface",
         "% Error set interface vlan 100 as customer. Its uplink-interface\n"},
        {up, "no ip dhcp relay share-vlan customer-interface",
         "% Error unset interface vlan0.100 as customer. Its uplink-interface\n"},
    };
    for (const row &r : after_uplink) {
        EXPECT_EQ(in_if(r.ifp, r.line), 1) << r.line;
        EXPECT_EQ(out, r.text) << r.line;
    }
    for (int i = 1; i <= 8; i++)
        ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0." + std::to_string(9 - i)), 0);
    EXPECT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.9"), 1);
    EXPECT_EQ(out, "% Error: max number address is 8\n");
    for (int i = 6; i <= 20; i++)
        ASSERT_EQ(in_if(vlan(i), "ip dhcp relay share-vlan customer-interface"), 0) << i;
    EXPECT_EQ(in_if(vlan(21), "ip dhcp relay share-vlan customer-interface"), 1);
    EXPECT_EQ(out, "% Error: max customer vlan address is 16\n");
    // Addresses stay in ascending order whatever the order they came in (the file is written by
    // the restart after the lines).
    ASSERT_TRUE(loop->run_until([] { return sysm_job_count() == 0; }));
    EXPECT_EQ(file("var/tmp/.dhcp_relay_no_l3.conf"),
              "10.8.0.1\n10.8.0.2\n10.8.0.3\n10.8.0.4\n10.8.0.5\n10.8.0.6\n10.8.0.7\n10.8.0.8\n");
}

TEST_F(ShareVlan, ACustomerTheInterfaceDaemonCannotHearIsWithdrawnAgain)
{
    interface *c = vlan(5);
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    client->conn->ready = 0;
    EXPECT_EQ(in_if(c, "ip dhcp relay share-vlan customer-interface"), 1);
    EXPECT_EQ(out, "% Error add customer-interface\n");
    EXPECT_EQ(s()->customers->count, 0u);
    std::vector<std::string> t;
    for (const std::string &r : hal_requests(2866)) t.push_back(r.substr(32));
    EXPECT_EQ(t, (std::vector<std::string>{"01000005", "00000005"}));
    EXPECT_EQ(config("ip dhcp relay share-vlan relay-unicast"), 1);
    EXPECT_EQ(out, "% Error: failed to notify ifmd about changes\n");
    EXPECT_EQ(s()->relay_unicast, 0u);
    EXPECT_EQ(config("no ip dhcp relay share-vlan enable"), 1);
    EXPECT_EQ(out, "% Error: failed to notify ifmd about changes\n");
}

TEST_F(ShareVlan, BroadcastSuppressionNeedsARelayAndIsWritten)
{
    EXPECT_EQ(config("ip dhcp relay broadcast suppress"), 1);
    EXPECT_EQ(out,
              "% Broadcast suppress not be enabled. Please enable DHCP relay or DHCP relay "
              "share-vlan first.\n");
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(config("ip dhcp relay broadcast suppress"), 0);
    ASSERT_EQ(config("ip dhcp relay share-vlan relay-unicast"), 0);
    EXPECT_EQ(ifmd_frames(),
              (std::vector<std::string>{ifmd_frame(388, "01", 1), ifmd_frame(391, "01", 2)}));
    EXPECT_EQ(printed_by(sysm_share_vlan_config_write),
              "ip dhcp relay share-vlan enable\nip dhcp relay share-vlan relay-unicast\n"
              "ip dhcp relay broadcast suppress\n");
    ASSERT_EQ(config("no ip dhcp relay broadcast suppress"), 0);
    EXPECT_EQ(ifmd_frames(), (std::vector<std::string>{ifmd_frame(388, "00", 3)}));
}

TEST_F(ShareVlan, DeletingTheUplinkOrACustomerForgetsItQuietly)
{
    interface *up = vlan(100), *c = vlan(5);
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.1"), 0);
    ASSERT_EQ(in_if(c, "ip dhcp relay share-vlan customer-interface"), 0);
    ifmd_frames();
    ASSERT_EQ(sysm_dhcp_relay_if_delete(c), 0);
    ASSERT_EQ(sysm_dhcp_relay_if_delete(up), 0);
    EXPECT_EQ(s()->customers->count, 0u);
    EXPECT_EQ(s()->uplink, nullptr);
    EXPECT_EQ(s()->addresses->count, 0u);
    EXPECT_EQ(ifmd_frames(), std::vector<std::string>{});
}

}  // namespace
