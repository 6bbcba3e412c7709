// The module table and its walk, the no-debug table and its commands, and the daemon master of
// VR 0 with the pages forked children share with the daemon.
#include "sysmd/sysm_module.h"

#include <sys/mman.h>

#include <cstdlib>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/pal_radius.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/aaa/pal_tacacs.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_server.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/aaa/sysm_radius_auth.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tacacs.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/pal_copy.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/provision/sysm_image.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_hw.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysm_startup.h"
#include "sysmd/sysm_syslog.h"

// Holds the tables that drive the modules and the code that walks them; a walk goes row by row
// until it meets the id SYSM_MODULE_MAX. It also builds the master record, hangs it on its VR's
// proto pointer, where sysm_master_get finds it again, and maps two shared words into it.
// sysm_master_create has to run before sysm_master_pages_map, which fills fields of that record,
// and sysm_master_free undoes both. The closing table gathers module functions behind one set of
// slots, so a module can ask another without naming its functions.
const sysm_module sysm_module_table[] = {
    {SYSM_MODULE_TELNET_SERVER, "TELNET Server", sysm_telnet_server_init,
     sysm_telnet_server_deinit},
    {SYSM_MODULE_SSH_SERVER, "SSH Server", sysm_ssh_server_init, sysm_ssh_server_shutdown},
    {SYSM_MODULE_AAA, "AAA", sysm_aaa_init, sysm_aaa_shutdown},
    {SYSM_MODULE_TACACS_CLIENT, "TACACS Client", sysm_tacacs_init, sysm_tacacs_shutdown},
    {SYSM_MODULE_RADIUS_CLIENT, "RADIUS Client", sysm_radius_client_init,
     sysm_radius_client_shutdown},
    {SYSM_MODULE_NTP, "NTP", sysm_ntp_init, sysm_ntp_deinit},
    {SYSM_MODULE_DHCP_RELAY, "DHCP Relay", sysm_dhcp_relay_init, sysm_dhcp_relay_shutdown},
    {SYSM_MODULE_SYSLOG, "SYSLOG", sysm_syslog_init, sysm_syslog_deinit},
    {SYSM_MODULE_SNMP_AGENT, "SNMP Agent", sysm_snmp_agent_init, sysm_snmp_agent_shutdown},
    {SYSM_MODULE_USER_MGMT, "User Management", sysm_user_mgmt_init, sysm_user_mgmt_shutdown},
    {SYSM_MODULE_DHCPD, "DHCPD", sysm_dhcpd_init, sysm_dhcpd_shutdown},
    {SYSM_MODULE_DHCP_RELAY_NO_L3, "DHCP Relay no L3", sysm_dhcprelay_no_l3_init,
     sysm_dhcprelay_no_l3_shutdown},
    {SYSM_MODULE_HW_MGMT_DEV, "HW MGMT DEV", sysm_hw_mgmt_init, sysm_hw_mgmt_shutdown},
    {SYSM_MODULE_DHCPC, "DHCPC", sysm_dhcpc_init, sysm_dhcpc_shutdown},
    {SYSM_MODULE_REMOTE_MGMT, "REMOTE MGMT", sysm_remote_mgmt_init, sysm_remote_mgmt_shutdown},
    {SYSM_MODULE_MAX, "", nullptr, nullptr},
};

// A module without a row here, such as DHCPD or DHCPC, gets no call from the walk, so a new module
// with debug switches needs its own row above the end marker.
const sysm_no_debug sysm_no_debug_table[] = {
    {SYSM_MODULE_TELNET_SERVER, sysm_telnet_debug_off},
    {SYSM_MODULE_SSH_SERVER, sysm_ssh_debug_off},
    {SYSM_MODULE_AAA, sysm_aaa_debug_reset},
    {SYSM_MODULE_TACACS_CLIENT, sysm_tacacs_no_debug_all},
    {SYSM_MODULE_RADIUS_CLIENT, sysm_radius_debug_reset},
    {SYSM_MODULE_NTP, sysm_ntp_debug_all_off},
    {SYSM_MODULE_SYSLOG, sysm_syslog_debug_all_off},
    {SYSM_MODULE_SNMP_AGENT, sysm_snmp_debug_all_off},
    {SYSM_MODULE_MAX, nullptr},
};

// A row without an init is reported with result 0 and still counted, because n advances with the
// row and not with the call. The result of an init is only passed on to the log line, so later
// modules start whatever it was.
int sysm_module_table_run(lib_globals *g, const sysm_module *table)
{
    int n = 0;
    // The id is tested before the row is used, so the null pointers of the end marker are never
    // reached, and a table holding only the marker gives 0. A table without the marker would be
    // read past its end.
    for (const sysm_module *m = table; m->id != SYSM_MODULE_MAX; m++, n++) {
        // An init whose result waits on its start-up job is logged when the job ends.
        sysm_startup_init_line(g, m->id, m->name, m->init != nullptr ? m->init() : 0);
    }
    return n;
}

int sysm_no_debug_table_run(const sysm_no_debug *table)
{
    int n = 0;
    // A row with a null function is skipped but still counted, as in the module walk.
    for (const sysm_no_debug *d = table; d->id != SYSM_MODULE_MAX; d++, n++)
        if (d->off != nullptr) d->off();
    return n;
}

// Ignores its arguments and drops the count of rows, so both commands succeed whatever the table
// holds.
int sysm_no_debug_all(cli_context *, int, char **)
{
    sysm_no_debug_table_run(sysm_no_debug_table);
    return 0;
}

namespace {

// One help text for each word of the command, in order, closed by nullptr: three for "no debug
// all", two for "undebug all" below.
const char *const kNoDebugAllHelp[] = {"Negate a command or set its defaults",
                                       "Debugging functions", "Enable all debugging", nullptr};
const char *const kUndebugAllHelp[] = {"Disable debugging functions", "Enable all debugging",
                                       nullptr};
CLI_CMD(no_debug_all_cmd, "no debug all", sysm_no_debug_all, kNoDebugAllHelp);
CLI_CMD(undebug_all_cmd, "undebug all", sysm_no_debug_all, kUndebugAllHelp);

}  // namespace

// Reads g->ctree without a test, so g must not be null and its command tree should be made before
// this call.
void sysm_no_debug_cli_init(lib_globals *g)
{
    cli_tree *tree = g->ctree;
    cli_install_command(tree, CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, 0, &no_debug_all_cmd);
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &undebug_all_cmd);
}

// calloc zeroes the record, so both page pointers are null until sysm_master_pages_map sets them;
// a master freed before that step has nothing to unmap.
sysm_master *sysm_master_create(lib_globals *g, vr *v)
{
    auto *m = static_cast<sysm_master *>(calloc(1, sizeof(sysm_master)));
    if (m == nullptr) return nullptr;
    m->v = v;
    m->lg = g;
    // The loop variable is a reference to the slot itself; with a plain copy the slots would stay
    // null and the new lists would be lost. The vectors below work the same way.
    for (list *&l : m->lists) l = list_new();
    for (vector *&vec : m->vectors) vec = vector_init(1);
    // This back pointer is what sysm_master_get reads. With a null v the record is not hooked
    // anywhere, and the caller's pointer is the way to reach it.
    if (v != nullptr) v->proto = m;
    return m;
}

namespace {

// MAP_SHARED keeps one copy of the word for the daemon and its forked children, so each sees the
// other's writes; ordinary memory would split at the first write after the fork. The kernel rounds
// the four bytes up to a whole page.
volatile uint32_t *page_map(uint32_t initial)
{
    void *p =
        mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED and not as null; turning it into nullptr here lets the
    // callers make one plain test.
    if (p == MAP_FAILED) return nullptr;
    auto *w = static_cast<volatile uint32_t *>(p);
    *w = initial;
    return w;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The const_cast drops volatile, which munmap does not accept.
void page_unmap(volatile uint32_t *&w)
{
    if (w != nullptr) munmap(const_cast<uint32_t *>(w), sizeof(uint32_t));
    w = nullptr;
}

}  // namespace

// Leaves the master with both pages or with neither. Pages mapped earlier must be unmapped first,
// since their pointers are simply overwritten here.
int sysm_master_pages_map(sysm_master *m)
{
    if (m == nullptr) return -1;
    // Fork hands on the mappings that exist at that moment, so a child shares these words only if
    // it is forked after this step.
    m->copy_lock = page_map(0);
    m->page2 = page_map(0xffffffffu);
    // Both maps are tried before either is tested; if one failed, the unmap removes the other and
    // skips the null pointer.
    if (m->copy_lock == nullptr || m->page2 == nullptr) {
        sysm_master_pages_unmap(m);
        return -1;
    }
    return 0;
}

// Both fields end up null, so the repeated call from sysm_master_free finds nothing to do. A child
// forked earlier keeps its own mapping of the pages.
void sysm_master_pages_unmap(sysm_master *m)
{
    if (m == nullptr) return;
    page_unmap(m->copy_lock);
    page_unmap(m->page2);
}

// Releases what hangs on the record before the record itself. The VR in m->v must still exist,
// because its proto pointer is read and may be written.
void sysm_master_free(sysm_master *m)
{
    if (m == nullptr) return;
    sysm_master_pages_unmap(m);
    for (list *l : m->lists)
        if (l != nullptr) list_free(l);
    for (vector *vec : m->vectors)
        if (vec != nullptr) vector_free(vec);
    // The VR is unhooked only while it still points at this master, so freeing one that has been
    // replaced leaves its successor in place.
    if (m->v != nullptr && m->v->proto == m) m->v->proto = nullptr;
    free(m);
}

// Gives null without globals, without VR 0, or before a master is hooked. The cast is unchecked,
// so the proto pointer of VR 0 must hold nothing but a sysm_master.
sysm_master *sysm_master_get(lib_globals *g)
{
    vr *v = g != nullptr ? vr_lookup_by_id(g, 0) : nullptr;
    return v != nullptr ? static_cast<sysm_master *>(v->proto) : nullptr;
}

// C++ wants designated initializers in the order in which the struct declares its fields, so a new
// slot takes the same position in both places. The small lambdas fetch the module's record on each
// call instead of keeping a pointer, so they also give an answer before the record is made or
// after it is gone.
const sysm_hooks sysm_hook = {
    .dhcpc_configured = sysm_dhcpc_configured,
    .dhcpd_enabled = sysm_dhcpd_enabled,
    .dhcp_relay_on = sysm_dhcp_relay_feature_on,
    .dhcp_relay_no_l3_on = sysm_dhcprelay_no_l3_enabled,
    .ztp_running = sysm_ztp_running,
    .ztp_stop_job = sysm_ztp_stop_running_job,
    .remote_servers_restore = sysm_remote_servers_restore,
    .ssh_port = sysm_ssh_server_port,
    .telnet_port = sysm_telnet_server_port,
    .telnet_server_on =
        [] {
            const sysm_telnet_server *t = sysm_telnet_server_get();
            return t != nullptr && t->state == SYSM_TELNET_ENABLED;
        },
    .ssh_server_on =
        [] {
            const sysm_ssh_server *s = sysm_ssh_server_get();
            return s != nullptr && s->state == 1;
        },
    .ssh_login_attempts =
        [] {
            const sysm_ssh_server *s = sysm_ssh_server_get();
            // Without a server record the caller still gets a usable limit, the default, and not
            // 0.
            return s != nullptr ? s->login_attempts : SSH_DEFAULT_LOGIN_ATTEMPTS;
        },
    .ssh_host_keys =
        [] {
            const sysm_ssh_server *s = sysm_ssh_server_get();
            return s != nullptr ? s->host_key_flags : uint8_t(0);
        },
    .ssh_rsa_fingerprint_job = dist_ssh_show_rsa_fingerprint_job,
    .timezone_changed = sysm_tacacs_config_file_write,
    .ssh_server_restore = sysm_ssh_server_restore,
    .mgmt_acl_port_move_submit = sysm_mgmt_acl_port_move_submit,
    .mgmt_acl_class = sysm_mgmt_acl_class,
    .radius_client_files_refresh = static_cast<int (*)()>(sysm_radius_client_files_refresh),
    .radius_pam_files_remove = sysm_radius_pam_files_remove,
    .radius_children_create = sysm_radius_children_create,
    .radius_children_destroy = sysm_radius_children_destroy,
    .tacacs_pam_refresh = sysm_tacacs_pam_refresh,
    .aaa_master_get = sysm_aaa_master_get,
    .aaa_server_list_get = sysm_aaa_server_list_get,
    .aaa_group_list_get = sysm_aaa_group_list_get,
    .aaa_server_find = sysm_aaa_server_find,
    .aaa_group_find = sysm_aaa_group_find,
    .aaa_method_list_has = sysm_aaa_method_list_has,
    .aaa_groups_print = sysm_aaa_groups_print,
    .aaa_group_add = sysm_aaa_group_add,
    .aaa_server_delete = sysm_aaa_server_delete,
    .aaa_server_list_flush = sysm_aaa_server_list_flush,
    .aaa_group_list_flush = sysm_aaa_group_list_flush,
    .aaa_server_add = sysm_aaa_server_add,
    .aaa_server_attr_remove = sysm_aaa_server_attr_remove,
    .aaa_server_show_sorted = sysm_aaa_server_show_sorted,
    .dhcpd_restart = sysm_dhcpd_restart,
    .aaa_config_refresh = sysm_aaa_config_refresh,
    .dhcp_relay_no_l3_apply = sysm_dhcprelay_no_l3_apply,
    .dhcp_relay_no_l3_customer_set = sysm_dhcprelay_no_l3_customer_set,
    .dhcp_relay_no_l3_uplink =
        [] {
            sysm_dhcprelay_no_l3 *s = sysm_dhcprelay_no_l3_get();
            return s != nullptr ? s->uplink : nullptr;
        },
    .dhcp_relay_no_l3_uplink_drop = sysm_dhcprelay_no_l3_uplink_drop,
    .dhcp_relay_bcast_suppress = sysm_ifmd_send_dhcp_relay_bcast_suppress,
    .copy_lock_set = sysm_copy_lock_set,
    .ztp_download = sysm_ztp_download,
    .firmware_platform_prefetch = sysm_firmware_platform_prefetch,
    .copy_snmp_job = &sysm_copy_snmp_job,
    .copy_save_job = &sysm_copy_save_job,
    .copy_start = sysm_copy_start,
    .copy_object_set = sysm_copy_object_set,
    .copy_status_get = sysm_copy_status_get,
    .user_name_validate = sysm_user_name_validate,
    .user_password_length_check = sysm_user_password_length_check,
    .user_encrypted_password_check = sysm_user_encrypted_password_check,
    .user_role_name = sysm_user_role_name,
    .user_add = sysm_user_add,
    .user_delete = sysm_user_delete,
    .user_add_submit = sysm_user_add_submit,
    .user_delete_submit = sysm_user_delete_submit,
    .user_exists = sysm_user_exists,
    .user_name_reserved = sysm_user_name_reserved,
    .user_result_print = sysm_user_result_print,
    .user_pubkey_file = [](const char *name, size_t *size) -> char * {
        sysm_user *u = sysm_user_find(name);
        if (u == nullptr) return nullptr;
        // sizeof gives the fixed size of the member, not the length of the text in it. For an
        // unknown user the function has already returned null and *size is untouched.
        if (size != nullptr) *size = sizeof u->pubkey_file;
        return u->pubkey_file;
    },
};
