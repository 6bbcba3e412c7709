// The later modules' side of the reboot sequence: no ZTP task runs and nothing is restored yet.
#include "sysmd/sysm_reload_pending.h"

bool sysm_ztp_running()
{
    return false;
}

void sysm_ztp_stop() {}

void sysm_remote_servers_restore() {}
