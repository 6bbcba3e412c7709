// The host writers of the running configuration: CONFIG_MODE (host name, passwords, logging,
// banner, local users) and CLI_MODE_AUX. Passwords never appear in clear: where only the plain form
// is held, its SHA-512 crypt hash is made, kept in the record and written instead.
#include <cstdlib>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/config_show.h"
#include "lib/cli/host_cmd.h"
#include "lib/cli/log_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"

namespace {

// Turns the host record, the daemon's log record and its module levels into configuration text.
// The main encoder finds the VR of the CLI context, appends lines through a small counting writer
// to the context's buffer, or to a temporary one, and flushes them when the context has an output.
// Its result is the number of lines counted. Encoding also changes state: a password that has no
// hash yet gets one stored in its record on the way. Two smaller encoders serve the module levels
// alone and the auxiliary mode.
constexpr mfh_memory_type MTYPE_HOST = 0;  // accepted and ignored by the allocator
// A destination that is switched on at exactly this level gets no line; the "no logging" handlers
// reset to the same level.
constexpr uint32_t kDefaultLevel = ZLOG_WARNINGS;

// The stored form of a password held only in clear: made once and kept. NULL when no hash can
// be made (the line is then left out rather than written in clear).
const char *stored_form(char **stored, const char *plain)
{
    // Each new hash has a fresh salt, so hashing again would change the line at every write;
    // keeping the first one makes the output stable.
    if (*stored == nullptr && plain != nullptr) {
        char hash[HOST_CRYPT_HASH_SIZE];
        if (host_password_crypt(plain, hash, sizeof hash) == 0)
            *stored = mfh_strdup(MTYPE_HOST, hash);
    }
    return *stored;
}

// Counts calls of line(), not newlines: text added by a direct cfgbuf_printf does not raise the
// count.
struct writer {
    cfgbuf *buf;
    int lines = 0;

    template <class... Args>
    void line(const char *format, Args... args)
    {
        cfgbuf_printf(buf, format, args...);
        lines++;
    }
};

// Every module entry's level, its default 2 too: a daemon starts at its start-up maximum (4), so
// a level left out would come back as that.
void level_lines(writer &w, lib_globals *g)
{
    if (g == nullptr || g->log_modules == nullptr) return;
    for (list_node *n = g->log_modules->head; n != nullptr; n = n->next) {
        auto *e = static_cast<log_module_entry *>(n->data);
        // An entry may hold a daemon name while the command takes a module word: "ospfd" is
        // written as "ospf".
        w.line("logging level %s %d \n", zlog_module_word(e->name), static_cast<int>(e->level));
    }
}

// Needs g and its log_daemon, both asserted. Console and RAM log keep their switch as a bit in
// flags. Monitor and log file have a field of their own: 0 writes the "no" line, 1 writes a level
// other than the default, and another value writes nothing.
void logging_lines(writer &w, lib_globals *g, vr *v)
{
    LIB_ASSERT_TEXT(g != nullptr, "zg != NULL", "host", __LINE__);
    zlog *zl = g->log_daemon;
    LIB_ASSERT_TEXT(zl != nullptr, "zl != NULL", "host", __LINE__);

    if (zl->flags & ZLOG_DEST_CONSOLE) {
        if (zl->console_level != kDefaultLevel) w.line("logging console %d\n", zl->console_level);
    } else {
        w.line("no logging console\n");
    }
    if (zl->monitor_on == 1) {
        if (zl->monitor_level != kDefaultLevel) w.line("logging monitor %d\n", zl->monitor_level);
    } else if (zl->monitor_on == 0) {
        w.line("no logging monitor\n");
    }
    if (zl->cmd_on == 1) w.line("logging executed-commands %d\n", zl->cmd_level);

    // The VR whose log file is named is picked in three steps: the one in context, then VR 0, then
    // the caller's.
    vr *named = g->vr_in_cxt != nullptr ? g->vr_in_cxt : vr_lookup_by_id(g, 0);
    if (named == nullptr) named = v;
    const char *file = nullptr;
    if (zlog_logfile_name_hook != nullptr && named != nullptr &&
        zlog_logfile_name_hook(named->id, &file) == 0 && file != nullptr)
        w.line("log file %s\n", file);

    if (zl->logfile_on == 0) {
        w.line("no logging logfile\n");
    } else if (zl->logfile_on == 1 && zl->logfile_level != kDefaultLevel) {
        w.line("logging logfile %d\n", zl->logfile_level);
    }
    if (zl->flags & ZLOG_DEST_RAMLOG) {
        if (zl->ramlog_level != kDefaultLevel) w.line("logging buffer %d\n", zl->ramlog_level);
    } else {
        w.line("no logging buffer\n");
    }
    // Level 7 gets no line, and the bound of 8 keeps larger values from being used as an index.
    if (zl->maskpri != ZLOG_DEBUGGING && zl->maskpri < 8)
        w.line("log trap %s\n", zlog_level_names[zl->maskpri]);
    if (zl->record_priority) w.line("log record-priority\n");
    level_lines(w, g);
}

void user_lines(writer &w, vr_host *h)
{
    bool any = false;
    for (list_node *n = h->users != nullptr ? h->users->head : nullptr; n != nullptr; n = n->next) {
        auto *u = static_cast<vr_host_user *>(n->data);
        if (u->flags & VR_HOST_USER_HIDDEN) continue;
        // The line is built in pieces and ended through w.line, so a user counts as one line
        // however many parts it has. Privilege 1 is implied; a user at 15 gets " privilege 15".
        cfgbuf_printf(w.buf, "username %s", u->name != nullptr ? u->name : "");
        if (u->privilege != 1) cfgbuf_printf(w.buf, " privilege %d", u->privilege);
        if (const char *stored = stored_form(&u->password_encrypt, u->password))
            cfgbuf_printf(w.buf, " password 8 %s", stored);
        w.line("\n");
        any = true;
    }
    if (any) w.line("!\n");
}

}  // namespace

int zlog_config_encode(cli_context *ctx)
{
    vr *v = vr_host_context_vr(ctx);
    vr_host *h = v != nullptr ? v->host : nullptr;
    if (h == nullptr) return 0;
    lib_globals *g = ctx->globals != nullptr ? ctx->globals : v->owner;

    cfgbuf *own = nullptr;
    if (ctx->cfgbuf == nullptr) ctx->cfgbuf = own = cfgbuf_new(nullptr);
    writer w{ctx->cfgbuf};

    // The host-name line is written either way; without a stored name the device name fills it.
    if (h->name != nullptr) {
        w.line("hostname %s\n", h->name);
    } else {
        char device[IFMD_DEVICE_NAME_SIZE];
        ifmd_get_device_name(device, v);
        w.line("hostname %s\n", device);
    }
    w.line("!\n");
    if (const char *stored = stored_form(&h->password_encrypt, h->password))
        w.line("password 8 %s\n", stored);
    if (const char *hash = stored_form(&h->enable_encrypt, h->enable))
        w.line("enable password encrypted %s\n", hash);
    logging_lines(w, g, v);
    if (h->multi_config) w.line("multi config access\n");
    if (h->motd != nullptr && !vr_host_motd_shared(h)) w.line("banner motd %s\n", h->motd);
    w.line("!\n");
    user_lines(w, h);

    if (ctx->out != nullptr) cfgbuf_flush(ctx->cfgbuf, ctx->out, ctx->out_arg);
    // Only a buffer made in this call is destroyed, and the context must forget it or it would
    // point at freed memory.
    if (own != nullptr) {
        cfgbuf_destroy(own);
        ctx->cfgbuf = nullptr;
    }
    return w.lines;
}

// Uses a buffer of its own and leaves ctx->cfgbuf alone. Without an output it returns 0 before a
// line is made.
int zlog_config_levels_encode(cli_context *ctx)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    vr *v = vr_host_context_vr(ctx);
    lib_globals *g = ctx->globals != nullptr ? ctx->globals : v != nullptr ? v->owner : nullptr;
    if (g == nullptr) return 0;
    cfgbuf *buf = cfgbuf_new(nullptr);
    writer w{buf};
    level_lines(w, g);
    cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    cfgbuf_destroy(buf);
    return w.lines;
}

// Needs a buffer already in the context, unlike zlog_config_encode, and returns 0 on every path,
// so it reports no line count.
int host_config_write_aux(cli_context *ctx)
{
    vr *v = vr_host_context_vr(ctx);
    if (v == nullptr || v->host == nullptr || ctx->cfgbuf == nullptr) return 0;
    cfgbuf_reset(ctx->cfgbuf);
    if (vector_active(ctx->cfgbuf->lines) > 0) cfgbuf_printf(ctx->cfgbuf, "!\n");
    if (ctx->out != nullptr) cfgbuf_flush(ctx->cfgbuf, ctx->out, ctx->out_arg);
    return 0;
}
