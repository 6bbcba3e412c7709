// Module: local management accounts (module 12): the user records and their roles, the role file,
// the username commands and shows, and the message-server user query.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sysmd/sysm_hooks.h"

struct cli_context;
struct cli_tree;
struct list;
struct list_node;
struct sysm_msg_header;
struct sysm_serv_conn;

inline constexpr uint32_t SYSM_USER_MAX = 10;
inline constexpr size_t SYSM_USER_NAME_MIN = 2;
inline constexpr size_t SYSM_USER_NAME_MAX = 16;
inline constexpr size_t SYSM_USER_PASSWORD_MAX = 64;
inline constexpr size_t SYSM_USER_HASH_MAX = 106;  // the longest encrypted text accepted
inline constexpr size_t SYSM_USER_PUBKEY_FILE_MAX = 4096;
inline constexpr const char *SYSM_USER_ROLE_FILE = "/usr/local/etc/oVRAUserRoleUser.conf";
inline constexpr const char *SYSM_USER_ADMIN = "admin";

enum : uint8_t {
    SYSM_USER_PRIV_ADMIN = 15,
    SYSM_USER_PRIV_OPERATOR = 10,
    SYSM_USER_PRIV_USER = 1,
    SYSM_USER_ROLE_UNKNOWN = 16,  // sysm_user_role_id of any other name
};

enum : uint8_t {
    SYSM_USER_FORM_CLEAR = 0,
    SYSM_USER_FORM_CRYPT = 1,
};

// Arguments of sysm_user_add: SYSM_USER_PASSWORD_ENCRYPTED or _CLEAR (sysm_hooks.h).

enum : uint8_t {
    SYSM_USER_TYPE_LOCAL = 1,
    SYSM_USER_TYPE_REMOTE = 2,
};

struct sysm_user {
    char *name;
    char *password;  // clear text until the account has it, then its crypt hash; NULL: none
    uint8_t password_form;
    uid_t uid;
    uint8_t type;
    uint8_t role;
    char pubkey_file[SYSM_USER_PUBKEY_FILE_MAX + 1];  // relative to /mnt/flash/, "" when none
};

// Slot 9 of sysm_module_data.
struct sysm_user_master {
    list *users;  // sysm_user, creation order
    uint32_t debug;
};

sysm_user_master *sysm_user_master_get();

// Roles.
uint8_t sysm_user_role_id(const char *name);
const char *sysm_user_role_name(uint8_t privilege);
uint8_t sysm_user_privilege_from_str(const char *text);
const char *sysm_user_privilege_str(uint8_t privilege);  // NULL for another number

// 1 for a reserved name (2 to 10 characters, the reserved table), else 0.
int sysm_user_name_reserved(const char *name);
// 0, SYSM_USERNAME_LENGTH_ERROR or SYSM_USERNAME_CHARACTERS_ERROR: 2 to 16 characters, the first
// a letter, digit or "_", the others also "." or "-".
int sysm_user_name_validate(const char *name);
// 0 or SYSM_PASSWORD_LENGTH_ERROR (1 to 64 characters).
int sysm_user_password_length_check(const char *password);
// 0 or SYSM_ENCRYPTED_PASSWORD_CHECK_ERROR (host_password_crypt_format_check).
int sysm_user_encrypted_password_check(const char *password);
// SHA-512 crypt hash with a fresh salt into out (at least 100 bytes). 0 or -1.
int sysm_user_password_hash(const char *password, char *out, size_t size);

// Adds or changes an account (form SYSM_USER_PASSWORD_*; password and role may be NULL). 0 or a
// code for sysm_user_result_print.
int sysm_user_add(const char *name, const char *password, int form, const char *role);
int sysm_user_delete(const char *name);
// The same two as jobs of the SSH job queue (after the jobs queued before them), their programs
// through the background runner: done gets the code sysm_user_add or sysm_user_delete would
// return, from the event loop, or at once for a refusal found before any program ran.
void sysm_user_add_submit(const char *name, const char *password, int form, const char *role,
                          std::function<void(int code)> done);
void sysm_user_delete_submit(const char *name, std::function<void(int code)> done);
list_node *sysm_user_lookup(const char *name);
int sysm_user_exists(const char *name);
// The record of name, or NULL.
sysm_user *sysm_user_find(const char *name);

// True for the remote accounts (remoteadm, remoteoper, remoteuser).
bool sysm_user_is_remote_account(const char *name);
// "username ...": the add or change of name as a job answering ctx (the code's text printed by
// sysm_user_result_print); "no username": the delete. The handler's result: 0 when deferred.
int sysm_user_add_command(cli_context *ctx, const char *name, const char *password, int form,
                          const char *role);
int sysm_user_delete_command(cli_context *ctx, const char *name);
// The username commands (configure mode), "show user-account", "show role" and "show
// running-config security" (exec mode).
void sysm_user_commands_install(cli_tree *t);
// Prints the text of code and returns 1; 0 for code 0.
int sysm_user_result_print(cli_context *ctx, int code);

// "show user-account" and "show role" bodies (also used by the security show); name/role NULL:
// all.
int sysm_user_show_accounts(cli_context *ctx, const char *name);
// The users block of the running configuration: between "!" lines, a "username" line per local
// account (the remote ones left out) with its key file line.
void sysm_user_config_write(cli_context *ctx);

// True while the user module's debugging is on.
bool sysm_user_debugging();
// A debug line while the user module's debugging is on.
#define USER_DEBUG(...)                                                         \
    do {                                                                        \
        if (sysm_user_debugging()) zlog_debug(sysm_lib_globals(), __VA_ARGS__); \
    } while (0)
void sysm_user_show_roles(cli_context *ctx, const char *role);

// Message-server type 4: 4 bytes big-endian, 1 when a record's SSH public-key file equals the
// text (at most 100 characters compared), else 0.
int sysm_serv_recv_user_query(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);

int sysm_user_mgmt_init();
int sysm_user_mgmt_shutdown();
