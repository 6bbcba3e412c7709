// Show sockets: show_server_init with its single-instance check and listener, and the reader
// of one show request, which runs the line and leaves the session open until its output is sent.
#include "lib/cli/show_session.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_output.h"
#include "lib/cli/config_show.h"
#include "lib/cli/host_cmd.h"
#include "lib/cli/log_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/msg/show_server.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"
#include "platform/runner.h"
#include "platform/sysroot.h"

namespace {

constexpr uint32_t kRegistrySlots = 8;

// ---- request ----

// The session whose command runs now: only its handler may defer its answer.
show_session *running = nullptr;

void session_release(void *arg)
{
    auto *ss = static_cast<show_session *>(arg);
    if (ss->t_answer != nullptr) thread_cancel(ss->t_answer);
    if (running == ss) running = nullptr;
    lib_globals *g = ss->v->listener != nullptr ? ss->v->listener->globals : nullptr;
    if (g != nullptr && g->show_server != nullptr &&
        vector_slot_get(g->show_server->sessions, ss->index) == ss)
        vector_unset(g->show_server->sessions, ss->index);
    cfgbuf_destroy(ss->ctx.cfgbuf);
    if (ss->ctx.if_range != nullptr) list_free(ss->ctx.if_range);
    std::free(ss);
}

show_session *session_attach(lib_globals *g, vty *v)
{
    auto *ss = static_cast<show_session *>(mfh_calloc(sizeof(show_session)));
    ss->v = v;
    ss->index = UINT32_MAX;
    if (g->show_server != nullptr) {
        int at = vector_set(g->show_server->sessions, ss);
        if (at >= 0) ss->index = static_cast<uint32_t>(at);
    }
    v->close_hook = session_release;
    v->close_ctx = ss;
    return ss;
}

enum class request_state : uint8_t { more, done, closed };

// The VR id (host order), then one read of at most 256 bytes of text, each taken as far as the
// socket has it: a read event never waits for the peer. Text is NUL-terminated within the
// 256 bytes even when the peer filled them.
request_state request_read(vty *v, char *text)
{
    while (v->vr_have < sizeof v->vr_buf) {
        ssize_t n =
            recv(v->fd, v->vr_buf + v->vr_have, sizeof v->vr_buf - v->vr_have, MSG_DONTWAIT);
        if (n > 0) {
            v->vr_have += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return request_state::more;
        return request_state::closed;
    }
    ssize_t n;
    do {
        n = recv(v->fd, text, SHOW_REQUEST_TEXT_MAX, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return request_state::more;
    if (n <= 0) return request_state::closed;
    text[n < static_cast<ssize_t>(SHOW_REQUEST_TEXT_MAX) ? n : SHOW_REQUEST_TEXT_MAX - 1] = '\0';
    return request_state::done;
}

// Lines that only read: a matched command string beginning with "show", or "write terminal".
bool show_only(const cli_command_def *cmd)
{
    if (cmd == nullptr || cmd->str == nullptr) return false;
    return std::strncmp(cmd->str, "show", 4) == 0 || std::strcmp(cmd->str, "write terminal") == 0;
}

// ---- deferred answers ----

lib_globals *vty_globals(const vty *v)
{
    return v->listener != nullptr ? v->listener->globals : nullptr;
}

uint32_t unsent(const vty *v)
{
    uint32_t left = 0;
    for (const buffer_chunk *c = v->out.head; c != nullptr; c = c->next) left += c->end - c->start;
    return left;
}

show_session *deferred_find(lib_globals *g, uint32_t token)
{
    if (g == nullptr || g->show_server == nullptr || token == 0) return nullptr;
    vector *sessions = g->show_server->sessions;
    for (uint32_t i = 0; i < vector_active(sessions); i++) {
        auto *ss = static_cast<show_session *>(vector_slot_get(sessions, i));
        if (ss != nullptr && ss->token == token && ss->deferred) return ss;
    }
    return nullptr;
}

// vty_flush drained the output: a deferred answer stays open for what comes next.
int answer_drained(cli_context *ctx)
{
    auto *v = static_cast<vty *>(ctx->out_arg);
    show_session *ss = vty_show_session(v);
    if (ss != nullptr && ss->deferred) return 0;
    vty_close(v);
    return 0;
}

// The limits of a deferred answer, checked every SHOW_SERVER_WRITE_STALL seconds: output that
// does not move (the client does not read), an answer that does not end.
int answer_limit(thread *t)
{
    auto *ss = static_cast<show_session *>(t->arg);
    ss->t_answer = nullptr;
    vty *v = ss->v;
    lib_globals *g = vty_globals(v);
    uint32_t left = unsent(v);
    ss->answer_age += SHOW_SERVER_WRITE_STALL;
    if (left > 0 && left == ss->answer_left) {
        zlog_info(g, "show socket %d: output not read for %d seconds, closing", v->fd,
                  SHOW_SERVER_WRITE_STALL);
        vty_close(v);
        return 0;
    }
    if (ss->answer_age >= SHOW_SESSION_ANSWER_WAIT) {
        zlog_info(g, "show socket %d: answer not finished within %u seconds, closing", v->fd,
                  SHOW_SESSION_ANSWER_WAIT);
        vty_close(v);
        return 0;
    }
    ss->answer_left = left;
    ss->t_answer = thread_add_timer(g, answer_limit, ss, SHOW_SERVER_WRITE_STALL);
    return 0;
}

// Watches a deferred session's socket for the client leaving: a hang-up ends the session; a
// client that only ended its sending still gets the answer; what it sends is not read as a
// request.
int answer_peer_read(thread *t)
{
    auto *v = static_cast<vty *>(t->arg);
    v->t_read = nullptr;
    char buf[SHOW_REQUEST_TEXT_MAX];
    ssize_t n = recv(v->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
        v->t_read = thread_add_read(vty_globals(v), answer_peer_read, v, v->fd);
        return 0;
    }
    if (n == 0) {
        pollfd p = {v->fd, 0, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR)) == 0) return 0;
    }
    vty_close(v);
    return 0;
}

// The handler returned with its answer deferred: the session's own limits replace the request
// deadline, and the socket is watched for the client leaving.
void answer_watch(show_session *ss)
{
    vty *v = ss->v;
    lib_globals *g = vty_globals(v);
    if (v->t_limit != nullptr) thread_cancel(v->t_limit);
    v->t_limit = nullptr;
    ss->answer_age = 0;
    ss->answer_left = unsent(v);
    ss->t_answer = thread_add_timer(g, answer_limit, ss, SHOW_SERVER_WRITE_STALL);
    if (v->t_read == nullptr) v->t_read = thread_add_read(g, answer_peer_read, v, v->fd);
}

// ---- single-instance check ----

bool word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// w occurs in line (as a whole word when asked, as "grep -w" sees one).
bool line_has(std::string_view line, std::string_view w, bool whole)
{
    for (size_t q = line.find(w); q != std::string_view::npos; q = line.find(w, q + 1)) {
        if (!whole) return true;
        size_t after = q + w.size();
        if ((q == 0 || !word_char(line[q - 1])) &&
            (after >= line.size() || !word_char(line[after])))
            return true;
    }
    return false;
}

// A line of "netstat -nlp" that holds every word (the first one as a whole word when asked):
// the pipelines "netstat -nlp | grep A | grep B" without a shell.
bool netstat_has(std::initializer_list<std::string_view> words, bool first_whole)
{
    std::string out;
    if (pal_run_capture({"netstat", "-nlp"}, "", &out, 1 << 20) < 0) return false;
    for (size_t at = 0; at < out.size();) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos) eol = out.size();
        std::string_view line(out.data() + at, eol - at);
        at = eol + 1;
        bool all = true;
        bool first = true;
        for (std::string_view w : words) {
            all = all && line_has(line, w, first && first_whole);
            first = false;
        }
        if (all) return true;
    }
    return false;
}

// 1 when a server answers on the path.
bool probe(const char *path)
{
    sockaddr_un sa;
    socklen_t len;
    if (msg_sock_unix_addr(path, &sa, &len) != 0) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&sa), len) == 0;
    close(fd);
    return up;
}

// Another instance answers: for sysmd and ifmd a leftover helper program may hold the path
// instead (it is ended, and the path probed once more).
bool other_instance(const char *process, const char *path, const char *real)
{
    if (!probe(path)) return false;
    if (std::strcmp(process, "sysmd") == 0) {
        if (netstat_has({"sysmd"}, false)) return true;
        if (netstat_has({"ntpd", real}, false)) pal_run({"pkill", "ntpd"});
        return probe(path);
    }
    if (std::strcmp(process, "ifmd") == 0) {
        if (netstat_has({"ifmd"}, true)) return true;
        if (!netstat_has({"dhclient", real}, false)) return true;
        pal_run({"pkill", "dhclient"});
        return probe(path);
    }
    return true;
}

// A socket owned by us with owner read and write permission is probed; anything else at the
// path is replaced without a probe.
void single_instance_check(lib_globals *g, const char *path, const char *real)
{
    struct stat st;
    if (lstat(real, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
        return;
    const char *process = module_process_name(g->module_id);
    if (!other_instance(process, path, real)) return;
    daemon_other_running_warn(process);
    std::exit(0);
}

int listen_on(const char *path)
{
    sockaddr_un sa;
    socklen_t len;
    if (msg_sock_unix_addr(path, &sa, &len) != 0) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    unlink(sa.sun_path);
    // The mode holds from the moment the name exists.
    mode_t old = umask(static_cast<mode_t>(~SHOW_SERVER_MODE & 0777));
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), len);
    umask(old);
    if (rc != 0 || listen(fd, static_cast<int>(SHOW_SERVER_BACKLOG)) != 0) {
        close(fd);
        return -1;
    }
    if (gid_t gid; pal_group_gid(SHOW_SERVER_GROUP, &gid)) {
        if (chown(sa.sun_path, static_cast<uid_t>(-1), gid) != 0) {
            // The socket keeps our group: only root and our uid reach it.
        }
    }
    chmod(sa.sun_path, SHOW_SERVER_MODE);
    return fd;
}

}  // namespace

const char *show_server_path(uint32_t module_id, char *buf, uint32_t size)
{
    const char *name = module_show_name(module_id);
    if (name == nullptr) return nullptr;
    int n = std::snprintf(buf, size, "/tmp/.%s_show", name);
    return n > 0 && static_cast<uint32_t>(n) < size ? buf : nullptr;
}

void show_server_install_host_commands(lib_globals *g)
{
    // Every daemon carries the whole host set; the configuration daemon leaves the logging
    // commands to the daemons it forwards them to.
    host_commands_install(g);
    if (g != nullptr && g->module_id != MODULE_ID_CFGM) log_commands_install(g);
    config_commands_install(g);
}

int show_server_init(lib_globals *g)
{
    if (g == nullptr || g->show_server != nullptr) return 0;
    char path[64];
    if (show_server_path(g->module_id, path, sizeof path) == nullptr) return 0;
    std::string real = pal_sysroot(path);

    single_instance_check(g, path, real.c_str());

    int fd = listen_on(path);
    if (fd < 0) return RESULT_ERROR;
    auto *reg = static_cast<show_registry *>(mfh_calloc(sizeof(show_registry)));
    reg->sessions = vector_init(kRegistrySlots);
    reg->ctree = g->ctree;
    g->show_server = reg;
    auto *l = static_cast<show_listener *>(mfh_calloc(sizeof(show_listener)));
    l->globals = g;
    l->fd = fd;
    buffer_pool_init(&l->pool, SHOW_SERVER_POOL_MAX);
    l->ctree = g->ctree;
    l->reserve_fd = -1;
    show_listener_reserve(l);
    l->t_accept = thread_add_read(g, show_server_accept, l, fd);
    g->show_listen = l;

    cli_install_default_commands(g->ctree, EXEC_MODE);
    cli_install_default_commands(g->ctree, CONFIG_MODE);
    cli_config_owner_release_hook = vr_host_config_owner_release;
    show_server_install_host_commands(g);
    return 0;
}

void show_server_finish(lib_globals *g)
{
    if (g == nullptr) return;
    if (show_registry *reg = g->show_server) {
        for (uint32_t i = 0; i < vector_active(reg->sessions); i++) {
            auto *ss = static_cast<show_session *>(vector_slot_get(reg->sessions, i));
            if (ss != nullptr) vty_close(ss->v);
        }
        vector_free(reg->sessions);
        std::free(reg);
        g->show_server = nullptr;
    }
    if (show_listener *l = g->show_listen) {
        if (l->waiting != nullptr) {
            while (l->waiting->head != nullptr) {
                auto *v = static_cast<vty *>(l->waiting->head->data);
                list_remove_node(l->waiting, l->waiting->head);
                vty_close(v);
            }
            list_free(l->waiting);
        }
        if (l->t_accept != nullptr) thread_cancel(l->t_accept);
        if (l->t_pause != nullptr) thread_cancel(l->t_pause);
        if (l->fd >= 0) close(l->fd);
        if (l->reserve_fd >= 0) close(l->reserve_fd);
        buffer_pool_clear(&l->pool);
        std::free(l);
        g->show_listen = nullptr;
    }
}

int show_server_session_read(thread *t)
{
    auto *v = static_cast<vty *>(t->arg);
    v->t_read = nullptr;
    lib_globals *g = v->listener != nullptr ? v->listener->globals : nullptr;
    if (g == nullptr) {
        vty_close(v);
        return 0;
    }
    char text[SHOW_REQUEST_TEXT_MAX];
    request_state st = request_read(v, text);
    if (st == request_state::more) {
        // The rest comes with a later read event, within the session's request deadline.
        v->t_read = thread_add_read(g, show_server_session_read, v, v->fd);
        if (v->t_read == nullptr) vty_close(v);
        return 0;
    }
    if (st == request_state::closed) {
        vty_close(v);
        return 0;
    }
    if (v->listener->waiting != nullptr) list_remove_data(v->listener->waiting, v);
    show_session *ss = session_attach(g, v);
    std::memcpy(ss->input, text, sizeof ss->input);
    uint32_t vr_id;
    std::memcpy(&vr_id, v->vr_buf, sizeof vr_id);
    cfgm_line_state *line = cfgm_line_state_get(g);
    vr *target = vr_lookup_by_id(g, vr_id);
    if (line == nullptr || target == nullptr || (target->flags & VR_FLAG_WITHHELD) != 0) {
        vty_close(v);
        return 0;
    }

    cli_tree *tree = g->ctree;
    cli_mode_id mode = EXEC_MODE;
    int rc = cli_parse(tree, mode, CLI_PRIV_INTERNAL, ss->input);
    if (rc != CLI_PARSE_OK) {
        mode = line->ctx.mode;
        rc = cli_parse(tree, mode, CLI_PRIV_INTERNAL, ss->input);
    }
    if (rc != CLI_PARSE_OK) {
        cli_args_free(tree);
        vty_close(v);
        return 0;
    }

    cli_context *ctx = &ss->ctx;
    ctx->cmd = tree->matched->cmd;
    ctx->line = ss->input;
    ctx->out = vty_out;
    ctx->out_arg = v;
    ctx->mode = mode;
    ctx->state = 0;
    ctx->privilege = CLI_PRIV_INTERNAL;
    ctx->tree = tree;
    ctx->globals = g;
    ctx->vr = target;
    if (show_only(ctx->cmd)) {
        g->vr_in_cxt = target;
        running = ss;
        cli_execute(tree, ctx);
        running = nullptr;
    } else {
        // Configuration goes through the configuration daemon, which authorises it.
        vty_out(v, "%% Only show commands are served on this socket\n");
    }
    cli_args_free(tree);
    if (ss->deferred) {
        answer_watch(ss);
        return 0;
    }
    if (v->t_write == nullptr)
        vty_close(v);
    else
        vty_watch_output(v);
    return 0;
}

uint32_t show_session_defer(cli_context *ctx)
{
    static uint32_t last_token;  // process-wide, never 0
    if (ctx == nullptr || ctx->out != vty_out || running == nullptr || &running->ctx != ctx ||
        running->deferred || running->index == UINT32_MAX)
        return 0;
    if (++last_token == 0) ++last_token;
    running->token = last_token;
    running->deferred = 1;
    ctx->completion = answer_drained;
    return last_token;
}

cli_context *show_session_deferred_context(lib_globals *g, uint32_t token)
{
    show_session *ss = deferred_find(g, token);
    return ss != nullptr ? &ss->ctx : nullptr;
}

int show_session_deferred_finish(lib_globals *g, uint32_t token)
{
    show_session *ss = deferred_find(g, token);
    if (ss == nullptr) return -1;
    ss->deferred = 0;
    ss->token = 0;
    ss->ctx.completion = nullptr;
    if (ss->t_answer != nullptr) thread_cancel(ss->t_answer);
    ss->t_answer = nullptr;
    if (ss == running) return 0;  // inside its own handler: the request's end closes it
    vty *v = ss->v;
    if (v->t_write == nullptr)
        vty_close(v);
    else
        vty_watch_output(v);  // closed once the rest is out, or when it stops moving
    return 0;
}
