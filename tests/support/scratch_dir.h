// Per-test scratch folder under /tmp (mkdtemp), removed with everything in it at the end.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

class scratch_dir {
public:
    scratch_dir()
    {
        char tmpl[] = "/tmp/ovra-test-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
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
