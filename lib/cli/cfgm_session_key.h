// The order of the configuration line's session keys: a count, then as many integer and string
// pairs, compared position by position.
#pragma once

#include <cstdint>

inline constexpr int32_t CFGM_SESSION_KEY_MAX = 8;

struct cfgm_session_key {
    int32_t count;  // below CFGM_SESSION_KEY_MAX
    int32_t integer[CFGM_SESSION_KEY_MAX];
    const char *string[CFGM_SESSION_KEY_MAX];
};

// 1 when either count is CFGM_SESSION_KEY_MAX or more; else the counts decide (-1 / 1), then at
// each position the integers (the sign of their difference) and the strings (strcmp, a NULL one
// as empty); 0 for equal keys.
int cfgm_session_key_compare(const cfgm_session_key *a, const cfgm_session_key *b);
