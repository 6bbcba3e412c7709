// Start-up and the poll() loop shared by the simulators' main programs.
#include "tools/sim/common/sim_main.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_io.h"

namespace simcommon {

// Common and extra options are merged into one long and one short table, so a single getopt_long()
// pass reads both. The switch sees the common letters first, so an extra option's short_name must
// not be one of r, o, c, i or h.
int parse_options(int argc, char **argv, const char *usage, const char *help_more,
                  std::initializer_list<extra_option> extra, sim_options *out)
{
    std::vector<struct option> longopts = {{"root", required_argument, nullptr, 'r'},
                                           {"record", required_argument, nullptr, 'o'},
                                           {"control", required_argument, nullptr, 'c'},
                                           {"interactive", no_argument, nullptr, 'i'},
                                           {"help", no_argument, nullptr, 'h'}};
    std::string shortopts = "r:o:c:ih";
    for (const extra_option &e : extra) {
        longopts.push_back({e.name, required_argument, nullptr, e.short_name});
        shortopts += e.short_name;
        shortopts += ':';
    }
    // getopt_long() finds the end of the table by an all-zero entry, so this has to follow the
    // extras.
    longopts.push_back({nullptr, 0, nullptr, 0});
    int opt;
    while ((opt = getopt_long(argc, argv, shortopts.c_str(), longopts.data(), nullptr)) != -1) {
        switch (opt) {
            case 'r':
                setenv("OVRA_SYSROOT", optarg, 1);
                continue;
            case 'o':
                out->record_path = optarg;
                continue;
            case 'c':
                out->control_path = optarg;
                continue;
            case 'i':
                out->interactive = true;
                continue;
            case 'h':
                std::fputs(usage, stdout);
                if (help_more) std::fputs(help_more, stdout);
                return 0;
            default:
                break;
        }
        // Only letters outside the common set get here. An unknown option or a missing value comes
        // back as '?', matches no extra and ends as a usage error.
        const extra_option *e = nullptr;
        for (const extra_option &x : extra)
            if (x.short_name == opt) e = &x;
        if (e == nullptr) {
            std::fputs(usage, stderr);
            return 2;
        }
        *e->value = optarg;
    }
    // Words left after the options, such as "foo" in "--root /x foo", are refused.
    if (optind != argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

bool open_record(record_log &record, const std::string &path, const char *prog)
{
    if (path.empty()) return true;
    // The record holds what was typed, secrets included: readable by its owner only, also when
    // the file was there before.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open() counts only for a file it creates; fchmod() covers an older one.
    // Once fdopen() succeeds the stream owns the descriptor, so only the failure path closes it
    // directly.
    if (fd >= 0 && fchmod(fd, 0600) == 0 && (record.file = fdopen(fd, "w")) != nullptr) return true;
    // Printed before close(), which could overwrite errno.
    std::fprintf(stderr, "%s: cannot write %s: %s\n", prog, path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
}

bool listen_all(std::vector<listener *> listeners, const char *prog)
{
    for (listener *l : listeners)
        if ((l->fd = listen_unix(l->path, prog)) < 0) return false;
    return true;
}

void close_listeners(std::initializer_list<listener *> listeners)
{
    for (listener *l : listeners) {
        // A listener that never opened made no socket, so its path must not be unlinked.
        if (l->fd < 0) continue;
        close(l->fd);
        unlink(l->path.c_str());
        l->fd = -1;
    }
}

void accept_control(control &ctl, int listen_fd, const std::string &what)
{
    int fd = accept_checked(listen_fd, *ctl.record, what);
    if (fd >= 0) control_add(ctl, fd);
}

void start_interactive(control &ctl, const char *prog, const std::string &control_path)
{
    control_add_stdio(ctl);
    std::fprintf(stderr, "%s: ready under '%s', control %s ('help' for commands)\n", prog,
                 pal_sysroot_dir(), control_path.c_str());
}

void poll_set::add(int fd, short events, std::function<void(short revents)> ready)
{
    // Both vectors grow together: poll_loop() uses one index for a descriptor and its handler.
    pfds_.push_back({fd, events, 0});
    ready_.push_back(std::move(ready));
}

void poll_loop(control &ctl, int signal_fd, const char *prog,
               const std::function<void(poll_set &)> &add, const std::function<void()> &after)
{
    while (!*ctl.quit) {
        // The set is rebuilt on each pass, since connections, their wanted events and their queues
        // change in between.
        poll_set ps;
        ps.add(signal_fd, POLLIN, [&ctl](short) { *ctl.quit = true; });
        add(ps);
        for (auto &c : ctl.conns) {
            // A control connection with a wait pending reads nothing more until it resolves.
            short ev = c->waiting ? 0 : POLLIN;
            if (!c->stdio && !c->out.empty()) ev |= POLLOUT;
            ctl_conn *cp = c.get();
            ps.add(c->in_fd, ev, [&ctl, cp](short re) {
                if (re & POLLOUT) control_flush(*cp);
                if (re & (POLLIN | POLLHUP | POLLERR)) control_read(ctl, *cp);
            });
        }
        int timeout = control_waits(ctl, now_ms());
        // Quit may have been set since the loop test; poll() could then sleep with nothing left to
        // do.
        if (*ctl.quit) break;
        int n = poll(ps.pfds_.data(), ps.pfds_.size(), timeout);
        // A poll() interrupted by a signal is no failure: the handlers are skipped through n > 0
        // and the rest of the pass runs as usual.
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: poll: %s\n", prog, std::strerror(errno));
            break;
        }
        for (size_t i = 0; n > 0 && i < ps.pfds_.size(); i++)
            if (ps.pfds_[i].revents != 0) ps.ready_[i](ps.pfds_[i].revents);
        control_waits(ctl, now_ms());
        // Simulators drop closed connections here and not in a handler, because handlers later in
        // the same pass still hold plain pointers to them.
        after();
        control_sweep(ctl);
    }
}

}  // namespace simcommon
