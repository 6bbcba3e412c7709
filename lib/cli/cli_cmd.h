// What every command module writes the same way: its command and help tables, its printing to
// the command's context and the table of its error texts.
#pragma once

#include <span>
#include <string>

#include "lib/cli/cli.h"

// One command definition of a module's table; the installers fill the other fields.
#define CLI_CMD(name, str, fn, help) cli_command_def name = {str, fn, help, 0, 0, {}, 0, 0}
// The help of a command, one text per word token, written in place: CLI_HELP("Show", "Clock").
#define CLI_HELP(...)        \
    (const char *const[])    \
    {                        \
        __VA_ARGS__, nullptr \
    }
// A named help array shared by several commands: CLI_HELP_ARRAY(hShowClock, "Show", "Clock").
#define CLI_HELP_ARRAY(name, ...) const char *const name[] = {__VA_ARGS__, nullptr}

// Prints through the context's output function (its printf engine formats); nothing, and 0,
// without a context or an output function.
#define CLI_OUT(ctx, ...) \
    ((ctx) != nullptr && (ctx)->out != nullptr ? (ctx)->out((ctx)->out_arg, __VA_ARGS__) : 0)

// Formats with the C library's printf (no length limit) and prints the text as it is through
// the context's output function; nothing without a context or an output function.
void cli_say(cli_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Prints text as it is ('%' included).
void cli_say(cli_context *ctx, const std::string &text);

// One row of a module's error table: a result code and the text shown for it.
struct cli_error_row {
    int code;
    const char *text;
};

// The text of the first row with code, else fallback.
const char *cli_error_text(std::span<const cli_error_row> rows, int code, const char *fallback);
// A module's error printer in one call: nothing and 0 for code 0; else code's text from rows
// (fallback without a row) printed through form, a format with one "%s" ("%% %s\n" for a table
// of bare texts, "%s" for texts that carry their own "% " and newline), or, with form NULL, as
// a format itself (texts written "%% ..."); and 1.
int cli_error_print(cli_context *ctx, std::span<const cli_error_row> rows, int code,
                    const char *fallback, const char *form);
