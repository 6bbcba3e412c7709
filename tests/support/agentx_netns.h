// Tests that use the AgentX port (705) run in a network namespace of their own with the
// loopback interface up; programs they start inherit it.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace agentx_test {

inline bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A new network namespace for this process with lo up; false (and why) when that fails.
inline bool enter_private_netns(std::string *why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok) *why = std::string("lo up: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace agentx_test

// In a test's SetUp: the private network namespace, or the test skipped (failed under CI) with
// the reason.
#define ENTER_PRIVATE_NETNS()                                        \
    do {                                                             \
        std::string netns_why_;                                      \
        if (!agentx_test::enter_private_netns(&netns_why_)) {        \
            if (agentx_test::under_ci()) GTEST_FAIL() << netns_why_; \
            GTEST_SKIP() << netns_why_;                              \
        }                                                            \
    } while (0)
