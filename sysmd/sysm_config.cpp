// The running-configuration writer of CLI_MODE_SYSTEM: the order of the modules' blocks. Each
// module writes its own block (sysm_X_config_write in its _cli file), built in its own text buffer
// and flushed as a unit, so a block's lines always appear together; lines equal to the defaults
// are left out.
#include "sysmd/sysm_config.h"

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "sysmd/aaa/sysm_aaa.h"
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
    sysm_clock_config_block(ctx);  // the clock line comes first
    sysm_telnet_config_write(ctx);
    sysm_ssh_config_write(ctx);
    sysm_radius_config_write(ctx);
    sysm_tacacs_config_write(ctx);
    sysm_aaa_config_write(ctx);
    sysm_snmp_config_write(ctx);
    sysm_dhcp_relay_config_write(ctx);
    sysm_share_vlan_config_write(ctx);
    sysm_user_config_write(ctx);
    sysm_dhcpc_config_write(ctx);
    return 0;
}
