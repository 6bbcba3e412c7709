// Management access lists: the access class of the telnet and SSH servers (one bound list
// each, its rules in the INPUT chain for the server's port), kept in the AAA record.
#include "sysmd/aaa/sysm_mgmt_acl.h"

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/filter/access_list.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/sysm_aaa.h"

namespace {

vr *process_vr()
{
    lib_globals *g = lib_globals_process;
    return g != nullptr ? vr_lookup_by_id(g, 0) : nullptr;
}

}  // namespace

// The access classes live in the AAA record; without one (its init failed) nothing is bound.
char *sysm_mgmt_acl_class_slot(sysm_mgmt_service service)
{
    static char none[SYSM_MGMT_ACL_CLASS_SIZE];
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) {
        none[0] = '\0';
        return none;
    }
    return service == SYSM_MGMT_SERVICE_SSH ? m->ssh_access_class : m->telnet_access_class;
}

const char *sysm_mgmt_acl_class(sysm_mgmt_service service)
{
    return sysm_mgmt_acl_class_slot(service);
}

access_list *sysm_mgmt_acl_bound(sysm_mgmt_service service)
{
    const char *cls = sysm_mgmt_acl_class_slot(service);
    return cls[0] != '\0' ? access_list_lookup(process_vr(), cls) : nullptr;
}

int sysm_mgmt_acl_port_move(sysm_mgmt_service service, int new_port, int old_port)
{
    access_list *l = sysm_mgmt_acl_bound(service);
    if (l == nullptr) return 0;
    return access_list_apply_service_port(l, l, new_port, old_port) == 0
               ? 0
               : LIB_API_SET_ERR_IPTABLES_CHANGE_PORT;
}
