// net-snmp as the judge of our AgentX and MIB code: snmpd (and snmptrapd) started as children
// that end with the test, the wait until snmpd serves AgentX on 705, and the snmp tools run with
// numeric OIDs and no MIB files. Tests using it run in their own network namespace.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/agentx_netns.h"
#include "tests/support/need_program.h"
#include "tests/support/wait.h"

// Moves the test into a network namespace of its own (snmpd's fixed ports stay private), or
// skips it, failing under CI, when none can be entered.
#define SNMP_PRIVATE_NETNS()                                   \
    do {                                                       \
        std::string why_;                                      \
        agentx_test::enter_private_netns(&why_);               \
        if (!why_.empty()) {                                   \
            if (agentx_test::under_ci()) GTEST_FAIL() << why_; \
            GTEST_SKIP() << why_;                              \
        }                                                      \
    } while (0)

// snmpd and the tools that walk, get and set through it (any missing skips the test, failing
// under CI), then SNMP_PRIVATE_NETNS.
#define SNMP_TOOLS_IN_PRIVATE_NETNS() \
    do {                              \
        NEED_PROGRAM("snmpd");        \
        NEED_PROGRAM("snmpwalk");     \
        NEED_PROGRAM("snmpget");      \
        NEED_PROGRAM("snmpset");      \
        SNMP_PRIVATE_NETNS();         \
    } while (0)

namespace snmptest {

// snmpd where this machine has it ("" when missing: the tests check with NEED_PROGRAM first).
inline const std::string kSnmpd = need_program::path("snmpd");
inline const char kBin[] = "/usr/bin/";  // snmpwalk, snmpget, snmpset
constexpr int kSnmpPort = 16161;         // snmpd's agent port inside the test's namespace
constexpr int kTrapPort = 16162;         // a trap sink's port
constexpr int kAgentxPort = 705;

using testwait::now_ms;

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool tcp_listening(int port)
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

// Starts a net-snmp program (args[0] its path) with its output in the file out and its
// persistent state under dir/persist; the child ends when the test process does.
inline pid_t spawn(const std::string &dir, const std::vector<std::string> &args,
                   const std::string &out)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string persist = "SNMP_PERSISTENT_DIR=" + dir + "/persist";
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

// Makes dir and dir/persist.
inline void make_dirs(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/persist").c_str(), 0700);
}

// Writes dir/snmpd.conf (the AgentX master on tcp 127.0.0.1:705, the agent on udp kSnmpPort,
// then the extra lines), starts snmpd in the foreground logging to dir/snmpd.log and waits up to
// timeout_ms until it accepts on 705. Its pid; the caller asserts tcp_listening(kAgentxPort).
inline pid_t start_snmpd(const std::string &dir, const std::string &extra,
                         int timeout_ms = testwait::deadline_ms())
{
    make_dirs(dir);
    std::ofstream(dir + "/snmpd.conf")
        << "master agentx\nagentXSocket tcp:127.0.0.1:705\nagentXTimeout 5\n"
           "agentaddress udp:127.0.0.1:"
        << kSnmpPort << "\n"
        << extra;
    pid_t pid = spawn(dir,
                      {kSnmpd, "-f", "-Lf", dir + "/snmpd.log", "-C", "-c", dir + "/snmpd.conf",
                       "-p", dir + "/snmpd.pid"},
                      dir + "/snmpd.out");
    testwait::until([] { return tcp_listening(kAgentxPort); }, timeout_ms);
    return pid;
}

// Ends a started program (SIGTERM) and reaps it; pid becomes -1.
inline void stop(pid_t &pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

// Waits for a tool until it exits; st gets its wait status.
inline void wait_blocking(pid_t pid, int *st)
{
    waitpid(pid, st, 0);
}

// Runs snmpwalk, snmpget or snmpset (name) against the agent with v2c (community private for
// snmpset, public otherwise), numeric OIDs and no MIB files; wait() waits for it (a test whose
// sub-agent runs in this process keeps its loop going meanwhile). Its output; *status gets its
// exit status (-1 when it did not exit).
inline std::string tool(const std::string &dir, const std::string &name,
                        const std::vector<std::string> &args, int *status = nullptr,
                        const std::function<void(pid_t, int *)> &wait = wait_blocking)
{
    std::vector<std::string> argv = {std::string(kBin) + name, "-m", "", "-v2c", "-c",
                                     name == "snmpset" ? "private" : "public", "-On",
                                     // One long wait, not net-snmp's 1 s times 5: a set the
                                     // agent answers after a slow program is not sent again.
                                     "-t", std::to_string(testwait::scaled(30000) / 1000), "-r",
                                     "0", "127.0.0.1:" + std::to_string(kSnmpPort)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir + "/tool.out";
    pid_t pid = spawn(dir, argv, out);
    int st = -1;
    wait(pid, &st);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return read_file(out);
}

// The snmpset varbinds that create entry 10 of access list 6000 (permit 239.1.1.0 0.0.0.255) in
// the private access-list table whose entry OID is e (ending in ".").
inline std::vector<std::string> acl_entry_create(const std::string &e)
{
    return {e + "1.6000.10", "i", "6000",      e + "2.6000.10", "i", "10",
            e + "5.6000.10", "a", "239.1.1.0", e + "6.6000.10", "a", "0.0.0.255",
            e + "7.6000.10", "i", "1"};
}

}  // namespace snmptest
