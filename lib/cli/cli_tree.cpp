// Creation and teardown of the command tree record.
#include "lib/cli/cli_tree.h"

#include <cstdlib>

#include "lib/base/memory.h"
#include "lib/ds/vector.h"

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

void cli_tree_free(cli_tree *tree)
{
    if (tree == nullptr) return;
    vector_free(tree->modes);
    vector_free(tree->writers);
    vector_free(tree->candidates);
    vector_free(tree->used_nodes);
    std::free(tree);
}
