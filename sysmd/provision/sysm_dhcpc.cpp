// The DHCP client and ZTP: the module record, configuring the client on an interface, the vendor
// class, the lease results, the start of the provisioning child, its end and the retry (commands:
// sysm_dhcpc_cli.cpp; udhcpc and the child's work: pal_dhcpc.cpp).
#include "sysmd/provision/sysm_dhcpc.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_job.h"
#include "sysmd/provision/pal_dhcpc.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_serv_msg.h"
#include "sysmd/sysm_root.h"

sysm_job_queue sysm_dhcpc_jobs = {.name = "DHCP client",
                                  .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

namespace {

// The record also hangs here: the daemon frees its slot table at exit without calling module
// shutdowns, and the record stays reachable until the process ends.
sysm_dhcpc *dhcpc_record = nullptr;

ifmd_conn *ifmd()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr && g->ifmd != nullptr ? g->ifmd->conn : nullptr;
}

int send_state(sysm_dhcpc *d, interface *ifp, uint8_t enable)
{
    uint8_t name[16] = {};  // at most 15 characters: the field always ends in a NUL
    memcpy(name, ifp->name, strnlen(ifp->name, sizeof name - 1));
    return ifmd_send_dhcp_client_state(ifmd(), enable, *d->ztp_active, name);
}

int send_address(sysm_dhcpc *d)
{
    return ifmd_send_dhcp_client_address(ifmd(), *d->ztp_active, d->ifp->ifindex, d->address);
}

void ztp_failure(sysm_dhcpc *d, const char *text)
{
    (void)d;
    zlog_critical(sysm_lib_globals(), "%s", text);
    sysm_ztp_stop(false, sysm_ztp_after_failure);
}

// The model name as the vendor texts use it. 0, or SYSM_API_ERR_DHCPC_MODEL_NAME.
int model_name(char out[HAL_MODEL_NAME_SIZE])
{
    memset(out, 0, HAL_MODEL_NAME_SIZE);
    if (hal_model_name_get(out) != 0) return SYSM_API_ERR_DHCPC_MODEL_NAME;
    out[HAL_MODEL_NAME_SIZE - 1] = '\0';
    return 0;
}

// Both vendor texts "ORVEKNET " and the model name, the default identifier: what does not fit
// the field (a model name of 55 characters or more) is left out.
void vendor_default(sysm_dhcpc *d, const char *model)
{
    std::string text = std::string(SYSM_DHCPC_VENDOR) + " " + model;
    snprintf(d->vendor_class, sizeof d->vendor_class, "%s", text.c_str());
    snprintf(d->vendor_id, sizeof d->vendor_id, "%s", d->vendor_class);
    d->default_id = 1;
}

bool other_dhcp_role_on()
{
    return sysm_hook.dhcp_relay_on() || sysm_hook.dhcp_relay_no_l3_on() ||
           sysm_hook.dhcpd_enabled();
}

// The client's own starts (an interface-daemon request, ZTP's fallback and retry) run as jobs
// that nobody waits for, behind the stops on the client's queue: the loop goes on while udhcpc's
// child is made.
void own_job(sysm_job_fn run)
{
    sysm_job_submit_queued(&sysm_dhcpc_jobs, nullptr, std::move(run));
}

// Configures the client on "vlan0.1" (ztp: with ZTP), as the fallback and the retry of a failed
// provisioning do.
void configure_own(int ztp)
{
    own_job([ztp](sysm_job *job) {
        lib_globals *g = sysm_lib_globals();
        interface *ifp = g != nullptr ? if_lookup_by_name(&g->ifm, SYSM_ZTP_IF) : nullptr;
        sysm_dhcpc_configure(job, ifp, ztp, sysm_job_finish);
    });
}

// Provisioning step 6: the child. The copy lock is held and download running is set.
int ztp_fork_event(thread *t)
{
    auto *d = static_cast<sysm_dhcpc *>(t->arg);
    if (d != sysm_dhcpc_get() || *d->ztp_active != 1) {
        // ZTP was stopped before the child could start.
        d->download_running = 0;
        sysm_hook.copy_lock_set(0);
        return 0;
    }
    sysm_hook.firmware_platform_prefetch(d->firmware[0] != '\0');
    pid_t daemon = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        d->download_running = 0;
        sysm_hook.copy_lock_set(0);
        ztp_failure(d, "Failed to start download via ZTP");
        return 0;
    }
    if (pid == 0) pal_ztp_child(d, daemon);
    pal_background_register(pid);
    d->ztp_child = pid;
    return 0;
}

// Provisioning steps 1-6 in the daemon.
void ztp_provision(sysm_dhcpc *d, const sysm_dhcpc_result *r)
{
    lib_globals *g = sysm_lib_globals();
    d->server_recognised = 0;
    if (strlen(r->option125) >= 16 && (strncmp(r->option125, SYSM_ZTP_OPTION125_A, 16) == 0 ||
                                       strncmp(r->option125, SYSM_ZTP_OPTION125_B, 16) == 0))
        d->server_recognised = 1;
    static const uint8_t kZero[4] = {};
    bool server_known = memcmp(r->tftp_server, kZero, 4) != 0;
    d->server[0] = '\0';
    d->credentials[0] = '\0';
    if (server_known)
        snprintf(d->server, sizeof d->server, "%s", sysm_dhcpc_dotted(r->tftp_server).c_str());
    if (sysm_ztp_files_parse(d, r->files) != 0 ||
        sysm_ztp_url_parse(d, r->url, server_known) != 0) {
        ztp_failure(d, "ZTP DHCP options are incorrect. Stop ZTP");
        return;
    }
    zlog_critical(g, "ZTP DHCP options check success");
    if (sysm_hook.copy_lock_set(1) != 0) {
        ztp_failure(d, "Failed to start download, the copy task has worked");
        return;
    }
    // The fork runs in a callback of its own (a large process forks slowly); meanwhile the
    // download counts as running, so a second lease result does not provision again.
    d->download_running = 1;
    if (thread_add_timer_timeval(sysm_lib_globals(), ztp_fork_event, d, 0, 0) == nullptr) {
        d->download_running = 0;
        sysm_hook.copy_lock_set(0);
        ztp_failure(d, "Failed to start download via ZTP");
    }
}

// The end of a ZTP child, whether it said so with SIGHUP or was reaped without (killed,
// crashed): such a child never released the copy lock it was started under.
void ztp_child_end(sysm_dhcpc *d, bool reaped)
{
    d->ztp_child = 0;
    if (reaped) sysm_hook.copy_lock_set(0);
    uint8_t stopped = *d->ztp_stop;
    if (*d->ztp_active == 1)
        sysm_ztp_stop(false, stopped == 0 ? sysm_ztp_after_failure : std::function<void()>());
    d->download_running = 0;
}

}  // namespace

std::string sysm_dhcpc_dotted(const uint8_t a[4])
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof buf);
    return buf;
}

sysm_dhcpc *sysm_dhcpc_get()
{
    return sysm_gp != nullptr && sysm_gp->module_data != nullptr
               ? static_cast<sysm_dhcpc *>(sysm_gp->module_data->dhcpc)
               : nullptr;
}

bool sysm_dhcpc_configured()
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    return d != nullptr && d->ifp != nullptr;
}

bool sysm_ztp_running()
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    return d != nullptr && d->ztp_active != nullptr && *d->ztp_active == 1;
}

int sysm_dhcpc_init()
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    auto *d = static_cast<sysm_dhcpc *>(calloc(1, sizeof(sysm_dhcpc)));
    if (d == nullptr) return RESULT_ERROR;
    char model[HAL_MODEL_NAME_SIZE];
    if (model_name(model) != 0) {
        free(d);
        return RESULT_ERROR;
    }
    vendor_default(d, model);
    for (volatile uint8_t **byte : {&d->ztp_active, &d->ztp_stop}) {
        void *p = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            if (d->ztp_active != nullptr) munmap(const_cast<uint8_t *>(d->ztp_active), 1);
            free(d);
            return SYSM_API_MEMORY_ERROR;
        }
        *byte = static_cast<volatile uint8_t *>(p);
    }
    sysm_gp->module_data->dhcpc = d;
    dhcpc_record = d;
    sysm_dhcpc_cli_init(g);
    return 0;
}

int sysm_dhcpc_shutdown()
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return 0;
    sysm_job_queue_cancel(&sysm_dhcpc_jobs);
    if (d->running && d->udhcpc_pid > 0) kill(d->udhcpc_pid, SIGTERM);
    if (d->t_retry != nullptr) thread_cancel(d->t_retry);
    int rc = 0;
    for (volatile uint8_t *byte : {d->ztp_active, d->ztp_stop})
        if (byte != nullptr && munmap(const_cast<uint8_t *>(byte), 1) != 0)
            rc = SYSM_API_MEMORY_ERROR;
    free(d);
    sysm_gp->module_data->dhcpc = nullptr;
    dhcpc_record = nullptr;
    return rc;
}

void sysm_dhcpc_configure(sysm_job *job, interface *ifp, int ztp,
                          std::function<void(sysm_job *job, int code)> done)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
    d->server_recognised = 0;
    if (ifp == nullptr) return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
    *d->ztp_active = ztp ? 1 : 0;
    auto started = [ifp, ztp, done](sysm_job *job, int code) {
        sysm_dhcpc *d = sysm_dhcpc_get();
        if (d == nullptr) return done(job, SYSM_API_ERR_DHCPC_START_FAIL);
        if (code == 0) {
            d->ifp = ifp;
            ifp->flags |= SYSM_IF_DHCP_FLAG;
            if (send_state(d, ifp, 1) == 0) {
                if (ztp)
                    zlog_critical(sysm_lib_globals(),
                                  "ZTP started, trying to obtain ip-address via DHCP");
                return done(job, 0);
            }
        }
        sysm_dhcp_client_stop(ifp);
        ifp->flags &= ~SYSM_IF_DHCP_FLAG;
        d->ifp = nullptr;
        *d->ztp_active = 0;
        done(job, SYSM_API_ERR_DHCPC_START_FAIL);
    };
    if (!if_is_running(ifp)) return started(job, 0);
    sysm_dhcp_client_start(job, ifp, started);
}

void sysm_dhcpc_vendor_id_set(sysm_job *job, const char *tmpl,
                              std::function<void(sysm_job *job, int code)> done)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return done(job, RESULT_ERROR);
    char model[HAL_MODEL_NAME_SIZE];
    if (model_name(model) != 0) return done(job, SYSM_API_ERR_DHCPC_MODEL_NAME);
    if (tmpl != nullptr) {
        std::string out;
        for (const char *p = tmpl; *p != '\0'; p++) {
            if (p[0] == '%' && p[1] == 'v') {
                out += SYSM_DHCPC_VENDOR;
                p++;
            } else if (p[0] == '%' && p[1] == 'm') {
                out += model;
                p++;
            } else {
                out.push_back(*p);
            }
        }
        if (out.size() >= SYSM_DHCPC_VENDOR_MAX || strlen(tmpl) >= SYSM_DHCPC_VENDOR_MAX)
            return done(job, SYSM_API_ERR_DHCPC_VENDOR_ID_LEN);
        snprintf(d->vendor_id, sizeof d->vendor_id, "%s", tmpl);
        snprintf(d->vendor_class, sizeof d->vendor_class, "%s", out.c_str());
        d->default_id = 0;
    } else {
        vendor_default(d, model);
    }
    // A client whose child is still being made counts as running: it is restarted as well.
    interface *ifp = d->ifp;
    if (other_dhcp_role_on() || ifp == nullptr || (!d->running && !sysm_dhcp_client_starting()))
        return done(job, 0);
    if (sysm_dhcp_client_stop(ifp) != 0) return done(job, SYSM_API_ERR_DHCPC_STOP_FAIL);
    sysm_dhcp_client_start(job, ifp, done);
}

namespace {

// The stop once the lease's default route is gone (running: the client ran on ifp).
int ztp_stop_end(sysm_dhcpc *d, interface *ifp, bool running)
{
    if (running) {
        int rc = sysm_dhcp_client_stop(ifp);
        if (rc != 0) return rc;
    }
    ifp->flags &= ~SYSM_IF_DHCP_FLAG;
    if (send_state(d, ifp, 0) != 0) return SYSM_API_ERR_DHCPC_STOP_FAIL;
    d->ifp = nullptr;
    *d->ztp_active = 0;
    memset(d->address, 0, sizeof d->address);
    d->prefix_len = 0;
    memset(d->gateway, 0, sizeof d->gateway);
    d->state = SYSM_DHCPC_STATE_RESET;
    return 0;
}

}  // namespace

void sysm_ztp_stop_job(sysm_job *job, std::function<void(sysm_job *job, int code)> done)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return done(job, 0);
    if (*d->ztp_active && *d->ztp_stop == 1) return done(job, 0);
    *d->ztp_stop = 1;
    interface *ifp = d->ifp;
    if (ifp == nullptr) return done(job, 0);
    if (!if_is_running(ifp)) return done(job, ztp_stop_end(d, ifp, false));
    // The lease's default route of the client's own interface; the gateway is one argument.
    sysm_job_program(
        job,
        {"ip", "route", "del", "default", "via", sysm_dhcpc_dotted(d->gateway), "dev", ifp->name},
        [ifp, done](sysm_job *job, int, const std::string &) {
            // A stop that ran meanwhile (from the interface daemon) left nothing.
            sysm_dhcpc *d = sysm_dhcpc_get();
            if (d == nullptr || d->ifp != ifp) return done(job, 0);
            done(job, ztp_stop_end(d, ifp, true));
        });
}

void sysm_ztp_stop_running_job(sysm_job *job, std::function<void(sysm_job *job, int code)> done)
{
    if (!sysm_ztp_running()) return done(job, 0);
    sysm_ztp_stop_job(job, std::move(done));
}

void sysm_ztp_stop(bool running_only, std::function<void()> after)
{
    sysm_job_submit_queued(&sysm_dhcpc_jobs, nullptr, [running_only, after](sysm_job *job) {
        auto end = [after](sysm_job *job, int code) {
            if (after) after();
            sysm_job_finish(job, code);
        };
        if (running_only) return sysm_ztp_stop_running_job(job, end);
        sysm_ztp_stop_job(job, end);
    });
}

void sysm_ztp_after_failure()
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    lib_globals *g = sysm_lib_globals();
    if (d == nullptr || g == nullptr) return;
    interface *ifp = if_lookup_by_name(&g->ifm, SYSM_ZTP_IF);
    if (ifp == nullptr) return;
    if (d->server_recognised) {
        ifmd_send_dhcp_client_reset(ifmd());
        configure_own(0);
    } else if (d->t_retry == nullptr) {
        d->t_retry = thread_add_timer(g, sysm_ztp_retry, d, SYSM_ZTP_RETRY_SECONDS);
    }
}

int sysm_ztp_retry(thread *)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    lib_globals *g = sysm_lib_globals();
    if (d == nullptr || g == nullptr) return 0;
    d->t_retry = nullptr;
    sysm_ztp_stop();
    configure_own(1);  // queued behind the stop
    return 0;
}

void sysm_ztp_sighup()
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d != nullptr && d->ztp_child > 0 && *d->ztp_active == 1) ztp_child_end(d, false);
}

void sysm_dhcpc_child_reaped(pid_t pid)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr || pid <= 0) return;
    if (pid == d->ztp_child) ztp_child_end(d, true);
    if (pid == d->udhcpc_pid) {
        d->udhcpc_pid = 0;
        d->running = 0;
    }
}

int sysm_serv_recv_dhcp_client_info(const sysm_msg_header *, sysm_serv_conn *, void *rec)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    auto *r = static_cast<const sysm_dhcpc_result *>(rec);
    if (d == nullptr || r == nullptr || d->ifp == nullptr) return 0;
    lib_globals *g = sysm_lib_globals();
    memcpy(d->address, r->address, 4);
    d->prefix_len = r->prefix_len;
    memcpy(d->gateway, r->gateway, 4);
    d->state = r->state;
    bool ztp = *d->ztp_active == 1;
    if (r->state == SYSM_DHCPC_STATE_BOUND) {
        zlog_critical(g, ztp ? "ZTP obtain ip-address: %s" : "DHCP obtain ip-address: %s",
                      sysm_dhcpc_dotted(r->address).c_str());
        if (send_address(d) != 0) {
            ztp_failure(d, "Unknow DHCP client error occured");
            return 0;
        }
    }
    if (!ztp || d->download_running || r->state != SYSM_DHCPC_STATE_BOUND) {
        if (r->state == SYSM_DHCPC_STATE_FAILED && ztp) {
            ztp_failure(d, "ZTP obtain ip-address failed. Stop ZTP");
        } else if (r->state != SYSM_DHCPC_STATE_BOUND && send_address(d) != 0) {
            // A bound lease was reported above already: a second 403 with the same bytes
            // would tell the interface daemon nothing new, so each result goes out once.
            ztp_failure(d, "Unknow DHCP client error occured");
        }
        return 0;
    }
    ztp_provision(d, r);
    return 0;
}

int sysm_ztp_stop_by_user(const sysm_msg_header *, sysm_serv_conn *, void *)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    if (d == nullptr) return 0;
    if (*d->ztp_active) {
        zlog_critical(sysm_lib_globals(),
                      "The functionality ZTP stopped by user, will be stopped when the current "
                      "task is completed");
    }
    // Behind a stop already asked for (whose end may arm the retry), ZTP is stopped if it still
    // runs and the retry dropped.
    sysm_ztp_stop(true, [] {
        sysm_dhcpc *d = sysm_dhcpc_get();
        if (d == nullptr) return;
        if (d->t_retry != nullptr) thread_cancel(d->t_retry);
        d->t_retry = nullptr;
    });
    return 0;
}

int sysm_ifmd_recv_dhcp_client_ctrl(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    sysm_dhcpc *d = sysm_dhcpc_get();
    auto *m = static_cast<const ifmd_msg_dhcp_client_ctrl *>(msg);
    if (d == nullptr || d->ifp == nullptr || m == nullptr) return SYSM_FAILURE;
    if (m->start)
        own_job([](sysm_job *job) {
            sysm_dhcpc *d = sysm_dhcpc_get();
            sysm_dhcp_client_start(job, d != nullptr ? d->ifp : nullptr, sysm_job_finish);
        });
    else if (m->stop)
        sysm_dhcp_client_stop(d->ifp);
    else
        sysm_ztp_stop();
    return 0;
}
