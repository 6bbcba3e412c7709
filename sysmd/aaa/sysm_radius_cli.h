// Module: the RADIUS server commands: "radius-server host" and its "no" forms, "show
// radius-server".
#pragma once

#include <cstdint>

struct cli_tree;
struct cli_context;

// Installs the 17 add forms and the 18 removal forms (configure mode) and "show radius-server"
// (exec mode).
void sysm_radius_cli_install(cli_tree *tree);
// How many host forms are installed (17 + 18).
uint32_t sysm_radius_cli_form_count();

// "radius-server host" with its options: adds or updates the server.
int sysm_radius_cli_host(cli_context *ctx, int argc, char **argv);
// "no radius-server host H": removes the server.
int sysm_radius_cli_no_host(cli_context *ctx, int argc, char **argv);
// The removal forms with options: the named settings back to their defaults.
int sysm_radius_cli_no_host_attr(cli_context *ctx, int argc, char **argv);
// "show radius-server" in its forms.
int sysm_radius_show(cli_context *ctx, int argc, char **argv);
