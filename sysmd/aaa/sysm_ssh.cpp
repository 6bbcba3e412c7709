// The SSH server module (module 2): the record, start-up sync with a running sshd, the restart
// after a failed reboot, and debugging.
#include "sysmd/aaa/sysm_ssh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/filter/access_list.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/log/log.h"
#include "platform/sysroot.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

// The record lives until shutdown, which no path of the daemon calls: kept reachable here.
sysm_ssh_server *ssh_kept;

void sync_failed()
{
    SSH_LOG(zlog_critical, "sysm_ssh_server_init:Error is syncing sysmd and ssh config file\n");
}

// Start-up with sshd running: it is stopped (sessions kept) and the file gets the record's port
// and login attempts.
void startup_sync(sysm_job *job)
{
    pal_ssh_server_stop(job, true, [](sysm_job *job, int rc) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        if (rc != 0 || s == nullptr || sysm_ssh_server_port_set(s->port) != 0 ||
            pal_ssh_server_refresh(s) != 0) {
            if (s != nullptr) sync_failed();
            sysm_job_finish(job, 1);
            return;
        }
        sysm_job_finish(job, 0);
    });
}

}  // namespace

sysm_ssh_server *sysm_ssh_server_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_ssh_server *>(sysm_gp->module_data->ssh);
}

int sysm_ssh_server_port_set(uint16_t port)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return SYSM_SSH_SERVICE_ERROR;
    // The same port is not tested: sshd may still hold it right after it was stopped.
    if (port != s->port && sysm_tcp_port_listening(port, nullptr) == 1) return SYSM_PORT_IN_USE;
    if (dist_ssh_server_set_port(port) != 0) return SYSM_SSH_SERVICE_ERROR;
    s->port = port;
    return 0;
}

uint8_t sysm_ssh_key_type_bit(const char *name)
{
    if (name == nullptr) return SSH_KEY_DEFAULT;
    if (strcmp(name, "rsa") == 0) return SSH_KEY_RSA;
    if (strcmp(name, "dsa") == 0) return SSH_KEY_DSA;
    if (strcmp(name, "ecdsa384") == 0) return SSH_KEY_ECDSA;
    return SSH_KEY_INVALID;
}

// The access class the AAA model binds to SSH, looked up among the access lists of VR 0.
access_list *sysm_ssh_access_class()
{
    const char *access_class = sysm_hook.mgmt_acl_class(SYSM_MGMT_SERVICE_SSH);
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || access_class[0] == '\0') return nullptr;
    char name[SYSM_MGMT_ACL_CLASS_SIZE + 1] = {};
    memcpy(name, access_class, SYSM_MGMT_ACL_CLASS_SIZE);
    vr *v = vr_lookup_by_id(g, 0);
    return v != nullptr ? access_list_lookup(v, name) : nullptr;
}

uint16_t sysm_ssh_server_port()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr ? s->port : SSH_DEFAULT_PORT;
}

void sysm_ssh_debug_off()
{
    if (sysm_ssh_server *s = sysm_ssh_server_get()) s->debug &= ~1u;
}

int sysm_ssh_server_init()
{
    auto *s = static_cast<sysm_ssh_server *>(calloc(1, sizeof(sysm_ssh_server)));
    if (s == nullptr || sysm_gp == nullptr || sysm_gp->module_data == nullptr) {
        free(s);
        return SYSM_MEMORY_ERROR;
    }
    s->state = 0;
    s->login_attempts = SSH_DEFAULT_LOGIN_ATTEMPTS;
    s->port = SSH_DEFAULT_PORT;
    sysm_gp->module_data->ssh = s;
    ssh_kept = s;
    s->host_key_flags = sysm_ssh_host_keys_present();
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ctree != nullptr) sysm_ssh_commands_install(g->ctree);
    // Whether sshd runs (no sshd: nothing to sync with, 1); when it does, the sync stops it and
    // waits up to SSH_STOP_WAIT_MS for it to go, ahead of every command's job, logging its own
    // failure: 0 says it was started. A job of the start-up (in place outside it).
    return sysm_startup_steps(SYSM_MODULE_SSH_SERVER, &sysm_jobs_shared, [](sysm_job *job) {
        sysm_job_program(job, {"pidof", "sshd"},
                         [](sysm_job *job, int status, const std::string &) {
                             if (status != 0) {
                                 sync_failed();
                                 return sysm_startup_finish(job, SYSM_MODULE_SSH_SERVER, 1);
                             }
                             sysm_startup_init_done(SYSM_MODULE_SSH_SERVER, 0);
                             if (!job->sync) return startup_sync(job);
                             // Asked in place (outside the daemon's start-up): the sync is a job of
                             // its own.
                             sysm_job_finish(job, 0);
                             sysm_job_submit(&sysm_jobs_shared, nullptr, startup_sync);
                         });
    });
}

int sysm_ssh_server_shutdown()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return 0;
    sysm_gp->module_data->ssh = nullptr;
    ssh_kept = nullptr;
    free(s);
    return 0;
}

int sysm_ssh_server_restore()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr || s->state != 1) return 0;
    s->state = 0;  // enabled again by the start
    sysm_job_submit(&sysm_jobs_shared, nullptr, [](sysm_job *job) {
        sysm_ssh_server_key_init(job, [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
    return 0;
}

bool sysm_ssh_debugging()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr && (s->debug & 1) != 0;
}
