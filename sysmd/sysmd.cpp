// sysmd's main sequence: the command line, signals (recorded through a self-pipe and acted on in
// the loop), the nineteen start-up steps in their fixed order, the fan check, the baud-rate
// record, daemon mode, the pid file, the teardown and the event loop.
#include "sysmd/sysmd.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_utils.h"
#include "lib/base/pal_sock.h"
#include "lib/cli/cfgm_line.h"
#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "platform/file_read.h"
#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/sysm_snmp.h"
#include "lib/log/log.h"
#include "lib/log/log_file.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "lib/thread/thread_self_pipe.h"
#include "platform/atomic_file.h"
#include "platform/daemon.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_aaa_lockout.h"
#include "sysmd/sysm_job.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_config.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysm_ntp_cli.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_serv.h"
#include "sysmd/sysm_startup.h"
#include "sysmd/sysm_syslog.h"

bool sysm_daemon_mode = false;
char sysm_config_file[256] = "";
int sysm_vty_port = 0;
char sysm_baudrate_text[21] = "";
char sysm_cpu_model[64] = "";
uint64_t sysm_flash_total = 0;
thread *sysm_lease_timer = nullptr;
time_t sysm_lease_mtime[2] = {0, 0};
volatile sig_atomic_t sysm_sig_pending = 0;

namespace {

const char *progname = SYSMD_PROCESS_NAME;
// Self-pipe: a handler writes one byte so the loop's select() wakes up and runs the work.
int sig_pipe[2] = {-1, -1};
uint32_t exit_reason = 0;

[[noreturn]] void usage_try()
{
    pal_daemon_usage_try(progname);
    exit(1);
}

[[noreturn]] void usage_help()
{
    pal_daemon_usage(progname, "Daemon which manages SYSM.\n\n", SYSMD_BUG_ADDRESS);
    exit(0);
}

// Long options that are known but refused, as an unknown option is.
constexpr int kRefused = 0x100;

void parse_options(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"batch", no_argument, nullptr, kRefused},
        {"daemon", no_argument, nullptr, 'd'},
        {"keep_kernel", no_argument, nullptr, kRefused},
        {"log_mode", no_argument, nullptr, kRefused},
        {"config_file", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"vty_port", required_argument, nullptr, 'P'},
        {"retain", no_argument, nullptr, kRefused},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // our own line, not getopt's
    int opt;
    while ((opt = getopt_long(argc, argv, "df:hP:v", longopts, nullptr)) != -1) {
        switch (opt) {
            case 'd':
                sysm_daemon_mode = true;
                break;
            case 'f':
                snprintf(sysm_config_file, sizeof sysm_config_file, "%s", optarg);
                break;
            case 'P':
                sysm_vty_port = atoi(optarg);
                break;
            case 'v': {
                char ver[50];
                printf("%s version %s (%s)\n", progname, lib_version_string(ver),
                       SYSMD_VERSION_HOST);
                exit(0);
            }
            case 'h':
                usage_help();
            default:
                usage_try();
        }
    }
}

void sig_record(uint32_t bit)
{
    sysm_sig_pending = sysm_sig_pending | static_cast<sig_atomic_t>(bit);
    pal_self_pipe_poke(sig_pipe[1]);
}

// Step 2: dispositions (SIGHUP and SIGUSR1 ignored first, then their handlers; SIGCHLD later).
void signals_init()
{
    pal_self_pipe_open(sig_pipe);
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        pal_sigaction_set(sig, SIG_IGN);
    pal_sigaction_set(SIGXCPU, sigxcpu_handler);
    pal_sigaction_set(SIGXFSZ, sigxfsz_handler);
    pal_sigaction_set(SIGHUP, sysm_sighup);
    pal_sigaction_set(SIGUSR1, sysm_sigusr1);
    pal_sigaction_set(SIGINT, sysm_sigint);
}

// The loop's first pass: the start-up's jobs (programs, file syncs) may run now.
int startup_release(thread *)
{
    sysm_startup_release();
    return 0;
}

// A reaped background child: the background runner's programs, udhcpc and the ZTP child.
void child_reaped(pid_t pid, int wstatus, void *arg)
{
    thread_program_reaped(pid, wstatus, arg);
    sysm_dhcpc_child_reaped(pid);
}

}  // namespace

void sysm_sigint(int)
{
    sig_record(SYSM_SIG_INT);
}

void sysm_sighup(int)
{
    sig_record(SYSM_SIG_HUP);
}

void sysm_sigusr1(int)
{
    sig_record(SYSM_SIG_USR1);
}

void sysm_sigchld(int)
{
    sig_record(SYSM_SIG_CHLD);
}

void sysm_logfile_reopen(lib_globals *g)
{
    zlog *zl = g->log_daemon != nullptr ? g->log_daemon : g->log_default;
    if (zl == nullptr || zl->fp == nullptr) return;
    if (zl->fp->logfile != nullptr) {
        fclose(zl->fp->logfile);
        zl->fp->logfile = nullptr;
    }
    if (zl->fp->logfile_path != nullptr)
        zl->fp->logfile = pal_file_fopen_regular(zl->fp->logfile_path, "w+e");
}

void sysm_signals_run(lib_globals *g)
{
    if (sysm_sig_pending == 0) return;
    uint32_t bits = static_cast<uint32_t>(sysm_sig_pending);
    sysm_sig_pending = 0;
    if (bits & SYSM_SIG_HUP) {
        zlog_printf(g, g->log_daemon, ZLOG_INFORMATIONAL, "SIGHUP received");
        sysm_ztp_sighup();
    }
    if (bits & SYSM_SIG_USR1) sysm_logfile_reopen(g);
    if (bits & SYSM_SIG_CHLD) pal_reap_background(child_reaped, nullptr);
    if (bits & SYSM_SIG_INT) {
        sysm_terminate(g, 1);
        exit(0);
    }
}

void sysm_config_read_done(lib_globals *g)
{
    pal_snmp_refresh_config(g);
}

bool sysm_fan_speed_abnormal(uint32_t status, uint16_t rpm)
{
    return status != 0 && (rpm < SYSMD_FAN_RPM_MIN || rpm > SYSMD_FAN_RPM_MAX);
}

void sysm_fan_check(lib_globals *g)
{
    hal_fan_info info{};
    if (hal_fan_info_get(&info) < 0) {
        zlog_critical(g, "Get FAN info error");
        return;
    }
    for (uint32_t fan = 1; fan <= info.count; fan++) {
        if (fan == 2) sleep(1);  // the board answers the second fan only after a pause
        hal_fan_record rec{};
        rec.fan = static_cast<uint8_t>(fan);
        int rc = hal_fan_board_info_get(&rec);
        const char *fault = nullptr;
        if (info.report_kind == 0) {
            if (rc < 0 || rec.status == 0)
                fault = "Error";
            else if (sysm_fan_speed_abnormal(rec.status, rec.rpm))
                fault = "Abnormal";
        } else if (info.report_kind == 1) {
            if (rc < 0)
                fault = "Error";
            else if (rec.status == 0)
                fault = "Abnormal";
        }
        if (fault != nullptr) zlog_critical(g, "FAN %u %s", fan, fault);
    }
}

int sysm_baudrate_record(lib_globals *g)
{
    sysm_baudrate_text[0] = '\0';
    file_read_token(SYSMD_BAUDRATE_BOARD_FILE, sysm_baudrate_text, sizeof sysm_baudrate_text);
    std::string path = pal_sysroot(SYSMD_BAUDRATE_FILE);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        zlog_error(g, "FAILED SETUP CONSOLE RATE!!!\n");
        return -1;
    }
    std::string line = std::string(sysm_baudrate_text) + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
    pal_file_sync(path.c_str());  // during the start-up: by the job that syncs its files
    return 0;
}

// The module records stay reachable after their slots go at exit: no path frees the modules,
// and the process ends right after.
namespace {
sysm_module_data slots_kept;
}  // namespace

void sysm_terminate(lib_globals *g, uint32_t reason)
{
    // Jobs still queued are dropped below: the log says which, one line per queue and job.
    if (sysm_job_count() != 0) {
        std::string show = sysm_job_show();
        for (size_t at = 0, end; at < show.size(); at = end + 1) {
            end = show.find('\n', at);
            if (end == std::string::npos) end = show.size();
            zlog_warning(g, "at exit: %s", show.substr(at, end - at).c_str());
        }
    }
    sysm_serv_finish();
    sysm_globals *sg = sysm_globals_get(g);
    if (sg != nullptr) {
        if (sg->t_cpu != nullptr) thread_cancel(sg->t_cpu);
        sg->t_cpu = nullptr;
        sysm_snmp_agent_release();
        if (sg->module_data != nullptr) slots_kept = *sg->module_data;
        free(sg->module_data);
        sg->module_data = nullptr;
        free(sg->cpu_ring);
        free(sg->cpu_current);
        sg->cpu_ring = nullptr;
        sg->cpu_current = nullptr;
    }
    exit_reason = reason;
    g->state |= LIB_GLOBALS_FINISHING;
    pal_pid_file_remove(SYSMD_PID_FILE);
    if (sysm_lease_timer != nullptr) thread_cancel(sysm_lease_timer);
    sysm_lease_timer = nullptr;
    pal_ntp_jobs_cancel();
    sysm_jobs_cancel_all();
    sysm_aaa_enable_checks_cancel();
    sysm_dhcpd_jobs_cancel();
    sysm_master_free(sysm_master_get(g));
    hallink_finish();
    g->daemon = nullptr;
    lib_globals_finish(g);
    free(sg);
    sysm_gp = nullptr;
}

int sysmd_main(int argc, char **argv)
{
    // 1. Mask, program name, command line.
    umask(027);
    const char *slash = argv[0] != nullptr ? strrchr(argv[0], '/') : nullptr;
    progname = slash != nullptr ? slash + 1 : (argv[0] != nullptr ? argv[0] : SYSMD_PROCESS_NAME);
    parse_options(argc, argv);

    // 2. Signals.
    signals_init();

    // 3. Library globals as module 7, VR 0.
    lib_globals *g = lib_globals_create(progname);
    if (g == nullptr) exit(SYSMD_EXIT_FATAL);
    g->module_id = SYSMD_MODULE_ID;
    g->vr_in_cxt = vr_get_or_create(g, 0);
    thread_self_pipe_watch(g, sig_pipe[0]);

    // 4. Daemon log.
    zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", SYSMD_LOG_LIMIT);

    // 4a. Secret settings, once the log can say why a file was refused (the built-in values stay)
    // and before any module or configuration line stores or shows a secret.
    sysm_secret_settings_load(g);

    // 5. The three data-plane channels and the tree of buffered asynchronous messages.
    hallink_start(g);

    // From here to the loop's first pass the start-up's programs and file syncs are queued as
    // jobs: the loop serves the show socket before any of them runs.
    sysm_startup_hold();

    // 6. The daemon's own initialisation.
    sysm_init(g);

    // 7. Fan check.
    sysm_fan_check(g);

    // 8. The daemon master on VR 0.
    sysm_master *m = sysm_master_create(g, vr_lookup_by_id(g, 0));
    if (m == nullptr) {
        zlog_warning(g, "SYSM Master init failed due to lack of memory!!!\n");
        exit(SYSMD_EXIT_FATAL);
    }

    // 9. SIGCHLD, the shared pages.
    pal_sigaction_set(SIGCHLD, sysm_sigchld);
    if (sysm_master_pages_map(m) != 0) {
        zlog_warning(g, "Memory Allocation Failed for SYSMD MASTER!!!\n");
        pal_sigaction_set(SIGCHLD, SIG_DFL);
        sysm_master_pages_unmap(m);
        exit(SYSMD_EXIT_FATAL);
    }

    // 10. Module-state slots and the module table.
    sysm_gp->module_data = static_cast<sysm_module_data *>(calloc(1, sizeof(sysm_module_data)));
    sysm_module_table_run(g, sysm_module_table);

    // 11. Configuration writers (CONFIG_MODE's replaces the library's).
    cli_config_write_set(g->ctree, CONFIG_MODE, sysm_configure_mode_write);
    cli_config_write_set(g->ctree, CLI_MODE_SYSTEM, sysm_config_write);
    cli_config_write_set(g->ctree, CLI_MODE_NTP, sysm_ntp_config_write);
    cli_config_write_set(g->ctree, CLI_MODE_SYSLOG, sysm_syslog_config_write);

    // 12. Daemon-level commands.
    sysm_no_debug_cli_init(g);
    sysm_clock_cli_init(g->ctree);

    // 13. Console baud rate.
    if (sysm_baudrate_record(g) != 0) exit(SYSMD_EXIT_FATAL);

    // 14-16. Daemon mode, pid file, command order.
    // Step 15's pid file is written whole through a temporary and a rename; a failure is skipped.
    if (sysm_daemon_mode) pal_daemonize();
    pal_pid_file_write(SYSMD_PID_FILE);
    // Every mode a session may be in answers "end" and "exit"; the shell's help asks here.
    cli_install_default_commands_all(g->ctree);
    cli_describe_command_install(g->ctree);
    cli_tree_sort(g->ctree);

    // 17-18. Configuration session; the start line and the read-done hook.
    cfgm_line_init(g);
    char ver[50];
    char started[80];
    snprintf(started, sizeof started, "SYSMd (%s) starts", lib_version_string(ver));
    sysm_startup_info_line(g, started);  // after the module lines, whenever they are logged
    if (cfgm_line_state *s = cfgm_line_state_get(g)) {
        s->read_done_hook = sysm_config_read_done;
        // The start-up configuration was all sent: the restarts its lines asked for start now.
        s->load_finished_hook = [](lib_globals *) { sysm_job_restarts_now(); };
    }

    // 19. The loop; recorded signals are acted on between callbacks.
    thread_add_event(g, startup_release, 0);
    sysm_signals_run(g);
    for (thread *t; (t = thread_fetch(g)) != nullptr;) {
        thread_call(t);
        pal_resource_limit_run();
        sysm_signals_run(g);
    }
    exit(0);
}
