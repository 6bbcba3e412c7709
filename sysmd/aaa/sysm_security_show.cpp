// "show running-config security": the security-related settings of the switch in one block.
#include "sysmd/aaa/sysm_security_show.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/host_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"

namespace {

// The bit count of the RSA host key: the second word of its fingerprint line
// (" bitcount: 2048 fingerprint: ..."), 0 when the line cannot be read.
int rsa_bits(int rc, const std::string &line)
{
    if (rc != 0) return 0;
    char first[64], second[64];
    if (std::sscanf(line.c_str(), "%63s %63s", first, second) != 2) return 0;
    return std::atoi(second);
}

// The host key lines from the RSA key's on (bits: its bit count when it is set).
void key_lines(cli_context *ctx, uint8_t keys, int bits)
{
    if (keys & SSH_KEY_RSA)
        cli_say(ctx, "ssh key rsa %d \n", bits);
    else
        cli_say(ctx, "no ssh key rsa \n");
    cli_say(ctx, (keys & SSH_KEY_ECDSA) ? "ssh key ecdsa\n" : "no ssh key ecdsa\n");
    cli_say(ctx, (keys & SSH_KEY_DSA) ? "ssh key dsa\n" : "no ssh key dsa\n");
}

}  // namespace

int sysm_cli_show_running_security(cli_context *ctx, int, char **)
{
    if (ctx == nullptr || ctx->out == nullptr) return 0;
    cli_say(ctx, "!Command: show running-config security\n");
    char stamp[27] = "";
    time_t now = time(nullptr);
    struct tm tm_now;
    if (localtime_r(&now, &tm_now) != nullptr)
        strftime(stamp, sizeof stamp, "%Y %b %d %H:%M:%S", &tm_now);
    cli_say(ctx, "!Time:%s \n", stamp);

    vr *v = vr_host_context_vr(ctx);
    const vr_host *h = v != nullptr ? v->host : nullptr;
    // The version banner every VR starts with is no "banner motd" of the operator's.
    if (h != nullptr && h->motd != nullptr && !vr_host_motd_shared(h)) {
        std::string banner(h->motd);
        cli_unescape_newlines(banner.data());
        cli_say(ctx, "%s\n", banner.c_str());
    }

    bool telnet_on = sysm_hook.telnet_server_on();
    cli_say(ctx, telnet_on ? "feature telnet\n" : "no feature telnet\n");
    cli_say(ctx, "telnet server port %d\n", int(sysm_hook.telnet_port()));

    cli_say(ctx, sysm_hook.ssh_server_on() ? "feature ssh\n" : "no feature ssh\n");
    cli_say(ctx, "ssh server port %d\n", int(sysm_hook.ssh_port()));

    sysm_user_show_roles(ctx, nullptr);
    sysm_user_show_accounts(ctx, nullptr);

    cli_say(ctx, "ssh login-attempts %d\n", int(sysm_hook.ssh_login_attempts()));
    uint8_t keys = sysm_hook.ssh_host_keys();
    if (keys == 0) {
        cli_say(ctx, "no ssh key rsa \n");
        cli_say(ctx, "no ssh key ecdsa \n");
        cli_say(ctx, "no ssh key dsa \n");
        return 0;
    }
    if (!(keys & SSH_KEY_RSA)) {
        key_lines(ctx, keys, 0);
        return 0;
    }
    // The RSA line needs ssh-keygen's fingerprint: the rest of the answer follows it.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [keys](sysm_job *job) {
        sysm_hook.ssh_rsa_fingerprint_job(
            job, [keys](sysm_job *job, int rc, const std::string &line) {
                if (cli_context *answer = sysm_job_answer_context(job))
                    key_lines(answer, keys, rsa_bits(rc, line));
                sysm_job_finish(job, 0);
            });
    });
}
