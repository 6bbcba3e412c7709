// The per-daemon command tree: per-mode graphs of command nodes, configuration writers, and the
// state of the line being parsed (one line at a time).
#pragma once

#include <cstddef>
#include <cstdint>

struct vector;
struct cli_command_def;

inline constexpr uint32_t CLI_MAX_ARGS = 128;      // arguments per part of a line
inline constexpr uint32_t CLI_MAX_ARG_LEN = 2101;  // an argument is shorter than this

// Token kinds of a command string; the word kinds become node kinds.
enum : uint32_t {
    CLI_TOKEN_PAREN_OPEN = 0,
    CLI_TOKEN_PAREN_CLOSE = 1,
    CLI_TOKEN_CBRACE_OPEN = 2,
    CLI_TOKEN_CBRACE_CLOSE = 3,
    CLI_TOKEN_SQBRACKET_OPEN = 4,
    CLI_TOKEN_SQBRACKET_CLOSE = 5,
    CLI_TOKEN_QUOTE_OPEN = 6,   // `
    CLI_TOKEN_QUOTE_CLOSE = 7,  // '
    CLI_TOKEN_PIPE = 8,         // separates alternatives
    CLI_TOKEN_LITERAL_PIPE = 9,
    CLI_TOKEN_LITERAL_GT = 10,
    CLI_TOKEN_DOT = 11,       // the next token may repeat
    CLI_TOKEN_QUESTION = 12,  // every following node is once-only
    CLI_TOKEN_RANGE = 13,
    CLI_TOKEN_KEYWORD = 14,
    CLI_TOKEN_LINE = 16,
    CLI_TOKEN_WORD = 17,
    CLI_TOKEN_IPV4 = 18,
    CLI_TOKEN_IPV4_PREFIX = 19,
    CLI_TOKEN_IPV6 = 20,
    CLI_TOKEN_IPV6_PREFIX = 21,
    CLI_TOKEN_TIME = 22,
    CLI_TOKEN_COMMUNITY = 23,  // AA:NN
    CLI_TOKEN_MAC_COLON = 24,
    CLI_TOKEN_MAC_DASH = 25,
    CLI_TOKEN_MAC_DOT = 26,
    CLI_TOKEN_IFNAME = 27,
    CLI_TOKEN_IFRANGE = 28,
    CLI_TOKEN_RNG_MACRO = 29,
    CLI_TOKEN_VLAN_RANGE = 30,
    CLI_TOKEN_VLAN_RANGE2 = 31,
    CLI_TOKEN_BANDWIDTH = 32,
    CLI_TOKEN_MAC_GENERIC = 33,
    CLI_TOKEN_INSTANCE_RANGE0 = 34,
    CLI_TOKEN_INSTANCE_RANGE1 = 35,
    CLI_TOKEN_URL = 36,
};

// Node flags.
enum : uint32_t {
    CLI_NODE_HIDDEN = 0x1,        // every command through the node is hidden
    CLI_NODE_MODIFIER = 0x4,      // output modifiers may follow (no installer sets it)
    CLI_NODE_IN_GROUP = 0x8,      // created inside a group
    CLI_NODE_ONCE = 0x10,         // once-only
    CLI_NODE_REPEAT = 0x20,       // first node of an alternative of a [ ] group
    CLI_NODE_QUOTE_EDGE = 0x100,  // first or last node of an alternative of a ` ' group
};

struct cli_tree_node {
    uint32_t kind;       // CLI_TOKEN_* (0 for a mode root)
    char *text;          // the keyword or variable name; NULL for a mode root
    const char *help;    // into the help array of the command that created the node
    uint32_t range_max;  // range tokens only
    uint32_t range_min;
    cli_command_def *cmd;  // the command ending here, or NULL
    vector *children;      // of cli_tree_node; may hold the node itself and shared nodes
    uint8_t privilege;     // lowest privilege of the commands through the node
    uint32_t flags;        // CLI_NODE_*
    uint32_t cmd_count;    // commands installed through the node
};

struct cli_tree {
    uint32_t mode;           // mode of the line being parsed
    uint8_t privilege;       // privilege of the line being parsed
    vector *modes;           // cli_mode_id -> root node of the mode
    vector *writers;         // cli_mode_id -> cli_config_write_fn
    cli_tree_node *matched;  // end node of the last parse
    vector *candidates;      // emptied at every parse
    vector *used_nodes;      // once-only nodes already matched in the current line
    uint32_t modifier_flag;  // the main part ended at a node that allows output modifiers
    uint32_t argc;
    char *argv[CLI_MAX_ARGS];
    cli_tree_node *modifier_matched;  // end node of the output-modifier part (CLI_MODE_MODIFIER)
    uint32_t argc2;
    char *argv2[CLI_MAX_ARGS];
    char *group_arg;        // argument being joined from a backquote group
    uint32_t modifier_pos;  // offset of the output modifier in the line
    uint32_t ready;         // 1 once the tree exists
    // The nodes, their texts and child-vector records live in blocks the tree owns, freed with
    // it (a few thousand nodes without an allocator header and rounding each).
    struct cli_node_block *blocks;
};

// A zeroed area of size bytes (aligned for a pointer: every node field) from the tree's blocks; it
// lives until cli_tree_free.
void *cli_tree_block_alloc(cli_tree *tree, size_t size);

cli_tree *cli_tree_create();
// Frees every node of every mode (shared nodes once), the arguments and the tree.
void cli_tree_free(cli_tree *tree);
