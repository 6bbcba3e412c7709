// The RADIUS server commands: the host forms parsed into a server request, the RADIUS client
// files rewritten when a method list uses the server, the result through the RADIUS printer;
// "show radius-server" in its forms; "debug radius" and its show, "show running-config radius",
// the RADIUS block of the running configuration and the result printer of the RADIUS commands.
#include "sysmd/aaa/sysm_radius_cli.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/str_format.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/pal_radius.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// The server and group hooks take a method as the kind of list; this value selects the RADIUS ones
// in the calls below.
constexpr uint32_t kKindRadius = SYSM_AAA_METHOD_RADIUS;

// Off as well when the client's record does not exist, so the logging paths need no test for it.
bool debug_on()
{
    sysm_radius_client *r = sysm_radius_client_get();
    return r != nullptr && (r->debug & 1) != 0;
}

// The text counterpart of sysm_radius_log, which takes a number. Both stay silent unless RADIUS
// debugging is on.
void radius_log(int level, const char *format, const char *arg)
{
    if (!debug_on()) return;
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, level, format, arg);
}

// A decimal number without sign or trailing characters, at most max; -1 otherwise.
int32_t number_word(const char *w, long max)
{
    // The first character must be a digit because strtol itself would accept blanks and a sign:
    // "+5" and " 5" give -1, and so does "5s" by the test on the end.
    if (w == nullptr || *w < '0' || *w > '9') return -1;
    char *end = nullptr;
    long v = strtol(w, &end, 10);
    if (*end != '\0' || v < 0 || v > max) return -1;
    return static_cast<int32_t>(v);
}

// The "7" form as printed by "show running-config radius" carries quotes: they are not part of
// the key.
const char *key_word(char *w, bool encrypted)
{
    // Works in place: the closing quote is overwritten in the argument and the result points one
    // past the opening one. The result lives as long as argv. A clear key keeps its quotes, as
    // they may belong to it.
    size_t n = strlen(w);
    if (encrypted && n >= 2 && w[0] == '"' && w[n - 1] == '"') {
        w[n - 1] = '\0';
        return w + 1;
    }
    return w;
}

// -1 marks a number the command did not give, which keeps it apart from 0: 0 is a value in the add
// form and the removal mark in sysm_radius_cli_no_host_attr. host and key are borrowed from argv,
// so a request must not outlive its command.
sysm_aaa_server_request request_new(const char *host)
{
    sysm_aaa_server_request rq{};
    rq.host = host;
    rq.timeout = rq.auth_port = rq.acct_port = rq.retransmit = rq.further_number = -1;
    return rq;
}

// Rewrites the RADIUS client files when a method list uses the server: the code to report.
int files_after(int rc, uint32_t mask, const char *failure)
{
    // Outside 2 to 254 the files are left alone and rc is passed through. Callers that get the
    // mask through a pointer start it at 0, so a hook that fails without setting it ends here with
    // its own error.
    if (mask < 2 || mask > 254) return rc;
    if (sysm_radius_client_files_refresh(sysm_radius_client_get(), sysm_hook.aaa_master_get()) == 0)
        return rc;
    // The service error replaces rc, even a 0: the change to the server list has already been made
    // and is not taken back, but the client files do not show it.
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS, "%s", failure);
    return SYSM_RADIUS_SERVICE_ERROR;
}

// The host of a removal: validated only when no configured server has exactly that text, so a
// server whose address has since become local can still be removed.
int removal_host_check(const char *host)
{
    list *servers = sysm_hook.aaa_server_list_get(kKindRadius);
    if (servers != nullptr && sysm_hook.aaa_server_find(servers, host) != nullptr) return 0;
    return sysm_host_address_validate(host);
}

int debug_radius(cli_context *, int, char **)
{
    if (sysm_radius_client *r = sysm_radius_client_get()) r->debug = 1;
    return 0;
}

int no_debug_radius(cli_context *, int, char **)
{
    sysm_radius_debug_reset();
    return 0;
}

// A missing record is shown as off.
int show_debug_radius(cli_context *ctx, int, char **)
{
    sysm_radius_client *r = sysm_radius_client_get();
    cli_say(ctx, "radius debug is %s\n", r != nullptr && r->debug == 1 ? "on" : "off");
    return 0;
}

int show_running_radius(cli_context *ctx, int, char **)
{
    return sysm_radius_show_running_config(ctx);
}

const char *const kShowRunHelp[] = {"Show running system information",
                                    "Show running system information",
                                    "Display radius configuration", nullptr};
const char *const kShowDebugHelp[] = {"Show running system information", "Show debug information",
                                      "Displays radius configuration", nullptr};
const char *const kDebugHelp[] = {"Debugging functions (see also 'undebug')", "Radius-client",
                                  nullptr};
const char *const kNoDebugHelp[] = {"Negate a command or set its defaults",
                                    "Debugging functions (see also 'undebug')", "Radius-client",
                                    nullptr};

cli_command_def show_run_cmd = {
    "show running-config radius", show_running_radius, kShowRunHelp, 0, 0, {}, 0, 0};
cli_command_def show_debug_cmd = {
    "show debug radius", show_debug_radius, kShowDebugHelp, 0, 0, {}, 0, 0};
cli_command_def debug_cmd = {"debug radius", debug_radius, kDebugHelp, 0, 0, {}, 0, 0};
cli_command_def no_debug_cmd = {"no debug radius", no_debug_radius, kNoDebugHelp, 0, 0, {}, 0, 0};

// The RADIUS commands' texts (the two length texts take their limit as argument).
constexpr cli_error_row kErrors[] = {
    {-37997, "% Invalid argument.\n"},
    {-37989, "% Failed to allocate memory.\n"},
    {-37896, "% Failed to perform the operation.\n"},
    {-37885,
     "% Can not remove the only active authentication server.\nPlease reset the authentication "
     "priority list before deleting the host!\n"},
    {-37883,
     "% Error: No RADIUS key for the host specified. Global RADIUS key is not \nset either. "
     "RADIUS needs at least one of them to be set.\n"},
    {-37882, "% Error: RADIUS Global key is not set\n"},
    {-37881,
     "% Error: Can not unset global key. One or more hosts are not \nconfigured with host keys "
     "and are using RADIUS global key.\n"},
    {-37880, "% Error: The key provided does not match with the configured key.\n"},
    {-37879, "% Please, configure radius-server without access-mode option first\n"},
    {-37864, "% Server not found.\n"},
    {-37852, "% Error: Timeout is not set for this host\n"},
    {-37851, "% Error: Entered port doesn't match with the configured auth-port\n"},
    {-37850, "% Error: Auth-port is not set for this host\n"},
    {-37849, "% Error: Acct-port is not set for this host\n"},
    {-37811, "% Error: Server with the same configuration already exists\n"},
    {-37809, "% Error: RADIUS host key is not set\n"},
    {-37797, "% Host deletion was denied because host is the last in the group in use.\n"},
    {-37795, "% warning: One or more hosts doesn't have key configured\n"},
    {-37794, "% Error: Maximum number of RADIUS servers already configured\n"},
    {-37787, "% Error: The key provided is not valid\n"},
    {-37786, "% Error: Key decryption failed\n"},
    {-37587, "% Invalid server address.\n"},
    {-37586, "% Invalid IPv4 server address.\n"},
    {-37585, "% Invalid IPv6 server address.\n"},
    {-37559, "% IP Address of the local host is given.\n"},
};

}  // namespace

// Collects the words into a request, checks address and key, adds the server, then brings the
// client files up to date. Nothing is changed before aaa_server_add, so an error in a word leaves
// the configuration as it was. The command tree's forms fix the order of the options, but the loop
// takes them in any order.
int sysm_radius_cli_host(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return sysm_radius_cli_return(ctx, SYSM_API_INVALID_ARG_ERROR);
    sysm_aaa_server_request rq = request_new(argv[0]);
    for (int i = 1; i < argc;) {
        const char *w = argv[i];
        if (strncmp(w, "key", 3) == 0 && i + 2 < argc) {
            bool encrypted = strcmp(argv[i + 1], "7") == 0;
            rq.key = key_word(argv[i + 2], encrypted);
            rq.key_encrypted = encrypted ? 1 : 0;
            // An encrypted key is checked at once, so its error is reported ahead of a bad port
            // later in the line or a bad address. A clear key waits for the check after the
            // address.
            if (encrypted) {
                int rc = sysm_radius_key_check(rq.key, 1);
                if (rc != 0) return sysm_radius_cli_return(ctx, rc);
            }
            i += 3;
        } else if (strcmp(w, "auth-port") == 0 || strcmp(w, "acct-port") == 0 ||
                   strcmp(w, "retransmit") == 0 || strcmp(w, "timeout") == 0) {
            bool timeout = strcmp(w, "timeout") == 0;
            // A missing value arrives as null and gives -1, the same as a bad number. The timeout
            // must lie between 1 and 1000; the other three accept 0 as well.
            int32_t v =
                number_word(i + 1 < argc ? argv[i + 1] : nullptr, timeout ? 1000 : 2147483647L);
            if (v < 0 || (timeout && v < 1)) {
                // Printed here because the message names the option, which a result code could not
                // carry. 1 is the same failure value that sysm_radius_cli_return gives after an
                // error.
                cli_say(ctx, "%% Invalid %s value\n", w);
                return 1;
            }
            if (strcmp(w, "auth-port") == 0) rq.auth_port = v;
            if (strcmp(w, "acct-port") == 0) rq.acct_port = v;
            if (strcmp(w, "retransmit") == 0) rq.retransmit = v;
            if (timeout) rq.timeout = v;
            i += 2;
        } else if (strcmp(w, "access-mode") == 0) {
            if (i + 1 < argc && strcmp(argv[i + 1], "igmp") == 0) {
                rq.access_mode = 1;
                i += 2;
            } else {
                // Without "igmp" behind it only this word is skipped, so the next one is still
                // looked at as an option.
                i += 1;
            }
        } else {
            i++;
        }
    }
    if (debug_on()) {
        lib_globals *g = sysm_lib_globals();
        zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_DEBUGGING,
                    "RADIUS client: Adding server Host=%s key=%s Authentication Port=%d "
                    "Accounting Port=%d Timeout=%d",
                    rq.host, rq.key != nullptr ? "********" : "\n", rq.auth_port, rq.acct_port,
                    rq.timeout);
    }
    int rc = sysm_host_address_validate(rq.host);
    // The address error wins over the key error when both are wrong.
    if (rc != 0) return sysm_radius_cli_return(ctx, rc);
    if (rq.key != nullptr && (rc = sysm_radius_key_check(rq.key, rq.key_encrypted)) != 0)
        return sysm_radius_cli_return(ctx, rc);
    // Filled by the add and read by files_after, which decides from it whether the client files
    // need rewriting.
    uint32_t mask = 0;
    rc = sysm_hook.aaa_server_add(rq, kKindRadius, &mask);
    rc = files_after(rc, mask, "Radius Client:Failed to add server");
    return sysm_radius_cli_return(ctx, rc);
}

// Removes a whole server. Removing one setting of a server, or its access mode, goes through
// sysm_radius_cli_no_host_attr.
int sysm_radius_cli_no_host(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return sysm_radius_cli_return(ctx, SYSM_API_INVALID_ARG_ERROR);
    radius_log(ZLOG_DEBUGGING, "RADIUS Client: Deleting the RADIUS server %s", argv[0]);
    int rc = removal_host_check(argv[0]);
    if (rc != 0) return sysm_radius_cli_return(ctx, rc);
    int result = sysm_hook.aaa_server_delete(argv[0], kKindRadius);
    // One return value carries two meanings: negative is an error code, anything else is the mask
    // for files_after. The mask must therefore not be passed on as a result.
    if (result < 0) return sysm_radius_cli_return(ctx, result);
    rc = files_after(0, static_cast<uint32_t>(result), "Radius Client:Failed to Delete server");
    return sysm_radius_cli_return(ctx, rc);
}

// Builds the same request as the add form, but here a field that is set names a setting to remove.
// "no radius-server host H timeout retransmit" gives timeout 0 and retransmit 0, and the ports
// stay at -1, not mentioned.
int sysm_radius_cli_no_host_attr(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return sysm_radius_cli_return(ctx, SYSM_API_INVALID_ARG_ERROR);
    radius_log(ZLOG_DEBUGGING, "RADIUS Client: Deleting the key data of RADIUS server %s", argv[0]);
    sysm_aaa_server_request rq = request_new(argv[0]);
    for (int i = 1; i < argc;) {
        const char *w = argv[i];
        // auth-port is the one port that comes with its number, as its removal syntax in kOptions
        // demands; acct-port, timeout and retransmit stand alone and advance by one word.
        if (strcmp(w, "auth-port") == 0) {
            int32_t v = number_word(i + 1 < argc ? argv[i + 1] : nullptr, 2147483647L);
            if (v < 0) {
                cli_say(ctx, "%% Invalid %s value\n", w);
                return 1;
            }
            rq.auth_port = v;
            i += 2;
        } else if (strcmp(w, "acct-port") == 0) {
            // 0 stands for "remove this setting"; -1 would mean that the option was not given.
            rq.acct_port = 0;
            i++;
        } else if (strcmp(w, "timeout") == 0) {
            rq.timeout = 0;
            i++;
        } else if (strcmp(w, "retransmit") == 0) {
            rq.retransmit = 0;
            i++;
        } else if (strncmp(w, "key", 3) == 0 && i + 2 < argc) {
            bool encrypted = strcmp(argv[i + 1], "7") == 0;
            rq.key = key_word(argv[i + 2], encrypted);
            rq.key_encrypted = encrypted ? 1 : 0;
            i += 3;
        } else if (strcmp(w, "access-mode") == 0 && i + 1 < argc &&
                   strcmp(argv[i + 1], "igmp") == 0) {
            rq.access_mode = 1;
            i += 2;
        } else {
            i++;
        }
    }
    int rc = removal_host_check(rq.host);
    // An address that fails the check ends the command before the list is touched.
    if (rc != 0) return sysm_radius_cli_return(ctx, rc);
    uint32_t mask = 0;
    rc = sysm_hook.aaa_server_attr_remove(rq, kKindRadius, &mask);
    rc = files_after(rc, mask, "Radius Client:Failed to Delete server");
    return sysm_radius_cli_return(ctx, rc);
}

namespace {

// The key is shown as a fixed mask, so neither its text nor its length appears. A missing list
// counts as 0 servers.
void global_and_total(cli_context *ctx, const list *servers)
{
    sysm_radius_client *r = sysm_radius_client_get();
    if (r != nullptr && r->key != nullptr) cli_say(ctx, "Global RADIUS shared secret: ********\n");
    cli_say(ctx, "\nTotal number of servers:%d\n\n", servers != nullptr ? servers->count : 0);
}

void group_members(cli_context *ctx, const sysm_aaa_group *grp, bool colon)
{
    // The group named "radius" stands for the whole server list, so its members are not listed one
    // by one.
    if (strcmp(grp->name, "radius") == 0) {
        cli_say(ctx, "\t\tserver: all configured radius servers \n");
        return;
    }
    for (list_node *n = grp->servers != nullptr ? grp->servers->head : nullptr; n != nullptr;
         n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        cli_say(ctx, colon ? "\t\tserver %s:\n" : "\t\tserver %s\n", s->host);
        // A port of 0 is left out here, while the server listings print it. The timeout is printed
        // without such a test.
        if (s->auth_port != 0) cli_say(ctx, "\t\tauth_port is %-5d\n", s->auth_port);
        if (s->acct_port != 0) cli_say(ctx, "\t\tacct_port is %-5d\n", s->acct_port);
        cli_say(ctx, "\t\ttimeout is %-4d\n", s->timeout);
        if (s->key != nullptr) cli_say(ctx, "\t\tkey is %s\n", "********");
        cli_say(ctx, "\n");
    }
}

// "show radius-server groups [GROUP]": false when the named group does not exist.
bool show_groups(cli_context *ctx, const char *name)
{
    list *groups = sysm_hook.aaa_group_list_get(kKindRadius);
    // "all" is taken as the word for the full listing before any lookup, so a group of that name
    // cannot be shown alone.
    if (strcmp(name, "all") == 0) {
        for (list_node *n = groups != nullptr ? groups->head : nullptr; n != nullptr; n = n->next) {
            auto *grp = static_cast<sysm_aaa_group *>(n->data);
            cli_say(ctx, "\tgroup %s:\n", grp->name);
            group_members(ctx, grp, true);
        }
        return true;
    }
    list_node *gn = groups != nullptr ? sysm_hook.aaa_group_find(groups, name) : nullptr;
    // The false return makes sysm_radius_show go on and look for a host with the name of its first
    // word.
    if (gn == nullptr) {
        cli_say(ctx, "No such group exists.\n");
        return false;
    }
    auto *grp = static_cast<sysm_aaa_group *>(gn->data);
    cli_say(ctx, "\tgroup %s:\n", grp->name);
    group_members(ctx, grp, false);
    cli_say(ctx, "\n");
    return true;
}

// Prints the first server whose host text equals the word exactly, so another spelling of the same
// address is not found. Retries come before the timeout here, the other way round from the full
// list.
void show_host(cli_context *ctx, const list *servers, const char *host)
{
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        if (strcmp(s->host, host) != 0) continue;
        cli_say(ctx, "\n\t\t%s:\n", s->host);
        cli_say(ctx, "\t\t  available for authentication on port:%-5d\n", s->auth_port);
        cli_say(ctx, "\t\t  available for accounting on port:%-5d\n", s->acct_port);
        if (s->key != nullptr) cli_say(ctx, "\t\t  RADIUS shared secret:********\n");
        cli_say(ctx, "\t\t  retries:%-4d\n", s->retransmit);
        cli_say(ctx, "\t\t  timeout:%-4d\n", s->timeout);
        return;
    }
    cli_say(ctx, "No such host exists.\n");
}

}  // namespace

int sysm_radius_show(cli_context *ctx, int argc, char **argv)
{
    list *servers = sysm_hook.aaa_server_list_get(kKindRadius);
    uint32_t count = servers != nullptr ? servers->count : 0;
    if (argc == 0) {
        global_and_total(ctx, servers);
        // Also guards the loop below: a missing list counts as 0, so servers is not null past this
        // line.
        if (count == 0) return 0;
        cli_say(ctx, "Following RADIUS servers are configured: \n");
        for (list_node *n = servers->head; n != nullptr; n = n->next) {
            auto *s = static_cast<sysm_aaa_server *>(n->data);
            cli_say(ctx, "\n\t\t%s:\n", s->host);
            cli_say(ctx, "\t\t  available for authentication on port:%-5d\n", s->auth_port);
            cli_say(ctx, "\t\t  available for accounting on port:%-5d\n", s->acct_port);
            cli_say(ctx, "\t\t  timeout:%-4d\n", s->timeout);
            cli_say(ctx, "\t\t  retries:%-4d\n", s->retransmit);
            if (s->key != nullptr) cli_say(ctx, "\t\t  RADIUS shared secret:********\n");
        }
        return 0;
    }
    // With no servers configured this prints the totals, then falls through to show_host, which
    // looks for a host called "sorted" and normally ends with "No such host exists."
    if (strcmp(argv[0], "sorted") == 0) {
        global_and_total(ctx, servers);
        if (count > 0) {
            cli_say(ctx, "Following RADIUS servers are configured: \n");
            return sysm_radius_cli_return(ctx, sysm_hook.aaa_server_show_sorted(ctx, kKindRadius));
        }
    } else if (strcmp(argv[0], "groups") == 0) {
        // A bare "groups" means all groups. For an unknown group the output has two lines, first
        // that no such group exists and then the result of looking for a host called "groups".
        if (show_groups(ctx, argc > 1 ? argv[1] : "all")) return 0;
    }
    // A word, or a form above that found nothing: the host of that name.
    show_host(ctx, servers, argv[0]);
    return 0;
}

namespace {

// The option words of the host commands, in their fixed order, with their help texts.
struct option_syntax {
    const char *add;  // in the add forms
    const char *del;  // in the removal forms
    // One text for each word of the syntax, in order. "key ((0 WORD) | (7 WORD))" has five words
    // and kKeyHelp five texts, and "acct-port" in the removal form has one. Changing a syntax
    // string means changing its help list too.
    std::vector<const char *> add_help;
    std::vector<const char *> del_help;
};

const char *const hKey = "Specify the global shared key";
const char *const hAuth = "RADIUS server's port for authentication";
const char *const hAcct = "RADIUS server's port for accounting";
const char *const hPort = "Port number";
const char *const hTimeout = "Specify the RADIUS server timeout(default : 5 seconds)";
const char *const hRetransmit = "Global RADIUS server retransmit count";
const std::vector<const char *> kKeyHelp = {hKey, "To specify shared key in clear-text form",
                                            "RADIUS shared secret(clear text) (Max Size 63)",
                                            "To specify shared key in encrypted form",
                                            "The global shared key (encrypted-text) (Max Size 63)"};

// The position matters: host_forms numbers the options by index, takes 0 to 3 by subset and
// appends 4, retransmit, itself. A new or moved entry needs the loops there changed as well.
const option_syntax kOptions[5] = {
    {"key ((0 WORD) | (7 WORD))", "key ((0 WORD) | (7 WORD))", kKeyHelp, kKeyHelp},
    {"auth-port <0-65535>", "auth-port <0-65535>", {hAuth, hPort}, {hAuth, hPort}},
    {"acct-port <0-65535>", "acct-port", {hAcct, hPort}, {hAcct}},
    {"timeout <1-60>",
     "timeout",
     {hTimeout, "RADIUS server timeout period in seconds"},
     {hTimeout}},
    {"retransmit <1-100>", "retransmit", {hRetransmit, hRetransmit}, {hRetransmit}},
};

const char *const hNo = "Negate a command or set its defaults";
const std::vector<const char *> kHostHelp = {
    "RADIUS server configuration", "Specify a RADIUS server", "IPv4 address of the RADIUS server",
    "Host name or DNS name of the RADIUS server"};
const char *const hAccessMode = "Set the requests the RADIUS server serves";
const char *const hIgmp = "IGMP host authentication only";

// One generated command: its string and help array live as long as the process.
struct generated_command {
    std::string str;
    std::vector<const char *> help;
    // Holds bare pointers into str and help above, so neither may change once this is set.
    cli_command_def def;
};

// Held for the process's life (the tree points into them).
std::vector<generated_command *> *generated = new std::vector<generated_command *>;

// Builds the command on the heap, so its string and help array keep their addresses while the
// generated list grows. A copy inside the vector would move and leave the tree with dangling
// pointers.
generated_command *generate(const std::string &str, const std::vector<const char *> &help,
                            cli_handler_fn fn)
{
    auto *g = new generated_command{str, help, {}};
    // The terminator goes in before help.data() is taken, because push_back may move the array.
    g->help.push_back(nullptr);
    g->def = {g->str.c_str(), fn, g->help.data(), 0, 0, {}, 0, 0};
    generated->push_back(g);
    return g;
}

// The 16 chains of options: each subset of the first four followed by retransmit, every prefix
// of a chain accepted, so together any options in their order. The add forms may stop after the
// host; the removal forms need their first option.
void host_forms(bool removal, cli_handler_fn fn, std::vector<generated_command *> &out)
{
    for (unsigned subset = 0; subset < 16; subset++) {
        std::vector<int> chain;
        // The bits of subset choose among key, auth-port, acct-port and timeout. Subset 0 leaves
        // retransmit alone; subset 9 gives key, timeout, retransmit.
        for (int o = 0; o < 4; o++)
            if (subset & (1u << o)) chain.push_back(o);
        chain.push_back(4);
        std::string tail;
        // Built from the last option backwards, each step wrapping what follows it. For timeout
        // and retransmit the add form becomes "(|(timeout <1-60> (|(retransmit <1-100>))))", and
        // the removal form "(timeout (|(retransmit)))".
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const char *word = removal ? kOptions[*it].del : kOptions[*it].add;
            // True in the last round, which handles the chain's first option. In a removal that
            // one loses its empty alternative, because the plain "no radius-server host" is a
            // command of its own that deletes the server.
            bool first = it + 1 == chain.rend();
            // The next group follows a closing bracket directly, a word or a range after a blank.
            const char *gap = word[strlen(word) - 1] == ')' ? "" : " ";
            std::string inner = std::string(word) + (tail.empty() ? "" : gap + tail);
            tail = removal && first ? "(" + inner + ")" : "(|(" + inner + "))";
        }
        std::vector<const char *> help;
        if (removal) help.push_back(hNo);
        help.insert(help.end(), kHostHelp.begin(), kHostHelp.end());
        // Forwards this time: the help texts must follow the words in the order they appear in the
        // finished string.
        for (int o : chain) {
            const auto &h = removal ? kOptions[o].del_help : kOptions[o].add_help;
            help.insert(help.end(), h.begin(), h.end());
        }
        std::string str =
            std::string(removal ? "no " : "") + "radius-server host (A.B.C.D | HOSTNAME)" + tail;
        out.push_back(generate(str, help, fn));
    }
}

const char *const kShowHelp[] = {"Show running system information",
                                 "Specify a RADIUS server",
                                 "DNS name or IP address",
                                 "Show RADIUS server group configuration information",
                                 "RADIUS server group name (Max Size 127)",
                                 "Show RADIUS servers sorted by name",
                                 nullptr};
cli_command_def show_cmd = {"show radius-server ((WORD) | (groups (GROUP|)|) | (sorted))",
                            sysm_radius_show,
                            kShowHelp,
                            0,
                            0,
                            {},
                            0,
                            0};

}  // namespace

// Puts the host commands into configuration mode and the show command into exec mode.
void sysm_radius_cli_install(cli_tree *tree)
{
    // The command strings are made once per process: 16 add forms, 16 removal forms, two for the
    // access mode and the plain removal, 35 together. A second tree is given the same ones, so the
    // list does not grow.
    if (generated->empty()) {
        std::vector<generated_command *> forms;
        host_forms(false, sysm_radius_cli_host, forms);
        std::vector<const char *> help = kHostHelp;
        help.push_back(hAccessMode);
        help.push_back(hIgmp);
        generate("radius-server host (A.B.C.D | HOSTNAME)(access-mode igmp)", help,
                 sysm_radius_cli_host);
        std::vector<const char *> no_help = {hNo};
        no_help.insert(no_help.end(), kHostHelp.begin(), kHostHelp.end());
        generate("no radius-server host (A.B.C.D | HOSTNAME)", no_help, sysm_radius_cli_no_host);
        host_forms(true, sysm_radius_cli_no_host_attr, forms);
        // Appended after the forms above were made. generate copies the list it is given, so the
        // plain removal keeps its shorter help.
        no_help.push_back(hAccessMode);
        no_help.push_back(hIgmp);
        generate("no radius-server host (A.B.C.D| HOSTNAME)(access-mode igmp)", no_help,
                 sysm_radius_cli_no_host_attr);
    }
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    for (generated_command *g : *generated)
        cli_install_command_modules(tree, CONFIG_MODE, own, CLI_PRIV_NORMAL, 0, &g->def);
    cli_install_command_modules(tree, EXEC_MODE, own, CLI_PRIV_NORMAL, 0, &show_cmd);
}

uint32_t sysm_radius_cli_form_count()
{
    // 0 before the first install and 35 after it, whatever number of trees were filled.
    return static_cast<uint32_t>(generated->size());
}

// Writes one server through out, in pieces that together make complete lines. Settings at their
// default are left out. The show form quotes the key and leaves out the access mode; the config
// form is the one meant to be read back as commands.
void sysm_radius_server_print(const sysm_config_piece_fn &out, const sysm_aaa_server *s,
                              sysm_radius_line_form form)
{
    bool config = form == sysm_radius_line_form::config;
    bool keyed = s->key != nullptr;
    // A server with nothing to add gets the short line. A key rules this out even if it cannot be
    // written below.
    if (s->auth_port == SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT &&
        s->acct_port == SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT &&
        s->timeout == SYSM_AAA_TIMEOUT_DEFAULT && s->retransmit == 0 && !keyed) {
        out(str_format("radius-server host %s\n", s->host));
    } else {
        out(str_format("radius-server host %s", s->host));
        std::string key;
        // A key that cannot be turned into its long form is left out, and the rest of the line is
        // still written. Quotes appear in the show form; key_word takes them off when such a line
        // is typed in again.
        if (keyed && sysm_config_secret_long_form(s->key, &key))
            out(str_format(config ? " key 7 %s" : " key 7 \"%s\"", key.c_str()));
        if (s->auth_port != SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT)
            out(str_format(" auth-port %d", int(s->auth_port)));
        // A keyed server on the default authentication port carries its accounting port on a
        // second line (both replay to the same server).
        if (config && keyed && s->auth_port == SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT &&
            s->acct_port != SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT)
            out(str_format("\nradius-server host %s", s->host));
        // After the split above, this and the options below land on the second line. A keyed
        // server H on the default auth-port with accounting port 2000 and timeout 10 becomes
        // "radius-server host H key 7 K" and "radius-server host H acct-port 2000 timeout 10".
        if (s->acct_port != SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT)
            out(str_format(" acct-port %d", int(s->acct_port)));
        if (s->timeout != SYSM_AAA_TIMEOUT_DEFAULT) out(str_format(" timeout %d", int(s->timeout)));
        if (s->retransmit != 0) out(str_format(" retransmit %d", int(s->retransmit)));
        out("\n");
    }
    // A line of its own because the access-mode command takes no other option beside it.
    if (config && s->access_mode == 1)
        out(str_format("radius-server host %s access-mode igmp\n", s->host));
}

namespace {

// The RADIUS lines in form: the global key and timeout, every server of the RADIUS list, the
// groups; the show's form puts a blank line after the servers and after the groups.
void radius_lines(const sysm_config_piece_fn &out, sysm_radius_line_form form)
{
    // The form decides the key's quotes, the blank lines and the indent of the groups; content and
    // order are otherwise the same for both callers.
    bool show = form == sysm_radius_line_form::show;
    const sysm_radius_client *r = sysm_radius_client_get();
    std::string key;
    // A global key that has no long form is skipped like a server's, and so is the default timeout
    // below.
    if (r != nullptr && r->key != nullptr && sysm_config_secret_long_form(r->key, &key))
        out(str_format(show ? "radius-server key 7 \"%s\"\n" : "radius-server key 7 %s\n",
                       key.c_str()));
    if (r != nullptr && r->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
        out(str_format("radius-server timeout %d\n", int(r->timeout)));
    list *servers = sysm_hook.aaa_server_list_get(SYSM_AAA_METHOD_RADIUS);
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n != nullptr; n = n->next)
        if (n->data != nullptr)
            sysm_radius_server_print(out, static_cast<const sysm_aaa_server *>(n->data), form);
    if (show) out("\n");
    sysm_hook.aaa_groups_print(out, SYSM_AAA_METHOD_RADIUS, "radius", "radius", show ? "\t" : " ");
    if (show) out("\n");
}

}  // namespace

// Sends the lines straight to the terminal; sysm_radius_config_write sends the same data to the
// configuration buffer. A new setting added to radius_lines thus appears in both.
int sysm_radius_show_running_config(cli_context *ctx)
{
    radius_lines(sysm_config_pieces_to(ctx), sysm_radius_line_form::show);
    return 0;
}

void sysm_radius_config_write(cli_context *ctx)
{
    sysm_config_block(ctx, [](cfgbuf *buf) {
        radius_lines(sysm_config_pieces_to(buf), sysm_radius_line_form::config);
    });
}

// The one install call for the module: it adds the show and debug commands and ends with
// sysm_radius_cli_install for the rest.
void sysm_radius_commands_install(cli_tree *tree)
{
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    // The same command goes into two modes with different privilege: enable level in exec mode,
    // normal level in configuration mode.
    cli_install_command_modules(tree, EXEC_MODE, own, CLI_PRIV_ENABLE, 0, &show_run_cmd);
    cli_install_command_modules(tree, CONFIG_MODE, own, CLI_PRIV_NORMAL, 0, &show_run_cmd);
    cli_install_command_modules(tree, EXEC_MODE, own, CLI_PRIV_NORMAL, 0, &show_debug_cmd);
    // "undebug all" stays the daemon's: its no-debug table turns RADIUS debugging off too.
    cli_install_command_modules(tree, CLI_MODE_EXEC_INTERNAL, own, CLI_PRIV_INTERNAL, 0,
                                &debug_cmd);
    cli_install_command_modules(tree, CLI_MODE_EXEC_INTERNAL, own, CLI_PRIV_INTERNAL, 0,
                                &no_debug_cmd);
    sysm_radius_cli_install(tree);
}

// The common end of the host commands, turning a code into a message and the command's return
// value. The code is logged before anything is decided, so with debugging on even a success leaves
// a line.
int sysm_radius_cli_return(cli_context *ctx, int code)
{
    lib_globals *g = sysm_lib_globals();
    sysm_radius_log(ZLOG_ERRORS, "RADIUS client: SYSM error status = %d", code);
    if (code == 0) return 0;
    // The change was made, but the server has no key to use. That is a warning for the log and not
    // a failure of the command, so nothing is printed and 0 is returned.
    if (code == SYSM_NO_KEY_SET) {
        zlog_critical(g, "warning: no key is configured for the host\n");
        return 0;
    }
    // These texts take a number, which the plain table rows cannot supply. 63 and 88 are the
    // values of SYSM_RADIUS_KEY_MAX and SYSM_RADIUS_KEY_ENCRYPTED_MAX and must follow them if they
    // change.
    if (code == SYSM_RADIUS_KEY_LENGTH_EXCEEDED ||
        code == SYSM_RADIUS_KEY_ENCRYPTED_LENGTH_EXCEEDED) {
        cli_say(ctx, "%% Error: The key provided exceeded %d characters in length\n",
                code == SYSM_RADIUS_KEY_LENGTH_EXCEEDED ? 63 : 88);
        return 1;
    }
    if (code == SYSM_HOSTNAME_EXCEEDED_LENGTH) {
        cli_say(ctx, "%% Error: Entered host name exceeds %d in length\n", 256);
        return 1;
    }
    // A code without a row in kErrors is reported with the general text, so a new error code needs
    // a row to get its own message.
    return cli_error_print(ctx, kErrors, code, "% Error in operation\n", "%s");
}
