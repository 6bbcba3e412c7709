// The flash-name helpers the copy module and the private MIB share; no state.
#include "sysmd/sysm_copy_job.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sysroot.h"
#include "sysmd/sysm_root.h"

// Stateless helpers for flash file names: one accepts a single path component, one cuts text to
// fit a 50-byte field, one asks stat whether a name exists.
bool sysm_local_name_ok(const char *name)
{
    return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr &&
           strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void sysm_text_copy50(char *dest, const char *src)
{
    snprintf(dest, 50, "%.49s", src != nullptr ? src : "");
}

int sysm_flash_file_exists(const char *name)
{
    if (name == nullptr) return 0;
    struct stat st;
    // A directory counts as existing; a stat failure of any kind gives 0.
    return stat(pal_sysroot(std::string(SYSM_FLASH_DIR) + name).c_str(), &st) == 0 ? 1 : 0;
}
