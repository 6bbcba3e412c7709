// Patricia tree: bit-string trie with glue nodes and node locks. Lookups compare whole bytes
// before bits; walks, deletes and clears use no recursion.
#include "lib/ds/ptree.h"

#include <endian.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"
#include "lib/base/memory_pool.h"
#include "lib/ds/trie_free.h"

namespace {

constexpr uint8_t ptree_maskbit[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// Key bytes every node has room for: a 32-bit lookup reads the first four of any node as one
// word (the bytes past the key's length are zero). The smaller pool's nodes hold four.
constexpr size_t kPtreeMinKeyBytes = 4;

// Nodes of keys up to 32 and up to 64 bits (every tree of this system) come from two pools:
// one node per group or source, and about as many glue nodes, are the bulk of a large table.
mfh_pool node_pool32{offsetof(ptree_node, key) + 4};
mfh_pool node_pool64{offsetof(ptree_node, key) + 8};

mfh_pool *ptree_node_pool(uint32_t key_len)
{
    return key_len <= 32 ? &node_pool32 : key_len <= 64 ? &node_pool64 : nullptr;
}

void ptree_node_free(ptree_node *node)
{
    if (mfh_pool *pool = ptree_node_pool(node->key_len))
        mfh_pool_free(pool, node);
    else
        std::free(node);
}

// A node with room for key_len bits of key (at least four bytes), zero-filled.
ptree_node *ptree_node_alloc(ptree *tree, uint32_t key_len)
{
    size_t bytes = (static_cast<size_t>(key_len) + 7) / 8;
    if (bytes < kPtreeMinKeyBytes) bytes = kPtreeMinKeyBytes;
    mfh_pool *pool = ptree_node_pool(key_len);
    auto *node = static_cast<ptree_node *>(pool ? mfh_pool_calloc(pool)
                                                : mfh_calloc(offsetof(ptree_node, key) + bytes));
    if (node == nullptr) return nullptr;
    node->tree = tree;
    node->key_len = key_len;
    return node;
}

ptree_node *ptree_node_set(ptree *tree, const uint8_t *key, uint32_t key_len)
{
    ptree_node *node = ptree_node_alloc(tree, key_len);
    if (node == nullptr) return nullptr;
    std::memcpy(node->key, key, (static_cast<size_t>(key_len) + 7) / 8);
    return node;
}

// Glue node holding the leading bits that the node's key and key share (at most key_len).
ptree_node *ptree_node_common(ptree_node *node, const uint8_t *key, uint32_t key_len)
{
    uint32_t i = 0;
    while (i < key_len / 8 && node->key[i] == key[i]) i++;
    uint32_t j = i * 8;
    // The byte at i differs, so the bit loop ends within it.
    if (j < key_len) {
        uint8_t diff = node->key[i] ^ key[i];
        while (j < key_len && (diff & (0x80 >> (j % 8))) == 0) j++;
    }
    ptree_node *glue = ptree_node_alloc(node->tree, j);
    if (glue == nullptr) return nullptr;
    std::memcpy(glue->key, node->key, j / 8);
    if (j % 8 != 0) glue->key[j / 8] = node->key[j / 8] & ptree_maskbit[j % 8];
    return glue;
}

void ptree_hang(ptree *tree, ptree_node *parent, ptree_node *node)
{
    if (parent != nullptr)
        ptree_set_link(parent, node);
    else
        tree->top = node;
}

}  // namespace

ptree *ptree_create(uint32_t max_key_len)
{
    auto *tree = static_cast<ptree *>(mfh_calloc(sizeof(ptree)));
    if (tree == nullptr) return nullptr;
    tree->max_key_len = max_key_len;
    return tree;
}

int ptree_check_bit(const ptree *tree, const uint8_t *key, uint32_t bit)
{
    if (tree == nullptr) return -1;
    uint32_t key_len = bit;
    LIB_ASSERT(tree->max_key_len >= key_len);
    return (key[bit / 8] >> (7 - bit % 8)) & 1;
}

void ptree_set_link(ptree_node *node, ptree_node *child)
{
    int bit = ptree_check_bit(node->tree, child->key, node->key_len);
    LIB_ASSERT(bit == 0 || bit == 1);
    node->link[bit] = child;
    child->parent = node;
}

// The first `bytes` (at most 4) bytes of p as the high bytes of a word.
static inline uint32_t ptree_word(const uint8_t *p, uint32_t bytes)
{
    switch (bytes) {
        case 4:
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        case 3:
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8;
        case 2:
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16;
        case 1:
            return uint32_t(p[0]) << 24;
        default:
            return 0;
    }
}

int ptree_key_match(const uint8_t *a, uint32_t key_len, const uint8_t *b)
{
    if (key_len <= 32) {  // IPv4 keys and the glue above them compare as one word
        if (key_len == 0) return 1;
        uint32_t bytes = (key_len + 7) / 8;
        uint32_t mask = ~uint32_t{0} << (32 - key_len);
        return ((ptree_word(a, bytes) ^ ptree_word(b, bytes)) & mask) == 0;
    }
    uint32_t whole = key_len / 8;
    uint32_t bits = key_len % 8;
    if (std::memcmp(a, b, whole) != 0) return 0;
    if (bits != 0 && ((a[whole] ^ b[whole]) & ptree_maskbit[bits]) != 0) return 0;
    return 1;
}

ptree_node *ptree_lock_node(ptree_node *node)
{
    if (node != nullptr) node->lock++;
    return node;
}

ptree_node *ptree_node_get(ptree *tree, const uint8_t *key, uint32_t key_len)
{
    if (tree == nullptr || key_len > tree->max_key_len) return nullptr;

    ptree_node *match = nullptr;
    ptree_node *node = tree->top;
    while (node != nullptr && key_len >= node->key_len &&
           ptree_key_match(node->key, node->key_len, key)) {
        if (key_len == node->key_len) return ptree_lock_node(node);
        match = node;
        node = node->link[ptree_check_bit(tree, key, node->key_len)];
    }

    ptree_node *result;
    if (node == nullptr) {
        result = ptree_node_set(tree, key, key_len);
        if (result == nullptr) return nullptr;
        ptree_hang(tree, match, result);
    } else {
        ptree_node *glue = ptree_node_common(node, key, key_len);
        if (glue == nullptr) return nullptr;
        ptree_set_link(glue, node);
        ptree_hang(tree, match, glue);
        if (glue->key_len == key_len) {
            result = glue;
        } else {
            result = ptree_node_set(tree, key, key_len);
            if (result == nullptr) {
                ptree_node_delete(glue);  // one child: the old node goes back where it was
                return nullptr;
            }
            ptree_set_link(glue, result);
        }
    }
    return ptree_lock_node(result);
}

// The first four key bytes of a node (every node has them) as a word.
static inline uint32_t ptree_node_word(const ptree_node *node)
{
    uint32_t w;
    std::memcpy(&w, node->key, 4);
    return be32toh(w);
}

// The exact lookup of a 32-bit key (IPv4 groups and sources): the key read once as a word, each
// node's bits compared under its length's mask and the next bit taken from the word.
static ptree_node *ptree_lookup32(ptree *tree, const uint8_t *key)
{
    const uint32_t k = ptree_word(key, 4);
    ptree_node *node = tree->top;
    while (node != nullptr) {
        uint32_t len = node->key_len;
        if (len >= 32) {
            if (len == 32 && ptree_node_word(node) == k && node->info != nullptr)
                return ptree_lock_node(node);
            return nullptr;
        }
        uint32_t mask = len ? ~uint32_t{0} << (32 - len) : 0;
        if (((ptree_node_word(node) ^ k) & mask) != 0) return nullptr;
        node = node->link[(k >> (31 - len)) & 1];
    }
    return nullptr;
}

ptree_node *ptree_node_lookup(ptree *tree, const uint8_t *key, uint32_t key_len)
{
    if (tree == nullptr || key_len > tree->max_key_len) return nullptr;
    if (key_len == 32) return ptree_lookup32(tree, key);

    ptree_node *node = tree->top;
    while (node != nullptr && key_len >= node->key_len &&
           ptree_key_match(node->key, node->key_len, key)) {
        if (key_len == node->key_len)
            return node->info != nullptr ? ptree_lock_node(node) : nullptr;
        node = node->link[ptree_check_bit(tree, key, node->key_len)];
    }
    return nullptr;
}

void ptree_unlock_node(ptree_node *node)
{
    node->lock--;
    if (node->lock == 0) ptree_node_delete(node);
}

void ptree_node_delete(ptree_node *node)
{
    while (node != nullptr) {
        LIB_ASSERT_TEXT(node->info == nullptr, "node->info == NULL", "ptree", __LINE__);
        if (node->link[0] != nullptr && node->link[1] != nullptr) return;

        ptree_node *child = node->link[0] != nullptr ? node->link[0] : node->link[1];
        ptree_node *parent = node->parent;
        if (child != nullptr) child->parent = parent;
        if (parent != nullptr)
            parent->link[parent->link[0] == node ? 0 : 1] = child;
        else
            node->tree->top = child;
        ptree_node_free(node);

        node = (parent != nullptr && parent->lock == 0) ? parent : nullptr;
    }
}

ptree_node *ptree_top(ptree *tree)
{
    if (tree == nullptr || tree->top == nullptr) return nullptr;
    return ptree_lock_node(tree->top);
}

ptree_node *ptree_next(ptree_node *node)
{
    ptree_node *next = trie_preorder_next(node);
    // Lock the successor first: unlocking node may delete it and glue nodes above it.
    ptree_lock_node(next);
    ptree_unlock_node(node);
    return next;
}

void ptree_clear(ptree *tree)
{
    if (tree == nullptr) return;
    trie_free_nodes(tree->top, ptree_node_free);
    tree->top = nullptr;
}

void ptree_destroy(ptree *tree)
{
    if (tree == nullptr) return;
    ptree_clear(tree);
    std::free(tree);
}
