/* A stand-in for the board's pam_tacplus module (this machine's PAM has none): every call
 * appends "pam_tacplus FUNCTION ARG..." to $OVRA_SYSROOT/pam_tacplus.record, so tests read the
 * arguments PAM parsed out of a written line. Authentication plays the server: without
 * $OVRA_SYSROOT/pam_tacplus.accept it is unreachable (PAM_AUTHINFO_UNAVAIL, nothing asked);
 * with it, the password is asked and accepted exactly when it equals the file's first line. */
#define PAM_STANDIN_NAME "pam_tacplus"
#include <security/pam_ext.h>

#include "pam_standin.h"

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    char path[4096];
    char accept[256] = "";
    const char *password = NULL;
    FILE *f;

    (void)flags;
    record("auth", argc, argv);
    if (root_path(path, sizeof path, "pam_tacplus.accept") == NULL ||
        (f = fopen(path, "re")) == NULL)
        return PAM_AUTHINFO_UNAVAIL;
    if (fgets(accept, sizeof accept, f) == NULL) accept[0] = '\0';
    fclose(f);
    accept[strcspn(accept, "\n")] = '\0';
    if (pam_get_authtok(pamh, PAM_AUTHTOK, &password, NULL) != PAM_SUCCESS || password == NULL)
        return PAM_AUTH_ERR;
    return strcmp(password, accept) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
}
