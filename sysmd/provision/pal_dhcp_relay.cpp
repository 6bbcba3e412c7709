// The DHCP relay's programs: the dhcrelay command lines (IPv4 and "-6"), their restarts through
// the relay's pid file, and the wait for a started relay's pid file.
#include "sysmd/provision/pal_dhcp_relay.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/thread/thread.h"
#include "platform/pidfile.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_proc.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

const char *relay_name(const interface *ifp)
{
    return ifp->name2[0] != '\0' ? ifp->name2 : ifp->name;
}

bool has_ipv4(const interface *ifp)
{
    for (connected *c = ifp->ifc_ipv4; c != nullptr; c = c->next)
        if (c->address != nullptr && c->address->family == AF_PREFIX_INET) return true;
    return false;
}

list *if_list()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr ? g->ifm.if_list : nullptr;
}

bool is_link_local(const uint8_t *a)
{
    return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

// ---- the wait for a started relay's pid file (its outcome is only logged) ----

// A restart asked for while the relay started last has not yet written its pid file would find
// nothing to signal and leave that relay running beside the next one: such a restart is held
// and runs once, with the settings of that moment, when the wait ends.
struct pid_wait {
    const char *path;
    int checks;
    thread *t;
    bool held;           // a restart waits for this wait's end
    uint32_t held_info;  // the IPv4 restart's information-option setting, from its last request
};
pid_wait waits[2] = {{SYSM_DHCRELAY_PID_FILE, 0, nullptr, false, 0},
                     {SYSM_DHCRELAY6_PID_FILE, 0, nullptr, false, 0}};

bool pid_file_has_data(const char *path)
{
    FILE *f = std::fopen(pal_sysroot(path).c_str(), "re");
    if (f == nullptr) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    return c != EOF;
}

void held_restart_run(pid_wait *w)
{
    if (!w->held) return;
    w->held = false;
    int rc = w == &waits[0] ? sysm_dhcrelay_restart(w->held_info) : sysm_dhcrelay6_restart();
    if (rc != 0)
        zlog_error(sysm_lib_globals(), "deferred restart of the relay of %s failed", w->path);
}

int pid_wait_timer(thread *t)
{
    auto *w = static_cast<pid_wait *>(t->arg);
    w->t = nullptr;
    if (pid_file_has_data(w->path)) {
        held_restart_run(w);
        return 0;
    }
    if (++w->checks >= SYSM_DHCRELAY_PID_CHECKS) {
        zlog_debug(sysm_lib_globals(), "%s not written by the relay", w->path);
        held_restart_run(w);
        return 0;
    }
    w->t = thread_add_timer_timeval(sysm_lib_globals(), pid_wait_timer, w, 0,
                                    SYSM_DHCRELAY_PID_POLL_MS * 1000);
    return 0;
}

void pid_wait_start(pid_wait *w)
{
    if (w->t != nullptr) thread_cancel(w->t);
    w->checks = 0;
    w->t = nullptr;
    if (sysm_lib_globals() == nullptr) return;
    w->t = thread_add_timer_timeval(sysm_lib_globals(), pid_wait_timer, w, 0,
                                    SYSM_DHCRELAY_PID_POLL_MS * 1000);
}

// Whether the restart is held behind a pending wait (then it is noted, with info for IPv4).
bool held_behind_wait(pid_wait *w, uint32_t info)
{
    if (w->t == nullptr) return false;
    w->held = true;
    w->held_info = info;
    return true;
}

}  // namespace

void pal_dhcrelay_waits_cancel()
{
    for (pid_wait &w : waits) {
        if (w.t != nullptr) thread_cancel(w.t);
        w.t = nullptr;
        w.held = false;
    }
}

int pal_dhcrelay_stop_all()
{
    // "killall -9 dhcrelay", natively: a failure is a relay found that could not be signalled.
    size_t found = pal_proc_pids("dhcrelay").size();
    return found != 0 && pal_proc_kill(SYSM_DHCRELAY_PROGRAM, SIGKILL) == 0
               ? SYSM_API_ERR_DHCRELAY_STOP_FAILED
               : 0;
}

std::vector<std::string> sysm_dhcrelay_args(uint32_t info)
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCRELAY_PROGRAM)};
    bool servers = relay->servers->count != 0;
    if (info && servers) args.insert(args.end(), {"-a", "-m", "forward"});
    if (servers && if_list() != nullptr)
        for (list_node *n = if_list()->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            if (ifp->hw_type == SYSM_IF_TYPE_VLAN && has_ipv4(ifp))
                args.insert(args.end(), {"-iu", relay_name(ifp)});
        }
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        if (has_ipv4(ifp)) args.insert(args.end(), {"-i", relay_name(ifp)});
    }
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &static_cast<prefix_ipv4 *>(n->data)->addr, text, sizeof text);
        args.emplace_back(text);
    }
    return args;
}

int sysm_dhcrelay_restart(uint32_t info)
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    if (relay == nullptr || held_behind_wait(&waits[0], info)) return 0;
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    if (relay->servers->count == 0) return 0;
    if (pal_run_background(sysm_dhcrelay_args(info)) < 0) return RESULT_ERROR;
    pid_wait_start(&waits[0]);
    return 0;
}

bool sysm_if_has_global_ipv6(const interface *ifp)
{
    static const uint8_t zero[16] = {},
                         loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (connected *c = ifp->ifc_ipv6; c != nullptr; c = c->next) {
        if (c->address == nullptr || c->address->family != AF_PREFIX_INET6) continue;
        const uint8_t *a = c->address->addr;
        if (is_link_local(a) || std::memcmp(a, zero, 16) == 0 || std::memcmp(a, loopback, 16) == 0)
            continue;
        return true;
    }
    return false;
}

std::vector<std::string> sysm_dhcrelay6_args(bool *complete)
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCRELAY_PROGRAM), "-6"};
    *complete = true;
    list *ifs = if_list();
    std::vector<bool> found(relay->servers6->count, false);
    auto upper = [](const std::string &server, const char *ifname) {
        return server + "%" + std::string(ifname).substr(0, IFNAMSIZ - 1);
    };
    for (list_node *n = ifs != nullptr ? ifs->head : nullptr; n != nullptr; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        args.insert(args.end(), {"-l", relay_name(ifp)});
        list_node *sn = relay->servers6->head, *in = relay->servers6_if->head;
        for (size_t k = 0; sn != nullptr;
             sn = sn->next, in = in != nullptr ? in->next : nullptr, k++) {
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, static_cast<prefix *>(sn->data)->addr, text, sizeof text);
            const char *out_if = in != nullptr ? static_cast<const char *>(in->data) : nullptr;
            if (out_if != nullptr && *out_if != '\0' && std::strcmp(out_if, relay_name(ifp)) != 0) {
                if (ifp->layer == 0 && sysm_if_has_global_ipv6(ifp) && if_is_running(ifp)) {
                    args.insert(args.end(), {"-u", upper(text, out_if)});
                    found[k] = true;
                }
                continue;
            }
            for (list_node *o = ifs->head; o != nullptr; o = o->next) {
                auto *up = static_cast<interface *>(o->data);
                if (up == ifp || up->hw_type == SYSM_IF_TYPE_14 || up->layer == 1 ||
                    !sysm_if_has_global_ipv6(up) || !if_is_running(up) ||
                    std::strncmp(up->name, "lo", 2) == 0)
                    continue;
                args.insert(args.end(), {"-u", upper(text, relay_name(up))});
                found[k] = true;
            }
        }
    }
    for (bool f : found)
        if (!f) *complete = false;
    return args;
}

int sysm_dhcrelay6_restart()
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    if (relay == nullptr || held_behind_wait(&waits[1], 0)) return 0;
    if (relay->servers6->count == 0) {
        pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM);
        return 0;
    }
    bool complete = false;
    std::vector<std::string> args = sysm_dhcrelay6_args(&complete);
    if (!complete) return 0;  // a server without an upper interface: nothing is started
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    if (pal_run_background(args) < 0) return RESULT_ERROR;
    pid_wait_start(&waits[1]);
    return 0;
}

bool sysm_dhcrelay_pid_waiting(bool ipv6)
{
    return waits[ipv6 ? 1 : 0].t != nullptr;
}
