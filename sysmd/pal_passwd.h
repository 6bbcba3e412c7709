// Core: the root's /etc/passwd read by login name or uid, an account's home folder, and the
// file copy that gives the copy its owner (pal_passwd.cpp); no module state. The local accounts
// and the SSH key files of an account use them.
#pragma once

#include <sys/types.h>

#include <string>

inline constexpr const char *PAL_USER_PASSWD = "/etc/passwd";

// An account of the root's /etc/passwd (read with fgetpwent; getpwnam would ignore the root).
// 1 and *uid / *home (when not NULL) filled when the login name matches exactly; 0 when not.
int pal_user_passwd_lookup(const char *name, uid_t *uid, gid_t *gid, std::string *home);

// The login name of uid in the root's /etc/passwd: 1 and *name filled, or 0.
int pal_user_passwd_name(uid_t uid, std::string *name);

// The home folder of an account: "/root" for root, else "/home/" and the name (no root applied).
std::string pal_user_home(const char *name);

// Copies the file src (resolved path, not a link) to dst_name inside the folder dst_dir_fd:
// temporary beside the target (O_EXCL, O_NOFOLLOW), given owner, group and mode, fsync, rename.
// 0; PAL_FILE_OPEN_ERROR (source or temporary cannot be opened), PAL_FILE_WRITE_ERROR, or
// RESULT_ERROR (rename failed). The temporary never stays.
int pal_file_copy_at(int src_fd, int dst_dir_fd, const char *dst_name, uid_t uid, gid_t gid,
                     mode_t mode);
// The same between two absolute system paths (root applied), keeping the source's owner, group
// and mode.
int pal_file_copy_keep(const char *src_abs, const char *dst_abs);
