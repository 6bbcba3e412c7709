// The DHCP client's programs: udhcpc in the background on the client's interface (launched as a
// job's step, the loop never waiting for its exec), and the provisioning child that downloads and
// installs what the lease named.
#include "sysmd/provision/pal_dhcpc.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/pal_reload.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_reload.h"
#include "sysmd/sysm_root.h"

namespace {

uint16_t vlan_of(const interface *ifp)
{
    return static_cast<uint16_t>(strlen(ifp->name) > 6 ? atoi(ifp->name + 6) : 0);
}

// A start of udhcpc whose child is being made; its job's next step holds it, so a job dropped
// meanwhile leaves nothing here.
struct client_start {
    uint16_t vlan;
    bool stopped;  // a stop came meanwhile
};

std::vector<std::weak_ptr<client_start>> &starts()
{
    static std::vector<std::weak_ptr<client_start>> list;
    return list;
}

void forget(const client_start *start)
{
    auto &l = starts();
    l.erase(std::remove_if(l.begin(), l.end(),
                           [start](const auto &w) {
                               auto s = w.lock();
                               return s == nullptr || s.get() == start;
                           }),
            l.end());
}

}  // namespace

// The provisioning child: downloads and installs, releases the lock, reboots on success unless
// stopped, tells the daemon with SIGHUP and ends.
[[noreturn]] void pal_ztp_child(sysm_dhcpc *d, pid_t daemon)
{
    // Its own process group, so that a client stop ends this child's transfer and nothing else;
    // the child itself outlives that signal and reports the failed step.
    setpgid(0, 0);
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGUSR1}) signal(sig, SIG_DFL);
    signal(SIGTERM, SIG_IGN);
    lib_globals *g = sysm_lib_globals();
    bool ok = false;
    zlog_critical(g, "ZTP start downloading config");
    int rc = sysm_hook.ztp_download(d->address, d->credentials, d->scheme, d->server, d->directory,
                                    d->config);
    if (rc != 0) {
        zlog_critical(g, "ZTP download config failed. Stop ZTP");
    } else {
        zlog_critical(g, "ZTP download config success");
        ok = true;
    }
    if (ok && d->bootrom[0] != '\0') {
        zlog_critical(g, "ZTP start downloading bootrom. Don't power off switch");
        rc = sysm_hook.ztp_download(d->address, d->credentials, d->scheme, d->server, d->directory,
                                    d->bootrom);
        ok = rc == 0;
        if (rc == REMOTE_MGMT_ERROR_INVALID_FLASH_CRC)
            zlog_critical(g, "ZTP upgrade bootrom failed (wrong CRC). Stop ZTP");
        else if (rc == REMOTE_MGMT_ERROR_INVALID_FLASH_TAIL)
            zlog_critical(g, "ZTP upgrade bootrom failed (wrong type). Stop ZTP");
        else if (rc == REMOTE_MGMT_ERROR_INVALID_LOADER_PLATFORM)
            zlog_critical(g, "ZTP upgrade bootrom failed (wrong platform). Stop ZTP");
        else if (rc != 0)
            zlog_critical(g, "ZTP download bootrom failed. Stop ZTP");
        else
            zlog_critical(g, "ZTP download bootrom success");
    }
    if (ok && d->firmware[0] != '\0') {
        zlog_critical(g, "ZTP start downloading firmware. Don't power off switch");
        rc = sysm_hook.ztp_download(d->address, d->credentials, d->scheme, d->server, d->directory,
                                    d->firmware);
        ok = rc == 0;
        if (rc == REMOTE_MGMT_ERROR_FWTOOL_PARSE || rc == REMOTE_MGMT_ERROR_FWTOOL_INVALID_HDR ||
            rc == REMOTE_MGMT_ERROR_FWTOOL_INVALID_CRC)
            zlog_critical(g, "ZTP upgrade firmware failed (wrong CRC/type). Stop ZTP");
        else if (rc != 0)
            zlog_critical(g, "ZTP download firmware failed. Stop ZTP");
        else
            zlog_critical(g, "ZTP download firmware success");
    }
    sysm_hook.copy_lock_set(0);
    if (ok) {
        zlog_critical(g, "ZTP successfully finished");
        if (*d->ztp_stop != 1 && *d->ztp_active == 1) pal_system_reboot();
    }
    kill(daemon, SIGHUP);
    _exit(0);
}

void sysm_dhcp_client_start(sysm_job *job, interface *ifp,
                            std::function<void(sysm_job *job, int code)> done)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr || ifp == nullptr) return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
    uint16_t vlan = vlan_of(ifp);
    if (hal_dhcp_client_hw_set(vlan, 1) < 0) return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
    std::vector<std::string> args = {pal_sysroot(SYSM_UDHCPC_PATH)};
    if (*d->ztp_active)
        for (const char *a : {"-t", "4", "-T", "20", "-n", "-O", "tftp", "-O", "bootfile"})
            args.emplace_back(a);
    for (const char *a :
         {"-O", "subnet", "-O", "router", "-O", "broadcast", "-O", "125", "-R", "-o", "-i"})
        args.emplace_back(a);
    args.emplace_back(ifp->name);
    if (d->vendor_class[0] != '\0') {
        args.emplace_back("-V");
        args.emplace_back(d->vendor_class);
    }
    // In the foreground: the pid started here stays the client's, so the stop reaches it.
    args.emplace_back("-f");
    auto start = std::make_shared<client_start>();
    start->vlan = vlan;
    starts().push_back(start);
    sysm_job_launch(job, args, [start, done](sysm_job *job, int pid, const std::string &) {
        forget(start.get());
        sysm_dhcpc *d = sysm_dhcpc_get();
        if (pid <= 0) {
            hal_dhcp_client_hw_set(start->vlan, 0);
            return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
        }
        if (d == nullptr) {  // the module ended meanwhile
            kill(pid, SIGTERM);
            return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
        }
        if (start->stopped) {
            // Started, then stopped: the stop's end happens now (a start after the stop may
            // have made the client's pid already).
            kill(pid, SIGTERM);
        } else {
            d->udhcpc_pid = pid;
            d->running = 1;
            *d->ztp_stop = 0;
        }
        done(job, 0);
    });
}

bool sysm_dhcp_client_starting()
{
    auto &l = starts();
    l.erase(std::remove_if(l.begin(), l.end(), [](const auto &w) { return w.expired(); }), l.end());
    return !l.empty();
}

int sysm_dhcp_client_stop(interface *ifp)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr || ifp == nullptr) return SYSM_API_ERR_DHCPC_STOP_FAIL;
    // Only the ZTP child's transfer: the child leads its own process group and ignores SIGTERM.
    if (d->ztp_child > 0) kill(-d->ztp_child, SIGTERM);
    if (hal_dhcp_client_hw_set(vlan_of(ifp), 0) < 0) return SYSM_API_ERR_DHCPC_STOP_FAIL;
    // A client whose child is still being made is stopped as soon as it is.
    for (const auto &w : starts())
        if (auto start = w.lock()) start->stopped = true;
    bool running = d->udhcpc_pid > 0 && pal_background_running(d->udhcpc_pid);
    if (running && kill(d->udhcpc_pid, SIGTERM) != 0) return SYSM_API_ERR_DHCPC_STOP_FAIL;
    d->running = 0;
    return 0;
}
