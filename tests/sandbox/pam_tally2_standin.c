/* A stand-in for the pam_tally2 module the board carries (this machine's PAM has none): every
 * call appends "pam_tally2 FUNCTION ARG..." to $OVRA_SYSROOT/pam_tally2.record and succeeds, so
 * a stack that names it runs on and tests can read the arguments the stack gave it. */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#include <fcntl.h>
#include <security/pam_modules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static void record(const char *function, int argc, const char **argv)
{
    const char *root = getenv("OVRA_SYSROOT");
    char path[4096];
    char line[4096];
    size_t len;
    int i, fd;

    if (root == NULL || root[0] == '\0') return;
    if ((size_t)snprintf(path, sizeof path, "%s/pam_tally2.record", root) >= sizeof path) return;
    len = (size_t)snprintf(line, sizeof line, "pam_tally2 %s", function);
    for (i = 0; i < argc && len < sizeof line; i++)
        len += (size_t)snprintf(line + len, sizeof line - len, " %s", argv[i]);
    if (len >= sizeof line - 1) len = sizeof line - 2;
    line[len++] = '\n';
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    flock(fd, LOCK_EX);
    if (write(fd, line, len) < 0) { /* a lost record shows in the test that reads it */
    }
    close(fd);
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    record("auth", argc, argv);
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    record("setcred", argc, argv);
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    record("account", argc, argv);
    return PAM_SUCCESS;
}
