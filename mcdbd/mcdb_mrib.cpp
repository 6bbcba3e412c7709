// The MRIB client: service registration with its retry timer, bounded message reading and the
// handlers of the Service Reply (a refusal ends the daemon) and of the IGMP interface status.
#include "mcdbd/mcdb_mrib.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/base/wire.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdbd.h"

namespace {

// Indexed by message type, so the order is the wire numbering: entry 1 is MRIB_MSG_SERVICE_REPLY
// and entry 34, the last, is MRIB_MSG_IGMP_IF_STATUS. A new type needs its string at its own
// number and a larger MRIB_MSG_TYPE_MAX, otherwise the dumps name the wrong message.
const char *const kTypeNames[MRIB_MSG_TYPE_MAX] = {
    "Service Request",
    "Service Reply",
    "IPv4 IGMP local membership",
    "IPv4 MRIB VIF add",
    "IPv4 MRIB VIF del",
    "IPv4 MRIB MRT add",
    "IPv4 MRIB MRT del",
    "IPv4 MRIB MRT stat flags update",
    "IPv4 MRIB MRT route state refresh flag update",
    "IPv4 MRIB MRT NoCache",
    "IPv4 MRIB MRT WrongVif",
    "IPv4 MRIB MRT Wholepkt req",
    "IPv4 MRIB MRT Wholepkt reply",
    "IPv4 MRIB MRT stat update",
    "IPv4 MRIB Notification",
    "IPv4 Mtrace Query msg",
    "IPv4 Mtrace Request msg",
    "IPv4 PIM Notification",
    "IPv6 MLD local-membership",
    "IPv6 MRIB VIF add",
    "IPv6 MRIB VIF del",
    "IPv6 MRIB MRT add",
    "IPv6 MRIB MRT del",
    "IPv6 MRIB MRT stat flags update",
    "IPv6 MRIB MRT route state refresh flag update",
    "IPv6 MRIB MRT NoCache",
    "IPv6 MRIB MRT WrongVif",
    "IPv6 MRIB MRT Wholepkt req",
    "IPv6 MRIB MRT Wholepkt reply",
    "IPv6 MRIB MRT stat update",
    "IPv6 MRIB Notification",
    "IPv6 PIM Notification",
    "IPv4 MRIB MRT Bulk",
    "IPv6 MRIB MRT Bulk",
    "IPV4 IGMP IF Status",
};

constexpr uint32_t kServiceCount = 5;  // service bits 0-4
// Indexed by bit position, not by mask: MRIB_SERVICE_MCDB is 0x10, which is bit 4 and so the last
// entry.
const char *const kServiceNames[kServiceCount] = {"IPv4 MRIB service", "IPv4 MRIB PIM service",
                                                  "IPv6 MRIB service", "IPv6 MRIB PIM service",
                                                  "MCDB service"};

constexpr mfh_memory_type kMtypeMribClient = 247;

// The Service message's TLVs after its fixed part: {u16 type, u16 length with the header}.
constexpr uint32_t kTlvHeaderLen = 4;
constexpr uint16_t kTlvRestart = 0;  // restart entries {u16 AFI, u8 SAFI, u8 value}
constexpr uint32_t kRestartEntryLen = 4;
constexpr uint16_t kTlvWord = 1;  // one u32
// Both ranges are inclusive and match the restart_flags[3][6] array, whose row 0 and column 0 stay
// unused. Widening a range here means enlarging that array too.
constexpr uint16_t kAfiFirst = 1, kAfiLast = 2;
constexpr uint16_t kSafiFirst = 1, kSafiLast = 5;
// The IGMP interface status body: ifindex u32, status u8.
constexpr size_t kIgmpIfStatusLen = 4 + 1;
// Frames of the link: the shared header's length field, bounded as the message server's.
constexpr msg_frame_format kFrameFormat = {MCDB_MSG_HEADER_SIZE, MSG_HEADER_LENGTH_OFFSET, 2,
                                           MRIB_MSG_MAX_SIZE};

// Frame callback of the normal read path. The frame length is held to MRIB_MSG_MAX_SIZE by
// kFrameFormat, which is also the size of recv_buf, so the copy fits; the two must change
// together.
int read_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *mc = static_cast<mrib_msg_client *>(arg);
    // Copied: the handlers see the link's receive buffer, as before.
    std::memcpy(mc->conn.recv_buf, frame, length);
    // A handler that reset the link ends the reading there (msg_client_frame_read).
    int rc = mrib_msg_client_dispatch(mc, mc->conn.recv_buf, length);
    // Dispatch returns the message length on success; it is reduced to 0 here so that it cannot be
    // taken for a code such as MSG_FRAME_REPLY.
    return rc < 0 ? rc : 0;
}

// The first message after the Service Request ends the wait.
int first_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    // The message goes through the normal dispatch first, so by the time the wait ends a Service
    // Reply has already stored the client id. The type is not checked: another message with a
    // valid header ends the wait as well.
    int rc = read_frame(arg, frame, length);
    return rc < 0 ? rc : MSG_FRAME_REPLY;
}

int retry_timer(thread *t)
{
    auto *mc = static_cast<mrib_msg_client *>(t->arg);
    // The fired timer is forgotten before the connect, because mrib_msg_client_start_connect
    // returns at once while t_second is set and no further attempt would follow.
    mc->conn.mc->t_second = nullptr;
    mrib_msg_client_start_connect(mc);
    return 0;
}

// Sets the one-shot timer that brings the link back; 0 when a timer is pending or was created, -1
// when the scheduler gives none.
int arm_retry(mrib_msg_client *mc)
{
    msg_client *c = mc->conn.mc;
    // A failed connect and the disconnect callback can both ask for a retry for the same loss. The
    // first request wins and its delay is kept.
    if (c->t_second != nullptr) return 0;
    uint32_t rest_ms = mc->service_backoff.step_ms;
    // A rest after unanswered requests takes precedence over the plain interval. The rest is in
    // milliseconds and the timer in seconds: step_ms 10000 gives 10 s, step_ms 0 gives
    // reconnect_interval, 5 s by default.
    c->t_second = thread_add_timer(
        mc->globals, retry_timer, mc,
        static_cast<int32_t>(rest_ms != 0 ? rest_ms / 1000 : mc->reconnect_interval));
    return c->t_second != nullptr ? 0 : -1;
}

}  // namespace

const char *mrib_msg_type_name(uint32_t type)
{
    return type < MRIB_MSG_TYPE_MAX ? kTypeNames[type] : "Unknown";
}

const char *mrib_service_name(uint32_t bit)
{
    return bit < kServiceCount ? kServiceNames[bit] : "Unknown Service";
}

// Writes the 17 bytes of the fixed part (2+2+4+4+4+1) and no TLVs; restart_flags and tlv1 of the
// record are left out of the message. The size is checked once at the end, through the writer's
// state.
int mrib_encode_service(uint8_t *out, size_t size, const mrib_msg_service *s)
{
    wire_writer w(out, size);
    w.u16(s->version);
    w.u16(s->reserved);
    w.u32(s->protocol_id);
    w.u32(s->client_id);
    w.u32(s->services);
    w.u8(s->restart_state);
    return w.ok() ? 0 : MCAST_API_SET_ERR_PKT_TOO_SMALL;
}

// Reads the fixed part, then walks the TLVs. Restart flags and tlv1 are written only when their
// TLV is present, so the caller passes a zeroed record, as dispatch does. After an error the
// record may be partly filled and must not be used.
int mrib_decode_service(const uint8_t *p, size_t len, mrib_msg_service *out)
{
    if (len < MRIB_SERVICE_FIXED_SIZE) return MCAST_API_SET_ERR_PKT_TOO_SMALL;
    wire_reader r(p, len);
    out->version = r.u16();
    out->reserved = r.u16();
    out->protocol_id = r.u32();
    out->client_id = r.u32();
    out->services = r.u32();
    out->restart_state = r.u8();
    // One to three bytes left over cannot hold a TLV header and are ignored, not treated as an
    // error.
    while (r.remaining() >= kTlvHeaderLen) {
        uint16_t type = r.u16();
        uint16_t tlen = r.u16();
        // The TLV length counts its own 4-byte header. The lower bound comes first, since a length
        // of 3 would make the subtraction negative and it would turn into a huge unsigned value in
        // the comparison.
        if (tlen < kTlvHeaderLen || tlen - kTlvHeaderLen > r.remaining())
            return MCAST_API_SET_ERR_PKT_TOO_SMALL;
        // The value gets its own reader, which keeps the entry loop inside this TLV. With a TLV
        // length of 12 the value is 8 bytes, so two restart entries are read. Types other than the
        // two below are passed over.
        wire_reader v = r.sub(tlen - kTlvHeaderLen);
        if (type == kTlvRestart) {
            while (v.remaining() >= kRestartEntryLen) {
                uint16_t afi = v.u16();
                uint8_t safi = v.u8();
                uint8_t value = v.u8();
                // AFI and SAFI come from the message and index the array directly, so a pair
                // outside the ranges is dropped and the remaining entries are still read.
                if (afi >= kAfiFirst && afi <= kAfiLast && safi >= kSafiFirst && safi <= kSafiLast)
                    out->restart_flags[afi][safi] = value;
            }
        } else if (type == kTlvWord) {
            // A value shorter than four bytes fails the whole message; extra bytes after the word
            // are ignored.
            if (v.remaining() < sizeof out->tlv1) return MCAST_API_SET_ERR_PKT_TOO_SMALL;
            out->tlv1 = v.u32();
        }
    }
    return 0;
}

int mrib_decode_igmp_if_status(const uint8_t *p, size_t len, mrib_msg_igmp_if_status *out)
{
    // This is a minimum: a body longer than five bytes is accepted and its tail ignored.
    if (len < kIgmpIfStatusLen) return MCAST_API_SET_ERR_PKT_TOO_SMALL;
    wire_reader r(p, len);
    out->ifindex = r.u32();
    out->status = r.u8();
    return 0;
}

// ---- set-up ----

mrib_msg_client *mrib_msg_client_new(lib_globals *g)
{
    // The record starts zeroed: the debug flag, the client id, the message id and the disconnect
    // hook count as unset until something fills them in.
    auto *mc = static_cast<mrib_msg_client *>(mfh_calloc(sizeof(mrib_msg_client)));
    if (mc == nullptr) return nullptr;
    mc->ops = mcdb_lib_ops;
    mc->globals = g;
    mc->version = 1;
    mc->protocol_id = g->module_id;
    mc->services = MRIB_SERVICE_MCDB;
    mc->reconnect_interval = MRIB_RECONNECT_INTERVAL;
    // Slots left null make dispatch ignore that type. A new handler also needs a decode branch in
    // mrib_msg_client_dispatch, since the slot alone does not get it called.
    mc->handlers[MRIB_MSG_SERVICE_REPLY] = mrib_msg_client_recv_service;
    mc->handlers[MRIB_MSG_IGMP_IF_STATUS] = mcdb_recv_igmp_if_status;
    msg_client *c = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
    if (c == nullptr) {
        free(mc);
        return nullptr;
    }
    msg_client_set_path(c, MRIB_SERVER_PATH);
    msg_client_frame_init(c, &kFrameFormat);
    c->connect_cb = mrib_msg_client_connect;
    c->disconnect_cb = mrib_msg_client_disconnect;
    c->read_cb = mrib_msg_client_read;
    // The link callbacks receive only the msg_client and find this record through owner, so it has
    // to be set before the first connect.
    c->owner = mc;
    mc->conn.mc = c;
    return mc;
}

// Tries to connect now and falls back to the retry timer. A missing client, an open link and a
// pending retry all return 0 without doing anything, so repeated calls do no harm; -1 means that
// not even the timer could be set.
int mrib_msg_client_start_connect(mrib_msg_client *mc)
{
    if (mc == nullptr || mc->conn.mc == nullptr) return 0;
    msg_client *c = mc->conn.mc;
    if (c->fd >= 0 || c->t_second != nullptr) return 0;
    if (msg_client_connect(c) < 0) return arm_retry(mc);
    return 0;
}

int mrib_client_init(lib_globals *g)
{
    mcdb_globals *mg = mcdb_globals_get(g);
    if (mg == nullptr) {
        MCDB_LOG_ERR("mcdb_globals is NULL");
        return -1;
    }
    mg->mrib = mrib_msg_client_new(g);
    if (mg->mrib == nullptr) {
        MCDB_LOG_ERR("mrib_msg_client_new failed");
        return -1;
    }
    // A server that is not up yet does not fail the start-up: the failed connect arms the retry
    // timer and returns 0. An error here means the timer could not be created.
    if (mrib_msg_client_start_connect(mg->mrib) < 0) {
        MCDB_LOG_ERR("mrib_msg_client_start_connect failed");
        return -1;
    }
    return 0;
}

void mrib_client_deinit(lib_globals *g)
{
    mcdb_globals *mg = mcdb_globals_get(g);
    if (mg == nullptr) {
        MCDB_LOG_ERR("mcdb_globals is NULL");
        return;
    }
    if (mg->mrib == nullptr) return;
    // The stream client is reached through the record, so it is released first and the record
    // after it. Clearing the pointer then turns a second call into a no-op.
    msg_client_free(mg->mrib->conn.mc);
    free(mg->mrib);
    mg->mrib = nullptr;
}

// ---- link callbacks ----

int mrib_msg_client_connect(msg_client *c, msg_server_entry *, int)
{
    auto *mc = static_cast<mrib_msg_client *>(c->owner);
    mrib_msg_conn *conn = &mc->conn;
    mc->ready = 1;
    uint32_t id = conn->msg_id + 1;
    // The counter wraps: after 0xFFFFFFFF the sum is 0 and the id becomes 1.
    if (id == 0) id = 1;  // 0 is never an id
    conn->msg_id = id;
    mrib_msg_service req{};
    req.version = mc->version;
    req.protocol_id = mc->protocol_id;
    // 0 on a first connect and after a disconnect, which clears the id; the server then assigns
    // one in its reply.
    req.client_id = conn->client_id;
    req.services = mc->services;
    // The length covers header and body: 16 + 17 = 33 bytes.
    mcdb_msg_header h = {0, 0, MRIB_MSG_SERVICE_REQUEST,
                         MCDB_MSG_HEADER_SIZE + MRIB_SERVICE_FIXED_SIZE, id};
    msg_header_encode(conn->send_buf, &h);
    mrib_encode_service(conn->send_buf + MCDB_MSG_HEADER_SIZE, MRIB_SERVICE_FIXED_SIZE, &req);
    // The server's first message (normally the Service Reply) is awaited now, for a bounded
    // time; without it the link is reset and the retry timer sends a new request later.
    int rc = msg_client_request(c, conn->send_buf, h.length, MSG_SYNC_WAIT_MS, first_frame, mc);
    // Checked before rc because a handler run by the wait may have reset the link. In that case
    // the disconnect work is done and a second reset must not follow.
    if (c->fd < 0) return -1;
    if (rc <= 0) {
        if (rc == 0) {
            // Silence alone (rc 0) lengthens the rest; a failed write or read does not. The
            // failure is recorded before the reset so that arm_retry finds the new step when it
            // sets the timer. The interval is passed in milliseconds, 5 * 1000 = 5000 by default.
            uint32_t rest = msg_backoff_failed(&mc->service_backoff, pal_monotonic_ms(),
                                               mc->reconnect_interval * 1000);
            zlog_warning(mc->globals,
                         "MRIB: no answer to the Service Request, resetting the link; next try "
                         "in %u s",
                         rest / 1000);
        }
        msg_client_reset(c);
        return -1;
    }
    msg_backoff_answered(&mc->service_backoff);
    // Event-driven reading begins after the synchronous wait is over, so the two do not compete
    // for the same bytes.
    msg_client_read_start(c);
    return 0;
}

// Undoes the registration state, closes the socket and arranges the next attempt. The hook runs
// after the close and therefore sees a link that is down and a client id of 0.
int mrib_msg_client_disconnect(msg_client *c, msg_server_entry *, int)
{
    auto *mc = static_cast<mrib_msg_client *>(c->owner);
    mc->ready = 0;
    mc->conn.client_id = 0;
    msg_client_close(c);
    if (mc->disconnect_hook != nullptr) mc->disconnect_hook(mc);
    arm_retry(mc);
    return 0;
}

int mrib_msg_client_read(msg_client *c, msg_server_entry *, int)
{
    int rc = msg_client_frame_read(c, read_frame, c->owner);
    // After a reset inside a handler the result belongs to a link that is gone. Returning 0 keeps
    // the caller from resetting it a second time.
    if (c->fd < 0) return 0;  // a handler reset the link already
    return rc < 0 ? -1 : 0;
}

// Decodes one message and hands the typed record to its handler. The result tells whether the
// header was usable: ignored types, unknown routers and bodies that fail to parse still return the
// message length, so they do not cost the link. The handler's own return value is dropped.
int mrib_msg_client_dispatch(mrib_msg_client *mc, const uint8_t *msg, uint32_t length)
{
    lib_globals *g = mc->globals;
    mcdb_msg_header h;
    if (mcdb_msg_header_decode(msg, length, &h) != 0) return -1;
    if (mc->debug) msg_header_dump(g, zlog_debug, "MRIB Message Header", mrib_msg_type_name, &h);
    // The lower bound keeps body_len from wrapping below zero in the subtraction further down; the
    // upper bound keeps the body within the bytes received.
    if (h.length > length || h.length < MCDB_MSG_HEADER_SIZE) return -1;
    vr *v = vr_lookup_by_id(g, h.vr_id);
    if (v == nullptr) return h.length;
    // Handlers run in the context of the router named in the header, so this has to be set before
    // they are called. It is not restored afterwards.
    g->vr_in_cxt = v;
    if (h.type >= MRIB_MSG_TYPE_MAX || mc->handlers[h.type] == nullptr) return h.length;
    const uint8_t *body = msg + MCDB_MSG_HEADER_SIZE;
    uint32_t body_len = h.length - MCDB_MSG_HEADER_SIZE;
    int rc = 0;
    if (h.type == MRIB_MSG_SERVICE_REPLY) {
        // Zeroed because the decoder fills the TLV fields only when the TLVs are present. The
        // record lives on this stack frame, so a handler must copy what it wants to keep.
        mrib_msg_service s{};
        rc = mrib_decode_service(body, body_len, &s);
        if (rc == 0) mc->handlers[h.type](&h, mc, &s);
    } else if (h.type == MRIB_MSG_IGMP_IF_STATUS) {
        mrib_msg_igmp_if_status s{};
        rc = mrib_decode_igmp_if_status(body, body_len, &s);
        if (rc == 0) mc->handlers[h.type](&h, mc, &s);
    }
    if (rc < 0 && mc->debug)
        zlog_debug(g, "Parse error for message %s", mrib_msg_type_name(h.type));
    return h.length;
}

// ---- handlers ----

int mrib_msg_client_recv_service(mcdb_msg_header *, mrib_msg_client *mc, void *msg)
{
    lib_globals *g = mc->globals;
    auto *s = static_cast<mrib_msg_service *>(msg);
    if (mc->conn.client_id != s->client_id) mc->conn.client_id = s->client_id;
    if (mc->debug) {
        zlog_debug(g, "MRIB Service");
        zlog_debug(g, " Version: %d", s->version);
        zlog_debug(g, " Reserved: %d", s->reserved);
        zlog_debug(g, " Protocol ID: %s (%d)", module_display_name(s->protocol_id),
                   static_cast<int>(s->protocol_id));
        zlog_debug(g, " Client ID: %d", static_cast<int>(s->client_id));
        zlog_debug(g, " Bits: %d", static_cast<int>(s->services));
        zlog_debug(g, " Restart State: %d", s->restart_state);
        for (uint32_t b = 0; b < 32; b++)
            if (s->services & (1u << b)) zlog_debug(g, "  %s", mrib_service_name(b));
        for (int afi = kAfiFirst; afi <= kAfiLast; afi++)
            for (int safi = kSafiFirst; safi <= kSafiLast; safi++)
                if (s->restart_flags[afi][safi])
                    zlog_debug(g, " Restart: AFI %d SAFI %d", afi, safi);
    }
    if (s->version == 0) {
        zlog_error(g, "MRIB server protocol version error");
        return -1;
    }
    // All requested bits must be offered; extra ones do not matter. With 0x10 requested, an offer
    // of 0x1F passes, while 0x0F gives 0 and goes on to the fatal exit.
    if ((s->services & mc->services) == mc->services) {
        mc->ready = 1;
        return 0;
    }
    mcdb_log_error_always(g, "MRIB service is not sufficient");
    for (uint32_t b = 0; b < kServiceCount; b++)
        if ((mc->services & (1u << b)) && !(s->services & (1u << b)))
            mcdb_log_error_always(g, "%s service not available", mrib_service_name(b));
    mcdb_fatal_exit(g, nullptr);
}

// Keeps the snooping querier of a VLAN in step with layer-3 IGMP: it is taken off while layer 3
// runs IGMP on the interface and put back afterwards if the VLAN is configured for it. Interfaces
// that are not VLANs, or whose layer-2 state is not set up, are passed over with 0.
int mcdb_recv_igmp_if_status(mcdb_msg_header *, mrib_msg_client *mc, void *msg)
{
    lib_globals *g = mc->globals;
    auto *st = static_cast<mrib_msg_igmp_if_status *>(msg);
    MCDB_LOG_DEBUG("IGMP IF Status Message");
    MCDB_LOG_DEBUG(" Ifindex: %d igmp_enabled:%s", static_cast<int>(st->ifindex),
                   st->status == 1 ? "Enabled" : "Disabled");
    interface *ifp = if_lookup_by_index(&g->ifm, st->ifindex);
    if (ifp == nullptr) {
        MCDB_LOG_ERR("ifg lookup failed %d", static_cast<int>(st->ifindex));
        return RESULT_ERROR;
    }
    if (ifp->hw_type != IF_HW_TYPE_VLAN) return 0;
    l2if *l2 = mcdb_l2if(ifp);
    if (l2 == nullptr || l2->vlan == nullptr) return 0;
    mcdb_master *master0 = mcdb_master_lookup(g, 0);
    if (master0 == nullptr || master0->mcast == nullptr || master0->mcast->igmp == nullptr)
        return 0;
    mcdb_master *cur = mcdb_current_master();
    // The current master must also have the bridge named "0"; without it the status is dropped and
    // l3_igmp keeps its old value.
    if (cur == nullptr || mcdb_bridge_lookup(cur, "0") == nullptr) return 0;
    // Just the value 1 means enabled; other values take the disabled path below.
    if (st->status == 1) {
        l2->vlan->l3_igmp = 1;
        mcast4_igmp_if_snoop_querier_unset(ifp);
        MCDB_LOG_ERR("Querier unset applied for vlan %s", ifp->name);
        return 0;
    }
    // Cleared before the name is parsed, so the flag is right even when the name yields no bridge
    // and VLAN and the function returns an error.
    l2->vlan->l3_igmp = 0;
    uint32_t bridge = 0;
    uint16_t vid = 0;
    if (mcdb_vlan_if_name_parse(ifp->name, &bridge, &vid) != 0) return IGMP_ERR_L2_PHYSICAL_IF;
    mcdb_vlan_config *vc = mcdb_find_vlan_config(bridge, vid);
    // The querier comes back only where the configuration asks for it. A VLAN without a
    // configuration record, or without the querier flag, is left as it is.
    if (vc != nullptr && (vc->flags & MCDB_VCONF_QUERIER)) {
        mcast4_igmp_if_snoop_querier_set(ifp);
        MCDB_LOG_ERR("Querier set applied for vlan %s", ifp->name);
    }
    return 0;
}
