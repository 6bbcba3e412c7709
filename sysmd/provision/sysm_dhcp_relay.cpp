// The DHCP relay module: its record and error texts, the global, interface and server commands,
// trapping of the relaying VLANs, the dhcrelay command lines and restarts, messages 384 and 390,
// and the interface hooks that re-apply every DHCP service after an interface change.
#include "sysmd/provision/sysm_dhcp_relay.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <csignal>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/thread/thread.h"
#include "platform/pidfile.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/provision/pal_proc.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_root.h"

namespace {

constexpr int kOk = 0;
constexpr int kFail = 1;

sysm_dhcp_relay *relay = nullptr;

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

// The VLAN number of a VLAN interface: the number after "vlan0.".
uint16_t vlan_of(const interface *ifp)
{
    if (std::strlen(ifp->name) <= 6) return 0;
    return uint16_t(std::strtoul(ifp->name + 6, nullptr, 10));
}

const char *relay_name(const interface *ifp)
{
    return ifp->name2[0] != '\0' ? ifp->name2 : ifp->name;
}

bool has_ipv4(const interface *ifp)
{
    for (connected *c = ifp->ifc_ipv4; c != nullptr; c = c->next)
        if (c->address != nullptr && c->address->family == AF_PREFIX_INET) return true;
    return false;
}

bool is_relay_if(const interface *ifp)
{
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next)
        if (n->data == ifp) return true;
    return false;
}

list *if_list()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr ? g->ifm.if_list : nullptr;
}

// ---- the wait for a started relay's pid file (its outcome is only logged) ----

// A restart asked for while the relay started last has not yet written its pid file would find
// nothing to signal and leave that relay running beside the next one: such a restart is held
// and runs once, with the settings of that moment, when the wait ends.
struct pid_wait {
    const char *path;
    int checks;
    thread *t;
    bool held;           // a restart waits for this wait's end
    uint32_t held_info;  // the IPv4 restart's information-option setting, from its last request
};
pid_wait waits[2] = {{SYSM_DHCRELAY_PID_FILE, 0, nullptr, false, 0},
                     {SYSM_DHCRELAY6_PID_FILE, 0, nullptr, false, 0}};

bool pid_file_has_data(const char *path)
{
    FILE *f = std::fopen(pal_sysroot(path).c_str(), "re");
    if (f == nullptr) return false;
    int c = std::fgetc(f);
    std::fclose(f);
    return c != EOF;
}

void held_restart_run(pid_wait *w)
{
    if (!w->held) return;
    w->held = false;
    int rc = w == &waits[0] ? sysm_dhcrelay_restart(w->held_info) : sysm_dhcrelay6_restart();
    if (rc != 0)
        zlog_error(sysm_lib_globals(), "deferred restart of the relay of %s failed", w->path);
}

int pid_wait_timer(thread *t)
{
    auto *w = static_cast<pid_wait *>(t->arg);
    w->t = nullptr;
    if (pid_file_has_data(w->path)) {
        held_restart_run(w);
        return 0;
    }
    if (++w->checks >= SYSM_DHCRELAY_PID_CHECKS) {
        zlog_debug(sysm_lib_globals(), "%s not written by the relay", w->path);
        held_restart_run(w);
        return 0;
    }
    w->t = thread_add_timer_timeval(sysm_lib_globals(), pid_wait_timer, w, 0,
                                    SYSM_DHCRELAY_PID_POLL_MS * 1000);
    return 0;
}

void pid_wait_start(pid_wait *w)
{
    if (w->t != nullptr) thread_cancel(w->t);
    w->checks = 0;
    w->t = nullptr;
    if (sysm_lib_globals() == nullptr) return;
    w->t = thread_add_timer_timeval(sysm_lib_globals(), pid_wait_timer, w, 0,
                                    SYSM_DHCRELAY_PID_POLL_MS * 1000);
}

// Whether the restart is held behind a pending wait (then it is noted, with info for IPv4).
bool held_behind_wait(pid_wait *w, uint32_t info)
{
    if (w->t == nullptr) return false;
    w->held = true;
    w->held_info = info;
    return true;
}

void pid_waits_cancel()
{
    for (pid_wait &w : waits) {
        if (w.t != nullptr) thread_cancel(w.t);
        w.t = nullptr;
        w.held = false;
    }
}

// ---- commands ----

int global_enable(cli_context *ctx)
{
    if (sysm_hook.dhcpd_enabled()) return SYSM_API_RELAY_DHCP_SERVER_ON;
    if (sysm_hook.dhcpc_configured()) return SYSM_API_RELAY_DHCP_CLIENT_ON;
    if (sysm_hook.dhcp_relay_no_l3_on()) return SYSM_API_RELAY_SHARE_VLAN_ON;
    if (relay->feature_enabled) return 0;
    (void)ctx;
    relay->feature_enabled = 1;
    relay->service_running = 1;
    sysm_dhcp_relay_trap_reapply();
    if (sysm_dhcrelay_restart(relay->info_option) == RESULT_ERROR)
        return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_dhcp_relay_enable_cmd(cli_context *ctx, int, char **)
{
    if (relay == nullptr) return kFail;
    return sysm_dhcp_relay_error_print(ctx, global_enable(ctx));
}

int sysm_dhcp_relay_disable_cmd(cli_context *ctx, int, char **)
{
    if (relay == nullptr || !relay->feature_enabled) return kOk;
    relay->feature_enabled = 0;
    int rc = 0;
    if (relay->service_running) {
        for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 0);
            hal_dhcp_relay_hw_set(vlan_of(ifp), 0);
        }
        list_delete_all(relay->interfaces);
        list_delete_all(relay->servers);
        relay->service_running = 0;
        relay->info_option = 0;
        // With no server left the restart only stops the relay (held behind a pending start).
        if (sysm_dhcp_relay_trap_off() == 0 && sysm_dhcrelay_restart(0) != 0)
            rc = SYSM_API_ERR_DHCRELAY_STOP_FAILED;
    }
    if (!sysm_hook.dhcp_relay_no_l3_on()) sysm_ifmd_send_dhcp_relay_bcast_suppress(0);
    if (rc == 0) {
        lib_globals *g = sysm_lib_globals();
        if (g == nullptr || g->ifmd == nullptr ||
            ifmd_send_dhcp_relay_enable(g->ifmd->conn, 0) < 0) {
            cli_say(ctx, "%% Error: failed to notify ifmd about changes\n");
            return kFail;
        }
    }
    return sysm_dhcp_relay_error_print(ctx, rc);
}

interface *current_if(cli_context *ctx)
{
    return ctx != nullptr ? static_cast<interface *>(ctx->submode_obj) : nullptr;
}

int if_enable(interface *ifp)
{
    if (ifp == nullptr || ifp->hw_type != SYSM_IF_TYPE_VLAN) return SYSM_API_RELAY_NOT_L3;
    if (!relay->feature_enabled) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    if (!is_relay_if(ifp)) {
        if (relay->interfaces->count >= SYSM_DHCP_RELAY_IFS_MAX)
            return SYSM_API_RELAY_VLAN_MAX_REACHED;
        int rc = hal_dhcp_relay_hw_set(vlan_of(ifp), 1);
        if (rc < 0) return rc;
        if (list_append(relay->interfaces, ifp) == nullptr) return SYSM_API_MEMORY_ERROR;
    }
    if (sysm_dhcrelay_restart(0) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 1);
    return 0;
}

int sysm_dhcp_relay_if_enable_cmd(cli_context *ctx, int, char **)
{
    if (relay == nullptr) return kFail;
    return sysm_dhcp_relay_error_print(ctx, if_enable(current_if(ctx)));
}

int sysm_dhcp_relay_if_disable_cmd(cli_context *ctx, int, char **)
{
    if (relay == nullptr) return kFail;
    interface *ifp = current_if(ctx);
    if (ifp == nullptr || ifp->hw_type != SYSM_IF_TYPE_VLAN)
        return sysm_dhcp_relay_error_print(ctx, SYSM_API_RELAY_NOT_L3);
    if (!relay->feature_enabled)
        return sysm_dhcp_relay_error_print(ctx, SYSM_DHCP_RELAY_ALREADY_DISABLED);
    int rc = sysm_dhcp_relay_if_remove(ifp);
    sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 0);
    return sysm_dhcp_relay_error_print(ctx, rc);
}

bool server_parse(const char *text, prefix_ipv4 *p)
{
    *p = {AF_PREFIX_INET, 32, 0};
    return text != nullptr && inet_pton(AF_INET, text, &p->addr) == 1;
}

prefix_ipv4 *server_find(const prefix_ipv4 &p)
{
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<prefix_ipv4 *>(n->data);
        if (s->addr == p.addr) return s;
    }
    return nullptr;
}

int server_add(const char *text)
{
    // Nothing can change between the two looks at the service (the loop runs this alone).
    if (!relay->service_running) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    if (!relay->feature_enabled) return SYSM_API_RELAY_FEATURE_FIRST;
    if (relay->servers->count >= SYSM_DHCP_RELAY_SERVERS_MAX)
        return SYSM_API_RELAY_IPV4_MAX_REACHED;
    prefix_ipv4 p;
    if (!server_parse(text, &p)) return SYSM_API_INVALID_IP_ADDRESS;
    if (server_find(p) != nullptr) return SYSM_DHCP_RELAY_ADDRESS_EXISTS;
    if (relay->interfaces->count >= SYSM_DHCP_RELAY_IFS_MAX && relay->servers->count == 0)
        return SYSM_API_RELAY_VLAN_MAX_REACHED;
    auto *copy = prefix_ipv4_new();
    *copy = p;
    if (list_append(relay->servers, copy) == nullptr) return SYSM_API_MEMORY_ERROR;
    int rc = sysm_dhcp_relay_trap_reapply();
    if (rc < 0) return rc;
    if (sysm_dhcrelay_restart(relay->info_option) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_dhcp_relay_server_add_cmd(cli_context *ctx, int argc, char **argv)
{
    if (relay == nullptr || argc < 1) return kFail;
    return sysm_dhcp_relay_error_print(ctx, server_add(argv[argc - 1]));
}

int server_delete(const char *text)
{
    if (!relay->feature_enabled) return SYSM_API_RELAY_FEATURE_FIRST;
    if (!relay->service_running) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    prefix_ipv4 p;
    if (!server_parse(text, &p)) return SYSM_API_INVALID_IP_ADDRESS;
    prefix_ipv4 *s = server_find(p);
    if (s == nullptr) return SYSM_DHCP_RELAY_ADDRESS_NOT_FOUND;
    list_delete_data(relay->servers, s);
    int rc = sysm_dhcp_relay_trap_reapply();
    if (rc < 0) return rc;
    if (sysm_dhcrelay_restart(relay->info_option) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_dhcp_relay_server_delete_cmd(cli_context *ctx, int argc, char **argv)
{
    if (relay == nullptr || argc < 1) return kFail;
    return sysm_dhcp_relay_error_print(ctx, server_delete(argv[argc - 1]));
}

int sysm_dhcp_relay_show(cli_context *ctx, int, char **)
{
    if (relay == nullptr || !relay->feature_enabled) {
        cli_say(ctx, "DHCP Feature is Disabled.\n");
        return kFail;
    }
    cli_say(ctx, relay->service_running ? "DHCP relay service is Enabled.\n"
                                        : "DHCP relay service is Disabled.\n");
    cli_say(ctx, "DHCP relay servers:\n");
    if (relay->servers->count == 0) cli_say(ctx, "None\n");
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next)
        ctx->out(ctx->out_arg, " %-18r\n", &static_cast<prefix_ipv4 *>(n->data)->addr);
    cli_say(ctx, "DHCP relay interfaces:\n");
    if (relay->interfaces->count == 0) cli_say(ctx, "None\n");
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        char *display = if_name_to_display(static_cast<interface *>(n->data)->name);
        cli_say(ctx, " %s\n", display != nullptr ? display : "");
        free(display);
    }
    return kOk;
}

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

CLI_CMD(if_enable_def, "ip dhcp relay enable", sysm_dhcp_relay_if_enable_cmd, kIfEnableHelp);
CLI_CMD(if_disable_def, "no ip dhcp relay enable", sysm_dhcp_relay_if_disable_cmd, kIfDisableHelp);
CLI_CMD(enable_def, "ip dhcp relay enable", sysm_dhcp_relay_enable_cmd, kEnableHelp);
CLI_CMD(disable_def, "no ip dhcp relay enable", sysm_dhcp_relay_disable_cmd, kDisableHelp);
CLI_CMD(server_add_def, "ip dhcp relay address A.B.C.D", sysm_dhcp_relay_server_add_cmd,
        kServerHelp);
CLI_CMD(server_delete_def, "no ip dhcp relay address A.B.C.D", sysm_dhcp_relay_server_delete_cmd,
        kNoServerHelp);
CLI_CMD(show_def, "show ip dhcp relay", sysm_dhcp_relay_show, kShowHelp);

void install(lib_globals *g)
{
    cli_module_bitmap none{};
    for (cli_command_def *d : {&if_enable_def, &if_disable_def})
        cli_install_command_modules(g->ctree, CLI_MODE_INTERFACE, none, CLI_PRIV_NORMAL, 0, d);
    for (cli_command_def *d : {&enable_def, &disable_def, &server_add_def, &server_delete_def})
        cli_install_command_modules(g->ctree, CLI_MODE_CONFIG, none, CLI_PRIV_NORMAL, 0, d);
    cli_install_command_modules(g->ctree, CLI_MODE_EXEC, none, CLI_PRIV_NORMAL, 0, &show_def);
}

void prefix_free(void *p)
{
    free(p);
}

void servers6_clear()
{
    list_delete_all(relay->servers6);
    list_delete_all(relay->servers6_if);
}

bool is_link_local(const uint8_t *a)
{
    return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

}  // namespace

// ---- operations ----

sysm_dhcp_relay *sysm_dhcp_relay_get()
{
    return relay;
}

bool sysm_dhcp_relay_feature_on()
{
    return relay != nullptr && relay->feature_enabled != 0;
}

const char *sysm_dhcp_relay_error_text(int code)
{
    return cli_error_text(kErrors, code, "Unknown Error");
}

int sysm_dhcp_relay_error_print(cli_context *ctx, int code)
{
    if (code == 0) return kOk;
    cli_say(ctx, "%% %s\n", sysm_dhcp_relay_error_text(code));
    return kFail;
}

int sysm_dhcp_relay_trap_off()
{
    if (relay == nullptr) return 0;
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        int rc = hal_dhcp_relay_hw_set(vlan_of(static_cast<interface *>(n->data)), 0);
        if (rc < 0) return rc;
    }
    return 0;
}

int sysm_dhcp_relay_trap_reapply()
{
    if (relay == nullptr) return 0;
    int rc = sysm_dhcp_relay_trap_off();
    if (rc < 0) return rc;
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        rc = hal_dhcp_relay_hw_set(vlan_of(static_cast<interface *>(n->data)), 1);
        if (rc < 0) return rc;
    }
    return 0;
}

std::vector<std::string> sysm_dhcrelay_args(uint32_t info)
{
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCRELAY_PROGRAM)};
    bool servers = relay->servers->count != 0;
    if (info && servers) args.insert(args.end(), {"-a", "-m", "forward"});
    if (servers && if_list() != nullptr)
        for (list_node *n = if_list()->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            if (ifp->hw_type == SYSM_IF_TYPE_VLAN && has_ipv4(ifp))
                args.insert(args.end(), {"-iu", relay_name(ifp)});
        }
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        if (has_ipv4(ifp)) args.insert(args.end(), {"-i", relay_name(ifp)});
    }
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &static_cast<prefix_ipv4 *>(n->data)->addr, text, sizeof text);
        args.emplace_back(text);
    }
    return args;
}

int sysm_dhcrelay_restart(uint32_t info)
{
    if (relay == nullptr || held_behind_wait(&waits[0], info)) return 0;
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    if (relay->servers->count == 0) return 0;
    if (pal_run_background(sysm_dhcrelay_args(info)) < 0) return RESULT_ERROR;
    pid_wait_start(&waits[0]);
    return 0;
}

bool sysm_if_has_global_ipv6(const interface *ifp)
{
    static const uint8_t zero[16] = {},
                         loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (connected *c = ifp->ifc_ipv6; c != nullptr; c = c->next) {
        if (c->address == nullptr || c->address->family != AF_PREFIX_INET6) continue;
        const uint8_t *a = c->address->addr;
        if (is_link_local(a) || std::memcmp(a, zero, 16) == 0 || std::memcmp(a, loopback, 16) == 0)
            continue;
        return true;
    }
    return false;
}

std::vector<std::string> sysm_dhcrelay6_args(bool *complete)
{
    std::vector<std::string> args = {pal_sysroot(SYSM_DHCRELAY_PROGRAM), "-6"};
    *complete = true;
    list *ifs = if_list();
    std::vector<bool> found(relay->servers6->count, false);
    auto upper = [](const std::string &server, const char *ifname) {
        return server + "%" + std::string(ifname).substr(0, IFNAMSIZ - 1);
    };
    for (list_node *n = ifs != nullptr ? ifs->head : nullptr; n != nullptr; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        args.insert(args.end(), {"-l", relay_name(ifp)});
        list_node *sn = relay->servers6->head, *in = relay->servers6_if->head;
        for (size_t k = 0; sn != nullptr;
             sn = sn->next, in = in != nullptr ? in->next : nullptr, k++) {
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, static_cast<prefix *>(sn->data)->addr, text, sizeof text);
            const char *out_if = in != nullptr ? static_cast<const char *>(in->data) : nullptr;
            if (out_if != nullptr && *out_if != '\0' && std::strcmp(out_if, relay_name(ifp)) != 0) {
                if (ifp->layer == 0 && sysm_if_has_global_ipv6(ifp) && if_is_running(ifp)) {
                    args.insert(args.end(), {"-u", upper(text, out_if)});
                    found[k] = true;
                }
                continue;
            }
            for (list_node *o = ifs->head; o != nullptr; o = o->next) {
                auto *up = static_cast<interface *>(o->data);
                if (up == ifp || up->hw_type == SYSM_IF_TYPE_14 || up->layer == 1 ||
                    !sysm_if_has_global_ipv6(up) || !if_is_running(up) ||
                    std::strncmp(up->name, "lo", 2) == 0)
                    continue;
                args.insert(args.end(), {"-u", upper(text, relay_name(up))});
                found[k] = true;
            }
        }
    }
    for (bool f : found)
        if (!f) *complete = false;
    return args;
}

int sysm_dhcrelay6_restart()
{
    if (relay == nullptr || held_behind_wait(&waits[1], 0)) return 0;
    if (relay->servers6->count == 0) {
        pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM);
        return 0;
    }
    bool complete = false;
    std::vector<std::string> args = sysm_dhcrelay6_args(&complete);
    if (!complete) return 0;  // a server without an upper interface: nothing is started
    if (pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM) != 0)
        return RESULT_ERROR;
    if (pal_run_background(args) < 0) return RESULT_ERROR;
    pid_wait_start(&waits[1]);
    return 0;
}

bool sysm_dhcrelay_pid_waiting(bool ipv6)
{
    return waits[ipv6 ? 1 : 0].t != nullptr;
}

int sysm_dhcp_relay_if_remove(interface *ifp)
{
    if (relay == nullptr || ifp == nullptr) return 0;
    if (is_relay_if(ifp)) {
        int rc = hal_dhcp_relay_hw_set(vlan_of(ifp), 0);
        if (rc < 0) return rc;
        list_remove_data(relay->interfaces, ifp);
    }
    if (sysm_dhcrelay_restart(0) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_ifmd_send_dhcp_relay_if_state(uint32_t ifindex, uint8_t state)
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || g->ifmd == nullptr) return -1;
    return ifmd_send_dhcp_relay_if_state(g->ifmd->conn, ifindex, state) < 0 ? -1 : 0;
}

// ---- hooks ----

int sysm_dhcp_relay_if_up(interface *)
{
    sysm_dhcrelay6_restart();
    return 0;
}

int sysm_dhcp_relay_if_delete(interface *ifp)
{
    if (relay == nullptr || ifp == nullptr) return 0;
    sysm_dhcp_relay_if_remove(ifp);
    if (relay->servers6->count != 0) {
        servers6_clear();
        sysm_dhcrelay6_restart();
    }
    sysm_dhcprelay_no_l3_customer_set(ifp, 0, 0);
    sysm_dhcprelay_no_l3 *s = sysm_dhcprelay_no_l3_get();
    if (s != nullptr && s->uplink != nullptr && s->uplink->ifindex == ifp->ifindex)
        sysm_dhcprelay_no_l3_uplink_drop(0);
    return 0;
}

int sysm_if_addr_delete_hook(connected *)
{
    sysm_dhcp_relay_trap_reapply();
    sysm_dhcrelay_restart(relay != nullptr ? relay->info_option : 0);
    sysm_dhcrelay6_restart();
    sysm_dhcprelay_no_l3_apply();
    sysm_dhcpd_restart(0);
    sysm_aaa_config_refresh(254);
    return 0;
}

int sysm_if_addr_add_hook(connected *ifc)
{
    return sysm_if_addr_delete_hook(ifc);
}

// ---- module ----

int sysm_dhcp_relay_init()
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || sysm_gp->module_data == nullptr) return SYSM_ERR_MEM_ALLOC_FAILURE;
    relay = new (std::nothrow) sysm_dhcp_relay{};
    if (relay == nullptr) return SYSM_ERR_MEM_ALLOC_FAILURE;
    relay->servers = list_new_with_callbacks(nullptr, prefix_free);
    relay->interfaces = list_new();
    relay->servers6 = list_new_with_callbacks(nullptr, prefix_free);
    relay->servers6_if = list_new_with_callbacks(nullptr, prefix_free);
    sysm_gp->module_data->dhcp_relay = relay;
    if (g->ctree != nullptr) install(g);
    return 0;
}

int sysm_dhcp_relay_shutdown()
{
    if (relay == nullptr) return 0;
    pid_waits_cancel();
    list_free(relay->servers);
    relay->servers = nullptr;
    servers6_clear();
    relay->service_running = 0;
    relay->ipv6_enabled = 0;
    relay->info_option = 0;
    // "killall -9 dhcrelay", natively: a failure is a relay found that could not be signalled.
    size_t found = pal_proc_pids("dhcrelay").size();
    int rc = found != 0 && pal_proc_kill(SYSM_DHCRELAY_PROGRAM, SIGKILL) == 0
                 ? SYSM_API_ERR_DHCRELAY_STOP_FAILED
                 : 0;
    list_free(relay->interfaces);
    list_free(relay->servers6);
    list_free(relay->servers6_if);
    delete relay;
    relay = nullptr;
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr)
        sysm_gp->module_data->dhcp_relay = nullptr;
    return rc;
}

int sysm_config_write_dhcp_relay(cli_context *ctx)
{
    if (relay == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    cfgbuf *b = cfgbuf_new(nullptr);
    if (relay->feature_enabled) cfgbuf_printf(b, "ip dhcp relay enable\n");
    if (relay->ipv6_enabled) cfgbuf_printf(b, "ipv6 dhcp relay\n");
    if (relay->info_option) cfgbuf_printf(b, "ip dhcp relay information option\n");
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &static_cast<prefix_ipv4 *>(n->data)->addr, text, sizeof text);
        cfgbuf_printf(b, "ip dhcp relay address %s\n", text);
    }
    list_node *sn = relay->servers6->head, *in = relay->servers6_if->head;
    for (; sn != nullptr && in != nullptr; sn = sn->next, in = in->next) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, static_cast<prefix *>(sn->data)->addr, text, sizeof text);
        if (in->data == nullptr || *static_cast<const char *>(in->data) == '\0')
            cfgbuf_printf(b, " ipv6 dhcp relay address %s\n", text);
        else
            cfgbuf_printf(b, " ipv6 dhcp relay address %s interface %s\n", text,
                          static_cast<const char *>(in->data));
    }
    cfgbuf_printf(b, "!\n");
    cfgbuf_flush(b, ctx->out, ctx->out_arg);
    cfgbuf_destroy(b);
    return 0;
}
