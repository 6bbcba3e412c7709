// Entering interface configuration mode: the common body of the daemons' "interface
// (IFNAME|vlan <1-4094>)" and "interface (IFRANGE | RNG_MACRO)" handlers.
#pragma once

struct cli_context;
struct interface;

// A daemon's own step before the mode changes: ifp is the single interface, or NULL when the
// context holds a range list. Non-zero (after printing) refuses the command.
using cli_interface_enter_fn = int (*)(cli_context *ctx, interface *ifp);

// Names the interface from the arguments (two: "vlan0." and the number; one: the display name
// in internal form), expands it into the context's range list and, for a single interface,
// makes its record (created when absent) the current one; then calls check (when given) and
// sets interface mode. 0; 1 after a message; or the range expander's result.
int cli_interface_mode_enter(cli_context *ctx, int argc, char **argv, cli_interface_enter_fn check);
