// Module: the telnet server module (module 1): its record, the control of the platform's telnetd,
// the port and enable commands, the shows and debugging.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

struct cli_context;
struct cli_tree;
struct sysm_job;

inline constexpr uint32_t SYSM_TELNET_PORT_DEFAULT = 23;
inline constexpr uint32_t SYSM_TELNET_DEBUG = 0x1;
inline constexpr const char *SYSM_TELNETD_PATH = "/usr/sbin/telnetd";
inline constexpr const char *SYSM_TELNETD_NAME = "telnetd";
// How long a stopped telnetd may take to go before a start or a port test goes on anyway.
inline constexpr int SYSM_TELNET_STOP_WAIT_MS = 5000;
// How long a started telnetd may take to listen (it binds after going to the background).
inline constexpr int SYSM_TELNET_START_WAIT_MS = 2000;

enum : uint32_t {
    SYSM_TELNET_DISABLED = 0,
    SYSM_TELNET_ENABLED = 1,
};

// Slot 0 of the module data.
struct sysm_telnet_server {
    uint32_t state;  // SYSM_TELNET_ENABLED at start-up
    uint32_t port;   // TCP port, 23 by default
    uint32_t debug;  // bit 0: this module's log lines
};

// The record, or NULL before the module's init.
sysm_telnet_server *sysm_telnet_server_get();
// The telnet server's TCP port (23 before the module's init).
uint16_t sysm_telnet_server_port();

// Module table entries: the record, the commands and telnetd brought in line (always 0); and the
// end (RESULT_ERROR when telnetd could not be stopped).
int sysm_telnet_server_init();
int sysm_telnet_server_deinit();
// The no-debug table's entry.
void sysm_telnet_debug_off();
// After a failed reboot: telnetd and sshd back as their modules have them.
void sysm_remote_servers_restore();

// Brings telnetd in line with the wanted state: the status of the last program run.
int dist_telnet_server_control(bool enable);
// 0, SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR or SYSM_TELNET_SERVICE_ERROR.
int sysm_telnet_server_enable();
// 0 or 1 after the message (see the "no feature telnet" command).
int sysm_telnet_server_disable(cli_context *ctx);
// PAL_PORT_IN_USE when something listens on port; else the record takes the port and telnetd
// follows the record's state (that status).
int dist_telnet_server_set_port(uint32_t port);
// 0, SYSM_PORT_IN_USE or SYSM_TELNET_SERVICE_ERROR.
int sysm_telnet_server_port_set(uint32_t port);
// Runs "pkill telnetd": every telnet session ends.
int pal_telnet_kill();
// Start-up: telnetd stopped, then started on port 23. Always 0.
int sysm_telnet_sync_state();

// True when a process named telnetd holds a listening TCP socket of exactly this port.
bool sysm_telnetd_listening(uint32_t port);
// True when any socket listens on exactly this TCP port (IPv4 or IPv6).
bool sysm_tcp_port_in_use(uint32_t port);
// The operator's shell is a telnet login: its environment names REMOTEHOST and none of
// "/dev/console", "/dev/ttyS0" and "SSH".
bool sysm_telnet_shell_is_telnet(pid_t shell);

// What follows a step of the module's jobs: the status of the last program run, or a result code.
using sysm_telnet_step_fn = std::function<void(int rc)>;

// The process id of the operator's shell that sent the command line; 0 when none (the
// configuration replayed at start-up, the console's session 0).
pid_t sysm_telnet_shell_pid(const cli_context *ctx);
// The operations as steps of a job (k gets the result). Port: the record takes the port and
// telnetd follows the record's state; k gets 0, SYSM_PORT_IN_USE or SYSM_TELNET_SERVICE_ERROR.
void sysm_telnet_port_set_steps(sysm_job *job, uint32_t port, sysm_telnet_step_fn k);
// k gets 0, SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR or SYSM_TELNET_SERVICE_ERROR.
void sysm_telnet_enable_steps(sysm_job *job, sysm_telnet_step_fn k);
// k gets 0, or 1 after the message in the job's text (shell: the operator's shell, refused when it
// is a telnet login).
void sysm_telnet_disable_steps(sysm_job *job, pid_t shell, sysm_telnet_step_fn k);

// Installs the commands (sysm_telnet_cli.cpp).
void sysm_telnet_cli_install(cli_tree *tree);
// The telnet block of the running configuration: the port when not 23, then "feature telnet" or
// "no feature telnet"; nothing before the module's start.
void sysm_telnet_config_write(cli_context *ctx);
