// The root's /etc/passwd read with fgetpwent, an account's home folder, and the file copy through
// a temporary beside the target.
#include "sysmd/pal_passwd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

// Finds accounts by scanning the passwd file from the top, the first match winning, and copies
// files so that the target name changes only by a final rename. Both lookups return 1 or 0, copy
// strings out of fgetpwent's reused entry, and leave the outputs untouched when nothing matches.
// pal_file_copy_keep opens the source and the target's folder and lends both descriptors to
// pal_file_copy_at, which closes neither.
int pal_user_passwd_lookup(const char *name, uid_t *uid, gid_t *gid, std::string *home)
{
    if (name == nullptr) return 0;
    std::string path = pal_sysroot(PAL_USER_PASSWD);
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return 0;
    int found = 0;
    while (struct passwd *pw = fgetpwent(f)) {
        if (pw->pw_name == nullptr || strcmp(pw->pw_name, name) != 0) continue;
        if (uid != nullptr) *uid = pw->pw_uid;
        if (gid != nullptr) *gid = pw->pw_gid;
        if (home != nullptr) *home = pw->pw_dir != nullptr ? pw->pw_dir : "";
        found = 1;
        break;
    }
    fclose(f);
    return found;
}

int pal_user_passwd_name(uid_t uid, std::string *name)
{
    std::string path = pal_sysroot(PAL_USER_PASSWD);
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return 0;
    int found = 0;
    while (struct passwd *pw = fgetpwent(f)) {
        if (pw->pw_uid != uid) continue;
        if (name != nullptr) *name = pw->pw_name != nullptr ? pw->pw_name : "";
        found = 1;
        break;
    }
    fclose(f);
    return found;
}

std::string pal_user_home(const char *name)
{
    // The passwd file is not consulted: "bob" gives /home/bob whatever its entry says. name must
    // not be null.
    if (strcmp(name, "root") == 0) return "/root";
    return std::string("/home/") + name;
}

int pal_file_copy_at(int src_fd, int dst_dir_fd, const char *dst_name, uid_t uid, gid_t gid,
                     mode_t mode)
{
    // The longest name needs 211 bytes: two dots, 200 of dst_name, 8 hex digits and the
    // terminator.
    char tmp[300];
    int fd = -1;
    for (int tries = 0; tries < 16 && fd < 0; tries++) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) return PAL_FILE_OPEN_ERROR;
        snprintf(tmp, sizeof tmp, ".%.200s.%08x", dst_name, r);
        // O_EXCL makes a taken name fail with EEXIST, which draws another number. Mode 0600 keeps
        // the data private until the final owner and mode are set.
        fd = pal_file_open_regular(dst_dir_fd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return PAL_FILE_OPEN_ERROR;
    }
    if (fd < 0) return PAL_FILE_OPEN_ERROR;
    int rc = 0;
    if (lseek(src_fd, 0, SEEK_SET) < 0) rc = PAL_FILE_SEEK_ERROR;
    char buf[8192];
    while (rc == 0) {
        ssize_t n = read(src_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = PAL_FILE_WRITE_ERROR;
        if (n <= 0) break;
        // A short write resumes where it stopped: 5000 of 8192 bytes taken leaves 3192 for the
        // next pass.
        for (ssize_t off = 0; off < n && rc == 0;) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                rc = PAL_FILE_WRITE_ERROR;
            else
                off += w;
        }
    }
    // The owner goes first, since fchown may clear the set-id bits that fchmod then sets. The mask
    // drops the file type, so 0100644 becomes 0644. The data is synced before the rename exposes
    // it.
    if (rc == 0 && (fchown(fd, uid, gid) != 0 || fchmod(fd, mode & 07777) != 0 || fsync(fd) != 0))
        rc = PAL_FILE_WRITE_ERROR;
    if (close(fd) != 0 && rc == 0) rc = PAL_FILE_WRITE_ERROR;
    if (rc == 0 && renameat(dst_dir_fd, tmp, dst_dir_fd, dst_name) != 0) rc = RESULT_ERROR;
    if (rc != 0) unlinkat(dst_dir_fd, tmp, 0);
    return rc;
}

int pal_file_copy_keep(const char *src_abs, const char *dst_abs)
{
    std::string src = pal_sysroot(src_abs), dst = pal_sysroot(dst_abs);
    size_t slash = dst.rfind('/');
    if (slash == std::string::npos) return PAL_FILE_OPEN_ERROR;
    // For "/a" the slash is at 0 and the prefix would be empty, hence the explicit "/".
    std::string dir = slash == 0 ? "/" : dst.substr(0, slash), name = dst.substr(slash + 1);
    int in = pal_file_open_regular(AT_FDCWD, src.c_str(), O_NOFOLLOW);
    if (in < 0) return PAL_FILE_OPEN_ERROR;
    struct stat st;
    int rc = PAL_FILE_OPEN_ERROR;
    if (fstat(in, &st) == 0) {
        int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            rc = pal_file_copy_at(in, d, name.c_str(), st.st_uid, st.st_gid, st.st_mode);
            // Makes the rename itself durable; its result is ignored because the copy is already
            // in place.
            if (rc == 0) fsync(d);
            close(d);
        }
    }
    close(in);
    return rc;
}
