// The shared-VLAN DHCP relay module: its record with the ordered address and customer lists, the
// customer and uplink operations and messages 386 to 389 and 391 (commands and show:
// sysm_dhcprelay_no_l3_cli.cpp; dhcprelay with its address file: pal_dhcprelay_no_l3.cpp).
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"

#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/net/if.h"
#include "sysmd/provision/pal_dhcprelay_no_l3.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// Holds the one shared-VLAN relay record and carries its changes to the hardware, the interface
// daemon and the dhcprelay program. Commands edit the record or call the customer and uplink
// operations, then ask for a restart, which is requested only for a complete setup and checks the
// record again when its job runs. Init must come before anything else has an effect. Shutdown
// stops the jobs and the program first, then withdraws addresses and customers while the record
// still exists.
constexpr int kOk = 0;
constexpr int kFail = 1;

sysm_dhcprelay_no_l3 *rec = nullptr;

ifmd_conn *conn()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr && g->ifmd != nullptr ? g->ifmd->conn : nullptr;
}

// The VLAN number: what follows "vlan0.".
uint16_t vlan_of(const interface *ifp)
{
    // "vlan0." is six characters long, so "vlan0.120" gives 120. A shorter name is parsed from its
    // start, and text without leading digits gives 0.
    return uint16_t(
        std::strtoul(std::strlen(ifp->name) > 6 ? ifp->name + 6 : ifp->name, nullptr, 10));
}

bool listed(list *l, const void *data)
{
    // Compares pointers, so only the same interface object counts as listed, not one of equal
    // name.
    for (list_node *n = l->head; n != nullptr; n = n->next)
        if (n->data == data) return true;
    return false;
}

int addr_cmp(void *a, void *b)
{
    return addr4_memcmp(a, b);
}

void addr_free(void *p)
{
    // The address command allocates the entries with malloc, so they must be released with free.
    free(p);
}

// Every uplink address withdrawn (message 387 remove) and freed.
void addresses_withdraw(bool notify)
{
    // The messages go out before the list is emptied, because each reads its address from a node.
    // Without an uplink there is no ifindex to send, and the addresses are dropped silently.
    for (list_node *n = rec->addresses->head; n != nullptr; n = n->next)
        if (notify && rec->uplink != nullptr)
            sysm_ifmd_send_dhcp_relay_if_address(rec->uplink->ifindex, 0,
                                                 static_cast<uint8_t *>(n->data));
    list_delete_all(rec->addresses);
}

}  // namespace

sysm_dhcprelay_no_l3 *sysm_dhcprelay_no_l3_get()
{
    return rec;
}

bool sysm_dhcprelay_no_l3_enabled()
{
    return rec != nullptr && rec->enabled != 0;
}

namespace {

bool complete()
{
    // The null test comes first, so this may be asked before init and after shutdown.
    return rec != nullptr && rec->enabled && rec->uplink != nullptr && rec->addresses->count != 0 &&
           rec->customers->count != 0;
}

// The restart reads the setup when it runs: one that is no longer complete starts nothing and
// leaves a running dhcprelay as it is.
void restart(sysm_job *job)
{
    sysm_job_restart_reading(job);
    if (complete()) sysm_dhcprelay_start();
    sysm_job_finish(job, 0);
}

sysm_job_queue restart_jobs = {.name = "DHCP relay share-vlan",
                               .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

// A burst of changes (typed or replayed) restarts dhcprelay once, after the burst.
sysm_job_restart relay_restart = {
    &restart_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, restart, nullptr, 0, 0, nullptr, 0, 0,
    false};

}  // namespace

void sysm_dhcprelay_no_l3_apply()
{
    // Removing the last customer or address therefore does not stop a running dhcprelay; disabling
    // the feature or shutdown does.
    if (complete()) sysm_job_restart_request(&relay_restart);
}

int sysm_dhcprelay_no_l3_customer_set(interface *ifp, int add, int notify)
{
    if (rec == nullptr || ifp == nullptr) return 0;
    bool present = listed(rec->customers, ifp);
    if (add) {
        if (present) return 1;
        // Inserted before the hardware is touched, so a failed insert leaves nothing to undo.
        if (list_insert_sorted(rec->customers, ifp) == nullptr) return 0;
        // A customer the interface daemon was not told of is withdrawn again.
        if (hal_dhcp_relay_hw_set(vlan_of(ifp), 1) < 0 ||
            (notify && sysm_ifmd_send_dhcp_relay_share_vlan_port(
                           ifp->ifindex, SYSM_SHARE_VLAN_ROLE_CUSTOMER) != 0)) {
            hal_dhcp_relay_hw_set(vlan_of(ifp), 0);
            list_remove_data(rec->customers, ifp);
            return 0;
        }
        return 1;
    }
    if (!present) return 1;
    // Removal unlists last: when the hardware or the daemon step fails, the interface is still
    // listed and the same removal can be tried again.
    if (hal_dhcp_relay_hw_set(vlan_of(ifp), 0) < 0) return 0;
    if (notify &&
        sysm_ifmd_send_dhcp_relay_share_vlan_port(ifp->ifindex, SYSM_SHARE_VLAN_ROLE_NONE) != 0)
        return 0;
    list_remove_data(rec->customers, ifp);
    return 1;
}

bool sysm_dhcprelay_no_l3_is_customer(const interface *ifp)
{
    return rec != nullptr && listed(rec->customers, ifp);
}

void sysm_dhcprelay_no_l3_uplink_unset()
{
    if (rec == nullptr || rec->uplink == nullptr) return;
    // Both withdrawals need the uplink's ifindex, so the pointer is cleared only after them.
    addresses_withdraw(true);
    sysm_ifmd_send_dhcp_relay_share_vlan_port(rec->uplink->ifindex, SYSM_SHARE_VLAN_ROLE_NONE);
    rec->uplink = nullptr;
}

void sysm_dhcprelay_no_l3_uplink_drop(int notify)
{
    if (rec == nullptr) return;
    // Runs even without an uplink, and sends no role message, unlike the unset above.
    addresses_withdraw(notify != 0);
    rec->uplink = nullptr;
}

// ---- messages ----

int sysm_ifmd_send_dhcp_relay_bcast_suppress(uint8_t value)
{
    // Stored before sending, so the configuration lines carry the value even when the message
    // fails.
    if (rec != nullptr) rec->bcast_suppress = value;
    return ifmd_send_dhcp_relay_bcast_suppress(conn(), value) < 0 ? -1 : 0;
}

int sysm_ifmd_send_dhcp_relay_share_vlan_port(uint32_t ifindex, uint8_t role)
{
    ifmd_conn *c = conn();
    if (c == nullptr || !c->ready) return -1;
    return ifmd_send_dhcp_relay_share_vlan_port(c, ifindex, role) < 0 ? IFMD_ERR_PKT_TOO_SMALL : 0;
}

int sysm_ifmd_send_dhcp_relay_if_address(uint32_t ifindex, uint8_t add, const uint8_t addr[4])
{
    uint32_t a;
    // Copies the bytes as they stand, keeping network byte order and assuming no alignment of
    // addr.
    std::memcpy(&a, addr, 4);
    return ifmd_send_dhcp_relay_if_address(conn(), ifindex, add, a) < 0 ? -1 : 0;
}

int sysm_ifmd_send_dhcp_relay_share_vlan_enable(uint8_t on)
{
    return ifmd_send_dhcp_relay_share_vlan_enable(conn(), on) < 0 ? -1 : 0;
}

int sysm_ifmd_send_dhcp_relay_unicast(uint8_t on)
{
    ifmd_conn *c = conn();
    if (c == nullptr || !c->ready) return -1;
    return ifmd_send_dhcp_relay_unicast(c, on) < 0 ? IFMD_ERR_PKT_TOO_SMALL : 0;
}

// ---- module ----

int sysm_dhcprelay_no_l3_init()
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    rec = new (std::nothrow) sysm_dhcprelay_no_l3{};
    if (rec == nullptr) return RESULT_ERROR;
    rec->addresses = list_new_with_callbacks(addr_cmp, addr_free);
    // No free callback: the list only borrows the interfaces.
    rec->customers = list_new_with_callbacks(if_list_name_cmp, nullptr);
    sysm_gp->module_data->relay_no_l3 = rec;
    if (g->ctree != nullptr) sysm_dhcprelay_no_l3_cli_init(g);
    return 0;
}

int sysm_dhcprelay_no_l3_shutdown()
{
    if (rec == nullptr) return 0;
    // Cancelled before the kill, so that no waiting restart starts dhcprelay again.
    sysm_job_queue_cancel(&restart_jobs);
    sysm_dhcprelay_kill();
    if (rec->addresses->count != 0) addresses_withdraw(true);
    list_free(rec->addresses);
    // Copied first, because each withdrawal below unlinks its node from the list being walked.
    std::vector<interface *> customers;
    for (list_node *n = rec->customers->head; n != nullptr; n = n->next)
        customers.push_back(static_cast<interface *>(n->data));
    for (interface *ifp : customers) sysm_dhcprelay_no_l3_customer_set(ifp, 0, 1);
    list_free(rec->customers);
    delete rec;
    // From here the getters and operations see no module, and a second shutdown returns at once.
    rec = nullptr;
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr)
        sysm_gp->module_data->relay_no_l3 = nullptr;
    return 0;
}
