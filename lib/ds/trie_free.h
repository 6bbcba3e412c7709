// Walking and freeing the nodes of a binary trie with parent links, without recursion.
#pragma once

#include <cstdlib>

// Node must have `link[2]` and `parent`. Descends to a leaf, detaches and frees it (with
// free_node, std::free by default), then goes on from its parent: O(nodes), constant stack.
template <typename Node>
void trie_free_nodes(Node *top, void (*free_node)(Node *) = nullptr)
{
    Node *node = top;
    while (node != nullptr) {
        if (node->link[0] != nullptr) {
            node = node->link[0];
            continue;
        }
        if (node->link[1] != nullptr) {
            node = node->link[1];
            continue;
        }
        Node *parent = node->parent;
        if (parent != nullptr) parent->link[parent->link[0] == node ? 0 : 1] = nullptr;
        if (free_node != nullptr)
            free_node(node);
        else
            std::free(node);
        node = parent;
    }
}

// The node after `node` in a pre-order walk (NULL at the end): a child if it has one, else the
// right sibling of the nearest ancestor-or-self that is a left child with one.
template <typename Node>
Node *trie_preorder_next(Node *node)
{
    if (node->link[0] != nullptr) return node->link[0];
    if (node->link[1] != nullptr) return node->link[1];
    for (Node *n = node; n->parent != nullptr; n = n->parent) {
        if (n->parent->link[0] == n && n->parent->link[1] != nullptr) return n->parent->link[1];
    }
    return nullptr;
}
