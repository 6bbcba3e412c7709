// NTP and SNTP commands: mode selection, servers and peers, keys, trusted keys, sync retry and
// counter resets; the debugging and show commands; the CLI_MODE_NTP running-configuration writer.
#include "sysmd/sysm_ntp_cli.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/base/str_format.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysm_secret.h"

// Turns command lines into changes to, or reports on, the one record that sysm_ntp_master_get
// returns, and writes that record back out as configuration lines. A command string in the table
// near the end names a handler; the handler checks that the record is in its mode, acts on it and
// answers through cli_say. NTP and SNTP share the record, so one cannot be enabled while the other
// is. Changes made here reach the daemon through the pal_ntp refresh calls, while statistics and
// peer status come from a query program whose output arrives later in a callback.
const char *const sysm_ntp_tally_legend =
    "Tally codes:\n"
    "space (reject)    discarded: unreachable, or failing the sanity checks\n"
    "x     (falsetick) discarded by the intersection algorithm as a falseticker\n"
    ".     (excess)    discarded: beyond the first ten of the candidate list\n"
    "-     (outlyer)   discarded by the clustering algorithm as an outlier\n"
    "+     (candidat)  included in the final selection set\n"
    "#     (selected)  selected for synchronization, but too distant\n"
    "*     (sys.peer)  the peer the system synchronizes to\n"
    "\n";

namespace {

// The answer around the program's output; a failed run (or one that ran out of time) prints
// nothing.
std::string query_text(pal_ntp_query kind, size_t entries, int status, const std::string &out)
{
    if (status != 0) return "";
    // Statistics get the legend even when the program printed nothing, whereas the peer list below
    // gets its header only when there is output and at least one server. With three servers and
    // some output, that text opens with "Total peers : 3".
    if (kind == pal_ntp_query::statistics) return std::string(sysm_ntp_tally_legend) + " " + out;
    std::string text;
    if (!out.empty() && entries != 0)
        text = "Total peers : " + std::to_string(entries) +
               "\n"
               "* - selected for sync, + -  peer mode(active),\n"
               "- - peer mode(passive), = - polled in client mode\n";
    return text + out;
}

// Runs the query program and answers around its output when it ends.
void query_show(cli_context *ctx, pal_ntp_query kind, size_t entries)
{
    // The callback may run after this function has returned, so kind and entries are captured by
    // value. The count shown is therefore the one at the time of the request, even if a server is
    // added or removed before the program ends.
    pal_ntp_query_submit(ctx, kind,
                         [kind, entries](cli_context *answer, int status, const std::string &out) {
                             // Said even when empty: a failed run's answer replaces the request's
                             // line.
                             cli_say(answer, query_text(kind, entries, status, out));
                         });
}

}  // namespace

// The 0 returned says only that the request was handed over. How the program ended is known in the
// callback alone, where a non-zero status turns into an empty answer.
int pal_ntp_ntpq_show(cli_context *ctx, const sysm_ntp_master &m)
{
    query_show(ctx, pal_ntp_query::statistics, m.servers.size());
    return 0;
}

int pal_ntp_statistics_show(cli_context *ctx, const sysm_ntp_master &m)
{
    // An empty server list is answered at once without asking for the query program.
    // pal_ntp_ntpq_show makes no such test itself, so calling it directly runs the query even with
    // nothing configured.
    if (m.servers.empty()) {
        cli_say(ctx, "No ntp/sntp servers configured\n");
        return 0;
    }
    return pal_ntp_ntpq_show(ctx, m);
}

// Tests the enabled flag but not the server list: with no servers the query is still made, and
// query_text then leaves out the header because entries is 0.
int pal_ntp_peer_status_show(cli_context *ctx, const sysm_ntp_master &m)
{
    if (!m.enabled) {
        cli_say(ctx, m.mode == SYSM_NTP_MODE_SNTP ? "SNTP is disabled\n" : "NTP is disabled\n");
        return 0;
    }
    query_show(ctx, pal_ntp_query::peer_status, m.servers.size());
    return 0;
}

namespace {

// Handler results. A refused command returns kFail, but a show command that merely has nothing to
// list, such as an empty key list, still returns kOk.
constexpr int kOk = 0;
constexpr int kFail = 1;

// The record can be null. enable, disable and mode_ok test for that; the other handlers
// dereference the result without a test because they have passed mode_ok first, so a new handler
// has to keep that order.
sysm_ntp_master *M()
{
    return sysm_ntp_master_get();
}

// argv holds the variable words of a command, not its fixed ones. For "show (ntp | sntp) peers"
// argv[0] is the word chosen, so its first letter tells the branches apart; for "ntp trusted-key
// <1-65534>" argv[0] is already the number, and this test has no meaning there.
bool is_ntp_branch(int argc, char **argv)
{
    return argc > 0 && argv[0][0] == 'n';
}

// The mode check every command starts with.
bool mode_ok(cli_context *ctx, uint32_t mode)
{
    sysm_ntp_master *m = M();
    // Compares the mode alone, not the enabled flag, so handlers that need a running service test
    // m->enabled as well. A true result also promises that the record exists. After a disable the
    // mode is SYSM_NTP_MODE_NONE, which makes the commands of both branches stop here.
    if (m != nullptr && m->mode == mode) return true;
    cli_say(ctx, mode == SYSM_NTP_MODE_NTP ? "NTP is disabled\n" : "SNTP is disabled\n");
    return false;
}

// A decimal value token: no sign, nothing after the digits.
bool value_parse(const char *text, uint32_t *out)
{
    // strtoul would accept a minus sign and wrap the value round, and would return 0 for an empty
    // string, so both are turned away before the call.
    if (text == nullptr || text[0] == '-' || text[0] == '\0') return false;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    // end must have reached the terminator: "12x" stops at the x and is refused. The upper bound
    // keeps the narrowing to 32 bits exact, so 4294967295 passes and, where unsigned long is 64
    // bits wide, 4294967296 does not. *out is left untouched on failure.
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = uint32_t(v);
    return true;
}

// A handler with its last arguments fixed: one command of several that share a body.
template <auto fn, auto... fixed>
int bound(cli_context *ctx, int argc, char **argv)
{
    // The fixed values are template arguments, so bound<server_add_cmd, SYSM_NTP_KIND_PEER, false>
    // is an ordinary function of (ctx, argc, argv) that calls server_add_cmd with those two values
    // appended. That lets it stand in the command table beside the handlers written out in full.
    return fn(ctx, argc, argv, fixed...);
}

// A refusal: prefix and text shown, the text logged at level; kFail.
int refuse(cli_context *ctx, const char *prefix, const std::string &text, int level = 3)
{
    cli_say(ctx, prefix + text);
    // The text goes through "%s" because it is finished text, not a format; a percent sign in it
    // must not be read as a conversion. The prefix is shown but not logged.
    sysm_ntp_log(level, "%s", text.c_str());
    return kFail;
}

// Switches the service on in the given mode. The order is lists, configuration, enabled flag,
// start request, so the daemon is not asked to start on a configuration that could not be written.
int enable(cli_context *ctx, uint32_t mode)
{
    sysm_ntp_master *m = M();
    if (m == nullptr) return kFail;
    const char *self = mode == SYSM_NTP_MODE_NTP ? "NTP" : "SNTP";
    const char *other = mode == SYSM_NTP_MODE_NTP ? "SNTP" : "NTP";
    uint32_t other_mode = mode == SYSM_NTP_MODE_NTP ? SYSM_NTP_MODE_SNTP : SYSM_NTP_MODE_NTP;
    // Refused before anything is changed, so the running mode keeps its settings. The user has to
    // disable the other mode first.
    if (m->mode == other_mode && m->enabled)
        return refuse(ctx, "", str_format("%s is already enabled\n", other), 6);
    // Kept so that a failed refresh can put the old mode back. From a disabled record, a failure
    // returns the mode to SYSM_NTP_MODE_NONE, and the commands that need this mode go on being
    // refused.
    uint32_t previous = m->mode;
    m->mode = mode;
    if (m->enabled) return refuse(ctx, "", str_format("%s is already enabled\n", self), 6);
    sysm_ntp_lists_create(m);
    // The refresh is given the record with its new mode already set, which is why the mode is
    // assigned before the outcome is known and has to be undone here.
    if (pal_ntp_refresh_config(m, 0) != 0) {
        m->mode = previous;
        m->enabled = 0;
        return kFail;
    }
    m->enabled = 1;
    pal_ntp_start_request();
    return kOk;
}

// Switches the service off if it is running in this very mode; a null record, another mode or a
// cleared enabled flag gets the "already disabled" answer.
int disable(cli_context *ctx, uint32_t mode)
{
    sysm_ntp_master *m = M();
    if (m != nullptr && m->mode == mode && m->enabled) {
        // The record is marked as off before the stop is submitted, so commands that arrive while
        // the daemon is still stopping already find the mode gone.
        m->mode = SYSM_NTP_MODE_NONE;
        m->enabled = 0;
        // The answer waits for the daemon's stop (in place where it cannot wait).
        return pal_ntp_daemon_stop_submit(ctx, [mode](int rc) {
            // The callback carries only the mode and looks the record up again, since it may run
            // after disable has returned. The lists are released only once the stop has succeeded.
            // After a failed stop the mode comes back and the lists stay, while enabled remains 0,
            // so enabling the same mode again takes the full start path.
            sysm_ntp_master *m = M();
            if (m != nullptr) {
                if (rc != 0)
                    m->mode = mode;
                else
                    sysm_ntp_lists_release(m);
            }
            return rc != 0 ? kFail : kOk;
        });
    }
    const char *text =
        mode == SYSM_NTP_MODE_NTP ? "NTP is already disabled\n" : "SNTP is already disabled\n";
    return refuse(ctx, "", text, 6);
}

int ntp_enable(cli_context *ctx, int, char **)
{
    return enable(ctx, SYSM_NTP_MODE_NTP);
}
int sntp_enable(cli_context *ctx, int, char **)
{
    return enable(ctx, SYSM_NTP_MODE_SNTP);
}
int no_ntp_enable(cli_context *ctx, int, char **)
{
    return disable(ctx, SYSM_NTP_MODE_NTP);
}
int no_sntp_enable(cli_context *ctx, int, char **)
{
    return disable(ctx, SYSM_NTP_MODE_SNTP);
}

// "ntp peer", "ntp server", "sntp server".
int server_add_cmd(cli_context *ctx, int argc, char **argv, uint32_t kind, bool sntp)
{
    if (!mode_ok(ctx, sntp ? SYSM_NTP_MODE_SNTP : SYSM_NTP_MODE_NTP)) return kFail;
    if (argc < 1) return kFail;
    const char *name = argv[0];
    // The form of the address is judged before any lookup is made, so a malformed name is answered
    // with its own message instead of a resolution failure.
    switch (sysm_host_address_validate(name)) {
        case 0:
            break;
        case SYSM_INVALID_IPV4_HOST:
            cli_say(ctx, "%% Invalid IPv4 server address.\n");
            return kFail;
        case SYSM_INVALID_IPV6_HOST:
            cli_say(ctx, "%% Invalid IPv6 server address.\n");
            return kFail;
        case SYSM_HOSTNAME_EXCEEDED_LENGTH:
            cli_say(ctx, "%% Error: Entered host name exceeds %d in length\n", 64);
            return kFail;
        case SYSM_LOCAL_IP_ADDRESS:
            cli_say(ctx, "%% IP Address of the local host is given.\n");
            return kFail;
        default:
            cli_say(ctx, "%% Invalid server address.\n");
            return kFail;
    }
    const char *proto = sntp ? "SNTP" : "NTP";
    // Shared by the two duplicate checks below. It captures by reference, which holds because it
    // is called only while this function is running.
    auto duplicate = [&] {
        cli_say(ctx, "%% Already an %s Server/Peer with this Entry exists\n", proto);
        if (kind == SYSM_NTP_KIND_PEER)
            sysm_ntp_log(3, "Already an NTP Server/Peer with this Entry already exists\n");
        else
            sysm_ntp_log(3, "Already an %s Server/Peer with this Entry exists\n", proto);
        return kFail;
    };
    // The result has three outcomes: a duplicate, a failed lookup for any other non-zero value, or
    // 0 to go on. The duplicate has to be picked out first, or it would be reported as a failed
    // resolution.
    int rc = sysm_ntp_host_resolve_check(name);
    if (rc == SYSM_NTP_DUPLICATE_ENTRY) return duplicate();
    if (rc != 0) {
        cli_say(ctx, "%% %s: Host name resolution failed\n", proto);
        sysm_ntp_log(3, "%s: Hostname resolution failed\n", proto);
        return kFail;
    }
    // A second duplicate check, made once the name is known to resolve. A name that passed the
    // first check can still be refused here.
    if (sysm_ntp_resolved_duplicate_check(name) == SYSM_NTP_DUPLICATE_ENTRY) return duplicate();

    // Values for options that were not given. A poll interval of 0 means that the user named none,
    // since the command strings offer 4 to 16; a missing key is SYSM_NTP_NO_KEY, which
    // config_lines later tests before it writes a key.
    uint32_t key = SYSM_NTP_NO_KEY, prefer = 0, iburst = 0, minpoll = 0, maxpoll = 0;
    for (int i = 1; i < argc; i++) {
        const char *t = argv[i];
        // Options are told apart by their first letters, and minpoll and maxpoll by their second.
        // A new option that starts with p, i or k would be taken for an existing one. The prefer
        // and iburst words are recognized for NTP only.
        if (!sntp && t[0] == 'p') {
            prefer = 2;
        } else if (!sntp && t[0] == 'i') {
            iburst = 2;
        } else if (t[0] == 'k' || (t[0] == 'm' && (t[1] == 'i' || t[1] == 'a'))) {
            const char *what = t[0] == 'k' ? "Key" : (t[1] == 'i' ? "minpoll" : "maxpoll");
            uint32_t *slot = t[0] == 'k' ? &key : (t[1] == 'i' ? &minpoll : &maxpoll);
            // The value is the word after the option. For "key 5 minpoll 6" the loop reads key at
            // i = 1, stores 5 from i = 2 and steps over it, then finds minpoll at i = 3. An option
            // at the very end with no value is refused before argv is read past its end.
            if (i + 1 >= argc || !value_parse(argv[i + 1], slot)) {
                cli_say(ctx, "%% Invalid %s value\n", what);
                return kFail;
            }
            i++;
        }
    }
    // The first change to the record; everything above only checks. The poll values are narrowed
    // to 16 bits here, which is ample for the 4 to 16 that the command strings offer.
    rc = sysm_ntp_server_add(kind, name, key, prefer, uint16_t(minpoll), uint16_t(maxpoll), iburst,
                             SYSM_NTP_SOURCE_CONFIG, 1);
    const char *what = kind == SYSM_NTP_KIND_PEER ? "peer" : "server";
    switch (rc) {
        case 0:
            if (kind == SYSM_NTP_KIND_PEER)
                sysm_ntp_log(6, "NTP peer added %s Successfully\n", name);
            else
                sysm_ntp_log(6, "Added %s %s Server Successfully\n", proto, name);
            return kOk;
        // mode_ok looked at the mode alone, so a record in the right mode that is not enabled is
        // reported by this result instead.
        case SYSM_NTP_DISABLED:
            return refuse(ctx, "% ", str_format("%s is disabled\n", proto));
        case SYSM_NTP_DUPLICATE_ENTRY:
            return refuse(ctx, "% ",
                          str_format("Already an %s Server/Peer with this Entry exists\n", proto));
        case SYSM_NTP_MAX_ENTITIES_REACHED:
            return refuse(ctx, "% ", "Max limit for the number of peer config reached\n");
        case SYSM_NTP_INVALID_POLL:
            return refuse(ctx, "% ", "ERROR: Maximum polling interval is less than minimum.\n");
        default:
            cli_say(ctx, "%% Error adding %s %s\n", what, name);
            sysm_ntp_log(3, "Error adding %s %s\n", what, name);
            // An unexpected failure is followed by a removal of the same kind and name, so that an
            // entry the add had already made does not stay behind.
            sysm_ntp_server_remove(kind, name, 1);
            return kFail;
    }
}

// Removal goes by kind and name. The option words that the "no" commands accept after the address
// are never read, so a line can be negated with its options still on it and the values need not
// match.
int server_remove_cmd(cli_context *ctx, int argc, char **argv, uint32_t kind, bool sntp)
{
    if (!mode_ok(ctx, sntp ? SYSM_NTP_MODE_SNTP : SYSM_NTP_MODE_NTP)) return kFail;
    if (argc < 1) return kFail;
    int rc = sysm_ntp_server_remove(kind, argv[0], 1);
    if (rc == SYSM_NTP_DISABLED) {
        cli_say(ctx, sntp ? "SNTP is disabled\n" : "NTP is disabled\n");
        sysm_ntp_log(3, sntp ? "SNTP is disabled\n" : "NTP is disabled\n");
        return kFail;
    }
    if (rc != 0) {
        if (kind == SYSM_NTP_KIND_PEER) {
            cli_say(ctx, "NTP: unrecognized peer\n");
            sysm_ntp_log(3, "NTP: Unrecognized peer\n");
        } else {
            cli_say(ctx, "%s: unrecognized server\n", sntp ? "SNTP" : "NTP");
            sysm_ntp_log(3, "%s unrecognized server\n", sntp ? "SNTP" : "NTP");
        }
        return kFail;
    }
    if (kind == SYSM_NTP_KIND_PEER)
        sysm_ntp_log(3, "NTP peer unset successfully\n");
    else
        sysm_ntp_log(6, "%s: removed server successfully\n", sntp ? "SNTP" : "NTP");
    return kOk;
}

// The handlers for the command table. The last flag picks SNTP, which changes the mode that is
// required, the options that are recognized and the wording of the messages.
constexpr auto ntp_peer = &bound<server_add_cmd, SYSM_NTP_KIND_PEER, false>;
constexpr auto ntp_server = &bound<server_add_cmd, SYSM_NTP_KIND_SERVER, false>;
constexpr auto sntp_server = &bound<server_add_cmd, SYSM_NTP_KIND_SERVER, true>;
constexpr auto no_ntp_peer = &bound<server_remove_cmd, SYSM_NTP_KIND_PEER, false>;
constexpr auto no_ntp_server = &bound<server_remove_cmd, SYSM_NTP_KIND_SERVER, false>;
constexpr auto no_sntp_server = &bound<server_remove_cmd, SYSM_NTP_KIND_SERVER, true>;

int ntp_authenticate(cli_context *ctx, int, char **)
{
    if (!mode_ok(ctx, SYSM_NTP_MODE_NTP)) return kFail;
    sysm_ntp_master *m = M();
    if (!m->enabled) return refuse(ctx, "", "NTP is disabled\n");
    if (m->authenticate) return refuse(ctx, "", "NTP Authentication is already enabled\n");
    // The flag is set before the refreshes because they are given the record to work from; if
    // either one fails it is cleared again, so the record does not claim authentication that the
    // daemon's files did not take.
    m->authenticate = 1;
    // Keys first, then the configuration. The || stops at the first failure, so the configuration
    // is not rewritten after the keys could not be.
    if (pal_ntp_refresh_keys(m) != 0 || pal_ntp_refresh_config(m, 1) != 0) {
        m->authenticate = 0;
        return refuse(ctx, "%", "NTP config error\n");
    }
    sysm_ntp_log(6, "NTP Authentication Set Successful\n");
    return kOk;
}

int no_ntp_authenticate(cli_context *ctx, int, char **)
{
    if (!mode_ok(ctx, SYSM_NTP_MODE_NTP)) return kFail;
    sysm_ntp_master *m = M();
    if (!m->enabled) {
        cli_say(ctx, "NTP is Disabled\n");
        sysm_ntp_log(3, "NTP is disabled\n");
        return kFail;
    }
    if (!m->authenticate) {
        cli_say(ctx, "NTP Authentication is already disabled \n");
        sysm_ntp_log(3, "NTP Authentication is already disabled\n");
        return kFail;
    }
    m->authenticate = 0;
    if (pal_ntp_refresh_keys(m) != 0 || pal_ntp_refresh_config(m, 1) != 0)
        return refuse(ctx, "%", "NTP config error\n");
    sysm_ntp_log(6, "NTP Authentication unset Successful\n");
    return kOk;
}

// The key number and text of the key commands; false after printing why not.
bool key_args(cli_context *ctx, int argc, char **argv, const char *what, uint32_t *number)
{
    if (argc < 1 || !value_parse(argv[0], number)) {
        cli_say(ctx, "%% Invalid %s value\n", what);
        return false;
    }
    // The length is checked when a text is present; commands that take only a number pass argc 1
    // and skip this. key_add depends on the limit, because its buffer holds SYSM_NTP_KEY_TEXT_MAX
    // characters and the terminator.
    if (argc >= 2 && strlen(argv[1]) > SYSM_NTP_KEY_TEXT_MAX) {
        cli_say(ctx, " String exceeded max length of (8)\n");
        return false;
    }
    return true;
}

// The NTP mode check and key_args of the key commands; false after printing why not.
bool key_command(cli_context *ctx, int argc, char **argv, const char *what, uint32_t *number)
{
    // The && keeps the order: in the wrong mode the arguments are not looked at, so the user gets
    // one message and not two.
    return mode_ok(ctx, SYSM_NTP_MODE_NTP) && key_args(ctx, argc, argv, what, number);
}

// A key command's failure: say shown and log logged at level 3, each a format of key n; kFail.
int key_fail(cli_context *ctx, const char *say, const char *log, long n)
{
    // Both strings are used as formats and must contain exactly one %ld to match n. A percent sign
    // that is to be shown is written "%%", unlike in refuse, whose text is already finished.
    cli_say(ctx, say, n);
    sysm_ntp_log(3, log, n);
    return kFail;
}

// The end of a key command whose change the daemon's files took (rc 0) or not: a failure as
// key_fail, a success logged at level 6.
int key_done(cli_context *ctx, int rc, long n, const char *failed_say, const char *failed_log,
             const char *done_log)
{
    if (rc != 0) return key_fail(ctx, failed_say, failed_log, n);
    sysm_ntp_log(6, done_log, n);
    return kOk;
}

// A key word reaches the daemon's key file: no blanks, '#' or quotes.
bool key_word_ok(cli_context *ctx, const char *word)
{
    // In an NTP key file blanks separate the fields and '#' starts a comment, so a word with
    // either would be read back as something other than what the user typed.
    if (!word_is_clean(word) || std::strpbrk(word, "#\"'") != nullptr) {
        cli_say(ctx, "%% Invalid MD5 string\n");
        return false;
    }
    return true;
}

// One body for both ways to give a key: seven says that the word is in scrambled form, as
// config_lines writes it. Either way the clear text is what gets stored.
int key_add(cli_context *ctx, int argc, char **argv, bool seven)
{
    uint32_t number = 0;
    if (!key_command(ctx, argc, argv, "Authentication key", &number) || argc < 2) return kFail;
    char clear[SYSM_NTP_KEY_TEXT_MAX + 1];
    if (seven) {
        // A word that does not unscramble ends the command with kFail and no message from here.
        if (sysm_secret_unscramble(argv[1], clear, sizeof clear) != 0) return kFail;
    } else {
        // Nothing is cut off, since key_args has already refused a text longer than the buffer can
        // take.
        snprintf(clear, sizeof clear, "%s", argv[1]);
    }
    // The check is made on the clear text, after unscrambling, because that is what is stored;
    // testing the scrambled word would say nothing about the characters in the real key.
    if (!key_word_ok(ctx, clear)) return kFail;
    long n = long(number);
    switch (sysm_ntp_authentication_key_add(number, clear)) {
        case 0:
            sysm_ntp_log(6, "NTP Authentication key %ld added successfully\n", n);
            return kOk;
        case SYSM_NTP_DISABLED:
            return refuse(ctx, "", "NTP is disabled\n");
        case SYSM_NTP_ERROR_KEY_EXISTS:
            return key_fail(ctx, "Authentication key %ld exists\n",
                            seven ? "NTP Authentication key %ld exists \n"
                                  : "NTP Authentication key %ld exists\n",
                            n);
        default:
            return key_fail(ctx, "Authentication key %ld addition failed\n",
                            seven ? "NTP key %ld addition failed\n"
                                  : "NTP Authentication key %ld addition failed\n",
                            n);
    }
}

constexpr auto ntp_key_add = &bound<key_add, false>;
constexpr auto ntp_key_add7 = &bound<key_add, true>;

// Deletes a key only when both its number and its text match. The text is compared with the stored
// clear form, so the user has to type the clear word and not the scrambled one shown by "show ntp
// authentication-keys".
int no_ntp_key(cli_context *ctx, int argc, char **argv)
{
    uint32_t number = 0;
    if (!key_command(ctx, argc, argv, "Authentication key", &number) || argc < 2) return kFail;
    sysm_ntp_master *m = M();
    if (!m->enabled) return refuse(ctx, "", "NTP is disabled\n");
    auto it = m->keys.begin();
    while (it != m->keys.end() && !(it->number == number && it->text == argv[1])) ++it;
    // With key 5 stored as "abc", asking to delete 5 with "abd" ends here and changes nothing.
    if (it == m->keys.end()) return refuse(ctx, "", "Config entry not present\n");
    m->keys.erase(it);
    // The number is withdrawn from the trusted list too, so that no trusted key is left without an
    // authentication key, which is the rule ntp_trusted enforces on adding. The result is not
    // looked at because the key may never have been trusted.
    sysm_ntp_trusted_key_remove(number);
    return key_done(ctx, pal_ntp_refresh_keys(m), long(number),
                    "Authentication key %ld is not configured\n",
                    "NTP Authentication key %ld is not configured\n",
                    "NTP Authentication key %ld is deleted successfully\n");
}

int ntp_trusted(cli_context *ctx, int argc, char **argv)
{
    uint32_t number = 0;
    if (!key_command(ctx, argc, argv, "Trusted key", &number)) return kFail;
    sysm_ntp_master *m = M();
    long n = long(number);
    if (!m->enabled) return refuse(ctx, "", "NTP is disabled\n");
    // A number can be trusted only once its key exists. This is why config_lines writes the
    // authentication keys ahead of the trusted ones: read back in that order, each trusted key
    // finds its key in place.
    if (!sysm_ntp_authentication_key_exists(m, number))
        return refuse(ctx, "", "No corresponding authentication key configured\n");
    // Keeps the numbers in the list unique. The insertion below would not, as it steps past equal
    // entries and would put a second copy after the first.
    if (sysm_ntp_trusted_key_exists(m, number)) {
        sysm_ntp_log(7, "Trusted key exists\n");
        sysm_ntp_log(3, "NTP Trusted key %ld already exists\n", n);
        cli_say(ctx, "%%Trusted key %ld exists\n", n);
        return kFail;
    }
    // Stops at the first entry that sorts after the new number, so the list stays in the order of
    // sysm_ntp_key_compare without a separate sort. If that order is ascending, 5 added to 3, 7
    // goes between them; into an empty list it goes at the end.
    auto at = m->trusted.begin();
    while (at != m->trusted.end() && sysm_ntp_key_compare(*at, number) <= 0) ++at;
    m->trusted.insert(at, number);
    return key_done(ctx, pal_ntp_refresh_config(m, 1), n, "%%Trusted key %ld addition failed\n",
                    "NTP Trusted key %ld addition failed\n",
                    "NTP Trusted key %ld added successfully\n");
}

int no_ntp_trusted(cli_context *ctx, int argc, char **argv)
{
    uint32_t number = 0;
    if (!key_command(ctx, argc, argv, "Trusted key", &number)) return kFail;
    long n = long(number);
    // The library call does the enabled test and the removal itself, so its result is what tells a
    // disabled service, a configuration error and a missing entry apart.
    switch (sysm_ntp_trusted_key_remove(number)) {
        case 0:
            sysm_ntp_log(3, "NTP Trusted key %ld removed successfully\n", n);
            return kOk;
        case SYSM_NTP_ERROR_CONFIG:
            return key_fail(ctx, "%%Trusted key %ld removal error\n",
                            "NTP Trusted key %ld removal error\n", n);
        case SYSM_NTP_DISABLED:
            return refuse(ctx, "", "NTP is disabled\n");
        default:
            cli_say(ctx, "No such entry present\n");
            sysm_ntp_log(3, "No such Trusted key entry present\n");
            return kFail;
    }
}

int sync_retry(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    // Results other than the two named here, including 0, count as success and are answered
    // without text.
    switch (sysm_ntp_sync_retry()) {
        case SYSM_NTP_ALREADY_DISABLED:
            cli_say(ctx, ntp ? "NTP is already disabled\n" : "SNTP is already disabled\n");
            return kFail;
        case SYSM_NTP_ERROR_CONFIG:
            cli_say(ctx, ntp ? "%%NTP config error\n" : "%%SNTP config error\n");
            return kFail;
        default:
            return kOk;
    }
}

int clear_statistics(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    // The last word names the group of counters, for example "io" in "clear ntp statistics io".
    // With argc 1 the last word would be the ntp or sntp choice itself, hence the test.
    pal_ntp_counters_reset(argc > 1 ? argv[argc - 1] : "");
    return kOk;
}

// ---- debugging and show commands ----

int debug_ntp(cli_context *ctx, int argc, char **argv)
{
    if (!mode_ok(ctx, is_ntp_branch(argc, argv) ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP))
        return kFail;
    // Only this one bit is set, and no_debug_ntp clears only this one, so other bits in debug keep
    // their state.
    M()->debug |= SYSM_NTP_DEBUG;
    return kOk;
}

int no_debug_ntp(cli_context *ctx, int argc, char **argv)
{
    if (!mode_ok(ctx, is_ntp_branch(argc, argv) ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP))
        return kFail;
    M()->debug &= ~SYSM_NTP_DEBUG;
    return kOk;
}

int show_debug(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    // The SNTP branch reads "sntp debugging ..." like its logging-status line.
    if (!ntp) cli_say(ctx, "s");
    // The same text serves both branches: after the "s" said above, SNTP reads "sntp debugging
    // enabled". The text therefore has to start with lower-case "ntp".
    cli_say(ctx, (M()->debug & SYSM_NTP_DEBUG) ? "ntp debugging enabled \n"
                                               : "ntp debugging disabled \n");
    return kOk;
}

// Mode check and the enabled test of the show commands: false when done.
bool show_ready(cli_context *ctx, uint32_t mode, int *rc)
{
    if (!mode_ok(ctx, mode)) {
        *rc = kFail;
        return false;
    }
    // A wrong mode is a failure, but a service that is merely switched off is a valid thing to
    // show, so it is said and the result is kOk. In both cases the caller returns *rc at once;
    // when true is returned *rc is not written.
    if (!M()->enabled) {
        cli_say(ctx, "NTP is disabled\n");
        *rc = kOk;
        return false;
    }
    return true;
}

int show_auth_status(cli_context *ctx, int, char **)
{
    int rc = kOk;
    if (!show_ready(ctx, SYSM_NTP_MODE_NTP, &rc)) return rc;
    cli_say(ctx, M()->authenticate ? "Authentication enabled\n" : "Authentication disabled\n");
    return kOk;
}

// An NTP show of one of the key lists: the show_ready checks, then none said when the list is
// empty, else print(list).
template <class List, class Print>
int show_key_list(cli_context *ctx, List sysm_ntp_master::*list, const char *none, Print &&print)
{
    int rc = kOk;
    if (!show_ready(ctx, SYSM_NTP_MODE_NTP, &rc)) return rc;
    // list is a pointer to a member, so one body serves both the keys and the trusted numbers. The
    // reference is to the live list in the record, and print must not change it. print is never
    // called with an empty list, so it may write its heading without a test.
    const List &items = M()->*list;
    if (items.empty()) {
        cli_say(ctx, "%s", none);
        return kOk;
    }
    print(items);
    return kOk;
}

int show_auth_keys(cli_context *ctx, int, char **)
{
    return show_key_list(
        ctx, &sysm_ntp_master::keys, "No Authentication key configured\n", [&](const auto &keys) {
            const std::string dashes(26, '-');
            cli_say(ctx, "%s\n Auth Key\tMD5 String\n%s\n", dashes.c_str(), dashes.c_str());
            for (const sysm_ntp_auth_key &k : keys) {
                // The stored text is clear, so it is scrambled before it is shown. A key that
                // cannot be scrambled is left out of the table; its clear text is not printed
                // instead.
                char seven[SYSM_NTP_KEY_TEXT_MAX + 1];
                if (sysm_secret_scramble(k.text.c_str(), seven, sizeof seven) == 0)
                    cli_say(ctx, "%d\t\t%s\n", int(k.number), seven);
            }
        });
}

int show_trusted(cli_context *ctx, int, char **)
{
    return show_key_list(
        ctx, &sysm_ntp_master::trusted, "No Trusted key configured\n", [&](const auto &trusted) {
            cli_say(ctx, "Trusted Keys:\n");
            // Eight numbers to a line: the break comes before the items at i = 8, 16 and so on.
            // The i > 0 test keeps item 0 from starting with an empty line, since 0 % 8 is 0 as
            // well.
            for (size_t i = 0; i < trusted.size(); i++)
                cli_say(ctx, (i > 0 && i % 8 == 0) ? "\n%d  " : "%d  ", int(trusted[i]));
        });
}

int show_peers(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    sysm_ntp_master *m = M();
    if (!m->enabled) {
        cli_say(ctx, m->mode == SYSM_NTP_MODE_SNTP ? "SNTP is disabled\n" : "NTP is disabled\n");
        return kOk;
    }
    if (m->servers.empty()) return kOk;
    const std::string dashes(59, '-');
    cli_say(ctx, "%s\n%-40s%s\n%s\n", dashes.c_str(), "Peer IP Address", "Serv/Peer",
            dashes.c_str());
    for (const sysm_ntp_server &s : m->servers) {
        // The kind is tested first, so a peer reads "Peer (configured)" whatever its source. The
        // source matters only for servers, where anything other than SYSM_NTP_SOURCE_CONFIG is
        // shown as learned through DHCP.
        const char *what = s.kind == SYSM_NTP_KIND_PEER         ? "Peer (configured)"
                           : s.source == SYSM_NTP_SOURCE_CONFIG ? "Server (configured)"
                                                                : "Server (dhcp configured)";
        cli_say(ctx, "%-40s%s\n", s.name.c_str(), what);
    }
    return kOk;
}

int show_logging(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    // Put before the text chosen below, so "NTP logging enabled" becomes "SNTP logging enabled".
    // The same holds for the disabled message.
    if (!ntp) cli_say(ctx, "S");
    sysm_ntp_master *m = M();
    if (!m->enabled)
        cli_say(ctx, "NTP is disabled\n");
    else
        cli_say(ctx, m->logging ? "NTP logging enabled\n" : "NTP logging disabled\n");
    return kOk;
}

// The branch comes as a fixed argument because the two statistics commands are separate strings
// without an (ntp | sntp) choice, which leaves no word in argv for is_ntp_branch to look at.
int show_statistics(cli_context *ctx, int argc, char **argv, bool ntp)
{
    (void)argc;
    (void)argv;
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    pal_ntp_statistics_show(ctx, *M());
    return kOk;
}
constexpr auto show_ntp_statistics = &bound<show_statistics, true>;
constexpr auto show_sntp_statistics = &bound<show_statistics, false>;

int show_peer_status(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    pal_ntp_peer_status_show(ctx, *M());
    return kOk;
}

// The NTP lines of the configuration. writer: the CLI_MODE_NTP form; else "show running-config
// (ntp | sntp) (|all)" with its differences.
void config_lines(cfgbuf *b, const sysm_ntp_master &m, bool writer, bool all)
{
    // The scrambled form goes into the output, followed by a 7, which is the line that key7_cmd
    // reads back through key_add.
    auto key7 = [](const sysm_ntp_auth_key &k) {
        char seven[SYSM_NTP_KEY_TEXT_MAX + 1] = "";
        sysm_secret_scramble(k.text.c_str(), seven, sizeof seven);
        return std::string(seven);
    };
    auto polls = [&](const sysm_ntp_server &s) {
        // The writer and the plain show leave out the defaults of 4 and 6; the "all" form leaves
        // out only values that are 0. For a server with minpoll 4 and maxpoll 10, the first gives
        // "maxpoll 10 " and the second "minpoll 4 maxpoll 10 ".
        if (writer || !all) {
            if (s.minpoll != 4) cfgbuf_printf(b, "minpoll %lu ", (unsigned long)s.minpoll);
            if (s.maxpoll != 6) cfgbuf_printf(b, "maxpoll %lu ", (unsigned long)s.maxpoll);
        } else {
            if (s.minpoll != 0) cfgbuf_printf(b, "minpoll %lu ", (unsigned long)s.minpoll);
            if (s.maxpoll != 0) cfgbuf_printf(b, "maxpoll %lu ", (unsigned long)s.maxpoll);
        }
    };
    // The plain show does not print the enable line; the writer and the "all" form do, and only
    // while the service is enabled.
    bool enable_line = m.enabled && (writer || all);
    // The order of the lines matters when they are read back. Enabling comes first because the
    // other commands need the mode, and keys come before trusted keys because ntp_trusted refuses
    // a number that has no key. In SYSM_NTP_MODE_NONE nothing is written at all.
    if (m.mode == SYSM_NTP_MODE_NTP) {
        if (enable_line) cfgbuf_printf(b, "ntp enable\n");
        if (m.authenticate == 1) cfgbuf_printf(b, "ntp authenticate\n");
        if (!writer && m.logging == 1) cfgbuf_printf(b, "ntp logging\n");
        for (const sysm_ntp_auth_key &k : m.keys) {
            cfgbuf_printf(b, "ntp authentication-key ");
            cfgbuf_printf(b, "%lu ", (unsigned long)k.number);
            cfgbuf_printf(b, "md5 %s 7\n", key7(k).c_str());
        }
        for (uint32_t t : m.trusted) cfgbuf_printf(b, "ntp trusted-key %lu\n", (unsigned long)t);
        for (const sysm_ntp_server &s : m.servers) {
            // A server learned through DHCP is written behind a "!", which sets it apart from the
            // lines the user configured. The writer puts no blank after the mark and the show form
            // puts one.
            bool learned = s.source == SYSM_NTP_SOURCE_DHCP;
            cfgbuf_printf(b, "%s", learned ? (writer ? "!ntp " : "! ntp ") : "ntp ");
            cfgbuf_printf(b, "%s", s.kind == SYSM_NTP_KIND_SERVER ? "server " : "peer ");
            cfgbuf_printf(b, "%s ", s.name.c_str());
            if (s.prefer) cfgbuf_printf(b, "prefer ");
            if (s.iburst) cfgbuf_printf(b, "iburst ");
            polls(s);
            // Both arms end the line. The pieces before them end in a blank, so any mix of options
            // can follow the name without further separators.
            if (s.key != SYSM_NTP_NO_KEY)
                cfgbuf_printf(b, "key %lu\n", (unsigned long)s.key);
            else
                cfgbuf_printf(b, "\n");
        }
    } else if (m.mode == SYSM_NTP_MODE_SNTP) {
        if (enable_line) cfgbuf_printf(b, "sntp enable\n");
        // SNTP lines carry only the name and the poll intervals, in keeping with server_add_cmd,
        // which does not recognize prefer or iburst in this mode.
        for (const sysm_ntp_server &s : m.servers) {
            bool learned = s.source == SYSM_NTP_SOURCE_DHCP;
            cfgbuf_printf(b, "%s", learned ? (writer ? "!sntp " : "! sntp ") : "sntp ");
            if (s.kind == SYSM_NTP_KIND_SERVER) cfgbuf_printf(b, "server ");
            cfgbuf_printf(b, "%s ", s.name.c_str());
            polls(s);
            cfgbuf_printf(b, "\n");
        }
    }
}

int show_running_ntp(cli_context *ctx, int argc, char **argv)
{
    bool ntp = is_ntp_branch(argc, argv);
    if (!mode_ok(ctx, ntp ? SYSM_NTP_MODE_NTP : SYSM_NTP_MODE_SNTP)) return kFail;
    // The word "all" is optional, so argc is 1 without it; the last word must not be tested then,
    // because it would be the ntp or sntp choice.
    bool all = argc > 1 && argv[argc - 1][0] == 'a';
    cfgbuf *b = cfgbuf_new(nullptr);
    config_lines(b, *M(), false, all);
    // Without an output function the text is simply dropped. The buffer belongs to this call, so
    // it is destroyed on either path and ctx->cfgbuf is not touched.
    if (ctx != nullptr && ctx->out != nullptr) cfgbuf_flush(b, ctx->out, ctx->out_arg);
    cfgbuf_destroy(b);
    return kOk;
}

// ---- command table ----

const char *const hNo = "Negate a command or set its defaults";
const char *const hNtp = "Configure NTP";
const char *const hSntp = "Configure SNTP";
const char *const hShow = "Show running system information";
const char *const hNtpProto = "Network time protocol";
const char *const hSntpProto = "Simple network time protocol";

// These macros expand to several strings separated by commas, in the order in which the words
// stand in the command strings. Adding an option to a command means adding its help at the same
// place here, and a second string if it takes a value.
#define PEER_OPTS                                                                                 \
    "Preferred Server", "Keyid to be used while communicating to this server",                    \
        "Value of keyid 1-65534", "Minimum interval to poll a server",                            \
        "Poll interval in secs to a power of 2 [default 4]", "Maximum interval to poll a server", \
        "Poll interval in secs to a power of 2 [default 6]"
#define POLL_OPTS                                                                             \
    "Minimum interval to poll a server", "Poll interval in secs to a power of 2 [default 4]", \
        "Maximum interval to poll a server", "Poll interval in secs to a power of 2 [default 6]"
#define PEER_ADDR "NTP Peer address", "IP address of peer", "IPv6 address of peer", "Name of peer"
#define SERVER_ADDR \
    "NTP server address", "IP address of server", "IPv6 address of server", "Name of server"
#define KEY_HELP                                                                 \
    hNtp, "NTP authentication key", "Authentication key number (range 1-65534)", \
        "Use md5 authentication scheme", "MD5 string (Max Size 8)"

// The help arrays run in step with the words of their command, one string for each word,
// alternative or value, and end in nullptr. "ntp enable" has two words and two strings; the "no"
// form puts hNo in front.
const char *const kNtpEnableHelp[] = {hNtp, "Enable NTP", nullptr};
const char *const kNoNtpEnableHelp[] = {hNo, hNtp, "Enable NTP", nullptr};
const char *const kSntpEnableHelp[] = {hSntp, "Enable SNTP", nullptr};
const char *const kNoSntpEnableHelp[] = {hNo, hSntp, "Enable SNTP", nullptr};
const char *const kAuthHelp[] = {hNtp, "Enable/Disable authentication", nullptr};
const char *const kNoAuthHelp[] = {hNo, hNtp, "Enable/Disable authentication", nullptr};
const char *const kKeyHelp[] = {KEY_HELP, nullptr};
const char *const kKey7Help[] = {KEY_HELP, "encrpytion 7", nullptr};
const char *const kNoKeyHelp[] = {hNo, KEY_HELP, nullptr};
const char *const kTrustedHelp[] = {hNtp, "NTP trusted-key", "Key number", nullptr};
const char *const kNoTrustedHelp[] = {hNo, hNtp, "NTP trusted-key", "Key number", nullptr};
const char *const kPeerHelp[] = {hNtp, PEER_ADDR, PEER_OPTS, nullptr};
const char *const kNoPeerHelp[] = {hNo, hNtp, PEER_ADDR, PEER_OPTS, nullptr};
// The iburst text stands before PEER_OPTS because iburst is the first option in the "ntp server"
// string. "ntp peer" has no iburst and uses PEER_OPTS alone.
const char *const kServerHelp[] = {hNtp, SERVER_ADDR, "iburst for faster clock synchronization",
                                   PEER_OPTS, nullptr};
const char *const kNoServerHelp[] = {hNo, hNtp, SERVER_ADDR, PEER_OPTS, nullptr};
const char *const kSntpServerHelp[] = {hNtp, SERVER_ADDR, POLL_OPTS, nullptr};
const char *const kNoSntpServerHelp[] = {hNo, hNtp, SERVER_ADDR, POLL_OPTS, nullptr};
const char *const kSyncHelp[] = {hNtp, hSntp, "Retry synchronization with configured servers",
                                 nullptr};
const char *const kClearHelp[] = {"clear  Reset functions",
                                  "Network Time Protocol",
                                  "Clear NTP Statistics",
                                  "Clear SNTP Statistics",
                                  "Clear per-peer statistics counter of all peers",
                                  "Clear input-output statistics",
                                  "Clear counters maintained by the local NTP",
                                  "Clear statistics counters related to memory code",
                                  nullptr};
const char *const kDebugHelp[] = {"Debugging functions (see also 'undebug')", hNtp, hSntp, nullptr};
const char *const kNoDebugHelp[] = {hNo, "Debugging functions (see also 'undebug')", hNtp, hSntp,
                                    nullptr};
const char *const kShowDebugHelp[] = {hShow, "debug info",
                                      "Debugging functions (see also 'undebug')",
                                      "Debugging functions (see also 'undebug')", nullptr};
const char *const kShowRunHelp[] = {hShow,
                                    "Current Operating configuration",
                                    "Show ntp information",
                                    "Show stnp information",
                                    "Show all NTP running configuration",
                                    nullptr};
const char *const kShowLoggingHelp[] = {hShow, hNtpProto, hSntpProto, "Display NTP logging status",
                                        nullptr};
const char *const kShowAuthStatusHelp[] = {hShow, hNtpProto, "NTP Authentication Status", nullptr};
const char *const kShowAuthKeysHelp[] = {hShow, hNtpProto, "Display authentication keys", nullptr};
const char *const kShowTrustedHelp[] = {hShow, hNtpProto, "display trusted-keys", nullptr};
const char *const kShowPeersHelp[] = {hShow, hNtpProto, hSntpProto, "Show all the peers", nullptr};
const char *const kShowNtpStatsHelp[] = {hShow, hNtpProto, "Show statistics", nullptr};
const char *const kShowSntpStatsHelp[] = {hShow, hSntpProto, "Show statistics", nullptr};
const char *const kShowPeerStatusHelp[] = {hShow, hNtpProto, hSntpProto,
                                           "Show the status for all the server/peers", nullptr};

// Each entry ties a command string to its handler and help and defines the object that
// sysm_ntp_cli_install registers by address. A string and its handler have to agree on the
// variable words, since handlers read argv by position.
CLI_CMD(ntp_enable_cmd, "ntp enable", ntp_enable, kNtpEnableHelp);
CLI_CMD(no_ntp_enable_cmd, "no ntp enable", no_ntp_enable, kNoNtpEnableHelp);
CLI_CMD(sntp_enable_cmd, "sntp enable", sntp_enable, kSntpEnableHelp);
CLI_CMD(no_sntp_enable_cmd, "no sntp enable", no_sntp_enable, kNoSntpEnableHelp);
CLI_CMD(auth_cmd, "ntp authenticate", ntp_authenticate, kAuthHelp);
CLI_CMD(no_auth_cmd, "no ntp authenticate", no_ntp_authenticate, kNoAuthHelp);
CLI_CMD(key_cmd, "ntp authentication-key <1-65534> md5 WORD", ntp_key_add, kKeyHelp);
// Differs from the command above by a fixed 7 at the end, which does not count as an argument.
// Both forms give the handler the number and the word, so a handler of its own is needed to tell
// that the word is scrambled.
CLI_CMD(key7_cmd, "ntp authentication-key <1-65534> md5 WORD 7", ntp_key_add7, kKey7Help);
CLI_CMD(no_key_cmd, "no ntp authentication-key <1-65534> md5 WORD", no_ntp_key, kNoKeyHelp);
CLI_CMD(trusted_cmd, "ntp trusted-key <1-65534>", ntp_trusted, kTrustedHelp);
CLI_CMD(no_trusted_cmd, "no ntp trusted-key <1-65534>", no_ntp_trusted, kNoTrustedHelp);
CLI_CMD(peer_cmd,
        "ntp peer(A.B.C.D | X:X::X:X | HOSTNAME)({prefer|key <1-65534>|minpoll <4-16>|maxpoll "
        "<4-16>}|)",
        ntp_peer, kPeerHelp);
CLI_CMD(no_peer_cmd,
        "no ntp peer(A.B.C.D | X:X::X:X | HOSTNAME)({prefer|key <1-65534>|minpoll <4-16>|maxpoll "
        "<4-16>}|)",
        no_ntp_peer, kNoPeerHelp);
CLI_CMD(server_cmd,
        "ntp server(A.B.C.D | X:X::X:X | HOSTNAME)({iburst|prefer|key <1-65534>|minpoll "
        "<4-16>|maxpoll <4-16>}|)",
        ntp_server, kServerHelp);
CLI_CMD(
    no_server_cmd,
    "no ntp server (A.B.C.D | X:X::X:X | HOSTNAME)({prefer|key <1-65534>|minpoll <4-16>|maxpoll "
    "<4-16>}|)",
    no_ntp_server, kNoServerHelp);
CLI_CMD(sntp_server_cmd,
        "sntp server(A.B.C.D | X:X::X:X | HOSTNAME)({minpoll <4-16>|maxpoll <4-16>}|)", sntp_server,
        kSntpServerHelp);
CLI_CMD(no_sntp_server_cmd,
        "no sntp server (A.B.C.D | X:X::X:X | HOSTNAME)({minpoll <4-16>|maxpoll <4-16>}|)",
        no_sntp_server, kNoSntpServerHelp);
CLI_CMD(sync_cmd, "(ntp | sntp) sync-retry", sync_retry, kSyncHelp);
CLI_CMD(clear_cmd, "clear (ntp | sntp) statistics (all-peers | io | local | memory)",
        clear_statistics, kClearHelp);
CLI_CMD(debug_cmd, "debug (ntp | sntp)", debug_ntp, kDebugHelp);
CLI_CMD(no_debug_cmd, "no debug (ntp | sntp)", no_debug_ntp, kNoDebugHelp);
CLI_CMD(show_debug_cmd, "show debug (ntp | sntp)", show_debug, kShowDebugHelp);
CLI_CMD(show_run_cmd, "show running-config (ntp | sntp) (|all)", show_running_ntp, kShowRunHelp);
CLI_CMD(show_logging_cmd, "show (ntp | sntp) logging-status", show_logging, kShowLoggingHelp);
CLI_CMD(show_auth_status_cmd, "show ntp authentication-status", show_auth_status,
        kShowAuthStatusHelp);
CLI_CMD(show_auth_keys_cmd, "show ntp authentication-keys", show_auth_keys, kShowAuthKeysHelp);
CLI_CMD(show_trusted_cmd, "show ntp trusted-keys", show_trusted, kShowTrustedHelp);
CLI_CMD(show_peers_cmd, "show (ntp | sntp) peers", show_peers, kShowPeersHelp);
CLI_CMD(show_ntp_stats_cmd, "show ntp statistics", show_ntp_statistics, kShowNtpStatsHelp);
CLI_CMD(show_sntp_stats_cmd, "show sntp statistics", show_sntp_statistics, kShowSntpStatsHelp);
CLI_CMD(show_peer_status_cmd, "show (ntp|sntp) peer-status", show_peer_status, kShowPeerStatusHelp);

}  // namespace

// Registers the commands by mode and privilege: settings in CONFIG_MODE, show and maintenance
// commands in EXEC_MODE, debugging in a mode of its own. A command defined above but left out of
// these lists is not put into the tree.
void sysm_ntp_cli_install(cli_tree *tree)
{
    cli_module_bitmap none{};
    auto conf = [&](cli_command_def *d, uint16_t attr = 0) {
        cli_install_command_modules(tree, CONFIG_MODE, none, CLI_PRIV_NORMAL, attr, d);
    };
    for (cli_command_def *d :
         {&ntp_enable_cmd, &no_ntp_enable_cmd, &sntp_enable_cmd, &no_sntp_enable_cmd, &auth_cmd,
          &no_auth_cmd, &key_cmd, &no_key_cmd, &trusted_cmd, &no_trusted_cmd, &peer_cmd,
          &no_peer_cmd, &server_cmd, &no_server_cmd, &sntp_server_cmd, &no_sntp_server_cmd})
        conf(d);
    // Installed apart from the loop only for its attribute. It has to stay installed although
    // hidden, because config_lines writes the keys in this form and they are read back through it.
    conf(&key7_cmd, CLI_ATTR_HIDDEN);
    for (cli_command_def *d : {&sync_cmd, &clear_cmd})
        cli_install_command_modules(tree, EXEC_MODE, none, CLI_PRIV_INTERNAL, 0, d);
    for (cli_command_def *d : {&debug_cmd, &no_debug_cmd})
        cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, d);
    for (cli_command_def *d : {&show_debug_cmd, &show_logging_cmd, &show_auth_status_cmd,
                               &show_auth_keys_cmd, &show_trusted_cmd, &show_peers_cmd,
                               &show_ntp_stats_cmd, &show_sntp_stats_cmd, &show_peer_status_cmd})
        cli_install_command_modules(tree, EXEC_MODE, none, CLI_PRIV_NORMAL, 0, d);
    // The same definition is installed twice, in EXEC_MODE at the enable privilege and in
    // CONFIG_MODE at the normal one, so the running configuration can be shown from both.
    cli_install_command_modules(tree, EXEC_MODE, none, CLI_PRIV_ENABLE, 0, &show_run_cmd);
    cli_install_command_modules(tree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 0, &show_run_cmd);
}

// Writes the NTP or SNTP part of the configuration into the context's buffer. It returns 0 in each
// case, also when there is no context or record and nothing is written.
int sysm_ntp_config_write(cli_context *ctx)
{
    sysm_ntp_master *m = sysm_ntp_master_get();
    if (ctx == nullptr || m == nullptr) return 0;
    // Records who owns the buffer. It stays null when the caller supplied one, and then the buffer
    // is left alive at the end; otherwise it points to the buffer made here.
    cfgbuf *own = nullptr;
    if (ctx->cfgbuf == nullptr)
        ctx->cfgbuf = own = cfgbuf_new(nullptr);
    else
        cfgbuf_new(ctx->cfgbuf);
    config_lines(ctx->cfgbuf, *m, true, false);
    // With no output function the text stays in ctx->cfgbuf, where a caller that brought its own
    // buffer can still pick it up.
    if (ctx->out != nullptr) cfgbuf_flush(ctx->cfgbuf, ctx->out, ctx->out_arg);
    if (own != nullptr) {
        cfgbuf_destroy(own);
        // The pointer is cleared with the buffer it named; left in place, it would make the next
        // call take a destroyed buffer for one supplied by the caller.
        ctx->cfgbuf = nullptr;
    }
    return 0;
}
