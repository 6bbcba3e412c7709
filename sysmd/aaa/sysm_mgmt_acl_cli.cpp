// Management access-list commands: filter, remark and list commands over the library's access
// lists 200-399 of the VR, "show access-lists", and the binding of a list as the access class of
// the telnet or SSH server, answering through the deferred reply while its rules move.
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/pal_mgmt_acl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/filter/access_list.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// Turns the words of a parsed command into calls on the access-list library and reports refusals
// through access_list_print_error. The entry commands share one path: a thin handler fixes the
// word form and whether to add or delete, and entry_command parses and calls the library. The
// service bits of a list act as a lock between the two halves of the code: binding sets them, and
// the handlers that remove a list or a numbered filter test them through bound_code. Binding and
// unbinding change the class slot first, then submit the rule move, and settle or undo that state
// in a callback when the move ends.
constexpr uint32_t kSeqMax = 2147483645;

// Asks the hooks at each call instead of keeping a copy, so a bind or unbind moves rules for the
// port reported at that moment. A service other than SSH counts as telnet.
int service_port(sysm_mgmt_service service)
{
    return service == SYSM_MGMT_SERVICE_SSH ? sysm_hook.ssh_port() : sysm_hook.telnet_port();
}

// Decimal 1-10 digits within [lo, hi].
bool parse_u32(const char *text, uint32_t lo, uint32_t hi, uint32_t *value)
{
    // Ten digits at most keep v below 10^10, so the 64-bit arithmetic cannot wrap. 4294967297 is
    // then refused by the range test instead of being cut down to 1 by the cast. On a refusal
    // *value stays as it was.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (v < lo || v > hi) return false;
    *value = uint32_t(v);
    return true;
}

// The words of an entry command after the list number: an optional sequence number, the action,
// then (by form) the address and wildcard, "host" and an address, one address, or nothing for
// "any". 0 with the fields, or 1 after the message.
struct entry_words {
    // 0 stands for "no number typed"; a typed number cannot produce it, because the parser accepts
    // 1 and up.
    uint32_t seq = 0;
    uint32_t action = ACCESS_ACTION_DENY;
    // Together with the all-ones wildcard below, this matches every source, which is what the
    // "any" form needs without parsing an address.
    const char *addr = "0.0.0.0";
    const char *wildcard = "255.255.255.255";
};

// The handler states the form; the parser does not work it out from the words, so a command
// definition must be paired with the handler of its own syntax.
enum class entry_form { mask, host, any };

int entry_parse(cli_context *ctx, int argc, char **argv, entry_form form, entry_words *w)
{
    int i = 1;
    if (argc < 2) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    // The sequence number is optional, so the first letter decides: "permit" and "deny" start with
    // p or d, and anything else has to be a number.
    if (argv[i][0] != 'p' && argv[i][0] != 'd') {
        if (!parse_u32(argv[i], 1, kSeqMax, &w->seq)) {
            cli_say(ctx, "%% str to int returns error\n");
            return 1;
        }
        i++;
    }
    if (i >= argc) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    if (argv[i][0] == 'p')
        w->action = ACCESS_ACTION_PERMIT;
    else if (argv[i][0] == 'd')
        w->action = ACCESS_ACTION_DENY;
    else
        return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    i++;
    // acl_host and no_acl_host serve both "host A.B.C.D" and a bare address, so the keyword is
    // stepped over when it is present and not demanded when it is missing.
    if (i < argc && (std::strcmp(argv[i], "host") == 0 || std::strcmp(argv[i], "any") == 0)) i++;
    if (form == entry_form::any) return 0;
    if (i >= argc) return access_list_print_error(ctx, LIB_API_SET_ERR_MALFORMED_ADDRESS);
    w->addr = argv[i];
    // A wildcard of zeros compares every address bit, so one host matches. The mask form replaces
    // it with the typed word just below.
    w->wildcard = "0.0.0.0";
    if (form == entry_form::mask) {
        if (i + 1 >= argc) return access_list_print_error(ctx, LIB_API_SET_ERR_MALFORMED_ADDRESS);
        w->wildcard = argv[i + 1];
    }
    return 0;
}

// A parse failure has already printed its message, so the function returns 1 without printing a
// second one.
int entry_command(cli_context *ctx, int argc, char **argv, entry_form form, bool add)
{
    entry_words w;
    if (entry_parse(ctx, argc, argv, form, &w) != 0) return 1;
    vr *v = vr_host_context_vr(ctx);
    // Add and delete take the same fields, so a delete describes the entry by action, address and
    // wildcard, with seq 0 when no number was typed.
    int rc = add ? access_list_ip_entry_add(v, argv[0], w.action, w.addr, w.wildcard, w.seq)
                 : access_list_ip_entry_delete(v, argv[0], w.action, w.addr, w.wildcard, w.seq);
    return access_list_print_error(ctx, rc);
}

int acl_mask(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::mask, true);
}
int acl_host(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::host, true);
}
int acl_any(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::any, true);
}
int no_acl_mask(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::mask, false);
}
int no_acl_host(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::host, false);
}
int no_acl_any(cli_context *ctx, int argc, char **argv)
{
    return entry_command(ctx, argc, argv, entry_form::any, false);
}

// A bound list refuses every change.
int bound_code(const access_list *l)
{
    // service is a bit set and one list may serve both servers. SSH is tested first, so a list
    // bound to both is reported as used by SSH. The caller must pass a list that exists.
    if (l->service & ACCESS_SERVICE_SSH) return LIB_API_SET_ERR_ACL_USED_SSH;
    if (l->service & ACCESS_SERVICE_TELNET) return LIB_API_SET_ERR_ACL_USED_TELNET;
    return 0;
}

// Removes one filter found by its number alone; action and address play no part.
int no_acl_seq(cli_context *ctx, int argc, char **argv)
{
    uint32_t seq = 0;
    if (argc < 2 || !parse_u32(argv[1], 1, kSeqMax, &seq)) {
        cli_say(ctx, "%% str to int returns error \n");
        return 1;
    }
    vr *v = vr_host_context_vr(ctx);
    access_list *l = access_list_lookup(v, argv[0]);
    if (l == nullptr) {
        cli_say(ctx, "ERROR: No such access-list\n");
        return 1;
    }
    if (int rc = bound_code(l); rc != 0) return access_list_print_error(ctx, rc);
    access_filter *f = l->head;
    while (f != nullptr && f->seq != seq) f = f->next;
    if (f == nullptr) {
        cli_say(ctx, "ERROR: No such filter with this seq-num\n");
        return 1;
    }
    // Removing the only filter can drop the list as well, so neither l nor f may be touched after
    // this call.
    access_list_filter_delete(v, l, f);
    return 0;
}

// A list that does not exist counts as already removed and gives success, while a bound list or
// one attached to a class map is refused before any filter goes.
int no_acl_list(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    vr *v = vr_host_context_vr(ctx);
    access_list *l = access_list_lookup(v, argv[0]);
    if (l == nullptr) return 0;
    if (int rc = bound_code(l); rc != 0) return access_list_print_error(ctx, rc);
    if (l->attached_cmap != 0)
        return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_ATTACHED_CMAP);
    // The last filter's removal drops the list (the filter removal runs the master's hooks);
    // a list of a remark alone goes as well.
    if (l->head == nullptr) {
        access_list_unlink(l);
        return 0;
    }
    // last is taken before the deletion because removing the final filter drops the list, and
    // reading l->head afterwards would touch freed memory. With three filters it is false, false,
    // true, and the loop ends without looking at l again.
    for (bool last = false; !last;) {
        access_filter *f = l->head;
        last = f->next == nullptr;
        access_list_filter_delete(v, l, f);
    }
    return 0;
}

// The LINE words joined by blanks.
std::string joined(int argc, char **argv, int from)
{
    // {"200", "mgmt", "hosts"} with from 1 gives "mgmt hosts"; a start at or beyond argc gives an
    // empty string.
    std::string s;
    for (int i = from; i < argc; i++) {
        if (i > from) s += ' ';
        s += argv[i];
    }
    return s;
}

// Length and content are checked before the list is looked up or created, so a refused remark does
// not leave a new empty list behind.
int acl_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    std::string text = joined(argc, argv, 1);
    if (text.size() > ACCESS_REMARK_MAX)
        return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_REMARK_TOO_LONG);
    // The remark is one line of the running configuration.
    if (!text_is_clean(text)) return access_list_print_error(ctx, LIB_API_SET_ERR_INVALID_VALUE);
    vr *v = vr_host_context_vr(ctx);
    access_list *l = access_list_lookup(v, argv[0]);
    if (l == nullptr) {
        // The list does not exist yet, so the remark creates it; by_remark records that it came
        // from a remark and not from a filter.
        l = access_list_get(v, argv[0]);
        if (l == nullptr) return access_list_print_error(ctx, LIB_API_SET_ERROR);
        l->by_remark = 1;
    }
    // The copy is made before the old remark is freed, so running out of memory leaves the old
    // text in place.
    char *copy = strdup(text.c_str());
    if (copy == nullptr) return access_list_print_error(ctx, LIB_API_SET_ERR_OOM);
    std::free(l->remark);
    l->remark = copy;
    return 0;
}

// The words after the list number are not compared with the stored text; whatever remark the list
// has is removed.
int no_acl_remark(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    access_list *l = access_list_lookup(vr_host_context_vr(ctx), argv[0]);
    if (l == nullptr) return access_list_print_error(ctx, LIB_API_SET_ERR_UNKNOWN_OBJECT);
    std::free(l->remark);
    l->remark = nullptr;
    // A list without filters was held only by its remark, so it goes together with it.
    if (l->head == nullptr) access_list_unlink(l);
    return 0;
}

// Prints every IP-type list of both chains, num before str, without restricting the output to
// 200-399. With no VR or no IPv4 record it prints nothing and succeeds.
int show_access_lists(cli_context *ctx, int, char **)
{
    vr *v = vr_host_context_vr(ctx);
    access_master *m = v != nullptr ? v->access_ipv4 : nullptr;
    if (m == nullptr) return 0;
    for (const access_list_chain *c : {&m->num, &m->str})
        for (const access_list *l = c->head; l != nullptr; l = l->next)
            if (l->type == ACCESS_LIST_TYPE_IP) access_list_show(ctx, l, 1);
    return 0;
}

// The command syntax admits only "telnet" and "ssh", so the first letter is enough to tell them
// apart.
sysm_mgmt_service service_of(const char *word)
{
    return word != nullptr && word[0] == 's' ? SYSM_MGMT_SERVICE_SSH : SYSM_MGMT_SERVICE_TELNET;
}

// Ends a binding command: the move is a job whose answer waits for the rules (in place where
// the context cannot wait). The handler's result: 0 when deferred.
int class_command(cli_context *ctx, access_list *new_list, access_list *old_list, int port,
                  std::function<int(cli_context *ctx, int rc)> end)
{
    // end is captured by value because the job can finish after this handler has returned. Its
    // messages go to a context made from the job, not to ctx, which is not kept across the wait,
    // and its return value becomes the result of the job.
    return sysm_mgmt_acl_move_command(ctx, new_list, old_list, port, [end](sysm_job *job, int rc) {
        cli_context c = sysm_job_text_context(job);
        sysm_job_finish(job, end(&c, rc));
    });
}

int access_class_bind(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    sysm_mgmt_service service = service_of(argv[1]);
    bool ssh = service == SYSM_MGMT_SERVICE_SSH;
    char *cls = sysm_mgmt_acl_class_slot(service);
    if (std::strcmp(cls, argv[0]) == 0) {
        cli_say(ctx, ssh ? "%% SSH already uses this acl\n" : "%% TELNET already uses this acl\n");
        return 1;
    }
    vr *v = vr_host_context_vr(ctx);
    access_list *l = access_list_lookup(v, argv[0]);
    if (l == nullptr) return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_DELETED);
    // old stays null when nothing was bound, or when the slot names a list that can no longer be
    // found; the move then only puts rules in.
    access_list *old = cls[0] != '\0' ? access_list_lookup(v, cls) : nullptr;
    int port = service_port(service);
    // The binding is taken now, so a command after this one sees it; the new list refuses
    // changes while its rules go in, the old one until its rules are out.
    std::string prev = cls;
    // Both names are copied into strings, since argv and the slot may hold other text by the time
    // the callback runs.
    std::string name = argv[0];
    // Remembers whether the bit was already set, so that a failed move clears it only if this
    // command set it.
    bool had = (l->service & service) != 0;
    std::snprintf(cls, SYSM_MGMT_ACL_CLASS_SIZE, "%s", argv[0]);
    l->service |= service;
    return class_command(ctx, l, old, port,
                         [service, l, old, prev, name, had](cli_context *c, int rc) {
                             if (rc == 0) {
                                 // Clears the bit of this server alone: an old list that also
                                 // serves the other server stays locked by its other bit.
                                 if (old != nullptr) old->service &= uint8_t(~service);
                                 return 0;
                             }
                             char *cls = sysm_mgmt_acl_class_slot(service);
                             // The slot is put back only if it still holds this command's list; a
                             // later command may have changed it during the wait, and its choice
                             // must stand.
                             if (name == cls)
                                 std::snprintf(cls, SYSM_MGMT_ACL_CLASS_SIZE, "%s", prev.c_str());
                             if (!had) l->service &= uint8_t(~service);
                             return access_list_print_error(c, LIB_API_SET_ERR_IPTABLES_SET_ACL);
                         });
}

int access_class_unbind(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    sysm_mgmt_service service = service_of(argv[1]);
    bool ssh = service == SYSM_MGMT_SERVICE_SSH;
    char *cls = sysm_mgmt_acl_class_slot(service);
    if (cls[0] == '\0') {
        cli_say(ctx, ssh ? "%% SSH does not use any acl\n" : "%% Telnet does not use any acl\n");
        return 1;
    }
    // List numbers run from 200 to 399 and so have exactly three digits, which makes comparing
    // three characters a comparison of the whole number.
    if (std::strncmp(cls, argv[0], 3) != 0) {
        cli_say(ctx, ssh ? "%% SSH iptables settings use different acl\n"
                         : "%% Telnet iptables settings use different acl\n");
        return 1;
    }
    access_list *l = access_list_lookup(vr_host_context_vr(ctx), argv[0]);
    if (l == nullptr) return access_list_print_error(ctx, LIB_API_SET_ERR_ACL_DELETED);
    int port = service_port(service);
    // The class goes now; the list refuses changes until its rules are out. The library takes
    // the rules out and, on a failure, puts the whole list back in order.
    std::string name = cls;
    cls[0] = '\0';
    // A null new list makes this a pure removal. The service bit is still set while the job runs,
    // so the handlers that test bound_code refuse the list until the callback clears it.
    return class_command(ctx, nullptr, l, port, [service, l, name](cli_context *c, int rc) {
        if (rc == 0) {
            l->service &= uint8_t(~service);
            return 0;
        }
        char *cls = sysm_mgmt_acl_class_slot(service);
        // Restored only while the slot is still empty: if 200 is being unbound, 201 is bound
        // during the wait and the removal fails, the slot keeps 201.
        if (cls[0] == '\0') std::snprintf(cls, SYSM_MGMT_ACL_CLASS_SIZE, "%s", name.c_str());
        return access_list_print_error(c, LIB_API_SET_ERR_IPTABLES_REMOVE_ACL);
    });
}

// Help texts.
const char kNo[] = "Negate a command or set its defaults";
const char kAcl[] = "Add an access list entry";
const char kNum[] = "SSH/Telnet access restriction";
const char kSeq[] = "IPv4 ACL Sequence Number <1-2147483645>";
const char kDeny[] = "Specify packets to reject";
const char kPermit[] = "Specify packets to forward";
const char kAddr[] = "Address to match";
const char kWild[] = "Wildcard bits";
const char kHost[] = "A single host address";
const char kAny[] = "Any source host";
const char kRemark[] = "Access list entry comment";
const char kLine[] = "Comment up to 100 characters";
const char kShow[] = "Show running system information";
const char kShowAcl[] = "List all access lists";
const char kAaa[] = "AAA Model";
const char kAuthen[] = "Authentication";
const char kIp[] = "Interface Internet Protocol configure command";
const char kClass[] = "Apply access-list to interface";
const char kIn[] = "Inbound packets";
const char kTelnet[] = "Telnet binds IP access-list";
const char kSsh[] = "Ssh binds IP access-list";

// Help texts follow the command words in order, one for each alternative: "access-list", the list
// number, the sequence number, then deny and permit. A syntax change needs the same change in
// these arrays, which end in nullptr.
#define ACL_HEAD kAcl, kNum, kSeq, kDeny, kPermit
const char *const h_mask[] = {ACL_HEAD, kAddr, kWild, nullptr};
const char *const h_addr[] = {ACL_HEAD, kAddr, nullptr};
const char *const h_host[] = {ACL_HEAD, kHost, kAddr, nullptr};
const char *const h_any[] = {ACL_HEAD, kAny, nullptr};
const char *const h_remark[] = {kAcl, kNum, kRemark, kLine, nullptr};
const char *const h_no_mask[] = {kNo, ACL_HEAD, kAddr, kWild, nullptr};
const char *const h_no_addr[] = {kNo, ACL_HEAD, kAddr, nullptr};
const char *const h_no_host[] = {kNo, ACL_HEAD, kHost, kAddr, nullptr};
const char *const h_no_any[] = {kNo, ACL_HEAD, kAny, nullptr};
const char *const h_no_list[] = {kNo, kAcl, kNum, nullptr};
const char *const h_no_seq[] = {kNo, kAcl, kNum, kSeq, nullptr};
const char *const h_no_remark[] = {kNo, kAcl, kNum, kRemark, kLine, nullptr};
const char *const h_show[] = {kShow, kShowAcl, nullptr};
const char *const h_bind[] = {kAaa, kAuthen, kIp, kClass, kNum, kIn, kTelnet, kSsh, nullptr};
const char *const h_unbind[] = {kNo, kAaa, kAuthen, kIp, kClass, kNum, kIn, kTelnet, kSsh, nullptr};

// The groups stand without blanks between them, and the empty alternative after the bar makes the
// sequence number optional. The definitions below append their address part by literal
// concatenation.
#define ENTRY "access-list (<200-399>)(<1-2147483645>|)(deny|permit)"
cli_command_def d_mask{ENTRY " A.B.C.D A.B.C.D", acl_mask, h_mask, 0, 0, {}, 0, 0};
cli_command_def d_addr{ENTRY " A.B.C.D", acl_host, h_addr, 0, 0, {}, 0, 0};
cli_command_def d_host{ENTRY " host A.B.C.D", acl_host, h_host, 0, 0, {}, 0, 0};
cli_command_def d_any{ENTRY " any", acl_any, h_any, 0, 0, {}, 0, 0};
cli_command_def d_remark{
    "access-list (<200-399>) remark LINE", acl_remark, h_remark, 0, 0, {}, 0, 0};
cli_command_def d_no_mask{"no " ENTRY " A.B.C.D A.B.C.D", no_acl_mask, h_no_mask, 0, 0, {}, 0, 0};
cli_command_def d_no_addr{"no " ENTRY " A.B.C.D", no_acl_host, h_no_addr, 0, 0, {}, 0, 0};
cli_command_def d_no_host{"no " ENTRY " host A.B.C.D", no_acl_host, h_no_host, 0, 0, {}, 0, 0};
cli_command_def d_no_any{"no " ENTRY " any", no_acl_any, h_no_any, 0, 0, {}, 0, 0};
cli_command_def d_no_list{"no access-list (<200-399>)", no_acl_list, h_no_list, 0, 0, {}, 0, 0};
cli_command_def d_no_seq{
    "no access-list (<200-399>)(<1-2147483645>)", no_acl_seq, h_no_seq, 0, 0, {}, 0, 0};
cli_command_def d_no_remark{
    "no access-list (<200-399>) remark LINE", no_acl_remark, h_no_remark, 0, 0, {}, 0, 0};
cli_command_def d_show{"show access-lists", show_access_lists, h_show, 0, 0, {}, 0, 0};
cli_command_def d_bind{"aaa authentication ip access-class <200-399> in (telnet|ssh)",
                       access_class_bind,
                       h_bind,
                       0,
                       0,
                       {},
                       0,
                       0};
cli_command_def d_unbind{"no aaa authentication ip access-class <200-399> in (telnet|ssh)",
                         access_class_unbind,
                         h_unbind,
                         0,
                         0,
                         {},
                         0,
                         0};

}  // namespace

// The definitions are static objects handed over by address, so they stay valid for the life of
// the program. A new definition has to be added to this list, or its command is not installed.
void sysm_mgmt_acl_cli_init(cli_tree *tree)
{
    for (cli_command_def *d :
         {&d_mask, &d_addr, &d_host, &d_any, &d_remark, &d_no_mask, &d_no_addr, &d_no_host,
          &d_no_any, &d_no_list, &d_no_seq, &d_no_remark, &d_bind, &d_unbind})
        cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show);
    cli_config_write_set(tree, CLI_MODE_ACCESS_LIST, access_list_config_write);
}
