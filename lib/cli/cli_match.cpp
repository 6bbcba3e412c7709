// Matching a line against a mode's graph: word by word the best-ranked child wins, ties are
// refused, and variable words become the arguments kept in the tree.
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_match_word.h"
#include "lib/cli/cli_token.h"
#include "lib/ds/vector.h"
#include "lib/thread/thread.h"

namespace {

constexpr mfh_memory_type MTYPE_CLI_ARG = 782;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The result may equal end, so callers compare the two before reading through the pointer.
const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && is_blank(*p)) p++;
    return p;
}

// Each freed slot is nulled and the count drops to zero, so a second call on the same set does
// nothing.
void args_release(char **argv, uint32_t *argc)
{
    for (uint32_t i = 0; i < *argc; i++) {
        std::free(argv[i]);
        argv[i] = nullptr;
    }
    *argc = 0;
}

// Only the slots are nulled; the nodes they point to belong to the graph and are not freed.
void vector_clear(vector *v)
{
    for (uint32_t i = 0; i < v->active; i++) v->index[i] = nullptr;
    v->active = 0;
}

// Compares node pointers, not texts, so two nodes with the same keyword count as different.
bool node_used(const cli_tree *tree, const cli_tree_node *n)
{
    for (uint32_t i = 0; i < vector_active(tree->used_nodes); i++)
        if (tree->used_nodes->index[i] == n) return true;
    return false;
}

// Adds an argument of len bytes; a parse result code on failure. (No argument holds a line
// break: a word that would keep one matches nothing, cli_match_word.)
int arg_add(char **argv, uint32_t *argc, const char *text, size_t len)
{
    // The limit includes the terminator, so len may be at most CLI_MAX_ARG_LEN - 1. Both refusals
    // come before the allocation, so a failed call leaves nothing to free.
    if (len >= CLI_MAX_ARG_LEN) return CLI_PARSE_TOO_LONG;
    if (*argc >= CLI_MAX_ARGS) return CLI_PARSE_NO_MATCH;
    char *s = static_cast<char *>(mfh_malloc(MTYPE_CLI_ARG, len + 1));
    std::memcpy(s, text, len);
    s[len] = '\0';
    // From here argv owns the copy, and args_release frees it.
    argv[(*argc)++] = s;
    return CLI_PARSE_OK;
}

// Matches [line, end) from root; modifier selects the output-modifier part (CLI_MODE_MODIFIER),
// whose arguments and end node go to the second set. Iterative: one pass per word.
int match_line(cli_tree *tree, cli_tree_node *root, const char *line, const char *end,
               bool modifier)
{
    char **argv = modifier ? tree->argv2 : tree->argv;
    uint32_t *argc = modifier ? &tree->argc2 : &tree->argc;
    const char *p = skip_blanks(line, end);
    // These two returns come before the release below, so a comment or an empty line leaves the
    // previous line's arguments in the tree.
    if (p < end && *p == '!') return CLI_PARSE_COMMENT;
    if (p == end || *p == '#') return CLI_PARSE_EMPTY;
    // Strings a caller left behind are released here rather than overwritten.
    if (!modifier) args_release(tree->argv, &tree->argc);
    // The second set is emptied in both passes, so a line without a modifier leaves no stale
    // argv2. The modifier pass keeps argv, which holds the command's own arguments by then.
    args_release(tree->argv2, &tree->argc2);
    // Set again during the main pass when a matched node carries CLI_NODE_MODIFIER. cli_parse
    // reads it before the modifier pass, which clears it here.
    tree->modifier_flag = 0;
    vector_clear(tree->used_nodes);

    const cli_tree_node *node = root;
    for (;;) {
        const char *blank_end = cli_match_word_end(p, end);
        cli_match_best b = cli_match_best_child(
            node->children,
            [&](const cli_tree_node *c) {
                return c->privilege <= tree->privilege &&
                       !((c->flags & CLI_NODE_ONCE) && node_used(tree, c));
            },
            p, blank_end, end);
        cli_tree_node *winner = b.winner;
        const char *wend = b.word_end;
        int best = b.value, ties = b.ties;
        // Must stay ahead of the first use of winner, which is null when no child matched at all.
        if (best <= CLI_MATCH_PARTIAL) return CLI_PARSE_NO_MATCH;

        int rc = CLI_PARSE_OK;
        if (winner->kind == CLI_TOKEN_KEYWORD) {
            // The argument is the node's full text, not what was typed: "sh" matching a grouped
            // "show" is stored as "show".
            if (winner->flags & (CLI_NODE_IN_GROUP | CLI_NODE_QUOTE_EDGE))
                rc = arg_add(argv, argc, winner->text, std::strlen(winner->text));
        } else if (best >= CLI_MATCH_LINE && best <= CLI_MATCH_BANDWIDTH) {
            // Values 2 to 14 come from variable words and are copied as typed, with any quotes
            // kept. A literal '|' or '>' scores 16 and leaves no argument.
            rc = arg_add(argv, argc, p, static_cast<size_t>(wend - p));
        }
        if (rc != CLI_PARSE_OK) return rc;

        bool blank_follows = wend < end && is_blank(*wend);
        p = skip_blanks(wend, end);
        // The tied word's argument may already be stored at this point; it stays in the tree until
        // the next release.
        if (ties != 1) return CLI_PARSE_AMBIGUOUS;
        if (winner->flags & CLI_NODE_MODIFIER) tree->modifier_flag = 1;
        // Recorded so that the filter above passes over this node for the later words of the same
        // line.
        if ((winner->flags & CLI_NODE_ONCE) && blank_follows) vector_set(tree->used_nodes, winner);
        // Trailing blanks are already skipped, so "show " ends on the same node as "show".
        if (p < end) {
            node = winner;
            continue;
        }
        if (modifier)
            tree->modifier_matched = winner;
        else
            tree->matched = winner;
        // The end node is stored even when it has no command, which is why cli_execute checks cmd
        // again.
        return winner->cmd != nullptr ? CLI_PARSE_OK : CLI_PARSE_INCOMPLETE;
    }
}

bool starts_with_word(const char *p, const char *word)
{
    size_t n = std::strlen(word);
    // p[n] is read only after n characters have matched, so it never lies beyond the terminator.
    // "copy ftp x" passes for "copy ftp", "copy ftpx" does not.
    return std::strncmp(p, word, n) == 0 && (p[n] == '\0' || is_blank(p[n]));
}

// The first '|' or '>' outside quotes and escapes, or NULL. A '>' does not split file-copy
// commands, whose URLs may hold one.
const char *modifier_find(const char *line)
{
    bool gt_splits = !(starts_with_word(line, "copy ftp") || starts_with_word(line, "copy sftp") ||
                       starts_with_word(line, "copy scp") || starts_with_word(line, "copy file"));
    bool quoted = false;
    for (const char *p = line; *p != '\0'; p++) {
        if (*p == '\\') {
            // Stepping over the terminator here would let the loop run past the end of the line.
            if (p[1] == '\0') break;
            p++;
        } else if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && (*p == '|' || (*p == '>' && gt_splits))) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace

int cli_parse(cli_tree *tree, cli_mode_id mode, uint8_t privilege, const char *line)
{
    if (tree == nullptr || line == nullptr) return CLI_PARSE_NO_MODE;
    cli_tree_node *root = cli_tree_mode_root(tree, mode);
    if (root == nullptr) return CLI_PARSE_NO_MODE;
    vector_clear(tree->candidates);
    tree->privilege = privilege;
    // Cleared so that a line that fails to match cannot leave the previous command for cli_execute
    // to run.
    tree->matched = nullptr;
    tree->modifier_matched = nullptr;
    // Kept because modifier_pos counts from the caller's first character, leading blanks included:
    // in "  show x | y" it is 9.
    const char *start = line;
    while (is_blank(*line)) line++;
    const char *end = line + std::strlen(line);

    const char *split = nullptr;
    if (mode == EXEC_MODE || *line == 's' || *line == 'S') split = modifier_find(line);
    tree->mode = mode;
    if (split == nullptr) return match_line(tree, root, line, end, false);

    // Ending the match at split keeps a LINE word from swallowing the modifier. Any result but
    // CLI_PARSE_OK returns before the modifier is looked at.
    int rc = match_line(tree, root, line, split, false);
    if (rc != CLI_PARSE_OK) return rc;
    cli_tree_node *mroot = cli_tree_mode_root(tree, CLI_MODE_MODIFIER);
    if (!tree->modifier_flag || mroot == nullptr) return CLI_PARSE_NO_MATCH;
    tree->mode = CLI_MODE_MODIFIER;
    // The text starts at the '|' or '>' itself, so the modifier graph has to match that character
    // as its first word.
    rc = match_line(tree, mroot, split, end, true);
    tree->mode = EXEC_MODE;
    tree->modifier_pos = static_cast<uint32_t>(split - start);
    return rc;
}

void cli_args_free(cli_tree *tree)
{
    if (tree == nullptr) return;
    args_release(tree->argv, &tree->argc);
    args_release(tree->argv2, &tree->argc2);
    std::free(tree->group_arg);
    tree->group_arg = nullptr;
}

void cli_command_activity_note(const cli_command_def *cmd)
{
    constexpr int kWordsMax = 3;
    char label[THREAD_ACTIVITY_MAX] = "";
    size_t used = 0;
    const char *pos = cmd != nullptr ? cmd->str : nullptr;
    cli_token tok;
    // The label is built from the command's definition, not the typed line, and stops at the first
    // token that is not a keyword, so no argument value gets into it.
    for (int words = 0; pos != nullptr && words < kWordsMax && cli_token_next(&pos, &tok) &&
                        tok.kind == CLI_TOKEN_KEYWORD;
         words++) {
        // Counts the separating blank and keeps one byte for the terminator. A word that does not
        // fit is dropped whole, not cut.
        if (used + (used > 0) + tok.len >= sizeof label) break;
        if (used > 0) label[used++] = ' ';
        std::memcpy(label + used, tok.text, tok.len);
        used += tok.len;
        label[used] = '\0';
    }
    thread_activity_set(label);
}

int cli_execute(cli_tree *tree, cli_context *ctx)
{
    if (tree == nullptr || tree->matched == nullptr || tree->matched->cmd == nullptr ||
        tree->matched->cmd->func == nullptr)
        return -1;
    cli_command_activity_note(tree->matched->cmd);
    // The handler receives the first argument set only; the modifier's arguments stay in argv2.
    return tree->matched->cmd->func(ctx, static_cast<int>(tree->argc), tree->argv);
}

lib_globals *cli_context_globals(const cli_context *ctx)
{
    return ctx->globals != nullptr ? ctx->globals : lib_globals_process;
}
