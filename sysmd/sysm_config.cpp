// The running-configuration writer of mode 199. Each block is built in its own text buffer and
// flushed as a unit, so a block's lines always appear together; lines equal to the defaults are
// left out.
#include "sysmd/sysm_config.h"

#include <cstring>

#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_user.h"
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

void ssh_block(cli_context *ctx)
{
    const sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return;
    block(ctx, [s](cfgbuf *buf) {
        if (s->login_attempts != SSH_DEFAULT_LOGIN_ATTEMPTS)
            cfgbuf_printf(buf, "ssh login-attempts %d\n", int(s->login_attempts));
        if (s->port != SSH_DEFAULT_PORT) cfgbuf_printf(buf, "ssh server port %d\n", int(s->port));
        cfgbuf_printf(buf, s->state == 1 ? "feature ssh\n" : "no feature ssh\n");
    });
}

// TACACS+ is off while its module has no record: the block is its one "no" line.
void tacacs_block(cli_context *ctx)
{
    block(ctx, [](cfgbuf *buf) { cfgbuf_printf(buf, "no feature tacacs+\n"); });
}

bool remote_account(const char *name)
{
    for (const char *r : {"remoteadm", "remoteuser", "remoteoper"})
        if (std::strcmp(name, r) == 0) return true;
    return false;
}

void users_block(cli_context *ctx)
{
    const sysm_user_master *m = sysm_user_master_get();
    block(ctx, [m](cfgbuf *buf) {
        cfgbuf_printf(buf, "!\n");
        cfgbuf_printf(buf, "!\n");
        bool admin_written = false;
        for (list_node *n = m != nullptr && m->users != nullptr ? m->users->head : nullptr;
             n != nullptr; n = n->next) {
            const auto *u = static_cast<const sysm_user *>(n->data);
            if (u == nullptr || u->name == nullptr || remote_account(u->name)) continue;
            cfgbuf_printf(buf, "username %s role %s", u->name, sysm_user_role_name(u->role));
            if (u->password != nullptr && u->password_form == SYSM_USER_FORM_CRYPT)
                cfgbuf_printf(buf, " password encrypted %s", u->password);
            cfgbuf_printf(buf, "\n");
            if (std::strcmp(u->name, SYSM_USER_ADMIN) == 0) admin_written = true;
            if (!admin_written) cfgbuf_printf(buf, "no username %s\n", SYSM_USER_ADMIN);
            if (u->pubkey_file[0] != '\0')
                cfgbuf_printf(buf, "username %s sshkey file %s\n", u->name, u->pubkey_file);
        }
        cfgbuf_printf(buf, "!\n");
    });
}

}  // namespace

int sysm_config_write(cli_context *ctx)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    // The clock line is not written here: the configure-mode writer prints it in the same walk.
    telnet_block(ctx);
    ssh_block(ctx);
    tacacs_block(ctx);
    sysm_config_write_snmp(ctx);
    sysm_config_write_dhcp_relay(ctx);
    sysm_config_write_share_vlan(ctx);
    users_block(ctx);
    sysm_config_write_dhcpc(ctx);
    return 0;
}
