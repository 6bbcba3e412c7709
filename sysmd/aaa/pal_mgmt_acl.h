// Module: management access-list moves as jobs (the module's other moves are declared in
// sysm_mgmt_acl.h for the telnet and SSH modules).
#pragma once

#include <functional>

struct access_list;
struct cli_context;
struct sysm_job;

// A binding command's move of the rules from old_list to new_list on port: a job answering ctx
// through end (the move's result). The handler's result: 0 when deferred.
int sysm_mgmt_acl_move_command(cli_context *ctx, access_list *new_list, access_list *old_list,
                               int port, std::function<void(sysm_job *job, int rc)> end);
