/* The part every PAM stand-in module shares: define PAM_STANDIN_NAME ("pam_NAME") before
 * including it. Each call is recorded as "pam_NAME FUNCTION ARG..." appended to
 * $OVRA_SYSROOT/pam_NAME.record; setcred and account succeed after recording, and the module
 * itself writes pam_sm_authenticate. */
#ifndef PAM_STANDIN_H
#define PAM_STANDIN_H

#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#include <fcntl.h>
#include <security/pam_modules.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#ifndef PAM_STANDIN_NAME
#error "define PAM_STANDIN_NAME before including pam_standin.h"
#endif

/* $OVRA_SYSROOT/NAME in path, or NULL without a root or when it does not fit. */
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

    if (root_path(path, sizeof path, PAM_STANDIN_NAME ".record") == NULL) return;
    len = (size_t)snprintf(line, sizeof line, PAM_STANDIN_NAME " %s", function);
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

#endif
