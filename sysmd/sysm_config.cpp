// The running-configuration writer of mode 199. Each block is built in its own text buffer and
// flushed as a unit, so a block's lines always appear together; lines equal to the defaults are
// left out.
#include "sysmd/sysm_config.h"

#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_pending.h"

namespace {

// Runs fill with a fresh buffer, then hands its lines to the context's output.
template <typename Fill>
void block(cli_context *ctx, Fill fill)
{
    cfgbuf *buf = cfgbuf_new(nullptr);
    fill(buf);
    cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    cfgbuf_destroy(buf);
}

void telnet_block(cli_context *ctx)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr) return;
    block(ctx, [t](cfgbuf *buf) {
        if (t->port != SYSM_TELNET_PORT_DEFAULT)
            cfgbuf_printf(buf, "telnet server port %d\n", int(t->port));
        cfgbuf_printf(buf,
                      t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    });
}

}  // namespace

int sysm_config_write(cli_context *ctx)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    // The clock line is not written here: the configure-mode writer prints it in the same walk.
    telnet_block(ctx);
    sysm_config_write_snmp(ctx);
    sysm_config_write_dhcp_relay(ctx);
    sysm_config_write_share_vlan(ctx);
    sysm_config_write_dhcpc(ctx);
    return 0;
}
