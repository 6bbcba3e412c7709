// Interface-range expansion: "ge1-3,ge5" or a range macro of the interface daemon becomes a list
// of ranges in the command context, which the session then runs each command over.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_range_macro.h"

struct cli_context;
struct list;

inline constexpr uint32_t CLI_RANGE_NAME_MAX = 16;  // names, prefixes and generated names
inline constexpr uint32_t CLI_RANGE_TEXT_MAX = 2100;

// Checks the argument, verifies every interface it names (outside the interface daemon they
// are created) and leaves the range list, the range flag and the last interface in ctx.
// 0 when accepted, 1 after an error whose message was printed through the context.
// The text is not modified (the expansion works on a copy).
int cli_interface_range_expand(cli_context *ctx, const char *text);

// A new empty range list whose records are freed with it.
list *cli_range_list_new();
