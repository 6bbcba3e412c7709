// dhcpd's configuration file from the server record, its test by dhcpd itself (in place, or
// through the background runner for a command whose answer waits), and dhcpd's restart: the
// files are written at once, the stop of the old dhcpd, the wait for it to end (bounded) and the
// start run on the event loop through the background runner.
#include "sysmd/provision/pal_dhcpd_conf.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/pal_time.h"
#include "lib/base/str_format.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/atomic_file.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/pal_proc.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

std::string addr_text(const void *a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof buf);
    return buf;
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
    str_appendf(s, "#pool: %s\n", p->name);
    if (p->network.family != 0) {
        str_appendf(s, "subnet %s netmask %s {\n", addr_text(&p->network.addr).c_str(),
                    addr_text(p->mask).c_str());
        str_appendf(s, "range %s %s;\n", addr_text(&p->first.addr).c_str(),
                    addr_text(&p->last.addr).c_str());
        text_list(s, "option domain-name-servers", p->dns);
        text_list(s, "option routers", p->routes);
        if (p->lease_default != 0)
            str_appendf(s, "default-lease-time %d;\n", int(p->lease_default));
        if (p->lease_max != 0) str_appendf(s, "max-lease-time %d;\n", int(p->lease_max));
        std::string o43 =
            sysm_dhcpd_option_write(p->opt43_form, p->opt43.data(), uint8_t(p->opt43.size()));
        std::string o60 =
            sysm_dhcpd_option_write(p->opt60_form, p->opt60.data(), uint8_t(p->opt60.size()));
        std::string cls = "class \"ORVEKNET KESTA-M7xxx\" {\n";
        if (!p->opt43.empty() && !p->opt60.empty()) {
            s += cls;
            s += "match if option vendor-class-identifier = " + o60 + ";\n";
            s += "option vendor-encapsulated-options " + o43 + ";\n";
            s += "}\n\n";
            request_list_block(s);
        } else if (!p->opt43.empty()) {
            s += "option vendor-encapsulated-options " + o43 + ";\n";
            request_list_block(s);
        } else if (!p->opt60.empty()) {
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
        if (length != 0) s.append(reinterpret_cast<const char *>(data), length);
        s += "\"";
        return s;
    }
    for (size_t i = 0; i < length; i++) {
        if (i != 0) s += ':';
        str_appendf(s, "%.2x", data[i]);
    }
    return s;
}

std::string sysm_dhcpd_conf_text(const sysm_dhcpd_server *srv)
{
    std::string s = "#Start\n\n";
    str_appendf(s, "default-lease-time %d;\n", 600);
    str_appendf(s, "max-lease-time %d;\n", 7200);
    str_appendf(s, "option classless-route code 121 = %s;\n\n", "string");
    s += "db-time-format local;\n";
    if (srv != nullptr) {
        for (list_node *n = srv->pools->head; n != nullptr; n = n->next)
            pool_text(s, static_cast<const sysm_dhcpd_pool *>(n->data));
        for (list_node *n = srv->hosts->head; n != nullptr; n = n->next) {
            auto *h = static_cast<const sysm_dhcpd_host *>(n->data);
            str_appendf(s, "host %s {\n", h->name);
            str_appendf(s, "hardware ethernet %02X:%02X:%02X:%02X:%02X:%02X;\n", h->mac[0],
                        h->mac[1], h->mac[2], h->mac[3], h->mac[4], h->mac[5]);
            str_appendf(s, "fixed-address %s;\n", addr_text(h->addr).c_str());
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
    // dhcpd's own file is written (and synced) only when it changes.
    return pal_sysroot_file_write_if_changed(path, text.data(), text.size(), 0644);
}

namespace {

// dhcpd's configuration tests, one at a time: one that takes too long is killed and counts as
// a failed test.
sysm_job_queue test_jobs = {.name = "DHCP Server test", .step_limit_ms = SYSM_DHCPD_TEST_LIMIT_MS};

// The test as a job: the test copy written, then dhcpd's verdict on it; end gets 0 or -1.
void test_run(sysm_job *job, std::function<void(sysm_job *job, int rc)> end)
{
    if (sysm_dhcpd_conf_write(SYSM_DHCPD_TEST_FILE) != 0) {
        if (job->sync) return end(job, -1);
        // Reported from the loop, as a test that ran: never before the caller returns.
        return sysm_job_call(job, [end](sysm_job *job, int, const std::string &) { end(job, -1); });
    }
    // dhcpd's banner and verdict: dropped.
    sysm_job_program(
        job, {pal_sysroot(SYSM_DHCPD_PROGRAM), "-t", "-cf", SYSM_DHCPD_TEST_FILE},
        [end](sysm_job *job, int status, const std::string &) {
            if (status == SYSM_JOB_TIMEOUT)
                sysm_dhcpd_log(4, "DHCP-Server configuration test took longer than %d ms",
                               sysm_job_queue_step_limit(&test_jobs));
            end(job, status == 0 ? 0 : -1);
        },
        {}, SYSM_JOB_MERGE_STDERR);
}

}  // namespace

void sysm_dhcpd_test_limit_set(int ms)
{
    sysm_job_queue_step_limit_set(&test_jobs, ms);
}

int sysm_dhcpd_conf_test()
{
    // For a context that cannot answer later (commands on the line use the background form):
    // the answer needs the verdict, so the test runs while the command waits, but bounded.
    return sysm_job_run_sync(&test_jobs, [](sysm_job *job) { test_run(job, sysm_job_finish); });
}

// ---- the restart sequence ----

namespace {

// One restart at a time; a program that never ends must not hold the next one forever.
sysm_job_queue restart_jobs = {.name = "DHCP Server", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

void start(sysm_job *job)
{
    if (!sysm_dhcpd_enabled()) return sysm_job_finish(job, 0);
    // The starting dhcpd may read the file as it is now: a change from here on needs one more.
    sysm_job_restart_reading(job);
    // dhcpd stays behind and would hold a pipe.
    sysm_job_program(
        job, {pal_sysroot(SYSM_DHCPD_PROGRAM)},
        [](sysm_job *job, int status, const std::string &) {
            if (status != 0) sysm_dhcpd_log(7, "DHCP Server restart failed");
            sysm_job_finish(job, 0);
        },
        {}, SYSM_JOB_OUTPUT_INHERITED);
}

void restart(sysm_job *job)
{
    // A restart queued behind one that found the server disabled has nothing to do either.
    if (!sysm_dhcpd_enabled()) return sysm_job_finish(job, 0);
    if (!pal_proc_running("dhcpd")) return start(job);
    sysm_job_program(
        job, {pal_sysroot(SYSM_DHCPD_INIT_SCRIPT), "stop"},
        [](sysm_job *job, int, const std::string &) {
            sysm_job_poll(
                job, SYSM_DHCPD_STOP_POLL_MS, SYSM_DHCPD_STOP_WAIT_MS,
                [](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
                    done(job, !pal_proc_running("dhcpd"));
                },
                [](sysm_job *job, int, const std::string &) { start(job); });  // or waited enough
        },
        {}, SYSM_JOB_OUTPUT_INHERITED);
}

// Changes before the start (a burst of lines, or while the old server goes away) join one
// restart.
sysm_job_restart dhcpd_restart = {
    &restart_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, restart, nullptr, 0, 0, nullptr, 0, 0,
    false};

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
    sysm_job_restart_request(&dhcpd_restart);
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
    if (sysm_lib_globals() == nullptr) {
        sysm_dhcpd_conf_write(SYSM_DHCPD_TEST_FILE);
        return done(-1);
    }
    sysm_job_submit(&test_jobs, nullptr, [done](sysm_job *job) {
        test_run(job, [done](sysm_job *job, int rc) {
            done(rc);
            sysm_job_finish(job, rc);
        });
    });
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
    return sysm_job_queue_count(&restart_jobs) != 0;
}

void sysm_dhcpd_restart_cancel()
{
    sysm_job_queue_cancel(&restart_jobs);
}

namespace {

// The init script's stop; a newer stop replaces the one still running.
sysm_job_queue stop_jobs = {.name = "DHCP Server stop", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

sysm_job_fn stop_job(bool log_failure)
{
    return [log_failure](sysm_job *job) {
        sysm_job_program(
            job, {pal_sysroot(SYSM_DHCPD_INIT_SCRIPT), "stop"},
            [log_failure](sysm_job *job, int status, const std::string &) {
                if (status != 0 && log_failure) sysm_dhcpd_log(4, "Error stop dhcpd-server");
                sysm_job_finish(job, status == 0 ? 0 : -1);
            },
            {}, SYSM_JOB_OUTPUT_INHERITED);
    };
}

}  // namespace

void sysm_dhcpd_jobs_cancel()
{
    sysm_dhcpd_restart_cancel();
    // Tests still running: killed, their callers never answered.
    sysm_job_queue_cancel(&test_jobs);
    hold_depth = 0;
    held_restart = false;
    sysm_job_queue_cancel(&stop_jobs);
}

void sysm_dhcpd_stop(bool log_failure)
{
    sysm_dhcpd_restart_cancel();
    sysm_job_queue_cancel(&stop_jobs);  // the newer stop replaces it
    sysm_job_submit(&stop_jobs, nullptr, stop_job(log_failure));
}

void sysm_dhcpd_stop_in_place()
{
    sysm_job_run_sync(&stop_jobs, stop_job(true));
}
