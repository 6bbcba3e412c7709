// Fixture of the DHCP service tests: the service-module fixture on the real clock and select,
// with a program loop for the background runner, recording stand-ins for dhcpd, its init
// script, dhcrelay and dhcprelay, an interface-daemon peer on a socket pair, VLAN interfaces,
// and the three DHCP modules initialised.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/support/program_loop.h"
#include "tests/sysmd/sysm_svc_fixture.h"
#include "tests/support/standin_record.h"
#include "tests/support/run_program.h"

namespace dhcp_test {

class DhcpTest : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // Programs and their waits run on the real clock here.
        pal_clock_set_source(nullptr);
        thread_set_select(nullptr);
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());  // the installer lies outside the root
        ASSERT_EQ(pal_run({standin, "--install", root / "usr/sbin", "dhcpd"}), 0);
        // A copy: a relay the tests start from it runs a file of the root, which may be signalled.
        ASSERT_EQ(pal_run({standin, "--install-copy", root / "usr/sbin", "dhcrelay"}), 0);
        ASSERT_EQ(pal_run({standin, "--install", root / "etc/init.d", "S80dhcp-server"}), 0);
        ASSERT_EQ(pal_run({standin, "--install", root / "bin", "dhcprelay"}), 0);
        for (const char *d : {"standin", "var/run", "var/tmp", "var/lib/dhcp", "etc/dhcp"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
        loop = std::make_unique<program_loop>(g);
        // The interface daemon: a ready connection whose other end is peer.
        client = ifmd_test::ready_client(g, &ifmd_peer);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(sysm_dhcp_relay_init(), 0);
        ASSERT_EQ(sysm_dhcpd_init(), 0);
        ASSERT_EQ(sysm_dhcprelay_no_l3_init(), 0);
        cli_tree_sort(g->ctree);
    }
    void TearDown() override
    {
        settle();
        sysm_dhcprelay_no_l3_shutdown();
        sysm_dhcpd_shutdown();
        sysm_dhcp_relay_shutdown();
        settle();
        loop.reset();
        if (client != nullptr) ifmd_client_free(client);
        if (ifmd_peer >= 0) close(ifmd_peer);
        setenv("PATH", old_path.c_str(), 1);
        pal_run_allow_clear();
        SvcTest::TearDown();
    }

    // Runs the loop until no restart and no background program is left.
    bool settle(int ms = testwait::deadline_ms())
    {
        return loop->run_until(
            [] { return !sysm_dhcpd_restart_busy() && thread_program_count() == 0; }, ms);
    }
    // A command in pool mode on the pool of that name.
    int pool(const std::string &name, const std::string &line)
    {
        if (config("ip dhcp pool " + name) != 0) return -1;
        return run(CLI_MODE_DHCPD_POOL, line);
    }
    // A command in interface mode on ifp.
    int in_if(interface *ifp, const std::string &line)
    {
        ctx.submode_obj = ifp;
        int rc = run(CLI_MODE_INTERFACE, line);
        ctx.submode_obj = nullptr;
        return rc;
    }
    // A VLAN interface "vlan0.N" with an ifindex and, when given, an IPv4 address.
    interface *vlan(int n, const char *addr = nullptr, uint8_t len = 24)
    {
        interface *ifp = if_get_by_name(&g->ifm, ("vlan0." + std::to_string(n)).c_str());
        ifp->hw_type = IF_HW_TYPE_VLAN;
        ifp->ifindex = 1000 + uint32_t(n);
        ifp->flags = IFF_FLAG_UP | IFF_FLAG_RUNNING;
        if (addr != nullptr) {
            connected *c = connected_new();
            c->family = AF_PREFIX_INET;
            c->address = reinterpret_cast<prefix *>(prefix_ipv4_new());
            c->address->prefixlen = len;
            inet_pton(AF_INET, addr, c->address->addr);
            if_connected_insert(ifp, c);
        }
        return ifp;
    }
    // The stand-in's runs of one program, without the stdin part.
    std::vector<std::string> runs(const std::string &name)
    {
        std::vector<std::string> out;
        for (const std::string &line : standin::runs(root.path(), name))
            out.push_back(standin::without_stdin(line));
        return out;
    }
    // What a running-configuration writer prints.
    static std::string printed_by(int (*writer)(cli_context *ctx))
    {
        std::string text;
        cli_context w{};
        w.out = cli_test::capture_out;
        w.out_arg = &text;
        writer(&w);
        return text;
    }
    // The runs of one program once n of them are recorded (programs start in the background).
    std::vector<std::string> runs_once(const std::string &name, size_t n)
    {
        loop->run_until([&] { return runs(name).size() >= n; });
        return runs(name);
    }
    void script(const std::string &name, int status)
    {
        sysm_test::spit(root / ("standin/status." + name), std::to_string(status) + "\n");
    }
    void clear_record() { standin::clear(root.path()); }
    // The interface-daemon messages received so far, each as hex of its whole frame.
    std::vector<std::string> ifmd_frames()
    {
        std::vector<std::string> out;
        for (;;) {
            uint8_t h[16];
            if (recv(ifmd_peer, h, 16, MSG_DONTWAIT | MSG_PEEK) < 16) break;
            size_t len = size_t(h[10]) << 8 | h[11];
            if (len < 16) break;
            std::vector<uint8_t> f(len);
            if (recv(ifmd_peer, f.data(), len, MSG_DONTWAIT) != ssize_t(len)) break;
            out.push_back(ifmd_test::to_hex(f.data(), len));
        }
        return out;
    }
    // The data-plane requests of one type, as hex.
    std::vector<std::string> hal_requests(uint16_t type)
    {
        std::vector<std::string> out;
        for (const std::string &m : dpl->requests())
            if (m.size() >= 6 && uint16_t(uint8_t(m[4]) << 8 | uint8_t(m[5])) == type)
                out.push_back(hal_test::hex(m));
        return out;
    }

    std::string old_path;
    std::unique_ptr<program_loop> loop;
    ifmd_client *client = nullptr;
    int ifmd_peer = -1;
};

// An interface-daemon frame as hex: header (VR 0, VRF 0, type, length, id) and body hex.
inline std::string ifmd_frame(uint16_t type, const std::string &body_hex, uint32_t id)
{
    return ifmd_test::to_hex(ifmd_test::frame(type, ifmd_test::hex(body_hex), id));
}

// Shell text for a script that runs in a network namespace of its own: waits until link has been
// moved into it (every 20 ms, exit 9 past the shared deadline), then brings lo and link up.
inline std::string link_arrival_script(const std::string &ip, const std::string &link)
{
    return "i=0; while ! " + ip + " link show " + link + " >/dev/null 2>&1; do i=$((i+1)); " +
           "[ $i -gt " + std::to_string(testwait::deadline_ms() / 20) +
           " ] && exit 9; sleep 0.02; done; " + ip + " link set lo up; " + ip + " link set " +
           link + " up; ";
}

// Moves link into the network namespace of pid once pid has one of its own (it differs from
// ours then): false when that did not happen by the deadline.
inline bool move_link_into(const std::string &ip, const std::string &link, pid_t pid)
{
    return testwait::until([&] {
        char theirs[64] = "", ours[64] = "";
        ssize_t n1 = readlink(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), theirs, 63);
        ssize_t n2 = readlink("/proc/self/ns/net", ours, 63);
        return n1 > 0 && n2 > 0 &&
               std::string(theirs, size_t(n1)) != std::string(ours, size_t(n2)) &&
               testrun::run({ip, "link", "set", link, "netns", std::to_string(pid)}) == 0;
    });
}

// Waits for pid to end: its exit status, or -1 (ended by a signal, or still running at the
// deadline).
inline int wait_exit(pid_t pid)
{
    int status = 0;
    if (!testwait::until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dhcp_test
