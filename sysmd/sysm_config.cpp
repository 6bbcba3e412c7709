// The running-configuration writer of CLI_MODE_SYSTEM. Each block is built in its own text buffer
// and flushed as a unit, so a block's lines always appear together; lines equal to the defaults are
// left out.
#include "sysmd/sysm_config.h"

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "sysmd/aaa/sysm_aaa_config.h"
#include "sysmd/aaa/sysm_radius_cli.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tacacs.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_clock.h"

int sysm_config_write(cli_context *ctx)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    // The clock line comes first. A walk over every mode has printed it already as the whole of
    // CLI_MODE_CONFIG (whose writer is the clock's): it is left out there, so "show running-config"
    // carries it once, and "show running-config pm" (CLI_MODE_CONFIG skipped) and "instance" (this
    // mode alone) carry it here.
    cli_tree *tree = ctx->tree != nullptr      ? ctx->tree
                     : ctx->globals != nullptr ? ctx->globals->ctree
                                               : nullptr;
    if (!(ctx->flags & CLI_CONTEXT_CONFIG_WALK_ALL) ||
        cli_config_write_get(tree, CLI_MODE_CONFIG) != sysm_clock_config_write)
        sysm_clock_config_write(ctx);
    sysm_telnet_config_write(ctx);
    sysm_ssh_config_write(ctx);
    sysm_radius_config_write(ctx);
    sysm_tacacs_config_write(ctx);
    sysm_aaa_config_write(ctx);
    sysm_config_write_snmp(ctx);
    sysm_config_write_dhcp_relay(ctx);
    sysm_config_write_share_vlan(ctx);
    sysm_user_config_write(ctx);
    sysm_config_write_dhcpc(ctx);
    return 0;
}
