// Management access lists as iptables rules in the INPUT chain: the rule texts, the walk over a
// list's filters, and the move of a service from one list and port to another, rule by rule or
// as one batch per address family, with its restore.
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
// programs in order; the first program beyond them is the next to run, and the walk goes on
// without running anything.
struct replay_state {
    const std::vector<int> *statuses;
    size_t at;
    bool found;
    std::vector<std::string> *next;
    std::string *next_input;
};
replay_state *replay;

// While a batch is built (access_list_restore_text): each rule goes into the IPv4 or the IPv6
// batch instead of running, and succeeds.
struct collect_state {
    std::string *v4;
    std::string *v6;
};
collect_state *collect;

// Runs one program (input on its standard input); iptables' complaints go to the log, not the
// daemon's stderr.
bool run_program(std::vector<std::string> args, const std::string &input, const char *text)
{
    if (replay != nullptr) {
        if (replay->found) return true;
        if (replay->at < replay->statuses->size()) return (*replay->statuses)[replay->at++] == 0;
        *replay->next = std::move(args);
        *replay->next_input = input;
        replay->found = true;
        return true;
    }
    char output[256] = "";
    pal_run_io io = {};
    io.input = input.empty() ? nullptr : input.data();
    io.input_len = input.size();
    io.output = output;
    io.output_size = sizeof output;
    io.merge_stderr = true;
    int rc = pal_run(args, &io);
    if (rc == 0) return true;
    if (lib_globals_process != nullptr) {
        output[strcspn(output, "\n")] = '\0';
        zlog_warning(lib_globals_process, "\"%s\" failed (%d): %s", text, rc, output);
    }
    return false;
}

// Runs one rule text as an argument vector: its words are fixed words, numbers and dotted
// addresses, so splitting at blanks is exact and no shell is involved.
bool run_rule(const char *text)
{
    if (collect != nullptr) {
        // The rule without its program's name, as a line of the batch.
        const char *rule = std::strchr(text, ' ');
        std::string *batch = std::strncmp(text, "ip6tables ", 10) == 0 ? collect->v6 : collect->v4;
        *batch += (rule != nullptr ? rule + 1 : "") + std::string("\n");
        return true;
    }
    std::vector<std::string> args;
    for (const char *p = text; *p != '\0';) {
        while (*p == ' ') p++;
        const char *w = p;
        while (*p != '\0' && *p != ' ') p++;
        if (p > w) args.emplace_back(w, p);
    }
    return run_program(std::move(args), {}, text);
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

int access_list_apply_service_port_each(access_list *new_list, access_list *old_list, int new_port,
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

void access_list_restore_text(access_list *new_list, access_list *old_list, int new_port,
                              int old_port, std::string *v4, std::string *v6)
{
    v4->clear();
    v6->clear();
    collect_state state{v4, v6};
    collect_state *outer = collect;
    collect = &state;
    access_list_apply_service_port_each(new_list, old_list, new_port, old_port);
    collect = outer;
    for (std::string *batch : {v4, v6})
        if (!batch->empty()) *batch = "*filter\n" + *batch + "COMMIT\n";
}

int access_list_apply_service_port(access_list *new_list, access_list *old_list, int new_port,
                                   int old_port)
{
    // Each restore loads its whole batch or nothing (--noflush keeps the other rules), so only
    // the IPv6 batch's failure leaves something to undo: the IPv4 batch of the opposite move.
    std::string v4, v6;
    access_list_restore_text(new_list, old_list, new_port, old_port, &v4, &v6);
    const std::vector<std::string> restore4 = {ACCESS_IPTABLES_RESTORE, "--noflush"};
    const std::vector<std::string> restore6 = {ACCESS_IP6TABLES_RESTORE, "--noflush"};
    if (!v4.empty() && !run_program(restore4, v4, "iptables-restore --noflush"))
        return LIB_API_SET_ERR_IPTABLES_SET_ACL;
    if (v6.empty() || run_program(restore6, v6, "ip6tables-restore --noflush")) return 0;
    access_list_restore_text(old_list, new_list, old_port, new_port, &v4, &v6);
    if (!v4.empty()) run_program(restore4, v4, "iptables-restore --noflush");
    return LIB_API_SET_ERR_IPTABLES_SET_ACL;
}

int access_list_move_next(const access_list_move *m, std::vector<std::string> *args,
                          std::string *input, int *result)
{
    replay_state state{&m->statuses, 0, false, args, input};
    replay = &state;
    int rc = access_list_apply_service_port(m->new_list, m->old_list, m->new_port, m->old_port);
    replay = nullptr;
    if (state.found) return 1;
    *result = rc;
    return 0;
}
