// Layer-2 commands of mcdbd: entering interface configuration (one interface or a range),
// VLAN configuration, removing stored per-VLAN snooping configuration, interface descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

struct lib_globals;
struct cli_context;

inline constexpr size_t MCDB_DESCRIPTION_MAX = 80;

// "vlan0.<vid>" into buf; snprintf's result.
int mcdb_vlan_ifname_from_vid(char *buf, size_t size, uint32_t vid);

int mcdb_cli_interface(cli_context *ctx, int argc, char **argv);
int mcdb_cli_vlan_range(cli_context *ctx, int argc, char **argv);
int mcdb_cli_no_vlan_range(cli_context *ctx, int argc, char **argv);
int mcdb_cli_no_vlan_bridge(cli_context *ctx, int argc, char **argv);
int mcdb_cli_description(cli_context *ctx, int argc, char **argv);
int mcdb_cli_no_description(cli_context *ctx, int argc, char **argv);

void mcdb_l2_cli_init(lib_globals *g);
