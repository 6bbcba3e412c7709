/* The byte tables as a program of their own, for the cross-built big-endian run. */
#include <stdio.h>

#include "tests/dpl_kmod/wire_check.h"

int main(void)
{
    int fails = dpl_wire_check() + dpl_debug_check();
    printf("%s: %d mismatches\n", fails ? "FAIL" : "ok", fails);
    return fails ? 1 : 0;
}
