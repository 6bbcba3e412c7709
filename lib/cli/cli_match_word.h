// Match values of one input word against one node, by the node's token kind.
#pragma once

#include <cstdint>

#include "lib/ds/vector.h"

struct cli_tree_node;

// Match values: higher wins; 1 is a partial match that never selects a node; 0 no match.
enum : int {
    CLI_MATCH_NONE = 0,
    CLI_MATCH_PARTIAL = 1,
    CLI_MATCH_LINE = 2,
    CLI_MATCH_IFRANGE = 3,
    CLI_MATCH_RNG_MACRO = 4,
    CLI_MATCH_WORD = 5,
    CLI_MATCH_IPV6_PREFIX = 6,
    CLI_MATCH_IPV6 = 7,
    CLI_MATCH_IPV4_PREFIX = 8,
    CLI_MATCH_IPV4 = 9,
    CLI_MATCH_TIME = 10,
    CLI_MATCH_RANGE = 12,
    CLI_MATCH_MAC = 13,
    CLI_MATCH_BANDWIDTH = 14,
    CLI_MATCH_KEYWORD_PREFIX = 15,
    CLI_MATCH_EXACT = 16,
};

// Matches the word starting at p (not a blank; p < end) against node; *word_end receives where
// the word ends (for LINE, end). blank_end is where the word ends at the next blank
// (cli_match_word_end), found once for all the children tried. A word that would keep a CR or
// LF (inside quotes, after a backslash, in a LINE word) matches nothing.
int cli_match_word(const cli_tree_node *node, const char *p, const char *blank_end, const char *end,
                   const char **word_end);
const char *cli_match_word_end(const char *p, const char *end);

// The child of children that matches the word at p best, over the children usable(child)
// accepts: the best match value (CLI_MATCH_NONE when none), the number of children sharing it,
// the first of them and where its word ends (blank_end when none matched). Both the matcher and
// the line describer choose this way, so help and execution never disagree.
struct cli_match_best {
    int value;
    int ties;
    cli_tree_node *winner;
    const char *word_end;
};
template <typename Usable>
cli_match_best cli_match_best_child(const vector *children, Usable usable, const char *p,
                                    const char *blank_end, const char *end)
{
    cli_match_best b{CLI_MATCH_NONE, 0, nullptr, blank_end};
    for (uint32_t i = 0; i < vector_active(children); i++) {
        auto *c = static_cast<cli_tree_node *>(children->index[i]);
        if (c == nullptr || !usable(c)) continue;
        const char *e;
        int v = cli_match_word(c, p, blank_end, end, &e);
        if (v > b.value) {
            b = {v, 1, c, e};
        } else if (v == b.value && v > CLI_MATCH_NONE) {
            b.ties++;
        }
    }
    return b;
}
