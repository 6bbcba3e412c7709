// The NTP daemon's configuration and key files, its stop and its restart as jobs (a restart:
// is it running, stop it, poll every 100 ms (at most 5 s) until it is gone, start it for the
// current mode; every program through the background runner, so the command that asked answers
// at once), the query programs of the shows and the reset command, and the DHCP lease watch that
// imports servers, host name and boot file.
#include "sysmd/pal_ntp.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>
#include <sstream>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/cli/cli.h"
#include "lib/cli/host_cmd.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/thread/thread.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/hostname.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"

namespace {

std::string server_line(const sysm_ntp_server &s, bool authenticate)
{
    std::string kw = s.kind == SYSM_NTP_KIND_PEER ? "peer" : "server";
    kw += s.ipv6 ? " -6" : " -4";
    std::string line = kw + " " + s.name;
    if (s.iburst) line += " iburst  ";
    if (authenticate && s.key != 0) line += " key " + std::to_string(s.key) + " ";
    if (s.prefer) line += " prefer  ";
    if (s.minpoll != 0) line += " minpoll " + std::to_string(s.minpoll) + " ";
    if (s.maxpoll != 0) line += " maxpoll " + std::to_string(s.maxpoll) + " ";
    line += "\n";
    if (line.size() > 511) line.resize(511);  // the line buffer's limit
    return line;
}

}  // namespace

std::string pal_ntp_conf_text(const sysm_ntp_master &m, lib_globals *)
{
    std::string t = "# Created by SYSMD. /etc/ntp.conf\n";
    t += "tinker panic 0\n";
    t += "\nrestrict -4 default ignore\nrestrict -6 default ignore\nrestrict -4 127.0.0.1\n"
         "restrict -6 ::1\n";
    for (const sysm_ntp_server &s : m.servers) {
        t += server_line(s, m.authenticate == 1);
        sysm_ntp_log(7,
                     "NTP: ntp.conf file updated with neighbor %s, key %d, preference %d and "
                     "version %d\n",
                     s.name.c_str(), int(s.key), int(s.prefer), 0);
    }
    for (const sysm_ntp_server &s : m.servers)
        if (!s.address.empty()) t += (s.ipv6 ? "restrict -6 " : "restrict -4 ") + s.address + "\n";
    if (m.logging == 1) t += "logconfig =allsync +allclock +allpeer\n";
    t += "\n# Drift file\ndriftfile /etc/ntp/drift\n";
    t += "\n# Keys file. \nkeys /etc/ntp/keys\n";
    t += "trustedkey 65535\nrequestkey 65535\n";
    if (m.authenticate == 1)
        for (uint32_t k : m.trusted) t += "trustedkey " + std::to_string(k) + " \n";
    t += "enable mode7\n";
    return t;
}

std::string pal_ntp_keys_text(const sysm_ntp_master &m)
{
    std::string t = "# Created by SYSMD. /etc/ntp.keys\n# Key-number\t\tKey-type\t\tKey\n\n";
    t += std::string("65535\t\tM\t\t") + sysm_secret_settings_get().request_password + "\n";
    if (m.authenticate == 1)
        for (const sysm_ntp_auth_key &k : m.keys)
            t += std::to_string(k.number) + "\t\tM\t\t" + k.text + "\n";
    return t;
}

int pal_ntp_refresh_keys(sysm_ntp_master *m)
{
    if (m == nullptr) return RESULT_ERROR;
    std::string text = pal_ntp_keys_text(*m);
    return pal_sysroot_file_write_if_changed(PAL_NTP_KEYS_FILE, text.data(), text.size(), 0600);
}

int pal_ntp_refresh_config(sysm_ntp_master *m, int restart)
{
    if (m == nullptr) return RESULT_ERROR;
    std::string text = pal_ntp_conf_text(*m, nullptr);
    int rc = pal_sysroot_file_write_if_changed(PAL_NTP_CONF_FILE, text.data(), text.size(), 0644);
    if (rc != 0) {
        sysm_ntp_log(3, "NTP: ntp.conf is not updated properly \n");
        return rc;
    }
    if (pal_ntp_refresh_keys(m) != 0) return RESULT_ERROR;
    if (!restart) return 0;
    if (m->mode == SYSM_NTP_MODE_NTP || m->mode == SYSM_NTP_MODE_SNTP) pal_ntp_restart_request();
    return 0;
}

// ---- the daemon's stop and restart, as jobs ----

pal_ntp_restart_timing pal_ntp_restart_times = {PAL_NTP_STOP_POLL_MS, PAL_NTP_STOP_WAIT_MS};

namespace {

// One restart at a time; a program that never ends must not hold the next one forever.
sysm_job_queue restart_jobs = {.name = "NTP", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

// ntpd, started by start-stop-daemon, would hold a pipe.
void run(sysm_job *job, const std::vector<std::string> &args, std::function<void(bool ok)> next)
{
    sysm_job_program(
        job, args, [next](sysm_job *, int status, const std::string &) { next(status == 0); }, {},
        SYSM_JOB_OUTPUT_INHERITED);
}

// The start reads the files and the mode as they are now, so changes made while the old
// daemon was going away are in it.
void start(sysm_job *job)
{
    sysm_ntp_master *m = sysm_ntp_master_get();
    uint32_t mode = m != nullptr ? m->mode : SYSM_NTP_MODE_NONE;
    if (mode != SYSM_NTP_MODE_NTP && mode != SYSM_NTP_MODE_SNTP) return sysm_job_finish(job, 0);
    std::vector<std::string> args = {"start-stop-daemon", "-S", "-q", "-x",
                                     PAL_NTP_DAEMON,      "--", "-g"};
    if (mode == SYSM_NTP_MODE_SNTP) args.push_back("-S");
    args.insert(args.end(), {"-c", PAL_NTP_CONF_FILE});
    // A change from here on may miss the files the start reads: it needs one more restart.
    sysm_job_restart_reading(job);
    run(job, args, [job](bool ok) {
        if (ok) return sysm_job_finish(job, 0);
        run(job, {pal_sysroot(PAL_NTP_INIT_SCRIPT), "start"},
            [job](bool) { sysm_job_finish(job, 0); });
    });
}

// Polls until the old daemon is gone (or waited long enough), then starts.
void wait_gone(sysm_job *job)
{
    sysm_job_poll_gone(job, "ntpd", pal_ntp_restart_times.poll_ms, pal_ntp_restart_times.wait_ms,
                       [](sysm_job *job, int, const std::string &) { start(job); });
}

// A running ntpd stopped: "pidof ntpd" (0 while one runs), then start-stop-daemon, else the init
// script. next gets whether one ran and whether the stop took.
void stop_steps(sysm_job *job, std::function<void(bool running, bool stopped)> next)
{
    run(job, {"pidof", "ntpd"}, [job, next](bool running) {
        if (!running) return next(false, true);
        run(job, {"start-stop-daemon", "-K", "-q", "-n", "ntpd"}, [job, next](bool ok) {
            if (ok) return next(true, true);
            run(job, {pal_sysroot(PAL_NTPD_INIT_SCRIPT), "stop"},
                [next](bool ok) { next(true, ok); });
        });
    });
}

void restart(sysm_job *job)
{
    stop_steps(job, [job](bool running, bool stopped) {
        if (!running) return start(job);
        if (!stopped) {
            sysm_ntp_master *m = sysm_ntp_master_get();
            bool sntp = m != nullptr && m->mode == SYSM_NTP_MODE_SNTP;
            sysm_ntp_log(3, "%s",
                         sntp ? " SNTP daemon stop failed\n" : " NTP daemon stop failed\n");
        }
        wait_gone(job);
    });
}

// Changes before the start (a burst of lines, or while the old daemon goes away) join one
// restart, which follows the burst's last line by the quiet time. An enable's start does not
// wait: a disable typed next finds ntpd started and stops it. A disable drops the restart,
// waiting or under way, before its stop, so nothing starts after it.
sysm_job_restart ntpd_restart = {
    &restart_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, restart, nullptr, 0, 0, nullptr, 0, 0,
    false};

}  // namespace

int pal_ntp_restart_request()
{
    if (sysm_lib_globals() == nullptr) return RESULT_ERROR;
    sysm_job_restart_request(&ntpd_restart);
    return 0;
}

int pal_ntp_start_request()
{
    if (sysm_lib_globals() == nullptr) return RESULT_ERROR;
    sysm_job_restart_request_now(&ntpd_restart);
    return 0;
}

bool pal_ntp_restart_busy()
{
    return sysm_job_queue_count(&restart_jobs) != 0;
}

void pal_ntp_restart_cancel()
{
    sysm_job_queue_cancel(&restart_jobs);
}

namespace {

// The stops: a hung start-stop-daemon costs the command waiting for it at most the limit.
sysm_job_queue stop_jobs = {.name = "NTP stop", .step_limit_ms = PAL_NTP_STOP_LIMIT_MS};

// The stop's steps; next gets pal_ntp_daemon_stop's result.
void stop(sysm_job *job, std::function<void(sysm_job *job, int rc)> next)
{
    stop_steps(job, [job, next](bool, bool stopped) {
        if (!stopped) sysm_ntp_log(3, "%s", " NTP daemon stop failed\n");
        next(job, stopped ? 0 : RESULT_ERROR);
    });
}

}  // namespace

int pal_ntp_daemon_stop()
{
    pal_ntp_restart_cancel();
    return sysm_job_run_sync(&stop_jobs, [](sysm_job *job) { stop(job, sysm_job_finish); });
}

int pal_ntp_daemon_stop_submit(cli_context *ctx, std::function<int(int rc)> done)
{
    pal_ntp_restart_cancel();
    return sysm_job_submit(&stop_jobs, ctx, [done](sysm_job *job) {
        stop(job, [done](sysm_job *job, int rc) { sysm_job_finish(job, done(rc)); });
    });
}

namespace {

const std::vector<std::string> &query_args(pal_ntp_query kind)
{
    static const std::vector<std::string> ntpq = {"ntpq", "-pn"};
    static const std::vector<std::string> ntpdc = {"ntpdc", "-c", "hostnames no", "-c", "peers"};
    return kind == pal_ntp_query::statistics ? ntpq : ntpdc;
}

// The query programs, which may hang on an unreachable ntpd: one that outlives the limit is ended
// and answered as a failed run; one whose asker left is ended at the next check.
sysm_job_queue query_runs = {.name = "NTP query", .step_limit_ms = PAL_NTP_QUERY_WAIT_MS};

}  // namespace

void pal_ntp_query_submit(cli_context *ctx, pal_ntp_query kind, pal_ntp_query_done_fn done)
{
    sysm_job_submit(&query_runs, ctx, [kind, done](sysm_job *job) {
        job->asker_check_ms = PAL_NTP_QUERY_WATCH_MS;
        sysm_job_program(
            job, query_args(kind),
            [done](sysm_job *job, int status, const std::string &out) {
                done(sysm_job_answer_context(job), status, out);
                sysm_job_finish(job, 0);
            },
            {}, SYSM_JOB_LARGE_OUTPUT);
    });
}

void pal_ntp_jobs_cancel()
{
    sysm_job_queue_cancel(&query_runs);
    sysm_job_queue_cancel(&stop_jobs);
}

int pal_ntp_counters_reset(const char *what)
{
    const char *reset = "reset allpeers";
    switch (what != nullptr ? what[0] : 'a') {
        case 'i':
            reset = "reset io";
            break;
        case 'l':
            reset = "reset sys";
            break;
        case 'm':
            reset = "reset mem";
            break;
        default:
            break;
    }
    // The request password goes on standard input, never into the arguments.
    std::string pw = std::string(sysm_secret_settings_get().request_password) + "\n";
    std::vector<std::string> args = {"ntpdc", "-c",     "keyid 65535", "-c", "keytype md5",
                                     "-c",    "passwd", "-c",          reset};
    // Its result is not used: it runs in the background, the command answers at once.
    sysm_job_submit_queued(&query_runs, nullptr, [args, pw](sysm_job *job) {
        sysm_job_program(
            job, args, [](sysm_job *job, int, const std::string &) { sysm_job_finish(job, 0); },
            pw);
    });
    return 0;
}

// ---- DHCP lease watch ----

namespace {

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::string strip_quotes(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != '"') out.push_back(c);
    return out;
}

// The value of a boot line: before the first ';', the third field, no quotes.
std::string boot_value(const std::string &line)
{
    std::vector<std::string> f = fields(line.substr(0, line.find(';')));
    return f.size() >= 3 ? strip_quotes(f[2]) : "";
}

struct file_state {
    bool present = false;
    int64_t mtime_ns = 0;
    int64_t size = -1;
    bool operator==(const file_state &) const = default;
};

file_state lease_state(const char *abs_path)
{
    file_state s;
    struct stat st;
    if (stat(pal_sysroot(abs_path).c_str(), &st) != 0) return s;
    s.present = true;
    s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = st.st_size;
    return s;
}

// A change is a newer modification time or another size.
bool changed(const file_state &was, const file_state &now)
{
    return now.present && (now.mtime_ns > was.mtime_ns || now.size != was.size);
}

file_state seen[2];

bool read_all(const char *abs_path, std::string *text)
{
    mode_t mode;
    return pal_file_read_regular(abs_path, text, &mode) == 0;
}

bool first_octet_refused(const std::string &addr)
{
    int first = atoi(addr.c_str());
    return first == 0 || first == 127 || first >= 224;
}

void import_servers(lib_globals *g, const std::vector<std::string> &addrs)
{
    sysm_ntp_master *m = sysm_ntp_master_get();
    if (addrs.empty() || m == nullptr) return;
    std::vector<std::string> learned;
    for (const sysm_ntp_server &s : m->servers)
        if (s.kind == SYSM_NTP_KIND_SERVER && s.source == SYSM_NTP_SOURCE_DHCP)
            learned.push_back(s.name);
    for (const std::string &name : learned)
        sysm_ntp_server_remove(SYSM_NTP_KIND_SERVER, name.c_str(), 0);
    for (size_t i = 0; i < addrs.size(); i++) {
        const std::string &a = addrs[i];
        if (first_octet_refused(a)) break;
        in_addr ia;
        inet_pton(AF_INET, a.c_str(), &ia);
        if (g != nullptr && g->ifm.ifindex_table != nullptr &&
            if_lookup_by_ipv4_address(g->ifm.ifindex_table, reinterpret_cast<uint8_t *>(&ia)))
            break;
        if (sysm_ntp_host_resolve_check(a.c_str()) != 0) break;
        // An unresolvable last entry (RESULT_ERROR) does not stop the import.
        if (sysm_ntp_resolved_duplicate_check(a.c_str()) == SYSM_NTP_DUPLICATE_ENTRY) break;
        sysm_ntp_server_add(SYSM_NTP_KIND_SERVER, a.c_str(), SYSM_NTP_NO_KEY, 0, 4, 6, 0,
                            SYSM_NTP_SOURCE_DHCP, i + 1 == addrs.size() ? 1 : 0);
    }
}

}  // namespace

sysm_lease_info sysm_lease_parse(std::string_view text)
{
    sysm_lease_info info;
    // The last block: from the last line holding "lease {" to the end.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    size_t first = lines.size();
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].find("lease {") != std::string::npos) {
            first = i;
            break;
        }
    }
    std::string boot, tftp;
    bool have_host = false;
    for (size_t i = first; i < lines.size(); i++) {
        const std::string &line = lines[i];
        // Peer text that reaches files: a line holding a control character is left out.
        if (!text_is_clean(line)) continue;
        if (line.find("option ntp-servers") != std::string::npos) {
            std::vector<std::string> f = fields(line);
            if (f.size() >= 3) {
                std::string list = f[2].substr(0, f[2].find(';'));
                size_t at = 0;
                while (at <= list.size()) {
                    size_t comma = list.find(',', at);
                    std::string one = list.substr(
                        at, comma == std::string::npos ? std::string::npos : comma - at);
                    if (info.ntp_servers.empty() || info.ntp_servers.back() != one) {
                        info.ntp_servers.push_back(one);
                        info.addr_text += one + "\n";
                    }
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            }
        }
        if (line.find("option host-name") != std::string::npos) {
            std::vector<std::string> f = fields(line);
            std::string v = f.size() >= 3 ? f[2] : "";
            for (size_t p; (p = v.find("\";")) != std::string::npos;) v.erase(p, 2);
            v = strip_quotes(v);
            info.hostname_text += v + "\n";
            if (!have_host) {
                std::vector<std::string> tok = fields(v);
                if (!tok.empty()) {
                    info.hostname = tok[0].substr(0, 499);
                    have_host = true;
                }
            }
        }
        if (line.find("bootfile-name") != std::string::npos) boot = boot_value(line);
        if (line.find("tftp-server-name") != std::string::npos) tftp = boot_value(line);
    }
    info.boot_line = "#dhcp-boot=" + boot + "," + tftp + "\n";
    return info;
}

void sysm_ntp_lease_baseline(lib_globals *)
{
    seen[0] = lease_state(PAL_NTP_LEASE_FILE);
    seen[1] = lease_state(PAL_NTP_LEASE6_FILE);
    sysm_lease_mtime[0] = time_t(seen[0].mtime_ns / 1000000000);
    sysm_lease_mtime[1] = time_t(seen[1].mtime_ns / 1000000000);
}

int sysm_ntp_lease_import_run(lib_globals *g)
{
    file_state now4 = lease_state(PAL_NTP_LEASE_FILE);
    file_state now6 = lease_state(PAL_NTP_LEASE6_FILE);
    bool changed4 = changed(seen[0], now4);
    seen[1] = now6;
    sysm_lease_mtime[1] = time_t(now6.mtime_ns / 1000000000);
    if (!changed4) return 0;
    std::string text;
    if (!read_all(PAL_NTP_LEASE_FILE, &text)) return 0;  // re-read on the next change
    seen[0] = now4;
    sysm_lease_mtime[0] = time_t(now4.mtime_ns / 1000000000);
    sysm_lease_info info = sysm_lease_parse(text);

    pal_sysroot_file_write_atomic(PAL_NTP_ADDR_FILE, info.addr_text.data(), info.addr_text.size(),
                                  0644);
    std::vector<std::string> kept;
    for (const std::string &line : info.ntp_servers) {
        for (const std::string &tok : fields(line)) {
            if (tok.size() > 499) continue;
            in_addr ia;
            prefix_ipv4 p;
            if (inet_pton(AF_INET, tok.c_str(), &ia) != 1) continue;
            if ((ntohl(ia.s_addr) & 0xFF) == 0) continue;
            if (prefix_ipv4_parse(tok.c_str(), &p) != 1) continue;
            kept.push_back(tok);
        }
    }
    import_servers(g, kept);

    pal_sysroot_file_write_atomic(PAL_NTP_HOSTNAME_FILE, info.hostname_text.data(),
                                  info.hostname_text.size(), 0644);
    if (!info.hostname.empty()) {
        std::string name = info.hostname.substr(0, PAL_NTP_HOSTNAME_MAX);
        // The lease is outside text: only a real host name renames the system.
        if (pal_hostname_valid(name.c_str())) {
            pal_hostname_set(name.c_str());
        } else {
            for (char &c : name)
                if (c < 0x20 || c > 0x7e) c = '?';
            ZLOG_LIMITED(g, ZLOG_WARNINGS,
                         "DHCP lease host name \"%s\" refused: not a valid host name",
                         name.c_str());
        }
    }
    pal_sysroot_file_write_atomic(PAL_NTP_TFTP_FILE, info.boot_line.data(), info.boot_line.size(),
                                  0644);
    return 0;
}

int sysm_ntp_dhcp_lease_import(thread *t)
{
    auto *g = static_cast<lib_globals *>(t != nullptr ? t->arg : nullptr);
    sysm_lease_timer = nullptr;
    sysm_ntp_lease_import_run(g);
    // Always re-armed, also after a missing or unreadable file.
    if (g != nullptr) sysm_lease_timer = thread_add_timer(g, sysm_ntp_dhcp_lease_import, g, 1);
    return 0;
}

int sysm_dhcp_lease_timer_start(lib_globals *g)
{
    sysm_ntp_lease_baseline(g);
    sysm_lease_timer = thread_add_timer(g, sysm_ntp_dhcp_lease_import, g, 1);
    return 0;
}
