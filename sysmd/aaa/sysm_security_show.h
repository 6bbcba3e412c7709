// Module: "show running-config security": banner, telnet and SSH settings, roles, accounts and host
// keys in one block.
#pragma once

struct cli_context;

// Always 0.
int sysm_cli_show_running_security(cli_context *ctx, int argc, char **argv);
