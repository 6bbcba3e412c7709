// The RADIUS client module: its settings record in slot 3, "debug radius" and its show, the key
// check, the result printer of the RADIUS commands and "show running-config radius".
#include "sysmd/aaa/sysm_radius.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_radius_cli.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"

namespace {

void radius_log(int level, const char *format, int value)
{
    sysm_radius_client *r = sysm_radius_client_get();
    if (r == nullptr || (r->debug & 1) == 0) return;
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, level, format, value);
}

int debug_radius(cli_context *, int, char **)
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->debug = 1;
    return 0;
}

int no_debug_radius(cli_context *, int, char **)
{
    sysm_radius_debug_reset();
    return 0;
}

int show_debug_radius(cli_context *ctx, int, char **)
{
    sysm_radius_client *r = sysm_radius_client_get();
    CLI_OUT(ctx, "radius debug is %s\n", r != nullptr && r->debug == 1 ? "on" : "off");
    return 0;
}

int show_running_radius(cli_context *ctx, int, char **)
{
    return sysm_radius_show_running_config(ctx);
}

const char *const kShowRunHelp[] = {"Show running system information",
                                    "Show running system information",
                                    "Display radius configuration", nullptr};
const char *const kShowDebugHelp[] = {"Show running system information", "Show debug information",
                                      "Displays radius configuration", nullptr};
const char *const kDebugHelp[] = {"Debugging functions (see also 'undebug')", "Radius-client",
                                  nullptr};
const char *const kNoDebugHelp[] = {"Negate a command or set its defaults",
                                    "Debugging functions (see also 'undebug')", "Radius-client",
                                    nullptr};

cli_command_def show_run_cmd = {
    "show running-config radius", show_running_radius, kShowRunHelp, 0, 0, {}, 0, 0};
cli_command_def show_debug_cmd = {
    "show debug radius", show_debug_radius, kShowDebugHelp, 0, 0, {}, 0, 0};
cli_command_def debug_cmd = {"debug radius", debug_radius, kDebugHelp, 0, 0, {}, 0, 0};
cli_command_def no_debug_cmd = {"no debug radius", no_debug_radius, kNoDebugHelp, 0, 0, {}, 0, 0};

void commands_install(cli_tree *tree)
{
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    cli_install_command_modules(tree, CLI_MODE_EXEC, own, CLI_PRIV_ENABLE, 0, &show_run_cmd);
    cli_install_command_modules(tree, CLI_MODE_CONFIG, own, CLI_PRIV_NORMAL, 0, &show_run_cmd);
    cli_install_command_modules(tree, CLI_MODE_EXEC, own, CLI_PRIV_NORMAL, 0, &show_debug_cmd);
    // "undebug all" stays the daemon's: its no-debug table turns RADIUS debugging off too.
    cli_install_command_modules(tree, CLI_MODE_EXEC_INTERNAL, own, CLI_PRIV_INTERNAL, 0,
                                &debug_cmd);
    cli_install_command_modules(tree, CLI_MODE_EXEC_INTERNAL, own, CLI_PRIV_INTERNAL, 0,
                                &no_debug_cmd);
    sysm_radius_cli_install(tree);
}

// The RADIUS commands' texts (the two length texts take their limit as argument).
constexpr cli_error_row kErrors[] = {
    {-37997, "% Invalid argument.\n"},
    {-37989, "% Failed to allocate memory.\n"},
    {-37896, "% Failed to perform the operation.\n"},
    {-37885,
     "% Can not remove the only active authentication server.\nPlease reset the authentication "
     "priority list before deleting the host!\n"},
    {-37883,
     "% Error: No RADIUS key for the host specified. Global RADIUS key is not \nset either. "
     "RADIUS needs at least one of them to be set.\n"},
    {-37882, "% Error: RADIUS Global key is not set\n"},
    {-37881,
     "% Error: Can not unset global key. One or more hosts are not \nconfigured with host keys "
     "and are using RADIUS global key.\n"},
    {-37880, "% Error: The key provided does not match with the configured key.\n"},
    {-37879, "% Please, configure radius-server without access-mode option first\n"},
    {-37864, "% Server not found.\n"},
    {-37852, "% Error: Timeout is not set for this host\n"},
    {-37851, "% Error: Entered port doesn't match with the configured auth-port\n"},
    {-37850, "% Error: Auth-port is not set for this host\n"},
    {-37849, "% Error: Acct-port is not set for this host\n"},
    {-37811, "% Error: Server with the same configuration already exists\n"},
    {-37809, "% Error: RADIUS host key is not set\n"},
    {-37797, "% Host deletion was denied because host is the last in the group in use.\n"},
    {-37795, "% warning: One or more hosts doesn't have key configured\n"},
    {-37794, "% Error: Maximum number of RADIUS servers already configured\n"},
    {-37787, "% Error: The key provided is not valid\n"},
    {-37786, "% Error: Key decryption failed\n"},
    {-37587, "% Invalid server address.\n"},
    {-37586, "% Invalid IPv4 server address.\n"},
    {-37585, "% Invalid IPv6 server address.\n"},
    {-37559, "% IP Address of the local host is given.\n"},
};

// The record is also held here: the daemon's teardown frees the slot table without calling
// module shutdowns.
sysm_radius_client *radius_kept = nullptr;

}  // namespace

int sysm_radius_client_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_API_MEMORY_ERROR;
    auto *r = static_cast<sysm_radius_client *>(calloc(1, sizeof(sysm_radius_client)));
    if (r == nullptr) return SYSM_API_MEMORY_ERROR;
    r->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
    sysm_gp->module_data->radius = r;
    radius_kept = r;
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ctree != nullptr) commands_install(g->ctree);
    return 0;
}

int sysm_radius_client_shutdown()
{
    sysm_radius_client *r = sysm_radius_client_get();
    if (r == nullptr) return 0;
    free(r->key);
    free(r);
    sysm_gp->module_data->radius = nullptr;
    radius_kept = nullptr;
    return 0;
}

void sysm_radius_debug_reset()
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->debug = 0;
}

void sysm_radius_alt_model_set(uint8_t value)
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->alternate_model = value;
}

int sysm_radius_key_check(const char *key, int form)
{
    if (key == nullptr) return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    size_t n = strlen(key);
    if (form == 0) {
        if (n > SYSM_RADIUS_KEY_MAX) {
            radius_log(ZLOG_DEBUGGING,
                       "RADIUS client: The key provided exceeded %d characters in length",
                       static_cast<int>(SYSM_RADIUS_KEY_MAX));
            return SYSM_RADIUS_KEY_LENGTH_EXCEEDED;
        }
        // The client files separate fields with blanks and lines: a key is one clean word.
        return n == 0 || !word_is_clean(key) ? SYSM_RADIUS_KEY_ENCRYPTED_INVALID : 0;
    }
    if (n > SYSM_RADIUS_KEY_ENCRYPTED_MAX) {
        radius_log(ZLOG_DEBUGGING,
                   "RADIUS client: The key provided exceeded %d characters in length",
                   static_cast<int>(SYSM_RADIUS_KEY_MAX));
        return SYSM_RADIUS_KEY_ENCRYPTED_LENGTH_EXCEEDED;
    }
    if (sysm_secret_check(key, SYSM_SECRET_THRESHOLD_AAA) != 0)
        return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    char clear[128];
    if (sysm_secret_decrypt(key, clear, sizeof clear, SYSM_SECRET_THRESHOLD_AAA) != 0 ||
        clear[0] == '\0' || !word_is_clean(clear))
        return SYSM_RADIUS_KEY_ENCRYPTED_INVALID;
    return 0;
}

int sysm_radius_cli_return(cli_context *ctx, int code)
{
    lib_globals *g = sysm_lib_globals();
    radius_log(ZLOG_ERRORS, "RADIUS client: SYSM error status = %d", code);
    if (code == 0) return 0;
    if (code == SYSM_NO_KEY_SET) {
        zlog_critical(g, "warning: no key is configured for the host\n");
        return 0;
    }
    if (code == SYSM_RADIUS_KEY_LENGTH_EXCEEDED ||
        code == SYSM_RADIUS_KEY_ENCRYPTED_LENGTH_EXCEEDED) {
        CLI_OUT(ctx, "%% Error: The key provided exceeded %d characters in length\n",
                code == SYSM_RADIUS_KEY_LENGTH_EXCEEDED ? 63 : 88);
        return 1;
    }
    if (code == SYSM_HOSTNAME_EXCEEDED_LENGTH) {
        CLI_OUT(ctx, "%% Error: Entered host name exceeds %d in length\n", 256);
        return 1;
    }
    CLI_OUT(ctx, "%s", cli_error_text(kErrors, code, "% Error in operation\n"));
    return 1;
}
