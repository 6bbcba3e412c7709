// The AgentX session with the master: connect, Open, Register one module after another from the
// responses, ping every 15 seconds, frame the incoming PDUs, and restart after any failure.
// Everything runs in the scheduler; the socket is non-blocking and every wait is bounded.
#include "lib/agentx/agentx_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"
#include "lib/thread/thread.h"

namespace {

constexpr mfh_memory_type MTYPE_AGENTX = 28;
constexpr int AGENTX_FAIL_LIMIT_TEXT = 40;  // only printed in the connect warning
const char kDescr[] = "oVRA AgentX sub-agent";

// Seconds before the next connect attempt: doubled after each failure up to 160, back to 10
// after a connect.
int backoff_seconds = AGENTX_BACKOFF_INITIAL;

// Every bit in bits must be set: PROCESS | DETAIL stays silent when just one of the two is
// enabled.
bool dbg(const lib_globals *g, uint32_t bits)
{
    return (g->agentx_debug & bits) == bits;
}

// Prints the library error kept in the session record, so it has to run before session_clear
// zeroes that record.
void log_lib_error(lib_globals *g)
{
    if (!dbg(g, AGENTX_DEBUG_ERRSTR)) return;
    char text[513];
    zlog_info(g, "        %s (lib_err=%d)", agentx_error_string(g->agentx_sess.lib_errno, text),
              g->agentx_sess.lib_errno);
}

// Set PDUs that came while a CommitSet's answer waited for a deferred write, as received.
std::deque<std::string> held;

// The four phases of one Set transaction. process_packet holds these back while a CommitSet is
// unfinished; other commands go through at once.
bool is_set_command(uint32_t command)
{
    return command == AGENTX_MSG_TESTSET || command == AGENTX_MSG_COMMITSET ||
           command == AGENTX_MSG_UNDOSET || command == AGENTX_MSG_CLEANUPSET;
}

// Callers double before they schedule the retry, so the wait after the first failed attempt is
// already 20 seconds, then 40, 80 and 160, where it stays.
void backoff_double()
{
    if (backoff_seconds < AGENTX_BACKOFF_MAX) backoff_seconds *= 2;
}

// The saved varbind list belongs to the record and is freed first, since the assignment overwrites
// the last pointer to it.
void set_transaction_clear(lib_globals *g)
{
    agentx_varbind_list_free(g->agentx_set.saved);
    g->agentx_set = {};
}

// Leaves packet_id 0, which process_packet takes as "no request outstanding", so a late Response
// no longer matches anything.
void pending_clear(lib_globals *g)
{
    agentx_pdu_free(g->agentx_pending.request);
    g->agentx_pending = {};
}

// Besides freeing the name, this sets version to 0. Open, Register, Ping and the replay of held
// PDUs all test for version 1, so a cleared record stops them until connected() fills it again.
void session_clear(lib_globals *g)
{
    std::free(g->agentx_sess.peer_name);
    g->agentx_sess = {};
}

// The uptime-clock time at which the master's sysUpTime (hundredths) was 0.
void record_start_time(lib_globals *g, const agentx_pdu *resp)
{
    pal_timeval now{};
    pal_uptime_timeval(&now);
    // The Response carries sysUpTime in the PDU's timeout field. Example: the clock is at 1000 s
    // 200000 usec and up is 12345 (123.45 s). The subtraction gives 877 s and -250000 usec, and
    // the borrow below makes that 876 s 750000 usec. A null response counts as uptime 0, so the
    // start time is now.
    uint32_t up = resp != nullptr ? resp->timeout : 0;
    int64_t sec = int64_t(now.tv_sec) - up / 100;
    int64_t usec = int64_t(now.tv_usec) - int64_t(up % 100) * 10000;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    g->agentx_start_sec = int32_t(sec);
    g->agentx_start_usec = int32_t(usec);
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_info(g, "AgentX: response, start_time: %d sec, %d usec", g->agentx_start_sec,
                  g->agentx_start_usec);
}

// Takes the address of the slot so that it can empty it as well. agentx_schedule_event arms a slot
// only when it is null, so a cancelled thread left in its slot would block later scheduling of
// that kind.
void cancel_slot(thread **slot)
{
    if (*slot != nullptr) thread_cancel(*slot);
    *slot = nullptr;
}

// The master's loopback addresses, in the order the resolver gives them for a service without
// a host name (IPv6 first), on the service's port: numeric, so that no name-service lookup
// (nsswitch, /etc/services, gai.conf) runs at start-up.
struct master_address {
    sockaddr_storage addr;
    socklen_t len;
};

master_address master_address_at(size_t i)
{
    // Zeroed first, so the address fields not set below, such as the IPv6 scope and flow label,
    // are 0.
    master_address m{};
    if (i == 0) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&m.addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(AGENTX_PORT);
        a->sin6_addr = in6addr_loopback;
        m.len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&m.addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(AGENTX_PORT);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m.len = sizeof *a;
    }
    return m;
}
// Must match the branches of master_address_at: index 0 is IPv6 and any other index gives IPv4, so
// a larger count would just try the IPv4 address again.
constexpr size_t kMasterAddresses = 2;

int agentx_session_connect(thread *t);
int agentx_connect_ready(thread *t);
int agentx_connect_wait_over(thread *t);
void connected(lib_globals *g, int fd);

// The connect attempt failed on every address: back off and try again later.
void connect_failed(lib_globals *g, int err)
{
    // The slot may still hold the timer that bounds the attempt. Unless it is emptied, the retry
    // below finds the slot taken and is not scheduled.
    cancel_slot(&g->t_agentx_connect);
    // Open here when the bound ran out during a connect; the other path has already closed its
    // descriptor and set -1.
    if (g->agentx_sock >= 0) close(g->agentx_sock);
    g->agentx_sock = -1;
    backoff_double();
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT_RETRY, 0);
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_warning(g, "AgentX: sock %d, %s state, fail %d (limit %d), errno: %s", -1,
                     agentx_state_name(g->agentx_state), g->agentx_fail, AGENTX_FAIL_LIMIT_TEXT,
                     std::strerror(err));
}

// Starts a non-blocking connect to the master's addresses from the i-th on. A connect that
// completes at once goes on to the session; one in progress waits for the socket to become
// writable (in the read slot) under the bound of the whole attempt (in the connect slot, set by
// the first address); the loop is never held.
void agentx_sock_connect(lib_globals *g, size_t i)
{
    // Reported as it stands when the loop body does not run, which happens when
    // agentx_connect_ready passes on from the last address with i equal to kMasterAddresses.
    int err = ECONNREFUSED;
    for (; i < kMasterAddresses; i++) {
        master_address m = master_address_at(i);
        int fd = socket(m.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        // Has to come before connect(), which would otherwise block the scheduler until the master
        // answers or the kernel gives up.
        pal_sock_set_nonblocking(fd, 1);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&m.addr), m.len) == 0) {
            // An earlier address of the same attempt may have armed the bound; left running, it
            // would later fail a session that is already up.
            cancel_slot(&g->t_agentx_connect);
            connected(g, fd);
            return;
        }
        // Saved at once, because close() below may change errno.
        err = errno;
        if (err == EINPROGRESS) {
            g->agentx_sock = fd;
            // The address index travels as the thread argument, so agentx_connect_ready knows
            // where to go on. Using the read slot means that a restart or shutdown cancels this
            // wait along with ordinary reads.
            g->t_agentx_read = thread_add_write(g, agentx_connect_ready,
                                                reinterpret_cast<void *>(uintptr_t(i)), fd);
            // Not armed again for the second address, so both share one time limit instead of
            // getting a full one each.
            if (g->t_agentx_connect == nullptr)
                g->t_agentx_connect = thread_add_timer_timeval(g, agentx_connect_wait_over, nullptr,
                                                               0, AGENTX_CONNECT_WAIT_MS * 1000);
            return;
        }
        close(fd);
    }
    connect_failed(g, err);
}

// The socket of an attempt in progress became writable: connected, or the next address.
int agentx_connect_ready(thread *t)
{
    lib_globals *g = t->globals;
    // The thread in this slot is the one now running. The slot is emptied first so that the next
    // wait can use it and no later cancel touches a finished thread.
    g->t_agentx_read = nullptr;
    int fd = g->agentx_sock;
    int err = -1;
    socklen_t len = sizeof err;
    // Writable only means that the connect has ended. SO_ERROR tells how: 0 is success, and
    // anything else is the connect's own error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
        cancel_slot(&g->t_agentx_connect);
        g->agentx_sock = -1;
        connected(g, fd);
        return 0;
    }
    close(fd);
    g->agentx_sock = -1;
    // The bound in the connect slot keeps running while the next address is tried. After the last
    // address the index equals kMasterAddresses, and agentx_sock_connect goes straight to
    // connect_failed.
    agentx_sock_connect(g, size_t(reinterpret_cast<uintptr_t>(t->arg)) + 1);
    return 0;
}

// The attempt's bound passed with a connect still in progress: a master whose accept queue is
// full waits for the next attempt.
int agentx_connect_wait_over(thread *t)
{
    lib_globals *g = t->globals;
    g->t_agentx_connect = nullptr;
    // The write wait is cancelled before connect_failed closes the descriptor it watches;
    // otherwise the scheduler would keep polling a closed or reused number.
    cancel_slot(&g->t_agentx_read);
    connect_failed(g, ETIMEDOUT);
    return 0;
}

int agentx_session_restart(thread *t);
int agentx_read(thread *t);
int agentx_ping_timer(thread *t);
int open_response(lib_globals *g, agentx_session *s, uint32_t id, agentx_pdu *resp,
                  agentx_pdu *req);
int register_response(lib_globals *g, agentx_session *s, uint32_t id, agentx_pdu *resp,
                      agentx_pdu *req);
int ping_response(lib_globals *g, agentx_session *s, uint32_t id, agentx_pdu *resp,
                  agentx_pdu *req);

// Sends the Open-PDU and names open_response as the handler of its answer. Returning 0 means that
// the PDU was sent, not that the master accepted it. Needs a session record with version 1, which
// connected() sets up.
int agentx_open_session(lib_globals *g)
{
    agentx_session *s = &g->agentx_sess;
    if (s->version != 1) return -1;
    agentx_pdu *pdu = agentx_pdu_new(AGENTX_MSG_OPEN, 1, g);
    pdu->timeout = 0;
    // The length is sizeof minus one, so the string's terminating zero is not sent.
    agentx_add_varbind(g, &pdu->varbinds, g->agentx_open_id, g->agentx_open_id_len,
                       AGENTX_TYPE_OCTET_STRING, kDescr, sizeof kDescr - 1);
    if (dbg(g, AGENTX_DEBUG_SEND)) zlog_info(g, "AgentX: opening session");
    log_lib_error(g);
    uint32_t id = agentx_send(g, s, pdu, open_response);
    agentx_pdu_free(pdu);
    if (id == 0) {
        log_lib_error(g);
        return -1;
    }
    if (dbg(g, AGENTX_DEBUG_PROCESS)) zlog_info(g, "AgentX: opened session");
    return 0;
}

// Registers one subtree or a range of subtrees, with register_response as the handler of the
// answer. Returns 0 once the PDU is sent and -1 without a session or on a send failure. The prefix
// may have at most AGENTX_MAX_OID_LEN sub-identifiers, since the range case copies it into an
// array of that size.
int agentx_register(lib_globals *g, agentx_session *s, const uint32_t *prefix, uint32_t len,
                    uint32_t priority, uint32_t range_subid, uint32_t upper_bound, uint32_t timeout,
                    uint32_t flags)
{
    if (s == nullptr || s->version != 1) return -1;
    agentx_pdu *pdu = agentx_pdu_new(AGENTX_MSG_REGISTER, 1, g);
    pdu->timeout = timeout;
    pdu->priority = priority;
    pdu->range_subid = range_subid;
    pdu->session_id = s->session_id;
    if (flags & 0x01) pdu->flags |= AGENTX_FLAGS_INSTANCE_REGISTRATION;
    // range_subid counts from 1, and 0 means a single subtree. A position beyond the prefix is
    // treated as no range too, which keeps the index below within the copied part.
    if (range_subid == 0 || range_subid > len) {
        pdu->range_subid = 0;
        agentx_add_varbind(g, &pdu->varbinds, prefix, len, AGENTX_TYPE_NULL, nullptr, 0);
    } else {
        uint32_t bound[AGENTX_MAX_OID_LEN];
        agentx_oid_copy(bound, prefix, len);
        // The upper bound is the prefix with one sub-identifier replaced. With prefix
        // 1.3.6.1.2.1.2, range_subid 7 and upper_bound 5, the bound is 1.3.6.1.2.1.5, so the
        // registration covers the subtrees ending in 2 to 5.
        bound[range_subid - 1] = upper_bound;
        // The value length is in bytes, four for each sub-identifier, while the prefix length
        // counts sub-identifiers.
        agentx_add_varbind(g, &pdu->varbinds, prefix, len, AGENTX_TYPE_OID, bound, len * 4);
    }
    if (dbg(g, AGENTX_DEBUG_SEND)) agentx_log_oid(g, "AgentX: registering:", prefix, len);
    uint32_t id = agentx_send(g, s, pdu, register_response);
    agentx_pdu_free(pdu);
    if (id == 0) {
        log_lib_error(g);
        return -1;
    }
    if (dbg(g, AGENTX_DEBUG_PROCESS)) zlog_info(g, "AgentX: registered");
    return 0;
}

int register_module(lib_globals *g, const agentx_mib_module *m)
{
    return agentx_register(g, &g->agentx_sess, m->prefix, m->prefix_len, m->priority,
                           m->range_subid, m->upper_bound, m->timeout, m->flags);
}

// Sends one Ping. The counter of unanswered pings is raised by the caller, agentx_ping_timer, and
// goes back to 0 in ping_response.
int agentx_ping(lib_globals *g)
{
    agentx_session *s = &g->agentx_sess;
    if (s->version != 1) return -1;
    agentx_pdu *pdu = agentx_pdu_new(AGENTX_MSG_PING, 1, g);
    pdu->session_id = s->session_id;
    if (dbg(g, AGENTX_DEBUG_SEND | AGENTX_DEBUG_DETAIL)) zlog_info(g, "AgentX: pinging:");
    uint32_t id = agentx_send(g, s, pdu, ping_response);
    agentx_pdu_free(pdu);
    if (id == 0) {
        log_lib_error(g);
        return -1;
    }
    if (dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL)) zlog_info(g, "AgentX: pinged");
    return 0;
}

// A diagnostic only: the response handlers carry on even when the stored request is missing or of
// another type.
void warn_not(lib_globals *g, const agentx_pdu *req, uint32_t want, const char *name)
{
    if (req == nullptr || req->command != want)
        zlog_warning(g, "(Warning) AgentX: sent command (%s) is not %s-PDU",
                     agentx_pdu_type_name(req != nullptr ? req->command : 0), name);
}

// Starts the registration chain: sends a Register for the first module that can be sent and leaves
// the others to register_response, which sends one per answer. Just one request is outstanding at
// a time, as agentx_pending has room for a single record.
int open_response(lib_globals *g, agentx_session *, uint32_t, agentx_pdu *resp, agentx_pdu *req)
{
    warn_not(g, req, AGENTX_MSG_OPEN, "Open");
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_info(g, "AgentX: open_response, %s state", agentx_state_name(g->agentx_state));
    record_start_time(g, resp);
    // The master's error status is not examined: a refused Open goes on like an accepted one.
    for (list_node *n = g->agentx_modules != nullptr ? g->agentx_modules->head : nullptr;
         n != nullptr; n = n->next) {
        auto *m = static_cast<agentx_mib_module *>(n->data);
        if (register_module(g, m) != 0) continue;
        // Remembers where the chain stands; register_response looks this module up in the list to
        // find its successor.
        g->agentx_registering = m;
        if (dbg(g, AGENTX_DEBUG_PROCESS))
            zlog_info(g, "AgentX: open_response, %s -> %s state",
                      agentx_state_name(g->agentx_state),
                      agentx_state_name(AGENTX_STATE_REGISTERING));
        g->agentx_state = AGENTX_STATE_REGISTERING;
        return 0;
    }
    // Reached when the list is empty or no Register could be sent. The state stays Opening, so the
    // ping timer keeps counting and in the end restarts the session.
    zlog_warning(g, "(Warning) AgentX: can't support SNMP services (none MIB)");
    return -1;
}

int register_response(lib_globals *g, agentx_session *, uint32_t, agentx_pdu *resp, agentx_pdu *req)
{
    warn_not(g, req, AGENTX_MSG_REGISTER, "Register");
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_info(g, "AgentX: register_response, %s state", agentx_state_name(g->agentx_state));
    record_start_time(g, resp);
    // The position is found by pointer. If there is no current module, or it is not in the list,
    // both loops run out and the session goes on to Operational with nothing more registered.
    auto *cur = static_cast<agentx_mib_module *>(g->agentx_registering);
    list_node *n = g->agentx_modules != nullptr ? g->agentx_modules->head : nullptr;
    while (n != nullptr && n->data != cur) n = n->next;
    if (n != nullptr) n = n->next;
    // A duplicate or refused registration is passed over: the next module follows.
    for (; n != nullptr && cur != nullptr; n = n->next) {
        auto *m = static_cast<agentx_mib_module *>(n->data);
        // Just a module that compares strictly after the current one is registered. One with an
        // equal prefix gives 0 and is skipped, so the same subtree is not sent twice in a row.
        if (agentx_oid_prefix_compare(cur->prefix, cur->prefix_len, m->prefix, m->prefix_len) >= 0)
            continue;
        if (register_module(g, m) != 0) continue;
        g->agentx_registering = m;
        if (dbg(g, AGENTX_DEBUG_PROCESS))
            agentx_log_oid(g, "AgentX: registring...", m->prefix, m->prefix_len);
        return 0;
    }
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_info(g, "AgentX: register_response, %s -> %s state",
                  agentx_state_name(g->agentx_state), agentx_state_name(AGENTX_STATE_OPERATIONAL));
    // Normal service starts with no Set transaction left over from before.
    set_transaction_clear(g);
    g->agentx_state = AGENTX_STATE_OPERATIONAL;
    return 0;
}

int ping_response(lib_globals *g, agentx_session *s, uint32_t, agentx_pdu *resp, agentx_pdu *req)
{
    warn_not(g, req, AGENTX_MSG_PING, "Ping");
    if (dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL))
        zlog_info(g, "AgentX: ping_response, %s state", agentx_state_name(g->agentx_state));
    record_start_time(g, resp);
    // A single answer clears the whole count, so the limit applies to pings missed in a row.
    s->unanswered_pings = 0;
    return 0;
}

int agentx_session_connect(thread *t)
{
    lib_globals *g = t->globals;
    if (dbg(g, AGENTX_DEBUG_PROCESS)) zlog_info(g, "AgentX: connect try %d", g->agentx_fail + 1);
    // Emptied before anything else: agentx_sock_connect arms the bound of the attempt only when
    // this slot is null.
    g->t_agentx_connect = nullptr;
    // A start while a session exists (the command, a second start-up call) changes nothing.
    if (g->agentx_sock >= 0) return 0;
    agentx_sock_connect(g, 0);
    return 0;
}

// A connected socket: the session record, the Open-PDU, then reading and the ping timer.
void connected(lib_globals *g, int fd)
{
    g->agentx_sock = fd;
    // Drops the previous record and its peer name before the new values go in; version must be 1
    // before agentx_open_session is called.
    session_clear(g);
    agentx_session &s = g->agentx_sess;
    s.version = 1;
    s.timeout_usec = 1000000;
    s.peer_name = mfh_strdup(MTYPE_AGENTX, "/var/agentx/master");
    s.remote_port = AGENTX_PORT;
    if (agentx_open_session(g) < 0) {
        // Doubled before the restart runs, because the restart schedules the next connect with the
        // current value.
        backoff_double();
        zlog_error(g, "AgentX: failed to send open message: %s", std::strerror(errno));
        agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
        return;
    }
    g->agentx_state = AGENTX_STATE_OPENING;
    // Reset once the Open has been sent, without waiting for the answer. A session lost later is
    // therefore retried after the initial wait.
    backoff_seconds = AGENTX_BACKOFF_INITIAL;
    agentx_schedule_event(g, AGENTX_EVENT_READ, fd);
    agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
}

// Runs at every ping interval in any state and watches the handshake as well as the live session.
// Pings are sent in the Operational state alone, but the counter rises on every run, so an Open or
// Register that gets no answer also ends in a restart.
int agentx_ping_timer(thread *t)
{
    lib_globals *g = t->globals;
    g->t_agentx_ping = nullptr;
    bool detail = dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL);
    if (detail)
        zlog_info(g, "AgentX: ping, %s state, fail %d", agentx_state_name(g->agentx_state),
                  g->agentx_fail);
    agentx_session &s = g->agentx_sess;
    // Tested before the count is raised. With a limit of 2, the runs that find 0, 1 and 2 go on,
    // and the one that finds 3 restarts. The ping timer is not armed again here; connected() does
    // that for the next session.
    if (s.unanswered_pings > AGENTX_PING_LIMIT) {
        zlog_warning(g, "(Warning) AgentX: ping retries's no.(%d) exceeds the limit (%d)",
                     s.unanswered_pings, AGENTX_PING_LIMIT);
        agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
        return -1;
    }
    s.unanswered_pings++;
    switch (g->agentx_state) {
        case AGENTX_STATE_OPENING:
        case AGENTX_STATE_REGISTERING:
            // Counts timer runs spent in the handshake. It survives a restart, shows up in the log
            // as the try number, and returns to 0 in the first run that finds the session
            // Operational.
            g->agentx_fail++;
            if (detail)
                zlog_info(g, "AgentX: ping retries's no. (%d) in %s state", g->agentx_fail,
                          agentx_state_name(g->agentx_state));
            agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
            return 0;
        case AGENTX_STATE_OPERATIONAL: {
            g->agentx_fail = 0;
            int rc = agentx_ping(g);
            // Armed even when the ping could not be sent, so that repeated send failures still
            // reach the limit.
            agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
            return rc;
        }
        default:
            agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
            return 0;
    }
}

// Takes everything belonging to the session back to the initial state and schedules a new connect.
// It runs as its own event and is not called directly, so a read or response handler that asks for
// a restart can finish while the receive buffer and the session still exist.
int agentx_session_restart(thread *t)
{
    lib_globals *g = t->globals;
    if (dbg(g, AGENTX_DEBUG_PROCESS))
        zlog_info(g, "AgentX: restart (%s), %s state, sock %d, fail %d", "re-connect",
                  agentx_state_name(g->agentx_state), g->agentx_sock, g->agentx_fail);
    g->t_agentx_restart = nullptr;
    // The waits go first, so that none is left watching the socket closed below. Emptying the
    // connect slot also lets the retry at the end be scheduled.
    cancel_slot(&g->t_agentx_read);
    cancel_slot(&g->t_agentx_connect);
    cancel_slot(&g->t_agentx_ping);
    std::free(g->agentx_rxbuf);
    g->agentx_rxbuf = nullptr;
    g->agentx_rx_held = 0;
    g->agentx_rx_size = 0;
    session_clear(g);
    set_transaction_clear(g);
    agentx_set_deferred_drop(g);
    pending_clear(g);
    if (g->agentx_sock >= 0) close(g->agentx_sock);
    g->agentx_state = AGENTX_STATE_INITIAL;
    g->agentx_registering = nullptr;
    g->agentx_sock = -1;
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT_RETRY, 0);
    return 0;
}

// Handles one complete PDU, either from agentx_read or from the held queue. The bytes belong to
// the caller and are used during the call only; what has to last longer is copied.
void process_packet(lib_globals *g, const uint8_t *data, size_t len)
{
    if (dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL))
        zlog_info(g, "AgentX: process_packet, %s state, fd %d, pkt %p, length %d",
                  agentx_state_name(g->agentx_state), g->agentx_sock,
                  static_cast<const void *>(data), int(len));
    if (dbg(g, AGENTX_DEBUG_XDUMP)) agentx_log_hexdump(g, "AgentX: received PDU", data, len);
    agentx_session *s = &g->agentx_sess;
    agentx_pdu *pdu = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
    // 0 is success. A positive result is an error code that is sent back to the master; a negative
    // one drops the PDU without an answer.
    int rc = agentx_parse_pdu(g, s, pdu, data, len);
    if (rc != 0) {
        ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: process_packet, parse fail");
        if (rc > 0) {
            // Answered with the error, the ids of the header and the request's byte order.
            agentx_pdu *resp = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
            resp->version = s->version;
            resp->error = uint32_t(rc);
            resp->packet_id = pdu->packet_id;
            resp->transaction_id = pdu->transaction_id;
            resp->session_id = pdu->session_id;
            resp->flags = pdu->flags & AGENTX_FLAGS_NETWORK_BYTE_ORDER;
            if (agentx_send(g, s, resp, nullptr) == 0) {
                log_lib_error(g);
                if (dbg(g, AGENTX_DEBUG_PROCESS))
                    zlog_info(g, "AgentX: process_packet, failed to send response-pdu");
            }
            agentx_pdu_free(resp);
        }
        agentx_pdu_free(pdu);
        return;
    }
    if (is_set_command(pdu->command) && agentx_set_deferred_pending(g)) {
        // Handled after the waiting CommitSet's answer, in order, as the loop would have.
        if (held.size() < AGENTX_HELD_MAX)
            held.emplace_back(reinterpret_cast<const char *>(data), len);
        else
            ZLOG_LIMITED(g, ZLOG_WARNINGS, "AgentX: set request dropped, %d already held",
                         int(AGENTX_HELD_MAX));
        agentx_pdu_free(pdu);
        return;
    }
    agentx_pending_request &pr = g->agentx_pending;
    if (pdu->command == AGENTX_MSG_RESPONSE) {
        // Copied before the callback because pr refers to the live record. When open_response
        // sends a Register, pr already describes that new request on return, and only the saved id
        // shows whether the old one is still there to be cleared.
        uint32_t id = pr.packet_id;
        if (id != 0 && pdu->packet_id == id) {
            if (pr.callback != nullptr)
                pr.callback(g, s, id, pdu, pr.request);
            else
                agentx_handle_packet(g, s, id, pdu, nullptr);
            // A callback that sent the next request replaced the record.
            if (g->agentx_pending.packet_id == id) pending_clear(g);
        } else if (dbg(g, AGENTX_DEBUG_PROCESS)) {
            ZLOG_LIMITED(g, ZLOG_WARNINGS, "AgentX: process_packet (%s state), Response-PDU, %d:%d",
                         agentx_state_name(g->agentx_state), int(id), int(pdu->packet_id));
            if (pr.request != nullptr)
                ZLOG_LIMITED(g, ZLOG_WARNINGS, "AgentX: requested pdu : %d", 1);
            ZLOG_LIMITED(g, ZLOG_WARNINGS, "AgentX: process_packet, unhandled PDU, %s state",
                         agentx_state_name(g->agentx_state));
        }
    } else {
        agentx_handle_packet(g, s, pdu->packet_id, pdu, nullptr);
    }
    agentx_pdu_free(pdu);
}

// Reads what is available, hands on each complete PDU and keeps the rest for the next call. Since
// TCP has no message boundaries, one read may bring several PDUs or part of one. On an error or a
// closed connection it asks for a restart and does not arm another read.
int agentx_read(thread *t)
{
    lib_globals *g = t->globals;
    g->t_agentx_read = nullptr;
    if (dbg(g, AGENTX_DEBUG_PROCESS)) zlog_info(g, "AgentX: read start");
    int fd = g->agentx_sock;
    if (fd < 0) return -1;
    if (g->agentx_rxbuf == nullptr) {
        g->agentx_rxbuf = static_cast<uint8_t *>(mfh_malloc(MTYPE_AGENTX, AGENTX_RX_CHUNK));
        g->agentx_rx_held = 0;
        g->agentx_rx_size = AGENTX_RX_CHUNK;
    } else if (g->agentx_rx_size - g->agentx_rx_held < AGENTX_RX_CHUNK) {
        // Ensures room for a full chunk behind the kept bytes. After a read that left 100 bytes in
        // a buffer shrunk to 100, there is no room, so it grows to 100 plus one chunk.
        int32_t size = g->agentx_rx_held + AGENTX_RX_CHUNK;
        g->agentx_rxbuf = static_cast<uint8_t *>(mfh_realloc(MTYPE_AGENTX, g->agentx_rxbuf, size));
        g->agentx_rx_size = size;
    }
    ssize_t n = recv(fd, g->agentx_rxbuf + g->agentx_rx_held,
                     size_t(g->agentx_rx_size - g->agentx_rx_held), MSG_DONTWAIT);
    // Nothing has been lost in these cases; the buffer stays allocated and is used again by the
    // next read.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        agentx_schedule_event(g, AGENTX_EVENT_READ, fd);
        return 0;
    }
    if (n < 0) {
        zlog_warning(g, "Can't read AgentX packet: %s, connection closed: %d", std::strerror(errno),
                     fd);
        agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
        return -1;
    }
    if (n == 0) {
        zlog_info(g, "AgentX: read, connection (sock %d) closed: length is zero", fd);
        agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
        return -1;
    }
    g->agentx_rx_held += int32_t(n);
    if (dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL))
        zlog_info(g, "AgentX: read length: %d, saved packet_len: %d", int(n), g->agentx_rx_held);
    int32_t pos = 0;
    while (pos < g->agentx_rx_held) {
        int32_t left = g->agentx_rx_held - pos;
        // An incomplete header is kept for the next read, like an incomplete payload.
        if (left < int32_t(AGENTX_HEADER_SIZE)) break;
        uint32_t payload = agentx_header_payload_length(g->agentx_rxbuf + pos);
        // Checked before the sum below, so the length fits in int32_t and a huge announced payload
        // does not make the buffer grow without end. The stream cannot be realigned after such a
        // header, hence the restart.
        if (payload > AGENTX_MAX_PAYLOAD) {
            zlog_warning(g, "AgentX: read, payload length %u exceeds the limit %u", payload,
                         AGENTX_MAX_PAYLOAD);
            agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
            return -1;
        }
        int32_t pdu_len = int32_t(AGENTX_HEADER_SIZE + payload);
        if (dbg(g, AGENTX_DEBUG_PROCESS | AGENTX_DEBUG_DETAIL))
            zlog_info(g, "AgentX: read, saved packet_len %d, PDU length %d", left, pdu_len);
        // Example with 20-byte headers and 50 bytes held, each PDU having an 8-byte payload: the
        // first takes 28 bytes, the second also needs 28 but 22 are left, so those 22 wait for the
        // next read.
        if (left < pdu_len) {
            if (dbg(g, AGENTX_DEBUG_PROCESS))
                zlog_info(g, "AgentX: read, pkt not complete (need %d got %d so far)", pdu_len,
                          left);
            break;
        }
        process_packet(g, g->agentx_rxbuf + pos, size_t(pdu_len));
        pos += pdu_len;
    }
    g->agentx_rx_held -= pos;
    if (g->agentx_rx_held == 0) {
        std::free(g->agentx_rxbuf);
        g->agentx_rxbuf = nullptr;
        g->agentx_rx_size = 0;
    } else if (pos > 0) {
        // The regions may overlap when the remainder is longer than the part consumed, so memcpy
        // would not do.
        std::memmove(g->agentx_rxbuf, g->agentx_rxbuf + pos, size_t(g->agentx_rx_held));
        if (dbg(g, AGENTX_DEBUG_PROCESS))
            zlog_info(g, "AgentX: read, end: memmove(%p, %p, %d); realloc(%p, %d)",
                      static_cast<void *>(g->agentx_rxbuf),
                      static_cast<void *>(g->agentx_rxbuf + pos), g->agentx_rx_held,
                      static_cast<void *>(g->agentx_rxbuf), g->agentx_rx_held);
        auto *nb = static_cast<uint8_t *>(std::realloc(g->agentx_rxbuf, size_t(g->agentx_rx_held)));
        // A failed shrink does no harm: realloc leaves the old block valid, and agentx_rx_size
        // still gives its true size.
        if (nb != nullptr) {
            g->agentx_rxbuf = nb;
            g->agentx_rx_size = g->agentx_rx_held;
        } else if (dbg(g, AGENTX_DEBUG_PROCESS)) {
            zlog_info(g, "AgentX: read, failed to reallocate memory");
        }
    }
    agentx_schedule_event(g, AGENTX_EVENT_READ, fd);
    return 0;
}

}  // namespace

// Indexed by the state's number, so the names have to stay in the order of the AGENTX_STATE
// values; any number above 3 gives "Unknown".
const char *agentx_state_name(uint32_t state)
{
    static const char *const names[] = {"Initial", "Opening", "Registering", "Operational"};
    return state <= 3 ? names[state] : "Unknown";
}

int agentx_backoff()
{
    return backoff_seconds;
}

void agentx_backoff_reset()
{
    backoff_seconds = AGENTX_BACKOFF_INITIAL;
}

// Arms the wait for one kind of event, unless its slot is already taken; the earlier request then
// stands with its original time. The fd is used for reads only. During a connect the read and
// connect slots hold the write wait and the time limit, so requests for those slots do nothing
// until the attempt ends.
void agentx_schedule_event(lib_globals *g, int kind, int fd)
{
    switch (kind) {
        case AGENTX_EVENT_CONNECT_RETRY:
            if (g->t_agentx_connect == nullptr)
                g->t_agentx_connect =
                    thread_add_timer(g, agentx_session_connect, nullptr, backoff_seconds);
            break;
        case AGENTX_EVENT_READ:
            if (g->t_agentx_read == nullptr)
                g->t_agentx_read = thread_add_read(g, agentx_read, nullptr, fd);
            break;
        case AGENTX_EVENT_RESTART:
            if (g->t_agentx_restart == nullptr)
                g->t_agentx_restart = thread_add_event(g, agentx_session_restart, 1);
            break;
        case AGENTX_EVENT_PING:
            if (g->t_agentx_ping == nullptr)
                g->t_agentx_ping =
                    thread_add_timer(g, agentx_ping_timer, nullptr, AGENTX_PING_INTERVAL);
            break;
        // Shares its slot with the delayed retry, so a request to connect now does not shorten a
        // retry that is already waiting.
        default:  // connect now
            if (g->t_agentx_connect == nullptr)
                g->t_agentx_connect = thread_add_event(g, agentx_session_connect, 0);
            break;
    }
}

// The list owns its modules and releases them with free(), so they must come from malloc or a
// compatible allocator.
static void module_free(void *m)
{
    std::free(m);
}

void agentx_globals_init(lib_globals *g)
{
    // Not 0, which is a valid descriptor: the code tests for 0 or above to decide whether a socket
    // is open.
    g->agentx_sock = -1;
    g->agentx_modules = list_new_with_callbacks(agentx_mib_module_compare, module_free);
    g->agentx_open_id = g->agentx_open_id2 = nullptr;
    g->agentx_open_id_len = g->agentx_open_id2_len = 0;
    g->t_agentx_read = g->t_agentx_connect = g->t_agentx_ping = g->t_agentx_restart = nullptr;
    g->agentx_debug = 0;
    g->agentx_fail = 0;
    g->agentx_rxbuf = nullptr;
    g->agentx_rx_held = g->agentx_rx_size = 0;
    g->agentx_sess = {};
    g->agentx_set = {};
    g->agentx_pending = {};
    g->agentx_registering = nullptr;
    g->agentx_state = AGENTX_STATE_INITIAL;
    g->agentx_start_sec = g->agentx_start_usec = 0;
    g->agentx_packet_id = 0;
    g->agentx_spare = 0;
}

// Releases the same session state as a restart, but also cancels a queued restart and schedules
// nothing new, so no AgentX slot is left armed. The module list is freed as well, and
// agentx_globals_init is needed before it can be used again.
void agentx_globals_finish(lib_globals *g)
{
    if (g->agentx_sock >= 0) close(g->agentx_sock);
    g->agentx_sock = -1;
    cancel_slot(&g->t_agentx_read);
    cancel_slot(&g->t_agentx_connect);
    cancel_slot(&g->t_agentx_ping);
    cancel_slot(&g->t_agentx_restart);
    std::free(g->agentx_rxbuf);
    g->agentx_rxbuf = nullptr;
    g->agentx_rx_held = g->agentx_rx_size = 0;
    session_clear(g);
    set_transaction_clear(g);
    agentx_set_deferred_drop(g);
    pending_clear(g);
    list_free_checked(g->agentx_modules);
    g->agentx_modules = nullptr;
    g->agentx_registering = nullptr;
    g->agentx_state = AGENTX_STATE_INITIAL;
}

void agentx_held_replay(lib_globals *g)
{
    // Tested anew for each PDU, since a replayed CommitSet may itself be deferred. The remaining
    // PDUs then stay queued in their order for the next call. Without a session nothing is
    // replayed.
    while (!held.empty() && !agentx_set_deferred_pending(g) && g->agentx_sess.version == 1) {
        // Taken out of the queue before it is processed, so the handler can add to the queue and a
        // nested replay would not meet the same PDU again.
        std::string bytes = std::move(held.front());
        held.pop_front();
        process_packet(g, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}

void agentx_held_clear(lib_globals *)
{
    held.clear();
}
