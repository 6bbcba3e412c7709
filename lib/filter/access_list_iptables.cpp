// Management access lists as iptables rules in the INPUT chain: the rule texts, the walk over a
// list's filters and the move of a service from one list and port to another with its restore.
#include "lib/filter/access_list_iptables.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/filter/access_list.h"
#include "lib/log/log.h"
#include "platform/runner.h"

namespace {

constexpr int kProtoTcp = 6;
constexpr size_t kRuleMax = 256;  // a rule text is at most 255 characters

bool takes_part(const access_filter *f)
{
    return (f->action == ACCESS_ACTION_DENY || f->action == ACCESS_ACTION_PERMIT) &&
           f->type == ACCESS_WRITER_IP && (f->match & ACCESS_MATCH_SRC) != 0;
}

// While a move is replayed (access_list_move_next): the statuses known so far answer the
// rules in order; the first rule beyond them is the next to run, and the walk goes on
// without running anything.
struct replay_state {
    const std::vector<int> *statuses;
    size_t at;
    bool found;
    std::vector<std::string> *next;
};
replay_state *replay;

// Runs one rule text as an argument vector: its words are fixed words, numbers and dotted
// addresses, so splitting at blanks is exact and no shell is involved.
bool run_rule(const char *text)
{
    std::vector<std::string> args;
    for (const char *p = text; *p != '\0';) {
        while (*p == ' ') p++;
        const char *w = p;
        while (*p != '\0' && *p != ' ') p++;
        if (p > w) args.emplace_back(w, p);
    }
    if (replay != nullptr) {
        if (replay->found) return true;
        if (replay->at < replay->statuses->size()) return (*replay->statuses)[replay->at++] == 0;
        *replay->next = std::move(args);
        replay->found = true;
        return true;
    }
    char output[256];
    pal_run_io io = {};
    io.output = output;
    io.output_size = sizeof output;
    io.merge_stderr = true;  // iptables' complaints go to the log, not the daemon's stderr
    int rc = pal_run(args, &io);
    if (rc == 0) return true;
    if (lib_globals_process != nullptr) {
        output[strcspn(output, "\n")] = '\0';
        zlog_warning(lib_globals_process, "\"%s\" failed (%d): %s", text, rc, output);
    }
    return false;
}

bool filter_rule(const access_filter *f, int port, const char *operation)
{
    char addr[INET_ADDRSTRLEN];
    char mask[INET_ADDRSTRLEN];
    uint32_t inverse = ~f->u.ip.wildcard;
    if (inet_ntop(AF_INET, &f->u.ip.addr, addr, sizeof addr) == nullptr ||
        inet_ntop(AF_INET, &inverse, mask, sizeof mask) == nullptr)
        return false;
    const char *target = f->action == ACCESS_ACTION_PERMIT ? "ACCEPT" : "REJECT";
    char rule[kRuleMax];
    int n;
    // Only "any" (0.0.0.0 with an all-ones wildcard) matches every source; "permit 0.0.0.0" or
    // "0.0.0.0 0.0.0.255" keep their source clause so they never accept everyone.
    if (f->u.ip.addr == 0 && f->u.ip.wildcard == 0xFFFFFFFFu)
        n = std::snprintf(rule, sizeof rule, "%s %s -p %d --dport %d -j %s", "iptables", operation,
                          kProtoTcp, port, target);
    else
        n = std::snprintf(rule, sizeof rule, "%s %s -s %s/%s -p %d --dport %d -j %s", "iptables",
                          operation, addr, mask, kProtoTcp, port, target);
    if (n < 0 || size_t(n) >= sizeof rule) return false;
    return run_rule(rule);
}

// The old list's rules were deleted from its last filter up to (not including) failed.
// Inserting just those at the top would put them above the rules still standing and change
// which filter decides; so the standing ones (failed included, in case its rule is still there)
// are taken out too, whatever each deletion gives, and the whole list goes back in order.
void restore_after_partial_delete(access_list *old_list, access_filter *failed, int old_port)
{
    for (access_filter *f = failed; f != nullptr; f = f->prev)
        if (takes_part(f)) filter_rule(f, old_port, ACCESS_IPTABLES_DELETE);
    access_list_iptables_apply(old_list->tail, old_port, ACCESS_IPTABLES_INSERT, nullptr);
}

bool catch_all_rule(const char *program, int port, const char *operation)
{
    char rule[kRuleMax];
    int n = std::snprintf(rule, sizeof rule, "%s %s -p %d --dport %i -j REJECT", program, operation,
                          kProtoTcp, port);
    if (n < 0 || size_t(n) >= sizeof rule) return false;
    return run_rule(rule);
}

}  // namespace

access_filter *access_list_iptables_apply(access_filter *last, int port, const char *operation,
                                          access_filter *stop)
{
    for (access_filter *f = last; f != nullptr && f != stop; f = f->prev) {
        if (!takes_part(f)) continue;
        if (!filter_rule(f, port, operation)) return f;
    }
    return nullptr;
}

int access_list_iptables_catch_all(int port, const char *operation)
{
    // The lists are IPv4, while the servers also listen on the IPv6 wildcard: the same REJECT
    // stands in ip6tables, or IPv6 would pass by the list. Both stand or neither.
    const char *undo = std::strcmp(operation, ACCESS_IPTABLES_INSERT) == 0 ? ACCESS_IPTABLES_DELETE
                                                                           : ACCESS_IPTABLES_INSERT;
    if (!catch_all_rule("iptables", port, operation)) return -1;
    if (catch_all_rule("ip6tables", port, operation)) return 0;
    catch_all_rule("iptables", port, undo);
    return -1;
}

int access_list_apply_service_port(access_list *new_list, access_list *old_list, int new_port,
                                   int old_port)
{
    // 1. Take the old list's rules out, then its catch-all.
    if (old_list != nullptr) {
        access_filter *failed =
            access_list_iptables_apply(old_list->tail, old_port, ACCESS_IPTABLES_DELETE, nullptr);
        if (failed != nullptr) {
            restore_after_partial_delete(old_list, failed, old_port);
            return LIB_API_SET_ERR_IPTABLES_SET_ACL;
        }
        if (access_list_iptables_catch_all(old_port, ACCESS_IPTABLES_DELETE) < 0) {
            access_list_iptables_apply(old_list->tail, old_port, ACCESS_IPTABLES_INSERT, nullptr);
            return LIB_API_SET_ERR_IPTABLES_SET_ACL;
        }
    }
    // Nothing to install: the service is left without a list.
    if (new_list == nullptr) return 0;

    // 2. The new catch-all, then the new rules above it (last filter first, so the first filter
    // ends at the top).
    if (access_list_iptables_catch_all(new_port, ACCESS_IPTABLES_INSERT) == 0) {
        access_filter *failed =
            access_list_iptables_apply(new_list->tail, new_port, ACCESS_IPTABLES_INSERT, nullptr);
        if (failed == nullptr) return 0;
        access_list_iptables_apply(new_list->tail, new_port, ACCESS_IPTABLES_DELETE, failed);
        access_list_iptables_catch_all(new_port, ACCESS_IPTABLES_DELETE);
    }

    // 3. Put the old enforcement back.
    if (old_list != nullptr) {
        access_list_iptables_catch_all(old_port, ACCESS_IPTABLES_INSERT);
        access_list_iptables_apply(old_list->tail, old_port, ACCESS_IPTABLES_INSERT, nullptr);
    }
    return LIB_API_SET_ERR_IPTABLES_SET_ACL;
}

int access_list_move_next(const access_list_move *m, std::vector<std::string> *args, int *result)
{
    replay_state state{&m->statuses, 0, false, args};
    replay = &state;
    int rc = access_list_apply_service_port(m->new_list, m->old_list, m->new_port, m->old_port);
    replay = nullptr;
    if (state.found) return 1;
    *result = rc;
    return 0;
}
