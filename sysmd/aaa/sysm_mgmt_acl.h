// Module: management access lists: the numbered IPv4 lists 200-399 that restrict who reaches the
// switch's telnet and SSH servers, their commands, and the binding of one list per server as its
// access class, enforced as iptables rules for the server's TCP port.
#pragma once

#include <cstdint>
#include <functional>

#include "sysmd/sysm_hooks.h"

struct access_list;
struct cli_tree;

inline constexpr uint32_t SYSM_MGMT_ACL_MIN = 200;
inline constexpr uint32_t SYSM_MGMT_ACL_MAX = 399;
// The servers a class belongs to (sysm_mgmt_service) and SYSM_MGMT_ACL_CLASS_SIZE: sysm_hooks.h.

// Installs the list commands and the class binding (CONFIG_MODE) and "show access-lists"
// (EXEC_MODE), and the access-list writer of CLI_MODE_ACCESS_LIST.
void sysm_mgmt_acl_cli_init(cli_tree *tree);

// The access class of a server as the AAA record holds it, for the binding commands to change
// (a blank static slot without the record).
char *sysm_mgmt_acl_class_slot(sysm_mgmt_service service);
// The access class of a server: the list number as text, "" when none is bound.
const char *sysm_mgmt_acl_class(sysm_mgmt_service service);
// The bound list of a server, or NULL.
access_list *sysm_mgmt_acl_bound(sysm_mgmt_service service);

// Moves the bound list's rules of a server from old_port to new_port (nothing when no list is
// bound). 0, or LIB_API_SET_ERR_IPTABLES_CHANGE_PORT with the old rules standing.
int sysm_mgmt_acl_port_move(sysm_mgmt_service service, int new_port, int old_port);

// The same moves as jobs (pal_mgmt_acl.cpp), their restore programs through the background runner,
// one move after another so their rules never interleave; done gets 0 or the move's error code (the
// port move: LIB_API_SET_ERR_IPTABLES_CHANGE_PORT, a move: access_list_apply_service_port's
// result). In place, each program bounded the same way, done called before the return, when
// in_place is set or no loop is there.
void sysm_mgmt_acl_move_submit(bool in_place, access_list *new_list, access_list *old_list,
                               int new_port, int old_port, std::function<void(int rc)> done);
void sysm_mgmt_acl_port_move_submit(bool in_place, sysm_mgmt_service service, int new_port,
                                    int old_port, std::function<void(int rc)> done);
// Moves queued or running.
size_t sysm_mgmt_acl_move_count();
