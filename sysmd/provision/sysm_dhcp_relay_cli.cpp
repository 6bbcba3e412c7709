// The DHCP relay's commands: global and interface "ip dhcp relay enable", the server addresses,
// the show, the result texts and the running-configuration block.
#include <arpa/inet.h>

#include <cstdlib>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// Puts the relay operations on the command line and writes their settings back as commands. A
// handler checks that the relay record exists where the operation needs it, calls the operation
// and passes the code to sysm_dhcp_relay_error_print, which looks it up in one table of texts and
// supplies the command's result. The show and the configuration writer read the record directly
// and change nothing. sysm_dhcp_relay_cli_init ties each definition to its mode, which matters
// because the interface and the global enable share the same words.
constexpr int kOk = 0;
constexpr int kFail = 1;

// Texts for the relay's result codes; a code without a row prints as Unknown Error. The limits are
// written out here, so the 8 and the 16 have to follow SYSM_DHCP_RELAY_SERVERS_MAX and
// SYSM_DHCP_RELAY_IFS_MAX when those change.
constexpr cli_error_row kErrors[] = {
    {SYSM_API_RELAY_SWITCHPORT, "DHCP relay cannot be enabled/disabled on Switchport."},
    {SYSM_API_RELAY_NO_IPV4_ADDRESS,
     "Cannot enable DHCPv4 relay on this interface without configuring IPv4 address"},
    {SYSM_API_RELAY_NO_IPV6_ADDRESS,
     "Cannot enable DHCPv6 relay on this interface without configuring IPv6 address"},
    {SYSM_API_RELAY_IPV4_MAX_REACHED,
     "Cannot configure more than 8 DHCPv4 Relay Server IP Addresses"},
    {SYSM_API_RELAY_IPV6_MAX_REACHED,
     "Cannot configure more than 32 DHCPv6 Relay Server IP Addresses"},
    {SYSM_API_RELAY_VLAN_MAX_REACHED, "Error: max dhcp relay interfaces is 16"},
    {SYSM_API_RELAY_DHCP_SERVER_ON,
     "DHCP relay can not be enabled. Please disable DHCP server first."},
    {SYSM_API_RELAY_DHCP_CLIENT_ON,
     "DHCP relay can not be enabled. Please disable DHCP client first."},
    {SYSM_API_RELAY_SHARE_VLAN_ON,
     "DHCP relay can not be enabled. Please disable \"DHCP relay share-vlan\" first."},
    {SYSM_API_RELAY_NOT_L3, "DHCP relay cannot be enabled / disabled on not L3 interface."},
    {SYSM_API_RELAY_NO_UPPER_IF,
     "Cannot enable DHCPv6 relay as there are no upper interfaces configured"},
    {SYSM_API_RELAY_FEATURE_FIRST, "Enable Feature DHCP first."},
    {SYSM_API_RELAY_OUT_IF_NOT_FOUND, "Specified Outgoing interface not found."},
    {SYSM_API_RELAY_MGMT_IF, "DHCP relay can not be enabled/disabled on Management interface."},
    {SYSM_API_RELAY_LOOPBACK_IF, "DHCP relay can not be enabled/disabled on Loopback interface."},
    {SYSM_DHCP_RELAY_ALREADY_ENABLED, "DHCP relay feature is already enabled."},
    {SYSM_DHCP_RELAY_ALREADY_DISABLED, "DHCP relay feature is already disabled."},
    {SYSM_DHCP6_RELAY_ALREADY_ENABLED, "DHCPv6 relay feature is already enabled."},
    {SYSM_DHCP6_RELAY_ALREADY_DISABLED, "DHCPv6 relay feature is already disabled."},
    {SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST, "Enable DHCP relay feature first."},
    {SYSM_DHCP6_RELAY_SERVICE_ENABLE_FIRST, "Enable DHCPv6 relay feature first."},
    {SYSM_DHCP_RELAY_ADDRESS_NOT_FOUND, "Given IP address is not Found"},
    {SYSM_DHCP_RELAY_OPTION_ALREADY_ENABLED, "DHCP relay option is already enabled."},
    {SYSM_DHCP_RELAY_OPTION_ALREADY_DISABLED, "DHCP relay option is already disabled."},
    {SYSM_API_ERR_DHCRELAY_START_FAILED, "DHCPv4 Relay Start Failed."},
    {SYSM_API_ERR_DHCRELAY_STOP_FAILED, "DHCPv4 Relay Stop Failed."},
    {SYSM_API_ERR_DHCRELAY6_STOP_FAILED, "DHCPv6 Relay Stop Failed."},
    {SYSM_DHCP6_RELAY_ADDRESS_NOT_FOUND, "Given IPv6 address is not Found"},
    {SYSM_DHCP_RELAY_ADDRESS_EXISTS, "This IP address already exists on this interface."},
    {SYSM_DHCP6_RELAY_ADDRESS_EXISTS, "This IPv6 address already exists on this interface."},
    {SYSM_API_INVALID_IP_ADDRESS, "Invalid IP address."},
    {SYSM_API_MEMORY_ERROR, "Failed to Allocate Memory."},
};

int sysm_dhcp_relay_enable_cmd(cli_context *ctx, int, char **)
{
    // sysm_dhcp_relay_enable reads the record without a null test, so a missing record is caught
    // here and fails without a text.
    if (sysm_dhcp_relay_get() == nullptr) return kFail;
    return sysm_dhcp_relay_error_print(ctx, sysm_dhcp_relay_enable());
}

int sysm_dhcp_relay_disable_cmd(cli_context *ctx, int, char **)
{
    // No record test is needed: the operation answers 0 for a missing record, and the command then
    // succeeds silently.
    bool notified = true;
    int rc = sysm_dhcp_relay_disable(&notified);
    // This case comes with a result of 0, which would print nothing, so it is tested first and has
    // its own text.
    if (!notified) {
        cli_say(ctx, "%% Error: failed to notify ifmd about changes\n");
        return kFail;
    }
    return sysm_dhcp_relay_error_print(ctx, rc);
}

// The interface whose mode the session is in; null without one, which the interface operations
// answer with SYSM_API_RELAY_NOT_L3.
interface *current_if(cli_context *ctx)
{
    return ctx != nullptr ? static_cast<interface *>(ctx->submode_obj) : nullptr;
}

int sysm_dhcp_relay_if_enable_cmd(cli_context *ctx, int, char **)
{
    if (sysm_dhcp_relay_get() == nullptr) return kFail;
    return sysm_dhcp_relay_error_print(ctx, sysm_dhcp_relay_if_enable(current_if(ctx)));
}

int sysm_dhcp_relay_if_disable_cmd(cli_context *ctx, int, char **)
{
    if (sysm_dhcp_relay_get() == nullptr) return kFail;
    return sysm_dhcp_relay_error_print(ctx, sysm_dhcp_relay_if_disable(current_if(ctx)));
}

int sysm_dhcp_relay_server_add_cmd(cli_context *ctx, int argc, char **argv)
{
    // The count is tested before argv[argc - 1] is used, which would otherwise index before the
    // array.
    if (sysm_dhcp_relay_get() == nullptr || argc < 1) return kFail;
    // The address is the last argument, and it goes on as text: the operation parses it and
    // reports a bad one.
    return sysm_dhcp_relay_error_print(ctx, sysm_dhcp_relay_server_add(argv[argc - 1]));
}

int sysm_dhcp_relay_server_delete_cmd(cli_context *ctx, int argc, char **argv)
{
    if (sysm_dhcp_relay_get() == nullptr || argc < 1) return kFail;
    return sysm_dhcp_relay_error_print(ctx, sysm_dhcp_relay_server_delete(argv[argc - 1]));
}

int sysm_dhcp_relay_show(cli_context *ctx, int, char **)
{
    const sysm_dhcp_relay *relay_rec = sysm_dhcp_relay_get();
    // A switched-off feature counts as a failure too: the line is printed and the result is 1.
    if (relay_rec == nullptr || !relay_rec->feature_enabled) {
        cli_say(ctx, "DHCP Feature is Disabled.\n");
        return kFail;
    }
    cli_say(ctx, relay_rec->service_running ? "DHCP relay service is Enabled.\n"
                                            : "DHCP relay service is Disabled.\n");
    cli_say(ctx, "DHCP relay servers:\n");
    if (relay_rec->servers->count == 0) cli_say(ctx, "None\n");
    for (list_node *n = relay_rec->servers->head; n != nullptr; n = n->next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &static_cast<prefix_ipv4 *>(n->data)->addr, text, sizeof text);
        // The text is padded to 18 columns: an eight-character address is followed by ten spaces.
        cli_say(ctx, " %-18s\n", text);
    }
    cli_say(ctx, "DHCP relay interfaces:\n");
    if (relay_rec->interfaces->count == 0) cli_say(ctx, "None\n");
    for (list_node *n = relay_rec->interfaces->head; n != nullptr; n = n->next) {
        // The display name has to be freed here for each row, and free accepts the null that is
        // shown as an empty name.
        char *display = if_name_to_display(static_cast<interface *>(n->data)->name);
        cli_say(ctx, " %s\n", display != nullptr ? display : "");
        free(display);
    }
    return kOk;
}

// Each help array has one text for each word of its command, in order; this one explains the
// leading "no". A new word in a command needs a text at the same position.
#define NEG "Negate a command or set its defaults"
CLI_HELP_ARRAY(kIfEnableHelp, "Internet Protocol configuration", "DHCP configuration commands",
               "Use DHCP Relay Service", "Enable DHCP relay service on interface");
CLI_HELP_ARRAY(kIfDisableHelp, NEG, "Internet Protocol configuration",
               "DHCP configuration commands", "Use DHCP Relay Service",
               "Disable DHCP relay service on interface");
CLI_HELP_ARRAY(kEnableHelp, "Internet Protocol configuration", "DHCP configuration commands",
               "Use DHCP Relay Service", "Globally Enable DHCP relay service");
CLI_HELP_ARRAY(kDisableHelp, NEG, "Internet Protocol configuration", "DHCP configuration commands",
               "Use DHCP Relay Service", "Globally Disable DHCP relay service");
CLI_HELP_ARRAY(kServerHelp, "Interface Internet Protocol config commands",
               "DHCP configuration commands", "Use DHCP Relay Service",
               "DHCPv4 Server address for Relay", "Specify the IPv4 address");
CLI_HELP_ARRAY(kNoServerHelp, NEG, "Interface Internet Protocol config commands",
               "DHCP configuration commands", "Use DHCP Relay Service",
               "DHCPv4 Server address for Relay", "Specify the IPv4 address to remove");
CLI_HELP_ARRAY(kShowHelp, "Show running system information",
               "Interface Internet Protocol config commands", "DHCP configuration commands",
               "DHCP Relay Service");

// Same words as enable_def below; the mode each is installed in decides which handler runs.
CLI_CMD(if_enable_def, "ip dhcp relay enable", sysm_dhcp_relay_if_enable_cmd, kIfEnableHelp);
CLI_CMD(if_disable_def, "no ip dhcp relay enable", sysm_dhcp_relay_if_disable_cmd, kIfDisableHelp);
CLI_CMD(enable_def, "ip dhcp relay enable", sysm_dhcp_relay_enable_cmd, kEnableHelp);
CLI_CMD(disable_def, "no ip dhcp relay enable", sysm_dhcp_relay_disable_cmd, kDisableHelp);
CLI_CMD(server_add_def, "ip dhcp relay address A.B.C.D", sysm_dhcp_relay_server_add_cmd,
        kServerHelp);
CLI_CMD(server_delete_def, "no ip dhcp relay address A.B.C.D", sysm_dhcp_relay_server_delete_cmd,
        kNoServerHelp);
CLI_CMD(show_def, "show ip dhcp relay", sysm_dhcp_relay_show, kShowHelp);

}  // namespace

void sysm_dhcp_relay_cli_init(lib_globals *g)
{
    cli_module_bitmap none{};
    // These two act on the interface in submode_obj, so they belong to interface mode alone.
    for (cli_command_def *d : {&if_enable_def, &if_disable_def})
        cli_install_command_modules(g->ctree, CLI_MODE_INTERFACE, none, CLI_PRIV_NORMAL, 0, d);
    // The server addresses are global to the relay, so their commands sit with the global enable
    // in configuration mode.
    for (cli_command_def *d : {&enable_def, &disable_def, &server_add_def, &server_delete_def})
        cli_install_command_modules(g->ctree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 0, d);
    cli_install_command_modules(g->ctree, EXEC_MODE, none, CLI_PRIV_NORMAL, 0, &show_def);
}

int sysm_dhcp_relay_error_print(cli_context *ctx, int code)
{
    return cli_error_print(ctx, kErrors, code, "Unknown Error", "%% %s\n");
}

int sysm_dhcp_relay_config_write(cli_context *ctx)
{
    const sysm_dhcp_relay *relay_rec = sysm_dhcp_relay_get();
    // This returns before the buffer exists, so there is nothing to release.
    if (relay_rec == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    cfgbuf *b = cfgbuf_new(nullptr);
    // The enable line has to lead: when the output is read back as commands,
    // sysm_dhcp_relay_server_add refuses an address until the service is on.
    if (relay_rec->feature_enabled) cfgbuf_printf(b, "ip dhcp relay enable\n");
    if (relay_rec->ipv6_enabled) cfgbuf_printf(b, "ipv6 dhcp relay\n");
    if (relay_rec->info_option) cfgbuf_printf(b, "ip dhcp relay information option\n");
    for (list_node *n = relay_rec->servers->head; n != nullptr; n = n->next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &static_cast<prefix_ipv4 *>(n->data)->addr, text, sizeof text);
        cfgbuf_printf(b, "ip dhcp relay address %s\n", text);
    }
    // Entries at the same position belong together, so both lists advance in step and the loop
    // ends with the shorter one.
    list_node *sn = relay_rec->servers6->head, *in = relay_rec->servers6_if->head;
    for (; sn != nullptr && in != nullptr; sn = sn->next, in = in->next) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, static_cast<prefix *>(sn->data)->addr, text, sizeof text);
        // An empty or null name means the server has no interface of its own; with the name
        // vlan0.20 the line ends in "interface vlan0.20".
        if (in->data == nullptr || *static_cast<const char *>(in->data) == '\0')
            cfgbuf_printf(b, " ipv6 dhcp relay address %s\n", text);
        else
            cfgbuf_printf(b, " ipv6 dhcp relay address %s interface %s\n", text,
                          static_cast<const char *>(in->data));
    }
    // Printed even when no setting is on, so the global block is closed in each case.
    cfgbuf_printf(b, "!\n");
    // The relay interfaces, in the order they were enabled, after the global lines they need.
    for (list_node *n = relay_rec->interfaces->head; n != nullptr; n = n->next)
        cfgbuf_printf(b, "interface %s\n ip dhcp relay enable\n",
                      static_cast<interface *>(n->data)->name);
    // One closing mark serves all interface blocks: vlan0.10 and vlan0.20 give two interface
    // headers, then a single "!".
    if (relay_rec->interfaces->count != 0) cfgbuf_printf(b, "!\n");
    // The collected text goes to ctx->out only here, so the buffer must not be destroyed before
    // this call.
    cfgbuf_flush(b, ctx->out, ctx->out_arg);
    cfgbuf_destroy(b);
    return 0;
}
