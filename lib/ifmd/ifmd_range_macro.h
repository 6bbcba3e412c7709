// Interface-range macros that the interface daemon announces (messages 378 and 379), kept in
// the globals' list for the interface-range commands.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct lib_globals;
struct list;

// One range: the interfaces prefix + first ... prefix + last.
struct ifmd_range_macro_member {
    uint16_t first;
    uint16_t last;
    char prefix[32];
};

// A macro: its name (at most 32 characters) and its members (ifmd_range_macro_member).
struct ifmd_range_macro {
    char name[33];
    list *members;
};

// List delete callback that frees its element.
void list_data_free_cb(void *data);
// The library's handler of 378 (append a member, creating the macro and the list) and 379
// (delete the macro; an emptied list goes too).
int ifmd_client_recv_range_macro(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
// The macro of that name in the globals' list, or NULL.
ifmd_range_macro *ifmd_range_macro_lookup(lib_globals *g, const char *name);
// Frees the globals' macro list with every macro and member; none is left.
void ifmd_range_macros_free(lib_globals *g);
