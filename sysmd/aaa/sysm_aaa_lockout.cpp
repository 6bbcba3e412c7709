// Local login lockout (the pam_tally2 deny count and unlocking a user) and the management shell's
// enable checks: "exist group", "enable" against RADIUS or the TACACS+ servers in turn (a job:
// the configuration line's reply pending meanwhile) and "client response".
#include "sysmd/aaa/sysm_aaa_lockout.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_defer.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "platform/hostname.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_host_addr.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

uint32_t sysm_aaa_enable_outcome = 0;

namespace {

// ---- lockout ----

int sysm_aaa_max_fail_set(cli_context *ctx, int argc, char **argv)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || argc < 1) return sysm_aaa_cli_return(ctx, SYSM_AAA_SERVICE_ERROR, nullptr);
    char *end = nullptr;
    long n = argv[0][0] >= '0' && argv[0][0] <= '9' ? strtol(argv[0], &end, 10) : -1;
    if (n < 1 || n > 1000 || end == nullptr || *end != '\0') {
        CLI_OUT(ctx, "%% Invalid %s value\n", "number-of-unsuccessful-attempts");
        return 1;
    }
    int rc = sysm_pam_tally_deny_set(static_cast<uint32_t>(n));
    if (rc == 0) {
        sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Max Fail Attempts set to %d", int(n));
        m->max_fail = static_cast<uint32_t>(n);
    } else {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Max Fail Attempts set falied.");
    }
    return sysm_aaa_cli_return(ctx, rc, nullptr);
}

int sysm_aaa_max_fail_unset(cli_context *ctx, int, char **)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return sysm_aaa_cli_return(ctx, SYSM_AAA_SERVICE_ERROR, nullptr);
    int rc = sysm_pam_tally_deny_set(SYSM_AAA_MAX_FAIL_DEFAULT);
    if (rc == 0)
        sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Max Fail Attempts value Unset successfully.");
    m->max_fail = SYSM_AAA_MAX_FAIL_DEFAULT;
    return sysm_aaa_cli_return(ctx, rc, nullptr);
}

int sysm_aaa_lockout_clear(cli_context *ctx, int argc, char **argv)
{
    return argc >= 1 ? sysm_pam_tally_reset(ctx, argv[0]) : 0;
}

// ---- shell queries ----

// The shell's queries answer by their code alone: each prints an empty text first, so the reply
// carries none, where it would otherwise carry the request's own line back (for an enable
// request, its password).
void no_reply_text(cli_context *ctx)
{
    CLI_OUT(ctx, "%s", "");
}

int sysm_aaa_group_exists_query(cli_context *ctx, int argc, char **argv)
{
    no_reply_text(ctx);
    if (argc < 1) return 1;
    uint32_t code = strcmp(argv[0], "local") == 0    ? SYSM_AAA_METHOD_LOCAL
                    : strcmp(argv[0], "radius") == 0 ? SYSM_AAA_METHOD_RADIUS
                                                     : SYSM_AAA_METHOD_TACACS;
    return sysm_aaa_method_list_has(SYSM_AAA_LIST_ENABLE, code) ? 0 : 1;
}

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

// The argument vectors of one enable check, in the order they are tried.
std::vector<std::vector<std::string>> check_runs(const char *user, const char *terminal,
                                                 const char *password, const char *rhost, int kind)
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

// The outcome and the command result of an enable check's final status.
int enable_result(int status, int kind)
{
    if (status == 0) {
        sysm_aaa_enable_outcome = 0;
        return 0;
    }
    if ((kind == SYSM_AAA_METHOD_RADIUS && status == 84) ||
        (kind == SYSM_AAA_METHOD_TACACS && status == 2))
        sysm_aaa_enable_outcome = 1;
    else if (status == 1 || (kind == SYSM_AAA_METHOD_RADIUS && status == 3))
        sysm_aaa_enable_outcome = 2;
    return 1;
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

using check_list = std::shared_ptr<const std::vector<std::vector<std::string>>>;

// Runs the check at, then the next one while a TACACS+ server answers 2; the job ends with the
// outcome of the last status, the reply carrying no text.
void check_step(sysm_job *job, check_list runs, size_t at, int kind)
{
    sysm_job_program(job, (*runs)[at],
                     [runs, at, kind](sysm_job *job, int status, const std::string &) {
                         if (status < 0) status = 255;
                         if (kind == SYSM_AAA_METHOD_TACACS && status == 2 && at + 1 < runs->size())
                             return check_step(job, runs, at + 1, kind);
                         int rc = enable_result(status, kind);
                         if (job->deferred) no_reply_text(cli_deferred_context(&job->answer));
                         sysm_job_finish(job, rc);
                     });
}

int sysm_aaa_enable_request(cli_context *ctx, int argc, char **argv)
{
    no_reply_text(ctx);
    if (argc < 1) return 1;
    bool radius = strcmp(argv[0], "radius") == 0;
    const char *user = radius ? "$enab15$" : argc > 2 ? argv[2] : "";
    const char *password = radius ? (argc > 1 ? argv[1] : "") : (argc > 3 ? argv[3] : "");
    const char *rhost = radius ? "" : argc > 1 ? argv[1] : "";
    const char *tty = isatty(0) ? ttyname(0) : nullptr;
    int kind = radius ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
    auto runs = std::make_shared<const std::vector<std::vector<std::string>>>(
        check_runs(user, tty != nullptr ? tty : "", password, rhost, kind));
    if (runs->empty()) return enable_result(0, kind);
    return sysm_job_submit(idle_lane(), ctx,
                           [runs, kind](sysm_job *job) { check_step(job, runs, 0, kind); });
}

int sysm_aaa_client_response(cli_context *ctx, int, char **)
{
    no_reply_text(ctx);
    int rc = sysm_aaa_enable_outcome == 2 ? 0 : 1;
    sysm_aaa_enable_outcome = 0;
    return rc;
}

#define MAX_FAIL_HELP                                                                         \
    "AAA Model", "Local", "Authentication",                                                   \
        "to specify maximum number of unsuccessful authentication attempts before a user is " \
        "locked out",                                                                         \
        "max unsuccessful"

CLI_CMD(max_fail_cmd, "aaa local authentication attempts max-fail  <1-25>", sysm_aaa_max_fail_set,
        CLI_HELP(MAX_FAIL_HELP, "number of unsuccessful attempts"));
CLI_CMD(no_max_fail_cmd, "no aaa local authentication attempts max-fail", sysm_aaa_max_fail_unset,
        CLI_HELP("Negate a command or set its defaults", MAX_FAIL_HELP));
CLI_CMD(lockout_cmd, "clear aaa local user lockout username USERNAME", sysm_aaa_lockout_clear,
        CLI_HELP("Reset functions", "AAA Model", "local", "user unlock",
                 "to unlock the user that is locked", "username",
                 "username of the user to be unlocked"));
CLI_CMD(exist_cmd, "exist group (local|radius|tacacs+)", sysm_aaa_group_exists_query,
        CLI_HELP("check exist", "group", "Local group", "Radius group", "Tacacs+ group"));
CLI_CMD(enable_cmd, "enable (radius|tacacs+ WORD WORD) (WORD|)", sysm_aaa_enable_request,
        CLI_HELP("enable", "radius", "tacacs+", "host", "user", "password"));
CLI_CMD(response_cmd, "client response", sysm_aaa_client_response, CLI_HELP("Client", "Response"));

}  // namespace

void sysm_aaa_enable_checks_cancel()
{
    for (sysm_job_queue &q : enable_lanes()) sysm_job_queue_cancel(&q);
}

void sysm_aaa_lockout_cli_install(cli_tree *tree)
{
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    for (cli_command_def *d : {&max_fail_cmd, &no_max_fail_cmd, &lockout_cmd})
        cli_install_command_modules(tree, CLI_MODE_CONFIG, own, CLI_PRIV_NORMAL, 0, d);
    for (cli_command_def *d : {&exist_cmd, &enable_cmd, &response_cmd})
        cli_install_command(tree, static_cast<cli_mode_id>(CLI_MODE_AUTH_REQUEST), CLI_PRIV_NORMAL,
                            0, d);
}
