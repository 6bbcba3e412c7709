// Module: the programs of the management shell's enable checks, as jobs.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct cli_context;

// The argument vectors of one enable check, in the order they are tried.
using sysm_aaa_check_list = std::shared_ptr<const std::vector<std::vector<std::string>>>;

// The argument vectors of one enable check of kind (RADIUS: one radiusclient run; TACACS+: one
// tacc run per server with a key), in the order they are tried.
std::vector<std::vector<std::string>> sysm_aaa_enable_check_runs(const char *user,
                                                                 const char *terminal,
                                                                 const char *password,
                                                                 const char *rhost, int kind);
// Submits the check as a job on the first idle lane answering ctx: each run in turn while a
// TACACS+ server answers 2, the reply carrying no text. The handler's result.
int sysm_aaa_enable_check_submit(cli_context *ctx, sysm_aaa_check_list runs, int kind);
