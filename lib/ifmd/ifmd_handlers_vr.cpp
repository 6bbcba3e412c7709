// The library's handlers of VR, VRF, binding, router id and server status messages, and the
// timer that asks for a new VR's configuration.
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/vector.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_vr.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/ifmd/ifmd_range_macro.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {

// Keeps the VR and VRF records, their id-indexed vectors and their interface tables in line with
// the daemon's messages. VRs sit in one vector of the globals; each VRF sits both in its VR's
// vector, by VRF id, and in a global vector, by global index. Add messages look up by name first,
// so a known name with a new id moves the record to another slot. Bind messages then find their
// target by id, which is why the add has to come before them. The daemon's hooks are called around
// these changes, and a new VR also starts the timer that requests its configuration.
constexpr mfh_memory_type kMtypeVrName = 0;  // the allocator ignores the id
constexpr uint32_t kVrIdLimit = 65536;       // the bound vr_get_or_create keeps
constexpr uint32_t kModuleCfgm = 18;         // the configuration daemon asks nobody

lib_globals *globals_of(ifmd_conn *conn)
{
    return conn->client->owner;
}

// Two missing names are equal and a missing name never equals a real one, so a VR Add without a
// name matches an unnamed VR.
bool same_vr_name(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// A VR name becomes part of a file path: no separators, no "." or "..".
bool vr_name_ok(const char *name)
{
    return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Goes through the slots in id order and skips empty ones; with equal names the lowest id wins.
vr *vr_find_by_name(lib_globals *g, const char *name)
{
    for (uint32_t i = 0; i < g->vr_vec->active; i++) {
        auto *v = static_cast<vr *>(vector_slot_get(g->vr_vec, i));
        if (v != nullptr && same_vr_name(v->name, name)) return v;
    }
    return nullptr;
}

// Both hooks run before the delete, so they still get a complete record.
void vr_remove(lib_globals *g, vr *v)
{
    if (g->vr_pre_delete_hook != nullptr) g->vr_pre_delete_hook(v);
    if (g->vr_delete_hook != nullptr) g->vr_delete_hook(v);
    vr_delete(v);
}

// VRF ids index the VR's own vector, so the same id in two VRs names two different VRFs.
vrf *vrf_of(vr *v, uint32_t vrf_id)
{
    return static_cast<vrf *>(vector_slot_get(v->vrf_vec, vrf_id));
}

// The VR a bind message may change: known and not withheld.
vr *bind_target(lib_globals *g, uint32_t vr_id)
{
    vr *v = vr_lookup_by_id(g, vr_id);
    return v != nullptr && !(v->flags & VR_FLAG_WITHHELD) ? v : nullptr;
}

// Unbind and interface delete: the unbind hook of a named VR, then the interface leaves the
// VR's table by leave (which decides the table's hook).
int vr_if_leave(ifmd_conn *conn, const ifmd_msg_vr_bind *m, void (*leave)(vr_if_table *, uint32_t))
{
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_bind_dump(g, "VR", m->vr_id, m->ifindex);
    vr *v = bind_target(g, m->vr_id);
    if (v == nullptr) return 0;
    // The hook runs before the interface leaves the table, so it still sees the VR's old
    // membership.
    if (v->name != nullptr && g->vr_unbind_hook != nullptr) g->vr_unbind_hook(v);
    leave(&v->if_table, m->ifindex);
    return 0;
}

}  // namespace

int cfgm_vr_config_request_timer(thread *t)
{
    auto *v = static_cast<vr *>(t->arg);
    lib_globals *g = v->owner;
    // The timer has fired, so its slot is emptied; a later VR Add tests this slot before it starts
    // another timer.
    v->config_timer = nullptr;
    g->vr_in_cxt = v;
    if (g->vr_config_request_hook != nullptr) g->vr_config_request_hook(v);
    return 0;
}

// Searches by name, not by id. An unknown name gets the VR of that id, created if needed, plus the
// add hook and the configuration timer. A known name keeps its record, changes id if the message
// has another one, and gets the update hook.
int ifmd_client_recv_vr_add(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vr *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_vr_dump(g, m);
    if (m->name != nullptr && !vr_name_ok(m->name)) {
        zlog_warning(g, "VR %u: name \"%s\" refused", m->vr_id, m->name);
        return RESULT_ERROR;
    }
    vr *found = vr_find_by_name(g, m->name);
    if (found == nullptr) {
        vr *v = vr_get_or_create(g, m->vr_id);
        if (v == nullptr) return RESULT_ERROR;
        if (m->name != nullptr) {
            // The VR of this id may already carry another name, which is released before the new
            // one is stored.
            std::free(v->name);
            v->name = mfh_strdup(kMtypeVrName, m->name);
        }
        if (g->vr_add_hook != nullptr) g->vr_add_hook(v);
        // Cleared after the add hook, so the hook can still see that the VR was withheld.
        v->flags &= static_cast<uint8_t>(~VR_FLAG_WITHHELD);
        if ((v->flags & VR_FLAG_NO_CONFIG) || g->module_id == kModuleCfgm) return 0;
        if (v->config_timer == nullptr)
            v->config_timer =
                thread_add_timer(g, cfgm_vr_config_request_timer, v, CFGM_VR_CONFIG_REQUEST_DELAY);
        return 0;
    }
    if (found->id != m->vr_id) {
        // Checked before the holder of the new id is removed, so a refused message changes
        // nothing.
        if (m->vr_id >= kVrIdLimit) return RESULT_ERROR;
        // The name moved to a new id: whoever held that id goes first.
        vr *other = vr_lookup_by_id(g, m->vr_id);
        if (other != nullptr) vr_remove(g, other);
        // The old slot is emptied before the new one is filled, so the record is not reachable
        // under two ids. Moving from 3 to 8 clears slot 3, sets slot 8 and stores the 8 that
        // vector_set_index returns.
        vector_unset(g->vr_vec, found->id);
        found->id = static_cast<uint32_t>(vector_set_index(g->vr_vec, m->vr_id, found));
    }
    if (g->vr_update_hook != nullptr) g->vr_update_hook(found);
    return 0;
}

int ifmd_client_recv_vr_delete(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vr *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_vr_dump(g, m);
    vr *v = vr_lookup_by_id(g, m->vr_id);
    if (v != nullptr) vr_remove(g, v);
    return 0;
}

int ifmd_client_recv_vr_bind(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vr_bind *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_bind_dump(g, "VR", m->vr_id, m->ifindex);
    vr *v = bind_target(g, m->vr_id);
    if (v != nullptr) vr_if_add(&v->if_table, m->ifindex);
    return 0;
}

// Differs from the interface delete below only in the function that takes the ifindex out of the
// table.
int ifmd_client_recv_vr_unbind(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    return vr_if_leave(conn, static_cast<ifmd_msg_vr_bind *>(msg), vr_if_remove);
}

int ifmd_client_recv_vr_if_delete(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    return vr_if_leave(conn, static_cast<ifmd_msg_vr_bind *>(msg), vr_if_withdraw);
}

int ifmd_client_recv_vrf_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vrf *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_vrf_dump(g, m);
    vr *v = vr_lookup_by_id(g, header->vr_id);
    if (v == nullptr) return 0;
    // The record keeps its id in 16 bits and its global index in 8, with the top value for
    // "not indexed": anything beyond cannot be stored faithfully.
    if (m->vrf_id >= VRF_ID_NONE || m->global_index >= VRF_GLOBAL_INDEX_NONE) return RESULT_ERROR;
    // A message without a name looks for the unnamed VRF.
    vrf *f = vrf_lookup_by_name(v, m->name);
    if (f == nullptr) f = vrf_create(v, m->name);
    if (f == nullptr) return RESULT_ERROR;
    // A repeated announcement under the same id ends here, with no slot changed and no hook
    // called.
    if (vrf_of(v, m->vrf_id) == f) return 0;

    // A VRF indexed before leaves its old slots, so that no slot outlives it.
    uint32_t old_id = f->id;
    // The slot is emptied only if it still points at this VRF, since another one may have taken
    // it.
    if (f->id != VRF_ID_NONE && vrf_of(v, f->id) == f) vector_unset(v->vrf_vec, f->id);
    if (f->global_index != VRF_GLOBAL_INDEX_NONE &&
        vector_slot_get(g->vrf_vec, f->global_index) == f)
        vector_unset(g->vrf_vec, f->global_index);
    f->id = static_cast<uint32_t>(vector_set_index(v->vrf_vec, m->vrf_id, f));
    f->global_index = static_cast<uint8_t>(vector_set_index(g->vrf_vec, m->global_index, f));

    // A VRF with proto set gets the update hook, and only if its id changed, say from 2 to 5;
    // without proto it gets the add hook.
    if (f->proto != nullptr) {
        if (f->id != old_id && g->vrf_update_hook != nullptr) g->vrf_update_hook(f);
    } else if (g->vrf_add_hook != nullptr) {
        g->vrf_add_hook(f);
    }
    return 0;
}

int ifmd_client_recv_vrf_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vrf *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_vrf_dump(g, m);
    vr *v = vr_lookup_by_id(g, header->vr_id);
    if (v == nullptr) return 0;
    vrf *f = vrf_lookup_by_name(v, m->name);
    if (f == nullptr) return 0;
    // Runs before the delete, while the record is whole, and only for a VRF with proto set.
    if (f->proto != nullptr && g->vrf_delete_hook != nullptr) g->vrf_delete_hook(f);
    if (f->name != nullptr) vrf_delete(f);  // the unnamed default VRF stays
    return 0;
}

int ifmd_client_recv_vrf_bind(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vrf_bind *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_bind_dump(g, "VRF", m->vrf_id, m->ifindex);
    vr *v = vr_lookup_by_id(g, header->vr_id);
    // The VR id comes from the header and the VRF id from the body. An unknown VR or an empty slot
    // leaves the message without effect.
    vrf *f = v != nullptr ? vrf_of(v, m->vrf_id) : nullptr;
    if (f != nullptr) vrf_if_add(&f->if_table, m->ifindex);
    return 0;
}

int ifmd_client_recv_vrf_unbind(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_vrf_bind *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_bind_dump(g, "VRF", m->vrf_id, m->ifindex);
    vr *v = bind_target(g, header->vr_id);
    vrf *f = v != nullptr ? vrf_of(v, m->vrf_id) : nullptr;
    if (f != nullptr) vrf_if_remove(&f->if_table, m->ifindex);
    return 0;
}

int ifmd_client_recv_router_id(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_router_id *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_router_id_dump(g, m);
    vr *v = bind_target(g, header->vr_id);
    vrf *f = v != nullptr ? vrf_of(v, header->vrf_id) : nullptr;
    // An unchanged router id stops here, so the hook runs only on a real change.
    if (f == nullptr || f->router_id == m->router_id) return 0;
    f->router_id = m->router_id;
    // The VR takes the id as well, so it holds the value last changed in one of its VRFs.
    v->router_id = m->router_id;
    if (g->router_id_hook != nullptr) g->router_id_hook(f);
    return 0;
}

int ifmd_client_recv_server_status(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_server_status *>(msg);
    lib_globals *g = globals_of(conn);
    // Status bits add up over the connection's messages. The test below reads the message itself,
    // so an earlier shutdown bit does not trigger it again.
    conn->client->server_status |= m->status;
    if (m->status & IFMD_SERVER_STATUS_SHUTDOWN) {
        zlog_info(g, "IFMD Server Status Shutdown received");
        ifmd_range_macros_free(g);
    }
    return 0;
}
