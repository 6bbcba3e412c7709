// The data-plane link: channel set-up and registration, synchronous requests on the command
// channel, and the two readers (blocking for the command channel, whole-message for the others).
#include "lib/hal/hallink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/wire.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_if_msg.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"

hallink hallink_listen = {nullptr, 0, "hallink-listen", "/tmp/.dpl_async", HALLINK_CHANNEL_EVENT};
hallink hallink_cmd = {nullptr, 0, "hallink-cmd", "/tmp/.dpl_cmd", HALLINK_CHANNEL_CMD};
hallink hallink_async_cmd = {nullptr, 0, "hallink-async-cmd", "/tmp/.dpl_async_cmd",
                             HALLINK_CHANNEL_ASYNC_CMD};
lib_globals *hallink_owner = nullptr;
hal_if_update_hook_fn hal_if_update_hook = nullptr;

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines

bool valid_length(uint32_t length)
{
    return length >= HAL_NLMSG_HDRLEN && length <= HAL_RECV_BUF_SIZE;
}

void msg_view(const uint8_t *data, hal_msg *m)
{
    hal_nlmsghdr_decode(data, &m->hdr);
    m->data = data;
    m->body = data + HAL_NLMSG_HDRLEN;
    m->body_len = m->hdr.length - HAL_NLMSG_HDRLEN;
}

// What one message does to a reader. Returns true when it ends a synchronous read, with the
// reader's result in *result. With match set, only messages carrying seq count.
bool handle_msg(const hallink *link, const hal_msg *m, bool match, uint32_t seq,
                hal_filter_fn filter, void *arg, int *result)
{
    uint16_t f = m->hdr.flags;
    if ((f & HAL_NLM_F_REQUEST) && (f & (HAL_NLM_F_ASYNC | HAL_NLM_F_MULTI)))
        hal_release_bulk_buffer(m->hdr.seq);
    if (match && m->hdr.seq != seq) return false;  // stale: an earlier request's answer
    if (m->hdr.type == HAL_NLMSG_DONE) {
        *result = 0;
        return true;
    }
    if (m->hdr.type == HAL_NLMSG_ERROR) {
        if (m->hdr.length < HAL_NLMSGERR_LEN) {
            if constexpr (kHallinkDebug)
                zlog_error(hallink_owner, "%s error: message truncated", link->name);
            *result = -1;
            return true;
        }
        *result = wire_reader(m->body, 4).s32();
        if constexpr (kHallinkDebug)
            if (*result != 0)
                zlog_error(hallink_owner, "%s error: %s, type=%u, seq=%u, pid=%d", link->name,
                           strerror(-*result), m->hdr.type, m->hdr.seq,
                           static_cast<int>(m->hdr.pid));
        return true;
    }
    void *x = (f & (HAL_NLM_F_MULTI | HAL_NLM_F_ASYNC)) ? const_cast<uint8_t *>(m->body) : arg;
    int r = filter ? filter(m, x) : 0;
    if constexpr (kHallinkDebug)
        if (r < 0) zlog_error(hallink_owner, "%s filter function error", link->name);
    (void)r;
    return false;
}

void stream_failed(hallink *link)
{
    if (link->client != nullptr) msg_client_reset(link->client);
}

// The blocking reader behind hal_parse_info and hallink_talk.
int parse_blocking(hallink *link, bool match, uint32_t seq, hal_filter_fn filter, void *arg)
{
    if (link == nullptr || link->client == nullptr || link->client->fd < 0) return -1;
    uint8_t buf[HAL_RECV_BUF_SIZE];
    for (;;) {
        int fd = link->client->fd;
        int n = pal_sock_readn(fd, buf, HAL_NLMSG_HDRLEN);
        if (n != static_cast<int>(HAL_NLMSG_HDRLEN)) {
            if constexpr (kHallinkDebug)
                if (n >= 0) zlog_info(hallink_owner, "%s EOF", link->name);
            stream_failed(link);
            return -1;
        }
        uint32_t length = hal_msg_length(buf);
        if (!valid_length(length)) {
            stream_failed(link);
            return -1;
        }
        uint32_t rest = hal_msg_space(length) - HAL_NLMSG_HDRLEN;
        if (rest != 0 &&
            pal_sock_readn(fd, buf + HAL_NLMSG_HDRLEN, rest) != static_cast<int>(rest)) {
            stream_failed(link);
            return -1;
        }
        hal_msg m;
        msg_view(buf, &m);
        int result = 0;
        if (handle_msg(link, &m, match, seq, filter, arg, &result)) return result;
        if (link->client == nullptr || link->client->fd < 0) return -1;  // closed by the filter
    }
}

int write_all(int fd, const uint8_t *p, size_t n)
{
    return pal_sock_writen(fd, p, n) == static_cast<int>(n) ? 0 : -1;
}

int disconnect_cb(msg_client *c, msg_server_entry *, int)
{
    msg_client_close(c);
    return 0;
}

}  // namespace

uint32_t hallink_cmd_seq_next()
{
    return ++hallink_cmd.seq;
}

uint32_t hallink_async_seq_next()
{
    uint32_t s = (hallink_async_cmd.seq + 1) & 0x7FFFFFFFu;
    hallink_async_cmd.seq = s == 0 ? 1 : s;
    return hallink_async_cmd.seq;
}

int hallink_client_open(lib_globals *g, hallink *link, uint32_t mode)
{
    if (link != &hallink_listen && link != &hallink_cmd && link != &hallink_async_cmd) return -1;
    if (link->client != nullptr) {
        msg_client_free(link->client);
        link->client = nullptr;
    }
    msg_client *c = msg_client_new(g, mode);
    if (c == nullptr) return -1;
    msg_client_set_path(c, link->path);
    c->connect_cb = hallink_on_connect;
    c->disconnect_cb = disconnect_cb;
    if (mode == MSG_CLIENT_READ_NORMAL || mode == MSG_CLIENT_READ_HIGH) {
        c->read_cb = hallink_async_read;
        c->buf = mfh_calloc(sizeof(hallink_rx));
    }
    c->owner = link;
    link->client = c;
    return msg_client_connect(c);
}

int hallink_on_connect(msg_client *c, msg_server_entry *, int fd)
{
    auto *link = static_cast<hallink *>(c->owner);
    if (link == nullptr) return RESULT_ERROR;
    // Only the command channel may block, and only for its own request.
    bool sync = link->channel == HALLINK_CHANNEL_CMD;
    pal_sock_set_nonblocking(fd, sync ? 0 : 1);
    if (!sync) {
        if (c->buf != nullptr) static_cast<hallink_rx *>(c->buf)->have = 0;
        msg_client_read_start(c);
    }
    uint32_t module = c->globals ? c->globals->module_id : 0;
    uint8_t reg[HAL_REGISTER_MSG_LEN];
    hallink_register_msg_encode(reg, hal_sock_proto_id(module, link->channel));
    return write_all(fd, reg, sizeof reg) == 0 ? 0 : RESULT_ERROR;
}

int hallink_start(lib_globals *g)
{
    hallink_owner = g;
    hallink_client_open(g, &hallink_listen, MSG_CLIENT_READ_NORMAL);
    hallink_client_open(g, &hallink_cmd, MSG_CLIENT_READ_NONE);
    hallink_client_open(g, &hallink_async_cmd, MSG_CLIENT_READ_HIGH);
    memset(hal_async_hooks, 0, sizeof hal_async_hooks);
    return hal_async_buffer_init();
}

void hallink_finish()
{
    for (hallink *link : {&hallink_listen, &hallink_cmd, &hallink_async_cmd}) {
        if (link->client != nullptr) msg_client_free(link->client);
        link->client = nullptr;
        link->seq = 0;
    }
    hal_bulk_buffer_finish();
    hal_async_buffer_finish();
    hallink_owner = nullptr;
}

int hallink_talk(uint8_t *msg, size_t size, hal_filter_fn cb, void *arg)
{
    msg_client *c = hallink_cmd.client;
    if (msg == nullptr || size < HAL_NLMSG_HDRLEN || c == nullptr || c->fd < 0) return -1;
    uint32_t length = hal_msg_length(msg);
    uint32_t space = hal_msg_space(length);
    if (length < HAL_NLMSG_HDRLEN || space > size) return -1;
    hal_msg_set_flags(msg, hal_msg_flags(msg) | HAL_NLM_F_ACK);
    memset(msg + length, 0, space - length);
    uint32_t seq = hal_msg_seq(msg);
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "hallink_talk: %s type %u, seq=%u", hallink_cmd.name,
                  hal_msg_type(msg), seq);
    if (write_all(c->fd, msg, space) < 0) {
        if constexpr (kHallinkDebug)
            zlog_error(hallink_owner, "hallink_talk send() error: %s", strerror(errno));
        return -1;
    }
    return parse_blocking(&hallink_cmd, true, seq, cb ? cb : hallink_reply_result, arg);
}

int hallink_reply_result(const hal_msg *msg, void *)
{
    if (msg == nullptr || msg->body_len < 4) return -1;
    return wire_reader(msg->body, 4).s32();
}

int hal_parse_info(hallink *link, hal_filter_fn filter, void *arg)
{
    return parse_blocking(link, false, 0, filter, arg);
}

int hallink_async_read(msg_client *c, msg_server_entry *, int fd)
{
    auto *link = static_cast<hallink *>(c->owner);
    auto *rx = static_cast<hallink_rx *>(c->buf);
    if (link == nullptr || rx == nullptr) return -1;
    ssize_t n = read(fd, rx->data + rx->have, sizeof rx->data - rx->have);
    if (n == 0) {
        if constexpr (kHallinkDebug) zlog_info(hallink_owner, "%s EOF", link->name);
        return -1;
    }
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    rx->have += static_cast<uint32_t>(n);

    uint32_t pos = 0;
    while (rx->have - pos >= HAL_NLMSG_HDRLEN) {
        uint32_t length = hal_msg_length(rx->data + pos);
        if (!valid_length(length)) return -1;  // the stream cannot be resynchronised
        uint32_t space = hal_msg_space(length);
        if (rx->have - pos < space) break;  // the rest arrives later
        hal_msg m;
        msg_view(rx->data + pos, &m);
        int ignored;
        handle_msg(link, &m, false, 0, hal_async_dispatch, nullptr, &ignored);
        pos += space;
    }
    if (pos != 0) {
        memmove(rx->data, rx->data + pos, rx->have - pos);
        rx->have -= pos;
    }
    return 0;
}

int hal_if_get_by_name(const char *name)
{
    uint8_t buf[60];
    hal_nlmsghdr h = {sizeof buf, DPL_MSG_IF_GET, HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST,
                      hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(buf, &h);
    wire_writer w(buf + HAL_NLMSG_HDRLEN, sizeof buf - HAL_NLMSG_HDRLEN);
    w.string(name, 40);
    w.zeros(4);
    int r = hallink_talk(buf, sizeof buf, hallink_if_info_reply, nullptr);
    return r < 1 ? r : 0;
}

int hallink_if_info_reply(const hal_msg *msg, void *)
{
    if (msg == nullptr) return -1;
    // The record is local: the second argument is the body itself for multi-part replies.
    hal_msg_if rec{};
    int r = hal_msg_decode_if(msg->body, msg->body_len, &rec);
    if (r < 0) return r;
    int result = -1;
    if (msg->hdr.type == DPL_MSG_IF_INFO) {
        result = 0;
    } else if (msg->hdr.type == DPL_MSG_IF_UPDATE) {
        hal_if_update_notify(&rec);
        result = 0;
    }
    hal_msg_if_free(&rec);
    return result;
}

int hal_if_update_notify(const hal_msg_if *rec)
{
    if (rec == nullptr || hallink_owner == nullptr) return 0;
    interface *ifp = if_lookup_by_index(&hallink_owner->ifm, rec->ifindex);
    if (ifp != nullptr && hal_if_update_hook != nullptr) hal_if_update_hook(ifp, 1);
    return 0;
}

int hal_syslog_host_update(uint32_t addr, uint16_t port, uint8_t add)
{
    uint8_t buf[32];
    hal_nlmsghdr h = {sizeof buf, DPL_MSG_SYSLOG_HOST_UPDATE,
                      HAL_NLM_F_DEFAULT | HAL_NLM_F_ACK | HAL_NLM_F_REQUEST, hallink_cmd_seq_next(),
                      0};
    hal_nlmsghdr_encode(buf, &h);
    wire_writer w(buf + HAL_NLMSG_HDRLEN, sizeof buf - HAL_NLMSG_HDRLEN);
    w.bytes(&addr, 4);  // already in network byte order
    w.u16(port);
    w.u8(add);
    w.u8(0);
    w.zeros(8);
    return hallink_talk(buf, sizeof buf, nullptr, nullptr);
}
