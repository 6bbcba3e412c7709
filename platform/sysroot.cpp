// System root: prefixing of absolute paths with OVRA_SYSROOT, directory creation under it, and
// small whole-file helpers.
#include "platform/sysroot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"

namespace {

// The root without trailing slashes; "/" and unset both mean the real tree.
std::string_view sysroot_view()
{
    const char *env = std::getenv("OVRA_SYSROOT");
    // The view points into the environment's own string, so it holds only until OVRA_SYSROOT is
    // changed; callers copy it before returning.
    std::string_view root = env ? env : "";
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    return root;
}

}  // namespace

const char *pal_sysroot_dir()
{
    static std::string root;
    root.assign(sysroot_view());
    return root.c_str();
}

const char *pal_sysroot_path(const char *abs_path, char *buf, size_t size)
{
    if (abs_path == nullptr || buf == nullptr) return nullptr;
    // A relative path gets an empty root, so the size check and the copy below serve both cases.
    std::string_view root = abs_path[0] == '/' ? sysroot_view() : std::string_view{};
    size_t len = std::strlen(abs_path);
    // The 1 is for the NUL: root "/tmp/r" and path "/etc/x" need 6 + 6 + 1 = 13 bytes.
    if (root.size() + len + 1 > size) return nullptr;
    std::memmove(buf + root.size(), abs_path, len + 1);  // memmove: buf may alias abs_path
    // The root goes in last, because with buf equal to abs_path it would overwrite the path before
    // it was moved.
    if (!root.empty()) std::memcpy(buf, root.data(), root.size());
    return buf;
}

std::string pal_sysroot(std::string_view abs_path)
{
    std::string out;
    if (!abs_path.empty() && abs_path.front() == '/') out = sysroot_view();
    out.append(abs_path);
    return out;
}

int pal_mkdir_p(const char *dir, mode_t mode)
{
    if (dir == nullptr || dir[0] == '\0') {
        errno = EINVAL;
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    }
    std::string path(dir);
    // Make each prefix that ends before a '/', then the whole path.
    for (size_t i = 1; i <= path.size(); i++) {
        // For "/a//b/" the prefixes made are "/a" (i = 2) and "/a//b" (i = 5); i = 3 and i = 6
        // follow a slash and are skipped.
        if (i < path.size() && path[i] != '/') continue;
        if (path[i - 1] == '/') continue;  // repeated or trailing slash
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), mode) == 0) continue;
        struct stat st;
        // Trying mkdir before looking means a directory that another process makes in the meantime
        // is accepted too.
        if (errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // errno is still EEXIST only when stat worked and found something other than a directory;
        // a failed stat leaves its own errno.
        if (errno == EEXIST) errno = ENOTDIR;
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    }
    return 0;
}

int pal_sysroot_make_parents(const char *abs_path, mode_t mode)
{
    if (abs_path == nullptr) {
        errno = EINVAL;
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    }
    std::string path = pal_sysroot(abs_path);
    while (!path.empty() && path.back() == '/') path.pop_back();  // "/a/b/" names b
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return 0;  // parent is "." or "/"
    path.resize(slash);
    return pal_mkdir_p(path.c_str(), mode);
}

int file_write_buffer(const char *path, const void *buf, size_t n)
{
    std::string p = pal_sysroot(path);
    FILE *f = pal_file_fopen_regular(p.c_str(), "we");
    if (f == nullptr) return -2;
    std::fwrite(buf, 1, n, f);
    std::fclose(f);
    return 0;
}

int file_read_token(const char *path, char *buf, size_t size)
{
    if (size == 0) return -2;
    // Zeroing first supplies the terminating NUL and leaves an empty string when the file cannot
    // be opened or holds only whitespace.
    std::memset(buf, 0, size);
    std::string p = pal_sysroot(path);
    FILE *f = pal_file_fopen_regular(p.c_str(), "re");
    if (f == nullptr) return -2;
    int c;
    // The first character of the word stays in c for the next loop. strchr also matches its
    // terminator, so a NUL byte counts as whitespace.
    while ((c = std::fgetc(f)) != EOF && std::strchr(" \t\r\n\v\f", c) != nullptr) {
    }
    size_t i = 0;
    // The last byte is never written: with size 4, "hello" is cut to "hel".
    while (c != EOF && std::strchr(" \t\r\n\v\f", c) == nullptr && i + 1 < size) {
        buf[i++] = static_cast<char>(c);
        c = std::fgetc(f);
    }
    std::fclose(f);
    return 0;
}
