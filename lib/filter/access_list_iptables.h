// Management access lists enforced as packet-filter rules: one iptables rule per permit or deny
// filter of an IPv4 standard list above a catch-all REJECT for the service's TCP port (and the
// same REJECT in ip6tables). A move runs as one batch per address family.
#pragma once

#include <string>
#include <vector>

struct access_list;
struct access_filter;

inline constexpr const char *ACCESS_IPTABLES_INSERT = "-I INPUT";
inline constexpr const char *ACCESS_IPTABLES_DELETE = "-D INPUT";
// The batch loaders, run with --noflush: each applies its whole batch or, on any failure, none.
inline constexpr const char *ACCESS_IPTABLES_RESTORE = "iptables-restore";
inline constexpr const char *ACCESS_IP6TABLES_RESTORE = "ip6tables-restore";

// Runs the rule of each taking-part filter (permit or deny, IPv4 standard), walking from last
// towards the head through the previous links and stopping before stop (after the head when
// stop is NULL). NULL when every rule succeeded, else the filter whose rule failed (the walk
// stops there).
access_filter *access_list_iptables_apply(access_filter *last, int port, const char *operation,
                                          access_filter *stop);
// Runs the catch-all REJECT rule of the port with iptables, then with ip6tables; when the second
// fails the first is undone. 0, or -1 when a command failed.
int access_list_iptables_catch_all(int port, const char *operation);
// Moves a service's enforcement from the old list (or none) and port to the new ones, one
// iptables or ip6tables run per rule; on any failure the old rules stand again, in their order.
// 0 or LIB_API_SET_ERR_IPTABLES_SET_ACL. The batches below are made from its rules.
int access_list_apply_service_port_each(access_list *new_list, access_list *old_list, int new_port,
                                        int old_port);
// The rules access_list_apply_service_port_each runs when none fails, in its order, as input
// for iptables-restore --noflush (v4) and ip6tables-restore --noflush (v6): "*filter", one line
// per rule ("-I INPUT -p 6 --dport 22 -j REJECT"), "COMMIT". Empty when there is no rule.
void access_list_restore_text(access_list *new_list, access_list *old_list, int new_port,
                              int old_port, std::string *v4, std::string *v6);
// The same move with two programs: the IPv4 batch, then the IPv6 one; when the IPv6 batch fails
// the IPv4 batch of the opposite move puts the old rules back. Either way a failure leaves the
// rules as they were. 0 or LIB_API_SET_ERR_IPTABLES_SET_ACL.
int access_list_apply_service_port(access_list *new_list, access_list *old_list, int new_port,
                                   int old_port);

// access_list_apply_service_port with its programs run by the caller (the background runner),
// one at a time: the statuses of the programs run so far, in order.
struct access_list_move {
    access_list *new_list;
    access_list *old_list;
    int new_port;
    int old_port;
    std::vector<int> statuses;
};
// The move's next program given the statuses so far: 1 with *args and its standard *input
// filled, or 0 when the move is over and *result holds what access_list_apply_service_port
// gives. The lists must not change while a move runs. Each call builds the move's batches again
// (no program runs): O(rules).
int access_list_move_next(const access_list_move *m, std::vector<std::string> *args,
                          std::string *input, int *result);
