// The named calls of sysmd that do nothing yet (see sysm_pending.h); each group names the file
// that will define it.
#include "sysmd/sysm_pending.h"

#include "sysmd/aaa/sysm_aaa.h"

// clang-format off
// sysmd/provision/sysm_snmp_agent.cpp: running-configuration block
int sysm_config_write_snmp(cli_context *) { return 0; }



// sysmd/aaa/sysm_security_show.cpp
int sysm_cli_show_running_security(cli_context *, int, char **) { return 0; }

// sysmd/aaa/sysm_telnet.cpp
int sysm_telnet_server_init() { return 0; }
int sysm_telnet_server_deinit() { return 0; }
void sysm_telnet_debug_off() {}
void sysm_remote_servers_restore() {}
uint16_t sysm_telnet_server_port() { return 23; }

// sysmd/provision/sysm_private_mib.cpp
int sysm_private_mib_write_state_init(lib_globals *) { return 0; }
// clang-format on
