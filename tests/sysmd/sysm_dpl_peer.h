// A scripted data-plane peer on a thread: it reads the requests of the command channel, keeps
// their bytes as they arrived (padding included), and answers each with the reply scripted for
// its type (flags 0, the request's sequence) and an acknowledgement with error 0.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hal_fixture.h"

namespace sysm_test {

class dpl_peer {
public:
    explicit dpl_peer(int fd) : fd_(fd), t_([this] { run(); }) {}
    ~dpl_peer()
    {
        stop_ = true;
        t_.join();
    }
    // The reply body for requests of type (set before the request is made).
    void reply(uint16_t type, std::string body)
    {
        std::lock_guard<std::mutex> l(m_);
        replies_[type] = std::move(body);
    }
    // The requests received so far, each as its bytes on the stream.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }

private:
    bool read_n(std::string &out, size_t n)
    {
        while (out.size() < n) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (stop_) return false;
                continue;
            }
            char buf[256];
            ssize_t r = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) return false;
            out.append(buf, size_t(r));
        }
        return true;
    }

    void run()
    {
        for (;;) {
            std::string msg;
            if (!read_n(msg, 16)) return;
            uint32_t len = uint32_t(uint8_t(msg[0])) << 24 | uint32_t(uint8_t(msg[1])) << 16 |
                           uint32_t(uint8_t(msg[2])) << 8 | uint8_t(msg[3]);
            uint16_t type = uint16_t(uint8_t(msg[4]) << 8 | uint8_t(msg[5]));
            uint32_t seq = uint32_t(uint8_t(msg[8])) << 24 | uint32_t(uint8_t(msg[9])) << 16 |
                           uint32_t(uint8_t(msg[10])) << 8 | uint8_t(msg[11]);
            if (len < 16 || len > 4096 || !read_n(msg, (len + 3) & ~3u)) return;
            std::string out;
            {
                std::lock_guard<std::mutex> l(m_);
                requests_.push_back(msg);
                auto it = replies_.find(type);
                if (it != replies_.end()) out = hal_test::frame(type, 0, seq, it->second);
            }
            out += hal_test::ack(seq, 0);
            if (write(fd_, out.data(), out.size()) != ssize_t(out.size())) return;
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<uint16_t, std::string> replies_;
    std::vector<std::string> requests_;
    std::thread t_;
};

}  // namespace sysm_test
