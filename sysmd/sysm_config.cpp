// The running-configuration writer of CLI_MODE_SYSTEM. Each block is built in its own text buffer
// and flushed as a unit, so a block's lines always appear together; lines equal to the defaults are
// left out.
#include "sysmd/sysm_config.h"

#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_aaa_config.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/provision/sysm_snmp_agent.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_secret.h"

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

// The long form of a secret (capacity 64), or false when it cannot be made.
bool long_form(const char *clear, std::string *out)
{
    if (clear == nullptr || *clear == '\0') return false;
    char text[256];
    if (sysm_secret_encrypt_aes(clear, text, sizeof text, SYSM_SECRET_CAPACITY_AAA) != 0)
        return false;
    *out = text;
    return true;
}

template <typename Each>
void each_of(list *l, Each each)
{
    for (list_node *n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next)
        if (n->data != nullptr) each(n->data);
}

// Groups other than the default one of their kind: name, members, a blank line.
void groups_lines(cfgbuf *buf, uint32_t kind, const char *kind_name, const char *default_name)
{
    each_of(sysm_aaa_group_list_get(kind), [&](void *p) {
        const auto *grp = static_cast<const sysm_aaa_group *>(p);
        if (grp->name == nullptr || std::strcmp(grp->name, default_name) == 0) return;
        cfgbuf_printf(buf, "aaa group server %s %s\n", kind_name, grp->name);
        each_of(grp->servers, [&](void *sp) {
            cfgbuf_printf(buf, " server %s\n", static_cast<const sysm_aaa_server *>(sp)->host);
        });
        cfgbuf_printf(buf, "\n");
    });
}

void radius_server_line(cfgbuf *buf, const sysm_aaa_server *s)
{
    bool keyed = s->key != nullptr;
    if (s->auth_port == SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT &&
        s->acct_port == SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT &&
        s->timeout == SYSM_AAA_TIMEOUT_DEFAULT && s->retransmit == 0 && !keyed) {
        cfgbuf_printf(buf, "radius-server host %s\n", s->host);
    } else {
        cfgbuf_printf(buf, "radius-server host %s", s->host);
        std::string key;
        if (keyed && long_form(s->key, &key)) cfgbuf_printf(buf, " key 7 %s", key.c_str());
        if (s->auth_port != SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT)
            cfgbuf_printf(buf, " auth-port %d", int(s->auth_port));
        // A keyed server on the default authentication port carries its accounting port on a
        // second line (both replay to the same server).
        if (keyed && s->auth_port == SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT &&
            s->acct_port != SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT)
            cfgbuf_printf(buf, "\nradius-server host %s", s->host);
        if (s->acct_port != SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT)
            cfgbuf_printf(buf, " acct-port %d", int(s->acct_port));
        if (s->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
            cfgbuf_printf(buf, " timeout %d", int(s->timeout));
        if (s->retransmit != 0) cfgbuf_printf(buf, " retransmit %d", int(s->retransmit));
        cfgbuf_printf(buf, "\n");
    }
    if (s->access_mode == 1)
        cfgbuf_printf(buf, "radius-server host %s access-mode igmp\n", s->host);
}

void radius_block(cli_context *ctx)
{
    block(ctx, [](cfgbuf *buf) {
        const sysm_radius_client *r = sysm_radius_client_get();
        std::string key;
        if (r != nullptr && r->key != nullptr && long_form(r->key, &key))
            cfgbuf_printf(buf, "radius-server key 7 %s\n", key.c_str());
        if (r != nullptr && r->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
            cfgbuf_printf(buf, "radius-server timeout %d\n", int(r->timeout));
        each_of(sysm_aaa_server_list_get(SYSM_AAA_METHOD_RADIUS),
                [&](void *p) { radius_server_line(buf, static_cast<const sysm_aaa_server *>(p)); });
        groups_lines(buf, SYSM_AAA_METHOD_RADIUS, "radius", "radius");
    });
}

void tacacs_server_line(cfgbuf *buf, const sysm_aaa_server *s)
{
    bool port49 = s->auth_port == SYSM_AAA_TACACS_PORT_DEFAULT;
    bool timeout5 = s->timeout == SYSM_AAA_TIMEOUT_DEFAULT;
    std::string key;
    if (s->key != nullptr && long_form(s->key, &key)) {
        cfgbuf_printf(buf, "tacacs-server host %s key 7 %s", s->host, key.c_str());
        if (!port49) cfgbuf_printf(buf, " port %d", int(s->auth_port));
        if (!timeout5) cfgbuf_printf(buf, " timeout %d", int(s->timeout));
        cfgbuf_printf(buf, "\n");
    } else if (port49) {
        // Without a key (or its long form) the host line still stands, so a save keeps the
        // server.
        if (timeout5)
            cfgbuf_printf(buf, "tacacs-server host %s\n", s->host);
        else
            cfgbuf_printf(buf, "tacacs-server host %s timeout %d\n", s->host, int(s->timeout));
    } else {
        cfgbuf_printf(buf, "tacacs-server host %s port %d", s->host, int(s->auth_port));
        if (!timeout5) cfgbuf_printf(buf, " timeout %d", int(s->timeout));
        cfgbuf_printf(buf, "\n");
    }
}

const char *privilege_text(uint8_t privilege)
{
    const char *t = sysm_user_privilege_str(privilege);
    return t != nullptr ? t : "";
}

void tacacs_block(cli_context *ctx)
{
    block(ctx, [](cfgbuf *buf) {
        const sysm_tacacs_master *t = sysm_tacacs_master_get();
        if (t == nullptr || t->enabled == 0) {
            cfgbuf_printf(buf, "no feature tacacs+\n");
            return;
        }
        cfgbuf_printf(buf, "feature tacacs+\n");
        if (t->authorization_exec != 0)
            cfgbuf_printf(buf, "aaa authorization line vty exec tacacs+\n");
        std::string key;
        if (t->key != nullptr && long_form(t->key, &key))
            cfgbuf_printf(buf, "tacacs-server key 7 %s\n", key.c_str());
        if (t->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
            cfgbuf_printf(buf, "tacacs-server timeout %d\n", int(t->timeout));
        each_of(sysm_aaa_server_list_get(SYSM_AAA_METHOD_TACACS),
                [&](void *p) { tacacs_server_line(buf, static_cast<const sysm_aaa_server *>(p)); });
        cfgbuf_printf(buf, "\n");
        groups_lines(buf, SYSM_AAA_METHOD_TACACS, "tacacs+", "tacacs+");
        if (t->vty_authorization != 0)
            cfgbuf_printf(buf, "aaa authorization line vty command %s tacacs %s\n",
                          privilege_text(t->vty_authorization_privilege),
                          t->vty_authorization_local != 0 ? "local" : "");
        if (t->console_authorization != 0)
            cfgbuf_printf(buf, "aaa authorization line console command %s tacacs %s\n",
                          privilege_text(t->console_authorization_privilege),
                          t->console_authorization_local != 0 ? "local" : "");
        if (t->vty_accounting != 0)
            cfgbuf_printf(buf, "aaa accounting line vty command %s tacacs+\n",
                          privilege_text(t->vty_accounting_privilege));
        if (t->console_accounting != 0)
            cfgbuf_printf(buf, "aaa accounting line console command %s tacacs+\n",
                          privilege_text(t->console_accounting_privilege));
    });
}

void aaa_block(cli_context *ctx)
{
    block(ctx, [](cfgbuf *buf) { sysm_aaa_config_write(buf); });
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
    sysm_clock_config_block(ctx);  // the clock line comes first
    telnet_block(ctx);
    ssh_block(ctx);
    radius_block(ctx);
    tacacs_block(ctx);
    aaa_block(ctx);
    sysm_config_write_snmp(ctx);
    sysm_config_write_dhcp_relay(ctx);
    sysm_config_write_share_vlan(ctx);
    users_block(ctx);
    sysm_config_write_dhcpc(ctx);
    return 0;
}
