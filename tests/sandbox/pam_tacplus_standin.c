/* A stand-in for the board's pam_tacplus module (this machine's PAM has none): every call
 * appends "pam_tacplus FUNCTION ARG..." to $OVRA_SYSROOT/pam_tacplus.record, so tests read the
 * arguments PAM parsed out of a written line. Authentication plays the server: without
 * $OVRA_SYSROOT/pam_tacplus.accept it is unreachable (PAM_AUTHINFO_UNAVAIL, nothing asked);
 * with it, the password is asked and accepted exactly when it equals the file's first line. */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#include <fcntl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static const char *root_path(char *path, size_t size, const char *name)
{
    const char *root = getenv("OVRA_SYSROOT");
    if (root == NULL || root[0] == '\0') return NULL;
    if ((size_t)snprintf(path, size, "%s/%s", root, name) >= size) return NULL;
    return path;
}

static void record(const char *function, int argc, const char **argv)
{
    char path[4096];
    char line[4096];
    size_t len;
    int i, fd;

    if (root_path(path, sizeof path, "pam_tacplus.record") == NULL) return;
    len = (size_t)snprintf(line, sizeof line, "pam_tacplus %s", function);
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
