// "show running-config security": the security-related settings of the switch in one block.
#include "sysmd/aaa/sysm_security_show.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/cli/cli.h"
#include "lib/cli/host_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_user.h"

namespace {

// The bit count of the RSA host key: the second word of its fingerprint line
// (" bitcount: 2048 fingerprint: ..."), 0 when the line cannot be read.
int rsa_bits()
{
    std::string line;
    if (dist_ssh_show_rsa_fingerprint(&line) != 0) return 0;
    char first[64], second[64];
    if (std::sscanf(line.c_str(), "%63s %63s", first, second) != 2) return 0;
    return std::atoi(second);
}

}  // namespace

int sysm_cli_show_running_security(cli_context *ctx, int, char **)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    ctx->out(ctx->out_arg, "!Command: show running-config security\n");
    char stamp[27] = "";
    time_t now = time(nullptr);
    struct tm tm_now;
    if (localtime_r(&now, &tm_now) != nullptr)
        strftime(stamp, sizeof stamp, "%Y %b %d %H:%M:%S", &tm_now);
    ctx->out(ctx->out_arg, "!Time:%s \n", stamp);

    vr *v = vr_host_context_vr(ctx);
    const vr_host *h = v != nullptr ? v->host : nullptr;
    // The version banner every VR starts with is no "banner motd" of the operator's.
    if (h != nullptr && h->motd != nullptr && !vr_host_motd_shared(h)) {
        std::string banner(h->motd);
        cli_unescape_newlines(banner.data());
        ctx->out(ctx->out_arg, "%s\n", banner.c_str());
    }

    const sysm_telnet_server *t = sysm_telnet_server_get();
    bool telnet_on = t != nullptr && t->state == SYSM_TELNET_ENABLED;
    ctx->out(ctx->out_arg, telnet_on ? "feature telnet\n" : "no feature telnet\n");
    ctx->out(ctx->out_arg, "telnet server port %d\n", int(sysm_telnet_server_port()));

    const sysm_ssh_server *s = sysm_ssh_server_get();
    ctx->out(ctx->out_arg, s != nullptr && s->state == 1 ? "feature ssh\n" : "no feature ssh\n");
    ctx->out(ctx->out_arg, "ssh server port %d\n", int(sysm_ssh_server_port()));

    sysm_user_show_roles(ctx, nullptr);
    sysm_user_show_accounts(ctx, nullptr);

    ctx->out(ctx->out_arg, "ssh login-attempts %d\n",
             s != nullptr ? int(s->login_attempts) : int(SSH_DEFAULT_LOGIN_ATTEMPTS));
    uint8_t keys = s != nullptr ? s->host_key_flags : 0;
    if (keys == 0) {
        ctx->out(ctx->out_arg, "no ssh key rsa \n");
        ctx->out(ctx->out_arg, "no ssh key ecdsa \n");
        ctx->out(ctx->out_arg, "no ssh key dsa \n");
        return 0;
    }
    if (keys & SSH_KEY_RSA)
        ctx->out(ctx->out_arg, "ssh key rsa %d \n", rsa_bits());
    else
        ctx->out(ctx->out_arg, "no ssh key rsa \n");
    ctx->out(ctx->out_arg, (keys & SSH_KEY_ECDSA) ? "ssh key ecdsa\n" : "no ssh key ecdsa\n");
    ctx->out(ctx->out_arg, (keys & SSH_KEY_DSA) ? "ssh key dsa\n" : "no ssh key dsa\n");
    return 0;
}
