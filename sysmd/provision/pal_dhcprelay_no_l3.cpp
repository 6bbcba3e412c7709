// The shared-VLAN relay's program: dhcprelay with its address file, launched without the loop
// waiting for its exec.
#include "sysmd/provision/pal_dhcprelay_no_l3.h"

#include <arpa/inet.h>

#include <csignal>
#include <string>

#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/thread/thread_program.h"
#include "platform/atomic_file.h"
#include "platform/sysroot.h"
#include "sysmd/pal_proc.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_root.h"

namespace {

const char *prog_name(const interface *ifp)
{
    return ifp->name2[0] != '\0' ? ifp->name2 : ifp->name;
}

// dhcprelay's start while its child is being made; the result is not waited for.
thread_launch *launch = nullptr;

void launched(void *, pid_t, int)
{
    launch = nullptr;
}

}  // namespace

void sysm_dhcprelay_kill()
{
    thread_launch_cancel(launch);  // a child still being made is ended as well
    launch = nullptr;
    pal_proc_kill(SYSM_DHCPRELAY_PROGRAM, SIGKILL);
}

void sysm_dhcprelay_start()
{
    const sysm_dhcprelay_no_l3 *rec = sysm_dhcprelay_no_l3_get();
    if (rec == nullptr || rec->uplink == nullptr) return;
    sysm_dhcprelay_kill();
    std::string text;
    for (list_node *n = rec->addresses->head; n != nullptr; n = n->next) {
        char a[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, n->data, a, sizeof a);
        text += std::string(a) + "\n";
    }
    pal_sysroot_make_parents(SYSM_DHCPRELAY_ADDR_FILE, 0755);
    if (pal_sysroot_file_write_if_changed(SYSM_DHCPRELAY_ADDR_FILE, text.data(), text.size(),
                                          0644) != 0)
        return;
    std::string customers;
    for (list_node *n = rec->customers->head; n != nullptr; n = n->next) {
        if (!customers.empty()) customers += ",";
        customers += prog_name(static_cast<interface *>(n->data));
    }
    launch = thread_program_launch(sysm_lib_globals(),
                                   {SYSM_DHCPRELAY_PROGRAM, rec->relay_unicast ? "-U1" : "-U0",
                                    customers, prog_name(rec->uplink), SYSM_DHCPRELAY_ADDR_FILE},
                                   launched, nullptr);
}
