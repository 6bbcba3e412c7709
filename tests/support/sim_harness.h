// Driving a simulated peer from a system test: start its binary in a scratch root, speak its
// line control protocol, and talk raw bytes on Unix sockets as a daemon would.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runner.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait.h"

extern char **environ;

namespace simtest {

// The whole file, "" when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Installs the recording stand-in under each of names in dir: links to it, or with copy copies
// of it (a run then executes a file of dir itself, which the daemons may signal). The installer
// lies outside the test's system root, so it is allowed for this one run.
inline int install_standins(const std::string &dir, const std::vector<std::string> &names,
                            bool copy = false)
{
    std::vector<std::string> args = {OVRA_BINARY_DIR "/tools/sim_standin",
                                     copy ? "--install-copy" : "--install", dir};
    args.insert(args.end(), names.begin(), names.end());
    pal_run_allow(args[0].c_str());
    int rc = pal_run(args);
    pal_run_allow_clear();
    return rc;
}

// The deadline of every wait for an event (see wait.h).
inline const int kTimeoutMs = testwait::deadline_ms();

// Reads with get until what it returns holds every one of texts: that text (the last one read
// when the deadline passed first).
inline std::string read_until(const std::function<std::string()> &get,
                              std::initializer_list<std::string> texts, int ms = kTimeoutMs)
{
    std::string got;
    testwait::until(
        [&] {
            got = get();
            for (const std::string &t : texts)
                if (got.find(t) == std::string::npos) return false;
            return true;
        },
        ms);
    return got;
}

using testwait::now_ms;

using testsupport::hex;
using testsupport::unhex;

inline int connect_unix(const std::string &path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A listening Unix socket at path (a peer the daemon connects to), -1 on failure.
inline int listen_unix(const std::string &path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 &&
        listen(fd, 4) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

inline bool readable_within(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The next connection on listener within ms, or -1.
inline int accept_within(int listener, int ms)
{
    if (!readable_within(listener, ms)) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The open descriptors of a process as "fd -> link" in out (false when /proc does not tell), its
// internet sockets left out: the AgentX session to the master (connected, a connect in flight or
// one refused and not yet closed) comes and goes on its own schedule, while what the tests count
// are files, pipes and the daemon's own local, netlink and packet sockets. A socket's kind is
// asked of the socket itself (its protocol name): the kernel's socket tables under /proc/PID/net
// are read in pieces, and while other processes open and close sockets a reading can miss a
// socket that was there all along.
inline bool counted_descriptors(pid_t pid, std::vector<std::string> &out)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    out.clear();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = dir + e->d_name;
        char target[256] = "";
        ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;  // closed meanwhile
        std::string link(target, size_t(len));
        if (link.rfind("socket:[", 0) == 0) {
            char proto[32] = "";
            if (getxattr(path.c_str(), "system.sockprotoname", proto, sizeof proto - 1) <= 0)
                continue;  // closed meanwhile
            std::string_view name(proto);
            if (name.rfind("UNIX", 0) != 0 && name.rfind("NETLINK", 0) != 0 &&
                name.rfind("PACKET", 0) != 0)
                continue;
            link += " ";
            link += name;
        }
        out.push_back(std::string(e->d_name) + " -> " + link);
    }
    closedir(d);
    return true;
}

// How many of them are open (-1 when /proc does not tell).
inline int open_descriptors(pid_t pid)
{
    std::vector<std::string> links;
    return counted_descriptors(pid, links) ? static_cast<int>(links.size()) : -1;
}

// The counted descriptors of a process, one "fd -> link" a line, for a failure message.
inline std::string descriptor_list(pid_t pid)
{
    std::vector<std::string> links;
    if (!counted_descriptors(pid, links)) return "(no /proc entry)\n";
    std::string text;
    for (const std::string &l : links) text += l + "\n";
    return text;
}

inline void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(size_t(n));
    }
}

// What a peer writes on fd until it closes the connection (at most ms); *closed: whether it did.
inline std::string read_answer(int fd, int ms = kTimeoutMs, bool *closed = nullptr)
{
    std::string text;
    bool ended = testwait::until(
        [&] {
            if (!testwait::readable(fd)) return false;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) text.append(buf, static_cast<size_t>(n));
            return n <= 0;
        },
        ms, 0);
    if (closed != nullptr) *closed = ended;
    return text;
}

// One request on a daemon's show socket (VR 0, host order, then the line): the text it printed
// until it closed the session, within the harness time-out. *took_ms: how long that took; -1
// when the socket could not be reached.
inline std::string show_request(const std::string &path, const std::string &line,
                                int64_t *took_ms = nullptr)
{
    int64_t t0 = now_ms();
    if (took_ms != nullptr) *took_ms = -1;
    int fd = connect_unix(path);
    if (fd < 0) return "";
    write_all(fd, std::string(4, '\0') + line + '\0');
    std::string text = read_answer(fd);
    close(fd);
    if (took_ms != nullptr) *took_ms = now_ms() - t0;
    return text;
}

// Reads n bytes; fewer when the peer closes or the time-out passes.
inline std::string read_n(int fd, size_t n)
{
    std::string out;
    testwait::until(
        [&] {
            if (out.size() >= n) return true;
            if (!testwait::readable(fd)) return false;
            char buf[4096];
            ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.append(buf, size_t(r));
            return r <= 0 || out.size() >= n;
        },
        kTimeoutMs, 0);
    return out;
}

// True when the peer ends the connection (end of stream or reset) within the time-out; bytes
// still queued before the end are skipped.
inline bool closed_by_peer(int fd)
{
    bool closed = false;
    testwait::until(
        [&] {
            if (!testwait::readable(fd)) return false;
            char buf[256];
            ssize_t r = read(fd, buf, sizeof buf);
            closed = r == 0 || (r < 0 && errno == ECONNRESET);
            return r <= 0;
        },
        kTimeoutMs, 0);
    return closed;
}

inline void be16(std::string &out, uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

inline void be32(std::string &out, uint32_t v)
{
    be16(out, uint16_t(v >> 16));
    be16(out, uint16_t(v));
}

// Runs tools/sim_switch.sh as the README runs it (bounded by timeout 300) on the operator shell
// script at script_path: its exit status, and in *out what it and the shell printed (standard
// output and error, at most out_size bytes).
inline int run_switch_script(const std::string &script_path, std::string *out,
                             size_t out_size = 1 << 16)
{
    out->assign(out_size, '\0');
    pal_run_io io{};
    io.output = out->data();
    io.output_size = out->size();
    io.merge_stderr = true;
    int status = pal_run(
        {"timeout", "300", OVRA_SOURCE_DIR "/tools/sim_switch.sh", OVRA_BINARY_DIR, script_path},
        &io);
    out->resize(io.output_len);
    return status;
}

// The same on script text, saved in a scratch folder of its own.
inline std::string run_switch(const std::string &script, int *status, size_t out_size = 1 << 16)
{
    scratch_dir dir;
    std::ofstream(dir / "script") << script;
    std::string out;
    *status = run_switch_script(dir / "script", &out, out_size);
    return out;
}

// The starvation warnings (a callback that ran longer than 500 ms, more than allowed_ms) in a
// daemon's printed text, one per line.
// How many ms a starvation warning in line reports ("callback NAME ran N ms"), -1 for another
// line.
inline long starvation_ms(const std::string &line)
{
    size_t at = line.find("callback ");
    if (at == std::string::npos) return -1;
    size_t ran = line.find(" ran ", at + 9);
    if (ran == std::string::npos || ran == at + 9) return -1;
    size_t digits = ran + 5, end = digits;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') end++;
    if (end == digits || line.compare(end, 3, " ms") != 0) return -1;
    return std::stol(line.substr(digits, end - digits));
}

inline std::string starvation_lines(const std::string &text, unsigned long allowed_ms = 0)
{
    std::string found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        long ms = starvation_ms(line);
        if (ms >= 0 && static_cast<unsigned long>(ms) > allowed_ms) found += line + "\n";
    }
    return found;
}

// The scheduler's starvation warnings ("callback <name> ran <n> ms") in a daemon's captured
// output and in the log files it keeps under its system root (log file and RAM log with their
// rotated generations); one line per warning, with the file it came from. Warnings of at most
// allowed_ms are left out.
inline std::string starvation_reports(const std::string &root, const std::string &output_file,
                                      unsigned long allowed_ms = 0)
{
    std::vector<std::string> files;
    if (!output_file.empty()) files.push_back(output_file);
    for (const char *dir : {"/var/log", "/mnt/flash1"}) {
        std::string d = root + dir;
        if (DIR *dp = opendir(d.c_str())) {
            while (struct dirent *e = readdir(dp))
                if (e->d_type == DT_REG) files.push_back(d + "/" + e->d_name);
            closedir(dp);
        }
    }
    std::string found;
    for (const std::string &f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            long ms = starvation_ms(line);
            if (ms >= 0 && static_cast<unsigned long>(ms) > allowed_ms)
                found += f + ": " + line + "\n";
        }
    }
    return found;
}

// One command on a simulator's control connection fd (in: what was read and not used yet): its
// answer lines, the last being "ok ..." or "err ..." ("err no answer" when none came in time).
inline std::vector<std::string> control_command(int fd, std::string &in, const std::string &line)
{
    std::vector<std::string> lines;
    write_all(fd, line + "\n");
    bool answered = false;
    testwait::until(
        [&] {
            size_t nl;
            while ((nl = in.find('\n')) != std::string::npos) {
                lines.push_back(in.substr(0, nl));
                in.erase(0, nl + 1);
                if (lines.back().rfind("ok", 0) == 0 || lines.back().rfind("err", 0) == 0)
                    return answered = true;
            }
            if (!testwait::readable(fd)) return false;
            char buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) in.append(buf, size_t(r));
            return r <= 0;
        },
        2 * kTimeoutMs, 0);
    if (!answered) lines.push_back("err no answer");
    return lines;
}

// A simulator process and its control connection. The control socket is made last, so once
// it answers the simulator is ready.
class sim_process {
public:
    sim_process() = default;
    sim_process(const sim_process &) = delete;
    sim_process &operator=(const sim_process &) = delete;
    ~sim_process() { stop(); }

    // Starts bin with args and connects to ctl_path; false (with a test failure) when either
    // does not happen within the time-out.
    bool start(const std::string &bin, const std::vector<std::string> &args,
               const std::string &ctl_path)
    {
        if (access(bin.c_str(), X_OK) != 0) {
            ADD_FAILURE() << bin << " is not built";
            return false;
        }
        std::vector<char *> argv{const_cast<char *>(bin.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies must not leave its simulator holding CTest's pipes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start " << bin;
            pid_ = -1;
            return false;
        }
        testwait::until([&] { return (ctl_ = connect_unix(ctl_path)) >= 0; }, kTimeoutMs, 5);
        if (ctl_ < 0) ADD_FAILURE() << bin << " did not come up";
        return ctl_ >= 0;
    }

    // Ends the simulator with SIGTERM; its exit status (-1 when it was not running).
    int stop()
    {
        if (ctl_ >= 0) close(ctl_);
        ctl_ = -1;
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // One control command; its lines, the last being "ok ..." or "err ...".
    std::vector<std::string> ctl(const std::string &line)
    {
        if (ctl_ < 0) return {"err not running"};
        return control_command(ctl_, in_, line);
    }

    // Runs a command that must answer a bare "ok".
    void ok(const std::string &line) { EXPECT_EQ(ctl(line).back(), "ok") << line; }

    // Repeats control command line until its answer (its lines, each ending in a newline) holds
    // every one of texts: that answer (the last one when the deadline passed first).
    std::string ctl_until(const std::string &line, std::initializer_list<std::string> texts)
    {
        return read_until(
            [&] {
                std::string all;
                for (const std::string &l : ctl(line)) all += l + "\n";
                return all;
            },
            texts);
    }

    // The next record line containing text, "" when none comes in time.
    std::string wait_line(const std::string &text)
    {
        std::vector<std::string> r = ctl("wait " + std::to_string(kTimeoutMs) + " " + text);
        return r.size() == 2 && r[1] == "ok" ? r[0] : "";
    }

private:
    pid_t pid_ = -1;
    int ctl_ = -1;
    std::string in_;
};

// Waits until a daemon has handled every message the simulated interface daemon sent it before:
// a daemon echoes a link's deletion (type 118) only once it read the messages ahead of it on the
// same connection, so a scratch link added and deleted is a barrier. `run` keeps the loop of a
// daemon that runs in the test's own process going meanwhile. A fresh ifindex per call.
inline bool ifmd_handled(sim_process &ifmd, const std::function<void()> &run = {})
{
    static unsigned next = 0;
    const std::string ifindex = std::to_string(4000000 + next++);
    ifmd.ctl("link-add " + ifindex + " name=barrier" + ifindex);
    ifmd.ctl("link-delete " + ifindex);
    return testwait::until([&] {
        if (run) run();
        for (const std::string &l : ifmd.ctl("record"))
            if (l.rfind("msg ", 0) == 0 && l.find(" type=118 ") != std::string::npos &&
                l.find(" ifindex=" + ifindex + " ") != std::string::npos)
                return true;
        return false;
    });
}

}  // namespace simtest
