// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// IGMP snooping commands of mcdbd: their installers, the global (CLI_MODE_IGMP_GLOBAL) and debug
// (CLI_MODE_DEBUG) writers, and the model dumps "show mcdbd config" and "show mcdbd details".
#pragma once

struct lib_globals;
struct cli_context;

int igmp_snoop_config_write(cli_context *ctx);
int igmp_snoop_debug_config_write(cli_context *ctx);
int show_mcdbd_config(cli_context *ctx, int argc, char **argv);
int show_mcdbd_details(cli_context *ctx, int argc, char **argv);

// The commands of interface, configure and exec modes, the show commands and the writers of
// CLI_MODE_IGMP_GLOBAL, CLI_MODE_DEBUG and CLI_MODE_IGMP_IF.
void igmp_snoop_cli_init(lib_globals *g);
