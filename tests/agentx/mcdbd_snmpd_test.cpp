// The built mcdbd as a sub-agent of net-snmp's snmpd, in a network namespace of the test's own
// with the simulated siblings: snmpd lists the six registrations, and an access-list entry made
// by one snmpset appears in the running configuration and reads back; refused sets change
// nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/agentx/agentx_netns.h"
#include "tests/platform/scratch_dir.h"
#include "tests/support/need_program.h"
#include "tests/system/mcdbd_helper.h"
#include "tests/system/sim_harness.h"

namespace {

const char kBin[] = "/usr/bin/";
constexpr int kSnmpPort = 16161;
#define B "1.3.6.1.4.1.61183.7.100"

bool tcp_listening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

class McdbdSnmpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_PROGRAM("snmpd");
        NEED_PROGRAM("snmpwalk");
        NEED_PROGRAM("snmpget");
        NEED_PROGRAM("snmpset");
        std::string why;
        agentx_test::enter_private_netns(&why);
        if (!why.empty()) {
            if (agentx_test::under_ci()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        d = root.path() + "/snmp";
        mkdir(d.c_str(), 0700);
        mkdir((d + "/persist").c_str(), 0700);
        std::ofstream(d + "/snmpd.conf")
            << "master agentx\nagentXSocket tcp:127.0.0.1:705\nagentXTimeout 5\n"
               "agentaddress udp:127.0.0.1:"
            << kSnmpPort << "\nrwcommunity private 127.0.0.1\nrocommunity public 127.0.0.1\n";
        snmpd = spawn({"/usr/sbin/snmpd", "-f", "-Lf", d + "/snmpd.log", "-C", "-c",
                       d + "/snmpd.conf", "-p", d + "/snmpd.pid"},
                      d + "/snmpd.out");
        int64_t deadline = simtest::now_ms() + 5000;
        while (!tcp_listening(705) && simtest::now_ms() < deadline) usleep(10000);
        ASSERT_TRUE(tcp_listening(705)) << "snmpd did not listen on 705";
        for (auto &[sim, name] : {std::pair{&ifmd, "ifmd"}, std::pair{&dpl, "dpl"},
                                  std::pair{&mrib, "mrib"}, std::pair{&cfgm, "cfgm"}})
            ASSERT_TRUE(sim->start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                                   {"--root", root.path()},
                                   root / (std::string("tmp/.sim_") + name + "_ctl")));
        ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
        ASSERT_NE(cfgm.wait_line("greeting conn=1 module=46"), "");
    }
    void TearDown() override
    {
        if (mcdbd.pid() > 0) {
            kill(mcdbd.pid(), SIGINT);
            int status = mcdbd.wait_exit();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (snmpd > 0) {
            kill(snmpd, SIGTERM);
            int status = 0;
            waitpid(snmpd, &status, 0);
        }
        unsetenv("OVRA_SYSROOT");
    }

    pid_t spawn(const std::vector<std::string> &args, const std::string &out)
    {
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::string persist = "SNMP_PERSISTENT_DIR=" + d + "/persist";
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            putenv(const_cast<char *>(persist.c_str()));
            setenv("MIBS", "", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    std::string tool(const std::string &name, std::vector<std::string> args, int *status = nullptr)
    {
        std::vector<std::string> argv = {std::string(kBin) + name,
                                         "-m",
                                         "",
                                         "-v2c",
                                         "-c",
                                         name == "snmpset" ? "private" : "public",
                                         "-On",
                                         "127.0.0.1:" + std::to_string(kSnmpPort)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = d + "/tool.out";
        pid_t pid = spawn(argv, out);
        int st = -1;
        waitpid(pid, &st, 0);
        if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The access-list lines of the running configuration.
    std::string acl_lines()
    {
        int64_t took = -1;
        std::string running =
            simtest::show_request(root / "tmp/.mcdb_show", "show running-config", &took);
        std::string out;
        std::istringstream in(running);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("access-list", 0) == 0) out += l + "\n";
        return out;
    }

    // Our subtrees in snmpd's registration table, until all six are there (5 s).
    int registered()
    {
        int n = 0;
        for (int tries = 0; tries < 50 && n < 6; tries++) {
            if (tries) usleep(100000);
            std::istringstream in(tool("snmpwalk", {"1.3.6.1.4.1.8072.1.2.1.1.4"}));
            n = 0;
            for (std::string l; std::getline(in, l);)
                n += l.find(".7.100.") != std::string::npos &&
                     l.find("AgentX subagent") != std::string::npos;
        }
        return n;
    }

    scratch_dir root;
    std::string d;
    pid_t snmpd = -1;
    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
};

TEST_F(McdbdSnmpd, AccessListEntryBySnmpsetInTheRunningConfiguration)
{
    ASSERT_EQ(registered(), 6);
    const std::string e = B ".20.2.1.";
    int st = -1;
    std::string out =
        tool("snmpset",
             {e + "1.6000.10", "i", "6000", e + "2.6000.10", "i", "10", e + "5.6000.10", "a",
              "239.1.1.0", e + "6.6000.10", "a", "0.0.0.255", e + "7.6000.10", "i", "1"},
             &st);
    EXPECT_EQ(st, 0) << out;
    const std::string line = "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n";
    EXPECT_EQ(acl_lines(), line);
    EXPECT_EQ(tool("snmpget", {e + "5.6000.10", e + "6.6000.10", e + "7.6000.10"}),
              "." + e + "5.6000.10 = IpAddress: 239.1.1.0\n." + e +
                  "6.6000.10 = IpAddress: 0.0.0.255\n." + e + "7.6000.10 = INTEGER: 1\n");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {e + "1.6000.20", "i", "6000", e + "2.6000.20", "i", "20", e + "5.6000.20", "a",
              "239.2.0.0", e + "6.6000.20", "a", "0.0.0.0", e + "7.6000.20", "i", "3"},
             {e + "1.5999.1", "i", "5999", e + "2.5999.1", "i", "1", e + "5.5999.1", "a",
              "239.2.0.0", e + "6.5999.1", "a", "0.0.0.0", e + "7.5999.1", "i", "1"},
             {e + "5.6000.10", "a", "239.9.9.0"},
         }) {
        out = tool("snmpset", args, &st);
        EXPECT_NE(st, 0) << out;
        EXPECT_EQ(acl_lines(), line);
    }
    // Deleted through the action column.
    out = tool("snmpset", {e + "7.6000.10", "i", "2"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(acl_lines(), "");
}

}  // namespace
