// sim_ifmd: a simulated interface daemon for tests and hand runs. It serves "/tmp/.ifmdserv"
// under the system root from one poll() loop, driven by a control socket.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"
#include "tools/sim/ifmd/ifmd_sim.h"

namespace simifmd {
namespace {

// Runs the simulator as one process around a single poll loop. main parses the options and run
// sets up the state, reads the topology, opens the record and then the sockets. From there the
// loop's callbacks accept daemons, move bytes on their connections and take control clients, all
// sharing one sim_state. Connections belong to s.conns; one marked closed stays there until sweep
// closes its descriptor and drops it.
const char kUsage[] =
    "usage: sim_ifmd [--root DIR] [--topology FILE] [--record FILE] [--control PATH]\n"
    "                [--interactive]\n"
    "Serves /tmp/.ifmdserv under the system root (--root, else $OVRA_SYSROOT) as the interface\n"
    "daemon: answers each Service Request (by default granting what was asked), announces the\n"
    "topology, answers the device-name (395) and 802.1X-mode (400) requests, and records every\n"
    "message, one line each:\n"
    "  msg|sent conn=N proto=P type=T id=I vr=V vrf=F len=L [decoded fields] body=HEX\n"
    "  (msg: received, sent: sent; proto is the daemon's protocol id, - before its request)\n"
    "and open, eof, bad (the connection is closed: a length below 16 or above 4096, a short\n"
    "Service Request), held, drop, raw, refused, listen, restart lines, and drained (the last\n"
    "byte of output the daemon had to make room for was written; at_ms= when) lines.\n"
    "  --root DIR       system root (sets OVRA_SYSROOT)\n"
    "  --topology FILE  topology to announce (format below)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_ifmd_ctl under the root); it is made\n"
    "                   last, so once it accepts connections the simulator is ready\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n"
    "SIGTERM or SIGINT ends it cleanly.\n\n";

void accept_daemon(sim_state &s)
{
    int fd = simcommon::accept_checked(s.listen_fd, s.record, "/tmp/.ifmdserv");
    // A negative descriptor means there is no connection to add, and the simulator carries on.
    if (fd < 0) return;
    auto c = std::make_unique<ifmd_conn>();
    c->fd = fd;
    // The counter only goes up here, so a number in the record is not given to a later connection.
    // It is set before the "open" line, which is written while c still owns the object.
    c->num = s.next_num++;
    sim_record(s, "open " + conn_prefix(*c));
    s.conns.push_back(std::move(c));
}

void sweep(sim_state &s)
{
    // The predicate also closes the descriptor. That is sound because erase_if applies it exactly
    // once to each element.
    std::erase_if(s.conns, [](const std::unique_ptr<ifmd_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
}

}  // namespace

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const std::string &topology_path, const simcommon::sim_options &o)
{
    simcommon::listener control{
        -1, o.control_path.empty() ? pal_sysroot("/tmp/.sim_ifmd_ctl") : o.control_path};

    sim_state s;
    sim_control_init(s);
    if (!topology_path.empty()) {
        std::string err = topo_load(s.topo, topology_path);
        // A bad topology ends the run with status 2 before any socket is made; later setup
        // failures give 1.
        if (!err.empty()) {
            std::fprintf(stderr, "sim_ifmd: %s\n", err.c_str());
            return 2;
        }
    }
    if (!simcommon::open_record(s.record, o.record_path, "sim_ifmd")) return 1;
    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_ifmd: pipe2");
        return 1;
    }

    s.listen_path = pal_sysroot("/tmp/.ifmdserv");
    int status = 0;
    // The || stops at the first failure, so the control socket is not opened if the daemon socket
    // could not be. A failure falls through to the common cleanup below instead of returning.
    if (!sim_listen(s, true) || !simcommon::listen_all({&control}, "sim_ifmd"))  // last: "ready"
        status = 1;

    if (status == 0) {
        if (o.interactive) simcommon::start_interactive(s.ctl, "sim_ifmd", control.path);
        auto add = [&](simcommon::poll_set &ps) {
            if (s.listen_fd >= 0)
                ps.add(s.listen_fd, POLLIN, [&](short) {
                    if (s.listen_fd >= 0) accept_daemon(s);  // "listen off" may have run
                });
            ps.add(control.fd, POLLIN,
                   [&](short) { simcommon::accept_control(s.ctl, control.fd, control.path); });
            // POLLOUT is requested only while output is waiting, as an idle socket is nearly
            // always writable and would make the loop spin. POLLIN is left out while the
            // connection is backed up, so no more input is taken until output drains. The callback
            // keeps the raw pointer, which stays valid when accept_daemon grows s.conns but not
            // after sweep erases the entry.
            for (auto &c : s.conns)
                ps.add(
                    c->fd,
                    short((sim_conn_backed_up(*c) ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT)),
                    [&s, c = c.get()](short re) {
                        if (re & POLLOUT) sim_conn_flush(s, *c);
                        // poll reports POLLHUP and POLLERR even when not requested, so a lost peer
                        // is noticed on a connection whose POLLIN is off.
                        if (re & (POLLIN | POLLHUP | POLLERR)) sim_conn_read(s, *c);
                    });
        };
        simcommon::poll_loop(s.ctl, signal_fd, "sim_ifmd", add, [&] { sweep(s); });
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    // Entries already swept are gone from the list, so no descriptor is closed twice.
    for (auto &c : s.conns) close(c->fd);
    sim_listen(s, false);
    simcommon::close_listeners({&control});
    // The file is closed last because the calls above still work on the state that holds the
    // record. It is null when no record file is open.
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace simifmd

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    std::string topology_path;
    int rc = simcommon::parse_options(argc, argv, simifmd::kUsage, simifmd::kTopologyHelp,
                                      {{"topology", 't', &topology_path}}, &o);
    // A result of zero or more is the exit status to end with; a negative one means the simulator
    // should run.
    if (rc >= 0) return rc;
    return simifmd::run(topology_path, o);
}
