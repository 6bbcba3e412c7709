// Characters of the crypt salt alphabet from a number: the salts of password hashes.
#pragma once

#include <cstdint>

// The 64 characters of crypt salts, "./0-9A-Za-z".
inline constexpr char CRYPT_SALT_ALPHABET[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes 4 characters to s (no NUL): each picked by the low 6 bits of v, lowest bits first, v
// shifted right by 6 (arithmetically) after each.
void crypt_to64(char *s, int32_t v);
