// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// The snooping API: error texts, the VLAN-interface, port, global and clear operations that keep
// their settings in the model and apply them to the igifs, the interface calls of the multicast
// database, the access request to the interface daemon and the access-list hooks.
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_vlan.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/filter/access_list.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"

namespace {

// Carries out IGMP snooping commands given by interface name: the name becomes an interface, a
// VLAN configuration and an engine record (igif), then the setting is stored and pushed into the
// engine. vlan_op and port_op do the shared lookup, so their begin() has to succeed before the
// rest of the struct is used. Snooping, fast-leave, querier, suppression and router-port settings
// go into the stored VLAN configuration before the engine step, so they survive a missing
// interface although the caller still gets its error. A port may exist as a full igif or as a
// lighter note, and global changes have to reach both.
constexpr const char *SRC_API = "igmp_snoop/igmp_snoop_api";
constexpr const char *SRC_MAIN = "igmp_snoop/igmp_snoop_main";
// Upper bound on VLANs with snooping enabled, counted over all bridges of the master. The text of
// IGMP_ERR_SNOOP_VLAN_MAX spells out the same 6, so the two have to change together.
constexpr uint32_t SNOOP_VLAN_MAX = 6;
// Memory type handed to mfh_malloc for the entries of a record's assoc_ifs list, which hold the
// static router ports.
constexpr mfh_memory_type MTYPE_IGMP_ASSOC = 425;

// Logs under the API source name with the calling function's own name. Inside a lambda __func__
// would name the lambda's operator, so use it from plain functions.
#define API_LOG_ERR(fmt, ...) mcdb_log_err(SRC_API, __LINE__, __func__, fmt, ##__VA_ARGS__)
// Takes the function name as an argument instead of reading __func__, so the caller decides which
// name appears in the log.
#define MAIN_LOG_ERR(fn, fmt, ...) mcdb_log_err(SRC_MAIN, __LINE__, fn, fmt, ##__VA_ARGS__)

// Maps result codes to the words shown on the command line. The lookup goes by code, so row order
// carries no meaning, and a code without a row falls back to the undefined-error text. Some codes
// share one wording, which means the text alone does not identify the code.
const cli_error_row kTexts[] = {
    {IGMP_ERR_GENERIC, "Operation failed"},
    {IGMP_ERR_INVALID_COMMAND, "Invalid command"},
    {IGMP_ERR_INVALID_VALUE, "Invalid value"},
    {IGMP_ERR_RESERVED_MULTICAST_ADDR, "Reserved Multicast address cannot be added"},
    {IGMP_ERR_INVALID_FLAG, "Invalid flag"},
    {IGMP_ERR_INVALID_AF, "Invalid address-family"},
    {IGMP_ERR_NO_SUCH_IFF, "Interface not exist or is part of the aggregation"},
    {IGMP_ERR_NO_SUCH_GROUP_REC, "No such Group-Rec found"},
    {IGMP_ERR_NO_SUCH_SOURCE_REC, "No such Source-Rec found"},
    {IGMP_ERR_NO_SUCH_SVC_REG, "No such Service-Registration found"},
    {IGMP_ERR_NO_CONTEXT_INFO, "Failed to get VR/VRF Context Information"},
    {IGMP_ERR_NO_VALID_CONFIG, "Invalid configuration for this operation"},
    {IGMP_ERR_NO_SUCH_VALUE, "No such configured value found"},
    {IGMP_ERR_DOOM, "IGMP is DOOMED!"},
    {IGMP_ERR_OOM, "Out of memory"},
    {IGMP_ERR_SOCK_JOIN_FAIL, "Failed to Join ALL-PIM-ROUTERS MCast Group"},
    {IGMP_ERR_MALFORMED_ARG, "Malformed argument"},
    {IGMP_ERR_QI_LE_QRI, "Query interval should be greater than Query Response Interval"},
    {IGMP_ERR_QRI_GT_QI, "Query Response Interval should be less than Query Interval"},
    {IGMP_ERR_MALFORMED_MSG, "Malformed message received"},
    {IGMP_ERR_TEMP_INTERNAL, "Temporary internal run-time failure"},
    {IGMP_ERR_CFG_WITH_MROUTE_PROXY, "Interface configured with mroute-proxy, undo first"},
    {IGMP_ERR_CFG_FOR_PROXY_SERVICE, "Interface configured for proxy-service, undo first"},
    {IGMP_ERR_UNINIT_WITHOUT_DEREG, "Cannot un-initialize without de-registration"},
    {IGMP_ERR_IF_GREC_LIMIT_REACHED, "G-Rec Limit Reached on IF"},
    {IGMP_ERR_BUF_TOO_SHORT, "Processing exceeded buffer space"},
    {IGMP_ERR_L2_PHYSICAL_IF, "Command is invalid on VLAN constituent Interface"},
    {IGMP_ERR_L3_NON_VLAN_IF, "Command is valid only on VLAN Interfaces"},
    {IGMP_ERR_UNKNOWN_MSG, "Unknown Message"},
    {IGMP_ERR_L2_SOCK_FAIL, "L2 socket initialization failed"},
    {IGMP_ERR_L3_SOCK_FAIL, "L3 socket initialization failed"},
    {IGMP_ERR_SNOOP_ENABLED, "IGMP Snooping is enabled on VLAN Interface"},
    {IGMP_ERR_IGMP_ENABLED, "IGMP is enabled on VLAN Interface"},
    {IGMP_ERR_NO_PROXY_SERVICE, "Interface not configured for proxy service"},
    {IGMP_ERR_NO_CFG_FOR_PROXY_SERVICE, "Invalid configuration on a non proxy-service interface"},
    {IGMP_ERR_SNOOP_DISABLE_FAILED,
     "Snooping can't be disabled as IGMP is enabled on the Interface"},
    {IGMP_IF_ERR_ENABLE_FAILED, "Can't enable IGMP as Snooping is disabled on the interface"},
    {IGMP_ERR_COMMAND_NOT_CONFIGURED, "Command not configured"},
    {IGMP_ERR_VLAN_IF_NOT_RUNNING,
     "Configurations will be applied once vlan interface is in running state"},
    {IGMP_API_ERR_IF_NOT_EXIST, "Interface not exist or is part of the aggregation"},
    {IGMP_API_SET_ERR_INVALID_UNICAST_ADDR, "Source address is not a valid unicast address"},
    {IGMP_ERR_INVALID_MCAST_GRP_ADDR, "Not a multicast address"},
    {IGMP_ERR_REPORT_SUPP_DISABLED_GLOBALLY, "Report suppression is disabled globally"},
    {IGMP_ERR_CONFIG_NON_VLAN_IF, "Command is not valid on this Interface type"},
    {IGMP_ERR_NON_L2_IF, "Command can be associated only with L2 interface"},
    {IGMP_ERR_SNOOP_DISABLED_GLOBALLY,
     "Snooping is disabled globally.Config will be applied once enabled"},
    {IGMP_ERR_NO_SUCH_STATIC_GROUP_REC, "No such Static Group-Rec found"},
    {IGMP_ERR_NO_SUCH_STATIC_GROUP_SOURCE_REC, "No such Static Group Source-Rec found"},
    {IGMP_ERR_CONF_APPL_LATER, "Configurations will be applied once snooping is enabled"},
    {IGMP_ERR_INVALID_VLAN_PORT, "Interface is not mapped with the specified vlan"},
    {IGMP_ERR_INVALID_BRIDGE_TYPE, "Vlan and physical interface doesnt belong to same bridge"},
    {IGMP_ERR_FAST_LEAVE_NOT_ENABLED, "Fast-leave is not enabled on this interface"},
    {IGMP_ERR_QUERIER_NOT_ENABLED, "Querier is not enabled on this interface"},
    {IGMP_ERR_MROUTER_INTERFACE_NOT_CONFIGURED,
     "Multicast Router is not configured on this interface"},
    {IGMP_ERR_SNOOP_VLAN_MAX, "Maximum IGMP-snooping vlan 6"},
    {IGMP_ERR_SNOOP_DISABLED, "Please enable IGMP Snooping first"},
    {IGMP_ERR_REPORT_SUPP_DISABLED, "Report-suppression is disabled"},
    {IGMP_ERR_IF_REPORT_SUPP_DISABLED, "Report-suppression is disabled on VLAN Interface"},
    {IGMP_ERR_FORCE_VERSION_ENABLED, "Disable igmp snooping force-igmp-version first"},
    {IGMP_ERR_IF_REPORT_SOURCE_ADDR_ENABLED, "Disable igmp snooping report source-address first"},
    {IGMP_ERR_SNOOP_IF_ENABLED, "IGMP Snooping is already enabled on VLAN Interface"},
    {IGMP_ERR_SNOOP_IF_DISABLED, "IGMP Snooping is already disabled on VLAN Interface"},
};

using assoc_entry = igif_assoc_entry;

// Prefers the virtual router set as the current context and falls back to the one with id 0. Null
// means the process globals are not set up, or that the fallback lookup found nothing.
vr *current_vr()
{
    lib_globals *g = lib_globals_process;
    if (g == nullptr) return nullptr;
    return g->vr_in_cxt ? g->vr_in_cxt : vr_lookup_by_id(g, 0);
}

// The interface of the name in the current VR.
interface *if_by_name(const char *name)
{
    // Null globals or a null name count as "not found", so callers can pass names on without
    // checking them first.
    lib_globals *g = lib_globals_process;
    if (g == nullptr || name == nullptr) return nullptr;
    interface *ifp = if_lookup_by_name(&g->ifm, name);
    vr *v = current_vr();
    // An interface of another VR is hidden as if it did not exist. The test needs both sides: an
    // interface without a VR, or a process without a current VR, lets the match through.
    if (ifp != nullptr && ifp->vr != nullptr && v != nullptr && ifp->vr != v) return nullptr;
    return ifp;
}

// Accepts a null master or one without multicast state and then yields null, so callers test one
// pointer instead of three.
mcast4_igmp_instance *master_instance(mcdb_master *m)
{
    return m && m->mcast ? m->mcast->igmp : nullptr;
}

// The instance of the interface's VRF, else the current master's.
mcast4_igmp_instance *if_instance(interface *ifp)
{
    // The VRF's own callback comes first so that an interface outside the current master's VRF
    // reaches its own engine. A null interface skips straight to the fallback, which is why
    // callers can resolve the instance before they test the interface.
    if (ifp != nullptr && ifp->vrf != nullptr && ifp->vrf->get_instance != nullptr)
        if (void *i = ifp->vrf->get_instance(ifp->vrf))
            return static_cast<mcast4_igmp_instance *>(i);
    return master_instance(mcdb_current_master());
}

// Compares the first four characters and nothing more: "vlan" followed by anything passes, "eth0"
// and null do not. Whether the rest of the name holds a bridge and VLAN id is left to
// mcdb_vlan_if_name_parse.
bool vlan_name(const char *name)
{
    return name != nullptr && strncmp(name, "vlan", 4) == 0;
}

// Compares the whole mode field of the operational word, not a single bit, so a record whose mode
// field holds another value is not taken for L3. This is the running state; the configured
// counterpart is IGIF_CONF_L3.
bool l3_only(const igif *ifg)
{
    return (ifg->oper & IGIF_OPER_MODE) == IGIF_OPER_L3;
}

// Judges by hardware type, unlike vlan_name, which judges by the text. It needs an existing
// interface and does not accept null.
bool is_vlan_if(const interface *ifp)
{
    return ifp->hw_type == IF_HW_TYPE_VLAN;
}

// The VLAN interface's igif for an operation: 0, or -1521 (an L2 port), -1541 (none), -1520
// (L3 mode only).
int vlan_igif(mcast4_igmp_instance *igmp, interface *ifp, igif **out)
{
    // The order of the tests decides the error a caller sees: a layer 1 interface is refused
    // before any record is looked up. *out is written on success alone, so callers keep their own
    // null until 0 comes back.
    if (ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *g = mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (l3_only(g)) return IGMP_ERR_L3_NON_VLAN_IF;
    *out = g;
    return 0;
}

// Passes a changed VLAN setting on to the records that inherit from it. Records of other interface
// types are left alone, so callers may use it without checking the type. Call it after the config
// word has been changed.
void inherit_if_vlan(igif *g)
{
    if (g->ifp != nullptr && is_vlan_if(g->ifp)) mcast4_igmp_snp_inherit_if_config(g);
}

// Linear search by interface pointer. A null list means no static router ports, because the list
// is created with the first entry and freed with the last.
bool assoc_has(const igif_config *c, const interface *ifp)
{
    if (c->assoc_ifs == nullptr) return false;
    for (list_node *n = c->assoc_ifs->head; n; n = n->next)
        if (static_cast<assoc_entry *>(n->data)->ifp == ifp) return true;
    return false;
}

// What the VLAN-interface operations share: the name checks, the interface (missing: -1541
// remembered), the master, and bridge and VLAN id from the name.
struct vlan_op {
    // Remembered lookup error. It stays 0 when the interface exists and is returned by the
    // operations once the setting has been stored.
    int rc = 0;
    interface *ifp = nullptr;
    mcdb_master *master = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    uint32_t bridge = 0;
    uint16_t vid = 0;

    // Fills the struct and separates two kinds of failure. A bad name or a missing master ends the
    // operation through the return value. A missing interface is put into rc while begin still
    // returns 0, so the caller can store the setting for a VLAN interface that does not exist yet.
    // igmp may also be null after a 0, so it has to be tested before use.
    int begin(const char *name, const char *fn)
    {
        if (name == nullptr) return IGMP_ERR_NO_SUCH_IFF;
        if (!vlan_name(name)) return IGMP_ERR_CONFIG_NON_VLAN_IF;
        ifp = if_by_name(name);
        if (ifp == nullptr) {
            // Logs under the name passed in by the caller, so the entry shows the API operation
            // and not this shared helper.
            mcdb_log_err(SRC_API, __LINE__, fn, "ifp %s not found", name);
            rc = IGMP_ERR_NO_SUCH_IFF;
        }
        master = mcdb_current_master();
        if (master == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
        // Bridge and VLAN id come from the name and not from the interface, which is what makes a
        // configuration reachable while ifp is null.
        mcdb_vlan_if_name_parse(name, &bridge, &vid);
        igmp = master_instance(master);
        return 0;
    }
    // Valid after begin() has returned 0, since it depends on the master and on the ids taken from
    // the name. Callers check the result for null before writing flags.
    mcdb_vlan_config *config() { return mcdb_get_vlan_config(master, bridge, vid); }
    // A later step's error replaces the remembered result.
    int result(int r) const { return r != 0 ? r : rc; }
};

// What the port operations share: the interface with its L2 record, the master, the instance
// and the igif of the port alone (got, or looked up).
struct port_op {
    interface *ifp = nullptr;
    mcast4_igmp_instance *igmp = nullptr;
    igif *g = nullptr;

    // byte_set / byte_clear: the interface's IGMP port bits, kept without an igif.
    int begin(const char *name, const char *fn, bool create, uint8_t byte_set = 0,
              uint8_t byte_clear = 0)
    {
        // VLAN interfaces are turned away by name, before any lookup, because the settings here
        // belong to a physical port.
        if (vlan_name(name)) return IGMP_ERR_NON_L2_IF;
        ifp = if_by_name(name);
        int rc = 0;
        if (ifp == nullptr) {
            mcdb_log_err(SRC_API, __LINE__, fn, "ifp %s not found", name ? name : "");
            rc = IGMP_ERR_NO_SUCH_IFF;
        } else if (mcdb_l2if(ifp) == nullptr) {
            // An interface without an L2 record is not a snooping port. It is reported like a
            // missing one, and its port byte stays unchanged.
            return IGMP_ERR_NO_SUCH_IFF;
        } else {
            // Sets first, then clears. With a byte of 5, byte_set 2 gives 7; with a byte of 7,
            // byte_clear 1 gives 6. The operands are promoted to int, so the result has to be
            // narrowed back. With both arguments 0 the byte keeps its value.
            ifp->igmp_port = static_cast<uint8_t>((ifp->igmp_port | byte_set) & ~byte_clear);
        }
        mcdb_master *m = mcdb_current_master();
        igmp = master_instance(m);
        // A missing instance outranks a missing interface: the remembered rc is returned only
        // after this test.
        if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
        if (rc != 0) return rc;
        uint32_t sid = mcast4_igmp_svc_reg_get_sid(igmp, ifp);
        g = create ? mcast4_igmp_if_get(igmp, ifp, sid) : mcast4_igmp_if_lookup(igmp, ifp, sid);
        if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
        if (l3_only(g)) return IGMP_ERR_L3_NON_VLAN_IF;
        return 0;
    }
    // Tests the configured L3 bit, not the running mode that begin() has already refused. It
    // dereferences g, so begin() must have returned 0.
    bool l3() const { return g->cfg->config & IGIF_CONF_L3; }
};

// A config bit of the port alone: set (mode 9) or cleared (mode 10), unless the record is in
// L3 mode.
int port_bit(port_op &op, uint32_t bit, bool on)
{
    if (op.l3()) return 0;
    if (on) {
        op.g->cfg->config |= bit;
        return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_ADDED);
    }
    op.g->cfg->config &= ~bit;
    return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_REMOVED);
}

// Common body of the on/off port settings. The same setting is held twice: as byte in the
// interface's port bits and as bit in the igif's config word. The value of on decides whether byte
// is passed to begin() as the set mask or as the clear mask, so one call cannot do both.
int port_bit_op(const char *name, const char *fn, uint8_t byte, uint32_t bit, bool on,
                bool create = true)
{
    port_op op;
    int rc = op.begin(name, fn, create, on ? byte : 0, on ? 0 : byte);
    if (rc != 0) return rc;
    return port_bit(op, bit, on);
}

// Frees one host access entry. Take the entry off its list first, since the list node still points
// to it.
void access_host_free(void *e)
{
    free(e);
}

// Visits the full records in tree order and stops early when fn returns false. The next node is
// computed from the current one after fn has run, so fn must not delete records; operations that
// may do so collect pointers into a list first. Notes are not in this tree and need their own
// call.
template <typename Fn>
void for_each_igif(mcast4_igmp_instance *igmp, Fn &&fn)
{
    if (igmp == nullptr || igmp->igifs == nullptr) return;
    for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
         n = avl_next_inorder(igmp->igifs->root, n))
        if (n->data != nullptr && !fn(static_cast<igif *>(n->data))) return;
}

// The records' order in the instance's tree: by interface, then su-id.
bool igif_key_less(const igif *a, const igif *b)
{
    // Pointers to unrelated objects have no guaranteed order under <, so the addresses are
    // compared as integers. For the same interface, su-id 5 sorts before su-id 7.
    auto pa = reinterpret_cast<uintptr_t>(a->ifp), pb = reinterpret_cast<uintptr_t>(b->ifp);
    return pa != pb ? pa < pb : a->su_id < b->su_id;
}

// The key of the last of the instance's notes in the records' order into *out: false when there
// is none.
bool last_note(mcast4_igmp_instance *igmp, igif *out)
{
    struct walk {
        igif *last;
        bool any;
    } w{out, false};
    // The callback is a lambda without captures so that it can be passed as a plain function
    // pointer; its state travels through the void argument.
    mcast4_igmp_if_notes_walk(
        igmp,
        [](void *arg, const igif *rec) {
            auto *x = static_cast<walk *>(arg);
            if (x->any && !igif_key_less(x->last, rec)) return;
            x->last->ifp = rec->ifp;
            x->last->su_id = rec->su_id;
            x->any = true;
        },
        &w);
    return w.any;
}

// Accepts a full dotted quad and stores it in network byte order. "224.1.1" or a null text gives
// false and leaves the caller's value alone. Whether the address is multicast is not tested here.
bool parse_group(const char *text, uint32_t *group)
{
    return text != nullptr && inet_pton(AF_INET, text, group) == 1;
}

}  // namespace

// ---- error texts ----

const char *igmp_snoop_api_error_text(int code)
{
    // Success has no text. It is handled before the table, where 0 would otherwise end up as an
    // undefined error.
    if (code == 0) return "";
    return cli_error_text(kTexts, code, "Undefined Error Code!");
}

// Turns an API result into a CLI status. A nonzero code is printed, but only a negative one
// becomes status 1: -1541 prints its text and returns 1, while a positive code prints its text as
// a notice and returns 0.
int igmp_snoop_api_error_print(cli_context *ctx, int code)
{
    if (code == 0) return 0;
    CLI_OUT(ctx, "%% %s\n", igmp_snoop_api_error_text(code));
    return code < 0 ? 1 : 0;
}

// ---- igif operations ----

int igmp_if_snooping_set(interface *ifp)
{
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr || ifp == nullptr) return 0;
    if (ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    l2if *l = mcdb_l2if(ifp);
    // An interface that is down is not an error as long as it has an L2 record: 0 is returned and
    // no record is changed. The stored VLAN configuration still carries the request.
    if (!if_is_running(ifp)) return l ? 0 : IGMP_ERR_NO_SUCH_IFF;
    uint32_t sid = mcast4_igmp_svc_reg_get_sid(igmp, ifp);
    // A VLAN interface has to have its record already, while another interface gets one through
    // the get call.
    igif *g = is_vlan_if(ifp) ? mcast4_igmp_if_lookup(igmp, ifp, sid)
                              : mcast4_igmp_if_get(igmp, ifp, sid);
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (l3_only(g)) return IGMP_ERR_L3_NON_VLAN_IF;
    if (l == nullptr || l->vlan == nullptr) {
        MAIN_LOG_ERR("igmp_if_snooping_set", "Null pointer");
        return MCDB_ERR_NULL_POINTER;
    }
    // L3 and snooping exclude each other in the config word, so one assignment drops the first and
    // sets the second.
    g->cfg->config = (g->cfg->config & ~IGIF_CONF_L3) | IGIF_CONF_SNOOPING;
    // Taken before the mode update, which can change the operational word. The comparison below
    // needs the old value to spot the change from inactive to active.
    bool was_active = g->oper & IGIF_OPER_ACTIVE;
    int r = mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_SET_ADDED);
    // Runs only on the step from inactive to active of a VLAN interface. Enabling an interface
    // that is already active leaves its idle members as they are.
    if (!was_active && (g->oper & IGIF_OPER_ACTIVE) && is_vlan_if(ifp) && l->bridge)
        mcdb_vlan_idle_members_stop(l->bridge->master, ifp, nullptr, g->su_id);
    return r;
}

// Engine half of switching fast-leave off; the stored VLAN flag is the API caller's business. The
// bit is cleared before the inheritance call and the mode update, so both work from the new value.
int mcast4_igmp_if_snoop_fast_leave_unset(interface *ifp)
{
    const char *label = "IF Snoop Fast-Leave UnSet";
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr || ifp == nullptr) return IGMP_ERR_INVALID_VALUE;
    igif *g = nullptr;
    if (int r = vlan_igif(igmp, ifp, &g)) return r;
    IGMP_EVENTS(igmp, label, "Fast-Leave off on %s", ifp->name);
    g->cfg->config &= ~IGIF_CONF_FAST_LEAVE;
    inherit_if_vlan(g);
    return mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_SET_REMOVED);
}

int mcast4_igmp_if_snoop_querier_set(interface *ifp)
{
    const char *label = "IF Snoop Querier Set";
    mcast4_igmp_instance *igmp = if_instance(ifp);
    l2if *l = mcdb_l2if(ifp);
    // Needs more than the other VLAN operations: the interface must have an L2 record with a VLAN,
    // because the VLAN's l3_igmp field is read further down.
    if (igmp == nullptr || ifp == nullptr || l == nullptr || l->vlan == nullptr)
        return IGMP_ERR_INVALID_VALUE;
    igif *g = nullptr;
    if (int r = vlan_igif(igmp, ifp, &g)) return r;
    // When the VLAN is configured for L3 or its l3_igmp is 1, no snooping querier is started and
    // the call still succeeds.
    if ((g->cfg->config & IGIF_CONF_L3) || l->vlan->l3_igmp == 1) return 0;
    // Our querier's source: the VLAN configuration's querier address (0.0.0.0 unless set).
    uint32_t bridge = 0;
    uint16_t vid = 0;
    mcdb_vlan_config *vc = nullptr;
    // The address is copied into the record now. A later change of the VLAN configuration's
    // address reaches the record when this function runs again.
    if (mcdb_vlan_if_name_parse(ifp->name, &bridge, &vid) == 0)
        vc = mcdb_find_vlan_config(bridge, vid);
    g->snoop_querier_addr = vc ? vc->querier_addr : 0;
    IGMP_EVENTS(igmp, label, "Snooping querier on %s", ifp->name);
    g->cfg->config |= IGIF_CONF_SNOOP_QUERIER;
    return mcast4_igmp_if_snoop_update(g, 4);
}

// Engine half of switching the querier off. The config bit goes first, then the snooping update
// runs; the copied source address stays in the record and is written anew by the next set.
int mcast4_igmp_if_snoop_querier_unset(interface *ifp)
{
    const char *label = "IF Snoop Querier UnSet";
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr || ifp == nullptr) return IGMP_ERR_INVALID_VALUE;
    igif *g = nullptr;
    if (int r = vlan_igif(igmp, ifp, &g)) return r;
    IGMP_EVENTS(igmp, label, "Snooping querier off on %s", ifp->name);
    g->cfg->config &= ~IGIF_CONF_SNOOP_QUERIER;
    return mcast4_igmp_if_snoop_update(g, 5);
}

int mcast4_igmp_if_snoop_report_suppress_unset(interface *ifp)
{
    const char *label = "IF Snoop Report-Suppress UnSet";
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr || ifp == nullptr) return IGMP_ERR_INVALID_VALUE;
    igif *g = nullptr;
    if (int r = vlan_igif(igmp, ifp, &g)) return r;
    // A forced version and a report source address both depend on report suppression, so
    // suppression cannot be switched off while either is in place. Each gets its own error, which
    // tells the user what to undo first.
    if (g->cfg->config & IGIF_CONF_VERSION_FORCED) return IGMP_ERR_FORCE_VERSION_ENABLED;
    if (g->report_source != nullptr) return IGMP_ERR_IF_REPORT_SOURCE_ADDR_ENABLED;
    // This test comes after the two dependency checks, so a conflict is reported even for a record
    // configured for L3.
    if (g->cfg->config & IGIF_CONF_L3) return 0;
    IGMP_EVENTS(igmp, label, "Report suppression off on %s", ifp->name);
    // The bit has inverted sense: set means suppression is off. Suppression is therefore on in a
    // config word that has not been touched.
    g->cfg->config |= IGIF_CONF_REPORT_SUPPRESS_OFF;
    inherit_if_vlan(g);
    return 0;
}

// Removes the forced version and returns to version 3. It looks the record up itself instead of
// using vlan_igif, so a record running in L3 mode is accepted too. The mode update runs even when
// the version was 3 already.
int mcast4_igmp_if_snoop_version_unset(interface *ifp)
{
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr || ifp == nullptr) return IGMP_ERR_INVALID_VALUE;
    if (ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *g = mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    g->cfg->config &= ~IGIF_CONF_VERSION_FORCED;
    g->cfg->version = 3;
    return mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_VERSION);
}

int mcast4_igmp_if_report_source_unset(interface *ifp)
{
    mcast4_igmp_instance *igmp = if_instance(ifp);
    if (igmp == nullptr) return IGMP_ERR_INVALID_VALUE;
    if (ifp == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    igif *g = mcast4_igmp_if_get(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    // The ports share the VLAN record's address: they lose it, the VLAN record frees it.
    for (list_node *n = g->pending->head; n; n = n->next) {
        auto *p = static_cast<igif *>(n->data);
        if (p->report_source == g->report_source) p->report_source = nullptr;
    }
    for (list_node *n = g->members->head; n; n = n->next) {
        auto *p = static_cast<igif *>(n->data);
        if (p->report_source == g->report_source) p->report_source = nullptr;
    }
    free(g->report_source);
    g->report_source = nullptr;
    return 0;
}

// Switches report suppression off for the whole instance in two passes. The first only looks for
// records that depend on suppression, the second writes. A refusal therefore leaves the instance
// flag and the records exactly as they were.
int igmp_snoop_report_suppression_disable(mcast4_igmp_instance *igmp)
{
    const char *label = "Snooping unset";
    if (igmp == nullptr) return IGMP_ERR_INVALID_VALUE;
    int rc = 0;
    for_each_igif(igmp, [&](igif *g) {
        if (g->cfg->config & IGIF_CONF_VERSION_FORCED)
            rc = IGMP_ERR_FORCE_VERSION_ENABLED;
        else if (g->report_source != nullptr)
            rc = IGMP_ERR_IF_REPORT_SOURCE_ADDR_ENABLED;
        // Ends the walk at the first conflict, so the returned error belongs to the first such
        // record in tree order.
        return rc == 0;
    });
    if (rc != 0) return rc;
    IGMP_EVENTS(igmp, label, "Report suppression off");
    igmp->flags |= IGMP_INST_REPORT_SUPPRESS_OFF;
    for_each_igif(igmp, [](igif *g) {
        g->cfg->config |= IGIF_CONF_REPORT_SUPPRESS_OFF;
        return true;
    });
    // Notes are not visited by the tree walk. Their config gets the same bit here, so a port that
    // is still a note does not miss the global setting.
    mcast4_igmp_if_notes_config(igmp, IGIF_CONF_REPORT_SUPPRESS_OFF, 0);
    return 0;
}

// Takes the instance from the interface's VRF and gives null when there is none. Unlike
// if_instance it does not fall back to the current master.
igif *igmp_snoop_api_if_get(interface *ifp)
{
    if (ifp == nullptr || ifp->vrf == nullptr || ifp->vrf->get_instance == nullptr) return nullptr;
    auto *igmp = static_cast<mcast4_igmp_instance *>(ifp->vrf->get_instance(ifp->vrf));
    if (igmp == nullptr) return nullptr;
    return mcast4_igmp_if_get(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
}

// ---- VLAN-interface operations ----

int igmp_snoop_api_if_snooping_set(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    // Counts the enabled VLANs over all bridges. With five enabled the sixth is accepted; with six
    // the next request is refused. The check comes before the VLAN's own configuration is fetched,
    // so a refused request changes nothing.
    uint32_t enabled = 0;
    for (list_node *n = op.master->bridge_configs ? op.master->bridge_configs->head : nullptr; n;
         n = n->next) {
        auto *bc = static_cast<mcdb_bridge_config *>(n->data);
        for (avl_node *a = avl_next_inorder(bc->vlans->root, nullptr); a;
             a = avl_next_inorder(bc->vlans->root, a))
            if (static_cast<mcdb_vlan_config *>(a->data)->flags & MCDB_VCONF_SNOOP_ENABLED)
                enabled++;
    }
    if (enabled >= SNOOP_VLAN_MAX) return IGMP_ERR_SNOOP_VLAN_MAX;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    // The two flags together give three states: enabled, disabled, and neither, meaning not
    // configured. Masking both and comparing with one value makes sure the other flag is clear.
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) ==
        MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_IF_ENABLED;
    // Both flags change in one assignment, so the stored configuration does not show a state with
    // both set.
    vc->flags =
        static_cast<uint16_t>((vc->flags & ~MCDB_VCONF_SNOOP_DISABLED) | MCDB_VCONF_SNOOP_ENABLED);
    // The stored settings are handed to the engine before snooping is switched on, which covers
    // settings entered while the interface or its record was not ready.
    if (op.igmp != nullptr && op.ifp != nullptr) igmp_if_config_apply(op.igmp, vc, op.ifp);
    if (op.ifp == nullptr) return op.rc;
    return op.result(igmp_if_snooping_set(op.ifp));
}

// Switches snooping off for a VLAN and takes down what depended on it: static groups, router
// ports, forced version, fast-leave, querier, report source and host verdicts. The order matters,
// because several of these steps check the state left by the ones before.
int igmp_snoop_api_if_snooping_unset(const char *vif_name)
{
    const char *label = "IF Snooping UnSet";
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) ==
        MCDB_VCONF_SNOOP_DISABLED)
        return IGMP_ERR_SNOOP_IF_DISABLED;
    // Names first: each removal may free the record it came from.
    auto names_of = [](avl_tree *t) {
        list *names = list_new();
        if (t != nullptr)
            for (avl_node *n = avl_next_inorder(t->root, nullptr); n;
                 n = avl_next_inorder(t->root, n))
                list_append(names, strndup(static_cast<char *>(n->data), MCDB_MROUTER_NAME_LEN));
        return names;
    };
    // These removals have to come before the flags change: igmp_snoop_api_if_mrouter_unset refuses
    // a VLAN that is not enabled. A static-group port that is no router port merely gets an error
    // from the first call, and that error is ignored.
    if (vc->flags & MCDB_VCONF_STATIC_GROUPS) {
        list *ports = names_of(vc->static_ports);
        for (list_node *n = ports->head; n; n = n->next) {
            igmp_snoop_api_if_mrouter_unset(vif_name, static_cast<char *>(n->data));
            igmp_snoop_api_l2intf_static_grp_clear(vif_name, static_cast<char *>(n->data));
            free(n->data);
        }
        list_free(ports);
    }
    // Collected after the loop above, so router ports already removed there are not listed again.
    list *mrouters = names_of(vc->mrouters);
    for (list_node *n = mrouters->head; n; n = n->next) {
        igmp_snoop_api_if_mrouter_unset(vif_name, static_cast<char *>(n->data));
        free(n->data);
    }
    list_free(mrouters);
    // The removals above may have dropped the record's parts, never the record itself.
    vc = op.config();
    vc->flags =
        static_cast<uint16_t>((vc->flags & ~MCDB_VCONF_SNOOP_ENABLED) | MCDB_VCONF_SNOOP_DISABLED);
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    mcast4_igmp_instance *igmp = op.igmp;
    // The forced version goes first, so its bit is no longer set when the config word is tested
    // below.
    if (int r = mcast4_igmp_if_snoop_version_unset(op.ifp)) return r;
    igif *g = nullptr;
    if (int r = vlan_igif(igmp, op.ifp, &g)) return r;
    // Snooping stays when the record is in outside operation or has a config bit beyond the mask.
    // For example 0x21000 lies within 0x3F000 and passes, while 0x40000 leaves a bit over and is
    // refused.
    if ((g->oper & IGIF_OPER_OUTSIDE) || (g->cfg->config & ~0x3F000u))
        return IGMP_ERR_SNOOP_DISABLE_FAILED;
    const char *name = op.ifp->name;
    // From here on a failing step is logged and the teardown goes on, so one part that will not
    // stop does not keep the others alive.
    if (mcast4_igmp_if_snoop_fast_leave_unset(op.ifp) < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label,
                    "Snoop Fast-Leave Unset Failed on %s", name);
    // Runs before the config word is rewritten, as it depends on the static router bit being
    // readable there.
    if (g->cfg->config & IGIF_CONF_STATIC_MROUTERS) mcast4_igmp_if_snoop_update(g, 3);
    if (mcast4_igmp_if_snoop_querier_unset(op.ifp) < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Snoop Querier Unset Failed on %s",
                    name);
    // Marks the record as configured for L3. Later set operations test that bit and return 0
    // without touching the engine until igmp_if_snooping_set clears it again.
    g->cfg->config = (g->cfg->config & ~0x21000u) | IGIF_CONF_L3;
    mcast4_igmp_if_report_source_unset(op.ifp);
    // The low 12 bits of the su-id are the VLAN id. For example 0x1064 & 0xFFF is 0x064, VLAN 100.
    uint16_t vid = static_cast<uint16_t>(g->su_id & 0xFFF);
    if (mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_SET_REMOVED) < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Snoop Config Disable Failed on %s",
                    name);
    // Host access verdicts of the VLAN go with its snooping.
    if (igmp->access_hosts != nullptr) {
        list_node *n = igmp->access_hosts->head;
        while (n != nullptr) {
            // The successor is read before the node is removed, because the node cannot be relied
            // on afterwards.
            list_node *next = n->next;
            auto *e = static_cast<igmp_access_host *>(n->data);
            if (e->vid == vid) {
                list_remove_node(igmp->access_hosts, n);
                access_host_free(e);
            }
            n = next;
        }
    }
    return 0;
}

// Stores fast-leave in the VLAN configuration, then applies it if the interface has a usable
// record. With the L3 bit set the call returns 0 and the stored flag alone remembers the request.
int igmp_snoop_api_if_fast_leave_set(const char *vif_name)
{
    const char *label = "IF Snoop Fast-Leave Set";
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    vc->flags |= MCDB_VCONF_FAST_LEAVE;
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    igif *g = nullptr;
    if (int r = vlan_igif(op.igmp, op.ifp, &g)) return r;
    if (g->cfg->config & IGIF_CONF_L3) return 0;
    IGMP_EVENTS(op.igmp, label, "Fast-Leave on %s", op.ifp->name);
    g->cfg->config |= IGIF_CONF_FAST_LEAVE;
    inherit_if_vlan(g);
    return mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_SET_ADDED);
}

int igmp_snoop_api_if_fast_leave_unset(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    // Removing something that was not set is an error of its own here, and the configuration stays
    // untouched.
    if (!(vc->flags & MCDB_VCONF_FAST_LEAVE)) return IGMP_ERR_FAST_LEAVE_NOT_ENABLED;
    vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_FAST_LEAVE);
    if (op.igmp == nullptr) {
        API_LOG_ERR("igmp_instance not found");
        return IGMP_ERR_NO_CONTEXT_INFO;
    }
    if (op.ifp == nullptr) return op.rc;
    return mcast4_igmp_if_snoop_fast_leave_unset(op.ifp);
}

// The flag is stored first. The engine half then reads the querier address from the same VLAN
// configuration, so an address has to be stored before this call to be used by it.
int igmp_snoop_api_if_querier_set(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    vc->flags |= MCDB_VCONF_QUERIER;
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    return mcast4_igmp_if_snoop_querier_set(op.ifp);
}

int igmp_snoop_api_if_querier_unset(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    if (!(vc->flags & MCDB_VCONF_QUERIER)) return IGMP_ERR_QUERIER_NOT_ENABLED;
    vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_QUERIER);
    vc->querier_addr = 0;
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    return mcast4_igmp_if_snoop_querier_unset(op.ifp);
}

// Allows report suppression again by clearing the inverted flag, first in the stored configuration
// and then in the record.
int igmp_snoop_api_if_report_suppress_set(const char *vif_name)
{
    const char *label = "IF Snoop Report-Suppress Set";
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_REPORT_SUPPRESS_OFF);
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    igif *g = nullptr;
    if (int r = vlan_igif(op.igmp, op.ifp, &g)) return r;
    // The global switch outranks the VLAN: while suppression is off for the instance, the record's
    // bit is not cleared and the caller is told why.
    if (op.igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF)
        return IGMP_ERR_REPORT_SUPP_DISABLED_GLOBALLY;
    IGMP_EVENTS(op.igmp, label, "Report suppression on for %s", op.ifp->name);
    g->cfg->config &= ~IGIF_CONF_REPORT_SUPPRESS_OFF;
    inherit_if_vlan(g);
    return 0;
}

int igmp_snoop_api_if_report_suppress_unset(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    vc->flags |= MCDB_VCONF_REPORT_SUPPRESS_OFF;
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    int r = mcast4_igmp_if_snoop_report_suppress_unset(op.ifp);
    // The flag was set in advance, so a refusal by the engine takes it back. Otherwise the stored
    // configuration would claim suppression is off while the record still has it on.
    if (r < 0) vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_REPORT_SUPPRESS_OFF);
    return r;
}

// Forces IGMP version 2 on a VLAN. This depends on report suppression, which can be off in several
// places: waiting in the master, in the VLAN configuration or in the instance. Each is tested
// before anything is changed, and snooping has to be enabled as well.
int igmp_snoop_api_if_igmp_version_set(const char *vif_name)
{
    const char *label = "IF Snoop IGMP version Set";
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    if (op.master->pending_flags & MCDB_PENDING_REPORT_SUPPRESS_OFF)
        return IGMP_ERR_REPORT_SUPP_DISABLED;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_VALID_CONFIG;
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) !=
        MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_DISABLED;
    if (vc->flags & MCDB_VCONF_REPORT_SUPPRESS_OFF) return IGMP_ERR_IF_REPORT_SUPP_DISABLED;
    mcast4_igmp_instance *igmp = op.igmp;
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) return IGMP_ERR_REPORT_SUPP_DISABLED;
    if (op.ifp == nullptr) return op.rc;
    if (op.ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *g = mcast4_igmp_if_lookup(igmp, op.ifp, mcast4_igmp_svc_reg_get_sid(igmp, op.ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    g->cfg->config |= IGIF_CONF_VERSION_FORCED;
    // With version 2 already in use there is nothing to convert, though the forced bit and the
    // mode update still apply. A change from a version other than 3 keeps its groups.
    if (g->cfg->version != 2) {
        bool was_v3 = g->cfg->version == 3;
        g->cfg->version = 2;
        if (was_v3) {
            // Version 3 memberships cannot be kept in version 2: they go, told to the services.
            list *recs = list_new();
            // Records are collected first, because deleting one while walking would change the
            // tree under the iterator.
            for (ptree_node *n = ptree_top(g->groups); n; n = ptree_next(n))
                if (n->info) list_append(recs, n->info);
            for (list_node *n = recs->head; n; n = n->next) {
                auto *r = static_cast<mcast4_igmp_grec *>(n->data);
                // Skips a record that is neither dynamic nor marked in flags2 as a static source
                // or L3 join. Any one of these marks is enough for the record to be removed.
                if (!(r->flags & IGMP_GREC_DYNAMIC) &&
                    !(r->flags2 & (IGMP_GREC2_STATIC_SRC | IGMP_GREC2_L3_JOIN2)))
                    continue;
                // The record is emptied and put into include state before the update call, so that
                // call sees a group without members. Deletion follows last.
                r->count_a = 0;
                r->state = IGMP_FSM_INCLUDE;
                mcast4_igmp_grec_lmem_update(r);
                // Saved because the log line below runs after the delete call, when the record may
                // be gone.
                uint32_t grp = r->group;
                if (mcast4_igmp_grec_delete(r) < 0) {
                    char t[16];
                    IGMP_TIB(igmp, "Version Update",
                             "Group Removal on Version Change failed for G=%s",
                             igmp_addr_text(grp, t));
                }
            }
            list_free(recs);
        }
    }
    IGMP_EVENTS(igmp, label, "Version 2 forced on %s", op.ifp->name);
    return mcast4_igmp_if_update_mode(g, nullptr, IGIF_UPDATE_VERSION);
}

int igmp_snoop_api_if_igmp_version_unset(const char *vif_name)
{
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    return mcast4_igmp_if_snoop_version_unset(op.ifp);
}

// Sets the source address for reports of a VLAN. It needs an existing VLAN interface, active
// snooping configuration and report suppression switched on; the address is kept in the engine
// record and not in the VLAN configuration.
int igmp_snoop_api_if_set_report_source_address(const char *vif_name, uint32_t addr)
{
    interface *ifp = if_by_name(vif_name);
    if (ifp == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (!is_vlan_if(ifp)) return IGMP_ERR_CONFIG_NON_VLAN_IF;
    mcdb_master *m = mcdb_current_master();
    mcast4_igmp_instance *igmp = master_instance(m);
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (m->pending_flags & MCDB_PENDING_REPORT_SUPPRESS_OFF) return IGMP_ERR_REPORT_SUPP_DISABLED;
    igif *g = mcast4_igmp_if_get(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    uint32_t c = g->cfg->config;
    // Requires the snooping bit and at the same time no L3 bit, the combination
    // igmp_if_snooping_set leaves behind.
    if (!(c & IGIF_CONF_SNOOPING) || (c & IGIF_CONF_L3)) return IGMP_ERR_SNOOP_DISABLED;
    if (c & IGIF_CONF_REPORT_SUPPRESS_OFF) return IGMP_ERR_REPORT_SUPP_DISABLED;
    mcast4_igmp_if_notes_make(igmp, g->su_id);  // the ports waiting on it share the address
    // The storage is allocated once and then reused. Ports hold the same pointer, so writing
    // through it changes the address for them too, without a reallocation that would leave them
    // with an old one.
    if (g->report_source == nullptr)
        g->report_source = static_cast<uint32_t *>(mfh_calloc(sizeof(uint32_t)));
    *g->report_source = addr;
    for (list_node *n = g->pending->head; n; n = n->next)
        static_cast<igif *>(n->data)->report_source = g->report_source;
    return 0;
}

// Checks the interface and the instance, then leaves the work to
// mcast4_igmp_if_report_source_unset, which detaches the ports before it frees the address.
int igmp_snoop_api_if_unset_report_source_address(const char *vif_name)
{
    interface *ifp = if_by_name(vif_name);
    if (ifp == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (!is_vlan_if(ifp)) return IGMP_ERR_CONFIG_NON_VLAN_IF;
    if (master_instance(mcdb_current_master()) == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    return mcast4_igmp_if_report_source_unset(ifp);
}

// Adds a static router port to a VLAN. First the port is checked: layer 1, on a bridge, the same
// bridge as the VLAN, and carrying the VLAN. Then its name is stored in the VLAN configuration,
// and finally the interface is attached to the VLAN's record and reported to the hardware layer.
int igmp_snoop_api_if_mrouter_set(const char *vif_name, const char *port_name)
{
    const char *label = "IF Snoop Mrouter-IF Set";
    if (port_name == nullptr) return IGMP_ERR_INVALID_VALUE;
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    interface *pifp = if_by_name(port_name);
    l2if *pl = mcdb_l2if(pifp);
    if (pl == nullptr || pl->port == nullptr) return IGMP_API_ERR_IF_NOT_EXIST;
    if (pifp->layer != 1 || pl->bridge == nullptr) {
        API_LOG_ERR("Mrouter cannot be associated with %s", port_name);
        return IGMP_ERR_NON_L2_IF;
    }
    // Bridges are looked up by name, so the number has to become text. The largest 32-bit value,
    // 4294967295, takes 10 digits plus the terminator, 11 bytes, and fits.
    char bname[12];
    snprintf(bname, sizeof bname, "%u", op.bridge);
    mcdb_bridge *br = mcdb_bridge_lookup(op.master, bname);
    if (br == nullptr) {
        API_LOG_ERR("Mrouter cannot be associated with %s", port_name);
        return IGMP_ERR_NON_L2_IF;
    }
    if (strncmp(br->name, pl->bridge->name, MCDB_BRIDGE_NAME_LEN) != 0) {
        API_LOG_ERR("Mrouter interface and vlan belongs to different bridges");
        return IGMP_ERR_INVALID_BRIDGE_TYPE;
    }
    // Being on the same bridge is not enough: the port must be a member of this VLAN.
    if (!l2port_vlan_test(pl->port, op.vid)) return IGMP_ERR_INVALID_VLAN_PORT;
    mcdb_vlan_config *vc = op.config();
    if (vc == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) !=
        MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_DISABLED;
    if (vc->mrouters == nullptr) avl_create(&vc->mrouters, mcdb_mrouter_name_cmp);
    // A repeated request finds the name and adds no second copy, but still goes on to the engine
    // part, so a port stored earlier can be attached now.
    if (avl_lookup(vc->mrouters, const_cast<char *>(port_name)) == nullptr) {
        // One byte more than is copied, and zeroed, so the name is terminated even when strncpy
        // fills its whole length. The tree takes over the copy; if the insert fails it is freed
        // here.
        auto *copy = static_cast<char *>(mfh_calloc(MCDB_MROUTER_NAME_LEN + 1));
        strncpy(copy, port_name, MCDB_MROUTER_NAME_LEN);
        if (avl_insert(vc->mrouters, copy) != 0) {
            free(copy);
            return IGMP_ERR_NO_CONTEXT_INFO;
        }
        vc->flags |= MCDB_VCONF_MROUTERS;
    }
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (op.ifp == nullptr) return op.rc;
    if (op.ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *g = mcast4_igmp_if_lookup(op.igmp, op.ifp, mcast4_igmp_svc_reg_get_sid(op.igmp, op.ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (l3_only(g)) return IGMP_ERR_L3_NON_VLAN_IF;
    igif_config *c = g->cfg;
    if (c->config & IGIF_CONF_MROUTE_PROXY) return IGMP_ERR_CFG_WITH_MROUTE_PROXY;
    // Guards against a second entry for the same port, which the unset, removing a single entry,
    // would leave behind.
    if (!assoc_has(c, pifp)) {
        if (c->assoc_ifs == nullptr) c->assoc_ifs = list_new();
        auto *e = static_cast<assoc_entry *>(mfh_malloc(MTYPE_IGMP_ASSOC, sizeof(assoc_entry)));
        e->ifp = pifp;
        e->su_id = g->su_id;
        list_append(c->assoc_ifs, e);
        // In L3 configuration the port is noted in the list, but neither the engine nor the
        // hardware is told.
        if (c->config & IGIF_CONF_L3) return 0;
    }
    IGMP_EVENTS(op.igmp, label, "Static router port %s on %s", port_name, op.ifp->name);
    c->config |= IGIF_CONF_STATIC_MROUTERS;
    // The list entry and the config bit are in place before this update, and the hardware entry is
    // made last.
    mcast4_igmp_if_snoop_update(g, 1);
    mcdb_hal_mrouter_port_set(pifp, pl, op.vid, pifp->ifindex, 1);
    return 0;
}

// Undoes the set in the same order: first the stored name, then the association in the record and
// the hardware entry. It refuses a name that is not stored and a VLAN without enabled snooping,
// which is why snooping has to be switched off after these removals.
int igmp_snoop_api_if_mrouter_unset(const char *vif_name, const char *port_name)
{
    if (port_name == nullptr) return IGMP_ERR_INVALID_VALUE;
    vlan_op op;
    if (int r = op.begin(vif_name, __func__)) return r;
    uint32_t bridge = op.bridge;
    mcdb_vlan_config *vc = mcdb_find_vlan_config(bridge, op.vid);
    avl_node *node = vc && (vc->flags & MCDB_VCONF_MROUTERS) && vc->mrouters
                         ? avl_lookup(vc->mrouters, const_cast<char *>(port_name))
                         : nullptr;
    if (node == nullptr) return IGMP_ERR_MROUTER_INTERFACE_NOT_CONFIGURED;
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) !=
        MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_DISABLED;
    // The string is picked up before its node is deleted and freed afterwards, so the tree does
    // not see freed memory while it removes the node.
    void *name = node->data;
    avl_delete_node(vc->mrouters, node);
    free(name);
    if (vc->mrouters->count == 0) vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_MROUTERS);
    if (op.igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    interface *pifp = if_by_name(port_name);
    // The stored name is already gone, so without the interface nothing more can be undone. For a
    // missing port with an existing VLAN interface this returns 0.
    if (op.ifp == nullptr || pifp == nullptr) return op.rc;
    if (op.ifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *g = mcast4_igmp_if_lookup(op.igmp, op.ifp, mcast4_igmp_svc_reg_get_sid(op.igmp, op.ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (l3_only(g)) return IGMP_ERR_L3_NON_VLAN_IF;
    igif_config *c = g->cfg;
    if (!assoc_has(c, pifp)) return 0;
    mcdb_hal_mrouter_port_set(pifp, mcdb_l2if(pifp), op.vid, pifp->ifindex, 0);
    for (list_node *n = c->assoc_ifs->head; n; n = n->next)
        if (static_cast<assoc_entry *>(n->data)->ifp == pifp) {
            free(n->data);
            list_remove_node(c->assoc_ifs, n);
            // The loop has to end here, because its step would read the node just removed.
            break;
        }
    // With the last entry the list goes back to null and the config bit is cleared, the state
    // assoc_has and the set operation expect when there are no static router ports.
    if (c->assoc_ifs->count == 0) {
        list_free(c->assoc_ifs);
        c->assoc_ifs = nullptr;
        c->config &= ~IGIF_CONF_STATIC_MROUTERS;
    }
    return mcast4_igmp_if_snoop_update(g, 2);
}

// ---- port operations ----

int igmp_snoop_api_if_drop_report_set(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_DROP_REPORT, IGIF_CONF_DROP_REPORTS, true);
}

int igmp_snoop_api_if_drop_report_unset(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_DROP_REPORT, IGIF_CONF_DROP_REPORTS,
                       false);
}

int igmp_snoop_api_if_drop_query_set(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_DROP_QUERY, IGIF_CONF_DROP_QUERIES, true);
}

int igmp_snoop_api_if_drop_query_unset(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_DROP_QUERY, IGIF_CONF_DROP_QUERIES, false);
}

int igmp_snoop_api_if_auth_enable_set(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_AUTH, IGIF_CONF_HOST_AUTH, true);
}

// Passes create as false: switching authentication off does not bring a record into being. If
// there is none, the interface bit is still cleared and the caller gets IGMP_ERR_NO_SUCH_IFF.
int igmp_snoop_api_if_auth_enable_unset(const char *port_name)
{
    return port_bit_op(port_name, __func__, IF_IGMP_PORT_AUTH, IGIF_CONF_HOST_AUTH, false, false);
}

int igmp_snoop_api_if_limit_group_set(const char *port_name, uint32_t limit)
{
    const char *label = "IF IGMP Snoop Limit Set";
    // The limit runs from 1 to 1024, both included. 0 is not a way to say unlimited; that is what
    // the unset operation is for.
    if (limit < 1 || limit > 1024) return IGMP_ERR_INVALID_VALUE;
    port_op op;
    if (int r = op.begin(port_name, __func__, true)) return r;
    if (op.l3()) return 0;
    IGMP_EVENTS(op.igmp, label, "Limit %u on %s", limit, op.ifp->name);
    op.g->cfg->group_limit = limit;
    // The flag tells that a limit is configured, and the number gives its value. Both are written
    // before the mode update reads the record.
    op.g->cfg->config |= IGIF_CONF_GROUP_LIMIT;
    return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_ADDED);
}

int igmp_snoop_api_if_limit_group_unset(const char *port_name)
{
    port_op op;
    if (int r = op.begin(port_name, __func__, true)) return r;
    // Without the flag there is no limit to remove, and the record is left as it was.
    if (!(op.g->cfg->config & IGIF_CONF_GROUP_LIMIT)) return IGMP_ERR_COMMAND_NOT_CONFIGURED;
    op.g->cfg->group_limit = 0;
    op.g->cfg->config &= ~IGIF_CONF_GROUP_LIMIT;
    return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_REMOVED);
}

// Binds an access list to a port and applies it at once to groups already learned. The list must
// exist in the interface's VR, or in the current one if the interface has none.
int igmp_snoop_api_if_access_list_set(const char *list_name, const char *port_name)
{
    const char *label = "IF IGMP Snoop Access-List Set";
    port_op op;
    if (int r = op.begin(port_name, __func__, true)) return r;
    if (op.l3()) return 0;
    if (list_name == nullptr) return IGMP_ERR_INVALID_VALUE;
    vr *v = op.ifp->vr ? op.ifp->vr : current_vr();
    if (mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, list_name) == nullptr)
        return IGMP_ERR_NO_SUCH_VALUE;
    // The new name is copied before the old one is freed, so running out of memory leaves the
    // previous access group in force.
    char *copy = strdup(list_name);
    if (copy == nullptr) return IGMP_ERR_OOM;
    IGMP_EVENTS(op.igmp, label, "Access group %s on %s", list_name, op.ifp->name);
    op.g->cfg->config |= IGIF_CONF_ACCESS_GROUP;
    free(op.g->cfg->access_group);
    op.g->cfg->access_group = copy;
    // Existing groups are judged after the new name is in place, because the re-evaluation reads
    // it from the port's record. A negative result skips the mode update.
    int r = mcast4_igmp_if_access_list_update(op.g);
    if (r < 0) return r;
    return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_ADDED);
}

int igmp_snoop_api_if_access_list_unset(const char *list_name, const char *port_name)
{
    port_op op;
    if (int r = op.begin(port_name, __func__, true)) return r;
    if (list_name == nullptr) return IGMP_ERR_INVALID_VALUE;
    igif_config *c = op.g->cfg;
    if (!(c->config & IGIF_CONF_ACCESS_GROUP)) return IGMP_ERR_COMMAND_NOT_CONFIGURED;
    // The caller has to give the list that is actually bound. Another name is refused, so a
    // mistyped command does not remove the binding.
    if (c->access_group == nullptr || strcmp(c->access_group, list_name) != 0)
        return IGMP_ERR_NO_SUCH_VALUE;
    c->config &= ~IGIF_CONF_ACCESS_GROUP;
    free(c->access_group);
    c->access_group = nullptr;
    mcast4_igmp_if_access_list_update(op.g);
    return mcast4_igmp_if_update_mode(op.g, nullptr, IGIF_UPDATE_SET_REMOVED);
}

// ---- access-list re-evaluation and the list-deletion hook ----

int mcast4_igmp_if_access_list_update(igif *ifg)
{
    const char *label = "Access List Update";
    if (ifg == nullptr || ifg->instance == nullptr) return 0;
    mcast4_igmp_instance *igmp = ifg->instance;
    // The access group is a setting of the port: the record of the port alone holds it, and it
    // applies to the port's records of every VLAN.
    igif *own = mcast4_igmp_if_get_by_if(ifg);
    if (own == nullptr || !(own->cfg->config & IGIF_CONF_ACCESS_GROUP) ||
        own->cfg->access_group == nullptr)
        return 0;
    const char *name = own->cfg->access_group;
    vr *v = ifg->ifp && ifg->ifp->vrf ? ifg->ifp->vrf->vr : current_vr();
    access_list *l = mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, name);
    if (l == nullptr) return 0;
    // The groups are gathered over all records of this interface before any is judged, since a
    // deny event may remove a group from the tree being walked.
    list *recs = list_new();
    for_each_igif(igmp, [&](igif *g) {
        if (g->ifp == ifg->ifp)
            for (ptree_node *n = ptree_top(g->groups); n; n = ptree_next(n))
                if (n->info) list_append(recs, n->info);
        return true;
    });
    int ret = 0;
    char t[16];
    for (list_node *n = recs->head; n; n = n->next) {
        auto *r = static_cast<mcast4_igmp_grec *>(n->data);
        // A group is matched as a single host address: family 2 is AF_INET, and the length of 32
        // covers the whole address.
        prefix p{};
        p.family = 2;
        p.prefixlen = 32;
        memcpy(p.addr, &r->group, 4);
        uint32_t verdict = mcdb_access_list_apply(l, &p);
        // Verdict 0 and "no match" both deny, so a group the list does not mention is refused. Any
        // other verdict keeps the group.
        if (verdict != 0 && verdict != MCDB_ACL_NO_MATCH) continue;
        const char *ifname = r->igif->ifp ? r->igif->ifp->name : "";
        IGMP_EVENTS(igmp, label, "IGMP Grp %s on %s denied by alist %s",
                    igmp_addr_text(r->group, t), ifname, name);
        // Kept aside for the log line after the event, when the record itself may be gone.
        uint32_t grp = r->group;
        ret = mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_ACCESS_DENY, nullptr);
        if (ret < 0)
            IGMP_EVENTS(igmp, label, "IGR FSM Failed(%d)! on %s for %s", ret, ifname,
                        igmp_addr_text(grp, t));
    }
    list_free(recs);
    return ret;
}

// Unbinds a vanishing access list from the ports that use it. With more than one entry left it
// returns at once; the work is done when the count is down to one or less.
void igmp_snoop_access_list_delete_hook(vr *v, access_list *l, access_filter *)
{
    // Called for each entry leaving the list: the list is going away with its last one.
    if (v == nullptr || l == nullptr || l->name == nullptr || l->count > 1) return;
    list *ifs = v->if_table.if_list;
    if (ifs == nullptr) return;
    char *name = strdup(l->name);
    for (list_node *n = ifs->head; n; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        // Only layer 1 interfaces are looked at, and pimreg, pim6reg, tap and lo names are passed
        // over by prefix. A name such as "lo0" is therefore skipped as well.
        if (ifp->layer != 1 || (ifp->flags & 0x100) || strncmp(ifp->name, "pimreg", 6) == 0 ||
            strncmp(ifp->name, "tap", 3) == 0 || strncmp(ifp->name, "lo", 2) == 0 ||
            strncmp(ifp->name, "pim6reg", 7) == 0)
            continue;
        igif *g = igmp_snoop_api_if_get(ifp);
        // Compared before the call so that ports bound to another list are left out without going
        // through the unset and its error.
        if (g != nullptr && g->cfg->access_group != nullptr &&
            strcmp(g->cfg->access_group, name) == 0)
            igmp_snoop_api_if_access_list_unset(name, ifp->name);
    }
    free(name);
}

// ---- global operations ----

int igmp_snoop_api_set_report_suppression()
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    mcast4_igmp_instance *igmp = master_instance(m);
    if (igmp == nullptr) return 0;
    igmp->flags &= static_cast<uint16_t>(~IGMP_INST_REPORT_SUPPRESS_OFF);
    int rc = 0;
    // The VLAN configuration is cleared together with the record, so a per-VLAN "off" stored
    // earlier does not outlive the global "on". A VLAN interface whose name cannot be parsed ends
    // the walk with an error.
    for_each_igif(igmp, [&](igif *g) {
        if (g->ifp != nullptr && is_vlan_if(g->ifp)) {
            uint32_t bridge = 0;
            uint16_t vid = 0;
            if (mcdb_vlan_if_name_parse(g->ifp->name, &bridge, &vid) != 0) {
                rc = IGMP_ERR_L2_PHYSICAL_IF;
                return false;
            }
            if (mcdb_vlan_config *vc = mcdb_get_vlan_config(m, bridge, vid))
                vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_REPORT_SUPPRESS_OFF);
        }
        g->cfg->config &= ~IGIF_CONF_REPORT_SUPPRESS_OFF;
        return true;
    });
    // Brings the notes in line with the records. The second argument of the pair is the set of
    // bits to clear, the reverse of the call made when suppression is switched off.
    if (rc == 0) mcast4_igmp_if_notes_config(igmp, 0, IGIF_CONF_REPORT_SUPPRESS_OFF);
    return rc;
}

// With an instance the change is made at once and may be refused. Without one it is remembered in
// the master's pending flags, which the version and report source operations also consult.
int igmp_snoop_api_unset_report_suppression()
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (mcast4_igmp_instance *igmp = master_instance(m))
        return igmp_snoop_report_suppression_disable(igmp);
    m->pending_flags |= MCDB_PENDING_REPORT_SUPPRESS_OFF;
    return 0;
}

// Stores the value in the instance and does nothing else; no running timer is touched here.
int igmp_snoop_auth_timeout_set(uint32_t seconds)
{
    mcast4_igmp_instance *igmp = master_instance(mcdb_current_master());
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    igmp->access_timeout = seconds;
    return 0;
}

int igmp_snoop_api_set_cos(uint8_t cos)
{
    mcdb_master *m = mcdb_current_master();
    if (master_instance(m) == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    // Class of service is a three-bit priority, so 0 to 7 are valid. The range test comes before
    // the hardware call, and the master's copy is written after it.
    if (cos > 7) return IGMP_ERR_INVALID_VALUE;
    hal_igmp_snooping_cos_set(cos);
    m->cos = cos;
    return 0;
}

// Going back to the default means priority 0, both in the hardware layer and in the master's copy.
int igmp_snoop_api_unset_cos()
{
    mcdb_master *m = mcdb_current_master();
    if (master_instance(m) == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    hal_igmp_snooping_cos_set(0);
    m->cos = 0;
    return 0;
}

// Switches debug bits on in the master and, if present, in the engine instance. With configure set
// they also enter owner_word, so debug_word can hold bits that owner_word does not. Bits are
// added: 1 in place and 4 requested gives 5.
int igmp_snoop_api_debug_set(uint32_t bits, int configure)
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    m->debug_word |= bits;
    if (configure) m->owner_word |= bits;
    if (mcast4_igmp_instance *igmp = master_instance(m)) igmp->debug |= bits;
    // The global switch reacts when the request is exactly the events bit, not when that bit is
    // one of several.
    if (bits == IGMP_DEBUG_EVENTS) mcdb_debug_on = true;
    return 0;
}

int igmp_snoop_api_debug_unset(uint32_t bits, int configure)
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    m->debug_word &= ~bits;
    if (configure) m->owner_word &= ~bits;
    if (mcast4_igmp_instance *igmp = master_instance(m)) igmp->debug &= ~bits;
    // Mirrors the set: the global switch goes off on a request for exactly the events bit, while
    // the words above lose whatever bits were passed.
    if (bits == IGMP_DEBUG_EVENTS) mcdb_debug_on = false;
    return 0;
}

// ---- clearing ----

int mcast4_igmp_clear(mcast4_igmp_instance *igmp, interface *vlan_ifp, const uint32_t *group)
{
    if (igmp == nullptr) return IGMP_ERR_INVALID_VALUE;
    bool any_ok = false;
    int last = 0;
    auto clear = [&](igif *p) {
        // Marks the record for the duration of the clear call and is taken off right after,
        // whatever the result.
        p->aux |= IGIF_AUX_CLEAR_RUNNING;
        last = mcast4_igmp_if_clear(p, group, 0);
        p->aux &= ~IGIF_AUX_CLEAR_RUNNING;
        if (last == 0) any_ok = true;
    };
    auto zero_stats = [](igif *g) {
        g->v1_reports = g->v2_reports = g->v2_leaves = g->v3_reports = 0;
    };
    if (vlan_ifp != nullptr) {
        if (!is_vlan_if(vlan_ifp)) return IGMP_ERR_L3_NON_VLAN_IF;
        igif *g =
            mcast4_igmp_if_lookup(igmp, vlan_ifp, mcast4_igmp_svc_reg_get_sid(igmp, vlan_ifp));
        if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
        mcast4_igmp_if_notes_make(igmp, g->su_id);  // the ports waiting on it are cleared
        // Works on a copy of the waiting ports, so the clear may change the pending list without
        // upsetting the loop.
        list *ports = list_new();
        for (list_node *n = g->pending->head; n; n = n->next) list_append(ports, n->data);
        for (list_node *n = ports->head; n; n = n->next) clear(static_cast<igif *>(n->data));
        list_free(ports);
        zero_stats(g);
    } else {
        // The records are listed before clearing starts, since for_each_igif does not allow its
        // tree to change during the walk.
        list *all = list_new();
        for_each_igif(igmp, [&](igif *g) {
            list_append(all, g);
            return true;
        });
        const igif *last_cleared = nullptr;
        for (list_node *n = all->head; n; n = n->next) {
            auto *g = static_cast<igif *>(n->data);
            // A VLAN interface's record loses its counters only; the groups are cleared through
            // the port records.
            if (g->ifp != nullptr && is_vlan_if(g->ifp)) {
                zero_stats(g);
            } else {
                clear(g);
                last_cleared = g;
            }
        }
        list_free(all);
        // A note clears as its record would, which holds no group: its place in the records'
        // order decides whether the last answer is its.
        if (igif note{}; last_note(igmp, &note)) {
            // Clearing everything on a port without groups counts as success, so one note is
            // enough to make the overall result 0.
            if (group == nullptr) any_ok = true;
            // Example: the last record cleared is (A,3), the last note is (A,7) and a group was
            // given. The note sorts later, so the last answer becomes "no such group". Had the
            // note been (A,2), the record's answer would stand.
            if (last_cleared == nullptr || igif_key_less(last_cleared, &note))
                last = group != nullptr ? IGMP_ERR_NO_SUCH_GROUP_REC : 0;
        }
    }
    return any_ok ? 0 : last;
}

int igmp_snoop_api_clear_group(const char *group)
{
    mcast4_igmp_instance *igmp = master_instance(mcdb_current_master());
    uint32_t g = 0;
    // A missing instance and an unreadable address give the same code, so the text shown does not
    // tell them apart.
    if (igmp == nullptr || !parse_group(group, &g)) return IGMP_ERR_NO_CONTEXT_INFO;
    return mcast4_igmp_clear(igmp, nullptr, &g);
}

int igmp_snoop_api_clear_group_if(const char *group, const char *if_name)
{
    mcast4_igmp_instance *igmp = master_instance(mcdb_current_master());
    uint32_t g = 0;
    if (igmp == nullptr || !parse_group(group, &g)) return IGMP_ERR_NO_CONTEXT_INFO;
    interface *ifp = if_by_name(if_name);
    if (ifp == nullptr) {
        API_LOG_ERR("ifp %s not found", if_name ? if_name : "");
        return IGMP_ERR_NO_SUCH_IFF;
    }
    // The interface has to be a VLAN interface; mcast4_igmp_clear refuses a port with
    // IGMP_ERR_L3_NON_VLAN_IF.
    return mcast4_igmp_clear(igmp, ifp, &g);
}

int igmp_snoop_api_clear_if(const char *if_name)
{
    interface *ifp = if_by_name(if_name);
    if (ifp == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    mcast4_igmp_instance *igmp = master_instance(mcdb_current_master());
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    return mcast4_igmp_clear(igmp, ifp, nullptr);
}

// Null for both interface and group selects the widest clear: each port record for its groups,
// each VLAN record for its counters.
int igmp_snoop_api_clear_all()
{
    mcast4_igmp_instance *igmp = master_instance(mcdb_current_master());
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    return mcast4_igmp_clear(igmp, nullptr, nullptr);
}

// ---- interface calls of the multicast database ----

int mcdb_igmp_if_create(l2mcast *mcast, interface *ifp, uint32_t su_id)
{
    if (mcast == nullptr || mcast->igmp == nullptr || ifp == nullptr) {
        MAIN_LOG_ERR(__func__, "NULL Pointers passed");
        return MCDB_ERR_NULL_POINTER;
    }
    // A port's record of a VLAN is a note until snooping needs it.
    bool have = ifp->layer == 1 ? mcast4_igmp_if_port_note(mcast->igmp, ifp, su_id) == 0
                                : mcast4_igmp_if_get(mcast->igmp, ifp, su_id) != nullptr;
    if (!have) {
        MAIN_LOG_ERR(__func__, "Igif not found for interface %s", ifp->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    // A VLAN interface created after suppression was switched off globally takes over that state
    // here. Its result is ignored, so creation succeeds either way.
    if ((mcast->igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) && is_vlan_if(ifp))
        mcast4_igmp_if_snoop_report_suppress_unset(ifp);
    return 0;
}

int mcdb_igmp_if_enable(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id)
{
    if (mcast == nullptr || mcast->igmp == nullptr || port == nullptr || vifp == nullptr) {
        MAIN_LOG_ERR(__func__, "NULL prameter passed");
        return MCDB_ERR_NULL_POINTER;
    }
    // A port that is still a note is first handled as one. If the note update does not return 0,
    // the code goes on to the full record path below and needs a record there.
    if (mcast4_igmp_if_noted(mcast->igmp, port, su_id)) {
        igif *vg = mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id);
        if (mcast4_igmp_if_note_update(mcast->igmp, port, su_id, vg, IGIF_UPDATE_SNOOP_ON) == 0)
            return 0;
    }
    igif *pg = mcast4_igmp_if_lookup(mcast->igmp, port, su_id);
    if (pg == nullptr) {
        MAIN_LOG_ERR(__func__, "Igif not found for interface %s", port->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    igif *vg = mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id);
    return mcast4_igmp_if_update_mode(pg, vg, IGIF_UPDATE_SNOOP_ON);
}

int mcdb_igmp_if_delete(l2mcast *mcast, interface *ifp, uint32_t su_id)
{
    if (mcast == nullptr || mcast->igmp == nullptr || ifp == nullptr) {
        MAIN_LOG_ERR(__func__, "NULL parameter passed");
        return MCDB_ERR_NULL_POINTER;
    }
    // A note is removed on its own and ends the call. Only when there was none is a full record
    // looked for and deleted.
    if (mcast4_igmp_if_note_delete(mcast->igmp, ifp, su_id)) return 0;
    igif *g = mcast4_igmp_if_lookup(mcast->igmp, ifp, su_id);
    if (g == nullptr) {
        MAIN_LOG_ERR(__func__, "Igif not found for interface %s", ifp->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    return mcast4_igmp_if_delete(g);
}

// ---- access request and on-link sources ----

int igmp_snoop_access_request_send(uint16_t vid, uint32_t ifindex, const uint8_t *mac,
                                   uint32_t addr)
{
    lib_globals *g = lib_globals_process;
    ifmd_conn *conn = g && g->ifmd ? g->ifmd->conn : nullptr;
    // Without a connection to the interface daemon, nothing is built and the caller gets the same
    // error as for a failed send.
    if (conn == nullptr || conn->mc == nullptr) return MCDB_ERR_MSG_SEND_FAILED;
    // Zeroed at the start, so a null mac goes out as six zero bytes instead of leftover stack
    // contents.
    ifmd_msg_igmp_access m{};
    m.operation = 0;
    m.ifindex = ifindex;
    if (mac != nullptr) memcpy(m.mac, mac, sizeof m.mac);
    m.group = addr;
    m.vid = vid;
    return ifmd_send_igmp_access(conn, &m) < 0 ? MCDB_ERR_MSG_SEND_FAILED : 0;
}

connected *mcast4_igmp_if_connected_match(interface *ifp, const prefix *host)
{
    if (ifp == nullptr || host == nullptr) return nullptr;
    for (connected *c = ifp->ifc_ipv4; c; c = c->next) {
        if (c->address && prefix_contains(c->address, host)) return c;
        // Tried after the address, so a point-to-point peer counts as on-link even when it lies
        // outside the interface's own network.
        if (c->destination && prefix_contains(c->destination, host)) return c;
    }
    return nullptr;
}
