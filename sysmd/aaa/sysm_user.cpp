// Local management accounts (module 12): records in creation order mirrored by Linux accounts,
// the three roles, the account changes as jobs (the role file other programs read rewritten after
// each), and the message-server query on SSH public-key file names.
#include "sysmd/aaa/sysm_user.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/host_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "sysmd/aaa/pal_user.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_serv_msg.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

// The record lives until shutdown, which no path of the daemon calls: kept reachable here.
sysm_user_master *user_master_kept;

struct role_row {
    const char *name;
    uint8_t privilege;
    const char *text;
};

constexpr role_row kRoles[] = {
    {"network-admin", SYSM_USER_PRIV_ADMIN, "15"},
    {"network-operator", SYSM_USER_PRIV_OPERATOR, "10"},
    {"network-user", SYSM_USER_PRIV_USER, "1"},
};

// Reserved names by length (2 to 10).
const char *const kReserved2[] = {"lp", nullptr};
const char *const kReserved3[] = {"adm", "bin", "rom", "ftp", "gdm",
                                  "man", "rpc", "sys", "xfs", nullptr};
const char *const kReserved4[] = {"halt", "mail", "news", "nscd", "sync", "uucp", "root", nullptr};
const char *const kReserved5[] = {"games", nullptr};
const char *const kReserved6[] = {"daemon", "gopher", "nobody", nullptr};
const char *const kReserved7[] = {"ftpuser", "mtsuser", "rpcuser", nullptr};
const char *const kReserved8[] = {"mailnull", "operator", "shutdown", nullptr};
const char *const kReserved9[] = {"remoteadm", nullptr};
const char *const kReserved10[] = {"remoteoper", "remoteuser", nullptr};
const char *const *const kReservedByLength[] = {nullptr,    nullptr,    kReserved2, kReserved3,
                                                kReserved4, kReserved5, kReserved6, kReserved7,
                                                kReserved8, kReserved9, kReserved10};

struct remote_row {
    const char *name;
    uint8_t role;
};
constexpr remote_row kRemoteAccounts[] = {
    {"remoteadm", SYSM_USER_PRIV_ADMIN},
    {"remoteuser", SYSM_USER_PRIV_USER},
    {"remoteoper", SYSM_USER_PRIV_OPERATOR},
};

#define USER_ERROR(...)                                                         \
    do {                                                                        \
        if (sysm_user_debugging()) zlog_error(sysm_lib_globals(), __VA_ARGS__); \
    } while (0)

void user_free(sysm_user *u)
{
    if (u == nullptr) return;
    if (u->password != nullptr) {
        explicit_bzero(u->password, strlen(u->password));
        free(u->password);
    }
    free(u->name);
    free(u);
}

sysm_user *user_new(const char *name, const char *password, uint8_t form, uint8_t role,
                    uint8_t type)
{
    auto *u = static_cast<sysm_user *>(calloc(1, sizeof(sysm_user)));
    if (u == nullptr) return nullptr;
    u->name = strdup(name);
    u->password = password != nullptr ? strdup(password) : nullptr;
    if (u->name == nullptr || (password != nullptr && u->password == nullptr)) {
        user_free(u);
        return nullptr;
    }
    u->password_form = form;
    u->role = role;
    u->type = type;
    u->uid = static_cast<uid_t>(-1);
    return u;
}

uint32_t admin_count()
{
    sysm_user_master *m = sysm_user_master_get();
    uint32_t n = 0;
    if (m == nullptr || m->users == nullptr) return 0;
    for (list_node *nd = m->users->head; nd != nullptr; nd = nd->next)
        if (static_cast<sysm_user *>(nd->data)->role == SYSM_USER_PRIV_ADMIN) n++;
    return n;
}

// Checks a password of the given form. 0 or the code.
int password_check(const char *password, int form)
{
    if (form == SYSM_USER_PASSWORD_ENCRYPTED) return sysm_user_encrypted_password_check(password);
    return sysm_user_password_length_check(password);
}

using user_done_fn = std::function<void(sysm_job *job, int code)>;
using secret = std::shared_ptr<std::string>;

// A password shared by a job's steps, wiped when the last one lets go; NULL stays NULL.
secret secret_of(const char *text)
{
    if (text == nullptr) return nullptr;
    return secret(new std::string(text), [](std::string *s) {
        explicit_bzero(s->data(), s->size());
        delete s;
    });
}

const char *text_of(const secret &s)
{
    return s != nullptr ? s->c_str() : nullptr;
}

// A record not yet in the list: freed with the job unless the list took it.
struct pending_user {
    sysm_user *u = nullptr;
    ~pending_user() { user_free(u); }
};

void change(sysm_job *job, sysm_user *u, const char *password, int form, const char *role,
            user_done_fn done)
{
    if (role != nullptr) u->role = sysm_user_role_id(role);  // before the password is looked at
    if (role == nullptr && password == nullptr) return done(job, SYSM_USER_MGMT_USER_EXISTS_ERROR);
    if (password == nullptr) {
        sysm_user_role_file_write();
        return done(job, 0);
    }
    // The stored form changes only with the stored password (below): switching it to clear
    // before the check would make a refused change drop the account's hash from the running
    // configuration, which prints crypt forms only.
    int rc = password_check(password, form);
    if (rc != 0) return done(job, rc);
    char buf[SYSM_USER_HASH_MAX + 1] = {};
    if (form == SYSM_USER_PASSWORD_ENCRYPTED)
        snprintf(buf, sizeof buf, "%s", password);
    else if (sysm_user_password_hash(password, buf, sizeof buf) != 0)
        return done(job, RESULT_ERROR);
    secret hash = secret_of(buf);
    explicit_bzero(buf, sizeof buf);
    std::string name = u->name;
    pal_user_password_set_job(job, name.c_str(), hash->c_str(),
                              [name, hash, done](sysm_job *job, int rc) {
                                  // Looked up again: a synchronous caller may have changed the
                                  // list while the program ran.
                                  sysm_user *u = sysm_user_find(name.c_str());
                                  if (rc != 0 || u == nullptr) {
                                      sysm_user_role_file_write();
                                      return done(job, rc != 0 ? RESULT_ERROR : 0);
                                  }
                                  char *copy = strdup(hash->c_str());
                                  if (copy == nullptr) return done(job, SYSM_API_MEMORY_ERROR);
                                  if (u->password != nullptr) {
                                      explicit_bzero(u->password, strlen(u->password));
                                      free(u->password);
                                  }
                                  u->password = copy;
                                  u->password_form = SYSM_USER_FORM_CRYPT;
                                  sysm_user_role_file_write();
                                  done(job, 0);
                              });
}

void create(sysm_job *job, const char *name, const char *password, int form, const char *role,
            user_done_fn done)
{
    sysm_user_master *m = sysm_user_master_get();
    if (m->users->count >= SYSM_USER_MAX) return done(job, SYSM_EXCEED_MAX_USER_COUNT);
    uint8_t priv = role != nullptr ? sysm_user_role_id(role) : uint8_t{SYSM_USER_PRIV_USER};
    auto pending = std::make_shared<pending_user>();
    pending->u =
        user_new(name, password,
                 form == SYSM_USER_PASSWORD_ENCRYPTED ? SYSM_USER_FORM_CRYPT : SYSM_USER_FORM_CLEAR,
                 priv, password != nullptr ? SYSM_USER_TYPE_LOCAL : SYSM_USER_TYPE_REMOTE);
    if (pending->u == nullptr) return done(job, SYSM_MEMORY_ERROR);
    int rc = sysm_user_name_validate(name);
    if (rc == 0 && password != nullptr) rc = password_check(password, form);
    if (rc == 0 && pal_user_passwd_lookup(name, nullptr, nullptr, nullptr) == 1)
        rc = SYSM_USER_MGMT_USER_EXISTS_ERROR_IN_LINUX;
    if (rc != 0) return done(job, rc);
    pal_user_account_create_job(job, pending->u, [pending, done](sysm_job *job, int rc) {
        sysm_user_master *m = sysm_user_master_get();
        if (rc == 0 && sysm_user_find(pending->u->name) != nullptr)
            rc = SYSM_USER_MGMT_USER_EXISTS_ERROR;  // a synchronous caller came first
        if (rc == 0 && list_append(m->users, pending->u) == nullptr) rc = SYSM_MEMORY_ERROR;
        if (rc == 0) pending->u = nullptr;  // the list holds it
        sysm_user_role_file_write();
        done(job, rc);
    });
}

// sysm_user_add's work as job steps; done gets its code.
void add_job(sysm_job *job, const char *name, const char *password, int form, const char *role,
             user_done_fn done)
{
    sysm_user_master *m = sysm_user_master_get();
    if (m == nullptr || m->users == nullptr || name == nullptr) return done(job, SYSM_MEMORY_ERROR);
    if (sysm_user_name_reserved(name)) return done(job, SYSM_USERNAME_RESERVED);
    sysm_user *u = sysm_user_find(name);
    if (role != nullptr && u != nullptr && u->role == SYSM_USER_PRIV_ADMIN && admin_count() == 1 &&
        sysm_user_role_id(role) != SYSM_USER_PRIV_ADMIN)
        return done(job, SYSM_USER_ROLE_ADMIN_CANT_CHANGE);
    if (u != nullptr) return change(job, u, password, form, role, std::move(done));
    create(job, name, password, form, role, std::move(done));
}

// sysm_user_delete's work as job steps.
void delete_job(sysm_job *job, const char *name, user_done_fn done)
{
    USER_DEBUG("User Mmgt: Removing user: %s", name != nullptr ? name : "");
    sysm_user *u = sysm_user_find(name);
    if (u != nullptr && u->role == SYSM_USER_PRIV_ADMIN && admin_count() == 1)
        return done(job, SYSM_USER_ADMIN_INSUFFICIENT);
    if (u == nullptr) {
        USER_ERROR("User Mmgt: user not found");
        return done(job, SYSM_USER_NOT_EXISTS_ERROR);
    }
    std::string kept = u->name;
    pal_user_account_delete_job(job, kept.c_str(), [kept, done](sysm_job *job, int rc) {
        if (rc != 0) return done(job, rc);
        // The authorized keys went with the home folder.
        sysm_user_master *m = sysm_user_master_get();
        if (sysm_user *u = sysm_user_find(kept.c_str())) {
            list_remove_data(m->users, u);
            user_free(u);
        }
        sysm_user_role_file_write();
        done(job, 0);
    });
}

// Prints code's text into the job's answer and ends the job with the handler's result.
void finish_with_code(sysm_job *job, int code)
{
    sysm_job_finish_code(job, code, sysm_user_result_print);
}

void users_free(sysm_user_master *m)
{
    if (m->users == nullptr) return;
    for (list_node *nd = m->users->head; nd != nullptr; nd = nd->next)
        user_free(static_cast<sysm_user *>(nd->data));
    list_free(m->users);
    m->users = nullptr;
}

// The record of a remote account: type remote, no password. The start-up steps make its system
// account (without password) and append the record when that worked, or discard it.
sysm_user *sysm_user_remote_add(const remote_row &r)
{
    return user_new(r.name, nullptr, SYSM_USER_FORM_CLEAR, r.role, SYSM_USER_TYPE_REMOTE);
}

// The start-up's account records not yet handed on: freed with the last step that holds them
// (a job dropped at exit included).
struct startup_users {
    std::vector<sysm_user *> users;
    ~startup_users()
    {
        for (sysm_user *u : users) user_free(u);
    }
};

// The start-up's accounts, from index i on: each record is appended when its system account
// was made and discarded otherwise (admin first, then the remote accounts); then the role file.
void startup_accounts(sysm_job *job, std::shared_ptr<startup_users> pending, size_t i)
{
    std::vector<sysm_user *> &users = pending->users;
    if (i == users.size()) {
        sysm_user_role_file_write();
        return sysm_startup_finish(job, SYSM_MODULE_USER_MGMT, 0);
    }
    pal_user_account_create_job(job, users[i], [pending, i](sysm_job *job, int rc) {
        sysm_user *u = pending->users[i];
        pending->users[i] = nullptr;
        if (u->type == SYSM_USER_TYPE_LOCAL) USER_DEBUG("User Mmgt: Status = %d", rc);
        sysm_user_master *m = sysm_user_master_get();
        if (rc != 0 || m == nullptr || list_append(m->users, u) == nullptr) user_free(u);
        startup_accounts(job, pending, i + 1);
    });
}

// The start-up's account steps: the account files back from their snapshot and snapshotted,
// the remote group, a stale admin account removed, then the accounts.
void startup_steps(sysm_job *job, std::shared_ptr<startup_users> pending)
{
    pal_user_account_files_restore_job(job, [pending](sysm_job *job, int) {
        pal_user_account_files_backup_job(job, [pending](sysm_job *job, int) {
            pal_user_remote_group_create_job(job, [pending](sysm_job *job, int) {
                auto accounts = [pending](sysm_job *job, int) {
                    startup_accounts(job, pending, 0);
                };
                if (pal_user_passwd_lookup(SYSM_USER_ADMIN, nullptr, nullptr, nullptr) == 1)
                    return pal_user_account_delete_job(job, SYSM_USER_ADMIN, accounts);
                accounts(job, 0);
            });
        });
    });
}

}  // namespace

bool sysm_user_is_remote_account(const char *name)
{
    for (const remote_row &r : kRemoteAccounts)
        if (strcmp(r.name, name) == 0) return true;
    return false;
}

// The programs run as a job (one at a time, each within the program limit); the answer comes
// when they are done.
int sysm_user_add_command(cli_context *ctx, const char *name, const char *password, int form,
                          const char *role)
{
    secret n = secret_of(name), p = secret_of(password), r = secret_of(role);
    return sysm_job_submit(&sysm_jobs_shared, ctx, [n, p, r, form](sysm_job *job) {
        job->owner = "User Mgmt";
        add_job(job, text_of(n), text_of(p), form, text_of(r), finish_with_code);
    });
}

int sysm_user_delete_command(cli_context *ctx, const char *name)
{
    secret n = secret_of(name);
    return sysm_job_submit(&sysm_jobs_shared, ctx, [n](sysm_job *job) {
        job->owner = "User Mgmt";
        delete_job(job, text_of(n), finish_with_code);
    });
}

sysm_user_master *sysm_user_master_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_user_master *>(sysm_gp->module_data->users);
}

uint8_t sysm_user_role_id(const char *name)
{
    if (name == nullptr) return SYSM_USER_ROLE_UNKNOWN;
    for (const role_row &r : kRoles)
        if (strcmp(r.name, name) == 0) return r.privilege;
    return SYSM_USER_ROLE_UNKNOWN;
}

const char *sysm_user_role_name(uint8_t privilege)
{
    for (const role_row &r : kRoles)
        if (r.privilege == privilege) return r.name;
    return "unknown-role";
}

uint8_t sysm_user_privilege_from_str(const char *text)
{
    if (text != nullptr && strcmp(text, "15") == 0) return SYSM_USER_PRIV_ADMIN;
    if (text != nullptr && strcmp(text, "10") == 0) return SYSM_USER_PRIV_OPERATOR;
    return SYSM_USER_PRIV_USER;
}

const char *sysm_user_privilege_str(uint8_t privilege)
{
    for (const role_row &r : kRoles)
        if (r.privilege == privilege) return r.text;
    return nullptr;
}

int sysm_user_name_reserved(const char *name)
{
    size_t n = name != nullptr ? strlen(name) : 0;
    if (n < 2 || n > 10) return 0;
    for (const char *const *p = kReservedByLength[n]; *p != nullptr; p++)
        if (strcmp(*p, name) == 0) return 1;
    return 0;
}

int sysm_user_name_validate(const char *name)
{
    size_t n = name != nullptr ? strlen(name) : 0;
    if (n < SYSM_USER_NAME_MIN || n > SYSM_USER_NAME_MAX) {
        USER_ERROR("User Mmgt: Inappropriate username length");
        return SYSM_USERNAME_LENGTH_ERROR;
    }
    // A leading "-" or "." would read as an option or reach "." and ".." homes.
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || (i > 0 && (c == '.' || c == '-'));
        if (!ok) {
            USER_ERROR("User Mmgt: Inappropriate username           characters");
            return SYSM_USERNAME_CHARACTERS_ERROR;
        }
    }
    return 0;
}

int sysm_user_password_length_check(const char *password)
{
    size_t n = password != nullptr ? strlen(password) : 0;
    if (n < 1 || n > SYSM_USER_PASSWORD_MAX) {
        USER_ERROR("User Mmgt: Inappropriate password length");
        return SYSM_PASSWORD_LENGTH_ERROR;
    }
    return 0;
}

int sysm_user_encrypted_password_check(const char *password)
{
    if (password == nullptr || host_password_crypt_format_check(password) != 1) {
        USER_ERROR("User Mmgt: Corrupt encrypted password");
        return SYSM_ENCRYPTED_PASSWORD_CHECK_ERROR;
    }
    return 0;
}

int sysm_user_password_hash(const char *password, char *out, size_t size)
{
    return host_password_crypt(password, out, size) == 0 ? 0 : -1;
}

list_node *sysm_user_lookup(const char *name)
{
    sysm_user_master *m = sysm_user_master_get();
    if (m == nullptr || m->users == nullptr || name == nullptr) return nullptr;
    for (list_node *nd = m->users->head; nd != nullptr; nd = nd->next)
        if (strcmp(static_cast<sysm_user *>(nd->data)->name, name) == 0) return nd;
    return nullptr;
}

sysm_user *sysm_user_find(const char *name)
{
    list_node *nd = sysm_user_lookup(name);
    return nd != nullptr ? static_cast<sysm_user *>(nd->data) : nullptr;
}

int sysm_user_exists(const char *name)
{
    return sysm_user_lookup(name) != nullptr ? 1 : 0;
}

int sysm_user_add(const char *name, const char *password, int form, const char *role)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        job->owner = "User Mgmt";
        add_job(job, name, password, form, role, sysm_job_finish);
    });
}

int sysm_user_delete(const char *name)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        job->owner = "User Mgmt";
        delete_job(job, name, sysm_job_finish);
    });
}

void sysm_user_add_submit(const char *name, const char *password, int form, const char *role,
                          std::function<void(int code)> done)
{
    secret n = secret_of(name), p = secret_of(password), r = secret_of(role);
    sysm_job_submit(&sysm_jobs_shared, nullptr, [n, p, r, form, done](sysm_job *job) {
        job->owner = "User Mgmt";
        add_job(job, text_of(n), text_of(p), form, text_of(r), [done](sysm_job *job, int code) {
            std::function<void(int)> d = done;  // the job goes with its finish
            sysm_job_finish(job, code);
            d(code);
        });
    });
}

void sysm_user_delete_submit(const char *name, std::function<void(int code)> done)
{
    secret n = secret_of(name);
    sysm_job_submit(&sysm_jobs_shared, nullptr, [n, done](sysm_job *job) {
        job->owner = "User Mgmt";
        delete_job(job, text_of(n), [done](sysm_job *job, int code) {
            std::function<void(int)> d = done;
            sysm_job_finish(job, code);
            d(code);
        });
    });
}

int sysm_serv_recv_user_query(const sysm_msg_header *, sysm_serv_conn *c, void *rec)
{
    if (c == nullptr || c->entry == nullptr || c->entry->fd < 0 || rec == nullptr)
        return RESULT_ERROR;
    const char *text = static_cast<const sysm_user_query *>(rec)->name;
    uint32_t found = 0;
    sysm_user_master *m = sysm_user_master_get();
    // An empty text names no file: records without a key file do not match it.
    if (m != nullptr && m->users != nullptr && text[0] != '\0')
        for (list_node *nd = m->users->head; nd != nullptr && found == 0; nd = nd->next)
            if (strncmp(static_cast<sysm_user *>(nd->data)->pubkey_file, text,
                        kSysmUserNameField) == 0)
                found = 1;
    uint32_t wire = htonl(found);  // the frame header's order
    ssize_t n = send(c->entry->fd, &wire, sizeof wire, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(sizeof wire) ? 0 : RESULT_ERROR;
}

int sysm_user_mgmt_init()
{
    lib_globals *g = sysm_lib_globals();
    auto *m = static_cast<sysm_user_master *>(calloc(1, sizeof(sysm_user_master)));
    if (m == nullptr || sysm_gp->module_data == nullptr) {
        free(m);
        return SYSM_MEMORY_ERROR;
    }
    sysm_gp->module_data->users = m;
    user_master_kept = m;
    zlog_debug(g, "User Mmgt: Initialising");
    m->users = list_new();
    if (m->users == nullptr) {
        zlog_error(g, "User Mmgt: Could not allocated memory for the         user list");
        sysm_gp->module_data->users = nullptr;
        free(m);
        return SYSM_MEMORY_ERROR;
    }
    // The records of admin and of the remote accounts; their system accounts are made by the
    // steps, which keep a record only when its account was made.
    auto pending = std::make_shared<startup_users>();
    std::vector<sysm_user *> &users = pending->users;
    users.push_back(user_new(SYSM_USER_ADMIN, sysm_secret_settings_get().admin_password,
                             SYSM_USER_FORM_CLEAR, SYSM_USER_PRIV_ADMIN, SYSM_USER_TYPE_LOCAL));
    for (const remote_row &r : kRemoteAccounts) users.push_back(sysm_user_remote_add(r));
    for (size_t i = 0; i < users.size(); i++) {
        if (users[i] != nullptr) continue;
        USER_DEBUG("User Mmgt: Memory allocation         failure for user: %s",
                   i == 0 ? SYSM_USER_ADMIN : kRemoteAccounts[i - 1].name);
        return SYSM_MEMORY_ERROR;  // the records made are freed with pending
    }
    if (g != nullptr && g->ctree != nullptr) sysm_user_commands_install(g->ctree);
    // A job of the start-up (in place outside it); the init's result does not wait for it.
    sysm_startup_steps(SYSM_MODULE_USER_MGMT, &sysm_jobs_shared,
                       [pending](sysm_job *job) { startup_steps(job, pending); });
    return 0;
}

int sysm_user_mgmt_shutdown()
{
    lib_globals *g = sysm_lib_globals();
    sysm_user_master *m = sysm_user_master_get();
    zlog_debug(g, "User Mmgt: Shutting Down");
    if (pal_user_account_files_restore() != 0)
        zlog_error(g, "User Mmgt: Error restoring saved config files");
    USER_DEBUG("User Mgmt: Freeing user list memory");
    if (m == nullptr) return 0;
    users_free(m);
    sysm_gp->module_data->users = nullptr;
    user_master_kept = nullptr;
    free(m);
    return 0;
}

bool sysm_user_debugging()
{
    sysm_user_master *m = sysm_user_master_get();
    return m != nullptr && (m->debug & 1) != 0;
}
