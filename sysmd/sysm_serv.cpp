// The message server of sysmd: frames are reassembled per connection by the library, checked
// here (length 5 to 1,404 with the header, a body as long as its type's fields), decoded by the
// type's decoder and handed to its handler. Also the interface-daemon callbacks 383 and 396.
#include "sysmd/sysm_serv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_tacacs.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_notify.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysmd.h"

// Answers local clients over a Unix socket, with one handler table holding the listener, the
// decoders and handlers indexed by message type, and the list of open connections. A read looks up
// the connection's record and lets the library's reassembler call back once per frame; the frame's
// body is copied into that record, decoded, and handled before the call returns. Negative results
// travel back up the same path to the read callback. The connect callback adds records, while
// disconnect and sysm_serv_finish remove them. sysm_serv_init must succeed before sysm_serv is
// set, and the remaining callbacks at the end store or forward interface-daemon messages without
// using the table.
sysm_serv_handler_table *sysm_serv = nullptr;

const msg_frame_format sysm_serv_frame_format = {SYSM_MSG_HEADER_SIZE, 2, 2, SYSM_MSG_FRAME_MAX};

namespace {

// Folds a handler's positive results into 0, so that decoders report just success or a negative
// error: 1 becomes 0, -1 stays -1.
int handler_result(int rc)
{
    return rc < 1 ? rc : 0;
}

// Every decoder starts here: a body shorter than need refuses the frame.
bool body_has(const uint16_t *remaining, uint32_t need)
{
    return *remaining >= need;
}

// The caller must have checked n against remaining first. The count is 16 bits wide, so taking 1
// from 0 would wrap to 65,535.
void consume(uint8_t **cursor, uint16_t *remaining, uint32_t n)
{
    *cursor += n;
    *remaining = static_cast<uint16_t>(*remaining - n);
}

// The decoder of a body of size bytes whose first byte is the value the handler gets.
int decode_byte(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h, sysm_serv_conn *c,
                sysm_serv_handler_fn handler, uint32_t size)
{
    if (!body_has(remaining, size)) return RESULT_ERROR;
    // The byte is copied before the cursor moves. The handler gets the address of this local, so
    // it must not keep the pointer after it returns.
    uint8_t value = **cursor;
    consume(cursor, remaining, size);
    return handler != nullptr ? handler_result(handler(h, c, &value)) : 0;
}

// Adapts sysm_serv_frame to the reassembler's callback type; arg is the connection record that
// sysm_serv_read passes in.
int frame_fn(void *arg, const uint8_t *frame, uint32_t length)
{
    return sysm_serv_frame(static_cast<sysm_serv_conn *>(arg), frame, length);
}

// Takes c out of the list without freeing it. The head moves on only when c is the head, and c's
// own links are cleared last because the lines before still read them.
void conn_unlink(sysm_serv_handler_table *t, sysm_serv_conn *c)
{
    if (c->prev != nullptr) c->prev->next = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    if (t != nullptr && t->conns == c) t->conns = c->next;
    c->next = c->prev = nullptr;
}

}  // namespace

int sysm_serv_decode_dhcp_client_result(uint8_t **cursor, uint16_t *remaining,
                                        const sysm_msg_header *h, sysm_serv_conn *c,
                                        sysm_serv_handler_fn handler)
{
    if (!body_has(remaining, kSysmDhcpClientResultBody)) return RESULT_ERROR;
    // Zeroing the record terminates its texts: each copy below fills one byte less than its array,
    // so the last byte stays NUL even when the wire field is full.
    sysm_dhcpc_result rec{};
    wire_reader r(*cursor, kSysmDhcpClientResultBody);
    // The reads must follow the wire order and add up to the fixed body size: 4 + 4 + 4 + 4 + 1 +
    // 64 + 128 + 17 = 226.
    r.bytes(rec.address, 4);
    rec.prefix_len = r.u32();
    r.bytes(rec.gateway, 4);
    r.bytes(rec.tftp_server, 4);
    rec.state = r.u8();
    r.bytes(rec.url, sizeof rec.url - 1);
    r.bytes(rec.files, sizeof rec.files - 1);
    r.bytes(rec.option125, sizeof rec.option125 - 1);
    // Only the fixed part is consumed. Extra bytes in a longer body stay in remaining, and
    // sysm_serv_frame ignores them.
    consume(cursor, remaining, kSysmDhcpClientResultBody);
    return handler != nullptr ? handler_result(handler(h, c, &rec)) : 0;
}

int sysm_serv_decode_dpl_notify(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                sysm_serv_conn *c, sysm_serv_handler_fn handler)
{
    return decode_byte(cursor, remaining, h, c, handler, kSysmDplNotifyBody);
}

int sysm_serv_decode_ztp_stop(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                              sysm_serv_conn *c, sysm_serv_handler_fn handler)
{
    if (!body_has(remaining, kSysmZtpStopBody)) return RESULT_ERROR;
    // Takes the whole body whatever its length, unlike the other decoders, and the handler gets a
    // null record.
    consume(cursor, remaining, *remaining);  // the content is not read
    return handler != nullptr ? handler_result(handler(h, c, nullptr)) : 0;
}

int sysm_serv_decode_aaa_method(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                sysm_serv_conn *c, sysm_serv_handler_fn handler)
{
    return decode_byte(cursor, remaining, h, c, handler, kSysmAaaMethodBody);
}

int sysm_serv_decode_user_exists(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                 sysm_serv_conn *c, sysm_serv_handler_fn handler)
{
    if (!body_has(remaining, kSysmUserExistsBody)) return RESULT_ERROR;
    sysm_user_query rec{};
    // Copies 100 bytes into a 101-byte array that was zeroed, so a name that fills the whole field
    // is still terminated.
    std::memcpy(rec.name, *cursor, kSysmUserNameField);
    consume(cursor, remaining, kSysmUserExistsBody);
    return handler != nullptr ? handler_result(handler(h, c, &rec)) : 0;
}

int sysm_serv_recv_dpl_notify(const sysm_msg_header *, sysm_serv_conn *, void *rec)
{
    // A zero byte is accepted but sends nothing.
    if (rec == nullptr || *static_cast<const uint8_t *>(rec) == 0) return 0;
    return handler_result(hal_sysm_notify());
}

int sysm_serv_recv_aaa_method(const sysm_msg_header *, sysm_serv_conn *, void *rec)
{
    if (rec == nullptr) return 0;
    uint8_t value = *static_cast<const uint8_t *>(rec);
    // Both modules get the same byte before the refresh below, so the refresh runs with the new
    // value already stored.
    sysm_tacacs_alt_model_set(value);
    sysm_radius_alt_model_set(value);
    uint32_t mask = sysm_aaa_group_list_mask();
    return mask != 0 ? sysm_aaa_config_refresh(mask) : 0;
}

int sysm_serv_frame(sysm_serv_conn *c, const uint8_t *frame, uint32_t length)
{
    // The length test must come before the header is read and before the subtraction below, which
    // would wrap for a frame under 4 bytes.
    if (c == nullptr || c->table == nullptr || length < SYSM_MSG_HEADER_SIZE) return RESULT_ERROR;
    wire_reader r(frame, SYSM_MSG_HEADER_SIZE);
    sysm_msg_header h;
    h.type = r.u16();
    h.length = r.u16();
    uint32_t body = length - SYSM_MSG_HEADER_SIZE;
    // A frame without a body is refused; the reassembler already bounded the length.
    if (h.length != length || body == 0 || body > c->capacity) return RESULT_ERROR;
    // The body fits because it was just checked against capacity, which connect sets to the size
    // of buf. Each frame overwrites the one before, so a handler must finish with the bytes before
    // it returns.
    std::memcpy(c->buf, frame + SYSM_MSG_HEADER_SIZE, body);
    c->cursor = c->buf;
    c->remaining = static_cast<uint16_t>(body);
    // An unknown type is skipped, not refused: type 7 with a 10-byte body returns 10 and the
    // connection stays open. This test also keeps the index inside the two five-entry tables.
    if (h.type >= SYSM_MSG_TYPE_MAX) return static_cast<int>(body);
    sysm_serv_decode_fn decode = c->table->decoders[h.type];
    sysm_serv_handler_fn handler = c->table->handlers[h.type];
    if (decode == nullptr || handler == nullptr) return static_cast<int>(body);
    int rc = decode(&c->cursor, &c->remaining, &h, c, handler);
    // Success is reported as the body size, not the decoder's 0. A 5-byte type 1 frame has a body
    // of 1, so it returns 1.
    return rc < 0 ? rc : static_cast<int>(body);
}

// Creates the record of a new connection and puts it at the head of the table's list. The table
// comes from the server's owner field, which sysm_serv_init fills before it listens.
int sysm_serv_connect(msg_server *s, msg_server_entry *e, int)
{
    auto *t = static_cast<sysm_serv_handler_table *>(s->owner);
    if (t == nullptr) return RESULT_ERROR;
    auto *c = static_cast<sysm_serv_conn *>(calloc(1, sizeof(sysm_serv_conn)));
    if (c == nullptr) return RESULT_ERROR;
    // Framing starts before the record is linked, so on failure a plain free is enough and the
    // list never sees it.
    if (msg_server_entry_frame_start(e, &sysm_serv_frame_format) != 0) {
        free(c);
        return RESULT_ERROR;
    }
    c->capacity = SYSM_MSG_BODY_MAX;
    c->cursor = c->buf;
    c->entry = e;
    c->table = t;
    // calloc left prev null, which is right for a new head; only the old head needs its back link
    // set.
    c->next = t->conns;
    if (t->conns != nullptr) t->conns->prev = c;
    t->conns = c;
    return 0;
}

namespace {

// The record of an entry (entries have no owner word; connections are few). O(connections).
sysm_serv_conn *conn_of(sysm_serv_handler_table *t, const msg_server_entry *e)
{
    for (sysm_serv_conn *c = t != nullptr ? t->conns : nullptr; c != nullptr; c = c->next)
        if (c->entry == e) return c;
    return nullptr;
}

}  // namespace

int sysm_serv_disconnect(msg_server *s, msg_server_entry *e, int)
{
    auto *t = static_cast<sysm_serv_handler_table *>(s->owner);
    sysm_serv_conn *c = conn_of(t, e);
    // No record means nothing to release. That also covers an entry whose record sysm_serv_finish
    // has already removed.
    if (c == nullptr) return 0;
    conn_unlink(t, c);
    // Only the record is freed here; the entry belongs to the library's caller side and is left
    // alone.
    free(c);
    return 0;
}

int sysm_serv_read(msg_server *s, msg_server_entry *e, int)
{
    sysm_serv_conn *c = conn_of(static_cast<sysm_serv_handler_table *>(s->owner), e);
    if (c == nullptr) return RESULT_ERROR;
    int rc = msg_server_entry_frame_read(e, frame_fn, c);
    // Every negative code becomes RESULT_ERROR, so the caller can't tell a refused frame from a
    // failed handler.
    return rc < 0 ? RESULT_ERROR : rc;
}

int sysm_serv_init(lib_globals *g)
{
    auto *t = static_cast<sysm_serv_handler_table *>(calloc(1, sizeof(sysm_serv_handler_table)));
    msg_server *s = msg_server_new(g);
    if (t == nullptr || s == nullptr) {
        free(t);
        msg_server_free(s);
        return -1;
    }
    t->lg = g;
    t->server = s;
    // A type needs an entry in both tables; with either one null, its frames are accepted and
    // dropped. A new type also needs SYSM_MSG_TYPE_MAX raised, as that sizes the arrays.
    t->decoders[SYSM_MSG_DHCP_CLIENT_RESULT] = sysm_serv_decode_dhcp_client_result;
    t->decoders[SYSM_MSG_DPL_NOTIFY] = sysm_serv_decode_dpl_notify;
    t->decoders[SYSM_MSG_ZTP_STOP] = sysm_serv_decode_ztp_stop;
    t->decoders[SYSM_MSG_AAA_METHOD_SET] = sysm_serv_decode_aaa_method;
    t->decoders[SYSM_MSG_USER_EXISTS] = sysm_serv_decode_user_exists;
    t->handlers[SYSM_MSG_DHCP_CLIENT_RESULT] = sysm_serv_recv_dhcp_client_info;
    t->handlers[SYSM_MSG_DPL_NOTIFY] = sysm_serv_recv_dpl_notify;
    t->handlers[SYSM_MSG_ZTP_STOP] = sysm_ztp_stop_by_user;
    t->handlers[SYSM_MSG_AAA_METHOD_SET] = sysm_serv_recv_aaa_method;
    t->handlers[SYSM_MSG_USER_EXISTS] = sysm_serv_recv_user_query;
    // The owner and callbacks are set before listening, so the first connection already finds its
    // table.
    s->owner = t;
    s->connect_cb = sysm_serv_connect;
    s->disconnect_cb = sysm_serv_disconnect;
    s->read_cb = sysm_serv_read;
    if (msg_server_listen_unix(s, SYSM_SERV_PATH, SYSM_SERV_MODE, SYSM_SERV_BACKLOG) < 0) {
        zlog_warning(g, "bind socket error: %s", strerror(errno));
        msg_server_free(s);
        free(t);
        return -1;
    }
    // Published only once the listener is up. After a failed init the pointer stays null and
    // sysm_serv_finish returns at once.
    sysm_serv = t;
    return 0;
}

void sysm_serv_finish()
{
    sysm_serv_handler_table *t = sysm_serv;
    if (t == nullptr) return;
    while (t->conns != nullptr) {
        sysm_serv_conn *c = t->conns;
        // The entry pointer is saved first because the record holding it is freed before the entry
        // is. Unlinking moves the list head on, which is what ends this loop.
        msg_server_entry *e = c->entry;
        conn_unlink(t, c);
        free(c);
        msg_server_entry_free(e);
    }
    if (t->server != nullptr) {
        if (t->server->fd >= 0) close(t->server->fd);
        // Marks the descriptor as closed before the server object is released.
        t->server->fd = -1;
        msg_server_free(t->server);
    }
    free(t);
    sysm_serv = nullptr;
}

int sysm_ifmd_recv_hw_event(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    if (conn == nullptr || conn->client == nullptr || msg == nullptr) return -1;
    sysm_hw_event_notify(conn->client->owner, static_cast<const ifmd_msg_hw_event *>(msg)->event);
    return 0;
}

int sysm_ifmd_recv_dhcp_snoop_state(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    // A missing body or missing globals leaves the stored state unchanged and still returns 0.
    if (msg != nullptr && sysm_gp != nullptr)
        sysm_gp->dhcp_snoop_state = static_cast<const ifmd_msg_u8_value *>(msg)->value;
    return 0;
}
