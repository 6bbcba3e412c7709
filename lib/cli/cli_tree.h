// The per-daemon command tree: per-mode root nodes and configuration writers.
#pragma once

#include <cstdint>

struct vector;

struct cli_tree {
    vector *modes;       // cli_mode_id -> root node of the mode
    vector *writers;     // cli_mode_id -> configuration writer
    vector *candidates;  // emptied at every parse
    vector *used_nodes;  // once-only nodes already matched in the current line
    uint32_t ready;      // 1 once the tree exists
};

cli_tree *cli_tree_create();
void cli_tree_free(cli_tree *tree);
