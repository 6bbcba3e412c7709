// The custom time zone's record (sysm_clock.h); its commands are sysm_clock_cli.cpp's, the zone
// link pal_clock.cpp's.
#include "sysmd/sysm_clock.h"

sysm_clock_timezone sysm_clock_tz = {};
