// The named calls of sysmd that do nothing yet: each returns 0 (false, or nothing), logs nothing
// and changes nothing, so start-up, the tables and the handlers run their full path today. Each
// group names the file that will define it; a call's declaration moves to that file's header
// when it is filled.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct lib_globals;
struct cli_context;
struct interface;
struct connected;
struct ifmd_conn;
struct sysm_serv_conn;
struct sysm_msg_header;

// The SNMP block of the running-configuration writer (sysmd/sysm_config.cpp), printed by
// sysmd/provision/sysm_snmp_agent.cpp from its record through ctx->out.
int sysm_config_write_snmp(cli_context *ctx);

// sysmd/aaa/sysm_security_show.cpp: "show running-config security" (installed by the
// user-management module).
int sysm_cli_show_running_security(cli_context *ctx, int argc, char **argv);

// sysmd/aaa/sysm_telnet.cpp: the telnet server module; after a failed reboot, brings telnetd
// and sshd back as their modules have them.
int sysm_telnet_server_init();
int sysm_telnet_server_deinit();
void sysm_telnet_debug_off();
void sysm_remote_servers_restore();
// The telnet server's TCP port (23 by default).
uint16_t sysm_telnet_server_port();


// sysmd/provision/sysm_private_mib.cpp: the private-MIB write state prepared at start-up.
int sysm_private_mib_write_state_init(lib_globals *g);
