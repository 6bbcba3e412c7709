// Composition: sysmd's start-up (options, the steps of sysm_init, its process-wide settings),
// the signal records the loop acts on, the teardown and the start-up fan check. The root record
// itself is core: sysm_root.h.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "sysmd/sysm_root.h"

struct lib_globals;
struct cli_tree;

inline constexpr const char *SYSMD_PROCESS_NAME = "sysmd";
inline constexpr const char *SYSMD_PID_FILE = "/var/run/sysmd.pid";
inline constexpr const char *SYSMD_BAUDRATE_FILE = "/tmp/current_baudrate";
inline constexpr const char *SYSMD_CPUINFO_FILE = "/proc/cpuinfo";
// The address -h names for bug reports.
inline constexpr const char *SYSMD_BUG_ADDRESS = "support@switch.example";
inline constexpr const char *SYSMD_VERSION_HOST = "x86_64-pc-linux-gnu";
inline constexpr uint32_t SYSMD_LOG_LIMIT = 400000;
inline constexpr int SYSMD_EXIT_FATAL = 255;

// Start-up settings beside the root record.
extern bool sysm_daemon_mode;       // -d
extern char sysm_config_file[256];  // -f, stored only
extern int sysm_vty_port;           // -P, stored only
extern uint64_t sysm_flash_total;   // flash size of the flash figure

// The whole program: options, start-up steps and the loop; returns only through exit().
int sysmd_main(int argc, char **argv);

// Start-up step 6: the daemon's own initialisation (14 steps). 0; exits on a second instance.
int sysm_init(lib_globals *g);
// Its step 6: "netload busy (on|off)" in exec mode and the two interface commands of configure
// mode.
void sysm_init_commands_install(cli_tree *tree);

// Start-up step 7: asks the data plane for the fans and logs the faulty ones (level 2).
void sysm_fan_check(lib_globals *g);
// Whether a fan record's status and speed make the start-up check log "Abnormal" (kind 0).
bool sysm_fan_speed_abnormal(uint32_t status, uint16_t rpm);

// Start-up step 13: copies the board's baud-rate word to SYSMD_BAUDRATE_FILE (with a newline,
// synced). 0; -1 when the file cannot be created.
int sysm_baudrate_record(lib_globals *g);

// Start-up step 9 of sysm_init: the fourth word of /proc/cpuinfo's "cpu model" line into out
// (NUL-terminated, "" when there is no such line or file).
void sysm_cpu_model_read(char *out, size_t size);

// Start-up step 12 of sysm_init: sets the set-user-id and set-group-id bits of the shell only
// when it is a regular file (not a link) owned by root and not writable by group or others.
// 0 when set; -1 otherwise (ignored by the caller).
int sysm_shell_setid(const char *abs_path);

// Frees the message server, the CPU sampler, records the exit reason, removes the pid file,
// cancels the lease timer and releases the library globals. Module shutdowns are not called.
void sysm_terminate(lib_globals *g, uint32_t reason);

// Signals only record: the loop acts on them between callbacks (sysm_signals_run).
enum : uint32_t {
    SYSM_SIG_INT = 0x1,
    SYSM_SIG_HUP = 0x2,
    SYSM_SIG_USR1 = 0x4,
    SYSM_SIG_CHLD = 0x8,
};
extern volatile sig_atomic_t sysm_sig_pending;
void sysm_sigint(int sig);
void sysm_sighup(int sig);
void sysm_sigusr1(int sig);
void sysm_sigchld(int sig);
// Runs what the recorded signals ask for: SIGHUP's line, SIGUSR1's log-file reopen, SIGCHLD's
// reaping of registered children, and SIGINT's teardown (which ends the process with status 0).
void sysm_signals_run(lib_globals *g);
// SIGUSR1's work: the daemon log's file is closed and opened again truncated ("w+").
void sysm_logfile_reopen(lib_globals *g);
// Configuration-read-done hook of the configuration session: rewrites the SNMP daemon's file.
void sysm_config_read_done(lib_globals *g);
