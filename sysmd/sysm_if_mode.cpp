// Interface configuration mode entry of sysmd: the library's common steps, nothing of its own.
#include "sysmd/sysm_if_mode.h"

#include "lib/cli/cli_if_mode.h"

int sysm_interface_mode(cli_context *ctx, int argc, char **argv)
{
    return cli_interface_mode_enter(ctx, argc, argv, nullptr);
}
