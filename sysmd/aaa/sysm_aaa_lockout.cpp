// The enable checks' outcome: what the last check ended with, read by "client response".
#include "sysmd/aaa/sysm_aaa_lockout.h"

#include "sysmd/aaa/sysm_aaa.h"

uint32_t sysm_aaa_enable_outcome = 0;

// The outcome and the command result of an enable check's final status.
int sysm_aaa_enable_result(int status, int kind)
{
    if (status == 0) {
        sysm_aaa_enable_outcome = 0;
        return 0;
    }
    if ((kind == SYSM_AAA_METHOD_RADIUS && status == 84) ||
        (kind == SYSM_AAA_METHOD_TACACS && status == 2))
        sysm_aaa_enable_outcome = 1;
    else if (status == 1 || (kind == SYSM_AAA_METHOD_RADIUS && status == 3))
        sysm_aaa_enable_outcome = 2;
    return 1;
}
