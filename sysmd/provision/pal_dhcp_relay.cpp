// The DHCP relay's programs: the dhcrelay command lines (IPv4 and "-6") and their restarts as
// jobs: a burst of changes restarts each relay once, through the pid file of the relay started
// last, after a wait for a started relay's pid file.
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
#include "platform/file_read.h"
#include "platform/pidfile.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/pal_proc.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_job.h"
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

// ---- the restarts, as jobs ----

// The IPv4 restart's information-option setting, from its last request.
uint32_t restart_info;

void pid_file_wait(sysm_job *job, const char *path);

// Each runs on the loop, with the settings of that moment: stops the running relay and gives the
// arguments of the new one (none: nothing to start); 0, or RESULT_ERROR when the stop fails.
int restart4_now(std::vector<std::string> *start)
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    if (relay == nullptr) return 0;
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    if (relay->servers->count == 0) return 0;
    *start = sysm_dhcrelay_args(restart_info);
    return 0;
}

int restart6_now(std::vector<std::string> *start)
{
    const sysm_dhcp_relay *relay = sysm_dhcp_relay_get();
    if (relay == nullptr) return 0;
    if (relay->servers6->count == 0) {
        pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM);
        return 0;
    }
    bool complete = false;
    std::vector<std::string> args = sysm_dhcrelay6_args(&complete);
    if (!complete) return 0;  // a server without an upper interface: nothing is started
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    *start = std::move(args);
    return 0;
}

// The restart's steps: the stop, the new relay launched (the loop never waits for its exec), then
// the wait for its pid file; a failure of either is logged.
void restart_run(sysm_job *job, const char *path, int (*now)(std::vector<std::string> *start))
{
    sysm_job_restart_reading(job);
    std::vector<std::string> start;
    int rc = now(&start);
    if (rc != 0 || start.empty()) {
        if (rc != 0) zlog_error(sysm_lib_globals(), "restart of the relay of %s failed", path);
        return sysm_job_finish(job, rc);
    }
    sysm_job_launch(job, start, [path](sysm_job *job, int pid, const std::string &) {
        if (pid < 0) {
            zlog_error(sysm_lib_globals(), "restart of the relay of %s failed", path);
            return sysm_job_finish(job, RESULT_ERROR);
        }
        if (job->sync) return sysm_job_finish(job, 0);
        pid_file_wait(job, path);
    });
}

void restart4(sysm_job *job)
{
    restart_run(job, SYSM_DHCRELAY_PID_FILE, restart4_now);
}

void restart6(sysm_job *job)
{
    restart_run(job, SYSM_DHCRELAY6_PID_FILE, restart6_now);
}

// One restart of a relay at a time, so the next one finds the pid file of the relay this one
// started.
sysm_job_queue relay4_jobs = {.name = "DHCP Relay", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};
sysm_job_queue relay6_jobs = {.name = "DHCPv6 Relay", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

// Changes while a restart waits for quiet, or before its job read the settings, join it; one
// that comes while the relay it started has not written its pid file queues the next restart
// behind that wait.
sysm_job_restart relay4_restart = {
    &relay4_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, restart4, nullptr, 0, 0, nullptr, 0, 0,
    false};
sysm_job_restart relay6_restart = {
    &relay6_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, restart6, nullptr, 0, 0, nullptr, 0, 0,
    false};

bool pid_file_has_data(const char *path)
{
    FILE *f = pal_file_fopen_regular(pal_sysroot(path).c_str(), "re");
    if (f == nullptr) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    return c != EOF;
}

// A started relay writes its pid file, which the next restart signals it through: until it did
// (SYSM_DHCRELAY_PID_POLL_MS before each of at most SYSM_DHCRELAY_PID_CHECKS checks) the next
// restart waits. That the file never came is only logged.
void pid_file_wait(sysm_job *job, const char *path)
{
    sysm_job_wait(job, SYSM_DHCRELAY_PID_POLL_MS, [path](sysm_job *job, int, const std::string &) {
        sysm_job_poll(
            job, SYSM_DHCRELAY_PID_POLL_MS,
            (SYSM_DHCRELAY_PID_CHECKS - 1) * SYSM_DHCRELAY_PID_POLL_MS,
            [path](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
                done(job, pid_file_has_data(path));
            },
            [path](sysm_job *job, int status, const std::string &) {
                if (status != 0)
                    zlog_debug(sysm_lib_globals(), "%s not written by the relay", path);
                sysm_job_finish(job, 0);
            });
    });
}

}  // namespace

void pal_dhcrelay_waits_cancel()
{
    sysm_job_queue_cancel(&relay4_jobs);
    sysm_job_queue_cancel(&relay6_jobs);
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
    restart_info = info;
    return sysm_job_restart_request(&relay4_restart);
}

int sysm_dhcrelay_stop()
{
    // A relay started by a restart under way may not have written its pid file yet: one more
    // restart, finding no server, stops it through that file.
    if (sysm_job_queue_count(&relay4_jobs) != 0) sysm_job_restart_request(&relay4_restart);
    return pal_pidfile_hup_and_remove(SYSM_DHCRELAY_PID_FILE, SYSM_DHCRELAY_PROGRAM);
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
    return sysm_job_restart_request(&relay6_restart);
}

bool sysm_dhcrelay_pid_waiting(bool ipv6)
{
    return sysm_job_queue_count(ipv6 ? &relay6_jobs : &relay4_jobs) != 0;
}
