/* A stand-in for the pam_tally2 module the board carries (this machine's PAM has none): every
 * call appends "pam_tally2 FUNCTION ARG..." to $OVRA_SYSROOT/pam_tally2.record and succeeds, so
 * a stack that names it runs on and tests can read the arguments the stack gave it. */
#define PAM_STANDIN_NAME "pam_tally2"
#include "pam_standin.h"

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    record("auth", argc, argv);
    return PAM_SUCCESS;
}
