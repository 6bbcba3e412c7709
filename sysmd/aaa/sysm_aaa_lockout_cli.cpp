// Local login lockout commands (the pam_tally2 deny count and unlocking a user) and the management
// shell's enable queries: "exist group", "enable" against RADIUS or the TACACS+ servers in turn (a
// job: the configuration line's reply pending meanwhile) and "client response".
#include "sysmd/aaa/sysm_aaa_lockout.h"

#include <unistd.h>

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
#include "lib/log/log.h"
#include "sysmd/aaa/pal_aaa_lockout.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// ---- lockout ----

int sysm_aaa_max_fail_set(cli_context *ctx, int argc, char **argv)
{
    // The handler needs the master record, since the accepted count is kept there; without it, or
    // without an argument, the command ends as a service error before anything is parsed.
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || argc < 1) return sysm_aaa_cli_return(ctx, SYSM_AAA_SERVICE_ERROR, nullptr);
    char *end = nullptr;
    // Only text that starts with a digit reaches strtol, which would otherwise accept leading
    // blanks and a sign; anything else becomes -1 and fails the range test below.
    long n = argv[0][0] >= '0' && argv[0][0] <= '9' ? strtol(argv[0], &end, 10) : -1;
    // The whole word must be a number from 1 to 1000. "12" leaves end at the terminator and
    // passes, "12x" leaves it at the x and is refused, and "-3" never reaches strtol, so end is
    // still null.
    if (n < 1 || n > 1000 || end == nullptr || *end != '\0') {
        cli_say(ctx, "%% Invalid %s value\n", "number-of-unsuccessful-attempts");
        return 1;
    }
    // The PAM side is written first and the master's max_fail follows only on success, so a failed
    // set leaves the earlier count in the record.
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

// The tally reset gets the context as well as the user name, and its result becomes the command's
// result. Without a user name nothing is reset and the command still returns 0.
int sysm_aaa_lockout_clear(cli_context *ctx, int argc, char **argv)
{
    return argc >= 1 ? sysm_pam_tally_reset(ctx, argv[0]) : 0;
}

}  // namespace

// The shell's queries answer by their code alone: each prints an empty text first, so the reply
// carries none, where it would otherwise carry the request's own line back (for an enable
// request, its password).
void sysm_aaa_no_reply_text(cli_context *ctx)
{
    cli_say(ctx, "%s", "");
}

namespace {

// ---- shell queries ----

int sysm_aaa_group_exists_query(cli_context *ctx, int argc, char **argv)
{
    // Comes before the argument check so that the early return below also answers without text.
    sysm_aaa_no_reply_text(ctx);
    if (argc < 1) return 1;
    // Words other than "local" and "radius" count as TACACS+; the command's syntax admits just
    // "tacacs+" as the third choice. The answer is 0 when the enable list holds the method in some
    // slot, else 1.
    uint32_t code = strcmp(argv[0], "local") == 0    ? SYSM_AAA_METHOD_LOCAL
                    : strcmp(argv[0], "radius") == 0 ? SYSM_AAA_METHOD_RADIUS
                                                     : SYSM_AAA_METHOD_TACACS;
    return sysm_aaa_method_list_has(SYSM_AAA_LIST_ENABLE, code) ? 0 : 1;
}

// Turns the two argument layouts into one call. For "radius" argv holds the word and then the
// password; for "tacacs+" it holds the word, host, user and password. A missing trailing word
// becomes an empty text, so the check gets no null pointer.
int sysm_aaa_enable_request(cli_context *ctx, int argc, char **argv)
{
    sysm_aaa_no_reply_text(ctx);
    if (argc < 1) return 1;
    bool radius = strcmp(argv[0], "radius") == 0;
    // RADIUS requests carry no user of their own, so the name conventionally used for privilege
    // level 15 enable checks stands in.
    const char *user = radius ? "$enab15$" : argc > 2 ? argv[2] : "";
    const char *password = radius ? (argc > 1 ? argv[1] : "") : (argc > 3 ? argv[3] : "");
    const char *rhost = radius ? "" : argc > 1 ? argv[1] : "";
    // ttyname is asked only when descriptor 0 of this process is a terminal, and it may still
    // return null; both cases end as an empty terminal name below.
    const char *tty = isatty(0) ? ttyname(0) : nullptr;
    int kind = radius ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
    return sysm_aaa_enable_check(ctx, user, tty != nullptr ? tty : "", password, rhost, kind);
}

// Answers 0 only for outcome 2, a refusal; outcome 1 (no server answered) and outcome 0 both give
// 1. Reading also clears the outcome, so a second query straight after a refusal gives 1.
int sysm_aaa_client_response(cli_context *ctx, int, char **)
{
    sysm_aaa_no_reply_text(ctx);
    int rc = sysm_aaa_enable_outcome == 2 ? 0 : 1;
    sysm_aaa_enable_outcome = 0;
    return rc;
}

// Help texts for the five words from "aaa" to "max-fail", in that order. The "no" form puts one
// text before them and the setting form one after, so a change of the command words has to be
// matched here.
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
// The optional last WORD is the password in both forms. sysm_aaa_enable_request picks its
// arguments by position, so this syntax and its argv indexes have to change together.
CLI_CMD(enable_cmd, "enable (radius|tacacs+ WORD WORD) (WORD|)", sysm_aaa_enable_request,
        CLI_HELP("enable", "radius", "tacacs+", "host", "user", "password"));
CLI_CMD(response_cmd, "client response", sysm_aaa_client_response, CLI_HELP("Client", "Response"));

}  // namespace

void sysm_aaa_lockout_cli_install(cli_tree *tree)
{
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    // The lockout commands belong to configure mode and are tied to this daemon's module through
    // the bitmap, which has to be filled before the loop uses it.
    for (cli_command_def *d : {&max_fail_cmd, &no_max_fail_cmd, &lockout_cmd})
        cli_install_command_modules(tree, CONFIG_MODE, own, CLI_PRIV_NORMAL, 0, d);
    // The shell queries go to their own mode and are installed without a module bitmap.
    for (cli_command_def *d : {&exist_cmd, &enable_cmd, &response_cmd})
        cli_install_command(tree, static_cast<cli_mode_id>(AUTH_REQUEST_MODE), CLI_PRIV_NORMAL, 0,
                            d);
}
