// dhcpd's configuration file from the server record, its test by dhcpd itself (in place, or
// through the background runner for a command whose answer waits), and dhcpd's restart: the
// files are written at once, the stop of the old dhcpd, the wait for it to end (bounded) and the
// start run on the event loop through the background runner.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/atomic_file.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_proc.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/sysm_root.h"

namespace {

std::string addr_text(const void *a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof buf);
    return buf;
}

void addf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void addf(std::string &s, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof buf) {
        s.append(buf, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.pop_back();
    s += big;
}

// " %s" for the first entry, ", %s" for each further one.
void text_list(std::string &s, const char *option, list *l)
{
    if (l == nullptr || l->count == 0) return;
    s += option;
    bool first = true;
    for (list_node *n = l->head; n != nullptr; n = n->next) {
        s += first ? " " : ", ";
        s += static_cast<const char *>(n->data);
        first = false;
    }
    s += ";\n";
}

void request_list_block(std::string &s)
{
    s += "if exists vendor-class-identifier {\n";
    s += "option dhcp-parameter-request-list = concat(option dhcp-parameter-request-list,2b);\n";
    s += "}\n";
}

void pool_text(std::string &s, const sysm_dhcpd_pool *p)
{
    addf(s, "#pool: %s\n", p->name);
    if (p->network.family != 0) {
        addf(s, "subnet %s netmask %s {\n", addr_text(&p->network.addr).c_str(),
             addr_text(p->mask).c_str());
        addf(s, "range %s %s;\n", addr_text(&p->first.addr).c_str(),
             addr_text(&p->last.addr).c_str());
        text_list(s, "option domain-name-servers", p->dns);
        text_list(s, "option routers", p->routes);
        if (p->lease_default != 0) addf(s, "default-lease-time %d;\n", int(p->lease_default));
        if (p->lease_max != 0) addf(s, "max-lease-time %d;\n", int(p->lease_max));
        std::string o43 = sysm_dhcpd_option_write(p->opt43_form, p->opt43, p->opt43_len);
        std::string o60 = sysm_dhcpd_option_write(p->opt60_form, p->opt60, p->opt60_len);
        std::string cls = "class \"ORVEKNET KESTA-M7xxx\" {\n";
        if (p->opt43_len != 0 && p->opt60_len != 0) {
            s += cls;
            s += "match if option vendor-class-identifier = " + o60 + ";\n";
            s += "option vendor-encapsulated-options " + o43 + ";\n";
            s += "}\n\n";
            request_list_block(s);
        } else if (p->opt43_len != 0) {
            s += "option vendor-encapsulated-options " + o43 + ";\n";
            request_list_block(s);
        } else if (p->opt60_len != 0) {
            s += cls;
            s += "match if option vendor-class-identifier = " + o60 + ";\n";
            s += "}\n";
        }
        s += "}\n\n";
    }
    if (p->opt121[0] != '\0') {
        s += "option classless-route ";
        for (size_t i = 0; p->opt121[i] != '\0' && p->opt121[i + 1] != '\0'; i += 2) {
            if (i != 0) s += ':';
            s += p->opt121[i];
            s += p->opt121[i + 1];
        }
        s += ";\n";
    }
}

}  // namespace

std::string sysm_dhcpd_option_write(uint32_t form, const uint8_t *data, uint8_t length)
{
    std::string s;
    if (form == SYSM_DHCPD_OPT_ASCII) {
        s = "\"";
        s.append(reinterpret_cast<const char *>(data), length);
        s += "\"";
        return s;
    }
    for (size_t i = 0; i < length; i++) {
        if (i != 0) s += ':';
        addf(s, "%.2x", data[i]);
    }
    return s;
}

std::string sysm_dhcpd_conf_text(const sysm_dhcpd_server *srv)
{
    std::string s = "#Start\n\n";
    addf(s, "default-lease-time %d;\n", 600);
    addf(s, "max-lease-time %d;\n", 7200);
    addf(s, "option classless-route code 121 = %s;\n\n", "string");
    s += "db-time-format local;\n";
    if (srv != nullptr) {
        for (list_node *n = srv->pools->head; n != nullptr; n = n->next)
            pool_text(s, static_cast<const sysm_dhcpd_pool *>(n->data));
        for (list_node *n = srv->hosts->head; n != nullptr; n = n->next) {
            auto *h = static_cast<const sysm_dhcpd_host *>(n->data);
            addf(s, "host %s {\n", h->name);
            addf(s, "hardware ethernet %02X:%02X:%02X:%02X:%02X:%02X;\n", h->mac[0], h->mac[1],
                 h->mac[2], h->mac[3], h->mac[4], h->mac[5]);
            addf(s, "fixed-address %s;\n", addr_text(h->addr).c_str());
            s += "}\n\n";
        }
    }
    s += "#End\n";
    return s;
}

int sysm_dhcpd_conf_write(const char *path)
{
    std::string text = sysm_dhcpd_conf_text(sysm_dhcpd_get());
    pal_sysroot_make_parents(path, 0755);
    return pal_sysroot_file_write_atomic(path, text.data(), text.size(), 0644);
}

namespace {

int test_limit_ms = SYSM_DHCPD_TEST_LIMIT_MS;  // how long a configuration test may run

}  // namespace

void sysm_dhcpd_test_limit_set(int ms)
{
    test_limit_ms = ms > 0 ? ms : SYSM_DHCPD_TEST_LIMIT_MS;
}

int sysm_dhcpd_conf_test()
{
    if (sysm_dhcpd_conf_write(SYSM_DHCPD_TEST_FILE) != 0) return -1;
    // For a context that cannot answer later (commands on the line use the background form):
    // the answer needs the verdict, so the test runs while the command waits, but bounded:
    // dhcpd's output pipe closes when it ends; one that takes too long is killed and counts as a
    // failed test.
    std::string program = pal_sysroot(SYSM_DHCPD_PROGRAM);
    const char *argv[] = {program.c_str(), "-t", "-cf", SYSM_DHCPD_TEST_FILE, nullptr};
    pal_run_pipes_io io{};
    io.with_output = true;
    io.merge_stderr = true;
    pid_t pid = pal_run_pipes(argv, &io);
    if (pid < 0) return -1;
    int64_t deadline = pal_monotonic_ms() + test_limit_ms;
    bool ended = false;
    char buf[4096];
    while (!ended) {
        int64_t left = deadline - pal_monotonic_ms();
        if (left <= 0) break;
        struct pollfd p = {io.out_r, POLLIN, 0};
        int n = poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t r = read(io.out_r, buf, sizeof buf);  // dhcpd's banner and verdict: dropped
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
    }
    close(io.out_r);
    if (!ended) {
        kill(pid, SIGKILL);
        sysm_dhcpd_log(4, "DHCP-Server configuration test took longer than %d ms", test_limit_ms);
    }
    return pal_background_wait(pid) == 0 && ended ? 0 : -1;
}

// ---- the restart sequence ----

namespace {

enum class step : uint8_t { idle, stop, wait_gone, start };

struct restart_state {
    step at = step::idle;
    bool again = false;  // the files changed after the start was issued: once more
    thread_program *prog = nullptr;
    thread *t_poll = nullptr;
    int64_t deadline_ms = 0;
};
restart_state rs;

void program_done(void *, const thread_program_result *r);

void run(step s, const std::vector<std::string> &args)
{
    rs.at = s;
    thread_program_io io{};
    io.output_inherited = true;  // dhcpd stays behind and would hold a pipe
    rs.prog = thread_program_start(sysm_lib_globals(), args, &io, program_done, nullptr);
}

void start()
{
    if (!sysm_dhcpd_enabled()) {
        rs.at = step::idle;
        rs.again = false;
        return;
    }
    run(step::start, {pal_sysroot(SYSM_DHCPD_PROGRAM)});
}

int poll_timer(thread *)
{
    rs.t_poll = nullptr;
    if (pal_proc_running("dhcpd") && pal_monotonic_ms() < rs.deadline_ms) {
        rs.t_poll = thread_add_timer_timeval(sysm_lib_globals(), poll_timer, nullptr, 0,
                                             SYSM_DHCPD_STOP_POLL_MS * 1000);
        return 0;
    }
    start();  // gone, or waited long enough
    return 0;
}

void begin()
{
    if (pal_proc_running("dhcpd"))
        run(step::stop, {pal_sysroot(SYSM_DHCPD_INIT_SCRIPT), "stop"});
    else
        start();
}

void program_done(void *, const thread_program_result *r)
{
    rs.prog = nullptr;
    switch (rs.at) {
        case step::stop:
            rs.at = step::wait_gone;
            rs.deadline_ms = pal_monotonic_ms() + SYSM_DHCPD_STOP_WAIT_MS;
            poll_timer(nullptr);
            break;
        case step::start:
            if (r->status != 0) sysm_dhcpd_log(7, "DHCP Server restart failed");
            rs.at = step::idle;
            if (rs.again) {
                rs.again = false;
                begin();
            }
            break;
        default:
            break;
    }
}

}  // namespace

namespace {

// While a command's test runs in the background, restarts without a test (the address hooks)
// wait for its end, as they would have waited for a command that held the loop.
int hold_depth = 0;
bool held_restart = false;

// The restart after a passed test: the file, then the stop and start sequence.
int restart_files_and_dhcpd()
{
    if (!sysm_dhcpd_enabled()) return 0;
    sysm_dhcpd_conf_write(SYSM_DHCPD_CONF_FILE);
    if (sysm_lib_globals() == nullptr) return -2;
    switch (rs.at) {
        case step::idle:
            begin();
            break;
        case step::start:
            rs.again = true;  // the starting dhcpd may have read the old file
            break;
        default:
            break;  // the start still comes and reads the new file
    }
    return 0;
}

// One configuration test through the background runner.
struct conf_test_run {
    std::function<void(int rc)> done;
    thread_program *prog;
    thread *t_limit;  // the wait's bound, or the zero timer of a test that could not start
};
std::list<conf_test_run *> tests;

void conf_test_end(conf_test_run *t, int rc)
{
    if (t->t_limit != nullptr) thread_cancel(t->t_limit);
    tests.remove(t);
    std::function<void(int)> done = std::move(t->done);
    delete t;
    done(rc);
}

void conf_test_done(void *arg, const thread_program_result *r)
{
    auto *t = static_cast<conf_test_run *>(arg);
    t->prog = nullptr;
    conf_test_end(t, r->status == 0 ? 0 : -1);
}

int conf_test_overdue(thread *th)
{
    auto *t = static_cast<conf_test_run *>(th->arg);
    t->t_limit = nullptr;
    if (t->prog != nullptr) {
        thread_program_cancel(t->prog);  // killed; its status is reaped and dropped
        t->prog = nullptr;
        sysm_dhcpd_log(4, "DHCP-Server configuration test took longer than %d ms", test_limit_ms);
    }
    conf_test_end(t, -1);
    return 0;
}

}  // namespace

int sysm_dhcpd_restart(int test)
{
    if (!sysm_dhcpd_enabled()) return 0;
    if (!test && hold_depth > 0) {
        held_restart = true;
        return 0;
    }
    if (test && sysm_dhcpd_conf_test() != 0) {
        sysm_dhcpd_log(4, "DHCP-Server configuration wrong");
        return -1;
    }
    return restart_files_and_dhcpd();
}

void sysm_dhcpd_conf_test_submit(std::function<void(int rc)> done)
{
    auto *t = new conf_test_run{std::move(done), nullptr, nullptr};
    tests.push_back(t);
    if (sysm_dhcpd_conf_write(SYSM_DHCPD_TEST_FILE) != 0 || sysm_lib_globals() == nullptr) {
        // Reported from the loop, as a test that ran: never before the caller returns.
        if (sysm_lib_globals() != nullptr) {
            t->t_limit = thread_add_timer_timeval(sysm_lib_globals(), conf_test_overdue, t, 0, 0);
            return;
        }
        conf_test_end(t, -1);
        return;
    }
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCPD_PROGRAM), "-t", "-cf",
                                     SYSM_DHCPD_TEST_FILE};
    thread_program_io io{};
    io.merge_stderr = true;  // dhcpd's banner and verdict: dropped
    io.output_limit = 4096;
    t->prog = thread_program_start(sysm_lib_globals(), args, &io, conf_test_done, t);
    int ms = test_limit_ms;
    t->t_limit = thread_add_timer_timeval(sysm_lib_globals(), conf_test_overdue, t, ms / 1000,
                                          (ms % 1000) * 1000);
}

void sysm_dhcpd_restart_submit(int test, std::function<void(int rc)> done)
{
    if (!sysm_dhcpd_enabled()) return done(0);
    if (!test) return done(restart_files_and_dhcpd());
    sysm_dhcpd_conf_test_submit([done](int rc) {
        if (rc != 0) {
            sysm_dhcpd_log(4, "DHCP-Server configuration wrong");
            return done(-1);
        }
        done(restart_files_and_dhcpd());
    });
}

void sysm_dhcpd_restart_hold(bool on)
{
    if (on) {
        hold_depth++;
        return;
    }
    if (hold_depth > 0 && --hold_depth == 0 && held_restart) {
        held_restart = false;
        sysm_dhcpd_restart(0);
    }
}

bool sysm_dhcpd_restart_busy()
{
    return rs.at != step::idle;
}

void sysm_dhcpd_restart_cancel()
{
    thread_program_cancel(rs.prog);
    if (rs.t_poll != nullptr) thread_cancel(rs.t_poll);
    rs = restart_state{};
}

namespace {

thread_program *stop_prog = nullptr;

void stop_done(void *arg, const thread_program_result *r)
{
    stop_prog = nullptr;
    if (arg != nullptr && r->status != 0) sysm_dhcpd_log(4, "Error stop dhcpd-server");
}

}  // namespace

void sysm_dhcpd_jobs_cancel()
{
    sysm_dhcpd_restart_cancel();
    // Tests still running: killed, their callers never answered.
    for (conf_test_run *t : tests) {
        if (t->t_limit != nullptr) thread_cancel(t->t_limit);
        thread_program_cancel(t->prog);
        delete t;
    }
    tests.clear();
    hold_depth = 0;
    held_restart = false;
    thread_program_cancel(stop_prog);
    stop_prog = nullptr;
}

void sysm_dhcpd_stop(bool log_failure)
{
    sysm_dhcpd_restart_cancel();
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCPD_INIT_SCRIPT), "stop"};
    void *arg = log_failure ? reinterpret_cast<void *>(1) : nullptr;
    if (sysm_lib_globals() == nullptr) {
        if (pal_run(args) != 0 && log_failure) sysm_dhcpd_log(4, "Error stop dhcpd-server");
        return;
    }
    thread_program_io io{};
    io.output_inherited = true;
    thread_program_cancel(stop_prog);  // the newer stop replaces it
    stop_prog = thread_program_start(sysm_lib_globals(), args, &io, stop_done, arg);
}
