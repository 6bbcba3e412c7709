// Tokenizer of command strings: brackets, separators, markers and word tokens with their kinds.
#pragma once

#include <cstddef>
#include <cstdint>

struct cli_token {
    uint32_t kind;     // CLI_TOKEN_*
    const char *text;  // start of the token in the command string
    size_t len;
};

// Reads the next token at *pos and advances it; false at the end of the string (end of text,
// or a character no token may start with).
bool cli_token_next(const char **pos, cli_token *tok);
// True for the kinds that become nodes (keywords, variables, ranges, literal '|' and '>').
bool cli_token_is_word(uint32_t kind);
// Bounds of a range token "<a-b>"; both 0 when either number is missing or malformed.
void cli_token_range_bounds(const char *text, size_t len, uint32_t *min, uint32_t *max);
