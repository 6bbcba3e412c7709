// Core: remote syslog servers (module 10): the server list and its updates, the remote-logging
// status file, and (sysm_syslog_cli.cpp) the logging commands, shows and the CLI_MODE_SYSLOG
// writer. The syslog-ng files and programs: pal_syslog.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

struct cli_context;
struct lib_globals;
struct list;
struct sysm_job;
struct zlog;

// Results of this module (operator texts: sysm_syslog_error_print).
inline constexpr int SYSM_SYSLOG_EXCEEDS_MAX_SERVERS_ERROR = -37727;
inline constexpr int SYSM_SYSLOG_SERVER_ALREADY_EXISTS_ERROR = -37960;
inline constexpr int SYSM_SYSLOG_SERVER_NOT_EXISTS_ERROR = -37959;
inline constexpr int SYSM_SYSLOG_SERVICE_ERROR = -37956;
inline constexpr int SYSM_SYSLOG_API_MEMORY_ERROR = -37989;
// Host check results (the values of the shared host validator).
inline constexpr int SYSM_SYSLOG_INVALID_IPV4_HOST = -37586;
inline constexpr int SYSM_SYSLOG_INVALID_IPV6_HOST = -37585;
inline constexpr int SYSM_SYSLOG_INVALID_HOST = -37587;
inline constexpr int SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH = -37588;
inline constexpr int SYSM_SYSLOG_LOCAL_IP_ADDRESS = -37559;

inline constexpr uint32_t SYSM_SYSLOG_MAX_SERVERS = 3;
inline constexpr uint32_t SYSM_SYSLOG_DEFAULT_SEVERITY = 4;
inline constexpr uint32_t SYSM_SYSLOG_DEFAULT_PORT = 514;
inline constexpr const char *SYSM_SYSLOG_DEFAULT_FACILITY = "local7";
inline constexpr size_t SYSM_SYSLOG_HOST_MAX = 256;
inline constexpr const char *SYSM_SYSLOG_CONF_DIR = "/etc/syslog-ng/conf.d";
inline constexpr const char *SYSM_SYSLOG_STATUS_FILE = "/tmp/SyslogRemoteLoggingStatus.txt";
inline constexpr const char *SYSM_SYSLOG_SCRIPT = "/etc/init.d/S01syslog-ng";
inline constexpr uint32_t SYSM_SYSLOG_DEBUG_HOST = 0x1;

struct sysm_syslog_server {
    char *host;  // owned; an IPv4 address or a host name
    uint32_t severity;
    uint32_t port;
};

struct sysm_syslog_master {
    list *servers;  // sysm_syslog_server, in the order added
    uint32_t time_format_local;
    uint32_t debug;
};

// Module init (slot 7, commands, syslog off, syslog-ng started) and deinit.
int sysm_syslog_init();
int sysm_syslog_deinit();
void sysm_syslog_debug_all_off();
// The record of slot 7, NULL before init.
sysm_syslog_master *sysm_syslog_master_get();

// 0 when host may name a server; else one of the host check results. IPv6 literals are refused
// ("Invalid host"): syslog-ng object names cannot hold ':' and the data plane carries IPv4.
int sysm_syslog_host_check(const char *host);
// Adds (add 1) or removes a server: snippet, reload, data-plane message 484, list.
int sysm_syslog_host_update(const char *host, int add, uint32_t severity, const char *facility,
                            uint32_t port);
// The update as steps of a job (sysmd/sysm_job.h), whose programs run through the background
// runner unless the job runs in place; next gets what sysm_syslog_host_update returns, which runs
// them in place.
using sysm_syslog_next_fn = std::function<void(sysm_job *job, int rc)>;
void sysm_syslog_host_update_job(sysm_job *job, const std::string &host, int add, uint32_t severity,
                                 const std::string &facility, uint32_t port,
                                 sysm_syslog_next_fn next);
// The daemon's own log record (NULL before start-up) and the facility it forwards with.
zlog *sysm_syslog_daemon_log();
const char *sysm_syslog_facility();
// Syslog output and the status file follow the list (on with servers, off and removed without).
void sysm_syslog_remote_status_update();
// Commands (sysm_syslog_cli.cpp): the log search window of this daemon's commands, and the
// commands installed when g has a command tree.
void sysm_syslog_cli_init(lib_globals *g);
// 0 for 0; else prints the code's line and returns 1.
int sysm_syslog_error_print(cli_context *ctx, int code);
// The CLI_MODE_SYSLOG writer.
int sysm_syslog_config_write(cli_context *ctx);
// The optional "start-time"/"end-time" groups: latest (default 2038-01-01) and earliest (default
// 1970-01-01), both local times.
void sysm_log_time_range_parse(struct tm *latest, struct tm *earliest, int argc, char **argv);
