// Local management account commands: "username" in its forms and "no username" (jobs answering
// through the deferred reply), "show user-account", "show role", the result printer and the users
// block of the running configuration.
#include "sysmd/aaa/sysm_user.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_security_show.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_config_text.h"
#include "sysmd/sysm_root.h"

namespace {

// "show role": the roles in this order, each with its line.
struct role_show {
    uint8_t privilege;
    // Takes one "%s", the role's name. The spaces after it are counted for that name, the longer
    // network-operator getting fewer than network-user, so the descriptions start in one column; a
    // renamed role needs its padding recounted.
    const char *format;
};
constexpr role_show kRoleShow[] = {
    {SYSM_USER_PRIV_ADMIN,
     "%s                           Network Administrator - Have all permissions\n"},
    {SYSM_USER_PRIV_OPERATOR,
     "%s                        Network Operator - Can not save configuration\n"},
    {SYSM_USER_PRIV_USER,
     "%s                            Network User - Can not change configuration\n"},
};

// "username USERNAME password PASSWORD"
int cli_user_password(cli_context *ctx, int argc, char **argv)
{
    // argv holds the variable parts of the pattern: USERNAME is argv[0] and PASSWORD argv[1],
    // while the fixed words "username" and "password" take no slot. The six username handlers here
    // test argc against the highest index they read and return 1 when the arguments fall short.
    if (argc < 2) return 1;
    return sysm_user_add_command(ctx, argv[0], argv[1], SYSM_USER_PASSWORD_CLEAR, nullptr);
}
// "username USERNAME password (encrypted) PASSWORD"
int cli_user_password_encrypted(cli_context *ctx, int argc, char **argv)
{
    if (argc < 3) return 1;
    // The parenthesised word "encrypted" fills a slot of its own, argv[1], so the hash is argv[2]
    // and not argv[1] as in the clear form. The null role means that none was typed.
    return sysm_user_add_command(ctx, argv[0], argv[2], SYSM_USER_PASSWORD_ENCRYPTED, nullptr);
}
// "username USERNAME role (...) password PASSWORD"
int cli_user_role_password(cli_context *ctx, int argc, char **argv)
{
    if (argc < 3) return 1;
    // The chosen role word is argv[1] and the password argv[2]. Here argv[2] is clear text, so the
    // form constant must match the pattern the handler is registered with.
    return sysm_user_add_command(ctx, argv[0], argv[2], SYSM_USER_PASSWORD_CLEAR, argv[1]);
}
// "username USERNAME role (...) password (encrypted) PASSWORD"
int cli_user_role_password_encrypted(cli_context *ctx, int argc, char **argv)
{
    if (argc < 4) return 1;
    // Two parenthesised groups come before the hash: the role at argv[1] and "encrypted" at
    // argv[2], which puts the hash at argv[3] and raises the argc minimum to 4.
    return sysm_user_add_command(ctx, argv[0], argv[3], SYSM_USER_PASSWORD_ENCRYPTED, argv[1]);
}
// "username USERNAME"
int cli_user_only(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    // With a null password the form argument describes no text; it is passed because the call
    // needs a value there.
    return sysm_user_add_command(ctx, argv[0], nullptr, SYSM_USER_PASSWORD_CLEAR, nullptr);
}
// "username USERNAME role (...)"
int cli_user_role(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    return sysm_user_add_command(ctx, argv[0], nullptr, SYSM_USER_PASSWORD_CLEAR, argv[1]);
}
int cli_no_user(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    // A 0 here can mean that the delete is still queued as a job, with its outcome printed later,
    // so it is no proof that the account is gone.
    return sysm_user_delete_command(ctx, argv[0]);
}
int cli_show_user_account(cli_context *ctx, int argc, char **argv)
{
    // The inner call prints the accounts and returns a code, which the outer call turns into the
    // operator's text and the handler's result. An unknown name therefore ends in the "does not
    // exist" message, and code 0 adds no text.
    return sysm_user_result_print(ctx, sysm_user_show_accounts(ctx, argc > 0 ? argv[0] : nullptr));
}
int cli_show_role(cli_context *ctx, int argc, char **argv)
{
    sysm_user_show_roles(ctx, argc > 0 ? argv[0] : nullptr);
    return 0;
}

// A string literal macro, so that it joins the neighbouring literals of the command patterns at
// compile time. Adding a role word here also needs another string in H_ROLE, which holds one for
// "role" and one for each of the three choices.
#define ROLE_WORDS "(network-admin|network-operator|network-user)"
#define H_USER "User Account Management", "Name of the user (2-16 chars)"
#define H_ROLE                                                                              \
    "Role which the user is to be assigned to", "Enter the rolename", "Enter the rolename", \
        "Enter the rolename"
#define H_PASSWORD "Password configuration", "Password for the user (1-64 chars)"
// Three strings, for "password", "encrypted" and the hash itself. The upper limit of 106 is the
// longest SHA-512 form: 3 for "$6$", 16 of salt, 1 for "$" and 86 of hash; the lower limit of 13
// is a DES hash.
#define H_ENCRYPTED                                                     \
    "Password configuration", "Supplied password is in encrypted form", \
        "Encrypted Password for the user (13-106 chars)"

// Each help array follows its pattern word by word, one string for each keyword, argument or
// alternative, and ends with nullptr. For example, the role and encrypted form has 2 + 4 + 3 = 9
// strings before the nullptr. A change to a pattern must be mirrored in its array.
const char *const kUserPasswordHelp[] = {H_USER, H_PASSWORD, nullptr};
const char *const kUserEncryptedHelp[] = {H_USER, H_ENCRYPTED, nullptr};
const char *const kUserRolePasswordHelp[] = {H_USER, H_ROLE, H_PASSWORD, nullptr};
const char *const kUserRoleEncryptedHelp[] = {H_USER, H_ROLE, H_ENCRYPTED, nullptr};
const char *const kUserHelp[] = {H_USER, nullptr};
const char *const kUserRoleHelp[] = {H_USER, H_ROLE, nullptr};
const char *const kNoUserHelp[] = {"Negate a command or set its defaults", H_USER, nullptr};
const char *const kShowUserHelp[] = {"Show running system information", "User Account Management",
                                     "Name of the user (2-16 chars)", nullptr};
const char *const kShowRoleHelp[] = {
    "Show running system information", "User Role",
    "Display Network-Admin Role info", "Display Network-Operator Role info",
    "Display Network-User Role info",  nullptr};
const char *const kShowSecurityHelp[] = {"Show running system information",
                                         "Currnet Running Configuration",
                                         "User Management Information", nullptr};

CLI_CMD(user_password_def, "username USERNAME password PASSWORD", cli_user_password,
        kUserPasswordHelp);
CLI_CMD(user_encrypted_def, "username USERNAME password (encrypted) PASSWORD",
        cli_user_password_encrypted, kUserEncryptedHelp);
CLI_CMD(user_role_password_def, "username USERNAME  role " ROLE_WORDS " password PASSWORD",
        cli_user_role_password, kUserRolePasswordHelp);
CLI_CMD(user_role_encrypted_def,
        "username USERNAME  role " ROLE_WORDS " password (encrypted) PASSWORD",
        cli_user_role_password_encrypted, kUserRoleEncryptedHelp);
CLI_CMD(user_def, "username USERNAME", cli_user_only, kUserHelp);
CLI_CMD(user_role_def, "username USERNAME role " ROLE_WORDS, cli_user_role, kUserRoleHelp);
CLI_CMD(no_user_def, "no username USERNAME", cli_no_user, kNoUserHelp);
// The empty alternative before WORD makes the name optional, which is why the handler tests argc
// and passes a null name to list all accounts.
CLI_CMD(show_user_def, "show user-account (|WORD)", cli_show_user_account, kShowUserHelp);
CLI_CMD(show_role_def, "show role (|network-admin | network-operator | network-user)",
        cli_show_role, kShowRoleHelp);
CLI_CMD(show_security_def, "show running-config security", sysm_cli_show_running_security,
        kShowSecurityHelp);

}  // namespace

void sysm_user_commands_install(cli_tree *t)
{
    // The commands that change accounts are registered together, with the same mode and privilege.
    // A new username form needs its definition added to this list as well as its CLI_CMD line, or
    // it can't be typed.
    for (cli_command_def *d : {&user_password_def, &user_encrypted_def, &user_role_password_def,
                               &user_role_encrypted_def, &user_def, &user_role_def, &no_user_def})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_user_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_role_def);
    // Unlike the two shows above, this one is registered at CLI_PRIV_ENABLE.
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &show_security_def);
}

namespace {

// The operator text of each result code, written as a format ("%%" prints one '%').
constexpr cli_error_row kResultTexts[] = {
    {1, "%% This is the default Role\n"},
    {10, "%% Max Users limit reached\n"},
    {SYSM_USER_MGMT_USER_CREATE_ERROR, "%% User creation failed\n"},
    {SYSM_USER_ADMIN_INSUFFICIENT,
     "%% There shall be atleast one admin, hence the user account can't be deleted\n"},
    {SYSM_USER_ROLE_ADMIN_CANT_CHANGE,
     "%% Since there is only one admin not allowed to change the privilege access of that "
     "user(admin)\n"},
    {SYSM_USER_MGMT_USERNAME_RESERVED, "%% User name is reserved\n"},
    {SYSM_FEATURE_INVALID_GRP, "%% Entered group is not configured\n"},
    {SYSM_ROLE_COUNT_MAX_LIMIT, "%% Max possible roles exceeded\n"},
    {SYSM_ROLE_CAN_NOT_BE_DELETED, "%% Cannot delete the last role of the user\n"},
    {SYSM_USER_MGMT_NO_GROUP_CONFIGURED, "%% No role feature groups configured\n"},
    {SYSM_ROLE_INVALID_FEATURE_NAME, "%% Invalid feature name\n"},
    {SYSM_ROLE_FEAURE_NOT_FOUND_IN_GROUP, "%% Entered feature doesn't exist in this group\n"},
    {SYSM_ROLE_FEATURE_ALREADY_PART_OF_GROUP, "%% Entered feature is already part of this group\n"},
    {SYSM_USER_MGMT_USER_NOT_EXISTS_ERROR, "%% User does not exist \n"},
    {SYSM_USER_MGMT_USER_EXISTS_ERROR, "%% User already exists\n"},
    {SYSM_USER_MGMT_USER_EXISTS_ERROR_IN_LINUX,
     "%% Permission denied to change password for user already existing in linux\n"},
    {SYSM_USER_MGMT_USERNAME_LENGTH_ERROR, "%% Username should be of 2-16 characters in length\n"},
    {SYSM_USERNAME_LENGTH_ERROR, "%% Username should be of 2-16 characters in length\n"},
    {SYSM_USER_MGMT_USERNAME_CHARACTERS_ERROR,
     "%% Username should have only alphanumeric characters\n"},
    {SYSM_USER_MGMT_MEMORY_ERROR, "%% Memory allocation failure\n"},
    {SYSM_USER_MGMT_REMOVE_ERROR, "%% Deleting user account failed\n"},
    {SYSM_USER_MGMT_SERVICE_ERROR, "%% User mgmt service error\n"},
    {SYSM_USER_MGMT_PRIVILEGE_ERROR, "%% Administrator level needed for the operation\n"},
    {SYSM_USER_MGMT_USERROLE_ALREADY_EXISTS_ERROR, "%%Role name already present \n"},
    {SYSM_USERNAME_CHARACTERS_ERROR, "%%Invalid character in username\n"},
    {SYSM_USERNAME_RESERVED, "%% Username is reserved\n"},
    {SYSM_USER_MGMT_USER_RESERVED_ERROR, "%% Username is reserved\n"},
    {SYSM_EXCEED_MAX_USER_COUNT, "%% Max Users limit reached\n"},
    {SYSM_MEMORY_ERROR, "%% Sysm memory error\n"},
    {SYSM_USER_NOT_EXISTS_ERROR, "%% User does not exist\n"},
    {SYSM_REMOVE_ERROR, "%% failed to Remove\n"},
};

}  // namespace

int sysm_user_result_print(cli_context *ctx, int code)
{
    USER_DEBUG("User Mgmt: SYSM error status = %d", code);
    // Only the texts that take arguments are handled in the switch; the fixed texts are in
    // kResultTexts and are reached through the default case.
    switch (code) {
        case SYSM_USER_MGMT_PASSWORD_LENGTH_ERROR:
        case SYSM_PASSWORD_LENGTH_ERROR:
            // The upper limit comes from the constant, so the message reads "1-64" and follows a
            // change to it. The cast is needed because the constant is a size_t while "%d" reads
            // an int.
            cli_say(ctx, "%% Password should be of %d-%d characters in length \n", 1,
                    static_cast<int>(SYSM_USER_PASSWORD_MAX));
            return 1;
        case SYSM_ENCRYPTED_PASSWORD_CHECK_ERROR:
            // The arguments fill the format in order: 13 for the DES length, then a scheme number
            // and hash length for each of the others. The SHA512 line, for example, takes 6 and 86
            // and prints "$6$<0-16 symbols salt>$<86 symbols hash>".
            cli_say(
                ctx,
                "Unknown encryption string format.\nCorrect format:\nType      format\nDES      "
                "\"%d symbols encrypted password\"\nMD5      \"$%d$<0-16 symbols salt>$<%d "
                "symbols hash>\"\nSHA256   \"$%d$<0-16 symbols salt>$<%d symbols "
                "hash>\"\nSHA512   \"$%d$<0-16 symbols salt>$<%d symbols hash>\"\n\n",
                13, 1, 22, 5, 43, 6, 86);
            return 1;
        default:
            break;
    }
    // A code with no row in the table gets the general "Modifying user account failed" text, so a
    // new code that needs its own wording must have a row added.
    return cli_error_print(ctx, kResultTexts, code, "%% Modifying user account failed\n", nullptr);
}

int sysm_user_show_accounts(cli_context *ctx, const char *name)
{
    sysm_user_master *m = sysm_user_master_get();
    if (m == nullptr || m->users == nullptr) return 0;
    // The name is checked before anything is printed, so an unknown one produces only the caller's
    // error text.
    if (name != nullptr && sysm_user_lookup(name) == nullptr) return SYSM_USER_NOT_EXISTS_ERROR;
    for (list_node *nd = m->users->head; nd != nullptr; nd = nd->next) {
        auto *u = static_cast<sysm_user *>(nd->data);
        // Remote accounts are left out even when asked for by name: if such a record exists, the
        // lookup above succeeds, nothing is printed and the result is 0. Names are compared
        // exactly, including case.
        if (sysm_user_is_remote_account(u->name) || (name != nullptr && strcmp(name, u->name) != 0))
            continue;
        cli_say(ctx, "User:%s \n\t\troles: %s \n", u->name, sysm_user_role_name(u->role));
        if (u->password == nullptr) {
            cli_say(ctx, "no password set. Local login not allowed\n");
            cli_say(ctx, "this user is created by remote authentication\n");
            cli_say(ctx, "Remote login through RADIUS/TACACS+ is possible\n");
        }
    }
    return 0;
}

void sysm_user_config_write(cli_context *ctx)
{
    // The pointer may be null, and the lambda copies only the pointer, so the records are read
    // when the lambda runs.
    const sysm_user_master *m = sysm_user_master_get();
    sysm_config_block(ctx, [m](cfgbuf *buf) {
        cfgbuf_printf(buf, "!\n");
        cfgbuf_printf(buf, "!\n");
        bool admin_written = false;
        // A missing master or list gives a null start and the loop is skipped; the "!" lines
        // around it are still written.
        for (list_node *n = m != nullptr && m->users != nullptr ? m->users->head : nullptr;
             n != nullptr; n = n->next) {
            const auto *u = static_cast<const sysm_user *>(n->data);
            if (u == nullptr || u->name == nullptr || sysm_user_is_remote_account(u->name))
                continue;
            // The line is built in pieces to match the command patterns above, so it can be
            // entered again, as in "username bob role network-user password encrypted HASH".
            // Without a hash it is still a complete "username ... role ..." command.
            cfgbuf_printf(buf, "username %s role %s", u->name, sysm_user_role_name(u->role));
            // Only a crypt hash is written out. A password still held as clear text is left off
            // the line, because the word "encrypted" would be false for it and the text would be
            // exposed in the configuration.
            if (u->password != nullptr && u->password_form == SYSM_USER_FORM_CRYPT)
                cfgbuf_printf(buf, " password encrypted %s", u->password);
            cfgbuf_printf(buf, "\n");
            if (std::strcmp(u->name, SYSM_USER_ADMIN) == 0) admin_written = true;
            if (!admin_written) cfgbuf_printf(buf, "no username %s\n", SYSM_USER_ADMIN);
            // The path is printed as stored, relative to /mnt/flash/, without that prefix.
            if (u->pubkey_file[0] != '\0')
                cfgbuf_printf(buf, "username %s sshkey file %s\n", u->name, u->pubkey_file);
        }
        cfgbuf_printf(buf, "!\n");
    });
}

void sysm_user_show_roles(cli_context *ctx, const char *role)
{
    cli_say(ctx, "Role Name                               Info\n");
    cli_say(ctx, "%s\n", std::string(72, '-').c_str());
    for (const role_show &r : kRoleShow) {
        const char *name = sysm_user_role_name(r.privilege);
        // A null role prints all three rows; otherwise the one whose name matches exactly. A word
        // that matches none leaves just the heading and the rule of dashes.
        if (role == nullptr || strcmp(role, name) == 0) cli_say(ctx, r.format, name);
    }
}
