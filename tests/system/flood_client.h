// Clients that flood or probe a daemon's sockets in the stall and abuse tests: non-blocking
// connects in bulk and show requests bounded by a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    testwait::until(
        [&] {
            int fd = try_connect(path);
            if (fd >= 0)
                fds.push_back(fd);
            else
                usleep(200);
            return static_cast<int>(fds.size()) >= n;
        },
        ms, 0);
    return fds;
}

inline void close_all(std::vector<int> &fds)
{
    for (int fd : fds) close(fd);
    fds.clear();
}

// The whole answer of one show request, or "" when the daemon closed without text (a session
// refused at the cap) or did not finish within ms.
inline std::string show_once(const std::string &path, const std::string &line, int ms)
{
    int fd = try_connect(path);
    if (fd < 0) return "";
    std::string req(4, '\0');  // VR 0, host order
    req += line + '\0';
    std::string got;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        bool closed = false;
        got = simtest::read_answer(fd, ms, &closed);
        if (!closed) got.clear();
    }
    close(fd);
    return got;
}

// "show running-config" answered within the deadline; a session refused while the daemon is at its
// session limit is asked again within that time.
inline bool show_answers(const std::string &path)
{
    return testwait::until(
        [&] {
            return show_once(path, "show running-config", kShowAnswerMs)
                       .find("Current configuration") != std::string::npos;
        },
        kShowAnswerMs);
}

}  // namespace floodtest
