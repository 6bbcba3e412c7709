// RADIUS checks for the interface daemon: each request runs radiusclient through the background
// runner (the loop never waits), the daemon counts the running checks, reads the program's
// output with bounds and writes the answer on its interface-daemon link itself.
#include "sysmd/aaa/sysm_radius_auth.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/hostname.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// The three prefixes share one layout: the attribute name padded to 33 columns, then "= '", 36
// characters together. kPrefixLen holds that length for value_of and for the VLAN number, so a
// prefix with other padding would make the value start in the wrong column.
constexpr const char *kVlanPrefix = "Tunnel-Private-Group-ID          = '";
constexpr const char *kEapPrefix = "EAP-Message                      = '";
constexpr const char *kStatePrefix = "State                            = '";
constexpr size_t kPrefixLen = 36;
constexpr int kNoAnswerStatus = 84;
// Starting a program forks the daemon and waits for the exec (milliseconds each): a burst of
// requests is started from an event, this much of the loop per pass, the link read between.
constexpr int64_t kStartBudgetNs = 50 * 1000000;

// Null until sysm_radius_children_create has set ready, and null again after the destroy. Then
// count() does nothing, busy() reports room and sysm_radius_children_count gives 0, so their
// callers need no test of their own.
uint32_t *counter()
{
    sysm_aaa_master *m = sysm_hook.aaa_master_get();
    return m != nullptr && m->radius_children.ready != 0
               ? static_cast<uint32_t *>(m->radius_children.counter)
               : nullptr;
}

// The counter changes only in the daemon (+1 at the start, -1 when the program ended); the
// mutex stays for the page's layout.
void count(int delta)
{
    sysm_aaa_master *m = sysm_hook.aaa_master_get();
    uint32_t *c = counter();
    if (c == nullptr) return;
    auto *mu = static_cast<pthread_mutex_t *>(m->radius_children.mutex);
    // The decrement stops at 0 because a check may end after the page it was counted on was
    // dropped and a new one, starting at 0, was made. Without the floor the unsigned counter would
    // wrap and busy() would refuse further checks.
    pthread_mutex_lock(mu);
    *c = delta > 0 ? *c + 1 : (*c > 0 ? *c - 1 : 0);
    pthread_mutex_unlock(mu);
}

const char *sysm_aaa_request_type_name(uint32_t type)
{
    return type == SYSM_AAA_LIST_IGMP ? "IGMP" : type == SYSM_AAA_LIST_DOT1X ? "Dot1X" : "MAB";
}

// Takes both letter cases and gives -1 for anything else, which eap_piece uses to mark the output
// bad.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value after a prefix, cut at the first quote or newline.
std::string value_of(const std::string &line)
{
    // A line of 36 characters or fewer has no value and gives an empty string. The cut at the
    // quote drops the closing quote, and a line whose quote is missing ends at its newline
    // instead.
    std::string v = line.size() > kPrefixLen ? line.substr(kPrefixLen) : "";
    size_t cut = v.find_first_of("'\n");
    return cut == std::string::npos ? v : v.substr(0, cut);
}

// Appends one EAP-Message line's bytes to out->eap. A long packet comes as several lines, so
// eap_len and first live in sysm_radius_output_parse and carry over from piece to piece. A refused
// piece sets out->bad and adds nothing; check_done then turns the answer into a reject, whatever
// pieces were good.
void eap_piece(const std::string &hex, sysm_radius_output *out, size_t *eap_len, bool *first)
{
    // Two digits make one byte, so an odd count cannot be decoded. 253 bytes is the most one
    // RADIUS attribute can carry, here 506 digits.
    if (hex.size() % 2 != 0 || hex.size() / 2 > SYSM_RADIUS_EAP_PIECE_MAX) {
        out->bad = true;
        return;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int a = hex_value(hex[i]), b = hex_value(hex[i + 1]);
        if (a < 0 || b < 0) {
            out->bad = true;
            return;
        }
        bytes.push_back(static_cast<uint8_t>(a << 4 | b));
    }
    if (*first) {
        // The first piece fixes the packet's length from its EAP Length field.
        if (bytes.size() < 4 || (bytes[2] << 8 | bytes[3]) < 4) {
            out->bad = true;
            return;
        }
        *eap_len = size_t(bytes[2] << 8 | bytes[3]);
        *first = false;
    }
    // Bytes past the announced length are dropped. With Length 10, a first piece of 8 bytes and a
    // second of 6, two bytes of the second are kept. A packet shorter than its Length is passed on
    // as it is.
    for (uint8_t b : bytes)
        if (out->eap.size() < *eap_len) out->eap.push_back(b);
}

// What the answer needs once the program has ended, copied from the request because the message is
// gone by then. It is made in sysm_radius_request_start, travels through the start queue and the
// runner as a bare pointer, and is freed by check_done after the answer.
struct job {
    uint32_t type;
    uint16_t vid;
    uint32_t ifindex;
    uint8_t mac[6];
    uint32_t group;
    uint32_t fallback;
    std::string own_state;  // 802.1X: the request's State, for a check that cannot start
};

// Picks the reply message by request type. A null o means that no program output exists: the VLAN
// is 0, no EAP packet is sent, and an 802.1X answer returns the State of its own request instead
// of one from the server.
void answer(const job &j, uint8_t result, const sysm_radius_output *o)
{
    uint16_t vlan = o != nullptr && o->vlan_set ? o->vlan : 0;
    if (j.type == SYSM_AAA_LIST_IGMP)
        sysm_ifmd_send_igmp_auth_reply(j.vid, j.ifindex, j.mac, j.group, result);
    else if (j.type == SYSM_AAA_LIST_MAB)
        sysm_ifmd_send_mac_auth_reply(j.vid, vlan, j.ifindex, j.mac, result);
    else
        sysm_ifmd_send_dot1x_auth_reply(
            j.vid, vlan, j.ifindex, j.mac, o != nullptr ? o->eap.data() : nullptr,
            o != nullptr ? static_cast<uint16_t>(o->eap.size()) : 0,
            o != nullptr ? o->state.c_str() : j.own_state.c_str(), result);
}

// The port shown is the interface index less 5000, so ifindex 5003 is logged as port 3. The same
// conversion gives radiusclient its -p argument.
void log_result(const job &j, const char *what, lib_globals *g)
{
    zlog_debug(g,
               "Radius: %s %s-request for src-mac %02X:%02X:%02X:%02X:%02X:%02X on port %d in "
               "vlan id %d\n",
               what, sysm_aaa_request_type_name(j.type), j.mac[0], j.mac[1], j.mac[2], j.mac[3],
               j.mac[4], j.mac[5], int(j.ifindex) - 5000, int(j.vid));
}

// Called by the runner when a check ended or could not start. It takes the check off the counter
// first, so that each way out below has done so, then sends one answer and frees the job. r and
// its output are read here and not kept.
void check_done(void *arg, const thread_program_result *r)
{
    auto *j = static_cast<job *>(arg);
    count(-1);
    lib_globals *g = r->globals;
    sysm_radius_output o{};
    // A program that ran and whose end could not be read counts as any other end: a reject.
    uint8_t result = r->pid != 0 && r->status == PAL_SYSTEM_CALL_FAIL_ERROR
                         ? uint8_t{SYSM_RADIUS_REJECT}
                         : sysm_radius_check_result(j->type, j->fallback, r->status);
    if (r->pid == 0) {
        // Nothing ran: no child could be made (802.1X answers with its own State), or the
        // program could not be started (nothing was read).
        answer(*j, result, r->status == PAL_SYSTEM_CALL_FAIL_ERROR ? nullptr : &o);
        delete j;
        return;
    }
    // IGMP answers carry neither VLAN, EAP nor State, so their output is not parsed and o stays
    // empty, which also keeps o.bad false.
    if (j->type != SYSM_AAA_LIST_IGMP) sysm_radius_output_parse(r->output, r->output_len, &o);
    // This switch only logs; the result byte was settled above. Status 2 is a challenge, with the
    // server's next EAP packet and State in o, and the supplicant's reply comes later as a new
    // request.
    switch (r->status) {
        case 0:
            log_result(*j, "recieved accept from", g);
            if (o.vlan_set) zlog_debug(g, "Radius: got vlan%d\n", int(o.vlan));
            break;
        case 2:
            log_result(*j, "recieved challenge from", g);
            break;
        case kNoAnswerStatus:
            zlog_debug(
                g,
                "Radius: %s-request timeout for src-mac %02X:%02X:%02X:%02X:%02X:%02X on port "
                "%d in vlan id %d\n",
                sysm_aaa_request_type_name(j->type), j->mac[0], j->mac[1], j->mac[2], j->mac[3],
                j->mac[4], j->mac[5], int(j->ifindex) - 5000, int(j->vid));
            break;
        default:  // another status, or ended by a signal
            log_result(*j, "recieved reject from", g);
    }
    // A damaged EAP packet overrides even exit status 0. The bytes collected so far are cleared so
    // that no partial packet goes out with the reject.
    if (o.bad) {
        zlog_debug(g, "Radius: malformed EAP-Message from radiusclient: answered as a reject");
        result = SYSM_RADIUS_REJECT;
        o.eap.clear();
    }
    answer(*j, result, &o);
    delete j;
}

// Checks counted and waiting for their program to start, oldest first.
struct start_item {
    // Owned by the queue until the item is handed to thread_program_start; start_enqueue frees it
    // when the queue is thrown away.
    job *j;
    std::vector<std::string> args;
    size_t output_limit;
};
std::deque<start_item> start_queue;
lib_globals *start_globals = nullptr;  // whose loop holds the draining event
bool start_scheduled = false;

// Event handler that starts queued programs until the time budget is spent. The test comes after a
// start, so a pass starts at least one program even if that alone takes longer than the budget.
// With 20 ms a start, the third ends at 60 ms and the rest waits for the next pass.
int start_drain(thread *)
{
    // Cleared first because this event has been used up. The early return on an empty queue then
    // leaves the flag false, and the next start_enqueue schedules a new event; a flag left true
    // would strand that check in the queue.
    start_scheduled = false;
    lib_globals *g = start_globals;
    int64_t t0 = pal_monotonic_ns();
    do {
        if (start_queue.empty()) return 0;
        // The item leaves the queue before its program starts, so the job has one owner at a time:
        // from the call below on it belongs to check_done, which also hears of programs that could
        // not start.
        start_item it = std::move(start_queue.front());
        start_queue.pop_front();
        thread_program_io io{};
        io.output_limit = it.output_limit;
        thread_program_start(g, it.args, &io, check_done, it.j);
    } while (pal_monotonic_ns() - t0 < kStartBudgetNs);
    // The remainder gets a fresh event instead of a longer loop, which lets the daemon's other
    // events run between two passes.
    if (!start_queue.empty()) {
        start_scheduled = true;
        thread_add_event(g, start_drain, 0);
    }
    return 0;
}

void start_enqueue(lib_globals *g, job *j, std::vector<std::string> args, size_t output_limit)
{
    if (g != start_globals) {
        // Another loop (a daemon restarted in one process, as tests do): its event and its
        // link are gone, and so is whoever waited for those checks.
        for (start_item &it : start_queue) delete it.j;
        start_queue.clear();
        start_globals = g;
        start_scheduled = false;
    }
    start_queue.push_back({j, std::move(args), output_limit});
    // One event serves the whole queue. Ten requests arriving before the drain runs add ten items
    // but a single event.
    if (!start_scheduled) {
        start_scheduled = true;
        thread_add_event(g, start_drain, 0);
    }
}

std::string dotted(uint32_t addr_net)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr_net, text, sizeof text);
    return text;
}

bool list_has_radius(uint32_t type)
{
    return sysm_hook.aaa_method_list_has(type, SYSM_AAA_METHOD_RADIUS) != 0;
}

// 1 when the type's method list also names "none", so that a host is let in when RADIUS gives no
// decision. As a result byte it reads directly as SYSM_RADIUS_ACCEPT, and 0 as SYSM_RADIUS_REJECT,
// which is why some paths send the flag itself.
uint32_t fallback_of(uint32_t type)
{
    return sysm_hook.aaa_method_list_has(type, SYSM_AAA_METHOD_NONE) ? 1 : 0;
}

// Refuses from 128 on, so the 129th check is turned away while 128 are queued or running. The
// receive callbacks ask before sysm_radius_request_start, which does not test the limit itself.
bool busy()
{
    uint32_t *c = counter();
    return c != nullptr && *c >= SYSM_RADIUS_CHILDREN_MAX;
}

void busy_warning()
{
    zlog_warning(sysm_lib_globals(), "Warning. Maximum number of Radius connections reached (%d).",
                 int(SYSM_RADIUS_CHILDREN_MAX));
}

// The connection is looked up when an answer is sent and not stored in the job, as the link may
// have gone down or been replaced while the check ran. Null means that there is nowhere to send
// to.
ifmd_conn *link()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr && g->ifmd != nullptr ? g->ifmd->conn : nullptr;
}

}  // namespace

// Adds to *out without clearing it, so the caller passes a fresh record. Other lines are skipped;
// a repeated VLAN or State line replaces the earlier one, while EAP pieces add up. Null text
// leaves the record untouched.
void sysm_radius_output_parse(const char *text, size_t len, sysm_radius_output *out)
{
    size_t eap_len = 0;
    bool first = true;
    size_t pos = 0;
    while (text != nullptr && pos < len) {
        // One line as a 547-byte line buffer reads it: at most 545 characters and its newline.
        size_t end = pos;
        while (end < len && end - pos < SYSM_RADIUS_LINE_MAX && text[end] != '\n') end++;
        // The newline is taken on top of the 545 characters. A full EAP line needs 36 + 506 + 1 =
        // 543 and fits. What is left of a longer line is read as a line of its own.
        if (end < len && text[end] == '\n') end++;
        std::string line(text + pos, end - pos);
        pos = end;
        if (line.find(kVlanPrefix) != std::string::npos) {
            out->vlan = static_cast<uint16_t>(
                strtoul(line.c_str() + std::min(line.size(), kPrefixLen), nullptr, 10));
            out->vlan_set = true;
        } else if (line.find(kEapPrefix) != std::string::npos) {
            eap_piece(value_of(line), out, &eap_len, &first);
        } else if (line.find(kStatePrefix) != std::string::npos) {
            out->state = value_of(line).substr(0, SYSM_RADIUS_STATE_MAX);
        }
    }
}

// The no-answer cases differ by type. IGMP sends the fallback flag, 802.1X sends 2, and MAB sends
// 2 - fallback: 2 (no answer) without the "none" method, 1 (accept) with it. Status 2 is the
// program's exit code here and gives result 4, not result 2.
uint8_t sysm_radius_check_result(uint32_t type, uint32_t fallback, int status)
{
    switch (status) {
        case 0:
            return SYSM_RADIUS_ACCEPT;
        case 2:
            return SYSM_RADIUS_CHALLENGE;
        case kNoAnswerStatus:
        case PAL_SYSTEM_CALL_FAIL_ERROR:  // no child could be made: answered as no answer
            if (type == SYSM_AAA_LIST_IGMP) return static_cast<uint8_t>(fallback);
            if (type == SYSM_AAA_LIST_DOT1X) return SYSM_RADIUS_NO_ANSWER;
            return static_cast<uint8_t>(2 - fallback);
        case PAL_PROGRAM_START_ERROR:
        case PAL_PROGRAM_REFUSED:
            return static_cast<uint8_t>(fallback);
        default:  // any other exit status, or ended by a signal
            return SYSM_RADIUS_REJECT;
    }
}

std::string sysm_radius_mab_user(const uint8_t mac[6], const char *sep, uint8_t size, bool upper)
{
    char digits[13];
    snprintf(digits, sizeof digits, upper ? "%02X%02X%02X%02X%02X%02X" : "%02x%02x%02x%02x%02x%02x",
             mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    // At most two separator characters are copied into three zeroed bytes, so the text stays
    // terminated even when sep is not.
    char sep_text[3] = {};
    if (sep != nullptr) memcpy(sep_text, sep, strnlen(sep, 2));
    // Without a separator, size and upper have no effect: the name is the lower-case text with
    // hyphens that is also sent as Calling-Station-Id.
    if (sep_text[0] == '\0') {
        char calling[18];
        snprintf(calling, sizeof calling, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5]);
        return calling;
    }
    // MAC 00:1a:2b:3c:4d:5e with "-", size 4 and lower case gives "001a-2b3c-4d5e". No separator
    // follows the twelfth digit, and a size of 12 or more puts in none.
    size_t group = size == 0 ? 2 : size;
    std::string name;
    for (size_t i = 0; i < 12; i++) {
        if (name.size() >= 31) break;
        name += digits[i];
        if ((i + 1) % group == 0 && i + 1 < 12) {
            // A separator that would pass 31 characters ends the name. With size 1 and a
            // two-character separator, ten digits and their separators make 30, the eleventh digit
            // makes 31, and the name stops there.
            if (name.size() + strlen(sep_text) > 31) break;
            name += sep_text;
        }
    }
    return name;
}

void sysm_cpu_mac_text(char buf[20])
{
    buf[0] = '\0';
    char word[20] = "";
    if (file_read_token("/sys/rtk_hw_info/cpu_mac", word, sizeof word) != 0) return;
    size_t i = 0;
    // Stops at 19 characters to leave room for the terminator in the 20-byte buffer. A file that
    // cannot be read leaves the text empty, since buf[0] was cleared first.
    for (; word[i] != '\0' && !isspace(static_cast<unsigned char>(word[i])) && i < 19; i++)
        buf[i] =
            word[i] == ':' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(word[i])));
    buf[i] = '\0';
}

std::vector<std::string> sysm_radius_request_args(uint32_t type, uint32_t ifindex,
                                                  const uint8_t mac[6], uint32_t group,
                                                  const char *user, const char *eap_text,
                                                  const char *state, const char *sep, uint8_t size,
                                                  bool upper)
{
    std::string port = std::to_string(int(ifindex) - 5000);
    uint8_t a[4];
    std::string nas =
        sysm_mgmt_vlan_address(a) == 0 ? dotted(*reinterpret_cast<uint32_t *>(a)) : "";
    char host[65] = "";
    pal_hostname_get(host, sizeof host);
    char calling[18];
    snprintf(calling, sizeof calling, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    char called[20];
    // IGMP uses a configuration file of its own, the MAC in upper case without separators as the
    // user, and the multicast group's address as the password and Framed-IP-Address. It returns
    // before the CPU MAC is read, which it does not send.
    if (type == SYSM_AAA_LIST_IGMP) {
        char name[13];
        snprintf(name, sizeof name, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                 mac[4], mac[5]);
        return {"radiusclient",
                "-p",
                port,
                "-f",
                "/etc/radiusclient/radiusclient_igmp.conf",
                std::string("User-Name=") + name,
                "Password=" + dotted(group),
                "NAS-IP-Address=" + nas,
                "Framed-IP-Address=" + dotted(group),
                "NAS-Port-Type=5",
                "Service-Type=2",
                std::string("NAS-Identifier=") + host};
    }
    sysm_cpu_mac_text(called);
    if (type == SYSM_AAA_LIST_MAB) {
        // The password is the user name, as radiusclient takes it: among the arguments.
        std::string name = sysm_radius_mab_user(mac, sep, size, upper);
        return {"radiusclient",
                "-p",
                port,
                "User-Name=" + name,
                "Password=" + name,
                "NAS-IP-Address=" + nas,
                "NAS-Port-Type=15",
                std::string("NAS-Identifier=") + host,
                std::string("Called-Station-Id=") + called,
                std::string("Calling-Station-Id=") + calling};
    }
    std::vector<std::string> args = {"radiusclient",
                                     "-p",
                                     port,
                                     std::string("User-Name=") + (user != nullptr ? user : ""),
                                     "NAS-IP-Address=" + nas,
                                     "NAS-Port-Type=15",
                                     "Message-Authenticator=" + std::string(32, '0'),
                                     std::string("Called-Station-Id=") + called,
                                     std::string("Calling-Station-Id=") + calling};
    if (state != nullptr && state[0] != '\0') args.push_back(std::string("State=") + state);
    // A packet longer than one attribute is split over several arguments in order: 300 bytes are
    // 600 digits, sent as 506 and 94. An empty text adds no EAP-Message.
    std::string eap = eap_text != nullptr ? eap_text : "";
    for (size_t i = 0; i < eap.size(); i += SYSM_RADIUS_EAP_ARG_DIGITS)
        args.push_back("EAP-Message=" + eap.substr(i, SYSM_RADIUS_EAP_ARG_DIGITS));
    // Each argument counts with one following blank, and the last blank is taken off again. The
    // list holds at least the fixed arguments, so total - 1 cannot wrap. The empty list returned
    // here makes sysm_radius_request_start answer with a reject.
    size_t total = 0;
    for (const std::string &s : args) total += s.size() + 1;
    if (total - 1 > SYSM_RADIUS_ARGS_MAX) return {};
    return args;
}

int sysm_radius_request_start(uint32_t type, uint16_t vid, uint32_t ifindex, const uint8_t mac[6],
                              uint32_t group, const char *user, const char *eap_text,
                              const char *state, uint32_t fallback, const char *sep, uint8_t size,
                              bool upper)
{
    // The job and the argument list take copies of the strings, because
    // sysm_ifmd_recv_dot1x_auth_request frees its message as soon as this returns.
    auto *j = new job{type, vid, ifindex, {}, group, fallback, state != nullptr ? state : ""};
    memcpy(j->mac, mac, 6);
    lib_globals *g = sysm_lib_globals();
    std::vector<std::string> args = sysm_radius_request_args(type, ifindex, mac, group, user,
                                                             eap_text, state, sep, size, upper);
    if (args.empty() || g == nullptr) {
        zlog_warning(g, "Radius: %s-request arguments exceed %d characters: rejected",
                     sysm_aaa_request_type_name(type), int(SYSM_RADIUS_ARGS_MAX));
        // Nothing was counted or queued yet, so the job is answered and freed here instead of in
        // check_done.
        answer(*j, SYSM_RADIUS_REJECT, nullptr);
        delete j;
        return 0;
    }
    // IGMP reads nothing of the output; the others keep at most their lines' worth. The check
    // counts from now, so the limit holds while it waits to start.
    count(+1);
    start_enqueue(g, j, std::move(args),
                  type == SYSM_AAA_LIST_IGMP ? 1 : THREAD_PROGRAM_OUTPUT_DEFAULT);
    return 0;
}

int sysm_ifmd_send_igmp_auth_reply(uint16_t vid, uint32_t ifindex, const uint8_t mac[6],
                                   uint32_t group, uint8_t result)
{
    ifmd_conn *c = link();
    // An answer that finds the link missing or not ready is dropped, not stored for later.
    if (c == nullptr || !c->ready) return RESULT_ERROR;
    ifmd_msg_igmp_access m{};
    m.operation = IFMD_IGMP_ACCESS_ANSWER;
    m.ifindex = ifindex;
    memcpy(m.mac, mac, 6);
    m.group = group;
    m.result = result;
    m.vid = vid;
    return ifmd_send_igmp_access(c, &m);
}

void sysm_ifmd_send_mac_auth_reply(uint16_t vid, uint16_t assigned, uint32_t ifindex,
                                   const uint8_t mac[6], uint8_t result)
{
    ifmd_conn *c = link();
    if (c == nullptr || !c->ready) return;
    ifmd_msg_mac_auth m{};
    m.ifindex = ifindex;
    memcpy(m.mac, mac, 6);
    m.value1 = vid;
    m.value2 = assigned;
    m.bytes[0] = result;
    ifmd_send_mac_auth(c, &m);
}

// The message points at the caller's bytes and casts const away for its field types. In check_done
// they belong to a local record and in the refusal path to a message about to be freed, so the
// pointers hold good only during this call. An empty packet or State goes out as null.
void sysm_ifmd_send_dot1x_auth_reply(uint16_t vid, uint16_t assigned, uint32_t ifindex,
                                     const uint8_t mac[6], const uint8_t *eap, uint16_t eap_len,
                                     const char *state, uint8_t result)
{
    ifmd_conn *c = link();
    if (c == nullptr || !c->ready) return;
    ifmd_msg_dot1x_auth m{};
    m.value1 = vid;
    m.value2 = assigned;
    m.value3 = ifindex;
    m.value4 = result;
    memcpy(m.mac, mac, 6);
    m.attr = eap_len > 0 ? const_cast<uint8_t *>(eap) : nullptr;
    m.attr_len = eap_len;
    m.text3 = state != nullptr && state[0] != '\0' ? const_cast<char *>(state) : nullptr;
    ifmd_send_dot1x_auth(c, &m);
}

int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *r = static_cast<ifmd_msg_igmp_access *>(msg);
    if (r == nullptr || r->operation != IFMD_IGMP_ACCESS_REQUEST) return SYSM_FAILURE;
    // Without RADIUS in the IGMP list the answer is 0, a reject, and no program is started.
    if (!list_has_radius(SYSM_AAA_LIST_IGMP))
        return sysm_ifmd_send_igmp_auth_reply(r->vid, r->ifindex, r->mac, r->group, 0);
    uint32_t fallback = fallback_of(SYSM_AAA_LIST_IGMP);
    if (!busy())
        return sysm_radius_request_start(SYSM_AAA_LIST_IGMP, r->vid, r->ifindex, r->mac, r->group,
                                         nullptr, nullptr, nullptr, fallback, nullptr, 0, false);
    // IGMP has no busy result: at the limit the host gets the fallback flag, as it would if no
    // server answered. MAB and 802.1X send SYSM_RADIUS_BUSY instead.
    busy_warning();
    return sysm_ifmd_send_igmp_auth_reply(r->vid, r->ifindex, r->mac, r->group,
                                          static_cast<uint8_t>(fallback));
}

int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *r = static_cast<ifmd_msg_mac_auth *>(msg);
    if (r == nullptr) return 0;
    if (!list_has_radius(SYSM_AAA_LIST_MAB)) {
        sysm_ifmd_send_mac_auth_reply(r->value1, 0, r->ifindex, r->mac, SYSM_RADIUS_REJECT);
        return 0;
    }
    if (busy()) {
        busy_warning();
        sysm_ifmd_send_mac_auth_reply(r->value1, 0, r->ifindex, r->mac, SYSM_RADIUS_BUSY);
        return 0;
    }
    // The request packs its name format into bytes: 1 is the group size, 2 is 1 for upper case, 3
    // and 4 are the separator. A zero in byte 3 means no separator. In the reply, byte 0 is the
    // result.
    char sep[3] = {char(r->bytes[3]), char(r->bytes[4]), '\0'};
    return sysm_radius_request_start(SYSM_AAA_LIST_MAB, r->value1, r->ifindex, r->mac, 0, nullptr,
                                     nullptr, nullptr, fallback_of(SYSM_AAA_LIST_MAB), sep,
                                     r->bytes[1], r->bytes[2] == 1);
}

int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *r = static_cast<ifmd_msg_dot1x_auth *>(msg);
    if (r == nullptr) return 0;
    int rc = 0;
    // Both refusals return the request's own EAP packet and State. The list is asked again inside
    // to tell them apart: no RADIUS method is a reject, the limit reached is busy.
    if (!list_has_radius(SYSM_AAA_LIST_DOT1X) || busy()) {
        uint8_t result = SYSM_RADIUS_REJECT;
        if (list_has_radius(SYSM_AAA_LIST_DOT1X)) {
            busy_warning();
            result = SYSM_RADIUS_BUSY;
        }
        sysm_ifmd_send_dot1x_auth_reply(r->value1, 0, r->value3, r->mac, r->attr, r->attr_len,
                                        r->text3, result);
    } else {
        std::string hex;
        char two[3];
        for (uint16_t i = 0; r->attr != nullptr && i < r->attr_len; i++) {
            snprintf(two, sizeof two, "%02x", r->attr[i]);
            hex += two;
        }
        rc = sysm_radius_request_start(SYSM_AAA_LIST_DOT1X, r->value1, r->value3, r->mac, 0,
                                       r->text1, hex.c_str(), r->text3,
                                       fallback_of(SYSM_AAA_LIST_DOT1X), nullptr, 0, false);
    }
    // This callback owns the message's strings and frees them on both paths above. The pointers
    // are cleared so that a later release of the message cannot free them twice.
    free(r->text1);
    free(r->attr);
    free(r->text3);
    r->text1 = r->text3 = nullptr;
    r->attr = nullptr;
    return rc;
}

// May be called again while the page exists and then changes nothing. The anonymous mapping starts
// zeroed, so the counter begins at 0 without being set. ready is set last, after both pointers,
// because counter() trusts them once it is set.
int sysm_radius_children_create()
{
    sysm_aaa_master *m = sysm_hook.aaa_master_get();
    if (m == nullptr) return SYSM_API_MEMORY_ERROR;
    if (m->radius_children.ready != 0) return 0;
    void *c = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (c == MAP_FAILED) return SYSM_API_MEMORY_ERROR;
    void *mu = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Gives the counter's page back, so a failed create leaves nothing mapped and the record still
    // not ready.
    if (mu == MAP_FAILED) {
        munmap(c, 4);
        return SYSM_API_MEMORY_ERROR;
    }
    pthread_mutexattr_init(&m->radius_children.mutex_attr);
    pthread_mutexattr_setpshared(&m->radius_children.mutex_attr, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(static_cast<pthread_mutex_t *>(mu), &m->radius_children.mutex_attr);
    m->radius_children.counter = c;
    m->radius_children.mutex = mu;
    m->radius_children.ready = 1;
    return 0;
}

// Does nothing when no page exists. A check still running when the page goes is answered as usual;
// its count(-1) finds no counter and does nothing.
int sysm_radius_children_destroy()
{
    sysm_aaa_master *m = sysm_hook.aaa_master_get();
    if (m == nullptr || m->radius_children.ready == 0) return 0;
    if (munmap(m->radius_children.counter, 4) != 0) return SYSM_API_MEMORY_ERROR;
    m->radius_children.counter = nullptr;
    pthread_mutex_destroy(static_cast<pthread_mutex_t *>(m->radius_children.mutex));
    if (munmap(m->radius_children.mutex, sizeof(pthread_mutex_t)) != 0)
        return SYSM_API_MEMORY_ERROR;
    m->radius_children.mutex = nullptr;
    m->radius_children.ready = 0;
    return 0;
}

uint32_t sysm_radius_children_count()
{
    uint32_t *c = counter();
    return c != nullptr ? *c : 0;
}
