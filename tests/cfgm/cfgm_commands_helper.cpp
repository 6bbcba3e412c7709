// Test commands of the configuration-session tests: prints, results, sub-modes, an interface
// range and a per-interface command whose outcome the test chooses.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/base/lib_globals.h"
#include "tests/support/cfgm_fixture.h"
#include "tests/support/cli_fixture.h"

namespace {

using namespace cfgm_test;

// Supplies the command handlers that the session tests run, and installs them in a command tree by
// mode. A handler prints through the context and returns 0 for success or another value for
// failure. Commands that enter a sub-mode leave an object and a mode in the context, and a later
// command in that mode picks the object up. Tests steer the outcome through shared name lists and
// a simulated clock, and read back the names of the interfaces visited.
bool listed(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

int show_test(cli_context *ctx, int, char **)
{
    ctx->out(ctx->out_arg, "first\n");
    ctx->out(ctx->out_arg, "second\n");
    return 0;
}

// Prints as many characters as asked in a single call; the range in the command's definition keeps
// the count from 1 to 100000.
int show_big(cli_context *ctx, int, char **argv)
{
    std::string text(static_cast<size_t>(std::atoi(argv[0])), 'x');
    ctx->out(ctx->out_arg, "%s", text.c_str());
    return 0;
}

int show_nothing(cli_context *, int, char **)
{
    return 0;
}

int show_privilege(cli_context *ctx, int, char **)
{
    ctx->out(ctx->out_arg, "privilege %d\n", ctx->privilege);
    return 0;
}

int show_shell(cli_context *ctx, int, char **)
{
    ctx->out(ctx->out_arg, "pid %u user %s\n", ctx->shell_pid,
             ctx->user_id != nullptr ? ctx->user_id : "(none)");
    return 0;
}

// The text goes in as an argument, not as the format, so a percent sign in it is printed as typed.
int echo(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "%s", argv[0]);
    return 0;
}

int ret(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "ret %s\n", argv[0]);
    return std::atoi(argv[0]);
}

// Moves the simulated clock instead of sleeping: with key_set_ns at 700000000 the command appears
// to take 700 ms.
int key_set(cli_context *, int, char **)
{
    run_clock_ns += key_set_ns;
    return 0;
}

using cli_test::enter_interface;

int interface_range(cli_context *ctx, int, char **argv)
{
    int rc = cli_interface_range_expand(ctx, argv[0]);
    // The mode changes only after the range expanded; a refused range leaves the session where it
    // was.
    if (rc == 0) ctx->mode = CLI_MODE_INTERFACE;
    return rc;
}

int no_vlan(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "vlan %s gone\n", argv[0]);
    return 0;
}

int database(cli_context *ctx, int, char **)
{
    // Every session gets this same object, which lets two sessions collide on it outside interface
    // mode.
    ctx->submode_obj = &database_object;
    ctx->mode = 196;
    return 0;
}

int shut(cli_context *ctx, int, char **)
{
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    const char *name = ifp != nullptr ? ifp->name : "?";
    // Recorded before the outcome is chosen, so a failing interface is in the list too, in the
    // order of the runs.
    ran.emplace_back(name);
    // The lists are tried in this order, so a name found in several takes the first outcome. Each
    // failure prints its own text, which the range tests use to tell a stop at once from a warning
    // that lets the range go on.
    if (listed(fail_on, name)) {
        ctx->out(ctx->out_arg, "%% bad port\n");
        return 1;
    }
    if (listed(ip_removed_on, name)) {
        ctx->out(ctx->out_arg, "%% IP address removed from %s\n", name);
        return 1;
    }
    if (listed(not_allowed_on, name)) {
        ctx->out(ctx->out_arg, "%% command not allowed for interface range\n");
        return 1;
    }
    ctx->out(ctx->out_arg, "done %s\n", name);
    return 0;
}

const char *const h_show_test[] = {"show", "test", nullptr};
const char *const h_show_big[] = {"show", "big", "count", nullptr};
const char *const h_show_nothing[] = {"show", "nothing", nullptr};
const char *const h_show_priv[] = {"show", "privilege", nullptr};
const char *const h_show_shell[] = {"show", "shell", nullptr};
const char *const h_echo[] = {"echo", "text", nullptr};
const char *const h_ret[] = {"ret", "value", nullptr};
const char *const h_interface[] = {"interface", "name", nullptr};
const char *const h_range[] = {"interface range", "range", nullptr};
const char *const h_no_vlan[] = {"no", "vlan", "id", nullptr};
const char *const h_database[] = {"database", nullptr};
const char *const h_shutdown[] = {"shutdown", nullptr};
const char *const h_key_set[] = {"key", "set", "value", nullptr};

// These have static storage because the tree is given their addresses.
cli_command_def d_show_test{"show test", show_test, h_show_test, 0, 0, {}, 0, 0};
cli_command_def d_show_big{"show big <1-100000>", show_big, h_show_big, 0, 0, {}, 0, 0};
cli_command_def d_show_nothing{"show nothing", show_nothing, h_show_nothing, 0, 0, {}, 0, 0};
cli_command_def d_show_priv{"show privilege", show_privilege, h_show_priv, 0, 0, {}, 0, 0};
cli_command_def d_show_shell{"show shell", show_shell, h_show_shell, 0, 0, {}, 0, 0};
cli_command_def d_echo{"echo LINE", echo, h_echo, 0, 0, {}, 0, 0};
cli_command_def d_ret{"ret <0-9>", ret, h_ret, 0, 0, {}, 0, 0};
cli_command_def d_interface{"interface IFNAME", enter_interface, h_interface, 0, 0, {}, 0, 0};
cli_command_def d_range{"interface-range IFRANGE", interface_range, h_range, 0, 0, {}, 0, 0};
cli_command_def d_no_vlan{"no vlan <1-4094>", no_vlan, h_no_vlan, 0, 0, {}, 0, 0};
cli_command_def d_database{"database", database, h_database, 0, 0, {}, 0, 0};
cli_command_def d_shutdown{"shutdown", shut, h_shutdown, 0, 0, {}, 0, 0};
cli_command_def d_key_set{"key set WORD", key_set, h_key_set, 0, 0, {}, 0, 0};

}  // namespace

void CfgmLine::install_commands(cli_tree *tree)
{
    // Mode 196 is here because the database command switches to it.
    for (cli_mode_id m : {cli_mode_id{EXEC_MODE}, cli_mode_id{CONFIG_MODE},
                          cli_mode_id{CLI_MODE_INTERFACE}, cli_mode_id{196}})
        cli_install_default_commands(tree, m);
    for (cli_command_def *d :
         {&d_show_test, &d_show_big, &d_show_nothing, &d_show_priv, &d_show_shell, &d_echo, &d_ret})
        cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, d);
    // The ret command is in both modes, so a chosen result can be had from either.
    for (cli_command_def *d : {&d_interface, &d_range, &d_no_vlan, &d_database, &d_ret, &d_key_set})
        cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(tree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, &d_shutdown);
    // Sorted once everything is in; a test that installs more commands sorts again.
    cli_tree_sort(tree);
}
