// The DHCP relay module: its record, the global, interface and server operations, trapping of
// the relaying VLANs, messages 384 and 390, and the interface hooks that re-apply every DHCP
// service after an interface change (commands: sysm_dhcp_relay_cli.cpp; dhcrelay:
// pal_dhcp_relay.cpp).
#include "sysmd/provision/sysm_dhcp_relay.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "sysmd/provision/pal_dhcp_relay.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_root.h"

namespace {

// Runs the IPv4 DHCP relay from one heap record that holds the on/off flags, the server addresses
// and the relaying VLAN interfaces. An operation checks its preconditions, changes the record,
// sets the trapping of the VLANs through the HAL and asks for a dhcrelay restart. The interface
// hooks repeat such steps when an interface or address changes, and also restart the IPv6 relay
// and other DHCP services. sysm_dhcp_relay_init must come before the operations, several of which
// use the record without testing it; shutdown frees it and sets the pointer back to null.
sysm_dhcp_relay *relay = nullptr;

// The VLAN number of a VLAN interface: the number after "vlan0.".
uint16_t vlan_of(const interface *ifp)
{
    // The prefix is six characters long, so "vlan0.100" gives 100, while a name of six characters
    // or fewer is answered with 0 before the offset could pass its end.
    if (std::strlen(ifp->name) <= 6) return 0;
    return uint16_t(std::strtoul(ifp->name + 6, nullptr, 10));
}

bool is_relay_if(const interface *ifp)
{
    // Membership goes by pointer, not by name or index.
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next)
        if (n->data == ifp) return true;
    return false;
}

void prefix_free(void *p)
{
    free(p);
}

void servers6_clear()
{
    // An entry in one list belongs to the entry at the same position in the other, so they are
    // emptied together.
    list_delete_all(relay->servers6);
    list_delete_all(relay->servers6_if);
}

}  // namespace

// ---- operations ----

int sysm_dhcp_relay_enable()
{
    if (sysm_hook.dhcpd_enabled()) return SYSM_API_RELAY_DHCP_SERVER_ON;
    if (sysm_hook.dhcpc_configured()) return SYSM_API_RELAY_DHCP_CLIENT_ON;
    if (sysm_hook.dhcp_relay_no_l3_on()) return SYSM_API_RELAY_SHARE_VLAN_ON;
    // A repeated enable succeeds here without another restart.
    if (relay->feature_enabled) return 0;
    relay->feature_enabled = 1;
    relay->service_running = 1;
    sysm_dhcp_relay_trap_reapply();
    if (sysm_dhcrelay_restart(relay->info_option) == RESULT_ERROR)
        return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_dhcp_relay_disable(bool *notified)
{
    *notified = true;
    if (relay == nullptr || !relay->feature_enabled) return 0;
    relay->feature_enabled = 0;
    int rc = 0;
    if (relay->service_running) {
        // The walk needs the interfaces, so it precedes the emptying of the list.
        for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 0);
            hal_dhcp_relay_hw_set(vlan_of(ifp), 0);
        }
        list_delete_all(relay->interfaces);
        list_delete_all(relay->servers);
        relay->service_running = 0;
        relay->info_option = 0;
        if (sysm_dhcp_relay_trap_off() == 0 && sysm_dhcrelay_stop() != 0)
            rc = SYSM_API_ERR_DHCRELAY_STOP_FAILED;
    }
    if (!sysm_hook.dhcp_relay_no_l3_on()) sysm_hook.dhcp_relay_bcast_suppress(0);
    // The interface daemon is told only after a stop without error; when the message fails, the
    // result is 0 and *notified alone reports it.
    if (rc == 0) {
        lib_globals *g = sysm_lib_globals();
        if (g == nullptr || g->ifmd == nullptr ||
            ifmd_send_dhcp_relay_enable(g->ifmd->conn, 0) < 0) {
            *notified = false;
            return 0;
        }
    }
    return rc;
}

int sysm_dhcp_relay_if_enable(interface *ifp)
{
    if (ifp == nullptr || ifp->hw_type != SYSM_IF_TYPE_VLAN) return SYSM_API_RELAY_NOT_L3;
    if (!relay->feature_enabled) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    // An interface already listed skips the limit and the trapping but still gets the restart and
    // the message.
    if (!is_relay_if(ifp)) {
        if (relay->interfaces->count >= SYSM_DHCP_RELAY_IFS_MAX)
            return SYSM_API_RELAY_VLAN_MAX_REACHED;
        // Trapping comes before the append, so an interface the HAL refuses does not enter the
        // list.
        int rc = hal_dhcp_relay_hw_set(vlan_of(ifp), 1);
        if (rc < 0) return rc;
        if (list_append(relay->interfaces, ifp) == nullptr) return SYSM_API_MEMORY_ERROR;
    }
    if (sysm_dhcrelay_restart(0) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 1);
    return 0;
}

int sysm_dhcp_relay_if_disable(interface *ifp)
{
    if (ifp == nullptr || ifp->hw_type != SYSM_IF_TYPE_VLAN) return SYSM_API_RELAY_NOT_L3;
    if (!relay->feature_enabled) return SYSM_DHCP_RELAY_ALREADY_DISABLED;
    int rc = sysm_dhcp_relay_if_remove(ifp);
    sysm_ifmd_send_dhcp_relay_if_state(ifp->ifindex, 0);
    return rc;
}

namespace {

bool server_parse(const char *text, prefix_ipv4 *p)
{
    *p = {AF_PREFIX_INET, 32, 0};
    return text != nullptr && inet_pton(AF_INET, text, &p->addr) == 1;
}

prefix_ipv4 *server_find(const prefix_ipv4 &p)
{
    for (list_node *n = relay->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<prefix_ipv4 *>(n->data);
        // The address alone decides, as server_parse gives each entry a length of 32.
        if (s->addr == p.addr) return s;
    }
    return nullptr;
}

}  // namespace

int sysm_dhcp_relay_server_add(const char *text)
{
    // Nothing can change between the two looks at the service (the loop runs this alone).
    if (!relay->service_running) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    if (!relay->feature_enabled) return SYSM_API_RELAY_FEATURE_FIRST;
    // The limit is tested before the text: with 8 servers stored, even a malformed address gets
    // the limit's code.
    if (relay->servers->count >= SYSM_DHCP_RELAY_SERVERS_MAX)
        return SYSM_API_RELAY_IPV4_MAX_REACHED;
    prefix_ipv4 p;
    if (!server_parse(text, &p)) return SYSM_API_INVALID_IP_ADDRESS;
    if (server_find(p) != nullptr) return SYSM_DHCP_RELAY_ADDRESS_EXISTS;
    if (relay->interfaces->count >= SYSM_DHCP_RELAY_IFS_MAX && relay->servers->count == 0)
        return SYSM_API_RELAY_VLAN_MAX_REACHED;
    // The list keeps the pointer, so the entry must live on the heap; prefix_free is the list's
    // callback for releasing it.
    auto *copy = prefix_ipv4_new();
    *copy = p;
    if (list_append(relay->servers, copy) == nullptr) return SYSM_API_MEMORY_ERROR;
    int rc = sysm_dhcp_relay_trap_reapply();
    if (rc < 0) return rc;
    if (sysm_dhcrelay_restart(relay->info_option) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

int sysm_dhcp_relay_server_delete(const char *text)
{
    if (!relay->feature_enabled) return SYSM_API_RELAY_FEATURE_FIRST;
    if (!relay->service_running) return SYSM_DHCP_RELAY_SERVICE_ENABLE_FIRST;
    prefix_ipv4 p;
    if (!server_parse(text, &p)) return SYSM_API_INVALID_IP_ADDRESS;
    prefix_ipv4 *s = server_find(p);
    if (s == nullptr) return SYSM_DHCP_RELAY_ADDRESS_NOT_FOUND;
    // The list holds s, not the local p, so the removal is given the pointer server_find returned.
    list_delete_data(relay->servers, s);
    int rc = sysm_dhcp_relay_trap_reapply();
    if (rc < 0) return rc;
    if (sysm_dhcrelay_restart(relay->info_option) != 0) return SYSM_API_ERR_DHCRELAY_START_FAILED;
    return 0;
}

sysm_dhcp_relay *sysm_dhcp_relay_get()
{
    return relay;
}

bool sysm_dhcp_relay_feature_on()
{
    return relay != nullptr && relay->feature_enabled != 0;
}

int sysm_dhcp_relay_trap_off()
{
    if (relay == nullptr) return 0;
    // The first refusal ends the walk, leaving the interfaces after it as they were.
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        int rc = hal_dhcp_relay_hw_set(vlan_of(static_cast<interface *>(n->data)), 0);
        if (rc < 0) return rc;
    }
    return 0;
}

int sysm_dhcp_relay_trap_reapply()
{
    if (relay == nullptr) return 0;
    // The whole list is switched off before any of it goes on: VLANs 10 and 20 get off, off, on,
    // on.
    int rc = sysm_dhcp_relay_trap_off();
    if (rc < 0) return rc;
    for (list_node *n = relay->interfaces->head; n != nullptr; n = n->next) {
        rc = hal_dhcp_relay_hw_set(vlan_of(static_cast<interface *>(n->data)), 1);
        if (rc < 0) return rc;
    }
    return 0;
}

int sysm_dhcp_relay_if_remove(interface *ifp)
{
    if (relay == nullptr || ifp == nullptr) return 0;
    if (is_relay_if(ifp)) {
        // When trapping cannot be switched off the interface stays listed, so a later call tries
        // again.
        int rc = hal_dhcp_relay_hw_set(vlan_of(ifp), 0);
        if (rc < 0) return rc;
        list_remove_data(relay->interfaces, ifp);
    }
    // The restart is asked for even when the interface was not in the list.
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
    sysm_hook.dhcp_relay_no_l3_customer_set(ifp, 0, 0);
    interface *uplink = sysm_hook.dhcp_relay_no_l3_uplink();
    // The uplink is matched by index, and null stands for no uplink.
    if (uplink != nullptr && uplink->ifindex == ifp->ifindex)
        sysm_hook.dhcp_relay_no_l3_uplink_drop(0);
    return 0;
}

int sysm_if_addr_delete_hook(connected *)
{
    sysm_dhcp_relay_trap_reapply();
    // Without a record the restart is asked for with the option off; the trapping call above
    // handles that case itself.
    sysm_dhcrelay_restart(relay != nullptr ? relay->info_option : 0);
    sysm_dhcrelay6_restart();
    sysm_hook.dhcp_relay_no_l3_apply();
    sysm_hook.dhcpd_restart(0);
    sysm_hook.aaa_config_refresh(254);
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
    // The interfaces get no free callback, because the list only borrows them; the other three
    // lists own their entries.
    relay->interfaces = list_new();
    relay->servers6 = list_new_with_callbacks(nullptr, prefix_free);
    relay->servers6_if = list_new_with_callbacks(nullptr, prefix_free);
    sysm_gp->module_data->dhcp_relay = relay;
    // The commands go in last, when the record they work on exists.
    if (g->ctree != nullptr) sysm_dhcp_relay_cli_init(g);
    return 0;
}

int sysm_dhcp_relay_shutdown()
{
    if (relay == nullptr) return 0;
    pal_dhcrelay_waits_cancel();
    // The record can still be reached through sysm_dhcp_relay_get while pal_dhcrelay_stop_all
    // runs, so the freed list is replaced by null and the flags are cleared before that call.
    list_free(relay->servers);
    relay->servers = nullptr;
    servers6_clear();
    relay->service_running = 0;
    relay->ipv6_enabled = 0;
    relay->info_option = 0;
    int rc = pal_dhcrelay_stop_all();
    list_free(relay->interfaces);
    list_free(relay->servers6);
    list_free(relay->servers6_if);
    delete relay;
    // Null is what the trapping functions and sysm_dhcp_relay_feature_on take as no relay.
    relay = nullptr;
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr)
        sysm_gp->module_data->dhcp_relay = nullptr;
    return rc;
}
