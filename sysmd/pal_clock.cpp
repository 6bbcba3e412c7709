// The clock's files and program: the link that makes UTC the local time zone, and the script
// that sets another zone.
#include "sysmd/pal_clock.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_job.h"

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

void pal_clock_tz_script(sysm_job *job, const std::string &name, const std::string &direction,
                         int hours, int minutes,
                         std::function<void(sysm_job *job, int status)> next)
{
    std::vector<std::string> args = {pal_sysroot(SYSM_CLOCK_TZ_SCRIPT), name, direction,
                                     std::to_string(hours), std::to_string(minutes)};
    sysm_job_program(job, args,
                     [next](sysm_job *job, int status, const std::string &) { next(job, status); });
}
