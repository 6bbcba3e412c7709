// The command tree record: creation and teardown, mode roots, configuration writers, and the
// sort of each mode's graph by token text.
#include "lib/cli/cli_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/ds/vector.h"

// One block of tree memory; blocks are chained, newest first.
struct cli_node_block {
    cli_node_block *next;
    // Bytes of data handed out so far. It stays a multiple of the pointer alignment because each
    // request is rounded up.
    size_t used;
    // Capacity of data alone, without this header.
    size_t size;
    alignas(void *) unsigned char data[];
};

namespace {

// Size of an ordinary block with its header, so the room for data is smaller by
// sizeof(cli_node_block).
constexpr size_t kBlockBytes = 16 * 1024 - 64;

}  // namespace

// Hands out zeroed memory from the newest block, or null when malloc fails. Pieces cannot be freed
// one by one; they live until cli_tree_free releases the blocks.
void *cli_tree_block_alloc(cli_tree *tree, size_t size)
{
    // Rounds up to pointer alignment: with 8-byte pointers 13 becomes 16 and 16 stays 16.
    size = (size + alignof(void *) - 1) & ~(alignof(void *) - 1);
    cli_node_block *b = tree->blocks;
    // Only the newest block is tried, so space left in older ones is not used again. A request
    // larger than an ordinary block gets a block of exactly its size.
    if (b == nullptr || b->size - b->used < size) {
        size_t room = size > kBlockBytes - sizeof(cli_node_block)
                          ? size
                          : kBlockBytes - sizeof(cli_node_block);
        b = static_cast<cli_node_block *>(std::malloc(sizeof(cli_node_block) + room));
        if (b == nullptr) return nullptr;
        b->next = tree->blocks;
        b->used = 0;
        b->size = room;
        tree->blocks = b;
    }
    void *p = b->data + b->used;
    b->used += size;
    std::memset(p, 0, size);
    return p;
}

cli_tree *cli_tree_create()
{
    auto *tree = static_cast<cli_tree *>(mfh_calloc(sizeof(cli_tree)));
    tree->modes = vector_init(8);
    tree->writers = vector_init(8);
    tree->candidates = vector_init(8);
    tree->used_nodes = vector_init(8);
    tree->ready = 1;
    return tree;
}

// Nodes are shared between branches (groups, reused nodes) and may point at themselves, so
// every node is collected once before any is freed.
void cli_tree_free(cli_tree *tree)
{
    if (tree == nullptr) return;
    // Comes first, while the nodes and vectors of the tree still exist.
    cli_args_free(tree);
    std::unordered_set<cli_tree_node *> seen;
    std::vector<cli_tree_node *> todo;
    for (uint32_t m = 0; m < vector_active(tree->modes); m++) {
        auto *root = static_cast<cli_tree_node *>(vector_slot_get(tree->modes, m));
        if (root != nullptr && seen.insert(root).second) todo.push_back(root);
    }
    for (size_t i = 0; i < todo.size(); i++) {
        const vector *ch = todo[i]->children;
        for (uint32_t c = 0; c < vector_active(ch); c++) {
            auto *child = static_cast<cli_tree_node *>(vector_slot_get(ch, c));
            if (child != nullptr && seen.insert(child).second) todo.push_back(child);
        }
    }
    // Nodes, texts and child-vector records are in the tree's blocks; the slot arrays are not.
    for (cli_tree_node *n : todo) std::free(n->children->index);
    // The slot arrays had to go first, since the pointers to them are stored inside these blocks.
    // The next link is read before its block is freed.
    for (cli_node_block *b = tree->blocks, *next; b != nullptr; b = next) {
        next = b->next;
        std::free(b);
    }
    vector_free(tree->modes);
    vector_free(tree->writers);
    vector_free(tree->candidates);
    vector_free(tree->used_nodes);
    std::free(tree);
}

cli_tree_node *cli_tree_mode_root(const cli_tree *tree, cli_mode_id mode)
{
    if (tree == nullptr || mode >= CLI_MODE_MAX) return nullptr;
    return static_cast<cli_tree_node *>(vector_slot_get(tree->modes, mode));
}

// Writers sit in the slot numbered by their mode, so setting one again replaces the former. The
// function pointer is stored as void * and must be cast back to the same type, as
// cli_config_write_get does.
void cli_config_write_set(cli_tree *tree, cli_mode_id mode, cli_config_write_fn writer)
{
    if (tree == nullptr || mode >= CLI_MODE_MAX) return;
    vector_set_index(tree->writers, mode, reinterpret_cast<void *>(writer));
}

cli_config_write_fn cli_config_write_get(const cli_tree *tree, cli_mode_id mode)
{
    if (tree == nullptr || mode >= CLI_MODE_MAX) return nullptr;
    return reinterpret_cast<cli_config_write_fn>(vector_slot_get(tree->writers, mode));
}

namespace {

// The start node has depth 0, so child lists are sorted down to depth 6 and deeper ones keep their
// order. The limit also ends the recursion on longer cycles, which the self-reference test does
// not catch.
constexpr int SORT_MAX_DEPTH = 6;

void sort_node(cli_tree_node *node, int depth)
{
    vector *ch = node->children;
    auto **begin = reinterpret_cast<cli_tree_node **>(ch->index);
    // Stable, so children with equal text keep their relative order, also when a shared node is
    // reached and sorted more than once.
    std::stable_sort(begin, begin + vector_active(ch), [](cli_tree_node *a, cli_tree_node *b) {
        // Two holes compare as equal, which keeps the ordering valid for the sort.
        if (a == nullptr || b == nullptr) return a != nullptr;  // holes last
        return std::strcmp(a->text, b->text) < 0;
    });
    if (depth >= SORT_MAX_DEPTH) return;
    for (uint32_t i = 0; i < vector_active(ch); i++) {
        auto *child = static_cast<cli_tree_node *>(ch->index[i]);
        if (child == nullptr || child == node) continue;
        // Nodes with either flag are placed by their text like the others, but the sort does not
        // descend into them.
        if (child->flags & (CLI_NODE_ONCE | CLI_NODE_REPEAT)) continue;
        sort_node(child, depth + 1);
    }
}

}  // namespace

void cli_tree_sort_node(cli_tree_node *node)
{
    if (node != nullptr) sort_node(node, 0);
}

// Modes without a root give a null node, which cli_tree_sort_node ignores.
void cli_tree_sort(cli_tree *tree)
{
    for (uint32_t m = 0; m < vector_active(tree->modes); m++)
        cli_tree_sort_node(static_cast<cli_tree_node *>(vector_slot_get(tree->modes, m)));
}
