// The enable checks' programs: radiusclient, or tacc against each TACACS+ server in turn, as
// jobs on eight lanes.
#include "sysmd/aaa/pal_aaa_lockout.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_defer.h"
#include "lib/ds/list.h"
#include "platform/hostname.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_aaa_lockout.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// The argument vectors of one enable check, in the order they are tried.
using sysm_aaa_check_list = std::shared_ptr<const std::vector<std::vector<std::string>>>;

// The NAS address text: the management address, or "0.0.0.0".
std::string nas_address()
{
    uint8_t a[4];
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (sysm_mgmt_vlan_address(a) == 0) inet_ntop(AF_INET, a, text, sizeof text);
    return text;
}

std::string host_name()
{
    char name[65] = "";
    pal_hostname_get(name, sizeof name);
    return name;
}

// The enable checks run as jobs, each on the first idle lane, so checks of different shells go
// on side by side as before (up to 8 servers at 60 s each: the line's reply waits, the loop does
// not). A program may take tacc's longest own wait twice over before it is ended.
constexpr size_t kEnableLanes = 8;
constexpr int kEnableStepMs = 120000;

std::array<sysm_job_queue, kEnableLanes> &enable_lanes()
{
    static std::array<sysm_job_queue, kEnableLanes> lanes = [] {
        std::array<sysm_job_queue, kEnableLanes> all{};
        for (sysm_job_queue &q : all) {
            q.name = "AAA enable check";
            q.step_limit_ms = kEnableStepMs;
        }
        return all;
    }();
    return lanes;
}

sysm_job_queue *idle_lane()
{
    sysm_job_queue *best = &enable_lanes()[0];
    for (sysm_job_queue &q : enable_lanes())
        if (sysm_job_queue_count(&q) < sysm_job_queue_count(best)) best = &q;
    return best;
}

// Runs the check at, then the next one while a TACACS+ server answers 2; the job ends with the
// outcome of the last status, the reply carrying no text.
void check_step(sysm_job *job, sysm_aaa_check_list runs, size_t at, int kind)
{
    sysm_job_program(job, (*runs)[at],
                     [runs, at, kind](sysm_job *job, int status, const std::string &) {
                         if (status < 0) status = 255;
                         if (kind == SYSM_AAA_METHOD_TACACS && status == 2 && at + 1 < runs->size())
                             return check_step(job, runs, at + 1, kind);
                         int rc = sysm_aaa_enable_result(status, kind);
                         if (job->deferred)
                             sysm_aaa_no_reply_text(cli_deferred_context(&job->answer));
                         sysm_job_finish(job, rc);
                     });
}

// The argument vectors of one enable check of kind (RADIUS: one radiusclient run; TACACS+: one
// tacc run per server with a key), in the order they are tried.
std::vector<std::vector<std::string>> sysm_aaa_enable_check_runs(const char *user,
                                                                 const char *terminal,
                                                                 const char *password,
                                                                 const char *rhost, int kind)
{
    std::vector<std::vector<std::string>> runs;
    if (kind == SYSM_AAA_METHOD_RADIUS) {
        // radiusclient takes the password only among its arguments.
        runs.push_back({"radiusclient", std::string("User-Name=") + user,
                        std::string("Password=") + password, "NAS-IP-Address=" + nas_address(),
                        "NAS-Identifier=" + host_name()});
        return runs;
    }
    if (kind != SYSM_AAA_METHOD_TACACS) return runs;
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    list *servers = sysm_aaa_server_list_get(SYSM_AAA_METHOD_TACACS);
    uint32_t timeout = t != nullptr ? t->timeout : SYSM_AAA_TIMEOUT_DEFAULT;
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        const char *key = s->key != nullptr ? s->key : t != nullptr ? t->key : nullptr;
        if (key == nullptr) continue;
        // tacc takes its key and password only among its arguments.
        runs.push_back({"tacc", "-E", "-u", user, "-p", password, "-s", s->host, "-k", key, "-y",
                        terminal, "-r", rhost, "-W", std::to_string(timeout)});
    }
    return runs;
}

// Submits the check as a job on the first idle lane answering ctx.
int sysm_aaa_enable_check_submit(cli_context *ctx, sysm_aaa_check_list runs, int kind)
{
    return sysm_job_submit(idle_lane(), ctx,
                           [runs, kind](sysm_job *job) { check_step(job, runs, 0, kind); });
}

}  // namespace

int sysm_aaa_enable_check(cli_context *ctx, const char *user, const char *terminal,
                          const char *password, const char *rhost, int kind)
{
    auto runs = std::make_shared<const std::vector<std::vector<std::string>>>(
        sysm_aaa_enable_check_runs(user, terminal, password, rhost, kind));
    if (runs->empty()) return sysm_aaa_enable_result(0, kind);
    return sysm_aaa_enable_check_submit(ctx, runs, kind);
}

void sysm_aaa_enable_checks_cancel()
{
    for (sysm_job_queue &q : enable_lanes()) sysm_job_queue_cancel(&q);
}
