// The matcher's help for a line being typed ('?' and completion): the words a mode accepts next,
// with their help strings, and the command that hands them to the operator shell.
#include <cstring>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_match_word.h"
#include "lib/ds/vector.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && is_blank(*p)) p++;
    return p;
}

bool used(const std::vector<const cli_tree_node *> &nodes, const cli_tree_node *n)
{
    for (const cli_tree_node *u : nodes)
        if (u == n) return true;
    return false;
}

// A child the line may take at this point: privilege, once-only use (as the matcher skips).
bool usable(const cli_tree_node *c, uint8_t privilege, const std::vector<const cli_tree_node *> &u)
{
    return c != nullptr && c->privilege <= privilege && !((c->flags & CLI_NODE_ONCE) && used(u, c));
}

// Lists a usable child in out unless hidden or listed already.
void offer(vector *out, cli_tree_node *c)
{
    if (c->flags & CLI_NODE_HIDDEN) return;
    for (uint32_t i = 0; i < vector_active(out); i++)
        if (vector_slot_get(out, i) == c) return;
    vector_set(out, c);
}

}  // namespace

int cli_describe(cli_tree *tree, cli_mode_id mode, uint8_t privilege, const char *line, vector *out,
                 int *can_end)
{
    *can_end = 0;
    cli_tree_node *root =
        tree != nullptr && line != nullptr ? cli_tree_mode_root(tree, mode) : nullptr;
    if (root == nullptr) return CLI_PARSE_NO_MODE;
    const char *end = line + std::strlen(line);
    const char *p = skip_blanks(line, end);
    if (p < end && *p == '!') return CLI_PARSE_COMMENT;
    if (p < end && *p == '#') return CLI_PARSE_EMPTY;

    // The same walk as the matcher's, without touching the parse state of the tree: a handler
    // that describes a line must leave its own arguments in place.
    std::vector<const cli_tree_node *> once_used;
    const cli_tree_node *node = root;
    int code = CLI_PARSE_EMPTY;
    for (;;) {
        const vector *ch = node->children;
        if (p == end) {  // after a blank: every word that may come next
            for (uint32_t i = 0; i < vector_active(ch); i++) {
                auto *c = static_cast<cli_tree_node *>(ch->index[i]);
                if (usable(c, privilege, once_used)) offer(out, c);
            }
            *can_end = node != root && node->cmd != nullptr;
            return code;
        }
        const char *blank_end = cli_match_word_end(p, end);
        cli_match_best b = cli_match_best_child(
            ch, [&](const cli_tree_node *c) { return usable(c, privilege, once_used); }, p,
            blank_end, end);
        cli_tree_node *winner = b.winner;
        const char *wend = b.word_end;
        int best = b.value, ties = b.ties;
        bool last = wend >= end;
        if (last) {  // the word being typed: every word it may still become
            for (uint32_t i = 0; i < vector_active(ch); i++) {
                auto *c = static_cast<cli_tree_node *>(ch->index[i]);
                const char *e;
                if (usable(c, privilege, once_used) &&
                    cli_match_word(c, p, blank_end, end, &e) >= CLI_MATCH_PARTIAL)
                    offer(out, c);
            }
        }
        if (best <= CLI_MATCH_PARTIAL) return CLI_PARSE_NO_MATCH;
        if (ties != 1) return CLI_PARSE_AMBIGUOUS;
        code = winner->cmd != nullptr ? CLI_PARSE_OK : CLI_PARSE_INCOMPLETE;
        if (last) return code;
        if ((winner->flags & CLI_NODE_ONCE) && is_blank(*wend)) once_used.push_back(winner);
        p = skip_blanks(wend, end);
        node = winner;
    }
}

namespace {

// "show cli describe MODE .TEXT": the text after the '.' (which keeps leading and trailing
// blanks and an empty text) described in MODE at the session's privilege. Answers "parse C"
// (the matcher's code for the whole text), "cr" when the line may end before the next word,
// then "word KIND TOKEN<tab>HELP" per word the line may take.
int cli_describe_show(cli_context *ctx, int argc, char **argv)
{
    int status = 0;
    int mode = argc == 2 ? cli_parse_int(argv[0], &status) : -1;
    if (mode < 0 || status != 0 || argv[1][0] != '.') {
        CLI_OUT(ctx, "%% Invalid input\n");
        return 1;
    }
    std::string text(argv[1] + 1);
    vector *out = vector_init(8);
    int can_end = 0;
    int code = cli_describe(ctx->tree, static_cast<cli_mode_id>(mode), ctx->privilege, text.c_str(),
                            out, &can_end);
    CLI_OUT(ctx, "parse %d\n", code);
    if (can_end) CLI_OUT(ctx, "cr\n");
    for (uint32_t i = 0; i < vector_active(out); i++) {
        auto *n = static_cast<const cli_tree_node *>(vector_slot_get(out, i));
        CLI_OUT(ctx, "word %u %s\t%s\n", n->kind, n->text, n->help != nullptr ? n->help : "");
    }
    vector_free(out);
    return 0;
}

const char *const describe_help[] = {"Show running system information",
                                     "Show CLI tree of current mode",
                                     "Words a line may take next",
                                     "Mode",
                                     "Line being typed",
                                     nullptr};
cli_command_def describe_def{
    "show cli describe <0-275> LINE", cli_describe_show, describe_help, 0, 0, {}, 0, 0};

}  // namespace

void cli_describe_command_install(cli_tree *tree)
{
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_INTERNAL, CLI_ATTR_HIDDEN, &describe_def);
}
