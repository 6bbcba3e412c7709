// Core: what the running-configuration writers of the modules share: the block flushed as a
// unit, the long form of a secret, and printers that hand their text on piece by piece.
#pragma once

#include <functional>
#include <string>

struct cfgbuf;
struct cli_context;

// Runs fill with a fresh buffer, then hands its lines to the context's output, so a block's
// lines always appear together.
void sysm_config_block(cli_context *ctx, const std::function<void(cfgbuf *buf)> &fill);

// The long form of a secret (capacity 64), or false when it cannot be made.
bool sysm_config_secret_long_form(const char *clear, std::string *out);

// Where a printer of several pieces puts each formatted piece, in order (each piece as one
// printf of the old code, so a buffer that cuts long pieces cuts them the same).
using sysm_config_piece_fn = std::function<void(const std::string &piece)>;
// Each piece into buf through its own cfgbuf_printf.
sysm_config_piece_fn sysm_config_pieces_to(cfgbuf *buf);
// Each piece through the context's output.
sysm_config_piece_fn sysm_config_pieces_to(cli_context *ctx);
