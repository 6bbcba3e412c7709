// The running-configuration writers' shared pieces.
#include "sysmd/sysm_config_text.h"

#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "sysmd/sysm_secret.h"

// Gathers a block in a temporary buffer and flushes it once, turns a clear secret into its
// encrypted text, and wraps a buffer or a CLI context as a sink for text pieces.
void sysm_config_block(cli_context *ctx, const std::function<void(cfgbuf *buf)> &fill)
{
    cfgbuf *buf = cfgbuf_new(nullptr);
    fill(buf);
    cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    cfgbuf_destroy(buf);
}

bool sysm_config_secret_long_form(const char *clear, std::string *out)
{
    if (clear == nullptr || *clear == '\0') return false;
    char text[256];
    // On failure *out keeps its old value.
    if (sysm_secret_encrypt_aes(clear, text, sizeof text, SYSM_SECRET_CAPACITY_AAA) != 0)
        return false;
    *out = text;
    return true;
}

sysm_config_piece_fn sysm_config_pieces_to(cfgbuf *buf)
{
    // Captures the bare pointer, so buf must outlive the returned function.
    return [buf](const std::string &piece) { cfgbuf_printf(buf, "%s", piece.c_str()); };
}

sysm_config_piece_fn sysm_config_pieces_to(cli_context *ctx)
{
    return [ctx](const std::string &piece) { cli_say(ctx, "%s", piece.c_str()); };
}
