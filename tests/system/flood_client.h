// Clients that flood or probe a daemon's sockets in the stall and abuse tests: non-blocking
// connects in bulk and show requests bounded by a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_harness.h"

namespace floodtest {

// How long a show request may take while a flood is on: the one deadline of every wait.
inline const int kShowAnswerMs = simtest::kTimeoutMs;

// A non-blocking connect; -1 when the listener's queue is full or nobody listens.
inline int try_connect(const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Up to n connections within ms (a full listen queue is tried again).
inline std::vector<int> connect_many(const std::string &path, int n, int ms)
{
    std::vector<int> fds;
    int64_t deadline = simtest::now_ms() + ms;
    while (static_cast<int>(fds.size()) < n && simtest::now_ms() < deadline) {
        int fd = try_connect(path);
        if (fd >= 0)
            fds.push_back(fd);
        else
            usleep(200);
    }
    return fds;
}

inline void close_all(std::vector<int> &fds)
{
    for (int fd : fds) close(fd);
    fds.clear();
}

// The whole answer of one show request, or "" when the daemon closed without text (a session
// refused at the cap) or did not finish by the deadline.
inline std::string show_once(const std::string &path, const std::string &line, int64_t deadline)
{
    int fd = try_connect(path);
    if (fd < 0) return "";
    std::string req(4, '\0');  // VR 0, host order
    req += line + '\0';
    std::string got;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        for (;;) {
            int64_t left = deadline - simtest::now_ms();
            pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                got.clear();
                break;
            }
            char buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
    }
    close(fd);
    return got;
}

// "show running-config" answered within the deadline; a session refused while the daemon is at its
// session limit is asked again within that time.
inline bool show_answers(const std::string &path)
{
    int64_t deadline = simtest::now_ms() + kShowAnswerMs;
    while (simtest::now_ms() < deadline) {
        if (show_once(path, "show running-config", deadline).find("Current configuration") !=
            std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

}  // namespace floodtest
