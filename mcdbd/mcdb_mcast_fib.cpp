// Forwarding group and source records of the bridge ports, the Include/Exclude actions that
// program them as group entries on the data-plane process, the router-port messages and the
// port bitmaps.
#include "mcdbd/mcdb_mcast_fib.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/memory_pool.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/wire.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"
#include "lib/net/if.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_model.h"

namespace {

constexpr mfh_memory_type MTYPE_MCDB_FIB = 401;

mfh_pool grec_pool{sizeof(mcdb_grec)};

// ---- the port's group table ----

constexpr uint32_t kTableMinSlots = 8;

uint32_t table_slot(const mcdb_grec_table *t, uint32_t su_id, uint32_t group)
{
    uint64_t h = (uint64_t{su_id} << 32 | group) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & t->mask;
}

void table_resize(mcdb_grec_table *t, uint32_t slots)
{
    auto **slot = static_cast<mcdb_grec **>(mfh_calloc(size_t{slots} * sizeof(mcdb_grec *)));
    mcdb_grec_table n{slot, slots - 1, t->count};
    for (uint32_t i = 0; t->slot != nullptr && i <= t->mask; i++) {
        for (mcdb_grec *g = t->slot[i], *next; g != nullptr; g = next) {
            next = g->next;
            mcdb_grec **head = &slot[table_slot(&n, g->su_id, g->group)];
            g->next = *head;
            *head = g;
        }
    }
    free(t->slot);
    *t = n;
}

void table_insert(mcdb_grec_table *t, mcdb_grec *g)
{
    if (t->slot == nullptr || t->count > t->mask) {
        table_resize(t, t->slot == nullptr ? kTableMinSlots : 2 * (t->mask + 1));
    }
    mcdb_grec **head = &t->slot[table_slot(t, g->su_id, g->group)];
    g->next = *head;
    *head = g;
    t->count++;
}

void table_remove(mcdb_grec_table *t, mcdb_grec *g)
{
    if (t->slot == nullptr) return;
    for (mcdb_grec **at = &t->slot[table_slot(t, g->su_id, g->group)]; *at; at = &(*at)->next) {
        if (*at != g) continue;
        *at = g->next;
        g->next = nullptr;
        t->count--;
        break;
    }
    if (t->count == 0) {
        mcdb_grec_table_free(t);
    } else if (t->count < (t->mask + 1) / 4 && t->mask + 1 > kTableMinSlots) {
        table_resize(t, (t->mask + 1) / 2);
    }
}

const char *mode_name(uint32_t mode)
{
    switch (mode) {
        case MCDB_FILTER_INVALID:
            return "Invalid";
        case MCDB_FILTER_INCLUDE:
            return "Include";
        case MCDB_FILTER_EXCLUDE:
            return "Exclude";
        default:
            return "Unknown";
    }
}

bool is_aggregate_name(const char *name)
{
    return strncmp(name, "po", 2) == 0 || strncmp(name, "sa", 2) == 0;
}

// One group entry message for one port on the command channel, in flight with the others of
// the callback; done hears its result.
int group_msg_send(uint16_t type, const char *bridge, uint32_t source, uint32_t group,
                   uint16_t mode, uint16_t vid, uint32_t ifindex, hallink_done_fn done, void *arg)
{
    constexpr uint32_t length = HAL_NLMSG_HDRLEN + MCDB_GROUP_MSG_BODY_LEN + 4;
    uint8_t buf[hal_msg_space(length)] = {};
    hal_nlmsghdr h = {length, type, MCDB_GROUP_MSG_FLAGS, hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(buf, &h);
    mcdb_group_msg_body_encode(buf + HAL_NLMSG_HDRLEN, sizeof buf - HAL_NLMSG_HDRLEN, bridge,
                               source, group, mode, vid, &ifindex, 1);
    return hallink_talk_pipelined(buf, sizeof buf, done, arg);
}

bool same_entry(const mcdb_fib_pending *p, uint32_t source, uint16_t mode, uint16_t vid,
                uint32_t ifindex)
{
    return p->source == source && p->mode == mode && p->vid == vid && p->ifindex == ifindex;
}

list_node *pending_find(mcdb_grec *grec, uint32_t source, uint16_t mode, uint16_t vid,
                        uint32_t ifindex)
{
    if (grec->pending == nullptr) return nullptr;
    for (list_node *n = grec->pending->head; n; n = n->next)
        if (same_entry(static_cast<mcdb_fib_pending *>(n->data), source, mode, vid, ifindex))
            return n;
    return nullptr;
}

void pending_forget(mcdb_grec *grec, list_node *n)
{
    free(n->data);
    list_remove_node(grec->pending, n);
}

void refusal_log(uint16_t type, int result, const char *bridge, uint32_t source, uint32_t group,
                 uint16_t mode, uint16_t vid, uint32_t ifindex, const char *then)
{
    char src[16], grp[16];
    ZLOG_LIMITED(hallink_owner, ZLOG_ERRORS,
                 "mcast group entry %s refused (%d): bridge %s source %s group %s mode %u vlan %u "
                 "port %u; %s",
                 type == DPL_MSG_MCAST_GROUP_ADD ? "add" : "delete", result, bridge,
                 pal_inet_ntoa(source, src), pal_inet_ntoa(group, grp), mode, vid, ifindex, then);
}

const char *grec_bridge_name(const mcdb_grec *grec)
{
    return grec->l2if && grec->l2if->bridge ? grec->l2if->bridge->name : "";
}

// The result of a group entry message of the record. Accepted: the entry is as sent, so an
// earlier refused message of the same entry is moot. Refused: it waits for the record's next
// change (a waiting message of the opposite kind cancels out: the data plane already has what
// is wanted). Logged while the channel was up at the sending (a closed channel was logged when
// it closed).
void entry_result(mcdb_grec *grec, const mcdb_fib_pending &e, bool was_up, int r)
{
    list_node *n = pending_find(grec, e.source, e.mode, e.vid, e.ifindex);
    if (r == 0) {
        if (n != nullptr) pending_forget(grec, n);
        return;
    }
    if (was_up)
        refusal_log(e.type, r, grec_bridge_name(grec), e.source, grec->group, e.mode, e.vid,
                    e.ifindex, "retried on the group's next change");
    if (n != nullptr) {
        auto *p = static_cast<mcdb_fib_pending *>(n->data);
        if (p->type != e.type) pending_forget(grec, n);
        return;
    }
    if (grec->pending == nullptr) grec->pending = list_new();
    auto *p = static_cast<mcdb_fib_pending *>(mfh_calloc(sizeof(mcdb_fib_pending)));
    *p = e;
    list_append(grec->pending, p);
}

// A group entry message waiting for its answer. There is one more than the messages that can
// be in flight, so one is free whenever a message is about to be sent. The record outlives
// it: a record is deleted only once its messages are answered (mcdb_grec_delete).
struct entry_wait {
    mcdb_grec *grec;
    mcdb_fib_pending entry;
    bool was_up;
    entry_wait *next_free;
};
entry_wait entry_waits[HALLINK_IN_FLIGHT_MAX + 1];
entry_wait *entry_free = nullptr;
bool entry_waits_linked = false;

entry_wait *entry_wait_get()
{
    if (!entry_waits_linked) {
        for (entry_wait &w : entry_waits) {
            w.next_free = entry_free;
            entry_free = &w;
        }
        entry_waits_linked = true;
    }
    entry_wait *w = entry_free;
    if (w != nullptr) entry_free = w->next_free;
    return w;
}

void entry_answered(int r, void *arg)
{
    auto *w = static_cast<entry_wait *>(arg);
    mcdb_grec *grec = w->grec;
    mcdb_fib_pending e = w->entry;
    bool was_up = w->was_up;
    w->next_free = entry_free;
    entry_free = w;
    grec->in_flight--;
    entry_result(grec, e, was_up, r);
}

// Sends a group entry message for the record; its result settles the record's waiting
// messages when it arrives (entry_result).
void entry_send(mcdb_grec *grec, uint16_t type, const char *bridge, uint32_t source, uint32_t group,
                uint16_t mode, uint16_t vid, uint32_t ifindex)
{
    entry_wait *w = entry_wait_get();
    if (w == nullptr) {  // only when a link was finished inside a callback, its waits unheard
        group_msg_send(type, bridge, source, group, mode, vid, ifindex, nullptr, nullptr);
        return;
    }
    *w = {grec, {type, mode, vid, source, ifindex}, hallink_channel_up(&hallink_cmd), nullptr};
    grec->in_flight++;
    group_msg_send(type, bridge, source, group, mode, vid, ifindex, entry_answered, w);
}

}  // namespace

bool mcdb_grec_programmed(const mcdb_grec *grec)
{
    return grec == nullptr ||
           (grec->in_flight == 0 && (grec->pending == nullptr || grec->pending->count == 0));
}

void mcdb_grec_retry(mcdb_grec *grec)
{
    if (grec == nullptr) return;
    if (grec->in_flight != 0) hallink_settle();  // the waiting list as the answers leave it
    if (grec->pending == nullptr) return;
    const char *bridge = grec_bridge_name(grec);
    uint32_t group = mcdb_grec_group(grec);
    // Each waiting message is sent as it was; its answer forgets it or keeps it waiting.
    for (list_node *n = grec->pending->head, *next; n; n = next) {
        next = n->next;
        mcdb_fib_pending p = *static_cast<mcdb_fib_pending *>(n->data);
        entry_send(grec, p.type, bridge, p.source, group, p.mode, p.vid, p.ifindex);
    }
}

uint32_t mcdb_srec_addr(const mcdb_srec *srec)
{
    uint32_t a;
    memcpy(&a, srec->node->key, 4);
    return a;
}

uint32_t mcdb_grec_group(const mcdb_grec *grec)
{
    return grec->group;
}

uint32_t mcdb_grec_su_id(const mcdb_grec *grec)
{
    return grec->su_id;
}

// ---- messages ----

size_t mcdb_group_msg_body_encode(uint8_t *buf, size_t size, const char *bridge, uint32_t source,
                                  uint32_t group, uint16_t mode, uint16_t vid,
                                  const uint32_t *ports, uint32_t nports)
{
    // The name is copied into a zero-filled buffer first, so a longer name is cut to 17 bytes.
    char name[MCDB_BRIDGE_NAME_LEN + 1] = {};
    if (bridge) strncpy(name, bridge, sizeof name - 1);
    wire_writer w(buf, size);
    w.bytes(name, sizeof name);
    w.bytes(&source, 4);
    w.bytes(&group, 4);
    w.u16(mode);
    w.u16(vid);
    w.u32(nports);
    for (uint32_t i = 0; i < nports; i++) w.u32(ports[i]);
    return w.ok() ? w.len() : 0;
}

int mcdb_hal_mcast_group_add(const char *bridge, uint32_t source, uint32_t group, uint16_t mode,
                             uint16_t vid, uint32_t ifindex)
{
    return group_msg_send(DPL_MSG_MCAST_GROUP_ADD, bridge, source, group, mode, vid, ifindex,
                          nullptr, nullptr);
}

int mcdb_hal_mcast_group_delete(const char *bridge, uint32_t source, uint32_t group, uint16_t mode,
                                uint16_t vid, uint32_t ifindex)
{
    return group_msg_send(DPL_MSG_MCAST_GROUP_DELETE, bridge, source, group, mode, vid, ifindex,
                          nullptr, nullptr);
}

int mcdb_hal_mrouter_port_set(interface *ifp, l2if *port, uint16_t vid, uint32_t ifindex,
                              uint8_t state)
{
    if (ifp == nullptr || !is_aggregate_name(ifp->name))
        return hal_igmp_mrouter_port_set(vid, ifindex, state);
    int ret = 0;
    if (port && port->agg_members)
        for (list_node *n = port->agg_members->head; n; n = n->next)
            ret = hal_igmp_mrouter_port_set(
                vid, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->data)), state);
    return ret;
}

// ---- source records ----

mcdb_srec *mcdb_srec_lookup(mcdb_grec *grec, uint32_t source)
{
    if (grec == nullptr) {
        MCDB_LOG_ERR("NUll pointer passed");
        return nullptr;
    }
    if (grec->family != MCDB_AF_INET) {
        MCDB_LOG_ERR("Invalid family");
        return nullptr;
    }
    if (grec->sources == nullptr) return nullptr;  // no source yet
    ptree_node *n = ptree_node_lookup(grec->sources, reinterpret_cast<uint8_t *>(&source),
                                      MCDB_SOURCE_KEY_BITS);
    if (n == nullptr) return nullptr;
    auto *s = static_cast<mcdb_srec *>(n->info);
    ptree_unlock_node(n);
    return s;
}

mcdb_srec *mcdb_srec_create(mcdb_grec *grec, uint32_t source)
{
    if (grec == nullptr) {
        MCDB_LOG_ERR("NUll pointer passed");
        return nullptr;
    }
    if (grec->sources == nullptr) grec->sources = ptree_create(MCDB_SOURCE_KEY_BITS);
    ptree_node *n =
        ptree_node_get(grec->sources, reinterpret_cast<uint8_t *>(&source), MCDB_SOURCE_KEY_BITS);
    if (n == nullptr) {
        MCDB_LOG_ERR("Source record is NULL");
        return nullptr;
    }
    if (n->info != nullptr) {
        ptree_unlock_node(n);  // the record holds its own lock
        return static_cast<mcdb_srec *>(n->info);
    }
    auto *s = static_cast<mcdb_srec *>(mfh_calloc(sizeof(mcdb_srec)));
    s->grec = grec;
    s->node = n;
    s->flags = MCDB_SREC_PRESENT;
    n->info = s;
    grec->source_count++;
    return s;
}

void mcdb_srec_delete(mcdb_srec *srec)
{
    if (srec == nullptr) return;
    srec->node->info = nullptr;
    ptree_unlock_node(srec->node);
    if (srec->grec->source_count) srec->grec->source_count--;
    free(srec);
}

namespace {

// The group record's sources, in key order, as an array the caller frees; safe to delete from.
mcdb_srec **srec_snapshot(mcdb_grec *grec, uint32_t *count)
{
    *count = 0;
    auto **all = static_cast<mcdb_srec **>(
        mfh_malloc(MTYPE_MCDB_FIB, (grec->source_count + 1) * sizeof(mcdb_srec *)));
    for (ptree_node *n = ptree_top(grec->sources); n; n = ptree_next(n))
        if (n->info && *count < grec->source_count)
            all[(*count)++] = static_cast<mcdb_srec *>(n->info);
    return all;
}

}  // namespace

void mcdb_srec_unmark_all(mcdb_grec *grec)
{
    if (grec == nullptr || grec->sources == nullptr) return;
    for (ptree_node *n = ptree_top(grec->sources); n; n = ptree_next(n))
        if (n->info) static_cast<mcdb_srec *>(n->info)->flags &= ~MCDB_SREC_PRESENT;
}

// ---- router ports of a VLAN ----

namespace {

// Sends type (0.0.0.0, group, forward) to every multicast-router member port of the VLAN of
// su_id when the port's record is the VLAN's only holder of the group.
void router_ports_update(mcdb_grec *grec, l2if *port, interface *ifp, l2mcast *mcast,
                         uint32_t su_id, uint32_t group, uint16_t type)
{
    if (port == nullptr || ifp == nullptr || mcast == nullptr) {
        MCDB_LOG_ERR("Null prameter passed ");
        return;
    }
    if (!mcdb_igmp.is_single_entry(mcast->igmp, ifp, group, su_id)) return;
    mcdb_bridge *bridge = port->bridge;
    if (bridge == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return;
    }
    uint16_t vid = mcdb_su_id_vid(su_id);
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    if (vlan == nullptr || vlan->vlan_ifp == nullptr) {
        MCDB_LOG_ERR("Vlan info not found ");
        return;
    }
    if (mcdb_igmp.if_lookup(mcast->igmp, vlan->vlan_ifp, su_id) == nullptr) {
        MCDB_LOG_ERR("Igif not found for interface %s", vlan->vlan_ifp->name);
        return;
    }
    // The service unit's router ports come from the engine's index (a VLAN has few), sent to in
    // the VLAN's member order (by ifindex) as a walk over the members would.
    interface *few[16];
    std::vector<interface *> many;
    interface **rp = few;
    uint32_t n = mcdb_igmp.mrouter_ports(mcast->igmp, su_id, few, 16);
    if (n > 16) {
        many.resize(n);
        n = std::min<uint32_t>(n, mcdb_igmp.mrouter_ports(mcast->igmp, su_id, many.data(), n));
        rp = many.data();
    }
    std::sort(rp, rp + n,
              [](const interface *a, const interface *b) { return a->ifindex < b->ifindex; });
    for (uint32_t i = 0; i < n; i++) {
        interface *member = rp[i];
        if (mcdb_vlan_member_lookup(vlan, member->ifindex) != member) continue;
        entry_send(grec, type, bridge->name, 0, group, MCDB_ENTRY_FORWARD, vid, member->ifindex);
    }
}

l2mcast *grec_mcast(const mcdb_grec *grec)
{
    if (grec->l2if == nullptr || grec->l2if->bridge == nullptr ||
        grec->l2if->bridge->master == nullptr)
        return nullptr;
    return grec->l2if->bridge->master->mcast;
}

}  // namespace

// ---- group records ----

mcdb_grec *mcdb_grec_lookup(l2port *port, uint32_t su_id, uint32_t group)
{
    if (port == nullptr || port->groups.slot == nullptr) return nullptr;
    for (mcdb_grec *g = port->groups.slot[table_slot(&port->groups, su_id, group)]; g; g = g->next)
        if (g->group == group && g->su_id == su_id) return g;
    return nullptr;
}

mcdb_grec **mcdb_grec_sorted(const l2port *port, uint32_t *count)
{
    *count = 0;
    if (port == nullptr || port->groups.count == 0) return nullptr;
    const mcdb_grec_table &t = port->groups;
    auto **all =
        static_cast<mcdb_grec **>(mfh_malloc(MTYPE_MCDB_FIB, t.count * sizeof(mcdb_grec *)));
    for (uint32_t i = 0; i <= t.mask; i++)
        for (mcdb_grec *g = t.slot[i]; g != nullptr && *count < t.count; g = g->next)
            all[(*count)++] = g;
    std::sort(all, all + *count, [](const mcdb_grec *a, const mcdb_grec *b) {
        if (a->su_id != b->su_id) return a->su_id < b->su_id;
        return ntohl(a->group) < ntohl(b->group);
    });
    return all;
}

void mcdb_grec_table_free(mcdb_grec_table *table)
{
    free(table->slot);
    *table = mcdb_grec_table{};
}

void mcdb_grec_delete(mcdb_grec *grec)
{
    if (grec == nullptr || grec_mcast(grec) == nullptr || grec->l2if->port == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return;
    }
    if (grec->family != MCDB_AF_INET) return;
    router_ports_update(grec, grec->l2if, grec->l2if->port->ifp, grec_mcast(grec),
                        mcdb_grec_su_id(grec), mcdb_grec_group(grec), DPL_MSG_MCAST_GROUP_DELETE);
    // The last chance of what still waits; no answer may outlive the record.
    mcdb_grec_retry(grec);
    if (grec->in_flight != 0) hallink_settle();
    if (grec->pending != nullptr) {
        for (list_node *n = grec->pending->head; n; n = n->next) {
            auto *p = static_cast<mcdb_fib_pending *>(n->data);
            refusal_log(p->type, -1, grec_bridge_name(grec), p->source, mcdb_grec_group(grec),
                        p->mode, p->vid, p->ifindex, "given up with the group record");
            free(p);
        }
        list_free(grec->pending);
        grec->pending = nullptr;
    }
    uint32_t count = 0;
    mcdb_srec **all = srec_snapshot(grec, &count);
    for (uint32_t i = 0; i < count; i++) mcdb_srec_delete(all[i]);
    free(all);
    ptree_destroy(grec->sources);
    table_remove(&grec->l2if->port->groups, grec);
    mfh_pool_free(&grec_pool, grec);
}

void mcdb_grec_delete_all(l2if *port)
{
    if (port == nullptr || port->port == nullptr) return;
    // Collected first, in key order: deleting a record changes the table.
    uint32_t count = 0;
    mcdb_grec **all = mcdb_grec_sorted(port->port, &count);
    for (uint32_t i = 0; i < count; i++) mcdb_grec_delete(all[i]);
    free(all);
}

// ---- actions ----

namespace {

// The common checks of both actions. On success *send says whether messages go out for the
// port (not for a multicast-router port) and *vid holds the VLAN id.
int action_prepare(mcdb_bridge *bridge, uint8_t family, uint32_t su_id, interface *port,
                   mcdb_grec *grec, bool *send, uint16_t *vid)
{
    if (grec == nullptr || grec->l2if == nullptr || bridge == nullptr ||
        bridge->master == nullptr || bridge->master->mcast == nullptr || port == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return RESULT_ERROR;
    }
    if (family != MCDB_AF_INET) return MCDB_ERR_INVALID_FAMILY;
    l2mcast *mcast = bridge->master->mcast;
    if (mcast->igmp == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return RESULT_ERROR;
    }
    igif *ig = mcdb_igmp.if_lookup(mcast->igmp, port, su_id);
    if (ig == nullptr) {
        MCDB_LOG_ERR("IGIF not found for interface %s", port->name);
        return RESULT_ERROR;
    }
    *send = !mcdb_igmp.if_is_mrouter(ig);
    *vid = mcdb_su_id_vid(su_id);
    return 0;
}

// Deletes every source record, sending 215 with mode for each.
void sources_flush(mcdb_grec *grec, bool send, const char *bridge, uint32_t group, uint16_t mode,
                   uint16_t vid, uint32_t ifindex)
{
    uint32_t count = 0;
    mcdb_srec **all = srec_snapshot(grec, &count);
    for (uint32_t i = 0; i < count; i++) {
        if (send)
            entry_send(grec, DPL_MSG_MCAST_GROUP_DELETE, bridge, mcdb_srec_addr(all[i]), group,
                       mode, vid, ifindex);
        mcdb_srec_delete(all[i]);
    }
    free(all);
}

// Deletes the source records left unmarked, sending 215 with mode for each.
void sources_sweep(mcdb_grec *grec, bool send, const char *bridge, uint32_t group, uint16_t mode,
                   uint16_t vid, uint32_t ifindex)
{
    uint32_t count = 0;
    mcdb_srec **all = srec_snapshot(grec, &count);
    for (uint32_t i = 0; i < count; i++) {
        if (all[i]->flags & MCDB_SREC_PRESENT) continue;
        if (send)
            entry_send(grec, DPL_MSG_MCAST_GROUP_DELETE, bridge, mcdb_srec_addr(all[i]), group,
                       mode, vid, ifindex);
        mcdb_srec_delete(all[i]);
    }
    free(all);
}

// Marks the listed sources; creates the missing ones, sending 214 with mode for each.
void sources_merge(mcdb_grec *grec, bool send, const char *bridge, uint32_t group, uint16_t mode,
                   uint16_t vid, uint32_t ifindex, uint32_t nsrc, const uint32_t *srcs)
{
    for (uint32_t i = 0; i < nsrc; i++) {
        if (mcdb_srec *s = mcdb_srec_lookup(grec, srcs[i])) {
            s->flags |= MCDB_SREC_PRESENT;
            continue;
        }
        if (mcdb_srec_create(grec, srcs[i]) == nullptr) continue;
        if (send)
            entry_send(grec, DPL_MSG_MCAST_GROUP_ADD, bridge, srcs[i], group, mode, vid, ifindex);
    }
}

}  // namespace

int mcdb_action_include(mcdb_bridge *bridge, uint8_t family, uint32_t group, uint32_t su_id,
                        interface *port, uint32_t nsrc, const uint32_t *srcs, uint32_t event_mode,
                        mcdb_grec *grec)
{
    bool send = false;
    uint16_t vid = 0;
    if (int rc = action_prepare(bridge, family, su_id, port, grec, &send, &vid); rc < 0) return rc;
    const char *br = bridge->name;
    uint32_t ifx = port->ifindex;
    if (srcs == nullptr) nsrc = 0;
    if (event_mode == MCDB_FILTER_INCLUDE) {
        mcdb_srec_unmark_all(grec);
        sources_merge(grec, send, br, group, MCDB_ENTRY_FORWARD, vid, ifx, nsrc, srcs);
        sources_sweep(grec, send, br, group, MCDB_ENTRY_FORWARD, vid, ifx);
        if (grec->source_count == 0) mcdb_grec_delete(grec);
    } else if (event_mode == MCDB_FILTER_EXCLUDE) {
        sources_flush(grec, send, br, group, MCDB_ENTRY_BLOCK, vid, ifx);
        sources_merge(grec, send, br, group, MCDB_ENTRY_BLOCK, vid, ifx, nsrc, srcs);
        if (send)
            entry_send(grec, DPL_MSG_MCAST_GROUP_ADD, br, 0, group, MCDB_ENTRY_FORWARD, vid, ifx);
        grec->mode = MCDB_FILTER_EXCLUDE;
    }
    return 0;
}

int mcdb_action_exclude(mcdb_bridge *bridge, uint8_t family, uint32_t group, uint32_t su_id,
                        interface *port, uint32_t nsrc, const uint32_t *srcs, uint32_t event_mode,
                        mcdb_grec *grec)
{
    bool send = false;
    uint16_t vid = 0;
    if (int rc = action_prepare(bridge, family, su_id, port, grec, &send, &vid); rc < 0) return rc;
    const char *br = bridge->name;
    uint32_t ifx = port->ifindex;
    if (srcs == nullptr) nsrc = 0;
    if (event_mode == MCDB_FILTER_INCLUDE) {
        if (send)
            entry_send(grec, DPL_MSG_MCAST_GROUP_DELETE, br, 0, group, MCDB_ENTRY_FORWARD, vid,
                       ifx);
        sources_flush(grec, send, br, group, MCDB_ENTRY_FORWARD, vid, ifx);
        sources_merge(grec, send, br, group, MCDB_ENTRY_FORWARD, vid, ifx, nsrc, srcs);
        grec->mode = MCDB_FILTER_INCLUDE;
        if (grec->source_count == 0) mcdb_grec_delete(grec);
    } else if (event_mode == MCDB_FILTER_EXCLUDE) {
        mcdb_srec_unmark_all(grec);
        sources_merge(grec, send, br, group, MCDB_ENTRY_BLOCK, vid, ifx, nsrc, srcs);
        sources_sweep(grec, send, br, group, MCDB_ENTRY_BLOCK, vid, ifx);
    }
    return 0;
}

namespace {

int mcdb_action_none(mcdb_bridge *, uint8_t, uint32_t, uint32_t, interface *, uint32_t,
                     const uint32_t *, uint32_t, mcdb_grec *)
{
    return RESULT_ERROR;
}

}  // namespace

const mcdb_fib_action_fn mcdb_fib_action_table[3] = {mcdb_action_none, mcdb_action_include,
                                                     mcdb_action_exclude};

int mcdb_mcast_igmp_lmem(void *, interface *port, uint32_t su_id, uint32_t mode, uint32_t group,
                         uint32_t, uint32_t nsrc, const uint32_t *srcs)
{
    l2if *pl = mcdb_l2if(port);
    if (pl == nullptr || pl->port == nullptr || pl->bridge == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return RESULT_ERROR;
    }
    mcdb_grec *grec = mcdb_grec_lookup(pl->port, su_id, group);
    if (grec == nullptr) {
        grec = static_cast<mcdb_grec *>(mfh_pool_calloc(&grec_pool));
        grec->l2if = pl;
        grec->mode = MCDB_FILTER_INCLUDE;
        grec->su_id = su_id;
        grec->group = group;
        grec->family = MCDB_AF_INET;
        table_insert(&pl->port->groups, grec);
        mcdb_master *m = pl->bridge->master;
        router_ports_update(grec, pl, port, m ? m->mcast : nullptr, su_id, group,
                            DPL_MSG_MCAST_GROUP_ADD);
    } else {
        mcdb_grec_retry(grec);  // a new record has nothing waiting from an earlier change
    }
    uint32_t current = grec->mode < 3 ? uint32_t{grec->mode} : uint32_t{MCDB_FILTER_INVALID};
    MCDB_LOG_DEBUG("mcdb update (%s)->(%s)", mode_name(current), mode_name(mode));
    return mcdb_fib_action_table[current](pl->bridge, grec->family, group, su_id, port, nsrc, srcs,
                                          mode, grec);
}

// ---- port bitmaps ----

int mcdb_port_map_set(mcdb_port_map_entry *e, uint32_t ifindex)
{
    uint32_t p = mcdb_port_number(ifindex);
    if (p == 0 || p > MCDB_PORT_MAP_BYTES * 8) return -1;
    e->map[(p - 1) / 8] |= static_cast<uint8_t>(1u << (7 - (p - 1) % 8));
    return 0;
}

// The table's list nodes by (VLAN id << 32 | group in host order): the list's own order. A
// build meets each port's groups in rising order: the entry after the last one met is tried
// first, so such a run finds or adds each entry without a search.
struct mcdb_port_map_index {
    using map = std::map<uint64_t, list_node *>;
    map by_key;
    map::iterator last = by_key.end();
    // The node the last mcdb_port_map_entry_after returned: a walk asks for what follows it.
    const list_node *answered = nullptr;
};

namespace {

uint64_t port_map_key(uint16_t vid, uint32_t group)
{
    return uint64_t{vid} << 32 | ntohl(group);
}

}  // namespace

mcdb_port_map_table *mcdb_port_map_table_new()
{
    auto *t = new (std::nothrow) mcdb_port_map_table{};
    if (t == nullptr) return nullptr;
    t->entries = list_new_with_callbacks(nullptr, std::free);
    t->index = new (std::nothrow) mcdb_port_map_index;
    if (t->entries == nullptr || t->index == nullptr) {
        mcdb_port_map_table_free(t);
        return nullptr;
    }
    return t;
}

void mcdb_port_map_table_free(mcdb_port_map_table *t)
{
    if (t == nullptr) return;
    if (t->entries != nullptr) {
        list_delete_all(t->entries);
        list_free(t->entries);
    }
    delete t->index;
    delete t;
}

namespace {

// The entry of (vid, group), tried first after last (then set to it).
mcdb_port_map_entry *port_map_entry_from(mcdb_port_map_table *t,
                                         mcdb_port_map_index::map::iterator &last, uint16_t vid,
                                         uint32_t group)
{
    mcdb_port_map_index::map &by_key = t->index->by_key;
    uint64_t key = port_map_key(vid, group);
    mcdb_port_map_index::map::iterator it;
    bool added = false;
    auto hint = last;
    if (hint != by_key.end() && hint->first < key) {
        // The last entry's successor is the end: known without climbing the tree.
        hint = hint->first == by_key.rbegin()->first ? by_key.end() : std::next(hint);
        if (hint != by_key.end() && hint->first == key) {
            it = hint;
        } else if (hint == by_key.end() || hint->first > key) {
            it = by_key.emplace_hint(hint, key, nullptr);
            added = true;
        } else {
            std::tie(it, added) = by_key.try_emplace(key, nullptr);
        }
    } else {
        std::tie(it, added) = by_key.try_emplace(key, nullptr);
    }
    last = it;
    if (!added) return static_cast<mcdb_port_map_entry *>(it->second->data);
    auto *e = static_cast<mcdb_port_map_entry *>(mfh_calloc(sizeof(mcdb_port_map_entry)));
    e->vid = vid;
    e->group = group;
    list *entries = t->entries;
    auto after = std::next(it);
    if (after == by_key.end()) {
        list_append(entries, e);
        it->second = entries->tail;
        return e;
    }
    // Insert before the next entry's node.
    list_node *at = after->second;
    auto *node = static_cast<list_node *>(mfh_calloc(sizeof(list_node)));
    node->data = e;
    node->next = at;
    node->prev = at->prev;
    if (at->prev)
        at->prev->next = node;
    else
        entries->head = node;
    at->prev = node;
    entries->count++;
    it->second = node;
    return e;
}

}  // namespace

mcdb_port_map_entry *mcdb_port_map_entry_get(mcdb_port_map_table *t, uint16_t vid, uint32_t group)
{
    return port_map_entry_from(t, t->index->last, vid, group);
}

const mcdb_port_map_entry *mcdb_port_map_entry_after(mcdb_port_map_table *t, uint16_t vid,
                                                     uint32_t group)
{
    if (t == nullptr) return nullptr;
    const list_node *at = t->index->answered;
    auto *e = at != nullptr ? static_cast<const mcdb_port_map_entry *>(at->data) : nullptr;
    if (e == nullptr || e->vid != vid || e->group != group) {
        auto it = t->index->by_key.find(port_map_key(vid, group));
        at = it != t->index->by_key.end() ? it->second : nullptr;
    }
    if (at == nullptr || at->next == nullptr) return nullptr;
    t->index->answered = at->next;
    return static_cast<const mcdb_port_map_entry *>(at->next->data);
}

int mcdb_port_map_add_port(mcdb_port_map_entry *e, interface *ifp)
{
    if (e == nullptr || ifp == nullptr) return -1;
    if (!is_aggregate_name(ifp->name)) return mcdb_port_map_set(e, ifp->ifindex);
    l2if *l = mcdb_l2if(ifp);
    if (l && l->agg_members)
        for (list_node *n = l->agg_members->head; n; n = n->next)
            mcdb_port_map_set(e, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->data)));
    return 0;
}

int mcdb_group_port_map_build(list *igifs, mcdb_port_map_table *t, const uint32_t *group)
{
    if (igifs == nullptr || t == nullptr) return -1;
    lib_globals *g = lib_globals_process;
    // Each record with groups and its port; a record whose port is unknown ends the build
    // after the records before it (what a record-by-record build leaves).
    struct walker {
        ptree_node *at;
        uint16_t vid;
        interface *port;
        mcdb_port_map_index::map::iterator last;  // its groups come in rising order
    };
    std::vector<walker> ws;
    bool stopped = false;
    for (list_node *n = igifs->head; n; n = n->next) {
        auto *ifg = static_cast<igif *>(n->data);
        if (ifg == nullptr || ifg->ifp == nullptr || ifg->groups == nullptr) continue;
        auto vid = uint16_t(ifg->su_id & 0xfff);
        if (group != nullptr) {  // one group: looked up in each record
            uint32_t key = *group;
            ptree_node *p =
                ptree_node_lookup(ifg->groups, reinterpret_cast<const uint8_t *>(&key), 32);
            if (p == nullptr) continue;
            ptree_unlock_node(p);
            interface *port = g ? if_lookup_by_index(&g->ifm, ifg->ifp->ifindex) : nullptr;
            if (port == nullptr) return -1;
            mcdb_port_map_add_port(mcdb_port_map_entry_get(t, vid, key), port);
            continue;
        }
        ptree_node *top = ifg->groups->top;
        while (top != nullptr && top->info == nullptr) top = trie_preorder_next(top);
        if (top == nullptr) continue;
        interface *port = g ? if_lookup_by_index(&g->ifm, ifg->ifp->ifindex) : nullptr;
        if (port == nullptr) {
            stopped = true;
            break;
        }
        ws.push_back({top, vid, port, t->index->by_key.end()});
    }
    // The records' trees are walked side by side, one node of each in turn: the next node of
    // one tree does not wait for the memory of another's, so a large table costs its nodes'
    // reads once, not one after the other. The walk changes no tree and takes no locks; the
    // bits are the same in any order. A group record's key is its group (network order).
    for (size_t live = ws.size(); live > 0;) {
        live = 0;
        for (walker &w : ws) {
            if (w.at == nullptr) continue;
            if (w.at->info != nullptr) {
                uint32_t addr;
                std::memcpy(&addr, w.at->key, sizeof addr);
                mcdb_port_map_add_port(port_map_entry_from(t, w.last, w.vid, addr), w.port);
            }
            w.at = trie_preorder_next(w.at);
            if (w.at != nullptr) live++;
        }
    }
    return stopped ? -1 : 0;
}
