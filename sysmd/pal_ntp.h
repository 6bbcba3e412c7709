// Core: the NTP daemon's files (/etc/ntp.conf, /etc/ntp/keys), its stop and start in NTP and SNTP
// mode, the query programs of the shows and the reset command, and the import of NTP servers, host
// name and boot-file setting from the DHCP client's lease file.
#pragma once

#include <cstdint>
#include <functional>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct lib_globals;
struct cli_context;
struct thread;
struct sysm_ntp_master;

inline constexpr const char *PAL_NTP_CONF_FILE = "/etc/ntp.conf";
inline constexpr const char *PAL_NTP_KEYS_DIR = "/etc/ntp";
inline constexpr const char *PAL_NTP_KEYS_FILE = "/etc/ntp/keys";
inline constexpr const char *PAL_NTP_DAEMON = "/usr/sbin/ntpd";
inline constexpr const char *PAL_NTP_INIT_SCRIPT = "/etc/init.d/ntp";
inline constexpr const char *PAL_NTPD_INIT_SCRIPT = "/etc/init.d/ntpd";
inline constexpr const char *PAL_NTP_LEASE_FILE = "/var/lib/dhclient/dhclient.leases";
inline constexpr const char *PAL_NTP_LEASE6_FILE = "/var/lib/dhclient/dhclient6.leases";
inline constexpr const char *PAL_NTP_ADDR_FILE = "/etc/ntpaddr.txt";
inline constexpr const char *PAL_NTP_HOSTNAME_FILE = "/tmp/hostname.txt";
inline constexpr const char *PAL_NTP_TFTP_FILE = "/etc/tftp.conf";
inline constexpr int PAL_NTP_STOP_WAIT_MS = 5000;
inline constexpr int PAL_NTP_STOP_POLL_MS = 100;
// The bound of each of a stop's programs: what a hung start-stop-daemon may cost the command
// waiting for it, generous enough that a busy machine's slow starts never meet it.
inline constexpr int PAL_NTP_STOP_LIMIT_MS = 30000;
inline constexpr size_t PAL_NTP_HOSTNAME_MAX = 64;

// The two files' texts for a master (what the refreshes write).
std::string pal_ntp_conf_text(const sysm_ntp_master &m, lib_globals *g);
std::string pal_ntp_keys_text(const sysm_ntp_master &m);

// Writes /etc/ntp.conf and /etc/ntp/keys (atomically); with restart and a mode, asks for the
// restart of ntpd (pal_ntp_restart_request), which runs after the call returns. 0 (also without
// a mode), or PAL_FILE_OPEN_ERROR / PAL_FILE_WRITE_ERROR / RESULT_ERROR.
int pal_ntp_refresh_config(sysm_ntp_master *m, int restart);
// Writes /etc/ntp/keys, mode 0600: the request key always, the keys while authentication is on.
int pal_ntp_refresh_keys(sysm_ntp_master *m);
// 0 when ntpd is not running or was stopped, else RESULT_ERROR: the stop's programs run in place,
// each bounded by PAL_NTP_STOP_LIMIT_MS (a caller that cannot wait: the module's shutdown). A
// restart under way is dropped first (its program killed), so nothing starts after the stop.
int pal_ntp_daemon_stop();
// The same stop as a job for a command (sysm_job_submit: its answer waits for the stop, which runs
// in place where the context cannot answer later): done gets pal_ntp_daemon_stop's result and
// gives the command's. What sysm_job_submit returns.
int pal_ntp_daemon_stop_submit(cli_context *ctx, std::function<int(int rc)> done);

// The restart of ntpd as a job, shared by a burst of requests (sysm_job_restart: it begins once
// no request came for the quiet time): "pidof ntpd"; a running daemon is stopped
// (start-stop-daemon -K, else the init script) and polled every poll_ms until it is gone, at most
// wait_ms; then it is started for the master's mode at that moment (start-stop-daemon -S, else
// the init script). A request while one runs is folded into it before its start, or runs once
// more after it. 0, or RESULT_ERROR without the daemon's globals.
int pal_ntp_restart_request();
// The same restart without the quiet wait, for an enable: it begins on the loop's next pass.
int pal_ntp_start_request();
bool pal_ntp_restart_busy();
void pal_ntp_restart_cancel();
struct pal_ntp_restart_timing {
    int poll_ms;
    int wait_ms;
};
// PAL_NTP_STOP_POLL_MS and PAL_NTP_STOP_WAIT_MS; tests shorten the wait.
extern pal_ntp_restart_timing pal_ntp_restart_times;

// Show and reset commands run through the query programs. The shows defer their answer and run
// ntpq / ntpdc in the background (in place, as a job, where the context cannot be answered
// later); a program still running after PAL_NTP_QUERY_WAIT_MS is ended and the answer is that of a
// failed run, and one whose asker left is ended at the next check (every PAL_NTP_QUERY_WATCH_MS).
inline constexpr int PAL_NTP_QUERY_WAIT_MS = 3000;
inline constexpr int PAL_NTP_QUERY_WATCH_MS = 250;
// The query programs: "ntpq -pn" (statistics) and "ntpdc -c 'hostnames no' -c peers" (peer
// status).
enum class pal_ntp_query : uint8_t { statistics, peer_status };
using pal_ntp_query_done_fn =
    std::function<void(cli_context *answer, int status, const std::string &out)>;
// Runs the query program of kind as a job and, when it ends, hands done the context to answer,
// the program's status and its output (in place where ctx cannot be answered later).
void pal_ntp_query_submit(cli_context *ctx, pal_ntp_query kind, pal_ntp_query_done_fn done);
// Ends the query programs of the shows still waiting, the counter resets and a stop under way,
// their answers dropped (shutdown).
void pal_ntp_jobs_cancel();
// "ntpdc ... reset ..." as a job of the daemon's own (in place without a loop), the request
// password on its input; 0 at once.
int pal_ntp_counters_reset(const char *what);

// What the last lease block of a lease file holds.
struct sysm_lease_info {
    std::vector<std::string> ntp_servers;  // /etc/ntpaddr.txt lines, in order
    std::string hostname;                  // first token of the host-name text, "" when none
    std::string boot_line;                 // the /etc/tftp.conf line
    std::string addr_text;                 // /etc/ntpaddr.txt
    std::string hostname_text;             // /tmp/hostname.txt
};
sysm_lease_info sysm_lease_parse(std::string_view text);

// One run of the lease watch (the timer's work): imports when the IPv4 lease file changed.
// 0, or SYSM_API_MEMORY_ERROR.
int sysm_ntp_lease_import_run(lib_globals *g);
// Records the lease files' current state as the baseline.
void sysm_ntp_lease_baseline(lib_globals *g);
// Timer callback: one run, then re-armed one second later (always).
int sysm_ntp_dhcp_lease_import(thread *t);
// Start-up: the baseline, then the lease-watch timer. 0.
int sysm_dhcp_lease_timer_start(lib_globals *g);
