// sysm_init, the daemon's own initialisation in its fixed order (root record, show socket,
// writers, commands, interface-daemon client, start-up services, AgentX, shell bits, versions,
// message server), and the native start-up readers (/proc/cpuinfo, the shell's set-id bits).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/agentx/agentx_session.h"
#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/show_session.h"
#include "lib/filter/prefix_list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_radius_auth.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_if_mode.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_private_mib.h"
#include "sysmd/sysm_reload.h"
#include "sysmd/sysm_stats.h"
#include "sysmd/sysm_serv.h"
#include "sysmd/sysmd.h"

namespace {

// The private MIB's prefixes (1.3.6.1.4.1.E.7.100.1): the library keeps pointers to them.
constexpr uint32_t kPrivateMibLen = 10;
constexpr uint32_t kPrivateMibA[kPrivateMibLen] = {1, 3, 6, 1, 4, 1, 38273, 7, 100, 1};
constexpr uint32_t kPrivateMibB[kPrivateMibLen] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};

// The hooks mcdbd uses and sysmd does not: set, so the library calls something that does
// nothing.
int hook_nothing(interface *)
{
    return 0;
}

const char *const kReloadHelp[] = {"Halt and perform a cold restart", nullptr};
const char *const kReloadAfterHelp[] = {"Halt and perform a cold restart",
                                        "Reload after a time interval",
                                        "Delay as HH:MM:SS",
                                        "Delay in days",
                                        "Number of days",
                                        nullptr};
const char *const kReloadCancelHelp[] = {"Halt and perform a cold restart", "Cancel pending reload",
                                         nullptr};
const char *const kShowReloadHelp[] = {"Show running system information", "Scheduled reload",
                                       nullptr};
const char *const kShowWelcomeReloadHelp[] = {"Show running system information", "Welcome text",
                                              "Scheduled reload", nullptr};
const char *const kNetloadHelp[] = {"Netload function", "Busy/Free netload", "Busy", "Free",
                                    nullptr};
const char *const kInterfaceHelp[] = {"Select an interface to configure", "Interface's name",
                                      "Vlan interface", "Vlan interface number", nullptr};
const char *const kInterfaceRangeHelp[] = {"interface configuration", "Interface range (ex: ge1-3)",
                                           "Interface-range-macro name", nullptr};
CLI_CMD(reload_cmd, "reload", sysm_reload_cmd, kReloadHelp);
CLI_CMD(reload_after_cmd, "reload after ({HH:MM:SS | days <1-30>})", sysm_reload_after_cmd,
        kReloadAfterHelp);
CLI_CMD(reload_cancel_cmd, "reload cancel", sysm_reload_cancel_cmd, kReloadCancelHelp);
CLI_CMD(show_reload_cmd, "show reload", sysm_reload_show, kShowReloadHelp);
CLI_CMD(show_welcome_reload_cmd, "show welcome reload", sysm_reload_welcome_show,
        kShowWelcomeReloadHelp);
CLI_CMD(netload_cmd, "netload busy (on|off)", sysm_netload_busy, kNetloadHelp);
CLI_CMD(interface_cmd, "interface (IFNAME|vlan <1-4094>)", sysm_interface_mode, kInterfaceHelp);
CLI_CMD(interface_range_cmd, "interface (IFRANGE | RNG_MACRO)", sysm_interface_mode,
        kInterfaceRangeHelp);

// Step 5: the interface-daemon client with sysmd's callbacks, services and hooks.
void ifmd_init(lib_globals *g)
{
    ifmd_client *client = ifmd_client_create(g);
    if (client == nullptr) return;
    client->version = 1;
    client->protocol_id = SYSMD_MODULE_ID;
    client->reconnect_interval = IFMD_RECONNECT_INTERVAL;
    client->handlers[IFMD_MSG_HW_EVENT] = sysm_ifmd_recv_hw_event;
    client->handlers[IFMD_MSG_IGMP_ACCESS_REQUEST] = sysm_ifmd_recv_igmp_auth_request;
    client->handlers[IFMD_MSG_SYSM_FLAG] = sysm_ifmd_recv_dhcp_snoop_state;
    client->handlers[IFMD_MSG_DHCP_CLIENT_CTRL] = sysm_ifmd_recv_dhcp_client_ctrl;
    client->handlers[IFMD_MSG_MAC_AUTH] = sysm_ifmd_recv_mac_auth_request;
    client->handlers[IFMD_MSG_DOT1X_AUTH] = sysm_ifmd_recv_dot1x_auth_request;
    for (uint32_t id : {IFMD_SERVICE_INTERFACE, IFMD_SERVICE_ROUTE, IFMD_SERVICE_ROUTER_ID,
                        IFMD_SERVICE_VRF, IFMD_SERVICE_USER})
        ifmd_client_service_set(client, id);
    g->if_up_hook = sysm_dhcp_relay_if_up;
    g->vr_if_delete_hook = sysm_dhcp_relay_if_delete;
    g->if_addr_add_hook = sysm_if_addr_add_hook;
    g->if_addr_delete_hook = sysm_if_addr_delete_hook;
    g->if_add_hook = hook_nothing;
    g->if_delete_hook = hook_nothing;
    g->if_update_hook = hook_nothing;
    g->vr_if_add_hook = hook_nothing;
    ifmd_client_start(client);
}

}  // namespace

sysm_globals *sysm_gp = nullptr;

sysm_globals *sysm_globals_get(const lib_globals *g)
{
    return g != nullptr ? static_cast<sysm_globals *>(g->daemon) : nullptr;
}

void sysm_cpu_model_read(char *out, size_t size)
{
    if (size == 0) return;
    out[0] = '\0';
    FILE *f = pal_file_fopen_regular(pal_sysroot(SYSMD_CPUINFO_FILE).c_str(), "re");
    if (f == nullptr) return;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strstr(line, "cpu model") == nullptr) continue;
        // The fourth word of the line ("cpu model : <word> ...").
        char word[4][128] = {};
        if (sscanf(line, "%127s %127s %127s %127s", word[0], word[1], word[2], word[3]) == 4)
            snprintf(out, size, "%s", word[3]);
        break;
    }
    fclose(f);
}

int sysm_shell_setid(const char *abs_path)
{
    std::string path = pal_sysroot(abs_path);
    // Opened without following a link; the checks and the change act on that same file.
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        rc = fchmod(fd, (st.st_mode & 07777) | S_ISUID | S_ISGID) == 0 ? 0 : -1;
    close(fd);
    return rc;
}

void sysm_init_commands_install(cli_tree *tree)
{
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &netload_cmd);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &interface_cmd);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &interface_range_cmd);
}

int sysm_init(lib_globals *g)
{
    // 1. The root record, linked both ways.
    auto *sg = static_cast<sysm_globals *>(calloc(1, sizeof(sysm_globals)));
    if (sg == nullptr) exit(SYSMD_EXIT_FATAL);
    sg->lg = g;
    g->daemon = sg;
    sysm_gp = sg;

    // 2. Show socket with the single-instance check and the library's commands.
    show_server_init(g);

    // 3. Prefix-list writers of CLI_MODE_PREFIX_LIST_IPV4 and CLI_MODE_PREFIX_LIST_IPV6.
    prefix_list_config_writers_install(g->ctree);

    // 4. Reload commands.
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &reload_cmd);
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &reload_after_cmd);
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &reload_cancel_cmd);
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &show_reload_cmd);
    cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_welcome_reload_cmd);

    // 5. Interface-daemon client.
    ifmd_init(g);

    // 6. "netload busy", interface mode entry.
    sysm_init_commands_install(g->ctree);

    // 7-8. CPU sampler, DHCP-lease import timer.
    if (sysm_cpu_stats_init(g) != 0) zlog_error(g, "CPU stats data didn't initiated!\n");
    sysm_dhcp_lease_timer_start(g);

    // 9. CPU model text and the flash total.
    sysm_cpu_model_read(sysm_cpu_model, sizeof sysm_cpu_model);
    uint64_t used = 0;
    sysm_flash_usage_get(&sysm_flash_total, &used);

    // 10. Copy-request records and the private MIB's write state.
    sysm_copy_requests_init(g);
    sysm_private_mib_write_state_init(g);

    // 11. AgentX: the Open identifier (the second prefix stays), version banner and commands per
    // prefix, the private MIB under both prefixes, the first connection at once.
    for (const uint32_t *prefix : {kPrivateMibA, kPrivateMibB}) {
        agentx_subagent_init(g, prefix, kPrivateMibLen);
        lib_version_banner_set();
    }
    private_mib_register(g, kPrivateMibA, kPrivateMibLen);
    private_mib_register(g, kPrivateMibB, kPrivateMibLen);
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);

    // 12. Set-id bits of the management shell (failure ignored).
    sysm_shell_setid(SYSMD_SHELL_PATH);

    // 13. Version numbers "1", "0", "0".
    sg->version[0] = static_cast<uint32_t>(atoi("1"));
    sg->version[1] = static_cast<uint32_t>(atoi("0"));
    sg->version[2] = static_cast<uint32_t>(atoi("0"));
    sg->version_extra = 0;

    // 14. Message server.
    sysm_serv_init(g);
    return 0;
}
