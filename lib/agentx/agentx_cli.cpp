// The SNMP debug commands: six debug switches of the sub-agent, their status with the session
// state, and the command that starts the session.
#include <cstdint>

#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/cli/cli.h"

namespace {

const char kDebug[] = "Debugging functions (see also 'undebug')";
const char kSnmp2[] = "SNMP  (AgentX or SMUX)";  // two spaces: the text as operators know it
const char kSnmp[] = "SNMP (AgentX or SMUX)";
const char kNo[] = "Negate a command or set its defaults";
const char kAll[] = "all debugging (included hexa-dump and error-string)";

// Shared by the "debug" handlers. The bits are ORed into the mask in the globals, so switches add
// up: receive followed by send leaves both on. Without globals it does nothing and still returns
// 0, so the command reports no error.
int set_bits(cli_context *ctx, uint32_t bits)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g != nullptr) g->agentx_debug |= bits;
    return 0;
}

// Counterpart of set_bits: masks out just the given bits and leaves the other switches as they
// were. Clearing a switch that is already off changes nothing.
int clear_bits(cli_context *ctx, uint32_t bits)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g != nullptr) g->agentx_debug &= ~bits;
    return 0;
}

// Generates the on and off handler of one switch, so both use the same bits. The name is pasted
// into the function names: process gives cmd_debug_process and cmd_no_debug_process, which the
// command tables below refer to. The handlers ignore the command's arguments.
#define AGENTX_DEBUG_HANDLERS(name, bits)                   \
    int cmd_debug_##name(cli_context *ctx, int, char **)    \
    {                                                       \
        return set_bits(ctx, bits);                         \
    }                                                       \
    int cmd_no_debug_##name(cli_context *ctx, int, char **) \
    {                                                       \
        return clear_bits(ctx, bits);                       \
    }
AGENTX_DEBUG_HANDLERS(all, AGENTX_DEBUG_ALL)
AGENTX_DEBUG_HANDLERS(process, AGENTX_DEBUG_PROCESS)
AGENTX_DEBUG_HANDLERS(receive, AGENTX_DEBUG_RECV)
AGENTX_DEBUG_HANDLERS(send, AGENTX_DEBUG_SEND)
AGENTX_DEBUG_HANDLERS(detail, AGENTX_DEBUG_DETAIL)
AGENTX_DEBUG_HANDLERS(errstr, AGENTX_DEBUG_ERRSTR)
AGENTX_DEBUG_HANDLERS(xdump, AGENTX_DEBUG_XDUMP)
#undef AGENTX_DEBUG_HANDLERS

int cmd_debug_snmp(cli_context *ctx, int, char **)
{
    // The bare command turns on packet tracing in both directions and nothing else, whereas its
    // "no" form clears the whole mask, so the two are not exact opposites.
    return set_bits(ctx, AGENTX_DEBUG_SEND | AGENTX_DEBUG_RECV);
}

// Prints the session state and socket first, then the switches in condensed form: one line when
// everything is on, a joint line for send plus receive, otherwise a line per switch.
int cmd_show_debugging_snmp(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    // Output goes through the context's callback, so without one there is nothing to do.
    if (g == nullptr || ctx->out == nullptr) return 0;
    // One copy of the mask is used for all the tests below.
    uint32_t b = g->agentx_debug;
    ctx->out(ctx->out_arg, "Snmp (AgentX: %s state, sock %d) debugging status:\n",
             agentx_state_name(g->agentx_state), g->agentx_sock);
    const uint32_t sr = AGENTX_DEBUG_SEND | AGENTX_DEBUG_RECV;
    const uint32_t rest =
        AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_XDUMP | AGENTX_DEBUG_ERRSTR | AGENTX_DEBUG_DETAIL;
    // At most one of send and receive is on here, so each is named by itself. With only receive
    // and detail set, the receive line is printed here and the detail line further down.
    if ((b & sr) != sr) {
        if (b & AGENTX_DEBUG_SEND) ctx->out(ctx->out_arg, "  Snmp packet send debugging is on\n");
        if (b & AGENTX_DEBUG_RECV)
            ctx->out(ctx->out_arg, "  Snmp packet receive debugging is on\n");
    } else if ((b & rest) == rest) {
        // Send, receive and the four others are all on. Returning here keeps the individual lines
        // below from repeating what this line already says.
        ctx->out(ctx->out_arg, "  Snmp all debugging is on\n");
        return 0;
    } else {
        // Both directions are on but at least one other switch is off; the ones that are on follow
        // below.
        ctx->out(ctx->out_arg, "  Snmp packet send/receive debugging is on\n");
    }
    if (b & AGENTX_DEBUG_PROCESS) ctx->out(ctx->out_arg, "  Snmp packet process debugging is on\n");
    if (b & AGENTX_DEBUG_XDUMP) ctx->out(ctx->out_arg, "  Snmp packet hexa dump debugging is on\n");
    if (b & AGENTX_DEBUG_DETAIL) ctx->out(ctx->out_arg, "  Snmp detail debugging is on\n");
    if (b & AGENTX_DEBUG_ERRSTR) ctx->out(ctx->out_arg, "  Snmp error string debugging is on\n");
    // Reached with an empty mask too, since the early return above needs every switch on; then
    // this is the sole line after the heading.
    if ((b & AGENTX_DEBUG_ALL) == 0) ctx->out(ctx->out_arg, "  Snmp debugging is off\n");
    return 0;
}

// Only queues the connect event with a delay argument of 0 and returns; the command's result
// therefore says nothing about whether the session came up.
int cmd_snmp_server_enable(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g != nullptr) agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
    return 0;
}

// Help texts, one per word of the command in the same order, closed by nullptr. "debug snmp" has
// two words, hence two texts; "no debug snmp all" has four. A change to a command's words needs
// the same change here.
const char *const h_debug[] = {kDebug, kSnmp2, nullptr};
const char *const h_no_debug[] = {kNo, kDebug, kSnmp, nullptr};
const char *const h_show[] = {"Show running system information", "Debugging information outputs",
                              "Snmp (AgentX or SMUX)", nullptr};
const char *const h_enable[] = {"Specify snmp-server", "Enable", "Enable snmp management", nullptr};
const char *const h_all[] = {kDebug, kSnmp, kAll, nullptr};
const char *const h_process[] = {kDebug, kSnmp2, "Packet process", nullptr};
const char *const h_receive[] = {kDebug, kSnmp2, "Packet receive", nullptr};
const char *const h_send[] = {kDebug, kSnmp2, "Packet send", nullptr};
const char *const h_detail[] = {kDebug, kSnmp, "Detail debugging", nullptr};
const char *const h_errstr[] = {kDebug, kSnmp2, "Error string display", nullptr};
const char *const h_xdump[] = {kDebug, kSnmp, "Packet hexa dump", nullptr};
const char *const h_no_all[] = {kNo, kDebug, kSnmp, kAll, nullptr};
const char *const h_no_process[] = {kNo, kDebug, kSnmp, "Packet process", nullptr};
const char *const h_no_receive[] = {kNo, kDebug, kSnmp, "Packet receive", nullptr};
const char *const h_no_send[] = {kNo, kDebug, kSnmp, "Packet send", nullptr};
const char *const h_no_detail[] = {kNo, kDebug, kSnmp, "Detail debugging", nullptr};
const char *const h_no_errstr[] = {kNo, kDebug, kSnmp, "Error string display", nullptr};
const char *const h_no_xdump[] = {kNo, kDebug, kSnmp, "Packet hexa dump", nullptr};

cli_command_def d_debug{"debug snmp", cmd_debug_snmp, h_debug, 0, 0, {}, 0, 0};
// "no debug snmp" clears every switch, like "no debug snmp all".
cli_command_def d_no_debug{"no debug snmp", cmd_no_debug_all, h_no_debug, 0, 0, {}, 0, 0};
cli_command_def d_show{"show debugging snmp", cmd_show_debugging_snmp, h_show, 0, 0, {}, 0, 0};
cli_command_def d_enable{
    "snmp-server enable lib-snmp", cmd_snmp_server_enable, h_enable, 0, 0, {}, 0, 0};
// The subcommands, each switch with its "debug" and "no debug" form. A new switch needs a handler
// pair from the macro, two help arrays and two entries here.
cli_command_def d_defs[] = {
    {"debug snmp all", cmd_debug_all, h_all, 0, 0, {}, 0, 0},
    {"debug snmp process", cmd_debug_process, h_process, 0, 0, {}, 0, 0},
    {"debug snmp receive", cmd_debug_receive, h_receive, 0, 0, {}, 0, 0},
    {"debug snmp send", cmd_debug_send, h_send, 0, 0, {}, 0, 0},
    {"debug snmp detail", cmd_debug_detail, h_detail, 0, 0, {}, 0, 0},
    {"debug snmp error-string", cmd_debug_errstr, h_errstr, 0, 0, {}, 0, 0},
    {"debug snmp xdump", cmd_debug_xdump, h_xdump, 0, 0, {}, 0, 0},
    {"no debug snmp all", cmd_no_debug_all, h_no_all, 0, 0, {}, 0, 0},
    {"no debug snmp process", cmd_no_debug_process, h_no_process, 0, 0, {}, 0, 0},
    {"no debug snmp receive", cmd_no_debug_receive, h_no_receive, 0, 0, {}, 0, 0},
    {"no debug snmp send", cmd_no_debug_send, h_no_send, 0, 0, {}, 0, 0},
    {"no debug snmp detail", cmd_no_debug_detail, h_no_detail, 0, 0, {}, 0, 0},
    {"no debug snmp error-string", cmd_no_debug_errstr, h_no_errstr, 0, 0, {}, 0, 0},
    {"no debug snmp xdump", cmd_no_debug_xdump, h_no_xdump, 0, 0, {}, 0, 0},
};

}  // namespace

// Installs the commands into the given tree; a null tree is accepted and leaves them uninstalled.
void agentx_cli_init(cli_tree *tree)
{
    if (tree == nullptr) return;
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_debug);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_no_debug);
    cli_install_command_default(tree, EXEC_MODE, &d_show);
    // Starting the session is a configuration command, unlike the debug switches, which go into
    // the internal exec mode.
    cli_install_command(tree, CONFIG_MODE, 1, 0x1, &d_enable);
    // Iterates by reference so that the installer gets the address of the static table entry, not
    // of a loop copy that would be gone after the iteration.
    for (cli_command_def &d : d_defs) cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d);
}
