// The print helpers and the error-table lookup of command modules.
#include "lib/cli/cli_cmd.h"

#include <cstdarg>
#include <cstdio>

// Formats command output and prints error-table texts through the context's output function.
// Finished text is handed over as the argument of "%s", so percent signs in it are not interpreted
// again. cli_error_print looks a code up with cli_error_text and prints the result through
// cli_say.
void cli_say(cli_context *ctx, const char *format, ...)
{
    if (ctx == nullptr || ctx->out == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminator: 511 characters still fit, 512 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        ctx->out(ctx->out_arg, "%s", small);
        return;
    }
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    ctx->out(ctx->out_arg, "%s", text.c_str());
}

void cli_say(cli_context *ctx, const std::string &text)
{
    if (ctx != nullptr && ctx->out != nullptr) ctx->out(ctx->out_arg, "%s", text.c_str());
}

const char *cli_error_text(std::span<const cli_error_row> rows, int code, const char *fallback)
{
    for (const cli_error_row &r : rows)
        if (r.code == code) return r.text;
    return fallback;
}

int cli_error_print(cli_context *ctx, std::span<const cli_error_row> rows, int code,
                    const char *fallback, const char *form)
{
    if (code == 0) return 0;
    const char *text = cli_error_text(rows, code, fallback);
    if (form != nullptr)
        cli_say(ctx, form, text);
    else
        cli_say(ctx, text);
    return 1;
}
