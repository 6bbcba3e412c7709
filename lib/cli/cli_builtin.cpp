// The commands every mode has: "help", "show list", "show cli", "exit", "quit" and "end".
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_token.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"

// Provides the basic commands of a CLI mode and installs them into the mode's command tree. The
// two listing commands walk the tree depth first from the mode's root, carrying the path of nodes
// walked so far; it stops loops and lets "show list" print a command for one spelling only. The
// leaving commands store the new mode in the context first and then call mode_left, which decides
// by that mode what to clear. Bulk installation looks for an existing "exit", so it has to run
// after the modes' own commands are in.
cli_config_owner_release_fn cli_config_owner_release_hook = nullptr;

namespace {

// Used as a printf format with one "%s", so a literal percent sign added here has to be doubled.
constexpr const char *HELP_TEXT =
    "%s CLI provides advanced help feature.  When you need help,\n"
    "anytime at the command line please press '?'.\n"
    "\n"
    "If nothing matches, the help list will be empty and you must backup\n"
    "until entering a '?' shows the available options.\n"
    "Two styles of help are provided:\n"
    "1. Full help is available when you are ready to enter a\n"
    "   command argument (e.g. 'show ?') and describes each possible\n"
    "   argument.\n"
    "2. Partial help is provided when an abbreviated argument is entered\n"
    "   and you want to know what arguments match the input\n"
    "   (e.g. 'show ve?'.)\n"
    "\n";

cli_mode_id context_mode(const cli_context *ctx)
{
    // The tree's own mode wins over the session's, so the listings show the tree the command was
    // found in.
    return ctx->tree != nullptr ? ctx->tree->mode : ctx->mode;
}

cli_tree_node *child_at(const cli_tree_node *n, uint32_t i)
{
    return static_cast<cli_tree_node *>(vector_slot_get(n->children, i));
}

// Whether the walk goes on below n: not through once-only or repeating group members.
bool descends(const cli_tree_node *n)
{
    // The installer links the ends of a "{...}" or "[...]" group back to its first words. Walking
    // on through them would spell out the alternatives in every order: for {a|b}, both "a b" and
    // "b a".
    return !(n->flags & (CLI_NODE_ONCE | CLI_NODE_REPEAT));
}

struct path_token {
    uint32_t kind;
    std::string_view text;
};

// Word tokens of one level of a command string, taking the first alternative of every group
// (collect false: skip). Returns the '|' or closing bracket that ends the level, -1 at the end.
int first_path_level(const char **pos, std::vector<path_token> &out, bool collect)
{
    cli_token tok;
    while (cli_token_next(pos, &tok)) {
        switch (tok.kind) {
            case CLI_TOKEN_PIPE:
            case CLI_TOKEN_PAREN_CLOSE:
            case CLI_TOKEN_CBRACE_CLOSE:
            case CLI_TOKEN_SQBRACKET_CLOSE:
            case CLI_TOKEN_QUOTE_CLOSE:
                return static_cast<int>(tok.kind);
            case CLI_TOKEN_PAREN_OPEN:
            case CLI_TOKEN_CBRACE_OPEN:
            case CLI_TOKEN_SQBRACKET_OPEN:
            case CLI_TOKEN_QUOTE_OPEN: {
                // Later alternatives are still read, with collect false, because pos must end up
                // behind the closing bracket before the outer level continues. A negative result
                // means the string ended inside the group, and is passed up.
                int r = first_path_level(pos, out, collect);
                while (r == CLI_TOKEN_PIPE) r = first_path_level(pos, out, false);
                if (r < 0) return r;
                break;
            }
            default:
                if (collect && cli_token_is_word(tok.kind)) {
                    std::string_view text(tok.text, tok.len);
                    // The word installer stores this token's text as a bare "|" too; the
                    // comparison with node texts in on_first_path depends on both doing the same.
                    if (tok.kind == CLI_TOKEN_LITERAL_PIPE) text = "|";
                    out.push_back({tok.kind, text});
                }
                break;
        }
    }
    return -1;
}

// A command with alternatives is recorded on several end nodes, and one node can be reached by
// several paths. Accepting a single path prints the command once: "interface (IFNAME|vlan
// <1-4094>)" matches the path interface, IFNAME and is refused at the three-node path through
// vlan.
bool on_first_path(const cli_command_def *cmd, const std::vector<cli_tree_node *> &path)
{
    std::vector<path_token> want;
    const char *pos = cmd->str;
    first_path_level(&pos, want, true);
    if (want.size() != path.size()) return false;
    for (size_t i = 0; i < want.size(); i++)
        if (want[i].kind != path[i]->kind || want[i].text != path[i]->text) return false;
    return true;
}

void show_list_walk(cli_context *ctx, cli_tree_node *node, std::vector<cli_tree_node *> &path)
{
    for (uint32_t i = 0; i < vector_active(node->children); i++) {
        cli_tree_node *c = child_at(node, i);
        // A node linked to itself is a repeating word. The privilege test can drop the whole
        // subtree, because the installer lowers a shared node to the lowest privilege of the
        // commands using it.
        if (c == nullptr || c == node || c->privilege > ctx->privilege) continue;
        // Skipping a hidden node loses no visible command below it: installing a visible command
        // clears the hidden flag on each node it uses. The path search breaks longer loops.
        if ((c->flags & CLI_NODE_HIDDEN) || std::find(path.begin(), path.end(), c) != path.end())
            continue;
        // The path works as a stack, popped after the subtree, so a node shared by two branches is
        // still visited under both.
        path.push_back(c);
        if (c->cmd != nullptr && on_first_path(c->cmd, path)) CLI_OUT(ctx, "  %s\n", c->cmd->str);
        if (descends(c)) show_list_walk(ctx, c, path);
        path.pop_back();
    }
}

// Prints each node reached, not just those ending a command, and includes hidden ones, unlike
// show_list_walk.
void show_cli_walk(cli_context *ctx, cli_tree_node *node, std::vector<cli_tree_node *> &path)
{
    for (uint32_t i = 0; i < vector_active(node->children); i++) {
        cli_tree_node *c = child_at(node, i);
        if (c == nullptr || c == node || c->privilege > ctx->privilege) continue;
        if (std::find(path.begin(), path.end(), c) != path.end()) continue;
        path.push_back(c);
        int level = static_cast<int>(path.size());
        // Each level below the first indents by two more columns: level 3 prints four blanks
        // before "+-".
        if (level == 1)
            CLI_OUT(ctx, "+-%s", c->text);
        else
            CLI_OUT(ctx, "%*s+-%s", (level - 1) * 2, "", c->text);
        if (c->cmd != nullptr) CLI_OUT(ctx, " [%s]", c->cmd->str);
        CLI_OUT(ctx, "\n");
        if (descends(c)) show_cli_walk(ctx, c, path);
        path.pop_back();
    }
}

int cli_help(cli_context *ctx, int, char **)
{
    CLI_OUT(ctx, HELP_TEXT, "");
    return 0;
}

int cli_show_list(cli_context *ctx, int, char **)
{
    cli_tree_node *root = cli_tree_mode_root(ctx->tree, context_mode(ctx));
    if (root == nullptr) return 0;
    std::vector<cli_tree_node *> path;
    show_list_walk(ctx, root, path);
    return 0;
}

int cli_show_cli(cli_context *ctx, int, char **)
{
    cli_mode_id mode = context_mode(ctx);
    CLI_OUT(ctx, "%s mode:\n", cli_mode_name(mode));
    cli_tree_node *root = cli_tree_mode_root(ctx->tree, mode);
    if (root == nullptr) return 0;
    std::vector<cli_tree_node *> path;
    show_cli_walk(ctx, root, path);
    return 0;
}

// Leaving interface-range mode; leaving for exec or configuration mode also drops the
// sub-mode object, so the session keeps no state for an object it no longer configures.
void mode_left(cli_context *ctx)
{
    // Expects ctx->mode to hold the mode being entered already. Going from one sub-mode to another
    // keeps the sub-mode object.
    ctx->if_range_flag = 0;
    list_free_checked(ctx->if_range);
    // Entering interface mode frees this list again, so a pointer left here would be freed twice.
    ctx->if_range = nullptr;
    if (ctx->mode == EXEC_MODE || ctx->mode == CONFIG_MODE) {
        ctx->submode_obj = nullptr;
        ctx->submode_val = nullptr;
    }
}

void config_owner_release(cli_context *ctx)
{
    if (cli_config_owner_release_hook != nullptr) cli_config_owner_release_hook(ctx);
}

// In exec mode a session switched to another VR first returns to the one in slot 0 and stays open;
// the next exit closes it. In other modes it goes up one step, as cli_mode_exit_to decides.
int cli_exit(cli_context *ctx, int, char **)
{
    if (ctx->mode == EXEC_MODE) {
        if (ctx->flags & CLI_CONTEXT_VR_SWITCH) {
            ctx->flags &= ~CLI_CONTEXT_VR_SWITCH;
            if (ctx->globals != nullptr)
                ctx->vr = static_cast<vr *>(vector_slot_get(ctx->globals->vr_vec, 0));
            ctx->privilege = CLI_PRIV_INTERNAL;
        } else {
            ctx->state = CLI_SESSION_CLOSE;
        }
    } else {
        // Runs before the mode changes, so the hook still sees CONFIG_MODE. Leaving a sub-mode
        // does not call it, since the session may still be inside configuration.
        if (ctx->mode == CONFIG_MODE) config_owner_release(ctx);
        ctx->mode = cli_mode_exit_to(ctx->mode);
    }
    mode_left(ctx);
    return 0;
}

// Jumps to exec mode from any depth, so the owner is released whatever the current mode is.
int cli_end(cli_context *ctx, int, char **)
{
    config_owner_release(ctx);
    ctx->mode = EXEC_MODE;
    mode_left(ctx);
    return 0;
}

// One text per word of the command string, in order, closed by a null that the installer stops at.
const char *const help_help[] = {"Description of the interactive help system", nullptr};
const char *const show_list_help[] = {"Show running system information", "Show command lists",
                                      nullptr};
const char *const show_cli_help[] = {"Show running system information",
                                     "Show CLI tree of current mode", nullptr};
const char *const exit_help[] = {"End current mode and down to previous mode", nullptr};
const char *const quit_help[] = {"Exit current mode and down to previous mode", nullptr};
const char *const end_help[] = {"End current mode and change to EXEC mode", nullptr};

// These records are not const: the installers write attributes, modules and key into them, and
// tree nodes keep pointers to them, so they must outlive the tree.
cli_command_def help_def{"help", cli_help, help_help, 0, 0, {}, 0, 0};
cli_command_def show_list_def{"show list", cli_show_list, show_list_help, 0, 0, {}, 0, 0};
cli_command_def show_cli_def{"show cli", cli_show_cli, show_cli_help, 0, 0, {}, 0, 0};
cli_command_def exit_def{"exit", cli_exit, exit_help, 0, 0, {}, 0, 0};
// Outside exec mode "quit" is hidden; the exec-mode record stays separate because installers
// write the attributes into the record.
cli_command_def quit_def{"quit", cli_exit, quit_help, 0, 0, {}, 0, 0};
// Attributes are only ever ORed into a record, so a shared one would carry the hidden bit into a
// later exec-mode install.
cli_command_def quit_exec_def{"quit", cli_exit, quit_help, 0, 0, {}, 0, 0};
cli_command_def end_def{"end", cli_end, end_help, 0, 0, {}, 0, 0};

}  // namespace

void cli_install_default_commands(cli_tree *tree, cli_mode_id mode)
{
    // An empty set does not stay empty: cli_install_command_modules adds the MODULE_ID_CFGM bit
    // and marks the record with its command key.
    const cli_module_bitmap none{};
    cli_install_command(tree, mode, CLI_PRIV_NORMAL, 0, &help_def);
    cli_install_command(tree, mode, CLI_PRIV_NORMAL, 0, &show_list_def);
    cli_install_command(tree, mode, CLI_PRIV_NORMAL, 0, &show_cli_def);
    cli_install_command_modules(tree, mode, none, CLI_PRIV_NORMAL, 0, &exit_def);
    if (mode != EXEC_MODE) {
        cli_install_command_modules(tree, mode, none, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, &quit_def);
        cli_install_command_modules(tree, mode, none, CLI_PRIV_NORMAL, CLI_ATTR_HIDDEN, &end_def);
    } else {
        cli_install_command(tree, mode, CLI_PRIV_NORMAL, 0, &quit_exec_def);
    }
}

// Modes without a root are skipped rather than created. A second call adds nothing to modes
// already served, since it finds their "exit".
void cli_install_default_commands_all(cli_tree *tree)
{
    if (tree == nullptr) return;
    for (cli_mode_id mode = 0; mode < CLI_MODE_MAX; mode++) {
        cli_tree_node *root = cli_tree_mode_root(tree, mode);
        if (root == nullptr || mode == CLI_MODE_MODIFIER) continue;
        bool have = false;
        for (uint32_t i = 0; i < vector_active(root->children) && !have; i++) {
            cli_tree_node *c = child_at(root, i);
            // A mode with an "exit" of its own (one that applies the mode's changes) keeps it.
            have = c != nullptr && c->cmd != nullptr && c->text != nullptr &&
                   std::strcmp(c->text, "exit") == 0;
        }
        // The test covers the whole set: a mode with its own "exit" gets none of the default
        // commands from here.
        if (!have) cli_install_default_commands(tree, mode);
    }
}
