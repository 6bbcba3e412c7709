// mcdbd against a data-plane peer written here that misbehaves: it takes the three connections
// and then neither reads nor answers, or it goes away. The daemon keeps serving show requests,
// and notices a vanished peer on its own: descriptors released, one error line per channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

constexpr const char *kDplPaths[3] = {"/tmp/.dpl_async", "/tmp/.dpl_cmd", "/tmp/.dpl_async_cmd"};

class McdbdStallHal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        if (with_ifmd) {
            std::ofstream(root / "topology") << "bridge 0\nvlan 0 10\n"
                                                "port ge1 ifindex=137 bridge=0 vlans=10\n";
            ASSERT_TRUE(ifmd.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_ifmd",
                                   {"--root", root.path(), "--topology", root / "topology"},
                                   root / "tmp/.sim_ifmd_ctl"));
        }
        for (int i = 0; i < 3; i++)
            ASSERT_GE(listen_fd[i] = simtest::listen_unix(root / kDplPaths[i]), 0);
        ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
        // The peer takes the three connections and their registrations, then stops reading.
        for (int i = 0; i < 3; i++) {
            pollfd p = {listen_fd[i], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, simtest::kTimeoutMs), 1) << kDplPaths[i];
            peer[i] = accept4(listen_fd[i], nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(peer[i], 0);
            char reg[4];
            ASSERT_EQ(recv(peer[i], reg, sizeof reg, MSG_WAITALL), 4);
        }
        ASSERT_TRUE(mcdbdtest::wait_path(root / "var/run/mcdbd.pid"));
    }
    void TearDown() override
    {
        mcdbdtest::stop_cleanly(mcdbd);
        for (int fd : peer)
            if (fd >= 0) close(fd);
        for (int fd : listen_fd)
            if (fd >= 0) close(fd);
        if (with_ifmd) ifmd.stop();
        unsetenv("OVRA_SYSROOT");
    }

    // "show running-config" on the show socket: the answer.
    std::string show_running_config()
    {
        return simtest::show_request(root / "tmp/.mcdb_show", "show running-config");
    }

    std::string daemon_log()
    {
        std::string all = mcdbd.output();
        for (const char *f : {"/mnt/flash1/log", "/var/log/ramlog"}) {
            std::ifstream in(root / f);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    bool with_ifmd = false;
    simtest::sim_process ifmd;
    scratch_dir root;
    mcdbdtest::daemon_process mcdbd;
    int listen_fd[3] = {-1, -1, -1};
    int peer[3] = {-1, -1, -1};  // event, command, asynchronous command
};

TEST_F(McdbdStallHal, ShowAnswersWhileTheDataPlaneNeitherReadsNorAnswers)
{
    // A show that waited for the data plane would hold the loop past its bound, which the
    // daemon's slow-callback report (checked at the end) tells.
    for (int i = 0; i < 3; i++) {
        std::string out = show_running_config();
        EXPECT_NE(out.find("Current configuration:"), std::string::npos) << out;
    }
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(McdbdStallHal, VanishedDataPlaneIsNoticedAtOnceAndLoggedOncePerChannel)
{
    // Start-up may still open its log files on a loaded machine: count once the figure holds.
    int before = simtest::open_descriptors(mcdbd.pid());
    for (int64_t steady = simtest::now_ms(); simtest::now_ms() - steady < 300;) {
        usleep(20000);
        int now = simtest::open_descriptors(mcdbd.pid());
        if (now != before) before = now, steady = simtest::now_ms();
    }
    ASSERT_GT(before, 3);
    for (int &fd : peer) close(fd), fd = -1;
    // No request is needed: the read events see the ends and release the three descriptors.
    testwait::until([&] { return simtest::open_descriptors(mcdbd.pid()) <= before - 3; });
    EXPECT_EQ(simtest::open_descriptors(mcdbd.pid()), before - 3);
    EXPECT_NE(show_running_config().find("Current configuration:"), std::string::npos);
    std::string log = daemon_log();
    for (const char *ch : {"hallink-listen", "hallink-cmd", "hallink-async-cmd"})
        EXPECT_EQ(
            count(log, "-3: " + std::string(ch) + ": data-plane channel lost (end of stream)"),
            1u)  // level 3: errors
            << ch << "\n"
            << log;
}

// The interface daemon keeps changing bridges and VLANs, so mcdbd queues bridge add and delete
// messages for a data-plane process that reads none of them.
class McdbdStallHalTopology : public McdbdStallHal {
protected:
    void SetUp() override
    {
        with_ifmd = true;
        McdbdStallHal::SetUp();
    }
};

TEST_F(McdbdStallHalTopology, ShowAnswersWhileBridgeAndVlanChangesQueueForADeafDataPlane)
{
    ASSERT_NE(ifmd.wait_line("type=87 "), "");  // the topology went out with bridge 0
    for (int round = 0; round < 6; round++) {
        std::string bridge = std::to_string(round + 1);
        for (const std::string &cmd : {"bridge-add " + bridge, "vlan-add " + bridge + " 20",
                                       "vlan-add 0 " + std::to_string(30 + round),
                                       "vlan-delete " + bridge + " 20", "bridge-delete " + bridge})
            ifmd.ok(cmd + " to=mcdbd");
        std::string out = simtest::show_request(root / "tmp/.mcdb_show", "show running-config");
        EXPECT_NE(out.find("Current configuration:"), std::string::npos) << round << out;
    }
}

}  // namespace
