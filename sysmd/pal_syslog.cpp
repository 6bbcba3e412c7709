// The syslog-ng side of the remote servers: each server's snippet through the atomic writer,
// syslog-ng's reload (restart when the reload fails) and start as job steps, two text helpers,
// and the remote-logging status file the log core reads.
#include "sysmd/pal_syslog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_syslog.h"

namespace {

const char *const kLevelWords[8] = {"emerg",   "alert",  "crit", "err",
                                    "warning", "notice", "info", "debug"};

const char *level_word(uint32_t severity)
{
    return severity < 8 ? kLevelWords[severity] : kLevelWords[0];
}

// The record is also held here: the daemon's teardown frees the slot table without calling

// Reloads asked for by changes whose answer does not wait for syslog-ng (the time zone, the time
// format): requests so far, and of them those that a reload or start already read the files
// after. A reload or start of any kind serves every request made before it.
uint64_t reload_wanted;
uint64_t reload_served;

// The burst's one reload, unless one already ran after its last request.
void requested_reload(sysm_job *job)
{
    sysm_job_restart_reading(job);
    if (reload_served == reload_wanted) return sysm_job_finish(job, 0);
    sysm_syslog_reload_job(job, [](sysm_job *job, int status) {
        if (status != 0) {
            lib_globals *g = sysm_lib_globals();
            zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS,
                        "Syslog: syslog-ng reload failed (status %d)", status);
        }
        sysm_job_finish(job, status);
    });
}

sysm_job_restart syslog_reload = {&sysm_jobs_shared,
                                  "Syslog",
                                  SYSM_JOB_RESTART_QUIET_MS,
                                  requested_reload,
                                  nullptr,
                                  0,
                                  0,
                                  nullptr,
                                  0,
                                  0,
                                  false};

}  // namespace

// The syslog-ng object name part of a host: every '.' turned into '_'.
std::string pal_syslog_object_name(const char *host)
{
    std::string h = host;
    for (char &c : h)
        if (c == '.') c = '_';
    return h;
}

std::string pal_syslog_snippet_path(const char *host)
{
    return pal_sysroot(std::string(SYSM_SYSLOG_CONF_DIR) + "/" + host + ".conf");
}

int sysm_syslog_snippet(char *out, size_t size, const char *host, const char *facility,
                        uint32_t port, uint32_t severity)
{
    std::string h = pal_syslog_object_name(host);
    const char *l = level_word(severity);
    int p = static_cast<int>(port);
    return snprintf(
        out, size,
        "destination d_%s_%s_%d {\n    udp(\"%s\" port(%d) "
        "template(t_rsyslog_forward_format) persist-name(\"%s\"));\n};\n\n"
        "filter pri_%s_%s{\n    level(emerg..%s);\n};\n\nlog {\n    source(s_sys);\n"
        "    filter(f_%s);\n    filter(pri_%s_%s);\n    destination(d_%s_%s_%d);\n};\n\n",
        facility, h.c_str(), p, host, p, h.c_str(), h.c_str(), l, l, facility, h.c_str(), l,
        facility, h.c_str(), p);
}

void sysm_syslog_reload_job(sysm_job *job, sysm_syslog_next_fn next)
{
    reload_served = reload_wanted;
    std::string script = pal_sysroot(SYSM_SYSLOG_SCRIPT);
    sysm_job_program(
        job, {script, "reload"}, [script, next](sysm_job *job, int status, const std::string &) {
            if (status == 0) return next(job, 0);
            sysm_job_program(
                job, {script, "restart"},
                [next](sysm_job *job, int status, const std::string &) { next(job, status); });
        });
}

void pal_syslog_reload_request()
{
    reload_wanted++;
    sysm_job_restart_request(&syslog_reload);
}

void pal_syslog_ng_conf_update_job(sysm_job *job, int remove, const std::string &host,
                                   const std::string &facility, uint32_t port, uint32_t severity,
                                   sysm_syslog_next_fn next)
{
    std::string path = pal_syslog_snippet_path(host.c_str());
    if (path.size() > 4095) return next(job, RESULT_ERROR);
    if (remove) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return next(job, RESULT_ERROR);
    } else {
        char text[4096];
        int n =
            sysm_syslog_snippet(text, sizeof text, host.c_str(), facility.c_str(), port, severity);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) return next(job, RESULT_ERROR);
        if (pal_file_write_atomic(path.c_str(), text, static_cast<size_t>(n), 0644) != 0)
            return next(job, RESULT_ERROR);
    }
    sysm_syslog_reload_job(job, std::move(next));
}

int pal_syslog_ng_conf_update(int remove, const char *host, const char *facility, uint32_t port,
                              uint32_t severity)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        pal_syslog_ng_conf_update_job(job, remove, host, facility, port, severity, sysm_job_finish);
    });
}

void pal_syslog_start_job(sysm_job *job, sysm_syslog_next_fn next)
{
    // The init script leaves syslog-ng behind, which would hold a capture pipe open.
    reload_served = reload_wanted;
    sysm_job_program(
        job, {pal_sysroot(SYSM_SYSLOG_SCRIPT), "start"},
        [next](sysm_job *job, int status, const std::string &) { next(job, status); }, {},
        SYSM_JOB_OUTPUT_INHERITED);
}

size_t pal_strip_trailing_spaces(char *text)
{
    if (text == nullptr) return 0;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    return n;
}

void pal_shell_escape(char *dest, const char *source)
{
    for (; *source != '\0'; source++) {
        if (*source == '"' || *source == '$' || *source == '`' || *source == '\\') *dest++ = '\\';
        *dest++ = *source;
    }
    *dest = '\0';
}

void pal_syslog_status_write(const char *facility)
{
    pal_sysroot_file_write_atomic(SYSM_SYSLOG_STATUS_FILE, facility, strlen(facility), 0644);
}

void pal_syslog_status_remove()
{
    unlink(pal_sysroot(SYSM_SYSLOG_STATUS_FILE).c_str());
}
