// The telnet server's programs: telnetd started and stopped through start-stop-daemon (programs
// by name, no shell) as steps of the module's jobs, programs through the background runner and
// waits on timers; a context that cannot answer later runs the same steps in place. And what is
// read from /proc: telnetd's listener and the operator shell's environment.
#include "sysmd/aaa/pal_telnet.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/cli/cli.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_tcp_listen.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/sysm_job.h"

namespace {

constexpr int kStopPollMs = 20;

// The bytes of a small /proc file (at most limit).
std::string read_bounded(const std::string &path, size_t limit)
{
    std::string data;
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
    if (fd < 0) return data;
    char buf[4096];
    for (ssize_t n; data.size() < limit && (n = read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, size_t(n));
    close(fd);
    if (data.size() > limit) data.resize(limit);
    return data;
}

bool listening(uint32_t port)
{
    return sysm_telnetd_listening(port);
}

// A dying telnetd may still hold its port for a moment: polls until pidof reports none, at
// most SYSM_TELNET_STOP_WAIT_MS, then k(0).
void wait_gone(sysm_job *job, sysm_telnet_step_fn k)
{
    sysm_job_poll_gone(job, SYSM_TELNETD_NAME, kStopPollMs, SYSM_TELNET_STOP_WAIT_MS,
                       [k](sysm_job *, int, const std::string &) { k(0); });
}

// telnetd goes to the background before it binds its port: waits for the listener while it
// runs, at most SYSM_TELNET_START_WAIT_MS, so the next test of the port sees it.
void wait_listening(sysm_job *job, uint32_t port, sysm_telnet_step_fn k)
{
    sysm_job_poll(
        job, kStopPollMs, SYSM_TELNET_START_WAIT_MS,
        [port](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
            if (listening(port)) return done(job, true);
            pal_telnet_run(job, {"pidof", SYSM_TELNETD_NAME},
                           [job, done](int status) { done(job, status != 0); });
        },
        [k](sysm_job *, int, const std::string &) { k(0); });
}

void telnetd_stop(sysm_job *job, sysm_telnet_step_fn k)
{
    pal_telnet_run(job, {"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--stop"},
                   [job, k](int rc) {
                       if (rc != 0) return k(rc);
                       wait_gone(job, k);
                   });
}

void telnetd_start(sysm_job *job, uint32_t port, sysm_telnet_step_fn k)
{
    pal_telnet_run(job,
                   {"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--start", "--", "-p",
                    std::to_string(port)},
                   [job, port, k](int rc) {
                       if (rc != 0) return k(rc);
                       wait_listening(job, port, k);
                   });
}

}  // namespace

// A program that never ends must not hold the queue (and the configuration line) forever.
sysm_job_queue sysm_telnet_jobs = {.name = "Telnet server",
                                   .step_limit_ms = SYSM_JOB_TOOL_LIMIT_MS};

// A program by name (its output kept out of the daemon's), then k with its status.
void pal_telnet_run(sysm_job *job, const std::vector<std::string> &args, sysm_telnet_step_fn k)
{
    // telnetd, started by start-stop-daemon, would hold a pipe: no capture on the loop.
    sysm_job_program(
        job, args, [k](sysm_job *, int status, const std::string &) { k(status); }, {},
        SYSM_JOB_OUTPUT_INHERITED | SYSM_JOB_MERGE_STDERR);
}

// Brings telnetd in line with the wanted state; k gets the status of the last program run.
void pal_telnet_control_steps(sysm_job *job, bool enable, sysm_telnet_step_fn k)
{
    pal_telnet_run(job, {"pidof", SYSM_TELNETD_NAME}, [job, enable, k](int status) {
        if (status != 0) {
            if (!enable) return k(0);
            return telnetd_start(job, sysm_telnet_server_port(), k);
        }
        if (!enable) return telnetd_stop(job, k);
        // Already serving the wanted port: a second start would only fail.
        if (sysm_telnetd_listening(sysm_telnet_server_port())) return k(0);
        telnetd_stop(job, [job, k](int) { telnetd_start(job, sysm_telnet_server_port(), k); });
    });
}

// Runs steps in place and returns the result they end with.
int pal_telnet_run_in_place(
    const std::function<void(sysm_job *job, sysm_telnet_step_fn done)> &steps, cli_context *ctx)
{
    return sysm_job_run_sync(&sysm_telnet_jobs, [&steps, ctx](sysm_job *job) {
        job->ctx = ctx;
        steps(job, [job](int rc) { sysm_job_finish(job, rc); });
    });
}

bool sysm_tcp_port_in_use(uint32_t port)
{
    return port <= 0xffff && sysm_tcp_port_listening(uint16_t(port), nullptr) == 1;
}

bool sysm_telnetd_listening(uint32_t port)
{
    unsigned long inode = 0;
    if (port > 0xffff || sysm_tcp_port_listening(uint16_t(port), &inode) != 1) return false;
    pid_t pid = sysm_socket_owner_pid(inode);
    if (pid <= 0) return false;
    std::string comm = read_bounded(pal_sysroot("/proc/" + std::to_string(pid) + "/comm"), 64);
    return comm == std::string(SYSM_TELNETD_NAME) + "\n";
}

bool sysm_telnet_shell_is_telnet(pid_t shell)
{
    if (shell <= 0) return false;
    std::string env =
        read_bounded(pal_sysroot("/proc/" + std::to_string(shell) + "/environ"), 1 << 16);
    std::string_view e(env);
    for (std::string_view local : {"/dev/console", "/dev/ttyS0", "SSH"})
        if (e.find(local) != std::string_view::npos) return false;
    return e.find("REMOTEHOST") != std::string_view::npos;
}
