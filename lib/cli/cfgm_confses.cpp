// Configuration sessions: one request of the configuration daemon per call, checked, matched
// and run in the requested mode with the shell session's saved sub-mode, and answered with one
// reply carrying the handler's last print; commands of interface-range mode run per interface.
#include "lib/cli/cfgm_confses.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_range.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {

constexpr mfh_memory_type kMtypeConfsesState = 787;
constexpr mfh_memory_type kMtypeRangeArgs = 789;

// Commands another shell session may not run while one is in interface configuration.
constexpr const char *kRefusedPrefixes[] = {
    "no vlan",         "no interface",     "no policy-map",
    "no class-map",    "no channel-group", "no static-channel-group",
    "no ip dhcp pool", "no aaa group",
};

constexpr const char *kIpWarning =
    "% Warning: IP address of one or more interface removed due to enabling/disabling VRF \n";

void state_free(cfgm_confses_state *st)
{
    if (st->if_range != nullptr) list_free(st->if_range);
    if (st->vlan_range != nullptr) list_free(st->vlan_range);
    std::free(st);
}

cfgm_confses_state *state_at(vector *states, uint32_t i)
{
    auto *st = static_cast<cfgm_confses_state *>(vector_slot_get(states, i));
    if (st != nullptr) LIB_ASSERT(st->index == i);
    return st;
}

cfgm_confses_state *state_find(vector *states, uint32_t session_id)
{
    for (uint32_t i = 0; i < vector_active(states); i++) {
        cfgm_confses_state *st = state_at(states, i);
        if (st != nullptr && st->session_id == session_id) return st;
    }
    return nullptr;
}

void state_remove(vector *states, cfgm_confses_state *st)
{
    LIB_ASSERT(vector_slot_get(states, st->index) == st);
    vector_unset(states, st->index);
    state_free(st);
}

cfgm_confses_state *state_create(vector *states, uint32_t vr_id, uint32_t session_id)
{
    auto *st = static_cast<cfgm_confses_state *>(mfh_calloc(sizeof(cfgm_confses_state)));
    int at = vector_set(states, st);
    if (at < 0) {
        std::free(st);
        return nullptr;
    }
    st->index = static_cast<uint32_t>(at);
    st->vr_id = vr_id;
    st->session_id = session_id;
    return st;
}

bool refused_command(const char *str)
{
    if (str == nullptr) return false;
    size_t len = std::strlen(str);
    for (const char *p : kRefusedPrefixes) {
        size_t n = std::strlen(p);
        if (strncasecmp(p, str, n < len ? n : len) == 0) return true;
    }
    return false;
}

// Another shell session is inside a sub-mode of the same VR.
bool other_session_in_vr(vector *states, const cfgm_confses_state *self, uint32_t vr_id)
{
    for (uint32_t i = 0; i < vector_active(states); i++) {
        cfgm_confses_state *st = state_at(states, i);
        if (st != nullptr && st != self && st->session_id >= 1 && st->vr_id == vr_id) return true;
    }
    return false;
}

const cfgm_confses_state *interfering_state(vector *states, const cfgm_confses_state *self)
{
    for (uint32_t i = 0; i < vector_active(states); i++) {
        cfgm_confses_state *st = state_at(states, i);
        if (st != nullptr && st != self && st->submode_obj == self->submode_obj &&
            st->mode != CLI_MODE_INTERFACE)
            return st;
    }
    return nullptr;
}

uint8_t reply_code(int rc)
{
    switch (rc) {
        case 0:
            return CFGM_REPLY_SUCCESS;
        case CLI_HANDLER_RESULT_2:
            return CFGM_REPLY_RESULT_2;
        case CLI_HANDLER_RESULT_3:
            return CFGM_REPLY_RESULT_3;
        default:
            return CFGM_REPLY_FAILURE;
    }
}

bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// "% Command failed on interface <name>\n" and the message, after what is already in out.
void append_failure(char *out, size_t size, const char *ifname, const char *message)
{
    char *display = if_name_to_display(ifname);
    size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%% Command failed on interface %s\n%s",
                  display != nullptr ? display : ifname, message);
    std::free(display);
}

// Runs the matched command once per interface of the context's range list (see the header).
int range_execute(cfgm_line_state *s, cli_context *ctx, cli_tree *tree)
{
    cli_handler_fn fn = tree->matched->cmd->func;
    if (fn == nullptr) return 1;
    cli_command_activity_note(tree->matched->cmd);
    list *ranges = ctx->if_range;

    // Handlers may change their arguments in place: each run gets fresh copies.
    uint32_t argc = tree->argc;
    char *args[CLI_MAX_ARGS];
    for (uint32_t i = 0; i < argc; i++)
        args[i] = static_cast<char *>(mfh_malloc(kMtypeRangeArgs, std::strlen(tree->argv[i]) + 1));
    // A handler may replace or free the list (a new range, "exit"): walk a copy of it.
    uint32_t count = ranges->count;
    auto *entries = static_cast<ifmd_range_macro_member *>(
        mfh_calloc(sizeof(ifmd_range_macro_member) * (count > 0 ? count : 1)));
    uint32_t k = 0;
    for (list_node *n = ranges->head; n != nullptr && k < count; n = n->next)
        if (n->data != nullptr) entries[k++] = *static_cast<ifmd_range_macro_member *>(n->data);

    bool ip_removed = false, failed = false, missing = false;
    char fail_name[48] = "";
    char fail_text[CFGM_LINE_TEXT_MAX] = "";
    for (uint32_t e = 0; e < k && !failed && !missing; e++) {
        bool stop_after_entry = false;
        for (uint32_t n = entries[e].first; n <= entries[e].last; n++) {
            std::snprintf(fail_name, sizeof fail_name, "%s%u", entries[e].prefix, n);
            interface *ifp = if_lookup_by_name(&ctx->globals->ifm, fail_name);
            if (ifp == nullptr) {
                missing = true;
                break;
            }
            ctx->submode_obj = ifp;
            for (uint32_t i = 0; i < argc; i++) std::strcpy(args[i], tree->argv[i]);
            int rc = fn(ctx, static_cast<int>(argc), args);
            s->result = static_cast<uint32_t>(rc);
            if (ctx->if_range_flag == 0 || ctx->if_range != ranges) {
                // The command left (or replaced) the range: it ran once, for this interface.
                failed = rc != 0;
                if (failed) std::snprintf(fail_text, sizeof fail_text, "%s", s->text_area);
                e = k;
                break;
            }
            if (rc == 0) continue;
            if (starts_with(s->text_area, CFGM_RANGE_IP_REMOVED)) {
                ip_removed = true;
                stop_after_entry = true;
                continue;
            }
            failed = true;
            std::snprintf(fail_text, sizeof fail_text, "%s", s->text_area);
            break;
        }
        if (stop_after_entry) break;
    }
    for (uint32_t i = 0; i < argc; i++) std::free(args[i]);
    std::free(entries);
    if (!failed && !missing && !ip_removed) return 0;

    char reply[CFGM_LINE_TEXT_MAX] = "";
    if (failed && std::strcmp(fail_text, CFGM_RANGE_NOT_ALLOWED) == 0) {
        std::snprintf(reply, sizeof reply, "%s", CFGM_RANGE_NOT_ALLOWED);
    } else {
        if (ip_removed) std::snprintf(reply, sizeof reply, "%s", kIpWarning);
        if (failed) append_failure(reply, sizeof reply, fail_name, fail_text);
        if (missing) append_failure(reply, sizeof reply, fail_name, "% No such interface\n");
    }
    ctx->out(ctx->out_arg, "%s", reply);
    return 1;
}

// Fills the session context for a matched request.
void context_build(cfgm_line_state *s, const cfgm_line_header &h, cfgm_confses_state *st, vr *v)
{
    cli_context *ctx = &s->ctx;
    lib_globals *g = s->globals;
    ctx->cmd = g->ctree->matched->cmd;
    ctx->line = s->text_area;
    ctx->out = cfgm_line_output;
    ctx->out_arg = ctx;
    ctx->line_state = s;
    ctx->submode_obj = st->submode_obj;
    ctx->submode_val = st->submode_val;
    ctx->mode = h.mode;
    ctx->state = 0;
    ctx->privilege = h.privilege;
    ctx->tree = g->ctree;
    ctx->globals = g;
    ctx->vr = v;
    ctx->if_range = st->if_range;
    ctx->if_range_flag = st->if_range_flag;
    // The request's session id is the shell's pid; the line carries no user id.
    ctx->shell_pid = h.session_id;
    ctx->user_id = nullptr;
}

void submode_save(cfgm_confses_state *st, const cli_context *ctx)
{
    st->submode_obj = ctx->submode_obj;
    st->submode_val = ctx->submode_val;
    st->mode = ctx->mode;
}

// Runs the parsed line for the session; returns the reply code.
uint8_t run(cfgm_line_state *s, const cfgm_line_header &h, cfgm_confses_state *st, vr *v)
{
    lib_globals *g = s->globals;
    cli_tree *tree = g->ctree;
    cli_context *ctx = &s->ctx;
    context_build(s, h, st, v);

    if (refused_command(ctx->cmd != nullptr ? ctx->cmd->str : nullptr) &&
        other_session_in_vr(s->states, st, h.vr_id)) {
        cfgm_line_text_set(s,
                           "%%Error. Command is prohibited when other users are in interface "
                           "configuration mode\n");
        ctx->if_range = nullptr;
        return CFGM_REPLY_FAILURE;
    }

    g->vr_in_cxt = v;
    int rc;
    if (ctx->if_range_flag == 1 && ctx->if_range != nullptr) {
        s->in_range = 1;
        rc = range_execute(s, ctx, tree);
        s->in_range = 0;
    } else {
        rc = cli_execute(tree, ctx);
    }
    if (s->pending == CFGM_PENDING_ANSWERED) {  // marked pending, then answered at once
        rc = s->pending_rc;
        s->pending = CFGM_PENDING_NONE;
        s->pending_token = 0;
    }
    s->result = static_cast<uint32_t>(rc);

    // The context's range list is the one that counts: handlers replace and free it.
    st->if_range = ctx->if_range;
    st->if_range_flag = ctx->if_range_flag;
    ctx->if_range = nullptr;
    if (s->pending == CFGM_PENDING_MARKED) return CFGM_REPLY_SUCCESS;  // the reply says
    if (rc == 0) submode_save(st, ctx);
    return reply_code(rc);
}

// The end of a request that ran: the session's state is kept only inside a sub-mode and not on
// an object another session holds outside interface mode; then the reply.
int request_end(cfgm_line_state *s, cfgm_confses_state *st)
{
    if (st->submode_obj == nullptr) {
        state_remove(s->states, st);
    } else if (const cfgm_confses_state *other = interfering_state(s->states, st)) {
        uint32_t pid = other->session_id;
        state_remove(s->states, st);
        if (s->cmd == CFGM_REPLY_SUCCESS)
            cfgm_line_printf(s, "%% Interfering with CFGMSH session - pid:%d\n",
                             static_cast<int>(pid));
    }
    return cfgm_line_send_reply(s);
}

// A shell session ended: its state goes, and so does any configuration lock it held (whatever
// mode it was in: a shell that went away in configuration mode said no "end").
void session_end(cfgm_line_state *s, uint32_t session_id)
{
    cfgm_confses_state_drop(s->states, session_id);
    vr_host_config_session_end(s->globals, &s->ctx, session_id);
}

// Hands on the requests that waited behind a pending reply, once it is out.
int pending_resume(thread *t)
{
    auto *s = static_cast<cfgm_line_state *>(t->arg);
    s->t_resume = nullptr;
    msg_client *c = s->client;
    if (c == nullptr || c->fd < 0 || !msg_client_read_held(c)) return 0;
    if (msg_client_read_release(c, cfgm_confses_request, s) < 0 && c->fd >= 0) msg_client_reset(c);
    return 0;
}

}  // namespace

bool cfgm_confses_saved_line(const cli_context *ctx)
{
    return ctx != nullptr && ctx->shell_pid == 0;
}

int cfgm_line_output(void *arg, const char *format, ...)
{
    auto *ctx = static_cast<cli_context *>(arg);
    if (ctx == nullptr || ctx->line_state == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    int n = cfgm_line_text_vset(ctx->line_state, format, ap);
    va_end(ap);
    return n;
}

void cfgm_confses_state_drop(vector *states, uint32_t session_id)
{
    if (states == nullptr) return;
    cfgm_confses_state *st = state_find(states, session_id);
    if (st != nullptr) state_remove(states, st);
}

cfgm_confses_state *cfgm_confses_state_of(cli_context *ctx)
{
    cfgm_line_state *s = ctx != nullptr ? ctx->line_state : nullptr;
    if (s == nullptr || s->states == nullptr) return nullptr;
    return state_find(s->states, s->session_id);
}

void cfgm_confses_if_deleted(if_master *ifm, interface *ifp)
{
    cfgm_line_state *s = ifm != nullptr ? cfgm_line_state_get(ifm->owner) : nullptr;
    if (s == nullptr) return;
    // Only pointers are cleared: the state of the running command may be in use by the caller.
    if (s->ctx.submode_obj == ifp) s->ctx.submode_obj = nullptr;
    if (s->states == nullptr) return;
    for (uint32_t i = 0; i < vector_active(s->states); i++) {
        cfgm_confses_state *st = state_at(s->states, i);
        if (st != nullptr && st->submode_obj == ifp) st->submode_obj = nullptr;
    }
}

void cfgm_confses_obj_deleted(lib_globals *g, const void *obj)
{
    cfgm_line_state *s = g != nullptr ? cfgm_line_state_get(g) : nullptr;
    if (s == nullptr || obj == nullptr) return;
    if (s->ctx.submode_obj == obj) s->ctx.submode_obj = nullptr;
    if (s->states == nullptr) return;
    for (uint32_t i = 0; i < vector_active(s->states); i++) {
        cfgm_confses_state *st = state_at(s->states, i);
        if (st != nullptr && st->submode_obj == obj) st->submode_obj = nullptr;
    }
}

void cfgm_confses_states_free(vector *states)
{
    if (states == nullptr) return;
    for (uint32_t i = 0; i < vector_active(states); i++) {
        cfgm_confses_state *st = state_at(states, i);
        if (st != nullptr) state_remove(states, st);
    }
}

int cfgm_confses_save(msg_client *c, msg_server_entry *, int)
{
    int rc = msg_client_frame_read(c, cfgm_confses_request, c->owner);
    if (c->fd < 0) return 0;  // a command took the line down already
    return rc < 0 ? -1 : 0;
}

int cfgm_confses_request(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *s = static_cast<cfgm_line_state *>(arg);
    lib_globals *g = s->globals;
    // The line's reassembler bounded length to [36, 36 + 621].
    cfgm_line_header h;
    cfgm_line_header_decode(frame, &h);
    uint32_t text_len = length - CFGM_LINE_HEADER_SIZE;
    std::memcpy(s->text_area, frame + CFGM_LINE_HEADER_SIZE, text_len);
    // NUL-terminated within the area even when the peer filled it.
    s->text_area[text_len < CFGM_LINE_TEXT_MAX ? text_len : CFGM_LINE_TEXT_MAX - 1] = '\0';
    s->text = s->text_area;
    s->total_len = h.total_len;
    s->code = h.code;
    s->modules = h.modules;
    s->cmd = h.cmd;
    s->mode = h.mode;
    s->privilege = h.privilege;
    s->vr_id = h.vr_id;
    s->second_id = h.second_id;
    s->session_id = h.session_id;
    s->result = h.result;
    if (!module_bitmap_test(&h.modules, g->module_id)) return -1;

    vr *v = vr_lookup_by_id(g, h.vr_id);
    s->line_vr = v;
    if (h.cmd == CFGM_LINE_CMD_END_SESSION) {  // whether its VR is still there or not
        session_end(s, h.session_id);
        return 0;
    }
    if (v == nullptr) {
        cfgm_confses_state_drop(s->states, h.session_id);
        s->cmd = CFGM_REPLY_SUCCESS;
        return cfgm_line_send_reply(s);
    }
    if (h.cmd == CFGM_LINE_CMD_CONFIG_DONE) {
        vr_host_get(v)->flags |= VR_HOST_FLAG_CONFIG_DONE;
        session_end(s, h.session_id);  // the start-up configuration's session
        g->vr_in_cxt = v;
        if (s->load_finished_hook != nullptr) s->load_finished_hook(g);
        cfgm_config_read_done_poll_arm(s);
        return 0;
    }
    if (h.cmd != CFGM_LINE_CMD_EXECUTE && h.cmd != CFGM_LINE_CMD_EXECUTE2) {
        cfgm_line_printf(s, "%% Invalid input\n");
        return cfgm_line_send_reply(s);
    }

    cfgm_confses_state *st = state_find(s->states, h.session_id);
    if (st == nullptr) st = state_create(s->states, h.vr_id, h.session_id);
    if (st == nullptr) {
        cfgm_line_printf(s, "%% Cannot retrieve/install config session state\n");
        return cfgm_line_send_reply(s);
    }

    cli_tree *tree = g->ctree;
    // Text after a NUL would be lost without a word: such a line matches nothing, as a line
    // break inside an argument does (NULs that only pad the text are fine).
    const auto *text = reinterpret_cast<const char *>(frame + CFGM_LINE_HEADER_SIZE);
    size_t used = strnlen(text, text_len);
    bool text_after_nul = false;
    for (size_t i = used; i < text_len && !text_after_nul; i++) text_after_nul = text[i] != '\0';
    int parsed = text_after_nul ? int(CLI_PARSE_NO_MATCH)
                                : cli_parse(tree, h.mode, h.privilege, s->text_area);
    if (parsed == CLI_PARSE_NO_MATCH) {
        cfgm_line_text_set(s, "%% No such command\n");  // the reply keeps the command code
    } else if (parsed != CLI_PARSE_OK) {
        s->cmd = CFGM_REPLY_FAILURE;
    } else {
        s->cmd = run(s, h, st, v);
    }
    cli_args_free(tree);
    if (s->pending == CFGM_PENDING_MARKED) {
        // Answered later: nothing more is read from the line until then.
        s->pending = CFGM_PENDING_WAITING;
        s->pending_header = h;
        msg_client_read_hold(s->client);
        return 0;
    }
    return request_end(s, st);
}

uint32_t cfgm_confses_pending(cli_context *ctx)
{
    static uint32_t last_token;  // process-wide: a token never matches another line's request
    cfgm_line_state *s = ctx != nullptr ? ctx->line_state : nullptr;
    if (s == nullptr || ctx != &s->ctx || s->in_range || s->pending != CFGM_PENDING_NONE ||
        s->client == nullptr || s->client->fd < 0)
        return 0;
    if (++last_token == 0) ++last_token;
    s->pending = CFGM_PENDING_MARKED;
    s->pending_token = last_token;
    return last_token;
}

cli_context *cfgm_confses_pending_context(lib_globals *g, uint32_t token)
{
    cfgm_line_state *s = cfgm_line_state_get(g);
    if (s == nullptr || token == 0 || s->pending_token != token) return nullptr;
    return &s->ctx;
}

int cfgm_confses_pending_reply(lib_globals *g, uint32_t token, int rc)
{
    cfgm_line_state *s = cfgm_line_state_get(g);
    if (s == nullptr || token == 0 || s->pending_token != token) return -1;
    if (s->pending == CFGM_PENDING_MARKED) {  // from inside the handler: the request ends as usual
        s->pending = CFGM_PENDING_ANSWERED;
        s->pending_rc = rc;
        return 0;
    }
    if (s->pending != CFGM_PENDING_WAITING) return -1;
    s->pending = CFGM_PENDING_NONE;
    s->pending_token = 0;
    // The reply echoes the request's header, whatever the line state was used for meanwhile.
    const cfgm_line_header &h = s->pending_header;
    s->code = h.code;
    s->modules = h.modules;
    s->mode = h.mode;
    s->privilege = h.privilege;
    s->vr_id = h.vr_id;
    s->second_id = h.second_id;
    s->session_id = h.session_id;
    s->result = static_cast<uint32_t>(rc);
    s->cmd = reply_code(rc);
    cfgm_confses_state *st = state_find(s->states, h.session_id);
    if (st != nullptr && rc == 0) submode_save(st, &s->ctx);
    int w = st != nullptr ? request_end(s, st) : cfgm_line_send_reply(s);
    if (w < 0) {
        msg_client_reset(s->client);
        return -1;
    }
    if (s->t_resume == nullptr) s->t_resume = thread_add_timer_timeval(g, pending_resume, s, 0, 0);
    return 0;
}
