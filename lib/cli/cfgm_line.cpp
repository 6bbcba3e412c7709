// The configuration-daemon line: set-up, connect with its greeting, disconnect and retry, reply
// encoding, the VR configuration request and the poll for the configuration-read-done marker.
#include "lib/cli/cfgm_line.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/wire.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/vector.h"
#include "lib/msg/msg_client.h"
#include "lib/net/lib_printf.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace {

constexpr uint32_t kStateSlots = 4;
constexpr uint32_t kModuleTrill = 33;  // starts its line from a timer
// Frames of the line: the total length leads the header; at most the header and a full text.
constexpr msg_frame_format kFrameFormat = {CFGM_LINE_HEADER_SIZE, 0, 2,
                                           CFGM_LINE_HEADER_SIZE + CFGM_LINE_TEXT_MAX};

// Takes the slot by reference so that it ends up null: the arm functions read a non-null slot as a
// timer still pending and would otherwise never arm again.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Snapshot of the message fields in the state. Whatever the caller has not set since the last
// message is carried over, which is how a reply repeats the request's ids.
cfgm_line_header header_of(const cfgm_line_state *s)
{
    cfgm_line_header h{};
    h.total_len = s->total_len;
    h.code = s->code;
    h.modules = s->modules;
    h.cmd = s->cmd;
    h.mode = s->mode;
    h.privilege = s->privilege;
    h.vr_id = s->vr_id;
    h.second_id = s->second_id;
    h.session_id = s->session_id;
    h.result = s->result;
    return h;
}

// Writes all of buf as one record; 0, or -1 when it could not all go out.
int write_all(int fd, const uint8_t *buf, size_t n)
{
    if (fd < 0) return -1;
    // A short write counts as failure too, since the peer finds the next record by total_len and
    // would lose its place after a partial one.
    return pal_sock_writen(fd, buf, n) == static_cast<int>(n) ? 0 : -1;
}

int start_timer(thread *t)
{
    auto *s = static_cast<cfgm_line_state *>(t->arg);
    // The timer has fired, so its slot is emptied first; cfgm_line_start arms a retry only when
    // the slot is null.
    s->t_retry = nullptr;
    cfgm_line_start(s);
    return 0;
}

}  // namespace

void cfgm_line_header_encode(const cfgm_line_header *h, uint8_t *out)
{
    // Field order and widths must mirror cfgm_line_header_decode. The fields besides the module
    // words take 24 bytes, which leaves 12 of the 36 for the bitmap.
    wire_writer w(out, CFGM_LINE_HEADER_SIZE);
    w.u16(h->total_len);
    w.u16(h->code);
    for (uint32_t word : h->modules.bits) w.u32(word);
    w.u8(h->cmd);
    w.u16(h->mode);
    w.u8(h->privilege);
    w.u32(h->vr_id);
    w.u32(h->second_id);
    w.u32(h->session_id);
    w.u32(h->result);
}

void cfgm_line_header_decode(const uint8_t *in, cfgm_line_header *h)
{
    wire_reader r(in, CFGM_LINE_HEADER_SIZE);
    h->total_len = r.u16();
    h->code = r.u16();
    for (uint32_t &word : h->modules.bits) word = r.u32();
    h->cmd = r.u8();
    h->mode = r.u16();
    h->privilege = r.u8();
    h->vr_id = r.u32();
    h->second_id = r.u32();
    h->session_id = r.u32();
    h->result = r.u32();
}

cfgm_line_state *cfgm_line_state_get(const lib_globals *g)
{
    if (g == nullptr || g->cfgm_client == nullptr) return nullptr;
    return static_cast<cfgm_line_state *>(g->cfgm_client->owner);
}

int cfgm_line_init(lib_globals *g)
{
    if (g == nullptr) return RESULT_ERROR;
    // A second call is harmless: the existing line stays and the result is still 0.
    if (g->module_id == MODULE_ID_CFGM || g->cfgm_client != nullptr) return 0;
    g->vr_config_request_hook = cfgm_line_request_vr_config;

    auto *s = static_cast<cfgm_line_state *>(mfh_calloc(sizeof(cfgm_line_state)));
    s->globals = g;
    // Zero is a valid descriptor, so "down" has to be -1; write_all and
    // cfgm_line_request_vr_config both test for a negative value.
    s->fd = -1;
    s->text = s->text_area;
    s->retry_interval = CFGM_LINE_RETRY_SECONDS;
    msg_client *c = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
    msg_client_set_path(c, CFGM_LINE_PATH);
    msg_client_frame_init(c, &kFrameFormat);
    c->connect_cb = cfgm_line_on_connect;
    c->disconnect_cb = cfgm_line_on_disconnect;
    c->read_cb = cfgm_confses_save;
    // Must be set before the first connect below, because the connect and disconnect callbacks
    // reach the state only through owner.
    c->owner = s;
    s->client = c;
    g->cfgm_client = c;
    s->states = vector_init(kStateSlots);
    g->ifm.delete_watch = cfgm_confses_if_deleted;

    if (g->module_id == kModuleTrill)
        s->t_retry = thread_add_timer(g, start_timer, s, 0);  // the slot lets finish cancel it
    else
        cfgm_line_start(s);
    return 0;
}

void cfgm_line_finish(lib_globals *g)
{
    cfgm_line_state *s = cfgm_line_state_get(g);
    if (s == nullptr) return;
    // The timers carry s as their argument, so they go before anything is freed; s itself is freed
    // last.
    cancel(s->t_retry);
    cancel(s->t_poll);
    cancel(s->t_resume);
    // Removed only while it is still this line's function, so a watch installed later by other
    // code survives. The VR request hook below is treated the same way.
    if (g->ifm.delete_watch == cfgm_confses_if_deleted) g->ifm.delete_watch = nullptr;
    msg_client_free(s->client);
    g->cfgm_client = nullptr;
    cfgm_confses_states_free(s->states);
    vector_free(s->states);
    if (g->vr_config_request_hook == cfgm_line_request_vr_config)
        g->vr_config_request_hook = nullptr;
    std::free(s);
}

void cfgm_line_start(cfgm_line_state *s)
{
    if (s == nullptr || s->client == nullptr) return;
    if (msg_client_connect(s->client) < 0 && s->t_retry == nullptr) cfgm_line_retry_timer_add(s);
}

int cfgm_line_retry(thread *t)
{
    auto *s = static_cast<cfgm_line_state *>(t->arg);
    // Left set, this would make cfgm_line_start believe a retry is pending, and one more failed
    // connect would end the reconnecting.
    s->t_retry = nullptr;
    cfgm_line_start(s);
    return 0;
}

void cfgm_line_retry_timer_add(cfgm_line_state *s)
{
    if (s->t_retry != nullptr) return;
    s->t_retry =
        thread_add_timer(s->globals, cfgm_line_retry, s, static_cast<int32_t>(s->retry_interval));
}

int cfgm_line_on_connect(msg_client *c, msg_server_entry *, int fd)
{
    auto *s = static_cast<cfgm_line_state *>(c->owner);
    lib_globals *g = c->globals;
    // Only root or our own uid may play the configuration daemon.
    if (!pal_peer_cred_check(fd, nullptr, nullptr)) {
        msg_client_reset(c);
        return -1;
    }
    s->fd = fd;
    s->globals = g;
    module_bitmap_from_id(&s->modules, g->module_id);
    s->text_area[0] = '\0';
    s->text = s->text_area;
    s->session_id = 0;
    s->vr_id = 0;
    s->cmd = CFGM_LINE_CMD_CONNECT;
    // The greeting is a bare header of 36 bytes without text.
    s->total_len = CFGM_LINE_HEADER_SIZE;
    s->line_vr = vr_lookup_by_id(g, 0);
    cfgm_line_header h = header_of(s);
    cfgm_line_header_encode(&h, s->header);
    if (write_all(fd, s->header, CFGM_LINE_HEADER_SIZE) < 0) {
        msg_client_reset(c);
        return -1;
    }
    msg_client_read_start(c);
    // Set only once the greeting is out, so disconnected_hook does not run for a connection that
    // failed before this point.
    s->connected = 1;
    return 0;
}

int cfgm_line_on_disconnect(msg_client *c, msg_server_entry *, int)
{
    auto *s = static_cast<cfgm_line_state *>(c->owner);
    msg_client_close(c);
    // A reply still pending belongs to the connection that asked: its completion is dropped.
    s->pending = CFGM_PENDING_NONE;
    // Tokens handed out are never 0, so a late completion cannot match this value.
    s->pending_token = 0;
    cancel(s->t_resume);
    // Empties the vector but keeps it for the next connection; only cfgm_line_finish frees the
    // vector itself.
    cfgm_confses_states_free(s->states);
    // Every shell session the line served is gone with it, and their configuration locks.
    vr_host_config_context_end(s->globals, &s->ctx);
    if (s->connected && s->disconnected_hook != nullptr) s->disconnected_hook(s->globals);
    s->connected = 0;
    s->fd = -1;
    s->vr_id = 0;
    s->session_id = 0;
    s->line_vr = vr_lookup_by_id(s->globals, 0);
    cfgm_line_retry_timer_add(s);
    return 0;
}

// Sends the state's fields as they stand, so cmd must already hold the reply code and the ids
// those of the request being answered.
int cfgm_line_send_reply(cfgm_line_state *s)
{
    s->text = s->text_area;
    size_t len = strnlen(s->text_area, CFGM_LINE_TEXT_MAX - 1);
    s->text_area[len] = '\0';
    // The NUL is counted only when there is text: "ok" gives 36 + 2 + 1 = 39, an empty text 36.
    // The longest text, 620 characters, gives 657, exactly the frame maximum and the size of buf.
    s->total_len =
        static_cast<uint16_t>(len > 0 ? CFGM_LINE_HEADER_SIZE + len + 1 : CFGM_LINE_HEADER_SIZE);
    uint8_t buf[CFGM_LINE_HEADER_SIZE + CFGM_LINE_TEXT_MAX];
    cfgm_line_header h = header_of(s);
    cfgm_line_header_encode(&h, s->header);
    std::memcpy(buf, s->header, CFGM_LINE_HEADER_SIZE);
    std::memcpy(buf + CFGM_LINE_HEADER_SIZE, s->text_area, s->total_len - CFGM_LINE_HEADER_SIZE);
    return write_all(s->fd, buf, s->total_len);
}

int cfgm_line_text_vset(cfgm_line_state *s, const char *format, va_list ap)
{
    // Formatted apart first: the arguments may point into the text area itself.
    char text[CFGM_LINE_TEXT_MAX];
    int n = lib_vsnprintf(text, sizeof text, format, ap);
    // A formatting failure leaves an empty text, so the reply shrinks to its header.
    if (n < 0) text[0] = '\0';
    std::memcpy(s->text_area, text, sizeof text);
    s->text = s->text_area;
    return n;
}

void cfgm_line_printf(cfgm_line_state *s, const char *format, ...)
{
    // Overwrites the request's command, which shares this field; a caller that still needs the
    // command must read it before printing.
    s->cmd = CFGM_REPLY_FAILURE;
    va_list ap;
    va_start(ap, format);
    cfgm_line_text_vset(s, format, ap);
    va_end(ap);
}

int cfgm_line_text_set(cfgm_line_state *s, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = cfgm_line_text_vset(s, format, ap);
    va_end(ap);
    return n;
}

int cfgm_line_request_vr_config(vr *v)
{
    cfgm_line_state *s = v != nullptr ? cfgm_line_state_get(v->owner) : nullptr;
    if (s == nullptr || s->fd < 0) return -1;
    // Works on a copy, so a request sent while a command is being handled does not disturb the
    // fields its reply will be built from.
    cfgm_line_header h = header_of(s);
    h.total_len = CFGM_LINE_HEADER_SIZE;
    h.cmd = CFGM_LINE_CMD_VR_CONFIG_REQUEST;
    h.mode = CONFIG_MODE;
    h.vr_id = v->id;
    uint8_t buf[CFGM_LINE_HEADER_SIZE];
    cfgm_line_header_encode(&h, buf);
    return write_all(s->fd, buf, sizeof buf);
}

int cfgm_config_read_done_poll(thread *t)
{
    auto *s = static_cast<cfgm_line_state *>(t->arg);
    if (s == nullptr) return RESULT_ERROR;
    // Emptied before the marker is tried, since the arm call below does nothing while the slot is
    // set.
    s->t_poll = nullptr;
    if (s->client == nullptr) return -1;
    std::string path = pal_sysroot(CFGM_CONFIG_READ_DONE_PATH);
    int fd = pal_control_file_open(path.c_str());
    if (fd < 0) {
        // Tries again in a second, for as long as the marker cannot be opened. Once it is found
        // the poll is not armed again.
        cfgm_config_read_done_poll_arm(s);
        return 0;
    }
    fsync(fd);
    close(fd);
    // Set before the hook runs, so the hook already sees the configuration as read.
    s->globals->config_read_done = 1;
    if (s->read_done_hook != nullptr) s->read_done_hook(s->globals);
    return 0;
}

void cfgm_config_read_done_poll_arm(cfgm_line_state *s)
{
    if (s->t_poll == nullptr)
        s->t_poll = thread_add_timer(s->globals, cfgm_config_read_done_poll, s, 1);
}
