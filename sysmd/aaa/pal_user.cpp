// Linux accounts of the local users: programs run from argument vectors (no shell, no hash in any
// argument), lookups in the root's /etc/passwd, the account-file snapshot under the password-file
// lock, the copy that keeps owner, group and mode, and the role file other programs read.
#include "sysmd/aaa/pal_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// Handed to useradd as one argument of its own, so it holds a single option of at most 31
// characters plus the terminator.
char useradd_name_option[32] = "--badname";

constexpr int kLockTries = 25;  // 25 tries 10 ms apart: a held lock is given up on soon
constexpr int kLockPauseMs = 10;

// The root's lock file, open for the lock. The descriptor or -1.
int pwd_open()
{
    // A write lock through fcntl needs a descriptor open for writing, hence O_WRONLY although
    // nothing is written. O_NOFOLLOW makes the open fail when the last part of the path is a
    // symbolic link.
    std::string path = pal_sysroot(PAL_USER_PWD_LOCK);
    return pal_file_open_regular(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
}

// One try at the password-file lock as lckpwdf takes it: 1 taken, 0 held by another, -1 failed.
int pwd_try(int fd)
{
    // The zeroed l_start and l_len, with SEEK_SET, cover the file from its first byte to its end,
    // however long it grows.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_SETLK returns at once where F_SETLKW would block the loop. Such a lock belongs to the
    // process, not to the descriptor: it keeps other programs out, and closing any descriptor of
    // this file in the process drops it.
    if (fcntl(fd, F_SETLK, &fl) == 0) return 1;
    // POSIX lets a conflicting lock be reported with either code, so both mean "try again"; any
    // other errno ends the tries.
    return errno == EACCES || errno == EAGAIN ? 0 : -1;
}

// The lock as a job's poll, its pauses timers on the loop: next gets the descriptor or -1.
void pwd_lock_job(sysm_job *job, std::function<void(sysm_job *job, int fd)> next)
{
    int fd = pwd_open();
    if (fd < 0) return next(job, -1);
    // The poll's answer is only yes or no, so a hard failure travels to the last step in this
    // flag, shared by both callbacks.
    auto failed = std::make_shared<bool>(false);
    // The limit counts the pauses between the tries: (25 - 1) * 10 = 240 ms.
    sysm_job_poll(
        job, kLockPauseMs, (kLockTries - 1) * kLockPauseMs,
        [fd, failed](sysm_job *job, std::function<void(sysm_job * job, bool held)> done) {
            int r = pwd_try(fd);
            *failed = r < 0;
            // 0 polls again; both 1 and -1 end the poll, and the flag tells them apart afterwards.
            done(job, r != 0);
        },
        [fd, failed, next](sysm_job *job, int status, const std::string &) {
            // From here next owns the descriptor and must release it with pwd_unlock; on a timeout
            // or failure it is closed here and next gets -1.
            if (status == 0 && !*failed) return next(job, fd);
            close(fd);
            next(job, -1);
        });
}

void pwd_unlock(int fd)
{
    if (fd >= 0) close(fd);  // closing drops the lock
}

// lstat looks at the name itself, so a link whose target is missing still counts as existing.
bool exists(const char *abs)
{
    struct stat st;
    return lstat(pal_sysroot(abs).c_str(), &st) == 0;
}

// -1 when the file cannot be examined, which keeps a missing file distinct from an empty one (0).
off_t size_of(const char *abs)
{
    struct stat st;
    return stat(pal_sysroot(abs).c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

const char *pal_user_useradd_name_option()
{
    return useradd_name_option;
}

// NULL stores an empty text and a longer option is cut to fit. The value is read when a create job
// starts useradd, so a change affects accounts created afterwards.
void pal_user_useradd_name_option_set(const char *option)
{
    snprintf(useradd_name_option, sizeof useradd_name_option, "%s",
             option != nullptr ? option : "");
}

namespace {

// A secret shared by the steps of a job, wiped when the last step lets go of it.
using secret = std::shared_ptr<std::string>;
secret secret_new()
{
    // The deleter wipes the text before freeing it; explicit_bzero is used because a plain memset
    // just before a delete may be optimised away.
    return secret(new std::string, [](std::string *s) {
        explicit_bzero(s->data(), s->size());
        delete s;
    });
}

}  // namespace

// The steps keep the pointer u, not a copy, and write the hash and uid into it at the end, so the
// record must stay alive until done is called. The password is hashed before useradd runs, so a
// hashing failure leaves no account behind.
void pal_user_account_create_job(sysm_job *job, sysm_user *u, pal_user_done_fn done)
{
    USER_DEBUG("User Mmgt PAL: Creating new user: %s", u->name);
    std::string home = pal_user_home(u->name);
    // Must be asked before useradd, whose -m makes the folder; afterwards an old home could not be
    // told from a new one.
    bool home_existed = exists(home.c_str());
    secret hash = secret_new();
    // Without a password the hash stays empty, and the later steps then skip chpasswd and leave
    // the record's password alone.
    if (u->password != nullptr) {
        char buf[SYSM_USER_HASH_MAX + 1] = {};
        if (u->password_form == SYSM_USER_FORM_CRYPT)
            snprintf(buf, sizeof buf, "%s", u->password);
        else if (sysm_user_password_hash(u->password, buf, sizeof buf) != 0)
            return done(job, RESULT_ERROR);
        hash->assign(buf);
        explicit_bzero(buf, sizeof buf);
    }
    std::string name = u->name;
    std::string comment = std::string(PAL_USER_COMMENT_PREFIX) + name;
    // After useradd (and the home folder's owner): the hash, then the record takes it.
    auto set_password = [u, name, hash, done](sysm_job *job, int status) {
        if (status != 0) return done(job, RESULT_ERROR);
        auto finish = [u, name, hash, done](sysm_job *job) {
            // A clear password is replaced by its hash only after chpasswd has accepted it. The
            // copy is made first, so a failed allocation leaves the record's old text in place;
            // that text is then wiped before it is freed.
            if (!hash->empty() && u->password_form == SYSM_USER_FORM_CLEAR) {
                char *copy = strdup(hash->c_str());
                if (copy == nullptr) {
                    USER_DEBUG("User Mmgt PAL: memory allocation failure for user: %s",
                               name.c_str());
                    return done(job, SYSM_API_MEMORY_ERROR);
                }
                explicit_bzero(u->password, strlen(u->password));
                free(u->password);
                u->password = copy;
                u->password_form = SYSM_USER_FORM_CRYPT;
            }
            uid_t uid = 0;
            // useradd picks the uid, so it is read back from the passwd file; if the lookup does
            // not find the name, the record keeps the uid it had.
            if (pal_user_passwd_lookup(name.c_str(), &uid, nullptr, nullptr) == 1) u->uid = uid;
            done(job, 0);
        };
        if (hash->empty()) return finish(job);
        // The hash travels on standard input: arguments are readable by everyone in /proc.
        pal_user_password_set_job(
            job, name.c_str(), hash->c_str(), [name, finish, done](sysm_job *job, int rc) {
                if (rc == 0) return finish(job);
                // The account exists by now but has no password set, so it is taken back. The
                // result is RESULT_ERROR whatever userdel returns.
                sysm_job_program(
                    job, {"userdel", "--", name},
                    [done](sysm_job *job, int, const std::string &) { done(job, RESULT_ERROR); });
            });
    };
    std::string home_abs = pal_sysroot(home);
    // "--" ends the options, so a name that starts with a dash is not read as one. The primary
    // group is 0.
    sysm_job_program(job,
                     {"useradd", useradd_name_option, "-g", "0", "-m", "-s", SYSMD_SHELL_PATH, "-c",
                      comment, "--", name},
                     [home_existed, name, home_abs, set_password](sysm_job *job, int status,
                                                                  const std::string &) {
                         USER_DEBUG("User Mmgt PAL: Status: %d", status);
                         if (!home_existed) return set_password(job, status);
                         // useradd does not change the owner of a home that is already there, and
                         // the files in it may carry another uid. The status of chown is dropped:
                         // the next step judges useradd's status, captured here.
                         sysm_job_program(
                             job, {"chown", "-R", "-f", "--", name, home_abs},
                             [status, set_password](sysm_job *job, int, const std::string &) {
                                 set_password(job, status);
                             });
                     });
}

void pal_user_password_set_job(sysm_job *job, const char *name, const char *hash,
                               pal_user_done_fn done)
{
    // chpasswd reads lines of name and password, and -e says the password is already encrypted:
    // name "ops" with hash H gives "ops:H" and a newline. No step captures this text, so it is
    // wiped when the function returns.
    secret input = secret_new();
    *input = std::string(name) + ":" + hash + "\n";
    sysm_job_program(
        job, {"chpasswd", "-e"},
        [done](sysm_job *job, int status, const std::string &) {
            done(job, status == 0 ? 0 : RESULT_ERROR);
        },
        *input);
}

void pal_user_account_delete_job(sysm_job *job, const char *name, pal_user_done_fn done)
{
    USER_DEBUG("User Mgmt PAL: Deleting user account: %s", name);
    // Worked out now and captured by value, so the later steps do not depend on the caller's name
    // pointer.
    std::string home_abs = pal_sysroot(pal_user_home(name));
    sysm_job_program(job, {"userdel", "--", name},
                     [home_abs, done](sysm_job *job, int status, const std::string &) {
                         // The home is removed only once the account is gone; when userdel fails
                         // the folder stays untouched.
                         if (status != 0) return done(job, SYSM_REMOVE_ERROR);
                         sysm_job_program(job, {"rm", "-rf", "--", home_abs},
                                          [done](sysm_job *job, int rc, const std::string &) {
                                              USER_DEBUG(
                                                  "User Mgmt PAL: Deleting home directory: %d", rc);
                                              // A failed rm is only logged: with the account
                                              // removed, the deletion counts as done.
                                              done(job, 0);
                                          });
                     });
}

int pal_user_account_create(sysm_user *u)
{
    // Runs the job's steps to their end before returning, so capturing the caller's pointer is
    // enough; sysm_job_finish supplies the value returned.
    return sysm_job_run_sync(&sysm_jobs_shared, [u](sysm_job *job) {
        pal_user_account_create_job(job, u,
                                    [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

int pal_user_account_create_with_password(sysm_user *u)
{
    // The create steps already set whatever password the record holds, so both entry points do the
    // same work.
    return pal_user_account_create(u);
}

int pal_user_password_set(const char *name, const char *hash)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [name, hash](sysm_job *job) {
        pal_user_password_set_job(job, name, hash,
                                  [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

int pal_user_account_delete(const char *name)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [name](sysm_job *job) {
        pal_user_account_delete_job(job, name,
                                    [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

namespace {

// The restore under lock (-1: the lock was not had, the files are copied all the same).
int files_restore(int lock)
{
    int rc = pal_file_copy_keep(PAL_USER_PASSWD_SNAPSHOT, PAL_USER_PASSWD);
    USER_DEBUG("User Mgmt PAL: Restoring original passwd files ret: %d", rc);
    // shadow is copied only after passwd succeeded, so a failed first copy leaves the current
    // shadow file alone.
    if (rc == 0) {
        rc = pal_file_copy_keep(PAL_USER_SHADOW_SNAPSHOT, PAL_USER_SHADOW);
        USER_DEBUG("User Mgmt PAL: Restoring original shadow files ret: %d", rc);
    }
    // Released only after both copies, so programs that take the same lock do not meet the new
    // passwd beside the old shadow. Reached on failure too, and harmless for -1.
    pwd_unlock(lock);
    if (rc != 0) {
        USER_DEBUG("User Mgmt PAL: Restoring original passwd/shadow files failed ret: %d", rc);
        return RESULT_ERROR;
    }
    return 0;
}

// Whether the snapshot is to be taken: false when both its files exist (said when both are
// empty).
bool backup_wanted()
{
    bool have_passwd = exists(PAL_USER_PASSWD_SNAPSHOT),
         have_shadow = exists(PAL_USER_SHADOW_SNAPSHOT);
    // An existing pair is kept, since taking it again would replace the saved accounts with the
    // current ones. If either file is missing, both are taken again.
    if (have_passwd && have_shadow) {
        if (size_of(PAL_USER_PASSWD_SNAPSHOT) == 0 && size_of(PAL_USER_SHADOW_SNAPSHOT) == 0)
            zlog_critical(sysm_lib_globals(),
                          "The size of /etc/passwd.tmp and                 "
                          "/etc/shadow.tmp is 0. Please check it.");
        return false;
    }
    return true;
}

// The snapshot under lock (as files_restore).
int files_backup(int lock)
{
    int rc = pal_file_copy_keep(PAL_USER_PASSWD, PAL_USER_PASSWD_SNAPSHOT);
    USER_DEBUG("User Mgmt PAL: Backing up Password files ret: %d", rc);
    if (rc == 0) {
        // Both passwd files are made readable by everyone; the modes of the shadow files are not
        // touched here.
        chmod(pal_sysroot(PAL_USER_PASSWD_SNAPSHOT).c_str(), 0644);
        chmod(pal_sysroot(PAL_USER_PASSWD).c_str(), 0644);
        rc = pal_file_copy_keep(PAL_USER_SHADOW, PAL_USER_SHADOW_SNAPSHOT);
        USER_DEBUG("User Mgmt PAL: Backing up shadow files ret: %d", rc);
    }
    pwd_unlock(lock);
    if (rc != 0) {
        zlog_error(sysm_lib_globals(), "User Mmgt: Error backing up config files");
        return RESULT_ERROR;
    }
    return 0;
}

}  // namespace

int pal_user_account_files_restore()
{
    return sysm_job_run_sync(&sysm_jobs_shared, [](sysm_job *job) {
        pal_user_account_files_restore_job(job, sysm_job_finish);
    });
}

void pal_user_account_files_restore_job(sysm_job *job, pal_user_done_fn done)
{
    // files_restore drops the lock before it returns, so done runs without it and may start steps
    // that need it.
    pwd_lock_job(job, [done](sysm_job *job, int lock) { done(job, files_restore(lock)); });
}

void pal_user_account_files_backup_job(sysm_job *job, pal_user_done_fn done)
{
    // A snapshot already in place counts as success, and the lock is not even tried.
    if (!backup_wanted()) return done(job, 0);
    pwd_lock_job(job, [done](sysm_job *job, int lock) { done(job, files_backup(lock)); });
}

void pal_user_remote_group_create_job(sysm_job *job, pal_user_done_fn done)
{
    // done gets groupadd's own status rather than a RESULT code; groupadd also returns nonzero
    // when the group already exists.
    sysm_job_program(job, {"groupadd", "-g", PAL_USER_REMOTE_GID, PAL_USER_REMOTE_GROUP},
                     [done](sysm_job *job, int status, const std::string &) { done(job, status); });
}

int pal_user_remote_group_create()
{
    return sysm_job_run_sync(&sysm_jobs_shared, [](sysm_job *job) {
        pal_user_remote_group_create_job(job,
                                         [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

int sysm_user_role_file_write()
{
    sysm_user_master *m = sysm_user_master_get();
    // Without a user list the role file is left as it is; an empty list is different and writes a
    // file holding just the closing "!".
    if (m == nullptr || m->users == nullptr) return RESULT_ERROR;
    std::string text;
    for (list_node *nd = m->users->head; nd != nullptr; nd = nd->next) {
        auto *u = static_cast<sysm_user *>(nd->data);
        const char *type = u->type == SYSM_USER_TYPE_LOCAL    ? "LOCAL"
                           : u->type == SYSM_USER_TYPE_REMOTE ? "REMOTE"
                                                              : "UNKNOWN";
        // A "!" line opens each entry and one more closes the file. A local user "ops" gives the
        // lines "!", "USER:ops", "TYPE:LOCAL" and "ROLE:" followed by the role's name.
        text += std::string("!\nUSER:") + u->name + "\nTYPE:" + type +
                "\nROLE:" + sysm_user_role_name(u->role) + "\n";
    }
    text += "!\n";
    return pal_sysroot_file_write_if_changed(SYSM_USER_ROLE_FILE, text.data(), text.size(), 0644);
}
