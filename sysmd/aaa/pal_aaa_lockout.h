// Module: the programs of the management shell's enable checks, as jobs.
#pragma once

struct cli_context;

// The enable check of kind for user (RADIUS: one radiusclient run; TACACS+: one tacc run per
// server with a key, each in turn while a server answers 2), as a job on the first idle lane
// answering ctx, the reply carrying no text. The handler's result: at once the outcome of no run
// when kind has nothing to try.
int sysm_aaa_enable_check(cli_context *ctx, const char *user, const char *terminal,
                          const char *password, const char *rhost, int kind);
