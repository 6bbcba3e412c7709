// Module: login lockout commands and the management shell's enable checks (AUTH_REQUEST_MODE).
#pragma once

#include <cstdint>

struct cli_context;
struct cli_tree;

// Outcome of the last enable check: 0 accepted or nothing pending, 1 no server answered, 2
// refused; read and cleared by "client response".
extern uint32_t sysm_aaa_enable_outcome;

// The outcome (above) and the command result of an enable check's final status.
int sysm_aaa_enable_result(int status, int kind);
// Prints an empty text: the shell's queries answer by their code alone, where the reply would
// otherwise carry the request's own line back (for an enable request, its password).
void sysm_aaa_no_reply_text(cli_context *ctx);

// Ends the enable checks still running or queued (teardown): their programs are killed, no
// answer is given.
void sysm_aaa_enable_checks_cancel();

// The lockout commands (configure mode) and the three shell queries.
void sysm_aaa_lockout_cli_install(cli_tree *tree);
