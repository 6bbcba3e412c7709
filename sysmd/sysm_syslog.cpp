// Remote syslog servers: the list and its updates (snippet, reload, data-plane host message),
// the remote-logging state (status file, syslog destination), and the module's start (syslog-ng
// started as a start-up job). The commands are sysm_syslog_cli.cpp's, the syslog-ng files and
// programs pal_syslog.cpp's.
#include "sysmd/sysm_syslog.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/host_cmd.h"
#include "lib/ds/list.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "sysmd/pal_syslog.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

// The record is also held here: the daemon's teardown frees the slot table without calling
// module shutdowns, and the record lives until the process ends.
sysm_syslog_master *syslog_kept = nullptr;

// The host debug flag (sysm_debug_log's switch).
bool debugging()
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    return m != nullptr && (m->debug & SYSM_SYSLOG_DEBUG_HOST) != 0;
}

void server_free(void *data)
{
    auto *s = static_cast<sysm_syslog_server *>(data);
    if (s == nullptr) return;
    free(s->host);
    free(s);
}

sysm_syslog_server *server_find(sysm_syslog_master *m, const char *host, bool by_object)
{
    if (m == nullptr || m->servers == nullptr) return nullptr;
    std::string key = by_object ? pal_syslog_object_name(host) : host;
    for (list_node *n = m->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_syslog_server *>(n->data);
        if ((by_object ? pal_syslog_object_name(s->host) : std::string(s->host)) == key) return s;
    }
    return nullptr;
}

// The address message 484 carries: the IPv4 address, 0.0.0.0 for a host name.
uint32_t host_address(const char *host)
{
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return 0;
    return a.s_addr;
}

// Whole-file read (the snippet kept for a failed removal). false when unreadable.
bool file_read(const std::string &path, std::string *out)
{
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// IPv4 rules: a usable unicast address in plain dotted form, not one of the switch's own.
int ipv4_check(const char *host)
{
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return SYSM_SYSLOG_INVALID_IPV4_HOST;
    uint32_t v = ntohl(a.s_addr);
    if (v == 0 || (v >> 29) == 7 || (v >> 24) == 127) return SYSM_SYSLOG_INVALID_IPV4_HOST;
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ifm.ifindex_table != nullptr &&
        if_lookup_by_ipv4_address(g->ifm.ifindex_table,
                                  reinterpret_cast<const uint8_t *>(&a.s_addr)) != nullptr)
        return SYSM_SYSLOG_LOCAL_IP_ADDRESS;
    return 0;
}

}  // namespace

zlog *sysm_syslog_daemon_log()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr ? g->log_daemon : nullptr;
}

const char *sysm_syslog_facility()
{
    zlog *zl = sysm_syslog_daemon_log();
    return zl != nullptr && zl->facility != nullptr ? zl->facility : SYSM_SYSLOG_DEFAULT_FACILITY;
}

sysm_syslog_master *sysm_syslog_master_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_syslog_master *>(sysm_gp->module_data->syslog);
}

int sysm_syslog_host_check(const char *host)
{
    if (host == nullptr || host[0] == '\0') return SYSM_SYSLOG_INVALID_HOST;
    prefix_ipv4 p4{};
    if (prefix_ipv4_parse(host, &p4) == 1) return ipv4_check(host);
    // IPv6 literals: ':' cannot stand in a syslog-ng object name, and 484 carries IPv4 only.
    in6_addr a6{};
    if (strchr(host, ':') != nullptr || inet_pton(AF_INET6, host, &a6) == 1)
        return SYSM_SYSLOG_INVALID_HOST;
    if (!isalpha(static_cast<unsigned char>(host[0]))) return SYSM_SYSLOG_INVALID_HOST;
    if (strlen(host) > SYSM_SYSLOG_HOST_MAX) return SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(host); *c != 0; c++) {
        // Letters, digits, '-', '.', '_' and bytes from 0x80 (syslog-ng takes them in names);
        // blanks, other punctuation and control bytes would break the snippet.
        if (isalnum(*c) || *c == '-' || *c == '.' || *c == '_' || *c >= 0x80) continue;
        return SYSM_SYSLOG_INVALID_HOST;
    }
    return 0;
}

namespace {

// The end of a server's update once syslog-ng took the new files: data-plane message 484 and
// the list. The server is looked up again: the list may have changed while syslog-ng reloaded.
int host_update_end(const std::string &host, int add, uint32_t severity, uint32_t port)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return SYSM_SYSLOG_SERVICE_ERROR;
    if (!add) {
        if (sysm_syslog_server *found = server_find(m, host.c_str(), false)) {
            hal_syslog_host_update(host_address(found->host), static_cast<uint16_t>(found->port),
                                   0);
            list_remove_data(m->servers, found);
            server_free(found);
        }
        return 0;
    }
    sysm_debug_log(debugging(), ZLOG_DEBUGGING, "Syslog:Add Remote host %s", host.c_str());
    auto *s = static_cast<sysm_syslog_server *>(calloc(1, sizeof(sysm_syslog_server)));
    if (s != nullptr) s->host = strdup(host.c_str());
    if (s == nullptr || s->host == nullptr || list_append(m->servers, s) == nullptr) {
        server_free(s);
        return SYSM_SYSLOG_API_MEMORY_ERROR;
    }
    zlog *zl = sysm_syslog_daemon_log();
    s->severity = zl != nullptr ? zl->syslog_level : severity;
    s->port = port;
    hal_syslog_host_update(host_address(host.c_str()), static_cast<uint16_t>(port), 1);
    return 0;
}

}  // namespace

void sysm_syslog_host_update_job(sysm_job *job, const std::string &host, int add, uint32_t severity,
                                 const std::string &facility, uint32_t port,
                                 sysm_syslog_next_fn next)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return next(job, SYSM_SYSLOG_SERVICE_ERROR);
    if (add && m->servers != nullptr && m->servers->count >= SYSM_SYSLOG_MAX_SERVERS)
        return next(job, SYSM_SYSLOG_EXCEEDS_MAX_SERVERS_ERROR);
    // Adding compares object names: "a.b" beside "a_b" would give syslog-ng two objects of one
    // name, and it then refuses its whole configuration.
    sysm_syslog_server *found = server_find(m, host.c_str(), add != 0);
    if (add && found != nullptr) return next(job, SYSM_SYSLOG_SERVER_ALREADY_EXISTS_ERROR);
    if (!add && found == nullptr) return next(job, SYSM_SYSLOG_SERVER_NOT_EXISTS_ERROR);
    if (!add)
        sysm_debug_log(debugging(), ZLOG_DEBUGGING, "Syslog:Remove Remote host %s", host.c_str());

    std::string kept;
    bool have_kept = !add && file_read(pal_syslog_snippet_path(host.c_str()), &kept);
    pal_syslog_ng_conf_update_job(
        job, !add, host, facility, port, severity,
        [host, add, severity, port, kept, have_kept, next](sysm_job *job, int rc) {
            if (rc == 0) return next(job, host_update_end(host, add, severity, port));
            // Files follow the list: the new snippet goes, a removed one comes back.
            std::string path = pal_syslog_snippet_path(host.c_str());
            if (add)
                unlink(path.c_str());
            else if (have_kept)
                pal_file_write_atomic(path.c_str(), kept.data(), kept.size(), 0644);
            sysm_syslog_reload_job(
                job, [next](sysm_job *job, int) { next(job, SYSM_SYSLOG_SERVICE_ERROR); });
        });
}

int sysm_syslog_host_update(const char *host, int add, uint32_t severity, const char *facility,
                            uint32_t port)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        sysm_syslog_host_update_job(job, host, add, severity, facility, port, sysm_job_finish);
    });
}

void sysm_syslog_remote_status_update()
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    lib_globals *g = sysm_lib_globals();
    if (m != nullptr && m->servers != nullptr && m->servers->count > 0) {
        zlog *zl = sysm_syslog_daemon_log();
        zlog_enable_destination(g, zl, ZLOG_DEST_SYSLOG);
        const char *facility = sysm_syslog_facility();
        pal_syslog_status_write(facility);
        pal_syslog_open(g != nullptr ? g->module_id : SYSMD_MODULE_ID, facility);
        return;
    }
    zlog *zl = g != nullptr ? (g->log_daemon != nullptr ? g->log_daemon : g->log_default) : nullptr;
    if (zl != nullptr) zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_SYSLOG);
    pal_syslog_status_remove();
}

void sysm_syslog_debug_all_off()
{
    if (sysm_syslog_master *m = sysm_syslog_master_get()) m->debug = 0;
}

int sysm_syslog_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_SYSLOG_API_MEMORY_ERROR;
    auto *m = static_cast<sysm_syslog_master *>(calloc(1, sizeof(sysm_syslog_master)));
    if (m == nullptr) return SYSM_SYSLOG_API_MEMORY_ERROR;
    sysm_gp->module_data->syslog = m;
    syslog_kept = m;
    m->debug = 0;
    m->servers = list_new();
    lib_globals *g = sysm_lib_globals();
    if (m->servers == nullptr) {
        zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_CRITICAL,
                    "Cannot allocate memory for Syslog hostname list");
        free(m);
        sysm_gp->module_data->syslog = nullptr;
        syslog_kept = nullptr;
        return SYSM_SYSLOG_API_MEMORY_ERROR;
    }
    sysm_syslog_remote_status_update();
    sysm_startup_steps(SYSM_MODULE_SYSLOG, &sysm_jobs_shared, [](sysm_job *job) {
        pal_syslog_start_job(
            job, [](sysm_job *job, int) { sysm_startup_finish(job, SYSM_MODULE_SYSLOG, 0); });
    });
    sysm_syslog_cli_init(g);
    // A host-name change's reload joins the one a burst of this module's changes shares.
    host_syslog_reload = [](lib_globals *) { pal_syslog_reload_request(); };
    return 0;
}

int sysm_syslog_deinit()
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return SYSM_SYSLOG_SERVICE_ERROR;
    if (m->servers != nullptr) {
        sysm_debug_log(debugging(), ZLOG_DEBUGGING, "Syslog: Freeing server list memory");
        for (list_node *n = m->servers->head; n != nullptr; n = n->next) server_free(n->data);
        list_free(m->servers);
    }
    free(m);
    sysm_gp->module_data->syslog = nullptr;
    syslog_kept = nullptr;
    host_syslog_reload = nullptr;
    return 0;
}
