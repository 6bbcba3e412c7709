// Characters of the crypt salt alphabet from a number.
#include "lib/base/crypt_to64.h"

void crypt_to64(char *s, int32_t v)
{
    for (int i = 0; i < 4; i++) {
        s[i] = CRYPT_SALT_ALPHABET[v & 0x3f];
        v >>= 6;  // arithmetic on a signed value, as C++20 defines it
    }
}
