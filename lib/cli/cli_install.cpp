// Installers: merge a command string into a mode's graph so that commands sharing a prefix
// share nodes; groups of alternatives fan out and join again.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_token.h"
#include "lib/ds/vector.h"

namespace {

constexpr uint32_t SUBMODULE_FIRST = 55;
constexpr uint32_t SUBMODULE_LAST = 66;

constexpr int LEVEL_END = -1;
constexpr int LEVEL_UNCLOSED = -2;

using node_list = std::vector<cli_tree_node *>;

// A node in the tree's blocks, with its text and its child vector's record there too; only the
// vector's slot array is allocated on its own (it grows), at the node's first child.
cli_tree_node *node_new(cli_tree *tree, uint32_t kind, const char *text)
{
    auto *n = static_cast<cli_tree_node *>(cli_tree_block_alloc(tree, sizeof(cli_tree_node)));
    // No slot array until the first child (most nodes end a command and have none).
    auto *children = static_cast<vector *>(cli_tree_block_alloc(tree, sizeof(vector)));
    n->kind = kind;
    n->children = children;
    if (text != nullptr) {
        size_t len = std::strlen(text);
        n->text = static_cast<char *>(cli_tree_block_alloc(tree, len + 1));
        std::memcpy(n->text, text, len);
    }
    return n;
}

// Appends child to parent's children, making the slot array at the first one.
void child_add(cli_tree_node *parent, cli_tree_node *child)
{
    vector *ch = parent->children;
    if (ch->index == nullptr) {
        ch->index = static_cast<void **>(mfh_calloc(sizeof(void *)));
        ch->allocated = 1;
    }
    vector_set(ch, child);
}

bool node_equal(const cli_tree_node *n, uint32_t kind, const char *text)
{
    return n->kind == kind && n->text != nullptr && std::strcmp(n->text, text) == 0;
}

cli_tree_node *child_find(const cli_tree_node *parent, uint32_t kind, const char *text)
{
    const vector *ch = parent->children;
    for (uint32_t i = 0; i < vector_active(ch); i++) {
        auto *c = static_cast<cli_tree_node *>(ch->index[i]);
        if (c != nullptr && node_equal(c, kind, text)) return c;
    }
    return nullptr;
}

// Adds child under parent unless parent already has it or an equal child (never two equal
// children: the line would be ambiguous).
void child_link(cli_tree_node *parent, cli_tree_node *child)
{
    if (child_find(parent, child->kind, child->text) != nullptr) return;
    child_add(parent, child);
}

// True when to can be reached from from (the graph may already hold cycles of groups).
bool reaches(cli_tree_node *from, const cli_tree_node *to)
{
    std::unordered_set<cli_tree_node *> seen{from};
    std::vector<cli_tree_node *> todo{from};
    while (!todo.empty()) {
        cli_tree_node *n = todo.back();
        todo.pop_back();
        if (n == to) return true;
        for (uint32_t i = 0; i < vector_active(n->children); i++) {
            auto *c = static_cast<cli_tree_node *>(n->children->index[i]);
            if (c != nullptr && seen.insert(c).second) todo.push_back(c);
        }
    }
    return false;
}

void list_add_unique(node_list &l, cli_tree_node *n)
{
    if (std::find(l.begin(), l.end(), n) == l.end()) l.push_back(n);
}

struct installer {
    cli_tree *tree = nullptr;
    cli_command_def *def = nullptr;
    uint8_t privilege = 0;
    const char *pos = nullptr;          // tokenizer position in def->str
    const char *const *help = nullptr;  // next help string; NULL once the array ended
    bool repeat_next = false;           // a '.' precedes the next word
    bool once_after = false;            // a '?' was seen
    std::string text;                   // copy of the current token

    const char *next_help()
    {
        if (help == nullptr || *help == nullptr) return nullptr;
        return *help++;
    }

    // A word token: find or create its node under the current list, which becomes that node.
    cli_tree_node *word(const cli_token &tok, node_list &cur, int depth)
    {
        text.assign(tok.text, tok.len);
        if (tok.kind == CLI_TOKEN_LITERAL_PIPE) text = "|";
        const char *t = text.c_str();
        const char *h = next_help();

        cli_tree_node *node = nullptr;
        for (cli_tree_node *p : cur)
            if ((node = child_find(p, tok.kind, t)) != nullptr) break;
        bool fresh = node == nullptr;
        if (fresh) {
            node = node_new(tree, tok.kind, t);
            node->help = h;
            if (depth > 0) node->flags |= CLI_NODE_IN_GROUP;
            if (tok.kind == CLI_TOKEN_RANGE)
                cli_token_range_bounds(tok.text, tok.len, &node->range_min, &node->range_max);
            if (def->attr & CLI_ATTR_HIDDEN) node->flags |= CLI_NODE_HIDDEN;
            node->privilege = privilege;
            for (cli_tree_node *p : cur) child_add(p, node);
        } else {
            // A node reused from one branch is linked under every other current node lacking
            // an equal child, unless that would close a loop through it.
            for (cli_tree_node *p : cur)
                if (child_find(p, tok.kind, t) == nullptr && !reaches(node, p)) child_add(p, node);
            if (privilege < node->privilege) node->privilege = privilege;
        }
        if (!(def->attr & CLI_ATTR_HIDDEN)) node->flags &= ~CLI_NODE_HIDDEN;
        node->cmd_count++;
        if (repeat_next) {
            child_link(node, node);
            repeat_next = false;
        }
        if (once_after) node->flags |= CLI_NODE_ONCE;
        cur.assign(1, node);
        return node;
    }

    // One level: tokens until the end, a '|' or a closing bracket, whose kind is returned
    // (LEVEL_END at the end, LEVEL_UNCLOSED when the string ends inside a group). first
    // receives the first word node met, if not yet set.
    int level(node_list &cur, int depth, cli_tree_node **first)
    {
        cli_token tok;
        while (cli_token_next(&pos, &tok)) {
            switch (tok.kind) {
                case CLI_TOKEN_PIPE:
                case CLI_TOKEN_PAREN_CLOSE:
                case CLI_TOKEN_CBRACE_CLOSE:
                case CLI_TOKEN_SQBRACKET_CLOSE:
                case CLI_TOKEN_QUOTE_CLOSE:
                    return static_cast<int>(tok.kind);
                case CLI_TOKEN_DOT:
                    repeat_next = true;
                    break;
                case CLI_TOKEN_QUESTION:
                    once_after = true;
                    break;
                case CLI_TOKEN_PAREN_OPEN:
                case CLI_TOKEN_CBRACE_OPEN:
                case CLI_TOKEN_SQBRACKET_OPEN:
                case CLI_TOKEN_QUOTE_OPEN:
                    if (!group(cur, depth, first)) return LEVEL_UNCLOSED;
                    break;
                default: {
                    cli_tree_node *n = word(tok, cur, depth);
                    if (*first == nullptr) *first = n;
                    break;
                }
            }
        }
        return LEVEL_END;
    }

    // A group: each alternative starts from a copy of the current list; the closing bracket
    // decides how the alternatives join. False when the string ends inside the group.
    bool group(node_list &cur, int depth, cli_tree_node **first)
    {
        node_list ends, firsts;
        int close;
        for (;;) {
            node_list alt = cur;
            cli_tree_node *f = nullptr;
            close = level(alt, depth + 1, &f);
            for (cli_tree_node *n : alt) list_add_unique(ends, n);
            if (f != nullptr) list_add_unique(firsts, f);
            if (close < 0) return false;
            if (close != CLI_TOKEN_PIPE) break;
        }
        uint32_t flag = 0;
        if (close == CLI_TOKEN_CBRACE_CLOSE) flag = CLI_NODE_ONCE;
        if (close == CLI_TOKEN_SQBRACKET_CLOSE) flag = CLI_NODE_REPEAT;
        if (flag != 0) {
            for (cli_tree_node *f : firsts) {
                f->flags |= flag;
                for (cli_tree_node *e : ends) child_link(e, f);
            }
        } else if (close == CLI_TOKEN_QUOTE_CLOSE) {
            for (cli_tree_node *n : firsts) n->flags |= CLI_NODE_QUOTE_EDGE;
            for (cli_tree_node *n : ends) n->flags |= CLI_NODE_QUOTE_EDGE;
        }
        if (*first == nullptr && !firsts.empty()) *first = firsts.front();
        cur = ends;
        return true;
    }
};

cli_tree_node *mode_root_get(cli_tree *tree, cli_mode_id mode)
{
    auto *root = static_cast<cli_tree_node *>(vector_slot_get(tree->modes, mode));
    if (root == nullptr) {
        root = node_new(tree, 0, nullptr);
        vector_set_index(tree->modes, mode, root);
    }
    return root;
}

}  // namespace

void cli_install_command(cli_tree *tree, cli_mode_id mode, uint8_t privilege, uint16_t attributes,
                         cli_command_def *def)
{
    if (tree == nullptr || def == nullptr || def->str == nullptr) return;
    def->attr |= attributes;
    if (mode == CLI_MODE_EXEC_INTERNAL) {
        mode = EXEC_MODE;
        privilege = CLI_PRIV_INTERNAL;
    }
    if (mode >= CLI_MODE_MAX) return;

    installer ins;
    ins.tree = tree;
    ins.def = def;
    ins.privilege = privilege;
    ins.pos = def->str;
    ins.help = def->help;
    node_list cur{mode_root_get(tree, mode)};
    cli_tree_node *first = nullptr;
    // A '|' or closing bracket outside any group, or a group left open, stops the
    // installation there: no node records the command.
    if (ins.level(cur, 0, &first) == LEVEL_END)
        for (cli_tree_node *n : cur) n->cmd = def;
}

void cli_install_command_modules(cli_tree *tree, cli_mode_id mode, cli_module_bitmap modules,
                                 uint8_t privilege, uint16_t attributes, cli_command_def *def)
{
    if (def == nullptr) return;
    for (uint32_t bit = SUBMODULE_FIRST; bit <= SUBMODULE_LAST; bit++) {
        uint32_t &word = modules.bits[bit / 32];
        uint32_t mask = 1u << (bit % 32);
        if (!(word & mask)) continue;
        word &= ~mask;
        modules.bits[0] |= 1u << MODULE_ID_SYSM;
        def->submodule = static_cast<uint16_t>(bit);
    }
    cli_module_bitmap cfgm;
    module_bitmap_from_id(&cfgm, MODULE_ID_CFGM);
    module_bitmap_or(&def->modules, 2, &modules, &cfgm);
    def->key = CLI_COMMAND_KEY;
    cli_install_command(tree, mode, privilege, attributes, def);
}

void cli_install_command_default(cli_tree *tree, cli_mode_id mode, cli_command_def *def)
{
    uint8_t priv = mode == CLI_MODE_EXEC_INTERNAL ? CLI_PRIV_INTERNAL : CLI_PRIV_NORMAL;
    cli_install_command(tree, mode, priv, CLI_ATTR_HIDDEN, def);
}

void cli_install_command_privileged(cli_tree *tree, cli_mode_id mode, cli_command_def *def)
{
    uint8_t priv = mode == EXEC_MODE ? CLI_PRIV_NORMAL : CLI_PRIV_INTERNAL;
    cli_install_command(tree, mode, priv, 0, def);
}
