// The DHCP server module: its record with its pools and fixed addresses, its log lines and
// interface-daemon message 385 (commands and shows: sysm_dhcpd_cli.cpp; dhcpd.conf, dhcpd's test
// and restart: pal_dhcpd_conf.cpp; the lease file: pal_dhcpd_leases.cpp).
#include "sysmd/provision/sysm_dhcpd.h"

#include <cstdarg>
#include <cstdlib>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_send.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/sysm_root.h"

namespace {

// The same record is also published as sysm_gp->module_data->dhcpd. Init sets both pointers and
// shutdown clears both, so a change to one must be made to the other.
sysm_dhcpd_server *server = nullptr;

}  // namespace

// The name comes from strdup() and the record from new, hence free() for one and delete for the
// other.
void sysm_dhcpd_host_free(void *p)
{
    auto *h = static_cast<sysm_dhcpd_host *>(p);
    free(h->name);
    delete h;
}

void sysm_dhcpd_log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(server != nullptr && (server->flags & SYSM_DHCPD_FLAG_LOG) != 0, level, format,
                    args);
    va_end(args);
}

sysm_dhcpd_server *sysm_dhcpd_get()
{
    return server;
}

bool sysm_dhcpd_enabled()
{
    return server != nullptr && server->enabled != 0;
}

// The lists own their texts through the callback set at creation, so freeing the lists frees the
// texts too. Unlink the pool from the server first.
void sysm_dhcpd_pool_free(sysm_dhcpd_pool *p)
{
    if (p == nullptr) return;
    free(p->name);
    list_free(p->routes);
    list_free(p->dns);
    delete p;
}

int sysm_ifmd_send_dhcp_server_enable(uint8_t on)
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || g->ifmd == nullptr) return -1;
    return ifmd_send_dhcp_server_enable(g->ifmd->conn, on) < 0 ? -1 : 0;
}

int sysm_dhcpd_init()
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    // Value initialisation zeroes the record, and nothrow turns a failed allocation into
    // RESULT_ERROR.
    server = new (std::nothrow) sysm_dhcpd_server{};
    if (server == nullptr) return RESULT_ERROR;
    // The pool list has no free callback, unlike the host list, so whoever removes a pool also
    // frees it.
    server->pools = list_new();
    server->hosts = list_new_with_callbacks(nullptr, sysm_dhcpd_host_free);
    server->flags = SYSM_DHCPD_FLAG_LOG;
    server->enabled = 0;
    sysm_gp->module_data->dhcpd = server;
    // The commands are installed after the record is in place, and just when there is a command
    // tree.
    if (g->ctree != nullptr) {
        cli_install_default_commands(g->ctree, CLI_MODE_DHCPD_POOL);
        cli_config_write_set(g->ctree, CLI_MODE_DHCPD_POOL, sysm_dhcpd_config_write);
        sysm_dhcpd_cli_init(g);
    }
    return 0;
}

int sysm_dhcpd_shutdown()
{
    // Pending jobs and the daemon are stopped before the record goes, because waiting steps reach
    // it through sysm_dhcpd_get().
    sysm_dhcpd_jobs_cancel();
    sysm_dhcpd_stop_in_place();
    if (server == nullptr) return 0;
    // The pools are freed by hand here, then their list; list_free() alone covers the hosts.
    for (list_node *n = server->pools->head; n != nullptr; n = n->next)
        sysm_dhcpd_pool_free(static_cast<sysm_dhcpd_pool *>(n->data));
    list_free(server->pools);
    list_free(server->hosts);
    delete server;
    server = nullptr;
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr)
        sysm_gp->module_data->dhcpd = nullptr;
    return 0;
}
