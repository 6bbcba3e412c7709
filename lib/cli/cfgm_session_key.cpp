// The order of the configuration line's session keys.
#include "lib/cli/cfgm_session_key.h"

#include <cstring>

int cfgm_session_key_compare(const cfgm_session_key *a, const cfgm_session_key *b)
{
    // Keeps the loop inside the eight-slot arrays. Two keys with count 8 give 1 in either order,
    // so this 1 is no ordering.
    if (a->count >= CFGM_SESSION_KEY_MAX || b->count >= CFGM_SESSION_KEY_MAX) return 1;
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    for (int32_t i = 0; i < a->count; i++) {
        // Compared rather than subtracted, as a difference could overflow.
        if (a->integer[i] != b->integer[i]) return a->integer[i] < b->integer[i] ? -1 : 1;
        int c = std::strcmp(a->string[i] ? a->string[i] : "", b->string[i] ? b->string[i] : "");
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}
