// Composition: the running-configuration writer of CLI_MODE_SYSTEM: the global lines of the telnet,
// SSH, RADIUS, TACACS+, AAA, SNMP, DHCP relay, user and DHCP client modules in one fixed order.
#pragma once

struct cli_context;

// Prints every block through the context's output function. 0.
int sysm_config_write(cli_context *ctx);
