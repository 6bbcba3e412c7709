// Management access lists enforced as packet-filter rules: one iptables rule per permit or deny
// filter of an IPv4 standard list above a catch-all REJECT for the service's TCP port.
#pragma once

#include <string>
#include <vector>

struct access_list;
struct access_filter;

inline constexpr const char *ACCESS_IPTABLES_INSERT = "-I INPUT";
inline constexpr const char *ACCESS_IPTABLES_DELETE = "-D INPUT";

// Runs the rule of each taking-part filter (permit or deny, IPv4 standard), walking from last
// towards the head through the previous links and stopping before stop (after the head when
// stop is NULL). NULL when every rule succeeded, else the filter whose rule failed (the walk
// stops there).
access_filter *access_list_iptables_apply(access_filter *last, int port, const char *operation,
                                          access_filter *stop);
// Runs the catch-all REJECT rule of the port with iptables, then with ip6tables; when the second
// fails the first is undone. 0, or -1 when a command failed.
int access_list_iptables_catch_all(int port, const char *operation);
// Moves a service's enforcement from the old list (or none) and port to the new ones; on any
// failure the old rules stand again, in their order. 0 or LIB_API_SET_ERR_IPTABLES_SET_ACL.
int access_list_apply_service_port(access_list *new_list, access_list *old_list, int new_port,
                                   int old_port);

// The same move with its programs run by the caller (the background runner), one at a time:
// the statuses of the rules run so far, in order.
struct access_list_move {
    access_list *new_list;
    access_list *old_list;
    int new_port;
    int old_port;
    std::vector<int> statuses;
};
// The move's next program given the statuses so far: 1 and *args filled, or 0 when the move is
// over and *result holds what access_list_apply_service_port gives. The lists must not change
// while a move runs. Each call walks the move from its start (no program runs): O(rules).
int access_list_move_next(const access_list_move *m, std::vector<std::string> *args, int *result);
