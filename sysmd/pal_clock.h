// Core: the clock's files and program: /etc/localtime linked to the UTC zone file, and the
// platform script that sets a zone (pal_clock.cpp).
#pragma once

#include <functional>
#include <string>

struct sysm_job;

// /etc/localtime (under the system root) becomes a link to the UTC zone file: a temporary link
// renamed over it. false when either step failed (the temporary link is removed).
bool pal_clock_link_utc();
// The platform script that sets the zone (name, the direction word, hours, minutes as its
// arguments) as a step of job; next gets its exit status.
void pal_clock_tz_script(sysm_job *job, const std::string &name, const std::string &direction,
                         int hours, int minutes,
                         std::function<void(sysm_job *job, int status)> next);
