// Core: the NTP and SNTP commands, their show and debugging commands, and the running-configuration
// writer of CLI_MODE_NTP.
#pragma once

struct cli_tree;
struct cli_context;

// Installs every NTP/SNTP command into tree.
void sysm_ntp_cli_install(cli_tree *tree);
// The running-configuration writer of CLI_MODE_NTP.
int sysm_ntp_config_write(cli_context *ctx);
