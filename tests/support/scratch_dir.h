// Per-test scratch folder (mkdtemp), removed with everything in it at the end. It lies in
// memory (/dev/shm) where the machine has a tmpfs there that allows programs, else under /tmp:
// the daemons sync every file they write, and on a disk shared with builds one sync can take
// seconds, which is the disk's time, not the daemon's. OVRA_TEST_TMPDIR names another folder.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

class scratch_dir {
public:
    scratch_dir()
    {
        std::string tmpl = base() + "/ovra-test-XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }

    // Where scratch folders are made.
    static std::string base()
    {
        const char *dir = getenv("OVRA_TEST_TMPDIR");
        if (dir != nullptr && dir[0] != '\0') return dir;
        struct statvfs vfs;
        if (statvfs("/dev/shm", &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) == 0 &&
            access("/dev/shm", W_OK | X_OK) == 0)
            return "/dev/shm";
        return "/tmp";
    }
    ~scratch_dir()
    {
        if (path_.empty()) return;
        nftw(
            path_.c_str(),
            [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};
