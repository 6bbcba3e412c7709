// syslog-ng itself forwards with a snippet sysmd writes: in a network namespace of its own,
// syslog-ng -F reads the platform's main configuration and the snippet for 127.0.0.1 port 1514,
// and a line logged with facility local3 reaches a UDP listener there.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/pal_syslog.h"
#include "sysmd/sysm_syslog.h"
#include "tests/support/need_program.h"
#include "tests/support/syslog_main_conf.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait.h"

namespace {

// Runs in the forked child: 0 when the line arrived, else a step number.
int forward_in_namespace(const std::string &root)
{
    // The new namespace holds for this child and what it starts, so port 1514 can't clash with a
    // listener on the host. Its loopback interface starts down, hence the ip call before any
    // traffic.
    if (unshare(CLONE_NEWNET) != 0) return 10;
    if (pal_run({"ip", "link", "set", "lo", "up"}) != 0) return 11;
    // Bound before syslog-ng starts, so a datagram sent early waits in the socket's buffer.
    // SOCK_CLOEXEC keeps the descriptor out of the programs started later.
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1514);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(u, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return 12;
    const std::string conf = root + "/syslog-ng.conf";
    const std::string ctl = root + "/syslog-ng.ctl";
    pid_t ng = fork();
    if (ng == 0) {
        execl("/usr/sbin/syslog-ng", "syslog-ng", "-F", "-f", conf.c_str(), "-R",
              (root + "/syslog-ng.persist").c_str(), "-p", (root + "/syslog-ng.pid").c_str(), "-c",
              ctl.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; the parent then waits in vain for dev-log and returns 13.
        _exit(127);
    }
    int rc = 13;
    testwait::until([&] { return access((root + "/dev-log").c_str(), F_OK) == 0; });
    // Asked again because the wait above also ends at its deadline: 13 stays the result if the
    // socket never appeared.
    if (access((root + "/dev-log").c_str(), F_OK) == 0) {
        pal_run({"logger", "-u", root + "/dev-log", "-p", "local3.info", "forwarded-by-snippet"});
        pal_run({"logger", "-u", root + "/dev-log", "-p", "local4.info", "other-facility"});
        rc = 14;
        std::string got;
        testwait::until(
            [&] {
                // recv would block on an empty socket and overrun the deadline, so it is called
                // only once data is there.
                if (testwait::readable(u)) {
                    char buf[2048];
                    ssize_t n = recv(u, buf, sizeof buf, 0);
                    if (n > 0) got.append(buf, size_t(n));
                }
                return got.find("forwarded-by-snippet") != std::string::npos;
            },
            testwait::deadline_ms(), 0);
        // 14 remains if the local3 line never came; 15 means the local4 text was among the data
        // received by then.
        if (got.find("forwarded-by-snippet") != std::string::npos)
            rc = got.find("other-facility") == std::string::npos ? 0 : 15;
    }
    // Every path past the fork comes through here, so syslog-ng is stopped and reaped before the
    // child exits.
    kill(ng, SIGTERM);
    waitpid(ng, nullptr, 0);
    return rc;
}

TEST(SyslogNgForward, Local3LineReachesTheUdpListener)
{
    NEED_PROGRAM("syslog-ng");
    NEED_PROGRAM("ip");
    NEED_PROGRAM("logger");
    if (geteuid() != 0) {
        if (need_program::under_ci()) FAIL() << "root is needed under CI=true";
        GTEST_SKIP() << "needs root";
    }
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(pal_mkdir_p((root / "conf.d").c_str(), 0755), 0);
    char snippet[4096];
    // Address and port must match the listener that forward_in_namespace binds, and the facility
    // the one logger uses there.
    sysm_syslog_snippet(snippet, sizeof snippet, "127.0.0.1", "local3", 1514, 6);
    std::ofstream(root / "conf.d/127.0.0.1.conf") << snippet;
    std::ofstream(root / "syslog-ng.conf") << syslogtest::main_conf(root.path(), root / "conf.d");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit skips destructors and exit handlers, so the scratch root stays the parent's to remove
    // and the child runs no further test code.
    if (pid == 0) _exit(forward_in_namespace(root.path()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
