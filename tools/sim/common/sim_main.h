// Start-up and the poll() loop shared by the simulators' main programs: the common options
// (--root, --record, --control, --interactive, --help), the record file, the listeners and one
// loop over the signal pipe, the simulator's own descriptors and the control connections.
#pragma once

#include <poll.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/sim/common/sim_control.h"

namespace simcommon {

struct sim_options {
    std::string record_path;
    std::string control_path;  // "" for the simulator's default under the root
    bool interactive = false;
};

// An option of one simulator beyond the common ones: --name VALUE (or -short VALUE).
struct extra_option {
    const char *name;
    char short_name;
    std::string *value;
};

// Parses the command line: --root sets OVRA_SYSROOT. Returns -1 to go on, else the exit status:
// 0 after --help (usage, then help_more when set, on standard output), 2 after a usage error.
int parse_options(int argc, char **argv, const char *usage, const char *help_more,
                  std::initializer_list<extra_option> extra, sim_options *out);

// Opens the record file (truncated, mode 0600: it holds what was typed) when path is set; false,
// with the reason printed, if not.
bool open_record(record_log &record, const std::string &path, const char *prog);

// A listening socket and its resolved path, unlinked again at exit.
struct listener {
    int fd = -1;
    std::string path;
};

// Listens on each path in order (the control socket last: once it accepts connections the
// simulator is ready); false at the first that fails.
bool listen_all(std::vector<listener *> listeners, const char *prog);
// Closes and unlinks the listeners that were opened.
void close_listeners(std::initializer_list<listener *> listeners);

// Accepts a control connection on listen_fd; what names it in a "refused" record line.
void accept_control(control &ctl, int listen_fd, const std::string &what);

// Adds standard input as a control connection and says so on standard error.
void start_interactive(control &ctl, const char *prog, const std::string &control_path);

// The descriptors of one poll() pass and what to do when each is ready.
class poll_set {
public:
    void add(int fd, short events, std::function<void(short revents)> ready);
    // A peer connection: reads wanted always, writes while out holds bytes.
    void add_conn(int fd, const std::string &out, std::function<void(short revents)> ready)
    {
        add(fd, short(POLLIN | (out.empty() ? 0 : POLLOUT)), std::move(ready));
    }

private:
    friend void poll_loop(control &ctl, int signal_fd, const char *prog,
                          const std::function<void(poll_set &)> &add,
                          const std::function<void()> &after);
    std::vector<pollfd> pfds_;
    std::vector<std::function<void(short)>> ready_;
};

// Runs until *ctl.quit: each pass polls the signal pipe (readable: quit), what add() adds, in
// that order, then the control connections; due waits are resolved before and after the pass,
// then after() runs (flushes, sweeps of the simulator's connections) and the closed control
// connections are swept.
void poll_loop(control &ctl, int signal_fd, const char *prog,
               const std::function<void(poll_set &)> &add, const std::function<void()> &after);

}  // namespace simcommon
