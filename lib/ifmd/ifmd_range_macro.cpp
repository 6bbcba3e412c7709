// Interface-range macros announced by the interface daemon (messages 378 and 379), kept in the
// globals for the interface-range commands.
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_host.h"
#include "lib/ifmd/ifmd_range_macro.h"

// Keeps a two-level list on g->range_macros: macros, each with a member list of interface ranges.
// An add message creates the outer list and the macro when they are missing, then appends one
// range; a delete message drops the macro with its ranges. This callback frees elements of both
// levels but knows nothing of a macro's inner list, so the members must be freed before the macro
// that points to them. A null g->range_macros stands for no macros.
void list_data_free_cb(void *data)
{
    std::free(data);
}

ifmd_range_macro *ifmd_range_macro_lookup(lib_globals *g, const char *name)
{
    if (g->range_macros == nullptr) return nullptr;
    for (list_node *n = g->range_macros->head; n != nullptr; n = n->next) {
        auto *mac = static_cast<ifmd_range_macro *>(n->data);
        // The compare covers all 33 bytes and a stored name has its NUL within them, so "ge" does
        // not find "ge1".
        if (std::strncmp(mac->name, name, sizeof mac->name) == 0) return mac;
    }
    return nullptr;
}

void ifmd_range_macros_free(lib_globals *g)
{
    if (g->range_macros == nullptr) return;
    // The list's callback frees the macros; their member lists go first.
    for (list_node *n = g->range_macros->head; n != nullptr; n = n->next)
        list_free_checked(static_cast<ifmd_range_macro *>(n->data)->members);
    list_free(g->range_macros);
    g->range_macros = nullptr;
}

int ifmd_client_recv_range_macro(ifmd_msg_header *header, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_range_macro *>(msg);
    lib_globals *g = conn->client->owner;
    if (header->type == IFMD_MSG_RANGE_MACRO_ADD) {
        if (g->range_macros == nullptr)
            g->range_macros = list_new_with_callbacks(nullptr, list_data_free_cb);
        ifmd_range_macro *mac = ifmd_range_macro_lookup(g, m->name);
        if (mac == nullptr) {
            mac = static_cast<ifmd_range_macro *>(mfh_calloc(sizeof(ifmd_range_macro)));
            std::memcpy(mac->name, m->name, sizeof mac->name - 1);  // 32 bytes, then NUL
            mac->members = list_new_with_callbacks(nullptr, list_data_free_cb);
            list_append(g->range_macros, mac);
        }
        // A known macro just gains a range. Equal ranges are not merged, so the same add received
        // twice leaves two members.
        auto *member =
            static_cast<ifmd_range_macro_member *>(mfh_calloc(sizeof(ifmd_range_macro_member)));
        member->first = m->first;
        member->last = m->last;
        std::memcpy(member->prefix, m->prefix, sizeof member->prefix);
        list_append(mac->members, member);
        return 0;
    }
    if (header->type == IFMD_MSG_RANGE_MACRO_DELETE) {
        ifmd_range_macro *mac = ifmd_range_macro_lookup(g, m->name);
        if (mac == nullptr) return 0;
        list_free(mac->members);
        list_delete_data(g->range_macros, mac);
        // An emptied list goes back to null, from which the next add builds it anew.
        if (g->range_macros->count == 0) {
            list_free(g->range_macros);
            g->range_macros = nullptr;
        }
    }
    return 0;
}
