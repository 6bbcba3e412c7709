// Shared pieces of the command tests: a tree with commands, an output capture, node lookups.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/ds/vector.h"
#include "lib/net/if.h"
#include "lib/net/lib_printf.h"

namespace cli_test {

// Output function of a test context: appends to the std::string given as its argument.
inline int capture_out(void *arg, const char *format, ...)
{
    char buf[8192];
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = lib_vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    auto *out = static_cast<std::string *>(arg);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        out->append(buf, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        lib_vsnprintf(big.data(), big.size(), format, again);
        out->append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return n;
}

// A context on g's command tree in mode at privilege, printing into *out.
inline cli_context context(lib_globals *g, std::string *out, cli_mode_id mode = CONFIG_MODE,
                           uint8_t privilege = CLI_PRIV_INTERNAL)
{
    cli_context ctx{};
    ctx.out = capture_out;
    ctx.out_arg = out;
    ctx.mode = mode;
    ctx.privilege = privilege;
    ctx.tree = g->ctree;
    ctx.globals = g;
    return ctx;
}

// Runs one command line through the matcher in ctx (its tree, mode and privilege): the handler's
// result, or -100 - the parse result when the line does not match (then nothing runs, and
// *matched, when given, is false).
inline int run_line(cli_context &ctx, const std::string &line, bool *matched = nullptr)
{
    int rc = cli_parse(ctx.tree, ctx.mode, ctx.privilege, line.c_str());
    if (matched != nullptr) *matched = rc == CLI_PARSE_OK;
    if (rc != CLI_PARSE_OK) {
        cli_args_free(ctx.tree);
        return -100 - rc;
    }
    rc = cli_execute(ctx.tree, &ctx);
    cli_args_free(ctx.tree);
    return rc;
}

inline cli_tree_node *child(const cli_tree_node *n, const char *text)
{
    for (uint32_t i = 0; i < vector_active(n->children); i++) {
        auto *c = static_cast<cli_tree_node *>(vector_slot_get(n->children, i));
        if (c != nullptr && c->text != nullptr && std::string(c->text) == text) return c;
    }
    return nullptr;
}

inline std::vector<std::string> child_texts(const cli_tree_node *n)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < vector_active(n->children); i++) {
        auto *c = static_cast<cli_tree_node *>(vector_slot_get(n->children, i));
        if (c != nullptr) out.emplace_back(c->text);
    }
    return out;
}

// Follows a path of node texts from a mode root; NULL when a step is missing.
inline cli_tree_node *walk(cli_tree *t, cli_mode_id mode, std::initializer_list<const char *> path)
{
    cli_tree_node *n = cli_tree_mode_root(t, mode);
    for (const char *p : path) {
        if (n == nullptr) return nullptr;
        n = child(n, p);
    }
    return n;
}

inline std::vector<std::string> args(const cli_tree *t)
{
    return std::vector<std::string>(t->argv, t->argv + t->argc);
}

// A command record owned by a test (installers write into it).
struct def_holder {
    explicit def_holder(const char *str, cli_handler_fn fn = nullptr) : def{}
    {
        def.str = str;
        def.func = fn;
    }
    cli_command_def def;
};

// Handlers the configuration-session tests install: "interface IFNAME" enters interface mode on
// the named interface (made when missing); quiet does nothing.
inline int enter_interface(cli_context *ctx, int, char **argv)
{
    ctx->submode_obj = if_get_by_name(&ctx->globals->ifm, argv[0]);
    ctx->mode = CLI_MODE_INTERFACE;
    return 0;
}
inline int quiet(cli_context *, int, char **)
{
    return 0;
}

}  // namespace cli_test
