// Requests of the master: Get, GetNext, GetBulk and the four set phases walk the registered
// modules and their rows and call the daemon's FindVar and write functions; the answers reuse
// the request's record. Also the scalar FindVar step and notifications.
#include <cstdlib>
#include <cstring>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/base/memory.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"

namespace {

// Context of one Get, GetNext or GetBulk.
struct agentx_smagic {
    uint32_t command;
    agentx_session *session;
    agentx_varbind *saved;  // the search ranges; NULL for Get
};

// These are sysUpTime.0 and snmpTrapOID.0. agentx_send_notify passes their lengths as the literals
// 9 and 11, so a change here has to be made there too.
constexpr uint32_t kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr uint32_t kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// True only when every bit of the mask is set, so a combined mask asks for all of its categories
// at once.
bool dbg(const lib_globals *g, uint32_t bits)
{
    return (g->agentx_debug & bits) == bits;
}

bool process(const lib_globals *g)
{
    return dbg(g, AGENTX_DEBUG_PROCESS);
}

void log_lib_error(lib_globals *g, const agentx_session *s)
{
    if (!dbg(g, AGENTX_DEBUG_ERRSTR)) return;
    char text[513];
    zlog_info(g, "        %s (lib_err=%d)", agentx_error_string(s->lib_errno, text), s->lib_errno);
}

agentx_mib_module *module_of(const list_node *n)
{
    return static_cast<agentx_mib_module *>(n->data);
}

// The module list itself may not exist yet. A null head then makes each walk over the modules run
// zero times.
const list_node *modules_head(const lib_globals *g)
{
    return g->agentx_modules != nullptr ? g->agentx_modules->head : nullptr;
}

// The end OID of a search range (its value), copied out of the byte buffer; 0 for the null OID.
uint32_t range_end(const agentx_varbind *vb, uint32_t *end)
{
    // value_len counts bytes and an OID takes four per sub-identifier, so a 40-byte value gives
    // 10. A longer value is cut at the 128 entries that the callers' arrays hold.
    uint32_t n = vb->value != nullptr ? vb->value_len / 4 : 0;
    if (n > AGENTX_MAX_OID_LEN) n = AGENTX_MAX_OID_LEN;
    // Copied rather than cast, because a byte buffer need not be aligned for uint32_t.
    if (n) std::memcpy(end, vb->value, size_t(n) * 4);
    // Two zero sub-identifiers are the null OID, which means that the range has no upper end. Both
    // this case and an absent value reach the callers as length 0.
    if (n == 2 && end[0] == 0 && end[1] == 0) n = 0;
    return n;
}

// Whether name lies outside the range's scope (end not null and name >= end).
bool out_of_scope(lib_globals *g, const uint32_t *name, uint32_t len, const uint32_t *end,
                  uint32_t end_len)
{
    if (end_len == 0) return false;
    // The end is exclusive. With the end 1.3.6.1.2.1.3, a found 1.3.6.1.2.1.2.5 is in scope, while
    // 1.3.6.1.2.1.3 itself is already out.
    bool out = agentx_oid_compare(name, len, end, end_len) >= 0;
    if (process(g)) {
        agentx_log_oid(g, "AgentX: OID", name, len);
        agentx_log_oid(g, "AgentX: scope to", end, end_len);
        zlog_info(g, "AgentX: result %s\n", out ? "Out of scope" : "OK");
        if (out) zlog_info(g, "AgentX: scope violation -- return endOfMibView");
    }
    return out;
}

// Turns the request's record into its Response and sends it. Takes over sm and its saved ranges
// and frees both whether or not the send works; the PDU stays with the caller. Returns 0 only when
// the send fails.
int handle_response(lib_globals *g, agentx_session *s, agentx_pdu *pdu, agentx_smagic *sm)
{
    if (sm == nullptr) return 1;
    if (process(g))
        zlog_info(g, "AgentX: handling response (cmd 0x%02x orig_cmd 0x%02x)",
                  unsigned(AGENTX_MSG_RESPONSE), unsigned(sm->command));
    agentx_varbind_list_free(sm->saved);
    sm->saved = nullptr;
    // Only the command and version change here, so the packet, transaction and session ids of the
    // request go back to the master as they came.
    pdu->command = AGENTX_MSG_RESPONSE;
    pdu->version = s->version;
    int rc = 1;
    if (agentx_send(g, s, pdu, nullptr) != 0) {
        if (process(g)) zlog_info(g, "AgentX: FINISHED handle_response");
    } else {
        log_lib_error(g, s);
        if (process(g)) zlog_info(g, "AgentX: handle_response failed!");
        rc = 0;
    }
    std::free(sm);
    return rc;
}

// Answers each varbind in place. A name is matched first against the module prefixes and then
// against the row OIDs, which are relative to the prefix. The first module that gives a value or a
// definite noSuchObject ends the search for that varbind.
void handle_get(lib_globals *g, agentx_pdu *pdu)
{
    if (process(g)) zlog_info(g, "AgentX: handling Get message");
    uint32_t pos = 0;
    for (agentx_varbind *vb = pdu->varbinds; vb != nullptr; vb = vb->next) {
        pos++;
        // done means the varbind has its answer. missing means a row matched but its FindVar had
        // no such instance; later modules may still answer, and only if none does is it reported
        // as noSuchInstance.
        bool missing = false, done = false;
        for (const list_node *n = modules_head(g); n != nullptr && !done; n = n->next) {
            agentx_mib_module *m = module_of(n);
            if (agentx_oid_prefix_compare(vb->name, vb->name_len, m->prefix, m->prefix_len) != 0)
                continue;
            uint32_t name[AGENTX_MAX_OID_LEN];
            // FindVar gets a writable name, so it works on a copy and the varbind keeps the name
            // that was asked for.
            agentx_oid_copy(name, vb->name, vb->name_len);
            // For a prefix of 7 sub-identifiers and a name of 10, the suffix starts at name[7] and
            // slen is 3.
            uint32_t *suffix = name + m->prefix_len;
            for (int i = 0; i < m->row_count; i++) {
                agentx_mib_variable *r = &m->rows[i];
                size_t slen = vb->name_len - m->prefix_len;
                int c = agentx_oid_prefix_compare(suffix, uint32_t(slen), r->oid, r->oid_len);
                // The rows have to be in ascending OID order. A positive result means the name
                // lies past this row, so the next one is tried; a negative one means that its
                // place has been passed and no later row can match.
                if (c > 0) continue;
                if (c < 0) {
                    agentx_varbind_set_value(vb, AGENTX_TYPE_NO_SUCH_OBJECT, nullptr, 0);
                    done = true;
                    break;
                }
                if (process(g)) zlog_info(g, "AgentX function call index is %d", r->magic);
                if (r->access == AGENTX_ACCESS_NONE) {
                    // One forbidden row ends the whole Get. The error and the varbind's position,
                    // counted from 1, go into the response, and the varbinds after it are left
                    // untouched.
                    pdu->error = AGENTX_ERR_NO_ACCESS;
                    pdu->index = pos;
                    return;
                }
                size_t vlen = 0;
                agentx_write_fn w = nullptr;
                // The 1 asks for this exact instance; agentx_find_next passes 0 to get the
                // following one. The write function is not used for a Get.
                uint8_t *v = r->find_var(r, suffix, &slen, 1, &vlen, &w, 0);
                if (v != nullptr) {
                    agentx_varbind_set_value(vb, r->type, v, uint32_t(vlen));
                    done = true;
                } else {
                    missing = true;
                }
                break;
            }
        }
        if (done) continue;
        uint8_t t = missing ? AGENTX_TYPE_NO_SUCH_INSTANCE : AGENTX_TYPE_NO_SUCH_OBJECT;
        if (process(g)) {
            agentx_log_oid(g, "AgentX: can't handle OID", vb->name, vb->name_len);
            zlog_info(g, "AgentX: get, no such object/instance: result %d", t);
        }
        agentx_varbind_set_value(vb, t, nullptr, 0);
    }
}

// One search from start: the found varbind values in vb (name included), or endOfMibView with
// the start. Returns whether something was found.
bool search_into(lib_globals *g, agentx_varbind *vb, const uint32_t *start, uint32_t start_len)
{
    uint32_t name[AGENTX_MAX_OID_LEN];
    // agentx_find_next overwrites the name it is given, even between attempts, so start is kept
    // intact for the endOfMibView case below.
    agentx_oid_copy(name, start, start_len);
    uint32_t len = start_len;
    uint8_t type = 0;
    uint8_t *value = nullptr;
    size_t vlen = 0;
    if (agentx_find_next(g, name, &len, &type, &value, &vlen) == 0) {
        agentx_varbind_set_name(vb, name, len);
        agentx_varbind_set_value(vb, type, value, uint32_t(vlen));
        return true;
    }
    if (process(g)) {
        agentx_log_oid(g, "AgentX: cannot handle OID", start, start_len);
        zlog_info(g, "AgentX: cannot locate an appropriate variable -- endOfMibView (%d)",
                  AGENTX_TYPE_END_OF_MIB_VIEW);
    }
    agentx_varbind_set_name(vb, start, start_len);
    agentx_varbind_set_value(vb, AGENTX_TYPE_END_OF_MIB_VIEW, nullptr, 0);
    return false;
}

// Replaces each varbind with the next instance after its name, if that lies within the range. The
// request's varbinds serve both as search ranges and as result slots, so the ranges are cloned
// first and the two lists are walked in step.
void handle_getnext(lib_globals *g, agentx_pdu *pdu, agentx_smagic *sm)
{
    sm->saved = agentx_varbind_list_clone(pdu->varbinds);
    if (process(g)) {
        zlog_info(g, "        saved variables");
        zlog_info(g, "AgentX: handling GetNext message");
    }
    const agentx_varbind *range = sm->saved;
    for (agentx_varbind *vb = pdu->varbinds; vb != nullptr && range != nullptr;
         vb = vb->next, range = range->next) {
        uint32_t end[AGENTX_MAX_OID_LEN];
        uint32_t end_len = range_end(range, end);
        // A failed search has already stored endOfMibView with the start name, so there is nothing
        // left to check against the scope.
        if (!search_into(g, vb, range->name, range->name_len)) continue;
        if (end_len == 0) {
            if (process(g)) zlog_info(g, "AgentX: handle_getnext, unscoped var in SearchRange");
        } else if (out_of_scope(g, vb->name, vb->name_len, end, end_len)) {
            // The search has put the found name into the varbind. The start of the range goes back
            // in, since endOfMibView is reported under the name that was asked for.
            agentx_varbind_set_name(vb, range->name, range->name_len);
            agentx_varbind_set_value(vb, AGENTX_TYPE_END_OF_MIB_VIEW, nullptr, 0);
        }
    }
}

// Builds a new varbind list from the ranges: one lookup for each of the first non_rep ranges, and
// up to max_rep successive ones for each later range. With non_rep 1, max_rep 3 and two ranges,
// the response has at most 1 + 3 = 4 varbinds.
void handle_getbulk(lib_globals *g, agentx_pdu *pdu, agentx_smagic *sm)
{
    // These two fields hold non_repeaters and max_repetitions in a GetBulk but the error status
    // and index in a Response. They must be read and then zeroed, or the counts would go out as an
    // error.
    uint32_t non_rep = pdu->error, max_rep = pdu->index;
    pdu->error = pdu->index = 0;
    // The list is moved, not cloned: sm owns the ranges from here on and handle_response frees
    // them, while the PDU starts again with an empty list.
    sm->saved = pdu->varbinds;
    pdu->varbinds = nullptr;
    if (process(g)) {
        zlog_info(g, "        saved variables at %p", static_cast<void *>(sm->saved));
        zlog_info(g, "AgentX: handling GetBulk message");
    }
    // Points at the link to fill next, first the list head and then the last varbind's next, so
    // appending needs no walk and no special case for the first element.
    agentx_varbind **tail = &pdu->varbinds;
    auto append = [&](const uint32_t *name, uint32_t len) {
        auto *vb = static_cast<agentx_varbind *>(mfh_calloc(sizeof(agentx_varbind)));
        vb->name = vb->name_buf;
        agentx_varbind_set_name(vb, name, len);
        *tail = vb;
        tail = &vb->next;
        return vb;
    };
    uint32_t i = 0;
    for (const agentx_varbind *range = sm->saved; range != nullptr; range = range->next) {
        i++;
        uint32_t end[AGENTX_MAX_OID_LEN];
        uint32_t end_len = range_end(range, end);
        if (end_len == 0 && process(g))
            zlog_info(g, "AgentX: handle_getbulk, unscoped var in SearchRange");
        // With max_rep 0 the later ranges are also handled here and get a single lookup each.
        if (i <= non_rep || max_rep == 0) {
            agentx_varbind *vb = append(range->name, range->name_len);
            if (search_into(g, vb, range->name, range->name_len) &&
                out_of_scope(g, vb->name, vb->name_len, end, end_len)) {
                agentx_varbind_set_name(vb, range->name, range->name_len);
                agentx_varbind_set_value(vb, AGENTX_TYPE_END_OF_MIB_VIEW, nullptr, 0);
            }
            continue;
        }
        uint32_t cur[AGENTX_MAX_OID_LEN];
        uint32_t cur_len = range->name_len;
        agentx_oid_copy(cur, range->name, cur_len);
        for (uint32_t k = 0; k < max_rep; k++) {
            agentx_varbind *vb = append(cur, cur_len);
            // The varbind just appended then holds endOfMibView under the last name reached, which
            // closes this range's repetitions early.
            if (!search_into(g, vb, cur, cur_len)) break;
            if (out_of_scope(g, vb->name, vb->name_len, end, end_len)) {
                agentx_varbind_set_value(vb, AGENTX_TYPE_END_OF_MIB_VIEW, nullptr, 0);
                break;
            }
            // The instance found becomes the start of the next repetition, so each step moves
            // strictly forward.
            cur_len = vb->name_len;
            agentx_oid_copy(cur, vb->name, cur_len);
        }
    }
}

// ---- set phases ----

void set_record_clear(lib_globals *g)
{
    // Besides freeing the varbinds this resets the transaction id, mode and session, so later
    // phases of the old transaction no longer match in restore_set_vars.
    agentx_varbind_list_free(g->agentx_set.saved);
    g->agentx_set = {};
}

// A copy of the TestSet's varbinds kept for the later phases; false when the copy fails.
bool save_set_vars(lib_globals *g, const agentx_pdu *pdu)
{
    agentx_set_transaction &t = g->agentx_set;
    t.saved = agentx_varbind_list_clone(pdu->varbinds);
    // A NULL clone is a failure only if there was something to copy.
    return t.saved != nullptr || pdu->varbinds == nullptr;
}

// Gives a later phase the varbinds of its TestSet in place of the PDU's own list. Fails when
// nothing is saved or the transaction id differs. The PDU gets a clone, because a further phase
// may need the saved list again.
bool restore_set_vars(lib_globals *g, agentx_pdu *pdu)
{
    agentx_set_transaction &t = g->agentx_set;
    if (t.saved == nullptr || pdu->transaction_id != t.transaction_id) return false;
    agentx_varbind_list_free(pdu->varbinds);
    pdu->varbinds = agentx_varbind_list_clone(t.saved);
    return true;
}

// Writes one varbind through the write function of its row and returns that function's status, 0
// for success. Matching follows handle_get, but the first module whose row has a write function
// decides the result.
uint32_t handle_set(lib_globals *g, agentx_varbind *vb)
{
    bool without_write = false;
    for (const list_node *n = modules_head(g); n != nullptr; n = n->next) {
        agentx_mib_module *m = module_of(n);
        if (agentx_oid_prefix_compare(vb->name, vb->name_len, m->prefix, m->prefix_len) != 0)
            continue;
        uint32_t name[AGENTX_MAX_OID_LEN];
        agentx_oid_copy(name, vb->name, vb->name_len);
        uint32_t *suffix = name + m->prefix_len;
        for (int i = 0; i < m->row_count; i++) {
            agentx_mib_variable *r = &m->rows[i];
            size_t slen = vb->name_len - m->prefix_len;
            int c = agentx_oid_prefix_compare(suffix, uint32_t(slen), r->oid, r->oid_len);
            if (c > 0) continue;
            if (c < 0) return AGENTX_ERR_NO_SUCH_NAME;
            if (process(g)) zlog_info(g, "AgentX function call index is %d", r->magic);
            if (r->access == AGENTX_ACCESS_NONE) return AGENTX_ERR_NO_ACCESS;
            size_t vlen = 0;
            agentx_write_fn w = nullptr;
            // The exact lookup serves two purposes: it yields the current value and lets FindVar
            // name the write function in w. found may be null for an instance that does not exist,
            // and the write function is still called then.
            uint8_t *found = r->find_var(r, suffix, &slen, 1, &vlen, &w, 0);
            if (r->access == AGENTX_ACCESS_RO) return AGENTX_ERR_READ_ONLY;
            if (w != nullptr)
                return uint32_t(w(int(AGENTX_SET_ACTION), vb->value, vb->type, vb->value_len, found,
                                  suffix, slen, r, 0));
            // The row matched but offers no write function. Other modules are still tried, and if
            // none takes the write the answer is no access rather than no such name.
            without_write = true;
            break;
        }
    }
    return without_write ? AGENTX_ERR_NO_ACCESS : AGENTX_ERR_NO_SUCH_NAME;
}

// The CommitSet whose answer waits for a deferred write: one at a time, as the set PDUs that
// arrive meanwhile are held until it is answered.
struct deferred_commit {
    uint32_t ticket;   // 0: none
    bool asking;       // a write function of a CommitSet runs now: it may defer
    bool in_write;     // the write function that deferred has not returned yet
    bool ended_early;  // finished before that write function returned
    int early_status;
    agentx_pdu *pdu;  // the CommitSet (owned copy) while its answer waits
    uint32_t pos;     // position of the deferred varbind, from 1
};
// One record at namespace scope, not part of lib_globals, so at most one CommitSet can be waiting
// in the whole process.
deferred_commit dc;
// Kept outside dc so that agentx_set_deferred_drop does not reset it. Otherwise a ticket from
// before the drop could equal a new one.
uint32_t last_ticket;

void commit_from(lib_globals *g, agentx_session *s, agentx_pdu *pdu, uint32_t from, bool owned);

const char *mode_name(uint32_t mode)
{
    // Indexed by the AGENTX_SET_* values, so the order of the texts must follow theirs, with UNDO
    // last.
    static const char *const names[] = {"RESERVE1", "RESERVE2", "ACTION", "COMMIT", "FREE", "UNDO"};
    return mode <= AGENTX_SET_UNDO ? names[mode] : "UNKNOWN";
}

// Ends a set phase. On entry pdu->command holds an AGENTX_SET_* mode that the caller put there,
// not a PDU type; it decides whether the saved transaction is dropped and whether an answer goes
// out.
int handle_set_response(lib_globals *g, agentx_session *s, agentx_pdu *pdu)
{
    agentx_set_transaction &t = g->agentx_set;
    uint32_t mode = pdu->command;
    if (process(g))
        zlog_info(g,
                  "AgentX: handling subagent set response (mode=%d,req=0x%x,trans=0x%x,sess=0x%x)",
                  int(mode), pdu->packet_id, pdu->transaction_id, pdu->session_id);
    t.error_status = pdu->error;
    if (mode == AGENTX_SET_RESERVE1 && process(g))
        zlog_info(g, pdu->error == 0 ? "AgentX: going from RESERVE1 -> RESERVE2"
                                     : "AgentX: an error happens in RESERVE1");
    // These three modes finish a transaction. After RESERVE1 and ACTION the record must stay,
    // since a CommitSet, UndoSet or CleanupSet may follow.
    if ((mode == AGENTX_SET_COMMIT || mode == AGENTX_SET_FREE || mode == AGENTX_SET_UNDO) &&
        pdu->transaction_id == t.transaction_id)
        set_record_clear(g);
    // Answers to set PDUs carry no varbinds.
    agentx_varbind_list_free(pdu->varbinds);
    pdu->varbinds = nullptr;
    int rc = 1;
    // The modes of a CleanupSet, COMMIT and FREE, are left out because that PDU gets no response.
    if (mode == AGENTX_SET_RESERVE1 || mode == AGENTX_SET_ACTION || mode == AGENTX_SET_UNDO) {
        pdu->command = AGENTX_MSG_RESPONSE;
        pdu->version = s->version;
        if (agentx_send(g, s, pdu, nullptr) == 0) {
            log_lib_error(g, s);
            if (process(g)) zlog_info(g, "AgentX: handle_set_response failed!");
            rc = 0;
        }
    }
    if (rc && process(g)) zlog_info(g, "AgentX: FINISHED handle_set_response");
    return rc;
}

// Hundredths of a second since the master's start time (as its sysUpTime counts).
uint32_t uptime_hundredths(const lib_globals *g)
{
    pal_timeval now{};
    pal_uptime_timeval(&now);
    // The microsecond part may be negative and then borrows from the seconds: from 7.9 s to 10.2 s
    // gives 3 * 100 - 70 = 230. The cast wraps after about 497 days.
    int64_t cs = (int64_t(now.tv_sec) - g->agentx_start_sec) * 100 +
                 (int64_t(now.tv_usec) - g->agentx_start_usec) / 10000;
    return uint32_t(cs);
}

void wrong_mode(lib_globals *g)
{
    ZLOG_LIMITED(g, ZLOG_WARNINGS, "agentx: dropping bad AgentX request (wrong mode %d)",
                 int(g->agentx_set.mode));
}

// Moves the saved transaction through its modes: TestSet sets RESERVE1, CommitSet goes on to
// ACTION, and CleanupSet ends in COMMIT after a commit or in FREE without one. A phase that does
// not fit is logged and dropped without an answer.
int set_phase(lib_globals *g, agentx_session *s, agentx_pdu *pdu)
{
    agentx_set_transaction &t = g->agentx_set;
    // Read before anything else, because pdu->command is overwritten with a set mode further down.
    uint32_t cmd = pdu->command;
    if (process(g)) {
        static const char *const names[] = {"TestSet", "CommitSet", "UndoSet", "CleanupSet"};
        zlog_info(g, "AgentX: -> %s", names[cmd - AGENTX_MSG_TESTSET]);
    }
    if (cmd == AGENTX_MSG_TESTSET) {
        // A TestSet while another transaction is saved replaces it.
        set_record_clear(g);
        t.session = s;
        t.transaction_id = pdu->transaction_id;
        t.mode = AGENTX_SET_RESERVE1;
        t.time_stamp = uptime_hundredths(g);
        if (!save_set_vars(g, pdu)) {
            set_record_clear(g);
            zlog_error(g, "agentx: save_set_vars() failed");
            return 1;
        }
        pdu->command = AGENTX_SET_RESERVE1;
        return handle_set_response(g, s, pdu);
    }
    if (!restore_set_vars(g, pdu)) {
        zlog_error(g, "agentx: restore_set_vars() failed");
        return 1;
    }
    if (cmd == AGENTX_MSG_COMMITSET) {
        // Only a transaction fresh from its TestSet may be committed. A repeated CommitSet finds
        // the mode ACTION and is dropped, so the writes do not run twice.
        if (t.mode != AGENTX_SET_RESERVE1) {
            wrong_mode(g);
            return 1;
        }
        pdu->command = t.mode = AGENTX_SET_ACTION;
        if (process(g)) zlog_info(g, "AgentX: handling Set message (%s)", mode_name(t.mode));
        // Starts at the first varbind. The PDU still belongs to the caller, so commit_from must
        // copy it if the answer has to wait.
        commit_from(g, s, pdu, 1, false);
        return 1;
    }
    // Accepted in whatever mode the saved transaction is, as long as the transaction id matches.
    if (cmd == AGENTX_MSG_UNDOSET) {
        pdu->command = t.mode = AGENTX_SET_UNDO;
        return handle_set_response(g, s, pdu);
    }
    // CleanupSet
    if (t.mode == AGENTX_SET_ACTION) {
        t.mode = AGENTX_SET_COMMIT;
    } else if (t.mode == AGENTX_SET_RESERVE1) {
        t.mode = AGENTX_SET_FREE;
    } else {
        wrong_mode(g);
        return 1;
    }
    pdu->command = t.mode;
    return handle_set_response(g, s, pdu);
}

// The CommitSet's writes from the varbind at position from on, then its answer; a write that
// defers keeps the CommitSet (a copy unless owned) until agentx_set_deferred_finish.
void commit_from(lib_globals *g, agentx_session *s, agentx_pdu *pdu, uint32_t from, bool owned)
{
    uint32_t pos = 0;
    for (agentx_varbind *vb = pdu->varbinds; vb != nullptr; vb = vb->next) {
        // Skips what was written before a deferral. If varbind 2 of 3 deferred, the commit resumes
        // with from = 3, and 1 and 2 are not written again.
        if (++pos < from) continue;
        // agentx_set_defer hands out tickets only while this is set, so the window is kept to the
        // one call. in_write afterwards tells whether a ticket was taken.
        dc.asking = true;
        uint32_t st = handle_set(g, vb);
        dc.asking = false;
        bool asked = dc.in_write;
        dc.in_write = false;
        // A write that reports deferral without holding a ticket could never be finished, so it
        // counts as a general error at once.
        if (st == uint32_t(AGENTX_SET_DEFERRED) && !asked) st = AGENTX_ERR_GEN_ERR;
        if (asked) {
            if (st != uint32_t(AGENTX_SET_DEFERRED)) {
                dc.ticket = 0;  // asked, then answered at once: a later finish is ignored
            } else if (dc.ended_early) {
                // The finish came while the write function was still running. Its stored status is
                // used as if the function had returned it, and the loop carries on.
                st = uint32_t(dc.early_status);
                dc.ticket = 0;
            } else {
                // The caller's PDU need not outlive this call, so the waiting commit keeps a deep
                // copy. On a resumed commit the PDU is already such a copy and is kept as it is.
                agentx_pdu *kept = owned ? pdu : agentx_pdu_clone(pdu);
                if (kept != nullptr) {
                    if (process(g)) zlog_info(g, "AgentX: handle_set, answer deferred");
                    dc.pdu = kept;
                    dc.pos = pos;
                    return;
                }
                dc.ticket = 0;
                st = AGENTX_ERR_GEN_ERR;
            }
            dc.ended_early = false;
        }
        if (process(g)) zlog_info(g, "AgentX: handle_set, errstat %d", int(st));
        if (st != 0) {
            // The first failure stops the commit: its position goes into the response and the
            // remaining varbinds are not written.
            pdu->error = st;
            pdu->index = pos;
            break;
        }
    }
    // Relies on pdu->command still being AGENTX_SET_ACTION. A deferred copy carries it along, so a
    // resumed commit is answered the same way.
    handle_set_response(g, s, pdu);
    if (owned) agentx_pdu_free(pdu);
}

}  // namespace

// Called by a write function that cannot answer yet. It returns a ticket for
// agentx_set_deferred_finish, or 0 outside a CommitSet write or when a ticket is already out. The
// write function must then return AGENTX_SET_DEFERRED.
uint32_t agentx_set_defer(lib_globals *)
{
    if (!dc.asking || dc.ticket != 0) return 0;
    // Skips 0 on wraparound, because 0 stands for no ticket.
    if (++last_ticket == 0) last_ticket = 1;
    dc.ticket = last_ticket;
    dc.in_write = true;
    dc.ended_early = false;
    return dc.ticket;
}

// Delivers the result of a deferred write. A failure is answered at once, while success resumes
// the commit at the next varbind. A ticket that is no longer current, for example after a drop, is
// ignored.
void agentx_set_deferred_finish(lib_globals *g, uint32_t ticket, int status)
{
    if (ticket == 0 || ticket != dc.ticket) return;
    // Called from inside the write function itself, before commit_from has stored a PDU. Only the
    // status is noted, and commit_from picks it up when the function returns.
    if (dc.in_write) {
        dc.ended_early = true;
        dc.early_status = status;
        return;
    }
    agentx_pdu *pdu = dc.pdu;
    uint32_t pos = dc.pos;
    // Cleared before the commit goes on, because the next varbind's write may defer too and
    // agentx_set_defer refuses while a ticket is out.
    dc.pdu = nullptr;
    dc.ticket = 0;
    if (pdu == nullptr) return;
    if (process(g)) zlog_info(g, "AgentX: handle_set, deferred errstat %d", status);
    if (status != 0) {
        pdu->error = uint32_t(status);
        pdu->index = pos;
        handle_set_response(g, &g->agentx_sess, pdu);
        agentx_pdu_free(pdu);
    } else {
        // Passes ownership of the PDU: commit_from frees it after the answer or keeps it again if
        // another write defers.
        commit_from(g, &g->agentx_sess, pdu, pos + 1, true);
    }
    agentx_held_replay(g);
}

bool agentx_set_deferred_pending(const lib_globals *)
{
    // True only once commit_from has stored the PDU, so not yet while the deferring write function
    // is still running.
    return dc.pdu != nullptr;
}

// Gives up the waiting commit without an answer and clears the held PDUs. The ticket becomes 0, so
// a finish that arrives later does nothing.
void agentx_set_deferred_drop(lib_globals *g)
{
    agentx_pdu_free(dc.pdu);
    dc = {};
    agentx_held_clear(g);
}

// Matches a request against the single instance of a scalar, the row's OID with .0 added; both
// names are relative to the module prefix. For the row OID 1.1, a next request from 1.1 succeeds
// and sets name to 1.1.0, but one from 1.1.0 returns -1. An exact request must equal 1.1.0.
int agentx_scalar_header_check(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                               int exact, size_t *value_len, agentx_write_fn *write)
{
    uint32_t cand[AGENTX_MAX_OID_LEN];
    uint32_t len = row->oid_len;
    // The appended 0 needs one more place in cand.
    if (len + 1 > AGENTX_MAX_OID_LEN) return -1;
    agentx_oid_copy(cand, row->oid, len);
    cand[len++] = 0;
    int c = agentx_oid_compare(name, uint32_t(*name_len), cand, len);
    if ((exact && c != 0) || (!exact && c >= 0)) return -1;
    agentx_oid_copy(name, cand, len);
    *name_len = len;
    // No write function and a 4-byte value are the defaults, so a FindVar that differs has to set
    // its own after this call.
    if (write != nullptr) *write = nullptr;
    *value_len = 4;
    return 0;
}

// Finds the next instance after *name over all modules and returns 0 with the name replaced.
// Modules may overlap, so a hit is kept as the best so far and later modules may still beat it. If
// nothing follows, it returns endOfMibView with the name unchanged.
int agentx_find_next(lib_globals *g, uint32_t *name, uint32_t *name_len, uint8_t *type,
                     uint8_t **value, size_t *value_len)
{
    uint32_t req[AGENTX_MAX_OID_LEN];
    const uint32_t req_len = *name_len;
    agentx_oid_copy(req, name, req_len);
    bool have_best = false, last_found = false;
    uint32_t best[AGENTX_MAX_OID_LEN];
    uint32_t best_len = 0;
    uint8_t best_type = 0;
    uint8_t *best_value = nullptr;
    size_t best_vlen = 0;
    auto restore = [&] {
        agentx_oid_copy(name, req, req_len);
        *name_len = req_len;
    };
    for (const list_node *n = modules_head(g); n != nullptr; n = n->next) {
        agentx_mib_module *m = module_of(n);
        int c = agentx_oid_prefix_compare(name, *name_len, m->prefix, m->prefix_len);
        if (c > 0) continue;
        // The request lies before this module, so the search enters at the module's prefix and
        // every row is a candidate. That is why gc below takes over c without comparing.
        if (c < 0) {
            agentx_oid_copy(name, m->prefix, m->prefix_len);
            *name_len = m->prefix_len;
        }
        uint32_t *suffix = name + m->prefix_len;
        for (int i = 0; i < m->row_count; i++) {
            agentx_mib_variable *r = &m->rows[i];
            size_t slen = *name_len - m->prefix_len;
            int gc =
                c != 0 ? c : agentx_oid_prefix_compare(suffix, uint32_t(slen), r->oid, r->oid_len);
            if (gc > 0) continue;
            if (process(g)) zlog_info(g, "AgentX function call index is %d", r->magic);
            // The row starts after the request, so the lookup begins at the row's own OID. With gc
            // 0 the request lies inside the row and its instance part is left for FindVar to
            // advance from.
            if (gc != 0) {
                agentx_oid_copy(suffix, r->oid, r->oid_len);
                slen = r->oid_len;
                *name_len = uint32_t(m->prefix_len + slen);
            }
            // With a best in hand and the last lookup successful, a row that begins after the
            // request ends the search. This relies on modules and rows being walked in OID order.
            if (have_best && gc != 0 && last_found) goto done;
            if (r->access == AGENTX_ACCESS_NONE) continue;
            size_t vlen = 0;
            agentx_write_fn w = nullptr;
            // On success FindVar leaves the found instance in suffix and its length in slen, from
            // which the full name length is then computed.
            uint8_t *v = r->find_var(r, suffix, &slen, 0, &vlen, &w, 0);
            last_found = v != nullptr;
            if (v == nullptr) {
                // The next row is compared with what was asked, not with what FindVar left.
                restore();
                // restore may bring back a name shorter than the prefix. Without the prefix in
                // place, the length subtraction for the next row would underflow.
                if (c < 0) {
                    agentx_oid_copy(name, m->prefix, m->prefix_len);
                    *name_len = m->prefix_len;
                }
                continue;
            }
            *name_len = uint32_t(m->prefix_len + slen);
            // The first hit is always taken. A later one replaces it only if the request lay
            // inside its row and its name is smaller.
            if (!have_best ||
                (gc == 0 && agentx_oid_compare(name, *name_len, best, best_len) < 0)) {
                have_best = true;
                agentx_oid_copy(best, name, *name_len);
                best_len = *name_len;
                best_type = r->type;
                best_value = v;
                best_vlen = vlen;
                break;
            }
            if (gc != 0) break;
            // Not before the best: the next row may still hold a smaller instance.
            restore();
        }
        restore();
    }
done:
    if (!have_best) {
        restore();
        return AGENTX_TYPE_END_OF_MIB_VIEW;
    }
    agentx_oid_copy(name, best, best_len);
    *name_len = best_len;
    *type = best_type;
    *value = best_value;
    *value_len = best_vlen;
    return 0;
}

// Dispatches one decoded request and returns 0 only for an unknown command. The PDU stays the
// caller's; Get, GetNext and GetBulk write their answer into it.
int agentx_handle_packet(lib_globals *g, agentx_session *s, uint32_t, agentx_pdu *pdu, void *)
{
    if (process(g)) {
        zlog_info(g, "AgentX: agentx_handle_packet");
        zlog_info(g, "        handling request (req=0x%x,trans=0x%x,sess=0x%x)", pdu->packet_id,
                  pdu->transaction_id, pdu->session_id);
    }
    pdu->version = 1;
    // This field is sent as sysUpTime in a Response, so a value left in the request's record must
    // not remain.
    pdu->timeout = 0;
    switch (pdu->command) {
        case AGENTX_MSG_GET:
        case AGENTX_MSG_GETNEXT:
        case AGENTX_MSG_GETBULK: {
            static const char *const arrows[] = {"AgentX: -> Get", "AgentX: -> GetNext",
                                                 "AgentX: -> GetBulk"};
            if (process(g)) zlog_info(g, "%s", arrows[pdu->command - AGENTX_MSG_GET]);
            auto *sm = static_cast<agentx_smagic *>(std::calloc(1, sizeof(agentx_smagic)));
            if (sm == nullptr) {
                zlog_error(g, "agentx: couldn't malloc() smagic");
                return 1;
            }
            sm->command = pdu->command;
            sm->session = s;
            if (pdu->command == AGENTX_MSG_GET) {
                handle_get(g, pdu);
            } else if (pdu->command == AGENTX_MSG_GETNEXT) {
                handle_getnext(g, pdu, sm);
            } else {
                handle_getbulk(g, pdu, sm);
            }
            return handle_response(g, s, pdu, sm);
        }
        case AGENTX_MSG_TESTSET:
        case AGENTX_MSG_COMMITSET:
        case AGENTX_MSG_UNDOSET:
        case AGENTX_MSG_CLEANUPSET:
            // The result is not passed on: a set PDU counts as handled even if its phase was
            // dropped or its answer could not be sent.
            set_phase(g, s, pdu);
            return 1;
        case AGENTX_MSG_RESPONSE:
            if (process(g)) zlog_info(g, "AgentX: -> Response");
            return 1;
        default:
            if (process(g))
                zlog_info(g, "AgentX: -> unknown command %d (%02x)", int(pdu->command),
                          pdu->command);
            return 0;
    }
}

// Sends a notification made of the optional sysUpTime.0, then snmpTrapOID.0, then the caller's
// variables, in that order. An uptime of 0 leaves the first one out. A failed send is only logged,
// so the caller does not learn of it.
void agentx_send_notify(lib_globals *g, const uint32_t *trap_prefix, uint32_t trap_number,
                        const agentx_notify_var *vars, int count, uint32_t uptime_seconds)
{
    agentx_varbind *list = nullptr;
    if (uptime_seconds != 0) {
        // TimeTicks count hundredths, so 90 seconds become 9000. The product wraps above
        // 42,949,672 seconds.
        uint32_t ticks = uptime_seconds * 100;
        agentx_add_varbind(g, &list, kSysUpTime, 9, AGENTX_TYPE_TIMETICKS, &ticks, 4);
    }
    uint32_t trap[AGENTX_TRAP_PREFIX_LEN + 1];
    agentx_oid_copy(trap, trap_prefix, AGENTX_TRAP_PREFIX_LEN);
    trap[AGENTX_TRAP_PREFIX_LEN] = trap_number;
    // The name length counts sub-identifiers, but the value length counts bytes, four for each
    // sub-identifier.
    agentx_add_varbind(g, &list, kSnmpTrapOid, 11, AGENTX_TYPE_OID, trap, sizeof trap);
    for (int i = 0; i < count; i++) {
        const agentx_notify_var &v = vars[i];
        if (process(g)) agentx_log_oid(g, "AgentX: Trap2", v.oid, v.oid_len);
        agentx_add_varbind(g, &list, v.oid, v.oid_len, uint8_t(v.type), v.value, v.value_len);
    }
    if (dbg(g, AGENTX_DEBUG_SEND)) zlog_info(g, "AgentX: notifying:");
    agentx_session *s = &g->agentx_sess;
    // With another session version nothing is sent and the list is just freed at the end.
    if (s->version == 1) {
        agentx_pdu *pdu = agentx_pdu_new(AGENTX_MSG_NOTIFY, 1, g);
        pdu->timeout = 0;
        pdu->session_id = s->session_id;
        pdu->varbinds = list;
        // The PDU owns the varbinds now and frees them with itself. Without this reset the final
        // free would release them a second time.
        list = nullptr;
        if (agentx_send(g, s, pdu, nullptr) == 0)
            log_lib_error(g, s);
        else if (process(g))
            zlog_info(g, "AgentX: notified");
        agentx_pdu_free(pdu);
    }
    agentx_varbind_list_free(list);
}
