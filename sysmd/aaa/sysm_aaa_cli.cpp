// AAA commands: the method lists, 802.1X with its interface-daemon request, server groups and
// their modes, "debug aaa", the "show aaa" family, and the error table every AAA command
// answers through, the "aaa" lines of the running configuration: the method lists that differ
// from local alone, error-enable, the lockout count and the access classes of telnet and SSH, and
// the sorted server listing of the TACACS+ and RADIUS shows.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/module.h"
#include "lib/base/str_format.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_lockout.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_aaa_server.h"
#include "sysmd/sysm_config_text.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// Turns AAA command lines into changes of the shared AAA master and prints that state back as
// shows and configuration lines. A list or group handler passes its words to an operation, and the
// returned code goes to sysm_aaa_cli_return, which fetches the text from this table, fills in a
// name or limit and answers 0 or 1. Changes to the IGMP and 802.1X lists also create or destroy
// the RADIUS request children, so the list has to be changed first. Entering a group stores it in
// the CLI context, where the server commands find it again.
constexpr cli_error_row kErrors[] = {
    {SYSM_API_MEMORY_ERROR, "%% Insufficient memory\n"},
    {SYSM_AAA_INVALID_HOST, "%% Invalid server host\n"},
    {SYSM_AAA_INVALID_GRP, "%% Entered group is not configured\n"},
    {SYSM_AAA_HOST_ALREADY_ADDED, "%% Server is already part of group\n"},
    {SYSM_AAA_AUTH_ONLY_HOST_IN_ONLY_ACTIVE_GROUP,
     "%% Cannot remove the only active authentication server.\nPlease reset the authentication "
     "priority list before deleting the host.\n"},
    {SYSM_AAA_GROUP_COUNT_EXCEEDED, "%% Error - More than 8 groups configured \n"},
    {SYSM_AAA_GROUP_NOT_FOUND,
     "%% Error - Group \"%s\" is not present. Do configure the group "
     "before executing this command.\n"},
    {SYSM_AAA_GROUP_NOT_ACCESS_FOR_ENABLE,
     "%% Error - Group \"%s\" is not access for \"enable\" method\n"},
    {SYSM_AAA_HOST_NOT_FOUND, "%% Error - Entered host is not configured.\n"},
    {SYSM_AAA_ALL_AUTHENTICATIONS_DISABLED,
     "%% Error - All authentication methods are disabled.\n"},
    {SYSM_AAA_AUTHENTICATION_NOT_CONFIGURED,
     "%% Error - This method is not enabled for authentication.\n"},
    {SYSM_AAA_DISABLE_LOCAL_AUTHENTICATION,
     "%% can not disable 'local' method for authentication\n"},
    {SYSM_AAA_TACACS_DEF_GROUP_DELETION, "%% Default group tacacs+ delete not allowed\n"},
    {SYSM_AAA_RADIUS_DEF_GROUP_DELETION, "%% Default group radius delete not allowed\n"},
    {SYSM_AAA_HOSTS_NOT_FOUND, "%% Error - There are no hosts configured in group \"%s\"\n"},
    {SYSM_AAA_RADIUS_INVALID_FOR_AUTHORIZATION,
     "%% Error: RADIUS group is not supported for authorization\n"},
    {SYSM_AAA_LDAP_INVALID_FOR_AUTHORIZATION,
     "%% Error: LDAP group is not supported for authorization\n"},
    {SYSM_AAA_LDAP_INVALID_FOR_ACCOUNTING,
     "%% Error: LDAP group is not supported for accounting\n"},
    {SYSM_AAA_AUTHENTICATION_GROUP_NOT_CONFIGURED,
     "%% Error - This group is not enabled for authentication.\n"},
    {SYSM_AAA_ACCOUNTING_GROUP_NOT_CONFIGURED,
     "%% Error - This group is not enabled for accounting.\n"},
    {SYSM_AAA_NONE_IN_GROUP_LIST, "%% Error: 'none' not allowed in between group list\n"},
    {SYSM_AAA_LOCAL_IN_GROUP_LIST, "%% Error: 'local' not allowed in between group list\n"},
    {SYSM_AAA_ACCOUNTING_NOT_CONFIGURED, "%% Error - This method is not enabled for accounting.\n"},
    {SYSM_AAA_DISABLE_LOCAL_ACCOUNTING, "%% can not disable 'local' method for accounting\n"},
    {SYSM_AAA_GROUP_NONE_NOT_ALLOWED, "%% Error: 'none' method is not allowed for this module\n"},
    {SYSM_AAA_GROUP_NAME_EXCEEDED_MAX_LENGTH,
     "%% Error: Entered Group name exceeds %d in length\n"},
    {SYSM_AAA_LDAP_MAX_SERVERS_COUNT_REACHED,
     "%% Error: Maximum number of AAA servers for LDAP servers already configured\n"},
    {SYSM_AAA_RADIUS_MAX_SERVERS_COUNT_REACHED,
     "%% Error: Maximum number of AAA servers for RADIUS servers already configured\n"},
    {SYSM_AAA_TACACS_MAX_SERVERS_COUNT_REACHED,
     "%% Error: Maximum number of AAA servers for TACACS servers already configured\n"},
    {SYSM_AAA_LDAP_ACTIVE_SERVER_GROUP, "%% LDAP group delete denied, group is in use\n"},
    {SYSM_AAA_TACACS_ACTIVE_SERVER_GROUP, "%% TACACS group delete denied, group is in use\n"},
    {SYSM_AAA_RADIUS_ACTIVE_SERVER_GROUP, "%% RADIUS group delete denied, group is in use\n"},
    {SYSM_AAA_LDAP_DEF_GROUP_DELETION, "%% Default group ldap delete not allowed\n"},
    {SYSM_AAA_DNSTRING_PASSWORD_LENGTH_EXCEEDED,
     "%% Error - Entered DNString/Password exceeded %d in length\n"},
    {SYSM_AAA_NO_DNSTRING_SET, "%% Error: LDAP authentication bind-first DNString is not set\n"},
    {SYSM_AAA_AUTH_DNSTRING_NO_MATCH,
     "%% Error: The DNString provided does not match with the configured DNString.\n"},
    {SYSM_AAA_NO_PASSWORD_SET,
     "%% Error: LDAP authentication compare method password is not set\n"},
    {SYSM_AAA_AUTH_PASSWORD_NO_MATCH,
     "%% Error: The password provided does not match with the configured password\n"},
    {SYSM_AAA_FAILED_TO_REFRESH, "%% Failed to refesh authentication params\n"},
    {SYSM_AAA_ERROR_ENABLE_ALREADY_DISABLED, "%% error-enable is already disabled\n"},
    {SYSM_AAA_ERROR_ENABLE_ALREADY_ENABLED, "%% error-enable is already enabled\n"},
    {SYSM_AAA_SYSLOG_NOT_ENABLED,
     "%% This feature needs syslog support, currently syslog is disabled\n"},
};

// Handed to the table lookup as its fallback text. Like the rows it is a format string, so its
// doubled percent sign becomes a single one only when error_message formats it.
constexpr const char *kOtherError = "%% Error in operation\n";
// Printed as the limit in messages about group names. The length test itself uses
// SYSM_AAA_GROUP_NAME_MAX and GROUP_HELP spells out 127, so a change of the limit touches all
// three places.
constexpr int kGroupNameLimit = 127;
// Printed as the limit when a DNString or password is too long.
constexpr int kDnStringLimit = 63;

// The table's text with its argument in place.
std::string error_message(int code, const char *text)
{
    // The text is still a printf format here; the branches below choose the argument that fits its
    // placeholder.
    const char *t = sysm_aaa_error_text(code);
    // The test looks for the placeholder and not for a code, so a new row with a single %s works
    // without a change here. A null text prints as an empty name, as in: Group "" is not present.
    if (std::strstr(t, "%s") != nullptr) return str_format(t, text != nullptr ? text : "");
    // Rows with %d are picked by code, because their number is a constant and not the caller's
    // text. A new %d row needs its own branch, or it reaches the last return and prints 0.
    if (code == SYSM_AAA_GROUP_NAME_EXCEEDED_MAX_LENGTH) return str_format(t, kGroupNameLimit);
    if (code == SYSM_AAA_DNSTRING_PASSWORD_LENGTH_EXCEEDED) return str_format(t, kDnStringLimit);
    return str_format(t, 0);  // "%%" becomes "%"
}

sysm_aaa_master *M()
{
    // The master can be absent, so each caller in this file tests the result before using it.
    return sysm_aaa_master_get();
}

bool list_has_radius(uint32_t type)
{
    return sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_RADIUS) != 0;
}

// Runs a method-list operation with a fresh error-name buffer and answers through the table.
int list_command(cli_context *ctx, bool set, int argc, char **argv, uint32_t type)
{
    // Starts empty, so an operation that fails without naming a group still gives error_message a
    // valid string for %s.
    char errname[SYSM_AAA_ERRNAME_SIZE] = "";
    int rc = set ? sysm_aaa_method_list_set(argc, argv, type, errname)
                 : sysm_aaa_method_list_unset(argc, argv, type, errname);
    // Gives 0 on success and 1 after printing the error, which lets callers stop with a simple
    // nonzero test.
    return sysm_aaa_cli_return(ctx, rc, errname);
}

int set_local(cli_context *ctx, uint32_t type)
{
    // The operation takes its words as char **, so the word lives in a writable array and not in a
    // string literal.
    char local[] = "local";
    char *args[] = {local};
    return list_command(ctx, true, 1, args, type);
}

// ---- method lists ----

int login_remote(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, true, argc, argv, SYSM_AAA_LIST_REMOTE_LOGIN);
}
int no_login_remote(cli_context *ctx, int argc, char **argv)
{
    // The negated login and accounting commands pass their words on, so the operation learns which
    // methods are meant. The negated enable, IGMP and 802.1X commands name no method and set the
    // list to local.
    return list_command(ctx, false, argc, argv, SYSM_AAA_LIST_REMOTE_LOGIN);
}
int login_console(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, true, argc, argv, SYSM_AAA_LIST_CONSOLE_LOGIN);
}
int no_login_console(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, false, argc, argv, SYSM_AAA_LIST_CONSOLE_LOGIN);
}
int auth_enable(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, true, argc, argv, SYSM_AAA_LIST_ENABLE);
}
int no_auth_enable(cli_context *ctx, int, char **)
{
    // The command ends at the word "group", so there is nothing to remove by name; the list is set
    // to local, the same value the configuration writer treats as default.
    return set_local(ctx, SYSM_AAA_LIST_ENABLE);
}
int accounting(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, true, argc, argv, SYSM_AAA_LIST_ACCOUNTING);
}
int no_accounting(cli_context *ctx, int argc, char **argv)
{
    return list_command(ctx, false, argc, argv, SYSM_AAA_LIST_ACCOUNTING);
}

// The shared pages of the RADIUS request children exist while MAB, IGMP or 802.1X names a
// RADIUS group.
int children_check(cli_context *ctx)
{
    sysm_aaa_master *m = M();
    // Without a master there is no ready flag to compare with, and the list change that came
    // before stands as it is.
    if (m == nullptr) return 0;
    // Read from the lists as they are now, so this must run after the list change. With IGMP just
    // set to local but 802.1X still on RADIUS, wanted stays true and the children remain.
    bool wanted = list_has_radius(SYSM_AAA_LIST_MAB) || list_has_radius(SYSM_AAA_LIST_IGMP) ||
                  list_has_radius(SYSM_AAA_LIST_DOT1X);
    // The ready flag makes repeated calls harmless: setting the IGMP list twice creates the
    // children once. A failed creation is printed and makes the command answer 1, while the list
    // keeps its new value.
    if (wanted && m->radius_children.ready == 0)
        return sysm_aaa_cli_return(ctx, sysm_hook.radius_children_create(), nullptr);
    // Runs only when the last of the three lists has dropped RADIUS and the children exist.
    if (!wanted && m->radius_children.ready != 0) sysm_hook.radius_children_destroy();
    return 0;
}

int auth_igmp(cli_context *ctx, int argc, char **argv)
{
    // A refused list change returns before the children are looked at, so they keep matching the
    // list that is still in force.
    if (list_command(ctx, true, argc, argv, SYSM_AAA_LIST_IGMP) != 0) return 1;
    return children_check(ctx);
}
int no_auth_igmp(cli_context *ctx, int, char **)
{
    // Going back to local can remove the last RADIUS user, hence the check afterwards; MAB or
    // 802.1X may still hold the children.
    if (set_local(ctx, SYSM_AAA_LIST_IGMP) != 0) return 1;
    return children_check(ctx);
}

// Request 400 of the interface daemon: 802.1X on (1) or off (0). The reply's two bytes come
// back in mode.
int dot1x_request(uint8_t on, uint8_t mode[2])
{
    // Each pointer on the way to the connection is tested, since the daemon root, the globals or
    // the interface client may not be set up.
    lib_globals *g = sysm_gp != nullptr ? sysm_gp->lg : nullptr;
    // The array serves both ways: byte 0 carries the wanted state out, and the reply overwrites
    // both bytes. They are filled before the connection test, so the caller has defined values
    // even when RESULT_ERROR comes back.
    mode[0] = on;
    mode[1] = 0;
    if (g == nullptr || g->ifmd == nullptr) return RESULT_ERROR;
    return ifmd_client_request_dot1x_mode(g->ifmd->conn, mode);
}

int auth_dot1x(cli_context *ctx, int, char **)
{
    // The list already holds RADIUS and none, so the command succeeds without sending a second
    // request to the interface daemon.
    if (list_has_radius(SYSM_AAA_LIST_DOT1X) &&
        sysm_aaa_method_list_has(SYSM_AAA_LIST_DOT1X, SYSM_AAA_METHOD_NONE))
        return 0;
    // The group name and the closing "none" travel together as one string in the second argument.
    // The command's syntax is fixed, so its own words are not read.
    char group[] = "group", line[] = "radius none";
    char *args[] = {group, line};
    // The list is changed before the daemon is asked; if the list operation refuses, 802.1X is not
    // switched on.
    if (list_command(ctx, true, 2, args, SYSM_AAA_LIST_DOT1X) != 0) return 1;
    uint8_t mode[2];
    int rc = dot1x_request(1, mode);
    if (rc != 0) {
        // One output call: a configuration session keeps only the last call's text.
        cli_say(ctx, str_format("%% Error change Dot1x mode\n") + error_message(rc, nullptr));
        // The list already names RADIUS although the request failed, so the children are still
        // brought in line with it. The result is dropped because the command answers 1 either way.
        children_check(ctx);
        return 1;
    }
    return children_check(ctx);
}

int no_auth_dot1x(cli_context *ctx, int, char **)
{
    // With neither RADIUS nor none in the list, 802.1X counts as off already and no request goes
    // out.
    if (!list_has_radius(SYSM_AAA_LIST_DOT1X) &&
        !sysm_aaa_method_list_has(SYSM_AAA_LIST_DOT1X, SYSM_AAA_METHOD_NONE))
        return 0;
    // The list goes to local before the request; if the daemon then keeps 802.1X on, the branch
    // below puts the old methods back.
    if (set_local(ctx, SYSM_AAA_LIST_DOT1X) != 0) return 1;
    uint8_t mode[2];
    int rc = dot1x_request(0, mode);
    if (rc != 0) return sysm_aaa_cli_return(ctx, rc, nullptr);
    // The second reply byte is the daemon's objection: 0 means it agreed, 1 means ports still use
    // 802.1X and gets its own message, and other values also undo the change.
    if (mode[1] != 0) {
        // The interface daemon keeps 802.1X on: the list goes back to radius, none.
        if (mode[1] == 1) cli_say(ctx, str_format("%% Please disable dot1x on all ports first\n"));
        char group[] = "group", line[] = "radius none";
        char *args[] = {group, line};
        // Filled by the call but not shown, since the command has already failed and the restore
        // adds no message of its own.
        char errname[SYSM_AAA_ERRNAME_SIZE] = "";
        sysm_aaa_method_list_set(2, args, SYSM_AAA_LIST_DOT1X, errname);
        // The children are left alone on this path: the list names RADIUS again and still needs
        // them.
        return 1;
    }
    sysm_aaa_master *m = M();
    // 802.1X has just left RADIUS, so only IGMP and MAB can still need the children. They are
    // destroyed when neither does and they are in fact ready.
    if (m != nullptr && !list_has_radius(SYSM_AAA_LIST_IGMP) &&
        !list_has_radius(SYSM_AAA_LIST_MAB) && m->radius_children.ready != 0)
        sysm_hook.radius_children_destroy();
    return 0;
}

// ---- groups ----

uint32_t kind_of_word(const char *word)
{
    // The first letter is enough because the group commands accept only "radius" and "tacacs+"
    // here. A further keyword would be taken for TACACS+ unless this test is extended.
    return word[0] == 'r' ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
}

int group_server(cli_context *ctx, int argc, char **argv)
{
    // The first word is the kind and the second the group name; both are needed.
    if (argc < 2) return 1;
    uint32_t kind = kind_of_word(argv[0]);
    const char *name = argv[1];
    // These two names belong to the default groups, and both are refused whichever kind was typed:
    // "aaa group server tacacs+ radius" fails as well.
    if (std::strcmp(name, "radius") == 0 || std::strcmp(name, "tacacs+") == 0) {
        cli_say(ctx, str_format("Creating a group named \"%s\" is not allowed\n", name));
        return 1;
    }
    // Compared against the storage limit, while the message prints the local constant. A name of
    // exactly the maximum length passes.
    if (std::strlen(name) > SYSM_AAA_GROUP_NAME_MAX) {
        cli_say(ctx,
                str_format("Error: Entered Group name exceeds %d in length\n", kGroupNameLimit));
        return 1;
    }
    // A name with a line break would split its "aaa group server" line in two when the
    // configuration is written, so it is refused before the group exists.
    if (!text_is_clean(name)) {  // a line of the running configuration
        cli_say(ctx, "Error: Group name must not contain control characters\n");
        return 1;
    }
    sysm_aaa_group *grp = sysm_aaa_group_add(name, kind);
    // A null result is reported as a clash with a group of the other kind, because name length and
    // characters have been checked above.
    if (grp == nullptr) {
        cli_say(ctx,
                str_format("Cannot add group as the group name \"%s\" already exists with another "
                           "AAA method\n",
                           name));
        return 1;
    }
    // The mode changes only after every check has passed, so a refused command leaves the user
    // where they were. The stored pointer tells the server commands which group they work on.
    ctx->mode = kind == SYSM_AAA_METHOD_RADIUS ? CLI_MODE_RADIUS_GROUP : CLI_MODE_TACACS_GROUP;
    ctx->submode_obj = grp;
    return 0;
}

int no_group_server(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    // The name is passed a second time as message text, for rows such as the one saying that a
    // group is not present.
    return sysm_aaa_cli_return(ctx, sysm_aaa_group_delete(argv[1], kind_of_word(argv[0])), argv[1]);
}

// The group of the mode, when it still exists.
sysm_aaa_group *mode_group(cli_context *ctx)
{
    // The mode keeps a bare pointer, and the group can be deleted while a session is still inside
    // it. The lookup therefore comes before any use of the group's fields.
    auto *grp = static_cast<sysm_aaa_group *>(ctx->submode_obj);
    return sysm_aaa_group_exists(grp) ? grp : nullptr;
}

int group_member_add(cli_context *ctx, int argc, char **argv)
{
    sysm_aaa_group *grp = mode_group(ctx);
    // Tested before grp->name is touched below; a group that has gone is answered as not
    // configured.
    if (grp == nullptr || argc < 1) return sysm_aaa_cli_return(ctx, SYSM_AAA_INVALID_GRP, nullptr);
    // The group's name goes along for messages that quote the group; rows without %s ignore it.
    return sysm_aaa_cli_return(ctx, sysm_aaa_group_server_add(grp, argv[0]), grp->name);
}

int group_member_delete(cli_context *ctx, int argc, char **argv)
{
    sysm_aaa_group *grp = mode_group(ctx);
    if (grp == nullptr || argc < 1) return sysm_aaa_cli_return(ctx, SYSM_AAA_INVALID_GRP, nullptr);
    // The host as typed selects the member, and the name quoted in a message is again the group's,
    // not the host's.
    return sysm_aaa_cli_return(ctx, sysm_aaa_group_server_delete(grp, argv[0]), grp->name);
}

// ---- debug and shows ----

int debug_aaa(cli_context *, int, char **)
{
    // Without a master nothing is stored and the command still answers 0.
    if (sysm_aaa_master *m = M()) m->debug = 1;
    return 0;
}

int no_debug_aaa(cli_context *, int, char **)
{
    if (sysm_aaa_master *m = M()) m->debug = 0;
    return 0;
}

std::string list_line(uint32_t type)
{
    // Builds the text after a label from the slots in order. Slots holding group "g1", group "g2"
    // and local give " group g1 g2 local" and a line feed.
    sysm_aaa_master *m = M();
    std::string s;
    // Without a master the result is empty and lacks even the line feed that a list with no
    // methods gets.
    if (m == nullptr) return s;
    bool group_said = false;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        uint32_t code = m->methods[type][j];
        // Relies on the group methods having adjacent values from TACACS to LDAP; a new group
        // method outside that range would be left out of the shows and the configuration.
        if (code >= SYSM_AAA_METHOD_TACACS && code <= SYSM_AAA_METHOD_LDAP) {
            // The keyword is written once, before the first group, and the later names simply
            // follow it.
            if (!group_said) s += " group";
            group_said = true;
            s += " ";
            // A slot without a name adds an empty string, since appending a null pointer to a
            // std::string is undefined.
            s += m->group_names[type][j] != nullptr ? m->group_names[type][j] : "";
        } else if (code == SYSM_AAA_METHOD_LOCAL) {
            s += " local";
        } else if (code == SYSM_AAA_METHOD_NONE) {
            s += " none";
        }
    }
    return s + "\n";
}

// Indexed by list type, so the order must follow the SYSM_AAA_LIST_ values and kListCommand. The
// first "default:" is remote login, the last one accounting.
constexpr const char *kLabels[SYSM_AAA_LIST_ROWS] = {
    "",         "\t\tdefault:", "\t\tconsole:", "\t\tenable:",
    "\t\tmab:", "\t\tigmp:",    "\t\tdot1x:",   "\t\tdefault:"};

int show_authentication(cli_context *ctx, int, char **)
{
    std::string s;
    // The loop depends on remote login to 802.1X being consecutive types; accounting has its own
    // show.
    for (uint32_t t = SYSM_AAA_LIST_REMOTE_LOGIN; t <= SYSM_AAA_LIST_DOT1X; t++)
        s += kLabels[t] + list_line(t);
    // Collected first and said once, because a configuration session keeps only the text of the
    // last output call.
    cli_say(ctx, s);
    return 0;
}

int show_accounting(cli_context *ctx, int, char **)
{
    // The sum is a std::string because list_line returns one; the label alone is a plain pointer.
    cli_say(ctx, kLabels[SYSM_AAA_LIST_ACCOUNTING] + list_line(SYSM_AAA_LIST_ACCOUNTING));
    return 0;
}

int show_groups(cli_context *ctx, int, char **)
{
    std::string s;
    // Accepts a null list, which then adds no names. Groups come out in list order, one name per
    // line.
    auto names = [&](list *l) {
        for (list_node *n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next)
            s += std::string(static_cast<sysm_aaa_group *>(n->data)->name) + "\n";
    };
    names(sysm_aaa_group_list_get(SYSM_AAA_METHOD_RADIUS));
    // RADIUS groups come first, and TACACS+ groups appear only while that feature is enabled.
    if (sysm_tacacs_enabled()) names(sysm_aaa_group_list_get(SYSM_AAA_METHOD_TACACS));
    cli_say(ctx, s);
    return 0;
}

int show_error_enable(cli_context *ctx, int, char **)
{
    sysm_aaa_master *m = M();
    // A missing master reads as disabled.
    cli_say(ctx, m != nullptr && m->error_enable != 0 ? "enabled\n" : "disabled\n");
    return 0;
}

int show_debug(cli_context *ctx, int, char **)
{
    sysm_aaa_master *m = M();
    // Compares with 1 exactly, the value debug_aaa stores.
    cli_say(ctx, m != nullptr && m->debug == 1 ? "AAA debugging is turned on\n"
                                               : "AAA debugging is turned off\n");
    return 0;
}

// ---- command table ----

#define hNo "Negate a command or set its defaults"
// Help strings are matched to a command by position: one for each word of the syntax, alternatives
// included, from left to right. Adding a word to a command means adding its help at the same
// place.
#define hAaa "AAA Model"
#define hAuth "Authentication"
#define hShow "Show running system information"
#define hGroup "Specify server group"
#define hLocal "Use local authentication"
#define hNone "No authentication"
// Five strings for the five words of LOGIN_ARGS: group, LINE, local, the optional none after
// local, and none alone. That is why hNone stands here twice.
#define LOGIN_LIST_HELP                                                                     \
    hGroup,                                                                                 \
        "Specify list of group names separated by space (max 8 groups). Group list can be " \
        "followed by 'local' or 'none' or both. Default groups: radius, tacacs+",           \
        hLocal, hNone, hNone
#define REMOTE_HELP \
    hAaa, hAuth, "Login Authentication", "Set remote (telnet/SSH) login authentication"
#define CONSOLE_HELP hAaa, hAuth, "Login Authentication", "Set console login authentication"
#define ENABLE_HELP hAaa, hAuth, "Enable"
#define IGMP_HELP hAaa, hAuth, "IGMP Authentication"
#define DOT1X_HELP hAaa, hAuth, "Dot1x authentication method"
#define ACCT_HELP                                                                           \
    hAaa, "Set accounting configuration", "Set default login accounting", hGroup,           \
        "Specify list of groups to redirect the accounting logs(max 8). Group list can be " \
        "followed by 'local'. Default groups: radius, tacacs+",                             \
        hLocal
// Covers aaa, group, server, both kind keywords and the name, six strings in all. The kind
// keywords each need one although a user types only one of them.
#define GROUP_HELP                                                                                 \
    hAaa, "AAA group definition", "AAA server group definition", "RADIUS server group definition", \
        "TACACS+ server group definition", "Server group name (Max Size 127)"
#define SERVER_HELP                                                       \
    "Server", "IPv4 address of the server", "IPv6 address of the server", \
        "Hostname or DNS name of the server"

// Allows a group line, local with an optional none, or none alone. Keywords after the group names,
// as in "group g1 local", are part of LINE and are sorted out by the list operation.
#define LOGIN_ARGS "((group LINE) | (local (|none)) | (none))"

// The definitions from here on only describe commands; sysm_aaa_cli_install puts them in the tree,
// so a new one must be added there too.
CLI_CMD(remote_cmd, "aaa authentication login remote " LOGIN_ARGS, login_remote,
        CLI_HELP(REMOTE_HELP, LOGIN_LIST_HELP));
CLI_CMD(no_remote_cmd, "no aaa authentication login remote " LOGIN_ARGS, no_login_remote,
        CLI_HELP(hNo, REMOTE_HELP, LOGIN_LIST_HELP));
CLI_CMD(console_cmd, "aaa authentication login console " LOGIN_ARGS, login_console,
        CLI_HELP(CONSOLE_HELP, LOGIN_LIST_HELP));
CLI_CMD(no_console_cmd, "no aaa authentication login console " LOGIN_ARGS, no_login_console,
        CLI_HELP(hNo, CONSOLE_HELP, LOGIN_LIST_HELP));
CLI_CMD(enable_cmd, "aaa authentication enable ((group LINE) | (local))", auth_enable,
        CLI_HELP(ENABLE_HELP, hGroup,
                 "Specify list of group names separated by space (max 8 groups). Group list can be "
                 "followed by 'local' . Default groups: radius, tacacs+",
                 hLocal));
// Ends at "group" with no names, which is why no_auth_enable ignores its arguments.
CLI_CMD(no_enable_cmd, "no aaa authentication enable group", no_auth_enable,
        CLI_HELP(hNo, ENABLE_HELP, hGroup));
CLI_CMD(igmp_cmd, "aaa authentication igmp (group LINE)", auth_igmp,
        CLI_HELP(IGMP_HELP, hGroup, "Radius group"));
CLI_CMD(no_igmp_cmd, "no aaa authentication igmp group", no_auth_igmp,
        CLI_HELP(hNo, IGMP_HELP, hGroup));
// Only this one combination is accepted, and auth_dot1x builds the same words itself.
CLI_CMD(dot1x_cmd, "aaa authentication dot1x group radius none", auth_dot1x,
        CLI_HELP(DOT1X_HELP, hGroup, "Radius authentication", hNone));
CLI_CMD(no_dot1x_cmd, "no aaa authentication dot1x group", no_auth_dot1x,
        CLI_HELP(hNo, DOT1X_HELP, hGroup));
CLI_CMD(acct_cmd, "aaa accounting default ((group LINE) | local)", accounting, CLI_HELP(ACCT_HELP));
CLI_CMD(no_acct_cmd, "no aaa accounting default ((group LINE) | local)", no_accounting,
        CLI_HELP(hNo, ACCT_HELP));
CLI_CMD(group_cmd, "aaa group server (radius|tacacs+) WORD", group_server, CLI_HELP(GROUP_HELP));
CLI_CMD(no_group_cmd, "no aaa group server (radius|tacacs+) WORD", no_group_server,
        CLI_HELP(hNo, GROUP_HELP));
// Used inside a group mode: the line carries no group name, and the handlers take the group from
// the context.
CLI_CMD(server_cmd, "server (A.B.C.D | X:X::X:X | HOSTNAME)", group_member_add,
        CLI_HELP(SERVER_HELP));
CLI_CMD(no_server_cmd, "no server (A.B.C.D | X:X::X:X | HOSTNAME)", group_member_delete,
        CLI_HELP(hNo, SERVER_HELP));
CLI_CMD(debug_cmd, "debug aaa", debug_aaa,
        CLI_HELP("Debugging functions (see also 'undebug')", hAaa));
CLI_CMD(no_debug_cmd, "no debug aaa", no_debug_aaa,
        CLI_HELP(hNo, "Debugging functions (see also 'undebug')", hAaa));
CLI_CMD(show_error_enable_cmd, "show aaa authentication login error-enable", show_error_enable,
        CLI_HELP(hShow, hAaa, hAuth, "Show authentication login configuration",
                 "Show authentication login error message enable configuration"));
CLI_CMD(show_auth_cmd, "show aaa authentication", show_authentication,
        CLI_HELP(hShow, hAaa, hAuth));
CLI_CMD(show_acct_cmd, "show aaa accounting", show_accounting,
        CLI_HELP(hShow, hAaa, "Show accounting configuration"));
CLI_CMD(show_groups_cmd, "show aaa groups", show_groups,
        CLI_HELP(hShow, hAaa, "Show configured groups"));
CLI_CMD(show_debug_cmd, "show debug aaa", show_debug,
        CLI_HELP(hShow, "Show debug information", hAaa));

// Indexed by list type in step with kLabels. Row 0 has no command, so sysm_aaa_list_line checks
// the type before it reads the table.
constexpr const char *kListCommand[SYSM_AAA_LIST_ROWS] = {
    nullptr,
    "aaa authentication login remote",
    "aaa authentication login console",
    "aaa authentication enable",
    "aaa authentication mab",
    "aaa authentication igmp",
    "aaa authentication dot1x",
    "aaa accounting default",
};

// Appends text to the line buffer, cut at its size as the fixed buffer cuts it.
void put(char *line, size_t size, const char *text)
{
    // The line must already be terminated, because its current length is where the new text goes.
    size_t n = strlen(line);
    // Needs room for one character and the terminator. With a size of 8 and 5 characters present,
    // two more fit; with 7 present nothing is added. The remaining size is never computed below 2,
    // so it cannot wrap around.
    if (n + 1 < size) snprintf(line + n, size - n, "%s", text);
}

}  // namespace

const char *sysm_aaa_error_text(int code)
{
    // Returns the raw format, with placeholders and doubled percent signs; error_message has to
    // format it before it is shown.
    return cli_error_text(kErrors, code, kOtherError);
}

int sysm_aaa_cli_return(cli_context *ctx, int code, const char *text)
{
    // Success prints nothing. Every other code prints one message and becomes 1, so the code
    // itself does not reach the CLI.
    if (code == 0) return 0;
    cli_say(ctx, error_message(code, text));
    return 1;
}

void sysm_aaa_method_list_show(uint32_t type, cli_context *ctx)
{
    // The bound protects the row index in list_line, which does no check of its own. A type beyond
    // the rows prints nothing.
    if (type < SYSM_AAA_LIST_ROWS) cli_say(ctx, list_line(type));
}

void sysm_aaa_cli_install(cli_tree *tree)
{
    // The commands are registered under this daemon's module bit, which the lambda below adds to
    // every installation it makes.
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    auto install = [&](cli_mode_id mode, uint8_t priv, cli_command_def *d) {
        cli_install_command_modules(tree, mode, own, priv, 0, d);
    };
    // Both debug commands are in this configuration group and are installed again below for the
    // internal exec mode, there with internal privilege.
    for (cli_command_def *d :
         {&remote_cmd, &no_remote_cmd, &console_cmd, &no_console_cmd, &enable_cmd, &no_enable_cmd,
          &igmp_cmd, &no_igmp_cmd, &dot1x_cmd, &no_dot1x_cmd, &acct_cmd, &no_acct_cmd, &group_cmd,
          &no_group_cmd, &debug_cmd, &no_debug_cmd})
        install(CONFIG_MODE, CLI_PRIV_NORMAL, d);
    // One pair of definitions serves all three modes, because the handlers look at the group in
    // the context and not at the mode.
    for (cli_mode_id mode : {CLI_MODE_RADIUS_GROUP, CLI_MODE_TACACS_GROUP, CLI_MODE_LDAP_GROUP}) {
        install(mode, CLI_PRIV_NORMAL, &server_cmd);
        install(mode, CLI_PRIV_NORMAL, &no_server_cmd);
    }
    for (cli_command_def *d : {&debug_cmd, &no_debug_cmd})
        install(CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, d);
    for (cli_command_def *d :
         {&show_error_enable_cmd, &show_auth_cmd, &show_acct_cmd, &show_groups_cmd})
        install(EXEC_MODE, CLI_PRIV_NORMAL, d);
    install(EXEC_MODE, CLI_PRIV_NORMAL, &show_debug_cmd);
    for (cli_mode_id mode : {CLI_MODE_RADIUS_GROUP, CLI_MODE_TACACS_GROUP, CLI_MODE_LDAP_GROUP})
        cli_install_default_commands(tree, mode);
    // The lockout commands are defined elsewhere and join the same tree through their own
    // installer.
    sysm_aaa_lockout_cli_install(tree);
}

void sysm_aaa_list_line(uint32_t type, char *line, size_t size)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    // Done before any early return, so the caller always gets a terminated string; the buffer
    // needs at least one byte.
    line[0] = '\0';
    // Both ends are checked because the type indexes the command table and the method rows.
    if (m == nullptr || type < SYSM_AAA_LIST_FIRST || type > SYSM_AAA_LIST_LAST) return;
    put(line, size, kListCommand[type]);
    // MAB and 802.1X lists write " group" before their first method of any kind.
    bool any_kind = type == SYSM_AAA_LIST_MAB || type == SYSM_AAA_LIST_DOT1X;
    bool group_written = false;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        uint32_t code = m->methods[type][j];
        // Skipped before the keyword test, or an empty slot in a MAB or 802.1X list would already
        // write " group".
        if (code == SYSM_AAA_METHOD_EMPTY) continue;
        bool group = code >= SYSM_AAA_METHOD_TACACS && code <= SYSM_AAA_METHOD_LDAP;
        // A login list of local and none gives "... login remote local none", while an 802.1X list
        // holding only none gives "... dot1x group none".
        if (!group_written && (group || any_kind)) {
            put(line, size, " group");
            group_written = true;
        }
        if (group) {
            put(line, size, " ");
            put(line, size, m->group_names[type][j] != nullptr ? m->group_names[type][j] : "");
        } else if (code == SYSM_AAA_METHOD_LOCAL) {
            put(line, size, " local");
        } else if (code == SYSM_AAA_METHOD_NONE) {
            put(line, size, " none");
        }
    }
}

void sysm_aaa_config_write(cfgbuf *buf)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || buf == nullptr) return;
    // One buffer is reused for all lists; sysm_aaa_list_line empties it at each call, and a line
    // that is too long is cut, not overrun.
    char line[SYSM_AAA_CONFIG_LINE_SIZE];
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++) {
        // Local alone (or nothing) is the default and writes no line.
        if (sysm_aaa_method_list_only(t, SYSM_AAA_METHOD_LOCAL) == 1) continue;
        sysm_aaa_list_line(t, line, sizeof line);
        cfgbuf_printf(buf, "%s\n", line);
    }
    if (m->error_enable != 0) cfgbuf_printf(buf, "aaa authentication login error-enable\n");
    // Written only when it differs from the default, so a configuration without this line means
    // the default count.
    if (m->max_fail != SYSM_AAA_MAX_FAIL_DEFAULT)
        cfgbuf_printf(buf, "aaa local authentication attempts max-fail %d\n", int(m->max_fail));
    // One byte longer than the stored array, leaving room for a terminator when the name fills the
    // array completely.
    char cls[sizeof m->telnet_access_class + 1];
    // The precision stops the read at the end of the array, so a name stored without a terminator
    // does not run into the next field.
    snprintf(cls, sizeof cls, "%.*s", int(sizeof m->telnet_access_class), m->telnet_access_class);
    if (cls[0] != '\0')
        cfgbuf_printf(buf, "aaa authentication ip access-class %s in telnet\n", cls);
    // Reuses the buffer sized for the telnet name; snprintf cuts at that size should the SSH array
    // ever be made larger.
    snprintf(cls, sizeof cls, "%.*s", int(sizeof m->ssh_access_class), m->ssh_access_class);
    if (cls[0] != '\0') cfgbuf_printf(buf, "aaa authentication ip access-class %s in ssh\n", cls);
}

void sysm_aaa_config_write(cli_context *ctx)
{
    // Lets a CLI session use the same writer: sysm_config_block supplies the buffer and the lambda
    // forwards it.
    sysm_config_block(ctx, [](cfgbuf *buf) { sysm_aaa_config_write(buf); });
}

void sysm_aaa_groups_print(const sysm_config_piece_fn &out, uint32_t kind, const char *kind_name,
                           const char *default_name, const char *member_indent)
{
    // Emits each group as a header, its servers and an empty line. Kind "radius", group "g1",
    // server "h1" and an indent of two spaces give "aaa group server radius g1", "  server h1" and
    // a blank line.
    list *groups = sysm_aaa_group_list_get(kind);
    for (list_node *n = groups != nullptr ? groups->head : nullptr; n != nullptr; n = n->next) {
        const auto *grp = static_cast<const sysm_aaa_group *>(n->data);
        // The default group is left out because its name is refused by the group command, so a
        // line for it could not be entered again.
        if (grp == nullptr || grp->name == nullptr || strcmp(grp->name, default_name) == 0)
            continue;
        out(str_format("aaa group server %s %s\n", kind_name, grp->name));
        // A group without servers still gets its header and blank line, which keeps the empty
        // group in the configuration.
        for (list_node *m = grp->servers != nullptr ? grp->servers->head : nullptr; m != nullptr;
             m = m->next)
            if (m->data != nullptr)
                out(str_format("%sserver %s\n", member_indent,
                               static_cast<const sysm_aaa_server *>(m->data)->host));
        out("\n");
    }
}

namespace {

constexpr uint32_t kKindRadius = SYSM_AAA_METHOD_RADIUS;

// The copy a sorted listing holds of a server.
struct sorted_copy {
    // Owned by the copy: made with strdup and released by sorted_copy_free.
    char *host;
    // Records only that a key exists; the secret itself is not copied into the listing.
    bool has_key;
    uint32_t timeout;
    uint32_t auth_port;
    uint32_t acct_port;
    uint32_t retransmit;
    // Network byte order. IPv4 uses the first 4 bytes, IPv6 all 16, and the name list does not
    // compare them.
    uint8_t addr[16];
};

void sorted_copy_free(void *p)
{
    // Also the lists' free callback, hence the void pointer. The copies come from calloc and
    // strdup, so they are released with free and not with delete.
    auto *c = static_cast<sorted_copy *>(p);
    if (c == nullptr) return;
    free(c->host);
    free(c);
}

int cmp_copy_v4(void *a, void *b)
{
    // Comparing bytes in network order gives numeric order: a first byte of 9 sorts before 10,
    // where a comparison of the text would put "10" first.
    return memcmp(static_cast<sorted_copy *>(a)->addr, static_cast<sorted_copy *>(b)->addr, 4);
}

int cmp_copy_v6(void *a, void *b)
{
    // Works on the parsed bytes, so different spellings of one IPv6 address compare as equal.
    return memcmp(static_cast<sorted_copy *>(a)->addr, static_cast<sorted_copy *>(b)->addr, 16);
}

int cmp_copy_name(void *a, void *b)
{
    // Plain byte order, so upper-case names come before lower-case ones.
    return strcmp(static_cast<sorted_copy *>(a)->host, static_cast<sorted_copy *>(b)->host);
}

// Parses host as IPv4 (4) or IPv6 (16) into out: the family's byte count, or 0 for a name.
int host_bytes(const char *host, uint8_t out[16])
{
    // inet_pton gives 1 only for a complete, valid address; 0 and -1 both fall through, first to
    // IPv6 and then to the name case.
    if (inet_pton(AF_INET, host, out) == 1) return 4;
    if (inet_pton(AF_INET6, host, out) == 1) return 16;
    return 0;
}

void sorted_print(cli_context *ctx, const sorted_copy *c, uint32_t kind)
{
    cli_say(ctx, "\n\t\t%s:\n", c->host);
    cli_say(ctx, "\t\t  available for authentication on port:%-5d\n", c->auth_port);
    // Accounting port and retries are printed for RADIUS only. The timeout appears for both kinds,
    // but only when it differs from the default; for RADIUS it stands between those two lines.
    if (kind == kKindRadius) {
        cli_say(ctx, "\t\t  available for accounting on port:%-5d\n", c->acct_port);
        if (c->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
            cli_say(ctx, "\t\t  timeout:%-4d\n", c->timeout);
        cli_say(ctx, "\t\t  retries:%-4d\n", c->retransmit);
    } else if (c->timeout != SYSM_AAA_TIMEOUT_DEFAULT) {
        cli_say(ctx, "\t\t  timeout:%-4d\n", c->timeout);
    }
    // The stars are a fixed text, so not even the length of the key shows.
    if (c->has_key)
        cli_say(ctx, kind == kKindRadius ? "\t\t  RADIUS shared secret:********\n"
                                         : "\t\t  TACACS shared secret:********\n");
    cli_say(ctx, "\n");
}

}  // namespace

int sysm_aaa_server_show_sorted(cli_context *ctx, uint32_t kind)
{
    // Copies every server into one of three sorted lists, prints them as IPv4, IPv6, then names,
    // and frees the copies. The server list itself keeps its order. Returns 0 or the memory error,
    // and prints no message itself.
    list *servers = sysm_aaa_server_list_get(kind);
    list *v4 = list_new_with_callbacks(cmp_copy_v4, sorted_copy_free);
    list *v6 = list_new_with_callbacks(cmp_copy_v6, sorted_copy_free);
    list *names = list_new_with_callbacks(cmp_copy_name, sorted_copy_free);
    int rc = 0;
    // Any of the three may have failed; the code then skips to the cleanup, which frees those that
    // were created.
    if (v4 == nullptr || v6 == nullptr || names == nullptr) rc = SYSM_API_MEMORY_ERROR;
    // The test of rc ends the loop after a failed insertion, which sets rc without a break. A null
    // server list simply yields an empty listing.
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n != nullptr && rc == 0;
         n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        auto *c = static_cast<sorted_copy *>(calloc(1, sizeof(sorted_copy)));
        // If calloc fails, strdup is not reached; if strdup fails, host is null. Either way
        // free(c) is enough, since it accepts null and there is no host to release.
        if (c == nullptr || (c->host = strdup(s->host)) == nullptr) {
            free(c);
            sysm_aaa_log(ZLOG_ERRORS, "%s", "AAA: Could not create server object");
            rc = SYSM_API_MEMORY_ERROR;
            break;
        }
        c->has_key = s->key != nullptr;
        c->timeout = s->timeout;
        c->auth_port = s->auth_port;
        c->acct_port = s->acct_port;
        c->retransmit = s->retransmit;
        // Fills addr before the insertion, because the compare callbacks read it while finding the
        // place.
        int family = host_bytes(c->host, c->addr);
        list *to = family == 4 ? v4 : family == 16 ? v6 : names;
        // On success the list owns the copy and its callback frees it later. On failure no list
        // holds it, so it is freed here.
        if (list_insert_sorted(to, c) == nullptr) {
            sorted_copy_free(c);
            sysm_aaa_log(ZLOG_ERRORS, "%s", "AAA: Could not add server to list");
            rc = SYSM_API_MEMORY_ERROR;
        }
    }
    // Printing waits until every copy is in place, so a memory error produces no partial listing.
    if (rc == 0)
        for (list *l : {v4, v6, names})
            for (list_node *n = l->head; n != nullptr; n = n->next)
                sorted_print(ctx, static_cast<sorted_copy *>(n->data), kind);
    // Runs on success and failure alike, and tests for null because a list may not have been
    // created.
    for (list *l : {v4, v6, names})
        if (l != nullptr) list_free(l);
    return rc;
}
