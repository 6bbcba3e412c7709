// The mcdbd program started in a scratch system root: its command line, its start-up against the
// simulated peers (registrations, service requests, greeting, pid file), the single-instance
// check, a stale show socket, SIGINT and a refused interface-daemon service.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

using mcdbdtest::daemon_process;
using mcdbdtest::run_to_end;

struct option_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, or a prefix for -h
    std::string err;
};

TEST(McdbdCommandLine, TextsAndExitCodes)
{
    const std::string try_help = "Try `mcdbd --help' for more information.\n";
    const option_case cases[] = {
        {{"-v"}, 0, "mcdbd version 1.0.0 (x86_64-pc-linux-gnu)\n", ""},
        {{"--version"}, 0, "mcdbd version 1.0.0 (x86_64-pc-linux-gnu)\n", ""},
        {{"-h"}, 0, "Usage : mcdbd [OPTION...]\n\nDaemon which manages kernel routing table", ""},
        {{"-p", "1"}, 1, "", try_help},
        {{"-r"}, 1, "", try_help},
        {{"-x"}, 1, "", try_help},
        {{"--bogus"}, 1, "", try_help},
    };
    for (const option_case &c : cases) {
        mcdbdtest::run_result r = run_to_end(c.args);
        ASSERT_TRUE(WIFEXITED(r.status)) << c.args[0];
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.args[0];
        if (c.args[0] == "-h") {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            EXPECT_NE(
                r.out.find("-h, --help         Display this help and exit\n\nReport bugs to "),
                std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.out) << c.args[0];
        }
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

class McdbdStartup : public mcdbdtest::root_test {
protected:
    void TearDown() override
    {
        mcdbd.kill_hard();
        root_test::TearDown();
    }

    bool start_sim(simtest::sim_process &sim, const std::string &name)
    {
        return sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                         {"--root", root.path()}, root / ("tmp/.sim_" + name + "_ctl"));
    }

    std::string read_file(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    daemon_process mcdbd;
};

TEST_F(McdbdStartup, ReachesEveryPeerWritesPidFileAndEndsOnSigint)
{
    simtest::sim_process ifmd, dpl, mrib, cfgm;
    ASSERT_TRUE(start_sim(ifmd, "ifmd"));
    ASSERT_TRUE(start_sim(dpl, "dpl"));
    ASSERT_TRUE(start_sim(mrib, "mrib"));
    bool have_cfgm = access((std::string(OVRA_BINARY_DIR) + "/tools/sim_cfgm").c_str(), X_OK) == 0;
    if (have_cfgm) {
        ASSERT_TRUE(start_sim(cfgm, "cfgm"));
    }
    ASSERT_TRUE(mcdbd.start({"-f", "ignored.conf", "-P", "2650"}, root / "mcdbd.out"));

    // Registration words of the three data-plane channels (event 3, command 53, asynchronous
    // command 103), in whatever order the simulator accepted them.
    std::string regs =
        dpl.ctl_until("conns", {" event 3 path=", " cmd 53 path=", " async_cmd 103 path="});
    EXPECT_NE(regs.find(" event 3 path="), std::string::npos) << regs;
    EXPECT_NE(regs.find(" cmd 53 path="), std::string::npos) << regs;
    EXPECT_NE(regs.find(" async_cmd 103 path="), std::string::npos) << regs;
    // Service Request to the interface daemon: version 1, protocol 46, client 0, services
    // 0 (Interface), 9 (User), 22 (Bridge), 23 (VLAN), restart state 0.
    std::string req = ifmd.wait_line("type=0 ");
    EXPECT_NE(req.find("body=00010000"
                       "0000002e"
                       "00000000"
                       "00c00201"
                       "00"),
              std::string::npos)
        << req;
    // Service Request to the MRIB server: 33 bytes, message id 1, service bit 4 only.
    std::string mreq = mrib.wait_line("msg conn=");
    EXPECT_NE(mreq.find("type=0 id=1 vr=0 vrf=0 len=33 "), std::string::npos) << mreq;
    EXPECT_NE(mreq.find("body=00010000"
                        "0000002e"
                        "00000000"
                        "00000010"
                        "00"),
              std::string::npos)
        << mreq;
    // IGMP status of an interface mcdbd has no VLAN record for: read and ignored.
    mrib.ok("status 5001 1");
    if (have_cfgm) {
        EXPECT_NE(cfgm.wait_line("greeting conn=1 module=46"), "");
    }

    const std::string pid_path = root / "var/run/mcdbd.pid";
    ASSERT_TRUE(mcdbdtest::wait_path(pid_path));
    // The line is whole once its newline is there.
    EXPECT_EQ(simtest::read_until([&] { return read_file(pid_path); }, {"\n"}),
              std::to_string(mcdbd.pid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(pid_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A second instance finds the show socket answered and steps back.
    mcdbdtest::run_result second = run_to_end({});
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 0);
    EXPECT_EQ(second.err, "Other mcdbd may be running. Please check it\n");
    EXPECT_TRUE(mcdbdtest::wait_path(root / "tmp/.mcdb_show", 0));

    // SIGINT: ordered shutdown, pid file removed, status 0.
    kill(mcdbd.pid(), SIGINT);
    int status = mcdbd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status << mcdbd.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << mcdbd.output();
    EXPECT_NE(access(pid_path.c_str(), F_OK), 0);
}

TEST_F(McdbdStartup, StaleShowSocketPathIsReplaced)
{
    const std::string show = root / "tmp/.mcdb_show";
    for (bool regular_file : {false, true}) {
        SCOPED_TRACE(regular_file ? "regular file" : "socket nobody accepts on");
        unlink(show.c_str());
        if (regular_file) {
            std::ofstream(show) << "stale";
        } else {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", show.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
            close(fd);  // left behind as by a crashed instance
        }
        ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
        ASSERT_TRUE(mcdbdtest::wait_path(root / "var/run/mcdbd.pid"));
        struct stat st;
        ASSERT_EQ(lstat(show.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        // Served: a show request is answered and the daemon ends the session.
        int fd = simtest::connect_unix(show);
        ASSERT_GE(fd, 0);
        std::string req(4, '\0');  // VR 0, host order
        req += std::string("show version") + '\0';
        simtest::write_all(fd, req);
        EXPECT_TRUE(simtest::closed_by_peer(fd));
        close(fd);
        mcdbdtest::stop_cleanly(mcdbd);
    }
}

TEST_F(McdbdStartup, PidFileFailureIsLoggedAndStartUpGoesOn)
{
    ASSERT_EQ(rmdir((root / "var/run").c_str()), 0);
    ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
    std::string out = simtest::read_until([&] { return mcdbd.output(); },
                                          {"cannot write the pid file /var/run/mcdbd.pid"});
    EXPECT_NE(out.find("cannot write the pid file /var/run/mcdbd.pid"), std::string::npos) << out;
    mcdbdtest::stop_cleanly(mcdbd);
}

TEST_F(McdbdStartup, InterfaceDaemonWithoutVlanServiceEndsTheDaemon)
{
    simtest::sim_process ifmd;
    ASSERT_TRUE(start_sim(ifmd, "ifmd"));
    ifmd.ok("grant 0x00400201");  // Interface, User, Bridge; no VLAN
    ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
    int status = mcdbd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = mcdbd.output();
    EXPECT_NE(out.find("IFMD service is not sufficient"), std::string::npos) << out;
    EXPECT_NE(out.find("VLAN service service not available"), std::string::npos) << out;
}

TEST_F(McdbdStartup, MribRefusalEndsTheDaemon)
{
    simtest::sim_process mrib;
    ASSERT_TRUE(start_sim(mrib, "mrib"));
    mrib.ok("grant 0");
    ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
    int status = mcdbd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = mcdbd.output();
    EXPECT_NE(out.find("MRIB service is not sufficient"), std::string::npos) << out;
    EXPECT_NE(out.find("MCDB service service not available"), std::string::npos) << out;
}

}  // namespace
