// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// IGMP snooping commands of mcdbd: their installers, the global (mode 212) and debug (mode 11)
// writers, and the model dumps "show mcdbd config" and "show mcdbd details".
#pragma once

struct lib_globals;
struct cli_context;

inline constexpr unsigned IGMP_CLI_MODE_GLOBAL_WRITE = 212;
inline constexpr unsigned IGMP_CLI_MODE_IF_WRITE = 213;
inline constexpr unsigned IGMP_CLI_MODE_DEBUG_WRITE = 11;

int igmp_snoop_config_write(cli_context *ctx);
int igmp_snoop_debug_config_write(cli_context *ctx);
int show_mcdbd_config(cli_context *ctx, int argc, char **argv);
int show_mcdbd_details(cli_context *ctx, int argc, char **argv);

// The commands of interface, configure and exec modes, the show commands and the writers of
// modes 212, 11 and 213.
void igmp_snoop_cli_init(lib_globals *g);
