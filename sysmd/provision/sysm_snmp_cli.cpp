// Commands of the SNMP agent: the configuration sub-mode, enable and disable, views,
// communities, groups, users, contact, location, traps, hosts, security addresses, debugging,
// the shows, the counters, "show running-config snmp" and the result texts.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_defer.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/pal_snmp_job.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"

// ---- result texts ----

namespace {

// Texts by offset from -37680 (NULL: none of this table).
const char *range_text(int code)
{
    // Rows are keyed by exact code and the range has gaps. The codes whose text quotes a limit,
    // such as -37557 or -37545, have no row because sysm_snmp_error_text formats them itself. Each
    // percent sign meant to show is written twice here, and that function folds the pairs before
    // the text goes out.
    static const cli_error_row table[] = {
        {-37680, "%% Creating view Failed\n"},
        {-37679, "%% Creating oid Failed\n"},
        {-37678, "%% Memory Allocation Failed\n"},
        {-37677, "%% Specified view does not exist\n"},
        {-37676, "%% Specified Read view does not exist\n"},
        {-37675, "%% Specified Write view does not exist\n"},
        {-37674, "%% Specified Notify view does not exist\n"},
        {-37673, "%% Specified User does not exist\n"},
        {-37672, "%% Creating Group Failed\n"},
        {-37671, "%% Snmp Group/community version cannot be modified\n"},
        {-37670, "%% Creating Community Failed\n"},
        {-37669, "%% Specified Community does not exist\n"},
        {-37668, "%% Specified Community is in use cannot delete it\n"},
        {-37667, "%% Creating Trap Failed\n"},
        {-37666, "%% Specified host does not exist\n"},
        {-37665, "%% Specified view is in use cannot delete it\n"},
        {-37664, "%% Specified view is in use cannot delete it\n"},
        {-37663, "%% Specified view is in use cannot delete it\n"},
        {-37662, "%% Specified group does not exist\n"},
        {-37661, "%% Specified group is in use cannot delete it\n"},
        {-37660, "%% Creating User Failed\n"},
        {-37659, "%% Specified Engine-id size exceeded\n"},
        {-37658, "%% Invalid Engine-id Specified\n"},
        {-37657, "%% Specified Engine-id does not exist\n"},
        {-37656, "%% Specified user is in use cannot delete/edit it\n"},
        {-37655, "%% Invalid IPV4 address\n"},
        {-37654, "%% Invalid IPV6 address\n"},
        {-37653, "%% Entered host name exceeds in length\n"},
        {-37652, "%% Invalid Hostname entered"},
        {-37651, "%% Failed Opening the file\n"},
        {-37650, "%% Failed in Seeking the file\n"},
        {-37649, "%% Failed in Writing the file\n"},
        {-37648, "%% Failed in Executing the system call\n"},
        {-37647, "%% Text must not contain control characters\n"},
        {-37645, "%% Text must not begin with '#'\n"},
        {-37558, "%% Please enter only alpha-numeric View Name\n"},
        {-37556, "%% Oid should contain only numbers and dots\n"},
        {-37555, "%% GroupName size exceeded\n"},
        {-37554, "%% Please enter only alpha-numeric Community Name\n"},
        {-37553, "%% Failed decrypt Community Name\n"},
        {-37551, "%% Snmp Server Already enabled\n"},
        {-37550, "%% Snmp Server is Disabled. Enable SNMP\n"},
        {-37549, "%% Snmp Server Already Disabled\n"},
        {-37548, "%% Error while enabling SNMP.\n"},
        {-37547, "%% Error while disabling SNMP.\n"},
        {-37546, "%% Please enter only alpha-numeric User Name\n"},
        {-37544, "%% Auth password should be contains only ASCII characters\n"},
        {-37542, "%% Priv password should be contains only ASCII characters\n"},
        {-37541, "%% Location String cannot be deleted as it is not Set\n"},
        {-37540, "%% Contact String cannot be deleted as it is not Set\n"},
        {-37539, "%% Error while enabling SNMP Security IP\n"},
        {-37538, "%% Error while disabling SNMP Security IP\n"},
        {-37537, "%% SNMP Security IP Already enabled\n"},
        {-37536, "%% SNMP Security IP Already disabled\n"},
        {-37535, "%% SNMP Security IP subnet mask shouldn't be zero\n"},
    };
    // A null result sends the caller on to its unknown-code text, which is what a code inside the
    // range but without a row ends up with.
    return cli_error_text(table, code, nullptr);
}

}  // namespace

// Looks a code up in three stages: the switch for codes that quote a limit or lie outside the
// table, the table for the contiguous range, and last a generic line with the number. The result
// is finished text with single percent signs, so it must not be used as a format again. Code 0 and
// the silent failure give an empty string.
std::string sysm_snmp_error_text(int code)
{
    // The texts formatted into this buffer are all well under 160 characters with their numbers
    // filled in, so none of them is cut.
    char buf[160];
    switch (code) {
        case 0:
            return {};
        // The empty text makes sysm_snmp_error_print skip the output yet still return 1, so the
        // command fails without a message.
        case SYSM_SNMP_SILENT_FAILURE:
            return {};
        case SYSM_SNMP_REFRESH_FAILED:
            return "% Error refresh SNMP Agent\n";
        case -37635:
            snprintf(buf, sizeof buf, "%% Username should be greater than %d and less than %d\n", 1,
                     32);
            return buf;
        case -37557:
            snprintf(buf, sizeof buf, "%% ViewName size exceeded more than %d characters\n", 32);
            return buf;
        // The number quoted is snmpd's limit of 255, not the 1024 of SYSM_SNMP_TEXT_MAX.
        case SYSM_SNMP_TEXT_TOO_LONG:
            snprintf(buf, sizeof buf, "%% Text size should not be greater than %d characters\n",
                     int(SYSM_SNMP_TEXT_SNMPD_MAX));
            return buf;
        case -37552:
            snprintf(buf, sizeof buf, "%% Community Name size exceeded more than %d characters\n",
                     28);
            return buf;
        case -37545:
            snprintf(buf, sizeof buf, "%% Auth password should be between %d and %d characters\n",
                     8, 32);
            return buf;
        case -37543:
            snprintf(buf, sizeof buf, "%% Priv password should be between %d and %d characters\n",
                     8, 32);
            return buf;
        case PAL_MEM_ALLOCATION_ERROR:
            return "% Error in memory\n";
        case PAL_SYSTEM_CALL_FAIL_ERROR:
            return "% Error in executing system call\n";
        default:
            break;
    }
    // The bounds are the table's first and last codes. A row added beyond either end is not
    // reached until this test is widened as well.
    if (code >= -37680 && code <= -37535) {
        if (const char *t = range_text(code)) {
            // The table's texts are formats: "%%" prints one '%'.
            std::string s;
            // On a "%%" pair one '%' is copied and the extra step skips the second, so "%%
            // Creating oid Failed" comes out as "% Creating oid Failed". A lone '%' would be
            // copied as it is.
            for (const char *p = t; *p != '\0'; ++p) {
                s += *p;
                if (p[0] == '%' && p[1] == '%') ++p;
            }
            return s;
        }
    }
    // This text passes through snprintf, which folds the "%%" by itself, so it does not need the
    // loop above.
    snprintf(buf, sizeof buf, "%% Unknown error code: %d\n", code);
    return buf;
}

// Turns an operation's code into a command's result: 0 stays 0, a positive value passes through
// untouched, and a negative one becomes 1 after its text, if it has one, is printed. Handlers can
// therefore return this call's value directly.
int sysm_snmp_error_print(cli_context *ctx, int code)
{
    if (code == 0) return 0;
    if (code > 0) return code;  // the handler printed its own text
    std::string text = sysm_snmp_error_text(code);
    if (!text.empty()) cli_say(ctx, text);
    return 1;
}

namespace {

// The record is fetched anew on each call and may be null. The handlers that dereference it first
// test disabled() or compare the pointer with null, and new ones have to do the same.
sysm_snmp_agent *A()
{
    return sysm_snmp_agent_get();
}

// Treats a missing record and a switched-off agent alike. Once this returns false, A() can be
// dereferenced in the same handler.
bool disabled()
{
    return A() == nullptr || !A()->enabled;
}

// Gives 1 outside the SNMP sub-mode, where a change is applied at once, and 0 inside it, where
// changes only gather in the record until leave() refreshes. Ten view lines typed in the sub-mode
// thus cost one refresh instead of ten.
int apply_of(cli_context *ctx)
{
    return ctx->mode != CLI_MODE_SNMP ? 1 : 0;
}

// Has no leading "% ", unlike the table's text for -37550, so the two refusals differ in what the
// operator sees. Which one a command prints depends on whether it calls bare_disabled() or
// sysm_snmp_error_print().
constexpr const char *kBareDisabled = "Snmp Server is Disabled. Enable SNMP\n";

// Returns the failure result so that a handler can print and leave in one statement.
int bare_disabled(cli_context *ctx)
{
    cli_say(ctx, "%s", kBareDisabled);
    return 1;
}

// Encrypts a clear secret into the form that follows the word "7" or "encrypt" on a command line.
// On failure it logs the given text and returns an empty string, which callers take as "leave this
// item out". The flag is only ever set, not reset, so one flag can collect failures over a whole
// loop, and callers that don't need it pass null.
std::string seven(const std::string &clear, bool *failed, const char *what)
{
    char out[128];
    if (sysm_secret_encrypt_aes(clear.c_str(), out, sizeof out, SYSM_SECRET_CAPACITY_SNMP) != 0) {
        sysm_snmp_log(3, "%s", what);
        if (failed != nullptr) *failed = true;
        return {};
    }
    return out;
}

std::string dashes(int n, char c = '-')
{
    return std::string(size_t(n), c);
}

// ---- sub-mode ----

int snmp_configuration(cli_context *ctx, int, char **)
{
    // The check stands before the mode change, so a refused session stays in the mode it was in.
    if (disabled()) {
        cli_say(ctx, "%s", "% Snmp Server is Disabled. Enable SNMP\n");
        return 1;
    }
    // Changing the mode is the whole effect of entering. From here on apply_of() answers 0 and the
    // commands leave the refresh to leave().
    ctx->mode = CLI_MODE_SNMP;
    return 0;
}

// Common end of "exit" and "end", which differ in the mode they go to. It performs the refresh
// that the sub-mode's commands put off.
int leave(cli_context *ctx, cli_mode_id to)
{
    // A session that is not in the sub-mode has put nothing off, so the mode changes without a
    // refresh.
    if (ctx->mode != CLI_MODE_SNMP) {
        ctx->mode = to;
        return 0;
    }
    // The mode changes before the refresh is started, so the session leaves the sub-mode even when
    // the refresh fails.
    ctx->mode = to;
    // The mode's changes are applied once, and the answer says how that went.
    if (A() != nullptr) pal_snmp_refresh_now_steps(A());
    // Whatever nonzero result the refresh gives is folded into one code, so the operator sees the
    // same refresh error for every cause. The code is negative because sysm_snmp_error_print
    // passes positive values through without a text.
    return sysm_snmp_handler_end(ctx, 0, [](int rc) {
        // Printed as the handler's own text, not through the code table.
        return rc == 0 ? 0 : int(SYSM_SNMP_REFRESH_FAILED);
    });
}

int snmp_exit(cli_context *ctx, int, char **)
{
    return leave(ctx, CONFIG_MODE);
}

int snmp_end(cli_context *ctx, int, char **)
{
    // The hook is optional and is therefore tested before the call. It runs while the session's
    // mode is still unchanged, and "exit" does not call it, since that command goes back to
    // configure mode.
    if (cli_config_owner_release_hook != nullptr) cli_config_owner_release_hook(ctx);
    return leave(ctx, EXEC_MODE);
}

// ---- enable ----

int snmp_enable(cli_context *ctx, int, char **)
{
    // The saved configuration's line on a daemon whose agent runs: its settings follow.
    if (cfgm_confses_saved_line(ctx) && !disabled()) return 0;
    // Reached when the agent is off, and also when someone enters the command outside a saved
    // configuration while the agent runs. In that second case the create operation's code decides
    // the answer.
    return sysm_snmp_handler_end(ctx, sysm_snmp_server_enable_create());
}

int no_snmp_enable(cli_context *ctx, int, char **)
{
    return sysm_snmp_handler_end(ctx, sysm_snmp_server_disable());
}

// ---- views ----

int view_add(cli_context *ctx, int argc, char **argv)
{
    if (disabled()) return bare_disabled(ctx);
    // The argument vector holds the variable words and the chosen alternatives, not the fixed
    // words of the command. Here that is the view name, the OID and "included" or "excluded", in
    // that order.
    if (argc < 3) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_view_add(argv[0], argv[1], argv[2], apply_of(ctx)));
}

int no_view(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_view_delete(argv[0], apply_of(ctx)));
}

// ---- communities ----

int community(cli_context *ctx, int argc, char **argv)
{
    // Form 1 means the name is clear text and form 2 that it is in the "7" form. The name is
    // handed on undecoded together with the form, so decoding is left to sysm_snmp_set_community.
    int i = 0, form = 1;
    // A leading "0" or "7" counts as a form marker only when another word follows. A lone "7" is
    // therefore a clear community named "7".
    if (argc > 1 && (strcmp(argv[0], "0") == 0 || strcmp(argv[0], "7") == 0)) {
        form = argv[0][0] == '7' ? 2 : 1;
        i = 1;
    }
    if (i >= argc) return 1;
    const char *name = argv[i++];
    // These values stand when no option is given: no view, no group, version 2c and read-only
    // access. The empty strings mean "not named".
    const char *view = "";
    const char *group = "";
    uint32_t version = 2, access = 0;
    while (i < argc) {
        const char *w = argv[i++];
        // Keywords that take a value also test that a word is left, so one at the very end is
        // skipped without reading past argv. For example "NAME view V1 version v1 rw" leaves view
        // V1, version 1, access 1 and group network-admin.
        if (strcmp(w, "view") == 0 && i < argc) {
            view = argv[i++];
        } else if (strcmp(w, "version") == 0 && i < argc) {
            // Any word other than "v1" gives version 2; the command's grammar admits just v1 and
            // v2c here.
            version = strcmp(argv[i++], "v1") == 0 ? 1 : 2;
        } else if (strcmp(w, "ro") == 0) {
            access = 0;
            // "ro" and "rw" set the group along with the access, because config_lines later writes
            // "rw" or "ro" from the group and not from the access field.
            group = SYSM_SNMP_ROLE_OPERATOR;
        } else if (strcmp(w, "rw") == 0) {
            access = 1;
            group = SYSM_SNMP_ROLE_ADMIN;
        } else if (strcmp(w, "group") == 0 && i < argc) {
            group = argv[i++];
            // The opposite direction of "ro" and "rw": the access follows from the group. "group
            // network-admin" and "rw" therefore give the same pair, and any other group is
            // read-only.
            access = strcmp(group, SYSM_SNMP_ROLE_ADMIN) == 0 ? 1 : 0;
        }
    }
    return sysm_snmp_handler_end(
        ctx, sysm_snmp_set_community(name, view, version, access, group, form, apply_of(ctx)));
}

int no_community(cli_context *ctx, int argc, char **argv)
{
    std::string name;
    if (argc >= 2 && strcmp(argv[0], "7") == 0) {
        // Holds the longest community, 28 characters, and its NUL with some room to spare.
        char clear[34] = {};
        // Text that does not decrypt cannot name a community, so it gets the not-set answer and
        // nothing is deleted. The code is printed directly because no work has been queued that
        // the handler would have to wait for.
        if (sysm_secret_decrypt(argv[1], clear, sizeof clear, SYSM_SECRET_THRESHOLD_SNMP) != 0)
            return sysm_snmp_error_print(ctx, SYSM_SNMP_COMMUNITY_NOTSET_ERROR);
        name = clear;
    } else if (argc >= 2 && strcmp(argv[0], "0") == 0) {
        name = argv[1];
    } else if (argc >= 1) {
        name = argv[0];
    }
    // The lookup is by clear name in all three forms, which is why the "7" form had to be decoded
    // first.
    return sysm_snmp_handler_end(ctx, sysm_snmp_community_delete(name.c_str(), apply_of(ctx)));
}

int no_group(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_group_delete(argv[0], apply_of(ctx)));
}

// ---- users ----

uint32_t auth_word(const char *w)
{
    // The value 0 stands for "no authentication". config_lines relies on it to write such a user
    // with a name and a role but no pass phrase.
    if (strcmp(w, "md5") == 0) return SYSM_SNMP_AUTH_MD5;
    if (strcmp(w, "sha") == 0) return SYSM_SNMP_AUTH_SHA;
    if (strcmp(w, "sha-256") == 0) return SYSM_SNMP_AUTH_SHA256;
    return 0;
}

// The value 0 stands for "no privacy", and config_lines then leaves the "priv" part off the user's
// line.
uint32_t priv_word(const char *w)
{
    if (strcmp(w, "des") == 0) return SYSM_SNMP_PRIV_DES;
    if (strcmp(w, "aes") == 0) return SYSM_SNMP_PRIV_AES;
    return 0;
}

// The pass phrase after a protocol word: clear, or "encrypt" and the "7" form. 0, or 1 after
// printing the refusal.
int pass_word(cli_context *ctx, int argc, char **argv, int *i, std::string *out, const char *what)
{
    // With no word left the phrase stays empty and the result is still 0, so a missing phrase is
    // left for sysm_snmp_user_set to judge. On success the index has moved past every word used,
    // and the caller's loop goes on at the next keyword.
    if (*i >= argc) return 0;
    const char *w = argv[(*i)++];
    // "encrypt" is a keyword only when something follows it. As the last word it is taken as the
    // clear phrase itself.
    if (strcmp(w, "encrypt") == 0 && *i < argc) {
        const char *seven = argv[(*i)++];
        size_t n = strlen(seven);
        // The length is tested before decrypting, so a shortened or padded copy of the encrypted
        // text is refused with a message that names the two accepted lengths.
        if (n != 44 && n != 64) {
            cli_say(ctx, "Incorrect encrypted key. Len must %d or %d characters\n", 44, 64);
            return 1;
        }
        char clear[64] = {};
        if (sysm_secret_decrypt(seven, clear, sizeof clear, SYSM_SECRET_THRESHOLD_SNMP) != 0)
            clear[0] = '\0';
        *out = clear;
        return 0;
    }
    // Applies to the clear form alone, since the encrypted form has already returned above.
    if (w[0] == '#') {
        cli_say(ctx, "%% Error. %s-pass can't start from '#'\n", what);
        return 1;
    }
    *out = w;
    return 0;
}

int user(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    const char *name = argv[0];
    // A user entered without a role becomes a network-operator, the read-only one of the two
    // roles.
    std::string role = SYSM_SNMP_ROLE_OPERATOR, apass, ppass;
    uint32_t aproto = 0, pproto = 0;
    int i = 1;
    while (i < argc) {
        const char *w = argv[i++];
        // Both role names begin with 'n' while "auth" and "priv" do not, so the first letter tells
        // them apart. A new keyword beginning with 'n' would be taken for a role here.
        if (w[0] == 'n') {
            role = w;
        } else if (strncmp(w, "auth", 4) == 0 && i < argc) {
            // The protocol word is taken here and the phrase by pass_word. With "NAME
            // network-admin auth sha P1 priv aes P2", "auth" is read at index 2, "sha" at 3 and P1
            // at 4, so the loop finds "priv" at 5.
            aproto = auth_word(argv[i++]);
            // The refusal has been printed already. Returning before sysm_snmp_user_set means a
            // bad phrase leaves the record as it was.
            if (pass_word(ctx, argc, argv, &i, &apass, "Auth") != 0) return 1;
        } else if (strncmp(w, "priv", 4) == 0 && i < argc) {
            pproto = priv_word(argv[i++]);
            if (pass_word(ctx, argc, argv, &i, &ppass, "Priv") != 0) return 1;
        }
    }
    return sysm_snmp_handler_end(ctx, sysm_snmp_user_set(name, role.c_str(), aproto, apass.c_str(),
                                                         pproto, ppass.c_str(), apply_of(ctx)));
}

int no_user(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_user_delete(argv[0], apply_of(ctx)));
}

// ---- contact, location ----

std::string rest_of(int argc, char **argv, int from)
{
    // Joins the words from the given index with single spaces, so the words Room and 12 become
    // "Room 12". With no words left the result is empty.
    std::string s;
    for (int i = from; i < argc; ++i) {
        if (i > from) s += ' ';
        s += argv[i];
    }
    return s;
}

int contact(cli_context *ctx, int argc, char **argv)
{
    std::string t = rest_of(argc, argv, 0);
    // The middle argument tells three cases apart: 1 for a text, 0 for the command entered without
    // one, and 2 for the "no" form, which passes a null text. The location commands follow the
    // same scheme.
    return sysm_snmp_handler_end(ctx,
                                 sysm_snmp_contact_set(t.c_str(), argc > 0 ? 1 : 0, apply_of(ctx)));
}

int no_contact(cli_context *ctx, int, char **)
{
    return sysm_snmp_handler_end(ctx, sysm_snmp_contact_set(nullptr, 2, apply_of(ctx)));
}

int location(cli_context *ctx, int argc, char **argv)
{
    std::string t = rest_of(argc, argv, 0);
    return sysm_snmp_handler_end(
        ctx, sysm_snmp_location_set(t.c_str(), argc > 0 ? 1 : 0, apply_of(ctx)));
}

int no_location(cli_context *ctx, int, char **)
{
    return sysm_snmp_handler_end(ctx, sysm_snmp_location_set(nullptr, 2, apply_of(ctx)));
}

// ---- traps ----

void interface_traps(cli_context *ctx, bool up, bool down, uint32_t v)
{
    // Writes the value into the link flags of every interface in the session's virtual router,
    // with the two booleans choosing which flags. A session without a router or an interface list
    // changes no interface, yet traps_set still updates the agent's record.
    vr *r = ctx->vr;
    if (r == nullptr || r->if_table.if_list == nullptr) return;
    for (list_node *n = r->if_table.if_list->head; n != nullptr; n = n->next) {
        interface *ifp = static_cast<interface *>(n->data);
        if (ifp == nullptr) continue;
        if (up) ifp->link_up_trap = v;
        if (down) ifp->link_down_trap = v;
    }
}

// Serves both forms of the command, with 1 for on and 2 for off. Off is 2 and not 0 so that a trap
// switched off by command differs from one never touched, a difference trap_lines needs when it
// writes the "no" lines for links.
int traps_set(cli_context *ctx, int argc, char **argv, uint32_t v)
{
    sysm_snmp_agent *a = A();
    if (disabled()) return bare_disabled(ctx);
    // The number of words selects the scope: none means all traps, one means the "link" or "snmp"
    // family, and two means the single trap named by the second word.
    if (argc == 0) {
        // Link settings are kept in two places that must change together: show_trap reads the
        // interfaces, while the configuration text reads the agent's record.
        interface_traps(ctx, true, true, v);
        a->link_up_trap = a->link_down_trap = a->auth_trap = v;
    } else if (argc == 1) {
        if (strncmp(argv[0], "link", 4) == 0) {
            interface_traps(ctx, true, true, v);
            a->link_up_trap = a->link_down_trap = v;
        } else if (strncmp(argv[0], "snmp", 4) == 0) {
            a->auth_trap = v;
        }
    } else {
        // The second word is enough to identify the trap, so the family word before it is not
        // looked at again.
        if (strncmp(argv[1], "linkDown", 8) == 0) {
            interface_traps(ctx, false, true, v);
            a->link_down_trap = v;
        } else if (strncmp(argv[1], "linkUp", 6) == 0) {
            interface_traps(ctx, true, false, v);
            a->link_up_trap = v;
        } else if (strncmp(argv[1], "authentication", 14) == 0) {
            a->auth_trap = v;
        }
    }
    // In the sub-mode the new values just stay in the record and leave() applies them.
    if (!apply_of(ctx)) return 0;
    pal_snmp_refresh_steps(a);
    // A failed refresh gives a failure result with no text, and the log entry is made only on
    // success. The lambda copies the value, so it does not depend on this function's frame when it
    // runs.
    return sysm_snmp_handler_end(ctx, 0, [v](int rc) {
        if (rc != 0) return int(SYSM_SNMP_SILENT_FAILURE);
        sysm_snmp_log(6, v == 1 ? "SNMP Trap Failure Enabled Successfully"
                                : "SNMP Trap Failure Disabled Successfully");
        return 0;
    });
}

int traps(cli_context *ctx, int argc, char **argv)
{
    return traps_set(ctx, argc, argv, 1);
}

int no_traps(cli_context *ctx, int argc, char **argv)
{
    return traps_set(ctx, argc, argv, 2);
}

// ---- debug ----

int debug_snmp(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    // Sets one bit and keeps the others, as the "no" form clears just this bit. While it is set,
    // sysm_snmp_log writes its messages.
    A()->debug |= SYSM_SNMP_DEBUG;
    return 0;
}

int no_debug_snmp(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    A()->debug &= ~SYSM_SNMP_DEBUG;
    return 0;
}

// ---- hosts ----

// A host's address once the agent is on and the host text passed its check and resolved.
struct host_address {
    // Stays 0 until host_prepare has parsed an address, so it should be read only after that
    // function has returned 0.
    int family = 0;  // AF_INET or AF_INET6
    // Written by inet_ntop, which gives one spelling per address: 2001:DB8:0::1 and 2001:db8::1
    // both become 2001:db8::1. Hosts can then be compared as plain strings. The size fits the
    // longest IPv6 text and so IPv4 too.
    char canon[INET6_ADDRSTRLEN] = {};
};

// The common steps before a host is set: disabled, host check, resolution. 0 with *a filled, or
// the handler's result after printing.
int host_prepare(cli_context *ctx, const char *host, host_address *a)
{
    // The cheap tests come first, so no name is looked up for a disabled agent or for a malformed
    // host. Each refusal prints its own text, and callers return the result without adding
    // another.
    if (disabled()) return bare_disabled(ctx);
    int rc = sysm_snmp_host_check(host);
    if (rc != 0) return sysm_snmp_error_print(ctx, rc);
    // The longest numeric IPv6 text takes 45 characters and a NUL, so a resolved address fits.
    char resolved[51] = {};
    in_addr a4;
    in6_addr a6;
    if (sysm_snmp_host_resolve(host, resolved, sizeof resolved) == 0) {
        // The resolved text is parsed and written back to obtain the canonical spelling, first as
        // IPv4 and then as IPv6. Text that is neither falls through to the same message as a
        // failed lookup.
        if (inet_pton(AF_INET, resolved, &a4) == 1) {
            a->family = AF_INET;
            inet_ntop(AF_INET, &a4, a->canon, sizeof a->canon);
            return 0;
        }
        if (inet_pton(AF_INET6, resolved, &a6) == 1) {
            a->family = AF_INET6;
            inet_ntop(AF_INET6, &a6, a->canon, sizeof a->canon);
            return 0;
        }
    }
    cli_say(ctx, "Host Name Resolution Failed\n");
    return 1;
}

int host_set(cli_context *ctx, const host_address &a, const char *host, uint16_t port,
             uint32_t version, uint32_t level, const std::string &community,
             const std::string &user, uint32_t inform)
{
    // An empty string becomes null to mark which identity is absent. Version 3 hosts carry a user
    // and no community, and the other versions the reverse.
    const char *c = community.empty() ? nullptr : community.c_str();
    const char *u = user.empty() ? nullptr : user.c_str();
    // Anything but AF_INET takes the IPv6 path, which relies on host_prepare having set one of the
    // two families. The host as entered goes along with the address, because the shows and the
    // saved configuration print that text.
    int rc = a.family == AF_INET ? sysm_snmp_host_set_ipv4(a.canon, port, version, level, c, u,
                                                           inform, host, apply_of(ctx))
                                 : sysm_snmp_host_set_ipv6(a.canon, port, version, level, c, u,
                                                           inform, host, apply_of(ctx));
    return sysm_snmp_handler_end(ctx, rc);
}

// The host check, resolution and set common to the three forms.
int host_common(cli_context *ctx, const char *host, uint16_t port, uint32_t version, uint32_t level,
                const std::string &community, const std::string &user, uint32_t inform)
{
    host_address a;
    // A nonzero result is a finished answer whose text is already out, so it is returned as it
    // stands.
    if (int rc = host_prepare(ctx, host, &a); rc != 0) return rc;
    return host_set(ctx, a, host, port, version, level, community, user, inform);
}

// The community word after "0"/"7" or bare, decoded for "7".
std::string community_word(char **argv, int argc, int *i)
{
    // Returns the clear community and moves the index past the words it used: two with a form
    // marker, one without. No word at all gives an empty string and leaves the index alone.
    if (*i >= argc) return {};
    if (strcmp(argv[*i], "7") == 0 && *i + 1 < argc) {
        char clear[34] = {};
        sysm_secret_decrypt(argv[*i + 1], clear, sizeof clear, SYSM_SECRET_THRESHOLD_SNMP);
        *i += 2;
        return clear;
    }
    if (strcmp(argv[*i], "0") == 0 && *i + 1 < argc) {
        *i += 2;
        // The index has already advanced by two, so the word wanted is the one just before it.
        // From index 2 it moves to 4 and argv[3] is returned.
        return argv[*i - 1];
    }
    // Also covers a "0" or "7" with nothing after it, which is then the name itself.
    return argv[(*i)++];
}

uint16_t port_of(char **argv, int argc, int i)
{
    // The search begins behind the credentials, so a community or user called "udp-port" is not
    // mistaken for the keyword. The bound keeps the value inside argv, and the grammar's 1-65535
    // range makes the conversion to 16 bits lossless.
    for (; i + 1 < argc; ++i)
        if (strcmp(argv[i], "udp-port") == 0) return uint16_t(atoi(argv[i + 1]));
    return SYSM_SNMP_TRAP_PORT;
}

// versions: words from i on are "1"/"2c" + community, or "3" + level + user.
int host_versioned(cli_context *ctx, const char *host, char **argv, int argc, int i,
                   uint32_t inform)
{
    if (i >= argc) return 1;
    // After this the index points at the word behind the version. For "3 auth NAME udp-port 1162"
    // that is the level, the user follows, and the port search begins two words further on.
    uint32_t version = sysm_snmp_version_parse(argv[i++]);
    if (version == 3) {
        // Version 3 needs both a level and a user; with either one missing the command fails
        // before the host is touched.
        if (i + 1 >= argc) return 1;
        uint32_t level = sysm_snmp_sec_level_parse(argv[i]);
        std::string user = argv[i + 1];
        // The size is tested before host_common, so a name that is too long is refused without a
        // host lookup.
        if (user.size() > SYSM_SNMP_NAME_MAX) {
            cli_say(ctx, "Size of User name exceeded\n");
            return 1;
        }
        return host_common(ctx, host, port_of(argv, argc, i + 2), 3, level, {}, user, inform);
    }
    std::string community = community_word(argv, argc, &i);
    // The limit applies to the clear text, so a "7" form is measured after decoding and its longer
    // encrypted text does not count.
    if (community.size() > SYSM_SNMP_COMMUNITY_MAX) {
        cli_say(ctx, "Size of Community name exceeded more than %d characters\n", 28);
        return 1;
    }
    // The level is 0 because security levels belong to version 3. show_host prints "noauth" for
    // these hosts without reading the field.
    return host_common(ctx, host, port_of(argv, argc, i), version, 0, community, {}, inform);
}

int host_form(cli_context *ctx, int argc, char **argv)
{
    // HOST (traps|informs) version ...
    if (argc < 3) return 1;
    // "informs" and "traps" differ in their first letter, and anything that does not begin with
    // 'i' is treated as traps.
    uint32_t inform = argv[1][0] == 'i' ? 1 : 0;
    int i = 2;
    // Steps over the word "version" if the parser has put it into the argument vector, so the
    // index reaches the version number either way.
    if (strcmp(argv[i], "version") == 0) ++i;
    return host_versioned(ctx, argv[0], argv, argc, i, inform);
}

int host_version_form(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    int i = 1;
    if (strcmp(argv[i], "version") == 0) ++i;
    // A host line that names neither traps nor informs gets traps, hence the 0.
    return host_versioned(ctx, argv[0], argv, argc, i, 0);
}

int host_short_form(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    int i = 1;
    // The word may name a community or an SNMPv3 user, and which of them it is gets settled by the
    // lookups below.
    std::string name = community_word(argv, argc, &i);
    uint16_t port = port_of(argv, argc, i);
    // The host is checked and resolved before the name is looked up.
    host_address a;
    if (int rc = host_prepare(ctx, argv[0], &a); rc != 0) return rc;
    // Users are looked up first, so when a user and a community share a name the user wins. The
    // host then becomes a version 3 host at the noauth level.
    if (sysm_snmp_user_find(name) != nullptr)
        return host_set(ctx, a, argv[0], port, 3, SYSM_SNMP_LEVEL_NOAUTH, {}, name, 0);
    if (sysm_snmp_community_find(name) == nullptr) {
        cli_say(ctx, "Specified User/Community does not exist\n");
        return 1;
    }
    if (name.size() > SYSM_SNMP_COMMUNITY_MAX) {
        cli_say(ctx, "Size of Community name exceeded more than %d characters\n", 28);
        return 1;
    }
    // The host is set to version 2c whatever version the community was created with. Version 1 has
    // to be asked for with one of the forms that carry "version".
    return host_set(ctx, a, argv[0], port, 2, 0, name, {}, 0);
}

int no_host(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    if (disabled()) return bare_disabled(ctx);
    const char *host = argv[0];
    // Follows the same order as host_prepare: check the text, resolve it, then reduce it to the
    // canonical spelling that the stored addresses use.
    int rc = sysm_snmp_host_check(host);
    if (rc != 0) return sysm_snmp_error_print(ctx, rc);
    char resolved[51] = {};
    if (sysm_snmp_host_resolve(host, resolved, sizeof resolved) != 0) {
        cli_say(ctx, "Host Name Resolution Failed\n");
        return 1;
    }
    sysm_snmp_agent *a = A();
    in_addr a4;
    in6_addr a6;
    char canon[INET6_ADDRSTRLEN];
    int family = 0;
    if (inet_pton(AF_INET, resolved, &a4) == 1) {
        family = AF_INET;
        inet_ntop(AF_INET, &a4, canon, sizeof canon);
    } else if (inet_pton(AF_INET6, resolved, &a6) == 1) {
        family = AF_INET6;
        inet_ntop(AF_INET6, &a6, canon, sizeof canon);
    } else {
        cli_say(ctx, "Host Name Resolution Failed\n");
        return 1;
    }
    for (auto it = a->hosts.begin(); it != a->hosts.end(); ++it) {
        // The match is on family and numeric address, while the port and the text as entered are
        // ignored. A host entered by name can therefore be removed by its address, and the other
        // way round.
        if (it->family != family || it->address != canon) continue;
        // The erase invalidates the iterator, so the loop must not continue after it. Both paths
        // below lead to the return.
        a->hosts.erase(it);
        if (apply_of(ctx)) {
            pal_snmp_refresh_steps(a);
            // The log entry is queued behind the refresh steps and so takes its turn after them.
            // It is made for IPv4 hosts and not for IPv6 ones.
            if (family == AF_INET)
                sysm_snmp_job_add_fn([] {
                    sysm_snmp_log(6, "SNMP Host is deleted successfully ");
                    return 0;
                });
        }
        return sysm_snmp_handler_end(ctx, 0);
    }
    // Reached when no stored host has the address; the record is unchanged and no refresh is
    // queued.
    return sysm_snmp_error_print(ctx, SYSM_SNMP_TRAP_NOTSET_ERROR);
}

int clear_hosts(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    sysm_snmp_agent *a = A();
    // With nothing to remove the command succeeds without refreshing the agent.
    if (a->hosts.empty()) return 0;
    a->hosts.clear();
    // The refresh is unconditional because this command is installed in exec mode only, where no
    // later leave() would pick the change up.
    pal_snmp_refresh_steps(a);
    // The callback logs how the refresh went and hands its result on unchanged, so a failure still
    // reaches the command's answer.
    return sysm_snmp_handler_end(ctx, 0, [](int rc) {
        sysm_snmp_log(
            6, rc == 0 ? "SNMP Host is deleted successfully " : "SNMP Host deletion failed ");
        return rc;
    });
}

// ---- security addresses ----

int secip_enable(cli_context *ctx, int, char **)
{
    if (disabled()) return bare_disabled(ctx);
    // The security address operations take no apply argument, so the call is the same from
    // configure mode and from the sub-mode.
    return sysm_snmp_handler_end(ctx, sysm_snmp_security_ip_enable());
}

int no_secip_enable(cli_context *ctx, int, char **)
{
    if (disabled()) return bare_disabled(ctx);
    return sysm_snmp_handler_end(ctx, sysm_snmp_security_ip_disable());
}

int secip(cli_context *ctx, int argc, char **argv)
{
    if (disabled()) return bare_disabled(ctx);
    // Addresses are accepted only while the switch is on. sysm_snmp_config_write depends on this
    // order and writes the enable line ahead of the address lines.
    if (!A()->security_ip_enabled) {
        cli_say(ctx, "Snmp Server Security IP is Disabled. Enable it\n");
        return 1;
    }
    if (argc < 1) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_security_ip_add(argv[0]));
}

int no_secip(cli_context *ctx, int argc, char **argv)
{
    if (disabled()) return bare_disabled(ctx);
    // Removing an address needs the switch on as well, so a list cannot be edited while the
    // feature is off.
    if (!A()->security_ip_enabled) {
        cli_say(ctx, "Snmp Server Security IP is Disabled. Enable it\n");
        return 1;
    }
    if (argc < 1) return 1;
    return sysm_snmp_handler_end(ctx, sysm_snmp_security_ip_remove(argv[0]));
}

// ---- shows ----

const char *const kCounterLines[SYSM_SNMP_COUNTERS] = {
    "%u SNMP packets input\n",
    "      %u Bad SNMP versions\n",
    "      %u Unknown community name\n",
    "      %u Illegal operation for community name supplied\n",
    "      %u Encoding errors\n",
    "      %u Number of requested variables\n",
    "      %u Number of altered variables\n",
    "      %u Get-request PDUs\n",
    "      %u Get-next PDUs\n",
    "      %u Set-request PDUs\n",
    "%u SNMP packets output\n",
    "      %u Too big errors\n",
    "      %u No such name errors\n",
    "      %u Bad values errors\n",
    "      %u General errors\n",
    "      %u Response PDUs\n",
    "      %u Trap PDUs\n",
};

int show_snmp(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    sysm_snmp_agent *a = A();
    std::string o;
    char b[512];
    // snprintf returns the length it wanted, which can exceed the buffer. Capping it at 511
    // appends only the characters really written, where an uncapped length would read past the end
    // of the buffer.
    auto add = [&](int n) { o.append(b, size_t(std::min(n, int(sizeof b) - 1))); };
    add(snprintf(b, sizeof b, "sys Contact: %s\n", a->contact.c_str()));
    add(snprintf(b, sizeof b, "sys Location: %s\n\n", a->location.c_str()));
    // The formats and the counters run in parallel by index: entry 0 is the input total and entry
    // 10 the output total. Inserting or moving a format without the matching counter would print
    // the values after it under the wrong names.
    for (size_t i = 0; i < SYSM_SNMP_COUNTERS; ++i)
        add(snprintf(b, sizeof b, kCounterLines[i], a->counters.value[i]));
    add(snprintf(b, sizeof b, "\n%50s\n", "SNMP COMMUNITY"));
    o += dashes(83);
    add(snprintf(b, sizeof b, "\n%-66s%-20s", "Community", "Group/Access"));
    o += "\n" + dashes(83) + "\n";
    bool failed = false;
    for (const sysm_snmp_community &c : a->communities) {
        // Community names are secrets, so the table shows the encrypted form. The 66-character
        // column is sized for it.
        std::string s = seven(c.name, &failed, "failed encrypt snmp community");
        // A name that could not be encrypted is left out rather than shown in clear, and the flag
        // set by the helper turns into an error after the table.
        if (s.empty()) continue;
        add(snprintf(b, sizeof b, "\n%-66s%-20s%-10s%-15s", s.c_str(), c.group.c_str(), "", ""));
    }
    o += "\n" + dashes(83, '_');
    add(snprintf(b, sizeof b, "\n\n\n%46s\n", "SNMP USERS"));
    o += dashes(83, '_');
    add(snprintf(b, sizeof b, "\n%-33s%-10s%-15s%20s", "User", "Auth", "Priv(enforce)", "Groups"));
    o += "\n" + dashes(83, '_') + "\n";
    for (const sysm_snmp_user &u : a->users)
        add(snprintf(b, sizeof b, "\n%-33s%-10s%-15s%20s", u.name.c_str(),
                     sysm_snmp_auth_proto_str(u.auth_proto), sysm_snmp_priv_proto_str(u.priv_proto),
                     u.role.c_str()));
    add(snprintf(b, sizeof b, "\n\nSNMP Protocol: %s\n\n",
                 a->enabled == 1 ? "Enabled" : "Disabled"));
    // The text goes in as an argument and not as the format, because contact, location and names
    // come from the operator and may contain a '%'.
    cli_say(ctx, "%s", o.c_str());
    // The rows that did work have been printed by now. The -1 adds an error text and makes the
    // command return 1.
    return failed ? sysm_snmp_error_print(ctx, -1) : 0;
}

int show_community(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    std::string o = "\n" + dashes(136);
    char b[512];
    snprintf(b, sizeof b, "\n%-66s%-20s%-33s%-5s", "Community", "Group/Access", "view-name",
             "version");
    o += b;
    o += "\n" + dashes(136);
    bool failed = false;
    if (!A()->communities.empty()) {
        for (const sysm_snmp_community &c : A()->communities) {
            std::string s = seven(c.name, &failed, "failed encrypt snmp community");
            if (s.empty()) continue;
            // A view of "all" is the record's mark for a community created without one, so the
            // view and version columns stay blank for it.
            bool all = c.view == "all";
            snprintf(b, sizeof b, "\n%-66s%-20s%-33s%-5s", s.c_str(), c.group.c_str(),
                     all ? "" : c.view.c_str(), all ? "" : sysm_snmp_version_str(c.version));
            o += b;
        }
        o += "\n";
    }
    cli_say(ctx, "%s", o.c_str());
    return failed ? sysm_snmp_error_print(ctx, -1) : 0;
}

// Groups store an absent view as an empty string, which would leave a hole in the table, so "none"
// is shown instead.
const char *view_name(const std::string &v)
{
    return v.empty() ? "none" : v.c_str();
}

int show_group(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    std::string o = "\n" + dashes(142) + "\n";
    char b[512];
    snprintf(b, sizeof b, "%-66s%-20s%-10s%-15s%-15s%-15s\n", "community/user", "group", "version",
             "Read-View", "Write-view", "Notify-view");
    o += b;
    o += dashes(142) + "\n";
    bool failed = false;
    if (A()->groups.empty()) {
        o += "No snmp group set\n";
    } else {
        for (const sysm_snmp_group &g : A()->groups) {
            std::string who;
            // A version 3 entry belongs to a user, whose name may be shown. For the other versions
            // the owner is a community name, which is a secret and goes out encrypted.
            if (g.version == 3) {
                who = g.user;
            } else {
                who = seven(g.owner, &failed, "failed encrypt snmp community");
                if (who.empty()) continue;
            }
            // Versions 1 and 2c are not told apart in this table: each entry that is not version 3
            // reads "2c/1".
            snprintf(b, sizeof b, "\n%-66s%-20s%-10s%-15s%-15s%-15s", who.c_str(), g.name.c_str(),
                     g.version == 3 ? "3" : "2c/1", view_name(g.read_view), view_name(g.write_view),
                     view_name(g.notify_view));
            o += b;
        }
        o += "\n";
    }
    cli_say(ctx, "%s", o.c_str());
    return failed ? sysm_snmp_error_print(ctx, -1) : 0;
}

int show_user(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    std::string o = "\nSNMP USERS \n" + dashes(80, '_');
    char b[512];
    snprintf(b, sizeof b, "\n%-33s%-10s%-15s%-20s", "User", "Auth", "Priv(enforce)", "Groups");
    o += b;
    o += "\n" + dashes(80, '_');
    if (!A()->users.empty()) {
        for (const sysm_snmp_user &u : A()->users) {
            // Lists the protocols and the role, and leaves the stored pass phrases out altogether.
            snprintf(b, sizeof b, "\n%-33s%-10s%-15s%-20s", u.name.c_str(),
                     sysm_snmp_auth_proto_str(u.auth_proto), sysm_snmp_priv_proto_str(u.priv_proto),
                     u.role.c_str());
            o += b;
        }
        o += "\n";
    }
    cli_say(ctx, "%s", o.c_str());
    return 0;
}

int show_view(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    if (A()->views.empty()) {
        cli_say(ctx, "No snmp view set\n");
        return 0;
    }
    std::string o;
    // Prints one block per OID and repeats the view's name in each, so a view with three OIDs
    // takes three blocks and one without OIDs prints nothing.
    for (const sysm_snmp_view &v : A()->views)
        for (const sysm_snmp_view_oid &x : v.oids)
            o += "\nView        :  " + v.name + "\n  OID       :  " + x.oid +
                 "\n  View-type :  " + (x.included ? "included" : "excluded") + "\n";
    cli_say(ctx, "%s", o.c_str());
    return 0;
}

int show_host(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    std::string o = "\n" + dashes(107);
    // Larger than the buffers of the other tables because the host text alone may take up to 256
    // characters.
    char b[1024];
    snprintf(b, sizeof b, "\n%-20s%-7s%-10s%-15s%-15s%-15s", "Host", "Port", "Version", "Level",
             "Type", "SecName");
    o += b;
    o += "\n" + dashes(107) + "\n";
    bool failed = false;
    for (const sysm_snmp_host &h : A()->hosts) {
        const char *type = h.inform ? "inform" : "trap";
        // Version 3 shows its user name and level in clear, while the other versions have to
        // encrypt the community for the same column. In both cases the host column holds the text
        // as entered, not the resolved address.
        if (h.version == 3) {
            snprintf(b, sizeof b, "\n%-20s%-7d%-10s%-15s%-15s%-15s", h.text.c_str(), h.port, "3",
                     sysm_snmp_sec_level_str(h.level), type, h.user.c_str());
        } else {
            std::string s = seven(h.community, &failed, "failed encrypt snmp community");
            if (s.empty()) continue;
            snprintf(b, sizeof b, "\n%-20s%-7d%-10s%-15s%-15s%-15s", h.text.c_str(), h.port,
                     sysm_snmp_version_str(h.version), "noauth", type, s.c_str());
        }
        o += b;
    }
    o += "\n";
    cli_say(ctx, "%s", o.c_str());
    return failed ? sysm_snmp_error_print(ctx, -1) : 0;
}

int show_engine_id(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    // Asked for before printing, since the agent may not have an engine id yet. A nonzero result
    // means there is none to show.
    if (pal_snmp_engine_id_build(A()) != 0) {
        cli_say(ctx, "Engine-id Not Generated yet\n");
        return 1;
    }
    cli_say(ctx, "SNMP ENGINE-ID: %s\n", A()->engine_id);
    return 0;
}

bool any_interface_trap(cli_context *ctx, bool up)
{
    vr *r = ctx->vr;
    if (r == nullptr || r->if_table.if_list == nullptr) return false;
    for (list_node *n = r->if_table.if_list->head; n != nullptr; n = n->next) {
        interface *ifp = static_cast<interface *>(n->data);
        // Only the value 1 counts as on, so both 0 (never set) and 2 (switched off by command) are
        // skipped. One interface with the flag is enough.
        if (ifp != nullptr && (up ? ifp->link_up_trap : ifp->link_down_trap) == 1) return true;
    }
    return false;
}

int show_trap(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    std::string o = "\n" + dashes(71) + " \n";
    o += "\nTrap type\t\tDescription\t\t\t\tEnabled\n";
    o += dashes(72) + " \n";
    // The link rows say "yes" as soon as one interface has the trap on, whereas the authentication
    // row further down reads the agent's record.
    o += any_interface_trap(ctx, true) ? "link\t\t\t:linkUp\t\t\t\t\t yes\n"
                                       : "link\t\t\t:linkUp\t\t\t\t\t no\n";
    o += any_interface_trap(ctx, false) ? "link\t\t\t:linkDown\t\t\t\t yes\n"
                                        : "link\t\t\t:linkDown\t\t\t\t no\n";
    o += A()->auth_trap == 1 ? "snmp\t\t\t:authentication\t\t\t\t yes\n"
                             : "snmp\t\t\t:authentication\t\t\t\t no\n";
    cli_say(ctx, "%s", o.c_str());
    return 0;
}

int show_debug(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    cli_say(ctx, A()->debug != 0 ? "snmp-server debugging enabled \n"
                                 : "snmp-server debugging disabled \n");
    return 0;
}

int clear_counters(cli_context *ctx, int, char **)
{
    if (disabled()) return sysm_snmp_error_print(ctx, SYSM_SNMP_DISABLED);
    // Assigning an empty value zeroes all the counters in one step.
    A()->counters = {};
    return 0;
}

int show_running(cli_context *ctx, int, char **)
{
    // There is no test for a disabled agent here, because the running configuration of such an
    // agent is still printed and says "no snmp-server enable snmp".
    sysm_snmp_running_config(ctx);
    return 0;
}

// ---- definitions ----

const char *const hSnmp = "Setup SNMP service";
const char *const hNeg = "Negate a command or set its defaults";
const char *const hShow = "Show running system information";
const char *const hSvc = "Snmp service";
const char *const hDisabled = "Snmp Server is Disabled. Enable SNMP\n";

// The strings of a help array follow the words of its command definition in order, each
// alternative having its own, and nullptr ends the list. Adding a word to a definition means
// adding a string at the same position, or the later ones shift.
const char *const kConfHelp[] = {hSnmp, "Configuration", nullptr};
const char *const kExitHelp[] = {"Save Config and Exit current mode", nullptr};
const char *const kViewHelp[] = {hSnmp,
                                 "Set the view",
                                 "Specify the view name",
                                 "Specify the OID-Tree",
                                 "Specify to include",
                                 "Specify to exclude",
                                 nullptr};
const char *const kNoViewHelp[] = {hNeg, hSnmp, "Unset the view", "Specify the view name", nullptr};
const char *const kEnableHelp[] = {"Specify snmp-server", "Enable", "Enable snmp management",
                                   nullptr};
const char *const kNoEnableHelp[] = {"no", "Specify snmp-server", "Enable",
                                     "Disable snmp management", nullptr};
const char *const kContactHelp[] = {hSnmp, "Modify sysContact", "Modify sysContact", nullptr};
const char *const kLocationHelp[] = {hSnmp, "Modify sysLocation", "Modify sysLocation", nullptr};
const char *const kNoContactHelp[] = {hNeg, hSnmp, "Modify sysContact", nullptr};
const char *const kNoLocationHelp[] = {hNeg, hSnmp, "Modify sysLocation", nullptr};
const char *const kNoGroupHelp[] = {hNeg, hSnmp, "Unset the group", "Specify the group name",
                                    nullptr};
// The six strings for the command words and the clear and encrypted spellings of a community,
// shared by the setting form and the "no" form because both definitions begin the same way.
#define COMMUNITY_HELP                                      \
    hSnmp, "Set community string and access privs",         \
        "To specify community name in clear-text form",     \
        "SNMP community string (clear text) (Max Size 28)", \
        "To specify community name in encrypted form",      \
        "SNMP community string (encrypted text) (Max Size 65)"
const char *const kCommunityHelp[] = {COMMUNITY_HELP,
                                      "Set the view",
                                      "Specify the view name",
                                      "Set the version",
                                      "Specify v1 for SNMPv1",
                                      "Specify v2c for SNMPv2c",
                                      "Read-only access with this community string",
                                      "Read-write access with this community string",
                                      "Group to which the community belongs",
                                      "System configured role for read-write",
                                      "System configured role for read-only",
                                      "Read-only access with this community string",
                                      "Read-write access with this community string",
                                      nullptr};
const char *const kNoCommunityHelp[] = {hNeg, COMMUNITY_HELP, nullptr};
const char *const kUserHelp[] = {hSnmp,
                                 "Set the user",
                                 "Specify the user name",
                                 "System configured role for read-only",
                                 "System configured role for read-write",
                                 "Set the authentication type",
                                 "Specify md5 authentication",
                                 "Specify sha authentication",
                                 "Specify sha-256 authentication",
                                 "Specify the authentication password (8 - 32 characters)",
                                 "Supplied password is in encrypted form",
                                 "Specify the authentication password (44 or 64 characters)",
                                 "Set the privacy type",
                                 "Specify des privacy type",
                                 "Specify aes privacy type",
                                 "Specify the privacy password (8 - 32 characters)",
                                 "Supplied password is in encrypted form",
                                 "Specify the privacy password (44 or 64 characters)",
                                 nullptr};
const char *const kNoUserHelp[] = {hNeg, hSnmp, "Unset the user", "Specify the user name", nullptr};
// Covers the words from "snmp-server" to "authentication" for both trap commands; the "no" form
// puts one more string in front.
#define TRAPS_HELP                                                              \
    "Specify snmp-server", "Enable", "traps", "Module notifications enable",    \
        "IETF Link state down notification", "IETF Link state up notification", \
        "Module notifications enable", "SNMP authentication trap"
const char *const kTrapsHelp[] = {TRAPS_HELP, nullptr};
const char *const kNoTrapsHelp[] = {"no", TRAPS_HELP, nullptr};
const char *const kDebugHelp[] = {"Debugging functions (see also 'undebug')",
                                  "Snmp Agent information", nullptr};
const char *const kNoDebugHelp[] = {hNeg, "Debugging functions (see also 'undebug')",
                                    "Snmp Agent information", nullptr};

#define HOST_HEAD                                         \
    hSnmp, "Specify hosts to receive SNMP notifications", \
        "IPv4 address of SNMP notification host", "DNS Name of SNMP notification host"
// Despite its name this also holds the version 3 words: the community spellings come first, then
// the version, its three levels and the user. kHostHelp uses it once after traps and once after
// informs.
#define HOST_V12                                                                                  \
    "To specify community name in clear-text form",                                               \
        "SNMP community string (clear text) (Max Size 28)",                                       \
        "To specify community name in encrypted form",                                            \
        "SNMP community string (encrypted text) (Max Size 65)", "Use SNMPv3",                     \
        "Use the SNMPv3 noAuthNoPriv Security Level", "Use the SNMPv3 authNoPriv Security Level", \
        "Use the SNMPv3 authPriv Security Level", "SNMPv3 user name"
// The informs half lists just one community version, 2c, because the definition offers no version
// 1 informs.
const char *const kHostHelp[] = {HOST_HEAD,
                                 "Send Traps messages to this host",
                                 "SNMP version to use for notification messages",
                                 "Use SNMPv1",
                                 "Use SNMPv2c",
                                 HOST_V12,
                                 "Send Inform messages to this host",
                                 "SNMP version to use for notification messages",
                                 "Use SNMPv2c",
                                 HOST_V12,
                                 "The notification host's UDP port number",
                                 "The notification host's UDP port number",
                                 nullptr};
const char *const kHostShortHelp[] = {HOST_HEAD,
                                      "To specify community name in clear-text form",
                                      "SNMP community string or SNMPv3 user name",
                                      "To specify community name in encrypted form",
                                      "SNMP community string (encrypted text) (Max Size 65)",
                                      "The notification host's UDP port number",
                                      "The notification host's UDP port number",
                                      nullptr};
const char *const kHostVersionHelp[] = {HOST_HEAD,
                                        "SNMP version to use for notification messages",
                                        "Use SNMPv1",
                                        "Use SNMPv2c",
                                        "To specify community name in clear-text form",
                                        "SNMP community string or SNMPv3 user name",
                                        "To specify community name in encrypted form",
                                        "SNMP community string (encrypted text) (Max Size 65)",
                                        "Use SNMPv3",
                                        "Use the SNMPv3 noAuthNoPriv Security Level",
                                        "Use the SNMPv3 authNoPriv Security Level",
                                        "Use the SNMPv3 authPriv  Security Level",
                                        "SNMPv3 user name",
                                        "The notification host's  UDP  port  number",
                                        "The notification host's  UDP  port  number",
                                        nullptr};
const char *const kNoHostHelp[] = {hNeg,
                                   hSnmp,
                                   "Unset the host",
                                   "IPv4 address of SNMP notification host",
                                   "DNS Name of SNMP notification host",
                                   nullptr};
const char *const kClearHostHelp[] = {"Reset functions", "Snmp service", "Snmp host", nullptr};
const char *const kSecEnableHelp[] = {hSnmp, "Security IP", "Enable", nullptr};
const char *const kSecIpHelp[] = {hSnmp, "Security IP", "Allow IP address", "Allow subnet",
                                  nullptr};
const char *const kNoSecEnableHelp[] = {hNeg, hSnmp, "Security IP", "Enable", nullptr};
const char *const kNoSecIpHelp[] = {
    hNeg, hSnmp, "Security IP", "Remove IP address", "Remove subnet", nullptr};
const char *const kShowSnmpHelp[] = {hShow, "Snmp server status", nullptr};
const char *const kShowCommunityHelp[] = {hShow, hSvc, "Snmp community", nullptr};
const char *const kShowGroupHelp[] = {hShow, hSvc, "Snmp group", nullptr};
const char *const kShowUserHelp[] = {hShow, hSvc, "Snmp user", nullptr};
const char *const kShowViewHelp[] = {hShow, hSvc, "Snmp Views", nullptr};
const char *const kShowHostHelp[] = {hShow, hSvc, "Snmp host", nullptr};
const char *const kShowEngineHelp[] = {hShow, hSvc, "Engine ID", nullptr};
const char *const kShowTrapHelp[] = {hShow, hSvc, "show snmp traps", nullptr};
const char *const kShowRunHelp[] = {hShow, hShow, "Display snmp configuration", nullptr};
const char *const kClearCountersHelp[] = {"Reset functions", hSvc, "Snmp counters", nullptr};
const char *const kShowDebugHelp[] = {hShow, "Show debug information", "Snmp Agent information",
                                      nullptr};

// Each CLI_CMD ties a syntax, a handler and a help array to an object. A command becomes usable
// only when sysm_snmp_cli_init installs that object in a mode.
CLI_CMD(conf_cmd, "snmp-server configuration", snmp_configuration, kConfHelp);
CLI_CMD(exit_cmd, "exit", snmp_exit, kExitHelp);
CLI_CMD(end_cmd, "end", snmp_end, kExitHelp);
CLI_CMD(view_cmd, "snmp-server view VIEW-NAME OID-TREE (included | excluded)", view_add, kViewHelp);
CLI_CMD(no_view_cmd, "no snmp-server view VIEW-NAME", no_view, kNoViewHelp);
CLI_CMD(enable_cmd, "snmp-server enable snmp", snmp_enable, kEnableHelp);
CLI_CMD(no_enable_cmd, "no snmp-server enable snmp", no_snmp_enable, kNoEnableHelp);
CLI_CMD(secip_enable_cmd, "snmp-server securityip enable", secip_enable, kSecEnableHelp);
CLI_CMD(no_secip_enable_cmd, "no snmp-server securityip enable", no_secip_enable, kNoSecEnableHelp);
CLI_CMD(secip_cmd, "snmp-server securityip (A.B.C.D|A.B.C.D/M)", secip, kSecIpHelp);
CLI_CMD(no_secip_cmd, "no snmp-server securityip (A.B.C.D|A.B.C.D/M)", no_secip, kNoSecIpHelp);
// The empty alternative allows the command without a text, which the handler passes on as 0
// instead of 1.
CLI_CMD(contact_cmd, "snmp-server contact (|LINE)", contact, kContactHelp);
CLI_CMD(no_contact_cmd, "no snmp-server contact", no_contact, kNoContactHelp);
CLI_CMD(location_cmd, "snmp-server location (|LINE)", location, kLocationHelp);
CLI_CMD(no_location_cmd, "no snmp-server location", no_location, kNoLocationHelp);
CLI_CMD(no_group_cmd, "no snmp-server group GROUP-NAME", no_group, kNoGroupHelp);
// The tail has three exclusive forms or none: view with version and access, group, or access
// alone. community() reads them with one loop, so a new keyword has to be added there as well.
CLI_CMD(
    community_cmd,
    "snmp-server community ((0|) WORD|7 WORD)(| (view VIEW-NAME version (v1 | v2c ) ( ro | rw)) | "
    "(group (network-admin | network-operator )) |( ro | rw) )",
    community, kCommunityHelp);
CLI_CMD(no_community_cmd, "no snmp-server community ((0|) WORD |7 WORD)", no_community,
        kNoCommunityHelp);
// The "priv" part is nested behind "auth", so privacy cannot be entered without authentication.
// config_lines counts on this when it drops both phrases for a user with no authentication
// protocol.
CLI_CMD(user_cmd,
        "snmp-server user WORD (|(network-operator | network-admin)) ((auth (md5 | sha | sha-256) "
        "(AUTH-PASSWORD|encrypt AUTH-PASSWORD)) ((priv (des | aes) (PRIV-PASSWORD|encrypt "
        "PRIV-PASSWORD)) |) |)",
        user, kUserHelp);
CLI_CMD(no_user_cmd, "no snmp-server user USER-NAME", no_user, kNoUserHelp);
// The host variable is spelled HOSTNAME: a lower-case word would be a keyword.
CLI_CMD(host_cmd,
        "snmp-server host (A.B.C.D|HOSTNAME) ((traps version(( (1 | 2c) ((0|) WORD|7 WORD) ) | (3 "
        "(noauth | auth | priv) WORD))) |(informs version ((2c ((0|) WORD|7 WORD) ) | (3 (noauth | "
        "auth | priv) WORD))))(|udp-port <1-65535>) ",
        host_form, kHostHelp);
CLI_CMD(host_short_cmd,
        "snmp-server host (A.B.C.D|HOSTNAME) ((0|) WORD|7 WORD)(|udp-port <1-65535>) ",
        host_short_form, kHostShortHelp);
CLI_CMD(
    host_version_cmd,
    "snmp-server host (A.B.C.D|HOSTNAME) version(( (1 | 2c) ((0|) WORD|7 WORD) ) | (3 (noauth | "
    "auth | priv) WORD))(|udp-port <1-65535>) ",
    host_version_form, kHostVersionHelp);
CLI_CMD(no_host_cmd, "no snmp-server host (A.B.C.D | HOSTNAME)", no_host, kNoHostHelp);
CLI_CMD(clear_host_cmd, "clear snmp hostconfig", clear_hosts, kClearHostHelp);
CLI_CMD(clear_counters_cmd, "clear snmp counters", clear_counters, kClearCountersHelp);
CLI_CMD(show_snmp_cmd, "show snmp", show_snmp, kShowSnmpHelp);
CLI_CMD(show_community_cmd, "show snmp community", show_community, kShowCommunityHelp);
CLI_CMD(show_group_cmd, "show snmp group", show_group, kShowGroupHelp);
CLI_CMD(show_user_cmd, "show snmp user", show_user, kShowUserHelp);
CLI_CMD(show_view_cmd, "show snmp view", show_view, kShowViewHelp);
CLI_CMD(show_host_cmd, "show snmp host", show_host, kShowHostHelp);
CLI_CMD(show_engine_cmd, "show snmp engine-id", show_engine_id, kShowEngineHelp);
CLI_CMD(show_trap_cmd, "show snmp trap", show_trap, kShowTrapHelp);
CLI_CMD(show_run_cmd, "show running-config snmp", show_running, kShowRunHelp);
CLI_CMD(show_debug_cmd, "show debug snmp-server", show_debug, kShowDebugHelp);
CLI_CMD(debug_cmd, "debug snmp-server", debug_snmp, kDebugHelp);
CLI_CMD(no_debug_cmd, "no debug snmp-server", no_debug_snmp, kNoDebugHelp);
// The grammar yields zero, one or two words, and traps_set chooses the scope from that count.
CLI_CMD(traps_cmd, "snmp-server enable traps (|link(|linkDown|linkUp)|snmp(|authentication))",
        traps, kTrapsHelp);
CLI_CMD(no_traps_cmd,
        "no snmp-server enable traps (|(link(|linkDown|linkUp))|(snmp(|authentication)))", no_traps,
        kNoTrapsHelp);

}  // namespace

void sysm_snmp_cli_init(lib_globals *g)
{
    cli_tree *tree = g->ctree;
    cli_module_bitmap none{};
    // The three helpers fix the mode and attribute so that the list below only has to say where a
    // command belongs.
    auto conf = [&](cli_command_def *d) {
        cli_install_command_modules(tree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 0, d);
    };
    // Both modes: configure mode (attribute 1) and the sub-mode (attribute 0), pairwise. The
    // installer ORs an attribute into the shared definition, so the hidden bit the configure-mode
    // install left is taken out again: in the sub-mode "snmp-server ?" lists these commands.
    auto both = [&](cli_command_def *d) {
        cli_install_command_modules(tree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 1, d);
        d->attr &= ~uint32_t(CLI_ATTR_HIDDEN);
        cli_install_command_modules(tree, CLI_MODE_SNMP, none, CLI_PRIV_NORMAL, 0, d);
    };
    auto exec = [&](cli_command_def *d, uint8_t priv) {
        cli_install_command_modules(tree, EXEC_MODE, none, priv, 0, d);
    };
    cli_install_default_commands(tree, CLI_MODE_SNMP);
    conf(&conf_cmd);
    // The sub-mode needs its own "exit" and "end", because leaving it has to run the refresh its
    // commands put off.
    cli_install_command_modules(tree, CLI_MODE_SNMP, none, CLI_PRIV_NORMAL, 0, &exit_cmd);
    cli_install_command_modules(tree, CLI_MODE_SNMP, none, CLI_PRIV_NORMAL, 0, &end_cmd);
    both(&view_cmd);
    both(&no_view_cmd);
    // Enable and disable are offered in configure mode and not in the sub-mode, which can be
    // entered only while the agent is on.
    conf(&enable_cmd);
    conf(&no_enable_cmd);
    for (cli_command_def *d :
         {&secip_enable_cmd, &no_secip_enable_cmd, &secip_cmd, &no_secip_cmd, &contact_cmd,
          &no_contact_cmd, &location_cmd, &no_location_cmd, &no_group_cmd, &community_cmd,
          &no_community_cmd, &user_cmd, &no_user_cmd, &host_cmd, &host_short_cmd, &host_version_cmd,
          &no_host_cmd})
        both(d);
    exec(&clear_host_cmd, CLI_PRIV_INTERNAL);
    exec(&clear_counters_cmd, CLI_PRIV_INTERNAL);
    for (cli_command_def *d : {&show_snmp_cmd, &show_community_cmd, &show_group_cmd, &show_user_cmd,
                               &show_view_cmd, &show_host_cmd, &show_engine_cmd, &show_trap_cmd})
        exec(d, CLI_PRIV_NORMAL);
    exec(&show_run_cmd, CLI_PRIV_ENABLE);
    // Installed a second time so that the SNMP configuration can also be shown without leaving
    // configure mode.
    conf(&show_run_cmd);
    cli_install_command_default(tree, EXEC_MODE, &show_debug_cmd);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &debug_cmd);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &no_debug_cmd);
    both(&traps_cmd);
    both(&no_traps_cmd);
}

namespace {

// The view, user, community and host lines both configuration texts share, each line led by
// indent. An item whose secret has no "7" form is left out.
void config_lines(const sysm_snmp_agent *a, const char *indent, std::string &o)
{
    char b[2300];
    // Views come first and hosts last, so that a community line names a view already defined when
    // the text is read back, and a host line follows the users and communities it refers to.
    for (const sysm_snmp_view &v : a->views)
        for (const sysm_snmp_view_oid &x : v.oids) {
            snprintf(b, sizeof b, "%ssnmp-server view %s %s %s\n", indent, v.name.c_str(),
                     x.oid.c_str(), x.included ? "included" : "excluded");
            o += b;
        }
    for (const sysm_snmp_user &u : a->users) {
        if (u.auth_proto == 0) {
            snprintf(b, sizeof b, "%ssnmp-server user %s %s\n", indent, u.name.c_str(),
                     u.role.c_str());
        } else {
            // The phrases are written behind the word "encrypt", the spelling pass_word decodes
            // when the line is read back.
            std::string ap = seven(u.auth_pass, nullptr, "failed encrypt snmp passwd");
            std::string pp;
            if (u.priv_proto != 0) pp = seven(u.priv_pass, nullptr, "failed encrypt snmp passwd");
            // When either phrase cannot be encrypted the whole user is left out. Writing only the
            // authentication part would bring the user back without privacy.
            if (ap.empty() || (u.priv_proto != 0 && pp.empty())) continue;
            if (u.priv_proto != 0)
                snprintf(b, sizeof b,
                         "%ssnmp-server user %s %s auth %s encrypt %s priv %s encrypt %s\n", indent,
                         u.name.c_str(), u.role.c_str(), sysm_snmp_auth_proto_str(u.auth_proto),
                         ap.c_str(), sysm_snmp_priv_proto_str(u.priv_proto), pp.c_str());
            else
                snprintf(b, sizeof b, "%ssnmp-server user %s %s auth %s encrypt %s\n", indent,
                         u.name.c_str(), u.role.c_str(), sysm_snmp_auth_proto_str(u.auth_proto),
                         ap.c_str());
        }
        o += b;
    }
    for (const sysm_snmp_community &c : a->communities) {
        std::string s = seven(c.name, nullptr, "failed encrypt snmp community");
        if (s.empty() || c.view.empty()) continue;
        // Two spellings for two ways a community is made. With the view "all" the line carries the
        // group, from which community() derives the access again. Otherwise it carries the view,
        // the version and "rw" or "ro", which restore access and group together.
        if (c.view == "all")
            snprintf(b, sizeof b, "%ssnmp-server community 7 %s group %s \n", indent, s.c_str(),
                     c.group.c_str());
        else
            snprintf(b, sizeof b, "%ssnmp-server community 7 %s view %s version v%s %s\n", indent,
                     s.c_str(), c.view.c_str(), sysm_snmp_version_str(c.version),
                     c.group == SYSM_SNMP_ROLE_ADMIN ? "rw " : "ro ");
        o += b;
    }
    // The host is written as it was entered, so a name is resolved again when the line is read
    // back. The port is written even when it is the default 162.
    for (const sysm_snmp_host &h : a->hosts) {
        const char *kind = h.inform ? "informs" : "traps";
        if (h.version == 3) {
            snprintf(b, sizeof b, "%ssnmp-server host %s %s version %s %s %s udp-port %d\n", indent,
                     h.text.c_str(), kind, "3", sysm_snmp_sec_level_str(h.level), h.user.c_str(),
                     h.port);
        } else {
            std::string s = seven(h.community, nullptr, "failed encrypt snmp community");
            if (s.empty()) continue;
            snprintf(b, sizeof b, "%ssnmp-server host %s %s version %s 7 %s udp-port %d\n", indent,
                     h.text.c_str(), kind, sysm_snmp_version_str(h.version), s.c_str(), h.port);
        }
        o += b;
    }
}

// The trap lines both texts end with.
void trap_lines(const sysm_snmp_agent *a, const char *indent, std::string &o)
{
    std::string i = indent;
    if (a->tcp_session == 1) o += i + "snmp-server tcp-session \n";
    // Authentication traps get a line only when they are on. The link traps below get one only
    // when they hold 2, so a link trap that was never set or is on leaves no line.
    if (a->auth_trap == 1) o += i + "snmp-server enable traps snmp authentication\n";
    if (a->link_down_trap == 2) o += i + "no snmp-server enable traps link linkDown\n";
    if (a->link_up_trap == 2) o += i + "no snmp-server enable traps link linkUp\n";
}

}  // namespace

void sysm_snmp_running_config(cli_context *ctx)
{
    sysm_snmp_agent *a = A();
    if (a == nullptr) return;
    std::string o;
    config_lines(a, "", o);
    // The running text shows location and contact whenever they are set, defaults included,
    // whereas the saved text leaves defaults out.
    if (!a->location.empty()) o += "snmp-server location " + a->location + " \n";
    if (!a->contact.empty()) o += "snmp-server contact " + a->contact + " \n";
    o += a->enabled == 1 ? "snmp-server enable snmp  \n" : "no snmp-server enable snmp  \n";
    trap_lines(a, "", o);
    cli_say(ctx, "%s", o.c_str());
}

int sysm_snmp_config_write(cli_context *ctx)
{
    sysm_snmp_agent *a = A();
    if (a == nullptr) return 0;
    // A fresh daemon's agent runs: a disabled one says so, or a reload would start it again.
    // Nothing else of a disabled agent comes back: enabling starts from a fresh record.
    if (!a->enabled) {
        cli_say(ctx, "no snmp-server enable snmp\n");
        return 0;
    }
    // The enable line has to come first, because snmp_configuration refuses the sub-mode while the
    // agent is off. The indented lines that follow belong to the sub-mode, so reading them back
    // gathers the changes for a single refresh.
    std::string o = "snmp-server enable snmp\nsnmp-server configuration\n";
    config_lines(a, "  ", o);
    // Written ahead of the addresses because secip() refuses an address while the switch is off.
    if (a->security_ip_enabled) o += "  snmp-server securityip enable\n";
    for (const sysm_snmp_security_ip &s : a->security_ips) {
        in_addr in{htonl(s.address)};
        char addr[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in, addr, sizeof addr);
        o +=
            "  snmp-server securityip " + std::string(addr) + "/" + std::to_string(s.length) + "\n";
    }
    // A text equal to the default is not saved, so a later change of the default setting takes
    // effect for agents whose location was never altered. The contact is handled in the same way.
    if (a->location != sysm_snmp_default_location)
        o += "  snmp-server location " + a->location + " \n";
    if (a->contact != sysm_snmp_default_contact) o += "  snmp-server contact " + a->contact + " \n";
    trap_lines(a, "  ", o);
    cli_say(ctx, "%s", o.c_str());
    return 0;
}
