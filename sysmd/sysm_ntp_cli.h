// Core: the NTP and SNTP commands, their show and debugging commands, and the running-configuration
// writer of CLI_MODE_NTP.
#pragma once

struct cli_tree;
struct cli_context;
struct sysm_ntp_master;

// Installs every NTP/SNTP command into tree.
void sysm_ntp_cli_install(cli_tree *tree);
// The running-configuration writer of CLI_MODE_NTP.
int sysm_ntp_config_write(cli_context *ctx);

// The shows run through the query programs (pal_ntp_query_submit); their answer is deferred.
// The "ntpq -pn" table under its legend (the statistics show once servers exist).
int pal_ntp_ntpq_show(cli_context *ctx, const sysm_ntp_master &m);
int pal_ntp_statistics_show(cli_context *ctx, const sysm_ntp_master &m);
int pal_ntp_peer_status_show(cli_context *ctx, const sysm_ntp_master &m);
// The tally-code legend printed ahead of the peer table.
extern const char *const sysm_ntp_tally_legend;
