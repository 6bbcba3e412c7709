// Running and startup configuration: the walk over the per-mode writers, "show running-config"
// and its variants, the startup file written atomically, "show startup-config" and the write
// commands.
#include "lib/cli/config_show.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/module.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/net/lib_printf.h"
#include "lib/net/vr.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

constexpr mode_t kStartupFileMode = 0600;  // the file holds password hashes

// The context's own tree wins over the daemon's. The result is null when the context has neither a
// tree nor globals, or when the daemon's ctree is not set yet.
cli_tree *ctx_tree(cli_context *ctx)
{
    if (ctx->tree != nullptr) return ctx->tree;
    return ctx->globals != nullptr ? ctx->globals->ctree : nullptr;
}

// Gives the context a text buffer while a writer runs, when it has none.
class cfgbuf_scope {
public:
    // A buffer that is already there stays in use and keeps its earlier owner. owned_ is set just
    // when this scope made the buffer, which is how the destructor knows whether to destroy it.
    explicit cfgbuf_scope(cli_context *ctx) : ctx_(ctx)
    {
        if (ctx_->cfgbuf == nullptr) {
            ctx_->cfgbuf = cfgbuf_new(nullptr);
            owned_ = true;
        }
    }
    ~cfgbuf_scope()
    {
        if (!owned_) return;
        cfgbuf_destroy(ctx_->cfgbuf);
        // The context outlives the scope, and the next scope tests cfgbuf for null to decide
        // whether to make a buffer. A stale pointer here would be used as a live one.
        ctx_->cfgbuf = nullptr;
    }
    // A copy would destroy the same buffer a second time.
    cfgbuf_scope(const cfgbuf_scope &) = delete;
    cfgbuf_scope &operator=(const cfgbuf_scope &) = delete;

private:
    cli_context *ctx_;
    bool owned_ = false;
};

// Runs the writer of one mode; "!\n" after a writer that wrote something. False without one.
bool write_mode(cli_context *ctx, cli_mode_id mode)
{
    cli_config_write_fn writer = cli_config_write_get(ctx_tree(ctx), mode);
    if (writer == nullptr) return false;
    // Made after the null test, so a mode without a writer costs no buffer. In a walk over a
    // context without one, each writer therefore gets a fresh buffer, which lives until the "!"
    // line below has been printed.
    cfgbuf_scope buf(ctx);
    if (writer(ctx) != 0) CLI_OUT(ctx, "!\n");
    return true;
}

// The mode whose writer "show running-config instance" calls, by module id; 0 when none.
cli_mode_id instance_mode(uint32_t module_id)
{
    // Searched from the front by module id: 10 gives mode 75, while 9 has no entry and falls
    // through to 0. Since 0 stands for "none", mode 0 cannot be a target in this table.
    static constexpr struct {
        uint32_t module;
        cli_mode_id mode;
    } kTable[] = {
        {2, 32},   {3, 34},   {4, 35},   {5, 36},   {6, 37},   {7, 199},  {8, 48},
        {10, 75},  {11, 43},  {12, 45},  {13, 72},  {15, 68},  {16, 69},  {17, 70},
        {23, 92},  {24, 102}, {28, 117}, {29, 136}, {31, 131}, {33, 147}, {34, 141},
        {36, 163}, {37, 171}, {38, 226}, {43, 170}, {44, 26},  {68, 245}, {69, 257},
    };
    for (const auto &e : kTable)
        if (e.module == module_id) return e.mode;
    return 0;
}

// ---- handlers ----

int cmd_show_running(cli_context *ctx, int, char **)
{
    return host_config_running_show(ctx);
}

int cmd_show_running_pm(cli_context *ctx, int, char **)
{
    host_config_walk(ctx, true);
    return 0;
}

// Writers take the context alone: a mode writer that filters by the command's arguments
// finds them in the tree it was called from.
int cmd_show_running_interface(cli_context *ctx, int, char **)
{
    // The result is dropped: in a daemon with no writer for this mode the command prints nothing
    // and still succeeds.
    write_mode(ctx, CLI_MODE_INTERFACE);
    return 0;
}

int cmd_show_running_instance(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    // Missing globals and a module without a table entry both end up as mode 0, and the command
    // then fails without a message.
    cli_mode_id mode = g != nullptr ? instance_mode(g->module_id) : 0;
    if (mode == 0) return 1;
    write_mode(ctx, mode);
    return 0;
}

int cmd_write_file(cli_context *ctx, int, char **)
{
    vr *v = vr_host_context_vr(ctx);
    const vr_host *h = v != nullptr ? v->host : nullptr;
    // The name is needed for both messages below. The placeholder covers the cases in which
    // host_config_write_file returns -1 for want of a host record or file name, so "%s" does not
    // get a null pointer.
    const char *name = h != nullptr && h->config_file != nullptr ? h->config_file : "(none)";
    if (host_config_write_file(ctx, v) == 0) {
        CLI_OUT(ctx, "Configuration saved to %s\n", name);
        return 0;
    }
    CLI_OUT(ctx, "Error writing configuration to %s\n", name);
    return 1;
}

int cmd_show_startup(cli_context *ctx, int, char **)
{
    vr *v = vr_host_context_vr(ctx);
    const vr_host *h = v != nullptr ? v->host : nullptr;
    FILE *f = nullptr;
    // f stays null without a VR, a host record or a file name, so these cases share the message of
    // a file that cannot be opened.
    if (h != nullptr && h->config_file != nullptr)
        f = pal_file_fopen_regular(pal_sysroot(h->config_file).c_str(), "re");
    if (f == nullptr) {
        CLI_OUT(ctx, "%% Can't open startup-config\n");
        return 1;
    }
    // A line longer than the buffer arrives in several pieces of up to 8,191 characters, printed
    // one after another with nothing between them. The "%s" format keeps a percent sign in the
    // file from being read as a conversion.
    char line[HOST_CONFIG_LINE_MAX];
    while (std::fgets(line, sizeof line, f) != nullptr) CLI_OUT(ctx, "%s", line);
    std::fclose(f);
    return 0;
}

// ---- command table ----

constexpr const char *kShow = "Show running system information";
constexpr const char *kRunning = "Current operating configuration";
constexpr const char *kWrite = "Write running configuration to memory, file or terminal";

// Each array holds one text per word of its command, in order, and ends with a null pointer. Tree
// nodes point into these arrays, so they need static storage.
const char *const h_show_running[] = {kShow, kRunning, nullptr};
const char *const h_show_running_pm[] = {kShow, kRunning, "Protocol module configuration", nullptr};
const char *const h_show_running_instance[] = {kShow, kRunning, "Configuration of this daemon",
                                               nullptr};
const char *const h_show_running_interface[] = {kShow, kRunning, "Interface configuration",
                                                nullptr};
const char *const h_write_terminal[] = {kWrite, "Write to terminal", nullptr};
const char *const h_write_file[] = {kWrite, "Write to the startup configuration file", nullptr};
const char *const h_write_memory[] = {kWrite, "Write to the startup configuration file", nullptr};
const char *const h_copy[] = {"Copy from one file to another",
                              "Copy from current system configuration",
                              "Copy to startup configuration", nullptr};
const char *const h_show_startup[] = {kShow, "Contents of startup configuration", nullptr};

cli_command_def d_show_running{
    "show running-config", cmd_show_running, h_show_running, 0, 0, {}, 0, 0};
cli_command_def d_write_terminal{
    "write terminal", cmd_show_running, h_write_terminal, 0, 0, {}, 0, 0};
cli_command_def d_show_running_pm{
    "show running-config pm", cmd_show_running_pm, h_show_running_pm, 0, 0, {}, 0, 0};
cli_command_def d_show_running_instance{"show running-config instance",
                                        cmd_show_running_instance,
                                        h_show_running_instance,
                                        0,
                                        0,
                                        {},
                                        0,
                                        0};
cli_command_def d_show_running_interface{"show running-config interface",
                                         cmd_show_running_interface,
                                         h_show_running_interface,
                                         0,
                                         0,
                                         {},
                                         0,
                                         0};
// The empty alternative makes a plain "write" save the configuration as well.
cli_command_def d_write_file{"write (file|)", cmd_write_file, h_write_file, 0, 0, {}, 0, 0};
cli_command_def d_write_memory{"write memory", cmd_write_file, h_write_memory, 0, 0, {}, 0, 0};
cli_command_def d_copy{
    "copy running-config startup-config", cmd_write_file, h_copy, 0, 0, {}, 0, 0};
cli_command_def d_show_startup{
    "show startup-config", cmd_show_startup, h_show_startup, 0, 0, {}, 0, 0};
// "write memory" of every other mode: a separate record, since installers mark it hidden.
cli_command_def d_write_memory_any{"write memory", cmd_write_file, h_write_memory, 0, 0, {}, 0, 0};

}  // namespace

void host_config_walk(cli_context *ctx, bool pm_only)
{
    // Kept so that the end of the walk can put the walk flag back as it was on entry. A pm_only
    // walk does not touch the flag at the start, so one started inside a full walk still shows it
    // set.
    const uint32_t flags = ctx->flags;
    if (!pm_only) ctx->flags |= CLI_CONTEXT_CONFIG_WALK_ALL;
    // Ascending mode numbers fix the order of the sections in the output, on the terminal and in
    // the startup file alike.
    for (cli_mode_id mode = 0; mode < CLI_MODE_MAX; mode++) {
        if (pm_only &&
            (mode == CLI_MODE_AUX || mode == CONFIG_MODE || mode == CLI_MODE_LINE_SKIPPED_BY_PM))
            continue;
        write_mode(ctx, mode);
    }
    // Restores the one walk bit and leaves the others as they are now, so a change that a writer
    // made to another flag survives. Assigning the saved value whole would undo it.
    ctx->flags = (ctx->flags & ~uint32_t(CLI_CONTEXT_CONFIG_WALK_ALL)) |
                 (flags & CLI_CONTEXT_CONFIG_WALK_ALL);
}

int host_config_running_show(cli_context *ctx)
{
    CLI_OUT(ctx, "\nCurrent configuration:\n!\n");
    host_config_walk(ctx, false);
    CLI_OUT(ctx, "end\n\n");
    return 0;
}

int host_config_file_printf(void *text, const char *format, ...)
{
    char buf[HOST_CONFIG_LINE_MAX];
    va_list args;
    va_start(args, format);
    int n = lib_vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return n;
    // The engine reports the length the full text would have had. At 9,000 the buffer holds 8,191
    // characters and a NUL, so len is cut to 8,191; at 100 it stays 100. A negative result has
    // already returned with nothing appended.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    static_cast<std::string *>(text)->append(buf, len);
    return static_cast<int>(len);
}

int host_config_write_file(cli_context *ctx, vr *v)
{
    const vr_host *h = v != nullptr ? v->host : nullptr;
    if (ctx == nullptr || h == nullptr || h->config_file == nullptr) return -1;

    std::string text;
    // The writers run on a copy, so the session keeps its own output function, buffer, VR and
    // flags while the text is collected. The copy still carries the tree pointer and the globals
    // through which ctx_tree finds the writers.
    cli_context file_ctx = *ctx;
    file_ctx.out = host_config_file_printf;
    file_ctx.out_arg = &text;
    // With the session's buffer left in place, cfgbuf_scope would reuse it. Null makes write_mode
    // create separate ones for the copy.
    file_ctx.cfgbuf = nullptr;
    file_ctx.vr = v;

    lib_globals *g = cli_context_globals(ctx);
    char version[80];
    // Missing globals take the plain version string. Whichever function runs must fit its text
    // into the 80 bytes of version.
    if (g != nullptr && g->module_id == MODULE_ID_SYSM)
        lib_show_version_text(version);
    else
        lib_version_string(version);
    host_config_file_printf(&text, HOST_CONFIG_FILE_HEADER, version);
    host_config_walk(&file_ctx, false);
    host_config_file_printf(&text, "end\n\n");

    // The whole text exists in memory before the file is touched, so the writers have finished by
    // the time the startup file is replaced.
    int rc =
        pal_sysroot_file_write_atomic(h->config_file, text.data(), text.size(), kStartupFileMode);
    return rc == 0 ? 0 : -1;
}

void config_commands_install(lib_globals *g)
{
    // The tree must exist before this call; without it nothing is installed and the caller gets no
    // sign of that.
    if (g == nullptr || g->ctree == nullptr) return;
    cli_tree *t = g->ctree;
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_show_startup);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_show_running);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_write_terminal);
    // One record can serve both modes here because it is installed as hidden in each of them.
    for (cli_mode_id mode : {EXEC_MODE, CONFIG_MODE}) {
        cli_install_command(t, mode, CLI_PRIV_ENABLE, CLI_ATTR_HIDDEN, &d_show_running_pm);
        cli_install_command(t, mode, CLI_PRIV_ENABLE, CLI_ATTR_HIDDEN, &d_show_running_instance);
        cli_install_command(t, mode, CLI_PRIV_ENABLE, CLI_ATTR_HIDDEN, &d_show_running_interface);
    }
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_write_file);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_write_memory);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_copy);
    for (cli_mode_id mode = 0; mode <= CLI_MODE_SNMP; mode++) {
        // EXEC_MODE already has the visible "write memory" from d_write_memory above.
        if (mode == EXEC_MODE || mode == CLI_MODE_EXEC_INTERNAL) continue;
        cli_install_command(t, mode, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, &d_write_memory_any);
    }
    // Registers the writers that host_config_walk later finds by mode. The call for CONFIG_MODE
    // sets the default that a daemon with its own writer replaces.
    cli_config_write_set(t, CLI_MODE_AUX, host_config_write_aux);
    cli_config_write_set(t, CONFIG_MODE, zlog_config_encode);
}
