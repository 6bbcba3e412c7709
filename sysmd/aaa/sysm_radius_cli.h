// Module: the RADIUS commands: "radius-server host" and its "no" forms, "show radius-server",
// "debug radius" and its show, "show running-config radius", the RADIUS block of the running
// configuration, and the result printer of the RADIUS commands (declared in sysm_radius.h).
#pragma once

#include <cstdint>

#include "sysmd/sysm_config_text.h"

struct cli_tree;
struct cli_context;
struct sysm_aaa_server;

// Installs "show running-config radius" (exec and configure mode), "show debug radius", "debug
// radius" and its "no" form (internal exec mode), then the server commands below.
void sysm_radius_commands_install(cli_tree *tree);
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

// The two forms of a server's line.
enum class sysm_radius_line_form {
    // The running configuration: "key 7 TEXT"; a keyed server on the default authentication port
    // carries its accounting port on a second line; then the access-mode line.
    config,
    // "show running-config radius": "key 7 \"TEXT\"", one line, no access-mode line.
    show,
};
// The line (or lines) of one RADIUS server in form, piece by piece into out.
void sysm_radius_server_print(const sysm_config_piece_fn &out, const sysm_aaa_server *s,
                              sysm_radius_line_form form);

// "show running-config radius": the global key and timeout, the servers, the groups. 0.
int sysm_radius_show_running_config(cli_context *ctx);
// The RADIUS block of the running configuration.
void sysm_radius_config_write(cli_context *ctx);
