// The telnet server module (module 1): record, telnetd control, commands, shows and debugging.
#include "sysmd/aaa/sysm_telnet.h"

#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"

sysm_telnet_server *sysm_telnet_server_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_telnet_server *>(sysm_gp->module_data->telnet);
}
