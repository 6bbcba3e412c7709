// Core: interface configuration mode entry of sysmd: the configure-mode commands that follow cfgm
// into interface mode for one interface or a range.
#pragma once

struct cli_context;

// "interface (IFNAME|vlan <1-4094>)" and "interface (IFRANGE | RNG_MACRO)": 0, 1 after a
// message, or the range expander's result.
int sysm_interface_mode(cli_context *ctx, int argc, char **argv);
