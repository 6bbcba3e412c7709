// Module: the Linux side of local accounts: useradd/userdel/chpasswd runs, the snapshot of the
// account files and the role file (the account lookups and the file copy: pal_passwd.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "sysmd/pal_passwd.h"

struct sysm_job;
struct sysm_user;

// How a job's account step ends: the code the synchronous call returns.
using pal_user_done_fn = std::function<void(sysm_job *job, int rc)>;

inline constexpr const char *PAL_USER_SHADOW = "/etc/shadow";
inline constexpr const char *PAL_USER_PASSWD_SNAPSHOT = "/etc/passwd.tmp";
inline constexpr const char *PAL_USER_SHADOW_SNAPSHOT = "/etc/shadow.tmp";
inline constexpr const char *PAL_USER_PWD_LOCK = "/etc/.pwd.lock";
inline constexpr const char *PAL_USER_REMOTE_GROUP = "ovraremoteuser";
inline constexpr const char *PAL_USER_REMOTE_GID = "1000";
inline constexpr const char *PAL_USER_COMMENT_PREFIX = "oVRA_";

// useradd's option that lets it take any name the daemon validated ("--badname" on Debian 12;
// older shadow releases spell it "--badnames"). The setter copies at most 31 characters.
const char *pal_user_useradd_name_option();
void pal_user_useradd_name_option_set(const char *option);

// Creates the Linux account of u (with its password's hash when it has one): useradd, then
// "chpasswd -e" with "name:hash" on standard input; a failed chpasswd removes the account again.
// Takes over the home folder when one existed; fills u's uid. 0, RESULT_ERROR or
// SYSM_API_MEMORY_ERROR (from pal_user_account_create_with_password).
int pal_user_account_create(sysm_user *u);
int pal_user_account_create_with_password(sysm_user *u);
// New password hash of an existing account ("chpasswd -e"). 0 or RESULT_ERROR.
int pal_user_password_set(const char *name, const char *hash);
// userdel, then the home folder removed. 0, or SYSM_REMOVE_ERROR when userdel failed.
int pal_user_account_delete(const char *name);
// The same as steps of a job (sysmd/sysm_job.h): the programs run through the job (in the
// background unless the job runs in place), then done gets the code. u must stay alive until
// done runs.
void pal_user_account_create_job(sysm_job *job, sysm_user *u, pal_user_done_fn done);
void pal_user_password_set_job(sysm_job *job, const char *name, const char *hash,
                               pal_user_done_fn done);
void pal_user_account_delete_job(sysm_job *job, const char *name, pal_user_done_fn done);
// The account files back from the snapshot, under the password-file lock. 0 or RESULT_ERROR.
// The lock is tried 25 times 10 ms apart; the job form waits between tries on timers (a step of
// the job) and gives done the code, which the plain form (the module's shutdown) runs in place.
int pal_user_account_files_restore();
void pal_user_account_files_restore_job(sysm_job *job, pal_user_done_fn done);
// Takes the snapshot when one of its files is missing (and says when both are empty), as a step
// of job like the restore's: done gets 0 or RESULT_ERROR.
void pal_user_account_files_backup_job(sysm_job *job, pal_user_done_fn done);
// "groupadd -g 1000 ovraremoteuser"; its status (the job form: done gets it).
int pal_user_remote_group_create();
void pal_user_remote_group_create_job(sysm_job *job, pal_user_done_fn done);

// The role file other programs read (SYSM_USER_ROLE_FILE): every account in list order with its
// type and role, rewritten only when its text changed. 0, or RESULT_ERROR / a write failure.
int sysm_user_role_file_write();
