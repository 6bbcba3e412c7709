// The shared-VLAN relay's commands: the feature, relay-unicast and broadcast-suppression lines,
// the uplink, address and customer interface lines, the show and the configuration lines.
#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "sysmd/provision/pal_dhcprelay_no_l3.h"
#include "sysmd/pal_proc.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_root.h"

namespace {

// Turns typed commands into changes of the relay record and prints the record back, as a show and
// as configuration lines. Interface commands first pass if_checked, which wants the feature
// enabled and a VLAN interface; address commands also want that interface to be the uplink. So the
// feature is enabled first, the uplink is set before its addresses, and customers may come at any
// point after enabling. Uplink, address, customer and unicast changes end by asking for a
// dhcprelay restart, which is ignored until the setup is complete. Disabling takes the uplink,
// addresses and customers away again.
constexpr int kOk = 0;
constexpr int kFail = 1;

void say_notify_failed(cli_context *ctx)
{
    // The text is a printf format, so the doubled percent sign prints as one.
    cli_say(ctx, "%% Error: failed to notify ifmd about changes\n");
}

// The VLAN number texts name: what follows "vlan0.".
const char *vlan_text(const interface *ifp)
{
    // "vlan0.120" gives "120"; a name of six characters or fewer is given whole. The result points
    // into the interface's own name and must not be freed.
    return std::strlen(ifp->name) > 6 ? ifp->name + 6 : ifp->name;
}

uint8_t *addr_find(const uint8_t a[4])
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    // Compares the four bytes, since a typed address never has the pointer of a stored one. The
    // list's own entry is returned, not a copy, because removal from the list needs that pointer.
    // The record must exist; the address commands have checked that through address_args.
    for (list_node *n = rec->addresses->head; n != nullptr; n = n->next)
        if (std::memcmp(n->data, a, 4) == 0) return static_cast<uint8_t *>(n->data);
    return nullptr;
}

// The interface-mode checks every interface command starts with.
interface *if_checked(cli_context *ctx)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    // A missing record refuses the command without a text, while the refusals below say why. A
    // caller that gets an interface back may therefore use the record without testing it again.
    if (rec == nullptr) return nullptr;
    if (!rec->enabled) {
        cli_say(ctx, "%% Error: Feature \"DHCP relay share-vlan\" are disabled\n");
        return nullptr;
    }
    // Relies on the commands that come here being installed in interface mode, where this object
    // is the current interface.
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    if (ifp == nullptr || ifp->hw_type != IF_HW_TYPE_VLAN) {
        cli_say(ctx, "%% Not allowed on not VLAN interface\n");
        return nullptr;
    }
    return ifp;
}

// ---- commands ----

int sysm_dhcprelay_no_l3_enable_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr) return kFail;
    // The feature excludes the ordinary relay, the DHCP server and the DHCP client. The first
    // conflict found is the one named, and nothing has been changed by then.
    if (sysm_hook.dhcp_relay_on()) {
        cli_say(ctx,
                "%%\"DHCP relay share-vlan\" can not be enabled. Please disable DHCP relay "
                "first.\n");
        return kFail;
    }
    if (sysm_hook.dhcpd_enabled()) {
        cli_say(ctx,
                "%%\"DHCP relay share-vlan\" can not be enabled. Please disable DHCP server "
                "first.\n");
        return kFail;
    }
    if (sysm_hook.dhcpc_configured()) {
        cli_say(ctx,
                "%%\"DHCP relay share-vlan\" can not be enabled. Please disable DHCP client "
                "first.\n");
        return kFail;
    }
    // No restart is requested: the commands set an uplink only while the feature is on, and
    // disabling clears it, so a newly enabled setup is not complete yet.
    rec->enabled = 1;
    return kOk;
}

int sysm_dhcprelay_no_l3_disable_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr) return kFail;
    rec->relay_unicast = 0;
    // Cleared before the rest is taken down, so a restart that is already waiting finds the setup
    // incomplete when it runs and starts nothing.
    rec->enabled = 0;
    if (rec->uplink != nullptr) {
        sysm_dhcprelay_no_l3_uplink_unset();
    }
    // Customers are collected first, because withdrawing one removes its node from the list and
    // would break a walk over it.
    std::vector<interface *> customers;
    for (list_node *n = rec->customers->head; n != nullptr; n = n->next)
        customers.push_back(static_cast<interface *>(n->data));
    for (interface *ifp : customers) sysm_dhcprelay_no_l3_customer_set(ifp, 0, 1);
    // The program has to be stopped explicitly: an incomplete setup only prevents new starts.
    sysm_dhcprelay_kill();
    // Broadcast suppression also serves the ordinary relay, so it is switched off only when that
    // relay is not on.
    if (!sysm_hook.dhcp_relay_on()) sysm_ifmd_send_dhcp_relay_bcast_suppress(0);
    // The record is already disabled when this message fails. The failure result says that the
    // daemon was not told, and repeating the command sends the message again.
    if (sysm_ifmd_send_dhcp_relay_share_vlan_enable(0) != 0) {
        say_notify_failed(ctx);
        return kFail;
    }
    return kOk;
}

// "relay-unicast" (on 1) and its "no" form: the interface daemon told first.
int unicast_change(cli_context *ctx, bool on)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr) return kFail;
    // Only switching on needs the feature; the "no" form is accepted while it is disabled.
    if (on && !rec->enabled) {
        cli_say(ctx, "%% Error: Feature \"DHCP relay share-vlan\" are disabled\n");
        return kFail;
    }
    if (sysm_ifmd_send_dhcp_relay_unicast(on) != 0) {
        say_notify_failed(ctx);
        return kFail;
    }
    // Changed only after the message went out, so a failed send leaves the old value in the record
    // and in the configuration lines.
    rec->relay_unicast = on;
    sysm_dhcprelay_no_l3_apply();
    return kOk;
}

// "uplink-interface" (set) and its "no" form on the current interface: a customer interface is
// refused, and so is another interface while one is the uplink.
int uplink_change(cli_context *ctx, bool set)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    // The record may still be null at this point; if_checked then returns null, so the lines after
    // its test can use it.
    interface *ifp = if_checked(ctx);
    if (ifp == nullptr) return kFail;
    if (sysm_dhcprelay_no_l3_is_customer(ifp)) {
        cli_say(ctx, "%% Error %s interface vlan %s as uplink. Its customer-interface\n",
                set ? "set" : "unset", vlan_text(ifp));
        return kFail;
    }
    // With no uplink there is nothing to undo, which counts as success and requests no restart.
    if (!set && rec->uplink == nullptr) return kOk;
    // With vlan0.10 as the uplink, both forms are refused on vlan0.20 and pass on vlan0.10.
    // Setting compares the interface objects, unsetting their ifindex.
    bool other =
        rec->uplink != nullptr && (set ? rec->uplink != ifp : rec->uplink->ifindex != ifp->ifindex);
    if (other) {
        cli_say(ctx,
                "%% Error set interface vlan %s as uplink. Current uplink-interface: vlan %s\n",
                vlan_text(ifp), vlan_text(rec->uplink));
        return kFail;
    }
    // Setting the interface that is already the uplink reaches neither branch: no role message is
    // sent, and only the restart request below remains.
    if (!set) {
        sysm_dhcprelay_no_l3_uplink_unset();
    } else if (rec->uplink == nullptr) {
        rec->uplink = ifp;
        sysm_ifmd_send_dhcp_relay_share_vlan_port(ifp->ifindex, SYSM_SHARE_VLAN_ROLE_UPLINK);
    }
    // After the "no" form the uplink is null, so this call requests nothing.
    sysm_dhcprelay_no_l3_apply();
    return kOk;
}

// The checks of the address commands: the current interface must be the uplink.
interface *uplink_checked(cli_context *ctx)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    interface *ifp = if_checked(ctx);
    if (ifp == nullptr) return nullptr;
    // Tested apart from the mismatch below, because the texts there print the name of the current
    // uplink.
    if (rec->uplink == nullptr) {
        cli_say(ctx, "%% Error: none uplink interface\n");
        return nullptr;
    }
    if (rec->uplink != ifp) {
        cli_say(ctx, "Interface vlan %s not uplink. Current uplink-interface: vlan %s\n",
                vlan_text(ifp), vlan_text(rec->uplink));
        cli_say(ctx, "%% Error: Current uplink-interface: vlan %s\n", vlan_text(rec->uplink));
        return nullptr;
    }
    return ifp;
}

// The uplink and the address of the address commands; false (said) when either is wrong.
bool address_args(cli_context *ctx, int argc, char **argv, interface **ifp, uint8_t a[4])
{
    *ifp = uplink_checked(ctx);
    if (*ifp == nullptr || argc < 1) return false;
    // The address is the last argument in both the plain and the "no" form. inet_pton takes only
    // four decimal parts, so "10.1.2" is refused, and it stores the bytes in network order.
    if (inet_pton(AF_INET, argv[argc - 1], a) != 1) {
        cli_say(ctx, "%% Invalid address\n");
        return false;
    }
    return true;
}

int sysm_dhcprelay_no_l3_address_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    interface *ifp = nullptr;
    uint8_t a[4];
    if (!address_args(ctx, argc, argv, &ifp, a)) return kFail;
    // Seven stored addresses let an eighth in; with eight the command is refused before the search
    // for a duplicate.
    if (rec->addresses->count >= SYSM_DHCPRELAY_ADDRS_MAX) {
        cli_say(ctx, "%% Error: max number address is %d\n", int(SYSM_DHCPRELAY_ADDRS_MAX));
        return kFail;
    }
    // An address already listed is neither stored nor sent a second time, but the command still
    // succeeds and asks for a restart.
    if (addr_find(a) == nullptr) {
        // The list keeps the pointer, so the entry needs memory that outlives the local array. It
        // comes from malloc because the list's callback releases it with free.
        auto *copy = static_cast<uint8_t *>(malloc(4));
        if (copy == nullptr) {
            cli_say(ctx, "%% Error add address\n");
            return kFail;
        }
        std::memcpy(copy, a, 4);
        if (list_insert_sorted(rec->addresses, copy) == nullptr) {
            // A failed insert leaves the copy with this function, which must release it.
            free(copy);
            cli_say(ctx, "%% Error add address\n");
            return kFail;
        }
        sysm_ifmd_send_dhcp_relay_if_address(ifp->ifindex, 1, a);
    }
    sysm_dhcprelay_no_l3_apply();
    return kOk;
}

int sysm_dhcprelay_no_l3_address_unset_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    interface *ifp = nullptr;
    uint8_t a[4];
    if (!address_args(ctx, argc, argv, &ifp, a)) return kFail;
    if (uint8_t *found = addr_find(a)) {
        // Sent from the typed bytes and before the removal: found belongs to the list and must not
        // be used once it has been deleted. An address that is not listed is skipped and the
        // command still succeeds.
        sysm_ifmd_send_dhcp_relay_if_address(ifp->ifindex, 0, a);
        list_delete_data(rec->addresses, found);
    }
    sysm_dhcprelay_no_l3_apply();
    return kOk;
}

// "customer-interface" (add) and its "no" form on the current interface, which must not be the
// uplink.
int customer_change(cli_context *ctx, bool add)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    interface *ifp = if_checked(ctx);
    if (ifp == nullptr) return kFail;
    // An interface holds one role at a time: uplink_change refuses a customer, and this refuses
    // the uplink in both forms.
    if (rec->uplink == ifp) {
        if (add)
            cli_say(ctx, "%% Error set interface vlan %s as customer. Its uplink-interface\n",
                    vlan_text(ifp));
        else
            cli_say(ctx, "%% Error unset interface %s as customer. Its uplink-interface\n",
                    ifp->name);
        return kFail;
    }
    // The limit applies to adding only, so with sixteen customers the "no" form still works.
    if (add && rec->customers->count >= SYSM_DHCPRELAY_CUSTOMERS_MAX) {
        cli_say(ctx, "%% Error: max customer vlan address is %d\n",
                int(SYSM_DHCPRELAY_CUSTOMERS_MAX));
        return kFail;
    }
    // This returns 1 for success and 0 for failure, the reverse of kOk and kFail. It also gives 1
    // when the interface already has the wanted state.
    if (!sysm_dhcprelay_no_l3_customer_set(ifp, add ? 1 : 0, 1)) {
        cli_say(ctx, "%% Error %s customer-interface\n", add ? "add" : "del");
        return kFail;
    }
    sysm_dhcprelay_no_l3_apply();
    return kOk;
}

int sysm_dhcp_relay_bcast_suppress_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr) return kFail;
    // Either kind of relay is enough, so the command is refused only when both are off.
    if (!sysm_hook.dhcp_relay_on() && !rec->enabled) {
        cli_say(ctx,
                "%% Broadcast suppress not be enabled. Please enable DHCP relay or DHCP relay "
                "share-vlan first.\n");
        return kFail;
    }
    sysm_ifmd_send_dhcp_relay_bcast_suppress(1);
    return kOk;
}

int sysm_dhcp_relay_bcast_suppress_unset_cmd(cli_context *, int, char **)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr) return kFail;
    // Needs no relay to be on, so suppression can be cleared at any time once the record exists.
    sysm_ifmd_send_dhcp_relay_bcast_suppress(0);
    return kOk;
}

int sysm_dhcprelay_no_l3_show(cli_context *ctx, int, char **)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    // A missing record ends the show, while a missing list is reported and the rest is still
    // printed; that is why both lists are tested again below.
    if (rec == nullptr || rec->addresses == nullptr || rec->customers == nullptr) {
        cli_say(ctx, "Error init master structure\n");
        if (rec == nullptr) return kFail;
    }
    cli_say(ctx, "\nDHCP relay share-vlan feature:          %s\n",
            rec->enabled ? "Enabled" : "Disabled");
    // Read from the running processes and not from the record, so "Enabled" beside "Not running"
    // is normal while the uplink, an address or a customer is still missing.
    cli_say(ctx, "DHCP relay share-vlan status:           %s\n",
            pal_proc_running("dhcprelay") ? "Running" : "Not running");
    // The display name is a string this function must free. It stays null without an uplink, which
    // prints as empty text and which free accepts.
    char *up = rec->uplink != nullptr ? if_name_to_display(rec->uplink->name) : nullptr;
    cli_say(ctx, "\nDHCP relay share-vlan uplink interface: %s\n", up != nullptr ? up : "");
    free(up);
    cli_say(ctx, "\nDHCP relay share-vlan servers:\n");
    if (rec->addresses != nullptr) {
        for (list_node *n = rec->addresses->head; n != nullptr; n = n->next) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, n->data, text, sizeof text);
            cli_say(ctx, "%s\n", text);
        }
        if (rec->addresses->count != 0) cli_say(ctx, "\n");
    }
    cli_say(ctx, "DHCP relay share-vlan customer interfaces:\n");
    if (rec->customers != nullptr)
        for (list_node *n = rec->customers->head; n != nullptr; n = n->next) {
            char *d = if_name_to_display(static_cast<interface *>(n->data)->name);
            cli_say(ctx, "%s\n", d != nullptr ? d : "");
            free(d);
        }
    cli_say(ctx, "\n");
    return kOk;
}

// The handler of a command (on) or of its "no" form: change with on.
template <int (*change)(cli_context *ctx, bool on), bool on>
int handler(cli_context *ctx, int, char **)
{
    // The change function and its flag are template arguments, so each instance is an ordinary
    // function with the signature a command needs. The typed arguments are dropped, as these
    // commands take none.
    return change(ctx, on);
}

// The instances get names because CLI_CMD is a macro: the comma between the template arguments
// would split them into two macro arguments.
constexpr auto sysm_dhcprelay_no_l3_unicast_cmd = &handler<unicast_change, true>;
constexpr auto sysm_dhcprelay_no_l3_unicast_unset_cmd = &handler<unicast_change, false>;
constexpr auto sysm_dhcprelay_no_l3_uplink_cmd = &handler<uplink_change, true>;
constexpr auto sysm_dhcprelay_no_l3_uplink_unset_cmd = &handler<uplink_change, false>;
constexpr auto sysm_dhcprelay_no_l3_customer_cmd = &handler<customer_change, true>;
constexpr auto sysm_dhcprelay_no_l3_customer_unset_cmd = &handler<customer_change, false>;

#define NEG "Negate a command or set its defaults"
// Help texts follow the words of a command, one for each. SV covers "ip dhcp relay share-vlan", so
// SV and one more text fit the five words of the enable command, and NEG in front covers the
// leading "no".
#define SV \
    "Configure ip parameters", "Configure dhcp-server", "Use DHCP Relay Service", "share-vlan"
// Covers only "ip dhcp relay"; the broadcast commands branch off before "share-vlan".
#define BC "Internet Protocol (IP)", "DHCP configuration commands", "Use DHCP Relay Service"
CLI_HELP_ARRAY(kEnableHelp, SV, "Enable share-vlan DHCP relay");
CLI_HELP_ARRAY(kNoEnableHelp, NEG, SV, "Enable share-vlan DHCP relay");
CLI_HELP_ARRAY(kUnicastHelp, SV, "Enable relaying DHCP unicast packets");
CLI_HELP_ARRAY(kNoUnicastHelp, NEG, SV, "Enable relaying DHCP unicast packets");
CLI_HELP_ARRAY(kUplinkHelp, SV, "uplink-interface");
CLI_HELP_ARRAY(kNoUplinkHelp, NEG, SV, "uplink-interface");
CLI_HELP_ARRAY(kAddressHelp, SV, "uplink address", "IP address in format i.i.i.i");
CLI_HELP_ARRAY(kNoAddressHelp, NEG, SV, "uplink address", "IP address in format i.i.i.i");
CLI_HELP_ARRAY(kCustomerHelp, SV, "customer-interface");
CLI_HELP_ARRAY(kNoCustomerHelp, NEG, SV, "customer-interface");
CLI_HELP_ARRAY(kShowHelp, "Show running system information", "Internet Protocol (IP)",
               "DHCP configuration commands", "DHCP Relay Service", "Show share-vlan info");
CLI_HELP_ARRAY(kBcastHelp, BC, "broadcast", "suppress");
CLI_HELP_ARRAY(kNoBcastHelp, NEG, BC, "broadcast", "suppress");

CLI_CMD(enable_def, "ip dhcp relay share-vlan enable", sysm_dhcprelay_no_l3_enable_cmd,
        kEnableHelp);
CLI_CMD(disable_def, "no ip dhcp relay share-vlan enable", sysm_dhcprelay_no_l3_disable_cmd,
        kNoEnableHelp);
CLI_CMD(unicast_def, "ip dhcp relay share-vlan relay-unicast", sysm_dhcprelay_no_l3_unicast_cmd,
        kUnicastHelp);
CLI_CMD(unicast_unset_def, "no ip dhcp relay share-vlan relay-unicast",
        sysm_dhcprelay_no_l3_unicast_unset_cmd, kNoUnicastHelp);
CLI_CMD(uplink_def, "ip dhcp relay share-vlan uplink-interface", sysm_dhcprelay_no_l3_uplink_cmd,
        kUplinkHelp);
CLI_CMD(uplink_unset_def, "no ip dhcp relay share-vlan uplink-interface",
        sysm_dhcprelay_no_l3_uplink_unset_cmd, kNoUplinkHelp);
// The last word is a placeholder for the typed address, which address_args reads as the last
// argument; it has its own help text.
CLI_CMD(address_def, "ip dhcp relay share-vlan address A.B.C.D", sysm_dhcprelay_no_l3_address_cmd,
        kAddressHelp);
CLI_CMD(address_unset_def, "no ip dhcp relay share-vlan address A.B.C.D",
        sysm_dhcprelay_no_l3_address_unset_cmd, kNoAddressHelp);
CLI_CMD(customer_def, "ip dhcp relay share-vlan customer-interface",
        sysm_dhcprelay_no_l3_customer_cmd, kCustomerHelp);
CLI_CMD(customer_unset_def, "no ip dhcp relay share-vlan customer-interface",
        sysm_dhcprelay_no_l3_customer_unset_cmd, kNoCustomerHelp);
CLI_CMD(show_def, "show ip dhcp relay share-vlan", sysm_dhcprelay_no_l3_show, kShowHelp);
CLI_CMD(bcast_def, "ip dhcp relay broadcast suppress", sysm_dhcp_relay_bcast_suppress_cmd,
        kBcastHelp);
CLI_CMD(bcast_unset_def, "no ip dhcp relay broadcast suppress",
        sysm_dhcp_relay_bcast_suppress_unset_cmd, kNoBcastHelp);

}  // namespace

void sysm_dhcprelay_no_l3_cli_init(lib_globals *g)
{
    // The empty bitmap goes with the configuration commands, while the one holding this module's
    // id is used for the show command alone.
    cli_module_bitmap none{}, own{};
    module_bitmap_from_id(&own, g->module_id);
    for (cli_command_def *d : {&enable_def, &disable_def, &unicast_def, &unicast_unset_def,
                               &bcast_def, &bcast_unset_def})
        cli_install_command_modules(g->ctree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 0, d);
    // Installed in interface mode because their handlers take the current interface from the
    // context.
    for (cli_command_def *d : {&uplink_def, &uplink_unset_def, &address_def, &address_unset_def,
                               &customer_def, &customer_unset_def})
        cli_install_command_modules(g->ctree, CLI_MODE_INTERFACE, none, CLI_PRIV_NORMAL, 0, d);
    cli_install_command_modules(g->ctree, EXEC_MODE, own, CLI_PRIV_NORMAL, 0, &show_def);
}

int sysm_share_vlan_config_write(cli_context *ctx)
{
    sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    // The feature line comes first because, on replay, relay-unicast is refused while the feature
    // is off, and so is broadcast suppression unless the ordinary relay is on.
    if (rec->enabled) cli_say(ctx, "ip dhcp relay share-vlan enable\n");
    if (rec->relay_unicast) cli_say(ctx, "ip dhcp relay share-vlan relay-unicast\n");
    if (rec->bcast_suppress) cli_say(ctx, "ip dhcp relay broadcast suppress\n");
    // The interfaces' roles after the feature line they need: the uplink with its addresses,
    // then the customers.
    if (rec->uplink != nullptr) {
        // Written with the stored interface name, not the display form of the show. The addresses
        // follow in the same block, since their command is accepted only on the interface that is
        // already the uplink.
        cli_say(ctx, "interface %s\n ip dhcp relay share-vlan uplink-interface\n",
                rec->uplink->name);
        for (list_node *n = rec->addresses->head; n != nullptr; n = n->next) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, n->data, text, sizeof text);
            cli_say(ctx, " ip dhcp relay share-vlan address %s\n", text);
        }
    }
    for (list_node *n = rec->customers->head; n != nullptr; n = n->next)
        cli_say(ctx, "interface %s\n ip dhcp relay share-vlan customer-interface\n",
                static_cast<interface *>(n->data)->name);
    // The closing mark is written only when at least one interface block was.
    if (rec->uplink != nullptr || rec->customers->count != 0) cli_say(ctx, "!\n");
    return 0;
}
