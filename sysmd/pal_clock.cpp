// The clock's files: the link that makes UTC the local time zone.
#include "sysmd/pal_clock.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sysroot.h"
#include "sysmd/sysm_clock.h"

// /etc/localtime becomes a link to the UTC zone file: a temporary link renamed over it.
bool pal_clock_link_utc()
{
    std::string target = pal_sysroot(SYSM_CLOCK_LOCALTIME);
    std::string tmp = target + ".sysmd-tmp";
    unlink(tmp.c_str());
    if (symlink(SYSM_CLOCK_ZONEINFO_UTC, tmp.c_str()) != 0) return false;
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
