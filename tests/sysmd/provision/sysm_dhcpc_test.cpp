// The DHCP client and ZTP in the daemon: command texts and refusals, udhcpc's vector as the
// stand-in saw it, messages 402, 403 and 405 against bytes written from their field tables, the
// vendor class and its configuration line, the failure paths (plain DHCP after a recognised
// server, the 600-second retry on the virtual clock), and the file-list and URL parsers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/net/if.h"
#include "sysmd/provision/pal_dhcpc.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_serv.h"
#include "tests/sysmd/provision/prov_fixture.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "tests/support/fake_clock.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/support/live_children.h"
#include "tests/support/wait.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

class SysmDhcpc : public prov_test::ProvTest {
protected:
    void SetUp() override
    {
        ProvTest::SetUp();
        std::string model = "MODEL-X";
        model.resize(HAL_MODEL_NAME_SIZE, '\0');
        dpl->reply(DPL_MSG_MODEL_NAME_GET, model);
        ASSERT_EQ(sysm_dhcpc_init(), 0);
        cli_tree_sort(g->ctree);
        d = sysm_dhcpc_get();
        ASSERT_NE(d, nullptr);
        standins({"ip", "curl", "reboot", "start-stop-daemon"});
        ASSERT_EQ(pal_mkdir_p((root / "sbin").c_str(), 0755), 0);
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        ASSERT_EQ(pal_run({standin, "--install", root / "sbin", "udhcpc"}), 0);
        // The interface daemon: a connected client whose peer end the test reads.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_NE(ifmd_test::ready_client(g, &ifmd_peer), nullptr);
        ifp = if_get_by_name(&g->ifm, "vlan0.1");
        ifp->flags = IFF_FLAG_UP | IFF_FLAG_RUNNING;
        ifp->ifindex = 0x1234;
        ctx.submode_obj = ifp;
    }
    void TearDown() override
    {
        sysm_dhcpc_shutdown();
        close(ifmd_peer);
        ProvTest::TearDown();
    }
    int iface(const std::string &line) { return run(CLI_MODE_INTERFACE, line); }
    // The next interface-daemon message: "TYPE BODYHEX".
    std::string ifmd_msg()
    {
        uint8_t h[16];
        if (recv(ifmd_peer, h, sizeof h, MSG_DONTWAIT) != 16) return "none";
        uint16_t type = uint16_t(h[8] << 8 | h[9]), len = uint16_t(h[10] << 8 | h[11]);
        std::string body(len - 16u, '\0');
        if (len > 16) recv(ifmd_peer, body.data(), body.size(), MSG_DONTWAIT);
        return std::to_string(type) + " " + hal_test::hex(body);
    }
    // A type-0 lease result as the client script sends it.
    void lease(uint8_t state, const char *addr = "10.0.0.9", const char *url = "",
               const char *files = "", const char *opt125 = "", const char *tftp = "0.0.0.0")
    {
        sysm_dhcpc_result r{};
        inet_pton(AF_INET, addr, r.address);
        r.prefix_len = 24;
        inet_pton(AF_INET, "10.0.0.1", r.gateway);
        inet_pton(AF_INET, tftp, r.tftp_server);
        r.state = state;
        snprintf(r.url, sizeof r.url, "%s", url);
        snprintf(r.files, sizeof r.files, "%s", files);
        snprintf(r.option125, sizeof r.option125, "%s", opt125);
        sysm_serv_recv_dhcp_client_info(nullptr, nullptr, &r);
        // A failure's ZTP stop is a job (the lease's route removed in the background).
        EXPECT_TRUE(hal_test::pump_until(
            g,
            [] {
                pal_reap_background(thread_program_reaped, nullptr);
                return sysm_job_queue_count(&sysm_dhcpc_jobs) == 0;
            },
            testwait::deadline_ms(), 1000));
    }
    void give_address()
    {
        connected *c = connected_new();
        c->family = AF_PREFIX_INET;
        c->address = reinterpret_cast<prefix *>(prefix_ipv4_new());
        ifp->ifc_ipv4 = c;
        c->ifp = ifp;
    }
    std::string record() { return slurp(root / "standin.record"); }
    // Runs the loop until no start of udhcpc waits for its child (the starts of the client's
    // own, which nobody waits for, complete on the loop).
    void started()
    {
        EXPECT_TRUE(testwait::until([&] {
            run();
            return !sysm_dhcp_client_starting();
        }));
    }
    // The stand-in's record once it holds text (udhcpc starts in the background).
    std::string record_with(const std::string &text)
    {
        std::string r;
        testwait::until([&] {
            r = record();
            return r.find(text) != std::string::npos;
        });
        return r;
    }
    sysm_dhcpc *d = nullptr;
    interface *ifp = nullptr;
    int ifmd_peer = -1;
};

// 402: enable, ZTP-active byte, "vlan0.1" NUL-padded to 16 bytes.
const std::string k402On =
    "402 0100"
    "766c616e302e3100"
    "0000000000000000";
const std::string k402Off =
    "402 0000"
    "766c616e302e3100"
    "0000000000000000";

TEST_F(SysmDhcpc, EnableLeaseShowAndDisable)
{
    ASSERT_EQ(iface("ip address dhcp"), 0) << out;
    EXPECT_EQ(ifmd_msg(), k402On);
    EXPECT_TRUE(sysm_dhcpc_configured());
    EXPECT_TRUE(ifp->flags & SYSM_IF_DHCP_FLAG);
    EXPECT_EQ(record_with("udhcpc"),
              "run name=udhcpc argc=15 arg1=-O arg2=subnet arg3=-O arg4=router arg5=-O "
              "arg6=broadcast arg7=-O arg8=125 arg9=-R arg10=-o arg11=-i arg12=vlan0.1 arg13=-V "
              "arg14=ORVEKNET\\x20MODEL-X arg15=-f stdin=\n");
    EXPECT_EQ(iface("ip address dhcp"), 1);
    EXPECT_EQ(out, "% DHCP client is already running\n");

    lease(2);
    // 403: ZTP-active byte, ifindex, address.
    EXPECT_EQ(ifmd_msg(),
              "403 00"
              "00001234"
              "0a000009");
    EXPECT_EQ(ifmd_msg(), "none");
    ASSERT_EQ(exec("show ip dhcp-client"), 0);
    EXPECT_EQ(out,
              "VLAN Name: vlan1\nIP Address: 10.0.0.9\nSubnet Mask: 255.255.255.0\n"
              "Default Gateway: 10.0.0.1\n");

    ASSERT_EQ(iface("no ip address dhcp"), 0) << out;
    EXPECT_EQ(ifmd_msg(), k402Off);
    EXPECT_FALSE(sysm_dhcpc_configured());
    EXPECT_NE(record_with("name=ip ")
                  .find("run name=ip argc=7 arg1=route arg2=del arg3=default arg4=via "
                        "arg5=10.0.0.1 arg6=dev arg7=vlan0.1"),
              std::string::npos)
        << record();
    EXPECT_EQ(exec("show ip dhcp-client"), 1);
    EXPECT_EQ(out, "");
    // Again: the interface runs no client, nothing happens.
    EXPECT_EQ(iface("no ip address dhcp"), 0);
    EXPECT_EQ(out, "");
}

TEST_F(SysmDhcpc, Refusals)
{
    ctx.submode_obj = nullptr;
    EXPECT_EQ(iface("ip address dhcp"), 1);
    EXPECT_EQ(out, "% Interface does not exits\n");
    ctx.submode_obj = ifp;
    ifp->layer = 1;
    EXPECT_EQ(iface("ip address dhcp ztp"), 1);
    EXPECT_EQ(out, "% DHCP client service can not be enabled/disabled on switchport interface\n");
    ifp->layer = 0;
    ifp->flags |= IFF_FLAG_LOOPBACK;
    EXPECT_EQ(iface("no ip address dhcp"), 1);
    EXPECT_EQ(out, "% DHCP client service can not be enabled/disabled on loopback interface\n");
    ifp->flags &= ~IFF_FLAG_LOOPBACK;
    EXPECT_EQ(iface("ip address dhcp ztp"), 1);
    EXPECT_EQ(out, "% Autoprovision can not be started. Please set static IP first\n");
    give_address();
    EXPECT_EQ(iface("ip address dhcp"), 1);
    EXPECT_EQ(out, "% DHCP client cannot be enabled. Remove ip address first\n");
    // Without the interface daemon the 402 cannot go: the client is stopped again.
    close(ifmd_peer);
    g->ifmd->conn->ready = 0;
    EXPECT_EQ(iface("ip address dhcp ztp"), 1);
    EXPECT_EQ(out, "% DHCP client failed to start\n");
    EXPECT_FALSE(sysm_dhcpc_configured());
    EXPECT_FALSE(sysm_ztp_running());
    ifmd_peer = socket(AF_UNIX, SOCK_STREAM, 0);
}

TEST_F(SysmDhcpc, ZtpStartStopAndItsTexts)
{
    give_address();
    ASSERT_EQ(iface("ip address dhcp ztp"), 0) << out;
    EXPECT_TRUE(sysm_ztp_running());
    EXPECT_EQ(ifmd_msg(),
              "402 0101"
              "766c616e302e3100"
              "0000000000000000");
    EXPECT_NE(
        record_with("udhcpc").find("run name=udhcpc argc=24 arg1=-t arg2=4 arg3=-T arg4=20 arg5=-n "
                                   "arg6=-O arg7=tftp arg8=-O arg9=bootfile arg10=-O arg11=subnet"),
        std::string::npos);
    EXPECT_EQ(iface("ip address dhcp"), 1);
    EXPECT_EQ(out, "% Autoprovision is running right now\n");
    EXPECT_EQ(iface("ip address dhcp ztp"), 1);
    EXPECT_EQ(out, "% DHCP client is already running\n");
    EXPECT_EQ(iface("no ip address dhcp"), 1);
    EXPECT_EQ(out, "% Right now dhcp running in autoprovision mode\n");
    ASSERT_EQ(exec("ztp stop"), 0) << out;
    EXPECT_FALSE(sysm_ztp_running());
    EXPECT_EQ(ifmd_msg(),
              "402 0001"
              "766c616e302e3100"
              "0000000000000000");
    EXPECT_EQ(d->state, SYSM_DHCPC_STATE_RESET);
    std::string log = file("var/log/ramlog") + file("mnt/flash1/log");
    EXPECT_NE(log.find("ZTP started, trying to obtain ip-address via DHCP"), std::string::npos);
}

TEST_F(SysmDhcpc, RecognisedServerFallsBackToPlainDhcp)
{
    give_address();
    ASSERT_EQ(iface("ip address dhcp ztp"), 0);
    ifmd_msg();
    // A file list without a configuration file.
    lease(2, "10.0.0.9", "tftp://10.0.0.5", "b.rom", "0000958103010101");
    EXPECT_EQ(ifmd_msg(),
              "403 01"
              "00001234"
              "0a000009");
    EXPECT_EQ(ifmd_msg(),
              "402 0001"
              "766c616e302e3100"
              "0000000000000000");  // ZTP byte still 1
    EXPECT_EQ(ifmd_msg(), "405 ff");
    started();
    EXPECT_EQ(ifmd_msg(), k402On);  // plain DHCP on vlan0.1
    EXPECT_FALSE(sysm_ztp_running());
    EXPECT_TRUE(sysm_dhcpc_configured());
    EXPECT_EQ(d->t_retry, nullptr);
}

// A DHCP answer whose URL holds a control character fails the options check: no download starts.
TEST_F(SysmDhcpc, ControlCharactersInTheUrlFailTheOptionsCheck)
{
    give_address();
    const struct {
        const char *url, *tftp;
    } cases[] = {
        {"ftp://a\noutput=/tmp/P\nurl=file:///etc/passwd\nb@10.9.9.9", "0.0.0.0"},
        {"ftp://u:p\r@10.9.9.9", "0.0.0.0"},
        {"tftp://u\tp", "10.0.0.5"},  // with the lease's server, the whole text is the user
        {"ftp://u@10.9.9.9\x1b", "0.0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(iface("ip address dhcp ztp"), 0) << out;
        lease(2, "10.0.0.9", c.url, "a.conf", "", c.tftp);
        EXPECT_FALSE(sysm_ztp_running());
        EXPECT_EQ(exec("ztp stop"), 0);  // drops the retry
    }
    std::string log = file("var/log/ramlog");
    size_t failures = 0;
    for (size_t at = 0;
         (at = log.find("ZTP DHCP options are incorrect. Stop ZTP", at)) != std::string::npos; at++)
        failures++;
    EXPECT_EQ(failures, std::size(cases)) << log;
    EXPECT_EQ(log.find("ZTP DHCP options check success"), std::string::npos) << log;
    EXPECT_EQ(record().find("name=curl"), std::string::npos);
    EXPECT_FALSE(sysm_copy_lock_held());
}

TEST_F(SysmDhcpc, UnknownServerRetriesAfterSixHundredSeconds)
{
    give_address();
    ASSERT_EQ(iface("ip address dhcp ztp"), 0);
    ifmd_msg();
    lease(1);
    EXPECT_EQ(ifmd_msg(),
              "402 0001"
              "766c616e302e3100"
              "0000000000000000");
    EXPECT_EQ(ifmd_msg(), "none");
    ASSERT_NE(d->t_retry, nullptr);
    advance(599);
    run();
    EXPECT_FALSE(sysm_ztp_running());
    advance(1);
    run();
    EXPECT_TRUE(sysm_ztp_running());
    EXPECT_EQ(d->t_retry, nullptr);
    started();
    EXPECT_EQ(ifmd_msg(),
              "402 0101"
              "766c616e302e3100"
              "0000000000000000");
    // "ztp stop" cancels a pending retry.
    lease(1);
    ASSERT_NE(d->t_retry, nullptr);
    EXPECT_EQ(exec("ztp stop"), 0);
    EXPECT_EQ(d->t_retry, nullptr);
}

TEST_F(SysmDhcpc, VendorIdentifier)
{
    struct {
        const char *line;
        int rc;
        const char *out;
        const char *vendor_class;
    } cases[] = {
        {"%m-%v", 0, "", "MODEL-X-ORVEKNET"},
        {"a%xb%", 0, "", "a%xb%"},
        {"say\"hi", 1, "% Error: don't use quotes in vendor indentifier\n", "a%xb%"},
        {"%v%v%v%v%v%v%v%v", 1,
         "% Error: Vendor identifier string must be must not be more than 64 symblos\n\n", "a%xb%"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(config(std::string("ip dhcp client vendor-identifier ") + c.line), c.rc)
            << c.line;
        EXPECT_EQ(out, c.out) << c.line;
        EXPECT_STREQ(d->vendor_class, c.vendor_class) << c.line;
    }
    EXPECT_EQ(written(199), "");
    sysm_dhcpc_config_write(&ctx);
    EXPECT_EQ(out, "ip dhcp client vendor-identifier a%xb%\n");
    out.clear();
    ASSERT_EQ(config("no ip dhcp client vendor-identifier"), 0);
    EXPECT_STREQ(d->vendor_class, "ORVEKNET MODEL-X");
    sysm_dhcpc_config_write(&ctx);
    EXPECT_EQ(out, "");
    // A running client restarts with the new class.
    ASSERT_EQ(iface("ip address dhcp"), 0);
    ASSERT_EQ(config("ip dhcp client vendor-identifier v1"), 0);
    EXPECT_NE(record_with("arg14=v1 ").find("arg13=-V arg14=v1 "), std::string::npos);
}

TEST_F(SysmDhcpc, InterfaceDaemonControl)
{
    ifmd_msg_dhcp_client_ctrl m{1, 0};
    EXPECT_EQ(sysm_ifmd_recv_dhcp_client_ctrl(nullptr, nullptr, &m), -1);
    ifp->flags &= ~IFF_FLAG_RUNNING;
    ASSERT_EQ(iface("ip address dhcp"), 0);
    EXPECT_EQ(record(), "");  // not running: the interface daemon asks for the start later
    EXPECT_EQ(sysm_ifmd_recv_dhcp_client_ctrl(nullptr, nullptr, &m), 0);
    EXPECT_NE(record_with("udhcpc").find("run name=udhcpc"), std::string::npos);
    started();
    EXPECT_EQ(d->running, 1u);
}

// The interface daemon's stop, or a new vendor class, that comes while udhcpc's child is still
// being made: the client ends as soon as it is made, as if it had run already; the restart for
// the class starts the one client that stays.
TEST_F(SysmDhcpc, AStopWhileTheChildIsMadeStillStopsTheClient)
{
    ifp->flags &= ~IFF_FLAG_RUNNING;
    ASSERT_EQ(iface("ip address dhcp"), 0) << out;
    // The stand-in stays until it is ended (SIGTERM).
    spit(root / "standin/delay.udhcpc", "600\n");
    ifmd_msg_dhcp_client_ctrl start{1, 0}, stop{0, 1};
    ASSERT_EQ(sysm_ifmd_recv_dhcp_client_ctrl(nullptr, nullptr, &start), 0);
    EXPECT_TRUE(sysm_dhcp_client_starting());
    ASSERT_EQ(sysm_ifmd_recv_dhcp_client_ctrl(nullptr, nullptr, &stop), 0);
    started();
    EXPECT_EQ(d->running, 0u);
    EXPECT_TRUE(testwait::until([&] { return live_children("udhcpc").empty(); }))
        << live_children("udhcpc").size() << " udhcpc still run";

    ASSERT_EQ(sysm_ifmd_recv_dhcp_client_ctrl(nullptr, nullptr, &start), 0);
    ASSERT_EQ(config("ip dhcp client vendor-identifier v2"), 0) << out;
    started();
    EXPECT_EQ(d->running, 1u);
    EXPECT_NE(record_with("arg14=v2 ").find("arg13=-V arg14=v2 "), std::string::npos);
    EXPECT_TRUE(testwait::until([&] {
        return live_children("udhcpc") == std::vector<pid_t>{d->udhcpc_pid};
    })) << live_children("udhcpc").size()
        << " udhcpc run";
    kill(d->udhcpc_pid, SIGTERM);
}

TEST(SysmZtpParse, FileLists)
{
    struct {
        std::string text;
        int rc;
        const char *conf = nullptr, *rom = nullptr, *bix = nullptr;
    } cases[] = {
        {"a.conf:b.rom:c.bix", 0, "a.conf", "b.rom", "c.bix"},
        {"c.bix:a.conf", 0, "a.conf", "", "c.bix"},
        {"x.rom:a.conf", 0, "a.conf", "x.rom", ""},
        {"dir/(a)_[1]-\\.conf", 0, "dir/(a)_[1]-\\.conf", "", ""},
        {"b.rom:c.bix", -1921},
        {"a.conf:b.conf", -1921},
        {".conf", -1921},
        {"a.conf:.b.rom", -1921},
        {"x.ro:a.conf", -1921},
        {"a.conf:b.rom:c.bix:d.bix", -1921},
        {"a.conf:", -1921},
        {"a b.conf", -1921},
        {"a\xc3\xa9.conf", -1921},
        {std::string(94, 'a') + ".conf", 0, nullptr},
        {std::string(95, 'a') + ".conf", -1921},
    };
    for (auto &c : cases) {
        sysm_dhcpc d{};
        EXPECT_EQ(sysm_ztp_files_parse(&d, c.text.c_str()), c.rc) << c.text;
        if (c.rc == 0 && c.conf != nullptr) {
            EXPECT_STREQ(d.config, c.conf);
            EXPECT_STREQ(d.bootrom, c.rom);
            EXPECT_STREQ(d.firmware, c.bix);
        }
    }
}

TEST(SysmZtpParse, Urls)
{
    struct {
        std::string text;
        const char *known_server;  // a TFTP server of the lease, or NULL
        int rc;
        const char *scheme = nullptr, *server = nullptr, *credentials = nullptr;
    } cases[] = {
        {"tftp://10.0.0.5", nullptr, 0, "tftp://", "10.0.0.5", ""},
        {"tftp://10.0.0.5", "10.0.0.7", 0, "tftp://", "10.0.0.7", "10.0.0.5"},
        {"ftp://u:p@10.0.0.5", nullptr, 0, "ftp://", "10.0.0.5", "u:p"},
        {"sftp://u@10.0.0.5", "10.0.0.7", 0, "sftp://", "10.0.0.7", "u"},
        {"scp://255.255.255.255", nullptr, 0, "scp://", "255.255.255.255", ""},
        {"scp://255.255.255.2555", nullptr, -1921},
        {"http://10.0.0.5", nullptr, -1921},
        {"tftp:/10.0.0.5", nullptr, -1921},
        {"tftp://u@1.2.3.4\"", nullptr, -1921},
        {"tftp://" + std::string(255, 'u') + "@1.2.3.4", nullptr, 0, "tftp://", "1.2.3.4", nullptr},
        {"tftp://" + std::string(256, 'u') + "@1.2.3.4", nullptr, -1921},
    };
    for (auto &c : cases) {
        sysm_dhcpc d{};
        if (c.known_server != nullptr) snprintf(d.server, sizeof d.server, "%s", c.known_server);
        EXPECT_EQ(sysm_ztp_url_parse(&d, c.text.c_str(), c.known_server != nullptr), c.rc)
            << c.text;
        if (c.rc != 0) continue;
        EXPECT_STREQ(d.scheme, c.scheme);
        EXPECT_STREQ(d.server, c.server);
        if (c.credentials != nullptr) {
            EXPECT_STREQ(d.credentials, c.credentials);
        }
        EXPECT_EQ(d.directory[0], '\0');
    }
    // A quote in a file name fails the URL step.
    sysm_dhcpc d{};
    snprintf(d.config, sizeof d.config, "a\".conf");
    EXPECT_EQ(sysm_ztp_url_parse(&d, "tftp://1.2.3.4", false), -1921);
}

}  // namespace
