// The TACACS+ commands: the feature, servers, key, timeout, authorization and accounting lines
// with their result texts, the shows, "debug tacacs+" and the running-configuration block.
#include "sysmd/aaa/sysm_tacacs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/str_format.h"
#include "lib/base/wire.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "sysmd/aaa/cfgm_pam.h"
#include "sysmd/aaa/pal_tacacs.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/sysm_config_text.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// Passed to the AAA model's hooks to pick the TACACS+ servers and groups out of the lists it
// keeps.
constexpr uint32_t kKind = SYSM_AAA_METHOD_TACACS;
constexpr const char *kFileError = "Error save tacacs+ settings to file\n";

// May return null. Callers either test the result or have passed enabled() first.
sysm_tacacs_master *T()
{
    return sysm_tacacs_master_get();
}

// A missing record counts as disabled, so after a true result T() can be used without another null
// test.
bool enabled()
{
    sysm_tacacs_master *t = T();
    return t != nullptr && t->enabled != 0;
}

// The list belongs to the AAA model and may be null, so each user tests it before walking or
// counting.
list *servers()
{
    return sysm_hook.aaa_server_list_get(kKind);
}

// Writes the settings file; a failure only adds its line to the command's output.
void file_write(cli_context *ctx)
{
    if (sysm_tacacs_config_file_write() != 0) cli_say(ctx, "%s", kFileError);
}

// The TACACS+ PAM sections of the list types in mask, in the order 1, 7, 2. 0 or
// SYSM_AAA_SERVICE_ERROR (logging text on each failure); every type is still refreshed.
int refresh_types(uint32_t mask, const char *failure)
{
    int rc = 0;
    for (uint32_t type :
         {SYSM_AAA_LIST_REMOTE_LOGIN, SYSM_AAA_LIST_ACCOUNTING, SYSM_AAA_LIST_CONSOLE_LOGIN}) {
        // Each list type owns the mask bit with its number. A mask of 0x82 has bits 1 and 7 set,
        // so types 1 and 7 are refreshed and type 2 is skipped.
        if ((mask & (1u << type)) == 0) continue;
        if (sysm_hook.tacacs_pam_refresh(type, T()) != 0) {
            // The failure text is logged only while debugging is on, but the error code is kept in
            // either case and the loop goes on to the remaining types.
            lib_globals *g = sysm_lib_globals();
            if (T() != nullptr && T()->debug != 0)
                zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS, "%s", failure);
            rc = SYSM_AAA_SERVICE_ERROR;
        }
    }
    return rc;
}

// The "7" form as printed by "show running-config tacacs+" carries quotes: not part of the key.
char *key_word(char *w, bool encrypted)
{
    size_t n = strlen(w);
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. Clear keys are left alone, because there a quote is part of the key.
    if (encrypted && n >= 2 && w[0] == '"' && w[n - 1] == '"') {
        w[n - 1] = '\0';
        return w + 1;
    }
    return w;
}

// A port or timeout word: digits only. -1 otherwise.
long number_word(const char *w)
{
    // strtol would accept leading blanks and a sign, so the first character must already be a
    // digit: "-5", "+5" and " 5" all give -1.
    if (w == nullptr || *w < '0' || *w > '9') return -1;
    char *end = nullptr;
    long v = strtol(w, &end, 10);
    // "12x" fails on the leftover character. A number too big for long comes back as the largest
    // long and fails the 65535 limit, which is the highest port. Narrower timeout limits are the
    // caller's or the command string's matter.
    if (*end != '\0' || v > 65535) return -1;
    return v;
}

// Any word other than "10" or "15", and also a missing one, gives the lowest level 1.
// privilege_text is the reverse and falls back to "1" in the same way.
uint8_t privilege_of(const char *w)
{
    if (w != nullptr && strcmp(w, "10") == 0) return 10;
    if (w != nullptr && strcmp(w, "15") == 0) return 15;
    return 1;
}

const char *privilege_text(uint8_t p)
{
    return p == 10 ? "10" : p == 15 ? "15" : "1";
}

void send_authorization()
{
    // Callers have already tested the record for null. The whole state goes out on each change,
    // vty fields first and console fields second, and the receiver can tell the values apart by
    // position only.
    sysm_tacacs_master *t = T();
    const uint32_t v[6] = {t->vty_authorization,
                           t->vty_authorization_privilege,
                           t->vty_authorization_local,
                           t->console_authorization,
                           t->console_authorization_privilege,
                           t->console_authorization_local};
    cfgm_pam_send_authorization(v);
}

void send_accounting()
{
    sysm_tacacs_master *t = T();
    // Four values in fixed order, vty before console, each flag followed by its privilege. As with
    // authorization, both lines are sent even when one changed.
    const uint32_t v[4] = {t->vty_accounting, t->vty_accounting_privilege, t->console_accounting,
                           t->console_accounting_privilege};
    cfgm_pam_send_accounting(v);
}

// The words after the host of a host command into rq. Returns false after printing the text
// of a bad number or a refused "7" key (check_seven: the add command checks it at once).
bool host_words(cli_context *ctx, int argc, char **argv, sysm_aaa_server_request *rq,
                bool check_seven, int *rc)
{
    *rc = 0;
    // The loop has no step of its own: each branch moves on by the words it used. For the
    // arguments HOST, key, 7, WORD, port, 5000 the index runs 1, 4, 6 and then stops at argc 6.
    for (int i = 1; i < argc;) {
        const char *w = argv[i];
        // A keyword without its value at the end of the line does not match here and is skipped by
        // the last branch, so argv is never read past argc.
        if ((strcmp(w, "timeout") == 0 || strcmp(w, "port") == 0) && i + 1 < argc) {
            long v = number_word(argv[i + 1]);
            if (v < 0) {
                cli_say(ctx, "%% Invalid %s value\n", w);
                *rc = 1;
                return false;
            }
            // The word is "timeout" or "port" at this point, so its first letter is enough to
            // choose the field.
            if (w[0] == 't')
                rq->timeout = static_cast<int32_t>(v);
            else
                rq->auth_port = static_cast<int32_t>(v);
            i += 2;
        } else if (strcmp(w, "key") == 0 && i + 2 < argc) {
            bool seven = strcmp(argv[i + 1], "7") == 0;
            // The request only borrows this pointer into the command's words, so it is good for
            // the length of the command and must not be freed.
            rq->key = key_word(argv[i + 2], seven);
            rq->key_encrypted = seven ? 1 : 0;
            // A bad "7" key is thus reported before the host address is looked at, while a clear
            // key is checked by the add command after the address. The removal passes false and
            // skips this check.
            if (seven && check_seven) {
                int k = sysm_tacacs_key_check(rq->key, 1);
                if (k != 0) {
                    *rc = sysm_tacacs_error_print(ctx, k);
                    return false;
                }
            }
            i += 3;
        } else {
            i++;
        }
    }
    return true;
}

sysm_aaa_server_request request_new(const char *host)
{
    // -1 marks a number as not given. host_words overwrites only the fields named on the command
    // line, so the AAA model can tell an omitted value from an entered one.
    sysm_aaa_server_request rq{};
    rq.host = host;
    rq.key = nullptr;
    rq.timeout = rq.reserved = rq.auth_port = rq.acct_port = rq.retransmit = -1;
    rq.further_number = -1;
    rq.key_encrypted = 0;
    return rq;
}

// ---- commands ----

int sysm_tacacs_feature_enable(cli_context *ctx, int, char **)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr) return sysm_tacacs_error_print(ctx, SYSM_API_MEMORY_ERROR);
    // Stands unless the feature really goes from off to on below, so enabling it twice changes no
    // settings.
    int rc = SYSM_TACACS_FEATURE_ALREADY_ENABLED;
    if (t->enabled == 0) {
        t->enabled = 1;
        free(t->key);
        t->key = nullptr;
        // Needed on each enable, because disabling clears the whole record and leaves the timeout
        // at 0.
        t->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
        // The AAA model keeps the (empty) server list; a fresh one would leak it.
        if (sysm_hook.aaa_group_list_get(kKind) != nullptr)
            sysm_hook.aaa_group_add("tacacs+", kKind);
        rc = 0;
    }
    // Runs for an already enabled feature as well, which brings the file in line with memory
    // again.
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_feature_disable(cli_context *ctx, int, char **)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr) return sysm_tacacs_error_print(ctx, SYSM_API_MEMORY_ERROR);
    // Returns before anything is changed, so there is nothing to write to the settings file on
    // this path.
    if (sysm_tacacs_command_aaa_on())
        return sysm_tacacs_error_print(ctx, SYSM_AAA_HOST_IN_ACTIVE_GROUP);
    int rc;
    sysm_aaa_master *m = sysm_hook.aaa_master_get();
    bool in_use = false;
    // Looks through each list type for the TACACS+ method. Without an AAA master the loop does not
    // run and the feature counts as unused.
    for (uint32_t type = SYSM_AAA_LIST_FIRST; m != nullptr && type <= SYSM_AAA_LIST_LAST; type++)
        if (sysm_hook.aaa_method_list_has(type, SYSM_AAA_METHOD_TACACS)) in_use = true;
    if (t->enabled != 0 && in_use) {
        rc = SYSM_TACACS_FEATURE_DISABLE_ACTIVE_GROUP;
    } else if (t->enabled != 0) {
        // Must come before the memset, which wipes the only pointer to the key.
        free(t->key);
        // The alternate model comes from outside (message type 3) and outlives the feature.
        uint32_t alternate = t->alternate_model;
        // Clears the enabled flag together with debugging, the timeout and the authorization and
        // accounting settings of both lines.
        memset(t, 0, sizeof *t);
        t->alternate_model = alternate;
        // The servers and groups live in the AAA model, not in the record, so the memset does not
        // reach them and they are dropped separately.
        sysm_hook.aaa_server_list_flush(kKind);
        sysm_hook.aaa_group_list_flush(kKind);
        rc = 0;
    } else if (!cfgm_confses_saved_line(ctx)) {
        rc = SYSM_TACACS_FEATURE_ALREADY_DISABLED;
    } else {
        rc = 0;  // the saved configuration's "no feature tacacs+" on a fresh daemon
    }
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_host_set(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    if (argc < 1) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    sysm_aaa_server_request rq = request_new(argv[0]);
    int rc = 0;
    // A refused word ends the command here with its text already printed, before the server list
    // or the settings file is touched.
    if (!host_words(ctx, argc, argv, &rq, true, &rc)) return rc;
    // Holds the outcome of the add and of the PAM refresh, and stays 0 when the key check keeps
    // the add from being tried.
    int status = 0;
    // The settings file's host field is 256 bytes with its terminator.
    if (strlen(rq.host) > SYSM_TACACS_HOST_MAX) {
        rc = SYSM_HOSTNAME_EXCEEDED_LENGTH;
    } else if ((rc = sysm_host_address_validate(rq.host)) == 0) {
        // For a "7" key this repeats the check made while the words were read; for a clear key it
        // is the first one. A request without a key passes.
        int key_rc = rq.key != nullptr ? sysm_tacacs_key_check(rq.key, rq.key_encrypted) : 0;
        if (key_rc == 0) {
            uint32_t mask = 0;
            status = sysm_hook.aaa_server_add(rq, kKind, &mask);
            // The add reports in mask which list types are affected, and only their PAM sections
            // are rewritten.
            if ((mask & SYSM_AAA_MASK_ALL) != 0) {
                // A failed refresh replaces the status of the add, so the operator sees an error
                // although the server itself may have been added.
                int r = refresh_types(mask, "TACACS: Failed to add Host");
                if (r != 0) status = r;
            }
        }
        sysm_tacacs_log(ZLOG_DEBUGGING,
                        "TACACS client: Configuring TACACS server Host=%s Status=%d", rq.host,
                        status);
        // A status other than 0 wins. When the key was refused the add did not run and status is
        // still 0, so the key's own code is reported.
        rc = status != 0 ? status : key_rc;
    }
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_host_unset(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    if (argc < 1) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    sysm_aaa_server_request rq = request_new(argv[0]);
    int rc = 0;
    if (!host_words(ctx, argc, argv, &rq, false, &rc)) return rc;
    uint32_t mask = 0;
    // The host alone deletes the whole server. With more words, such as a port, only the
    // attributes named are taken off and the server stays.
    if (argc == 1) {
        // One return value carries two meanings: a negative number is an error code, anything else
        // is the mask of the list types to refresh.
        int r = sysm_hook.aaa_server_delete(rq.host, kKind);
        if (r < 0) {
            rc = r;
        } else {
            mask = static_cast<uint32_t>(r);
            rc = 0;
        }
    } else {
        rc = sysm_hook.aaa_server_attr_remove(rq, kKind, &mask);
    }
    // After a failed delete the mask is still 0, so nothing is refreshed, r is 0 and the error in
    // rc survives. A refresh that fails replaces rc.
    int r = refresh_types(mask, "TACACS: Failed to delete Host");
    if (r != 0) rc = r;
    sysm_tacacs_log(ZLOG_DEBUGGING, "TACACS client: Deleting TACACS server data Host=%s Status=%d",
                    rq.host, rc);
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

// The key of a global key command in clear into out: 0 or an error code.
int key_clear(const char *form, char *word, char *out, size_t size)
{
    // Any form word other than "7" means clear text, which is copied within the size of the
    // buffer. The caller owns that buffer and has to wipe it after use.
    bool seven = strcmp(form, "7") == 0;
    const char *key = key_word(word, seven);
    if (!seven) {
        snprintf(out, size, "%s", key);
        return 0;
    }
    if (sysm_secret_decrypt(key, out, size, SYSM_SECRET_THRESHOLD_AAA) != 0)
        return SYSM_TACACS_KEY_DECRYPTION_FAILED;
    return 0;
}

int sysm_tacacs_key_set(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    if (argc < 2) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    // The log line gets a fixed row of stars, so the key itself does not appear in the debug
    // output.
    sysm_tacacs_log(ZLOG_DEBUGGING, "TACACS client: Configuring Global key to %s", "********");
    bool seven = strcmp(argv[0], "7") == 0;
    // All checks come before the first change, so a refused key leaves the old one in force.
    int rc = sysm_tacacs_key_check(key_word(argv[1], seven), seven ? 1 : 0);
    if (rc != 0) return sysm_tacacs_error_print(ctx, rc);
    char clear[128];
    if ((rc = key_clear(argv[0], argv[1], clear, sizeof clear)) != 0)
        return sysm_tacacs_error_print(ctx, rc);
    // The copy is made before the old key is freed, so running out of memory keeps the old key.
    // The stack buffer is wiped ahead of the null test to cover both outcomes.
    char *copy = strdup(clear);
    explicit_bzero(clear, sizeof clear);
    if (copy == nullptr) return sysm_tacacs_error_print(ctx, SYSM_API_MEMORY_ERROR);
    sysm_tacacs_master *t = T();
    free(t->key);
    t->key = copy;
    // Remembers only the form in which the key was entered. The key itself is held in clear text
    // in both cases.
    t->key_encrypted = seven ? 1 : 0;
    // The accounting refresh is tried only when the login refresh worked. The new key stays in
    // memory whichever of them fails.
    if (sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, t) != 0 ||
        sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_ACCOUNTING, t) != 0)
        rc = SYSM_TACACS_SERVICE_ERROR;
    // Written also after a failed refresh: the file follows memory.
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_key_unset(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    if (argc < 2) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    sysm_tacacs_master *t = T();
    if (t->key == nullptr) return sysm_tacacs_error_print(ctx, SYSM_TACACS_GLOBAL_KEY_NOT_SET);
    char clear[128];
    int rc = key_clear(argv[0], argv[1], clear, sizeof clear);
    if (rc != 0) return sysm_tacacs_error_print(ctx, rc);
    // Both sides are clear text here, so a key entered in clear can be removed by giving its "7"
    // form, and the other way round.
    if (strcmp(clear, t->key) == 0) {
        free(t->key);
        t->key = nullptr;
        t->key_encrypted = 0;
        if (sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, t) != 0 ||
            sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_ACCOUNTING, t) != 0) {
            rc = SYSM_TACACS_SERVICE_ERROR;
        } else {
            // Servers without a key of their own relied on the global one just removed. One such
            // server is enough for the warning code, and the removal still stands.
            list *l = servers();
            for (list_node *n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next)
                if (static_cast<sysm_aaa_server *>(n->data)->key == nullptr)
                    rc = SYSM_NO_HOST_KEY_SET;
        }
    } else {
        sysm_tacacs_log(ZLOG_ERRORS, "%s",
                        "Tacacs Client:The provided key is not matched with actually configured");
        rc = SYSM_TACACS_KEY_NO_MATCH;
    }
    // Wiped after the match and after the mismatch, as both branches meet here.
    explicit_bzero(clear, sizeof clear);
    sysm_tacacs_log(ZLOG_DEBUGGING, "%s", "TACACS client: Un-Configuring Global key ");
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_timeout_set(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    if (argc < 1) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    sysm_tacacs_log(ZLOG_DEBUGGING, "TACACS client: Configuring TACACS-server timeout to %s",
                    argv[0]);
    long v = number_word(argv[0]);
    // A word that is not a number arrives as -1 and fails the lower limit, so one test covers bad
    // text and values outside 1 to 60. On refusal neither the record nor the file changes.
    if (v < 1 || v > 60) {
        cli_say(ctx, "%% Invalid %s value\n", "timeout");
        return 1;
    }
    T()->timeout = static_cast<uint32_t>(v);
    int rc = sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, T());
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_timeout_unset(cli_context *ctx, int, char **)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    sysm_tacacs_log(ZLOG_DEBUGGING, "%s", "TACACS client: Un-Configuring TACACS-server timeout");
    T()->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
    int rc = sysm_hook.tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, T());
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int exec_refresh(cli_context *ctx)
{
    int rc = 0;
    // Stops at the first type that fails, unlike refresh_types, which goes through all of its
    // types. The types after the failed one are not refreshed.
    for (uint32_t type = SYSM_AAA_LIST_FIRST; type <= SYSM_AAA_LIST_LAST && rc == 0; type++)
        rc = sysm_hook.tacacs_pam_refresh(type, T());
    file_write(ctx);
    return sysm_tacacs_error_print(ctx, rc);
}

int sysm_tacacs_author_exec_set(cli_context *ctx, int, char **)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    T()->authorization_exec = 1;
    return exec_refresh(ctx);
}

int sysm_tacacs_author_exec_unset(cli_context *ctx, int, char **)
{
    // Asks only for a record, not for an enabled feature, so the setting can also be taken off
    // while the client is disabled.
    if (T() == nullptr) return sysm_tacacs_error_print(ctx, SYSM_API_MEMORY_ERROR);
    T()->authorization_exec = 0;
    return exec_refresh(ctx);
}

// True means the refusal has been printed and the caller should just return. Only the commands
// that switch a line on use it; switching off works without servers.
bool no_servers(cli_context *ctx)
{
    list *l = servers();
    if (l != nullptr && l->count > 0) return false;
    cli_say(ctx, "Could not enable - no configured TACACS+ servers\n");
    return true;
}

int sysm_tacacs_author_line_set(cli_context *ctx, int argc, char **argv)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr || argc < 2) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    if (no_servers(ctx)) return 1;
    // The groups of the command string fill argv: "vty", "15" and "local" for a line with the
    // local option, two words without it. Leaving out "local" resets an earlier one to 0.
    uint32_t local = argc > 2 && strcmp(argv[2], "local") == 0 ? 1 : 0;
    if (strcmp(argv[0], "vty") == 0) {
        t->vty_authorization = 1;
        t->vty_authorization_privilege = privilege_of(argv[1]);
        t->vty_authorization_local = local;
    } else {
        t->console_authorization = 1;
        t->console_authorization_privilege = privilege_of(argv[1]);
        t->console_authorization_local = local;
    }
    // Sent only after all three fields of the line are set, because the message carries the
    // current state and not the change.
    send_authorization();
    return 0;
}

int sysm_tacacs_author_line_unset(cli_context *ctx, int argc, char **argv)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr || argc < 1) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    // The reference picks the flag of the chosen line, so one piece of code serves vty and
    // console. Any word other than "vty" means console.
    uint32_t &on = strcmp(argv[0], "vty") == 0 ? t->vty_authorization : t->console_authorization;
    // An update goes out only when the flag really changes. The privilege and local fields keep
    // their old values, which running_lines ignores while the flag is 0.
    if (on != 0) {
        on = 0;
        send_authorization();
    }
    return 0;
}

int sysm_tacacs_acct_line_set(cli_context *ctx, int argc, char **argv)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr || argc < 2) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    // Refused before a field is touched, so a failed command leaves the earlier accounting
    // settings as they were.
    if (no_servers(ctx)) return 1;
    if (strcmp(argv[0], "vty") == 0) {
        t->vty_accounting = 1;
        t->vty_accounting_privilege = privilege_of(argv[1]);
    } else {
        t->console_accounting = 1;
        t->console_accounting_privilege = privilege_of(argv[1]);
    }
    send_accounting();
    return 0;
}

int sysm_tacacs_acct_line_unset(cli_context *ctx, int argc, char **argv)
{
    sysm_tacacs_master *t = T();
    if (t == nullptr || argc < 1) return sysm_tacacs_error_print(ctx, SYSM_API_INVALID_ARG_ERROR);
    uint32_t &on = strcmp(argv[0], "vty") == 0 ? t->vty_accounting : t->console_accounting;
    // As with authorization, a line that is already off causes no message.
    if (on != 0) {
        on = 0;
        send_accounting();
    }
    return 0;
}

int sysm_tacacs_debug_on(cli_context *ctx, int, char **)
{
    // Debugging belongs to an enabled client: the switch is refused while the feature is off, and
    // disabling the feature clears it.
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    T()->debug = 1;
    return 0;
}

int sysm_tacacs_debug_off(cli_context *ctx, int, char **)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    T()->debug = 0;
    return 0;
}

int sysm_tacacs_debug_show(cli_context *ctx, int, char **)
{
    sysm_tacacs_master *t = T();
    // Needs neither the feature nor a record; without a record debugging is reported as off.
    cli_say(ctx, "TACACS client debugging is turned %s\n",
            t != nullptr && t->debug == 1 ? "on" : "off");
    return 0;
}

// ---- "show tacacs-server" ----

void header(cli_context *ctx)
{
    // Used without a null test, as the show command calls this only after enabled() has succeeded.
    sysm_tacacs_master *t = T();
    list *l = servers();
    if (t->key != nullptr) cli_say(ctx, "Global TACACS+ shared secret: ********\n");
    cli_say(ctx, "timeout value: %d\n", t->timeout);
    cli_say(ctx, "\nTotal number of servers:%d\n\n", l != nullptr ? int(l->count) : 0);
}

void show_host(cli_context *ctx, const char *host)
{
    bool found = false;
    list *l = servers();
    for (list_node *n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        // The search does not stop at the first match, so each entry with this host name is shown.
        if (strcmp(s->host, host) != 0) continue;
        found = true;
        cli_say(ctx, "\n\t\t%s:\n", s->host);
        if (s->auth_port != 0) cli_say(ctx, "\t\t\tport: %-5d\n", s->auth_port);
        // Only a timeout that differs from the default is shown, so a missing timeout line means
        // the default applies.
        if (s->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
            cli_say(ctx, "\t\t\ttimeout:  %-4d\n", s->timeout);
        if (s->key != nullptr) cli_say(ctx, "\t\t\tkey is %s\n", "********");
    }
    if (!found) cli_say(ctx, "No such host exists.\n");
}

void show_groups(cli_context *ctx, const char *name)
{
    // A missing name and the word "all" both select each group.
    bool all = name == nullptr || strcmp(name, "all") == 0;
    bool printed = false;
    list *groups = sysm_hook.aaa_group_list_get(kKind);
    for (list_node *n = groups != nullptr ? groups->head : nullptr; n != nullptr; n = n->next) {
        auto *g = static_cast<sysm_aaa_group *>(n->data);
        if (!all && strcmp(g->name, name) != 0) continue;
        printed = true;
        cli_say(ctx, "\tgroup %s:\n", g->name);
        // The built-in group stands for the whole server list, so a fixed line is printed in place
        // of its members.
        if (strcmp(g->name, "tacacs+") == 0) {
            cli_say(ctx, "\t\tserver: all configured tacacs servers \n");
            continue;
        }
        for (list_node *m = g->servers != nullptr ? g->servers->head : nullptr; m != nullptr;
             m = m->next) {
            auto *s = static_cast<sysm_aaa_server *>(m->data);
            cli_say(ctx, all ? "\t\tserver %s:\n" : "\t\tserver %s\n", s->host);
            if (s->auth_port != 0) cli_say(ctx, "\t\tport is %-5d\n", s->auth_port);
            if (s->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
                cli_say(ctx, "\t\ttimeout is %-4d\n", s->timeout);
            if (s->key != nullptr) cli_say(ctx, "\t\tkey is %s\n", "********");
        }
    }
    if (!printed) {
        cli_say(ctx, "No such group exists.\n");
        // A server whose host name is "groups" would be hidden by the keyword, so the word is
        // tried as a host once no group was printed.
        show_host(ctx, "groups");
    }
}

int sysm_tacacs_server_show_cmd(cli_context *ctx, int argc, char **argv)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    list *l = servers();
    // Without an argument the full list is shown. "sorted" and "groups" are tested as keywords
    // next, and only a word that is neither is looked up as a host.
    if (argc == 0) {
        header(ctx);
        if (l == nullptr || l->count == 0) return 0;
        cli_say(ctx, "Following TACACS servers are configured:\n");
        for (list_node *n = l->head; n != nullptr; n = n->next) {
            auto *s = static_cast<sysm_aaa_server *>(n->data);
            cli_say(ctx, "\n\t\t%s:\n", s->host);
            if (s->auth_port != 0) cli_say(ctx, "\t\t  port: %-5d\n", s->auth_port);
            if (s->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
                cli_say(ctx, "\t\t  timeout:  %-4d\n", s->timeout);
            if (s->key != nullptr) cli_say(ctx, "\t\t  key is %s\n", "********");
        }
        return 0;
    }
    if (strcmp(argv[0], "sorted") == 0) {
        header(ctx);
        if (l == nullptr || l->count == 0) {
            cli_say(ctx, "No such host exists.\n");
            return 0;
        }
        cli_say(ctx, "Following TACACS servers are configured:\n");
        // The hook prints the servers itself; its result only goes through the common printer,
        // which stays silent for 0.
        return sysm_tacacs_error_print(ctx, sysm_hook.aaa_server_show_sorted(ctx, kKind));
    }
    if (strcmp(argv[0], "groups") == 0) {
        show_groups(ctx, argc > 1 ? argv[1] : nullptr);
        return 0;
    }
    show_host(ctx, argv[0]);
    return 0;
}

// ---- running configuration ----

// The TACACS+ lines of an enabled client, piece by piece into out. show: the "show
// running-config tacacs+" form (keys quoted, members after a tab, a blank line at the end); else
// the running configuration's.
void running_lines(const sysm_config_piece_fn &out, bool show)
{
    sysm_tacacs_master *t = T();
    const char *q = show ? "\"" : "";
    std::string form;
    // Comes first because most of the commands below are refused while the feature is disabled, so
    // a saved configuration could not be read back in another order.
    out("feature tacacs+\n");
    if (t->authorization_exec != 0) out("aaa authorization line vty exec tacacs+\n");
    // A global key for which no "7" form can be made is left out altogether; a key is never
    // written in clear text.
    if (t->key != nullptr && sysm_config_secret_long_form(t->key, &form))
        out(str_format("tacacs-server key 7 %s%s%s\n", q, form.c_str(), q));
    if (t->timeout != SYSM_AAA_TIMEOUT_DEFAULT)
        out(str_format("tacacs-server timeout %d\n", int(t->timeout)));
    list *l = servers();
    for (list_node *n = l != nullptr ? l->head : nullptr; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_aaa_server *>(n->data);
        if (s == nullptr) continue;
        bool port = s->auth_port != SYSM_AAA_TACACS_PORT_DEFAULT;
        bool timeout = s->timeout != SYSM_AAA_TIMEOUT_DEFAULT;
        // A server with nothing but defaults takes the short way and is written as one piece.
        if (!port && !timeout && s->key == nullptr) {
            out(str_format("tacacs-server host %s\n", s->host));
            continue;
        }
        // From here the line is put together from pieces and closed by the newline below. Key,
        // port and timeout follow the order of HOST_SYNTAX, so the line can be entered again: port
        // 5000 with a default timeout and no key gives "tacacs-server host HOST port 5000".
        out(str_format("tacacs-server host %s", s->host));
        // A key without a "7" form still keeps the host line (the server is not lost).
        if (s->key != nullptr && sysm_config_secret_long_form(s->key, &form))
            out(str_format(" key 7 %s%s%s", q, form.c_str(), q));
        if (port) out(str_format(" port %d", int(s->auth_port)));
        if (timeout) out(str_format(" timeout %d", int(s->timeout)));
        out("\n");
    }
    out("\n");
    sysm_hook.aaa_groups_print(out, kKind, "tacacs+", "tacacs+", show ? "\t" : " ");
    // These lines come after the servers, because the commands that set them are refused as long
    // as no server is configured.
    if (t->vty_authorization != 0)
        out(str_format("aaa authorization line vty command %s tacacs %s\n",
                       privilege_text(t->vty_authorization_privilege),
                       t->vty_authorization_local != 0 ? "local" : ""));
    if (t->console_authorization != 0)
        out(str_format("aaa authorization line console command %s tacacs %s\n",
                       privilege_text(t->console_authorization_privilege),
                       t->console_authorization_local != 0 ? "local" : ""));
    if (t->vty_accounting != 0)
        out(str_format("aaa accounting line vty command %s tacacs+\n",
                       privilege_text(t->vty_accounting_privilege)));
    if (t->console_accounting != 0)
        out(str_format("aaa accounting line console command %s tacacs+\n",
                       privilege_text(t->console_accounting_privilege)));
    // Closes the show form only; the running configuration gets no extra blank line here.
    if (show) out("\n");
}

// ---- command table ----

#define NEG "Negate a command or set its defaults"
// These macros expand to several help texts, one for each word of the syntax they belong to. The
// "no" commands put NEG in front, so "no feature tacacs+" has 1 + 2 = 3 texts for its three words.
#define FEATURE_HELP "Command to enable/disable features", "Display tacacs configuration"
#define EXEC_HELP                                                                            \
    "AAA Model", "Configure authorization methods", "line vty", "Configure a terminal line", \
        "EXEC", "TACACS+ configuration"
#define LINE_WORDS "Login line", "Vty line", "Console line"
// Four texts: one for "command" and one for each of the levels 1, 10 and 15, in the order of the
// (1|10|15) group.
#define PRIV_HELP                                                                             \
    "Command authorizing method and priority", "Privilege level for authorized all commands", \
        "Privilege level for authorized network-operator and administator commands",          \
        "Privilege level for authorized only network-administrator commands"
// The texts must match HOST_SYNTAX word by word, alternatives included: 2 for the fixed words, 3
// for the host forms, 5 for the key, 2 for the port and 2 for the timeout, 14 in all. A new word
// in the syntax needs a text in the same place.
#define HOST_HELP                                                                               \
    "TACACS+ Auth Server", "TACACS+ Host",                                                      \
        "TACACS+ Authentication Server Hostname(Should start with Alphabet)",                   \
        "TACACS+ Authentication Server IPv6 Address",                                           \
        "TACACS+ Authentication Server IPv4 Address", "TACACS+ Shared Secret",                  \
        "TACACS+ shared secret(clear text)", "TACACS+ shared secret(clear text) (Max Size 63)", \
        "Default TACACS+ shared secret(encrypted)",                                             \
        "TACACS+ shared secret(encrypted) (Max Size 63)", "TACACS+ server port",                \
        "TACACS+ server port", "TACACS+ server timeout period in seconds",                      \
        "TACACS+ server timeout period in seconds"
#define KEY_HELP                                                   \
    "TACACS+ Auth Server", "Global TACACS+ server shared secret",  \
        "Default TACACS+ shared secret(clear text)",               \
        "Default TACACS+ shared secret(clear text) (Max Size 63)", \
        "Default TACACS+ shared secret(encrypted)",                \
        "Default TACACS+ shared secret(encrypted) (Max Size 63)"
#define TIMEOUT_HELP "TACACS+ Auth Server", "Global TACACS server timeout period in seconds"
#define DEBUG_HELP "Debugging functions (see also 'undebug')", "TACACS+ Auth Server"

// An empty alternative, as in "(timeout <1-60> |)", makes a part optional. The same string serves
// the "no" command, so both accept the same words in the same order.
#define HOST_SYNTAX                                                                         \
    "tacacs-server host (HOSTNAME | X:X::X:X | A.B.C.D)  (key ((0 WORD) | (7 WORD))|)     " \
    "(port <1-65535> |) (timeout <1-60> |)"

CLI_CMD(feature_cmd, "feature tacacs+", sysm_tacacs_feature_enable, CLI_HELP(FEATURE_HELP));
CLI_CMD(no_feature_cmd, "no feature tacacs+", sysm_tacacs_feature_disable,
        CLI_HELP(NEG, FEATURE_HELP));
CLI_CMD(exec_cmd, "aaa authorization line vty exec tacacs+", sysm_tacacs_author_exec_set,
        CLI_HELP(EXEC_HELP));
CLI_CMD(no_exec_cmd, "no aaa authorization line vty exec tacacs+", sysm_tacacs_author_exec_unset,
        CLI_HELP(NEG, EXEC_HELP));
// The vty or console word and the level stand in groups because the handler reads them as argv[0]
// and argv[1]; "local" follows as argv[2] when given.
CLI_CMD(author_cmd, "aaa authorization line (vty | console) command  (1|10|15) tacacs (local|)",
        sysm_tacacs_author_line_set,
        CLI_HELP("AAA Model", "Authorization configuration commands", LINE_WORDS, PRIV_HELP,
                 "Tacacs+", "Local"));
CLI_CMD(no_author_cmd, "no aaa authorization line  (vty | console)", sysm_tacacs_author_line_unset,
        CLI_HELP(NEG, "AAA Model", "Authorization configuration commands", LINE_WORDS));
CLI_CMD(acct_cmd, "aaa accounting line (vty | console) command  (1|10|15) tacacs+",
        sysm_tacacs_acct_line_set,
        CLI_HELP("AAA Model", "Set accounting configuration", LINE_WORDS, PRIV_HELP, "Tacacs+"));
CLI_CMD(no_acct_cmd, "no aaa accounting line  (vty | console)", sysm_tacacs_acct_line_unset,
        CLI_HELP(NEG, "AAA Model", "Accounting configuration commands", LINE_WORDS));
CLI_CMD(host_cmd, HOST_SYNTAX, sysm_tacacs_host_set, CLI_HELP(HOST_HELP));
CLI_CMD(no_host_cmd, "no " HOST_SYNTAX, sysm_tacacs_host_unset, CLI_HELP(NEG, HOST_HELP));
CLI_CMD(key_cmd, "tacacs-server key ((0 WORD) | (7 WORD))", sysm_tacacs_key_set,
        CLI_HELP(KEY_HELP));
CLI_CMD(no_key_cmd, "no tacacs-server key ((0 WORD) | (7 WORD))", sysm_tacacs_key_unset,
        CLI_HELP(NEG, KEY_HELP));
CLI_CMD(timeout_cmd, "tacacs-server timeout <1-60>", sysm_tacacs_timeout_set,
        CLI_HELP(TIMEOUT_HELP, "TACACS server timeout period in seconds"));
CLI_CMD(no_timeout_cmd, "no tacacs-server timeout", sysm_tacacs_timeout_unset,
        CLI_HELP(NEG, TIMEOUT_HELP));
// The group name is optional inside its own alternative, so "groups" can arrive alone or with a
// name, and the handler tests argc before reading it.
CLI_CMD(show_cmd, "show tacacs-server ((WORD) | (groups (GROUP|)|) | (sorted) |)",
        sysm_tacacs_server_show_cmd,
        CLI_HELP("Show running system information", "Display tacacs configuration",
                 "DNS name or IP address", "Show TACACS server group configuration information",
                 "TACACS server group name (Max Size 127)", "Show TACACS servers sorted by name"));
CLI_CMD(show_run_cmd, "show running-config tacacs+", sysm_tacacs_running_config_show,
        CLI_HELP("Show running system information", "Show running system information",
                 "Display tacacs configuration"));
CLI_CMD(debug_cmd, "debug tacacs+ ", sysm_tacacs_debug_on, CLI_HELP(DEBUG_HELP));
CLI_CMD(no_debug_cmd, "no debug tacacs+", sysm_tacacs_debug_off, CLI_HELP(NEG, DEBUG_HELP));
CLI_CMD(show_debug_cmd, "show debug tacacs+", sysm_tacacs_debug_show,
        CLI_HELP("Show running system information", "Show debug information",
                 "Display tacacs configuration"));

}  // namespace

void sysm_tacacs_cli_install(cli_tree *tree)
{
    // The commands are tagged with this daemon's module id, and the lambda passes the same bitmap
    // along for each of them.
    cli_module_bitmap own;
    module_bitmap_from_id(&own, SYSMD_MODULE_ID);
    auto install = [&](cli_mode_id mode, uint8_t priv, cli_command_def *d) {
        cli_install_command_modules(tree, mode, own, priv, 0, d);
    };
    // The line commands go first: a word node is an argument only when the command that made it
    // had it inside a group, and "vty" of the exec command would otherwise be that node.
    for (cli_command_def *d :
         {&feature_cmd, &no_feature_cmd, &author_cmd, &no_author_cmd, &acct_cmd, &no_acct_cmd,
          &exec_cmd, &no_exec_cmd, &host_cmd, &no_host_cmd, &key_cmd, &no_key_cmd, &timeout_cmd,
          &no_timeout_cmd, &show_run_cmd, &debug_cmd, &no_debug_cmd})
        install(CONFIG_MODE, CLI_PRIV_NORMAL, d);
    install(EXEC_MODE, CLI_PRIV_NORMAL, &show_cmd);
    // Installed a second time: the configuration mode takes it at the normal privilege above, the
    // exec mode asks for the enable privilege.
    install(EXEC_MODE, CLI_PRIV_ENABLE, &show_run_cmd);
    install(CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, &debug_cmd);
    install(CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, &no_debug_cmd);
    cli_install_command_default(tree, EXEC_MODE, &show_debug_cmd);
}

namespace {

// The rows are matched by number, so a code keeps its text only as long as its value stays the
// same. A '%' is written once here and not doubled as in the cli_say formats, since these texts
// are printed through "%s".
constexpr cli_error_row kErrors[] = {
    {-37989, "Failed to allocate memory.\n"},
    {-37951, "Failed to perform the operation.\n"},
    {-37997, "Invalid argument.\n"},
    {-37888, "Error: TACACS Global key is not set\n"},
    {-37887, "The provided key is not matched with actually configured\n"},
    {-37885,
     "Can not remove the only active authentication server.\nPlease reset the authentication "
     "priority list before deleting the host!\n"},
    {-37876, "warning: no key is configured for the host\n"},
    {-37864, "Server not found.\n"},
    {-37862, "Could not disable TACACS+, TACACS+ group in use.\n"},
    {-37861, "Error: Maximum number of TACACS servers already configured\n"},
    {-37857, "Error: The key provided must not contain '#'\n"},
    {-37854, "Error: The key provided is not valid\n"},
    {-37853, "Error: Key decryption failed\n"},
    {-37848, "Error: Entered timeout doesn't match with the configured timeout\n"},
    {-37847, "Error: Timeout is not set for this host\n"},
    {-37846, "Error: Entered port doesn't match with the configured auth-port\n"},
    {-37845, "Error: Port is not set for this host\n"},
    {-37811, "Error: Server with the same configuration already exists\n"},
    {-37805, "Error: TACACS host key is not set\n"},
    {-37797, "Host delete denied, as host belongs to group in use\n"},
    {-37795, "warning: One or more hosts doesn't have key configured\n"},
    {-37740, "Error: TACACS feature is disabled. Enable the feature to configure its parameters\n"},
    {-37737, "TACACS feature is already enabled.\n"},
    {-37736, "TACACS feature is already disabled.\n"},
    {-37587, "% Invalid server address.\n"},
    {-37586, "% Invalid IPv4 server address.\n"},
    {-37585, "% Invalid IPv6 server address.\n"},
    {-37559, "% IP Address of the local host is given.\n"},
};

}  // namespace

int sysm_tacacs_error_print(cli_context *ctx, int code)
{
    // Each command result passes through here, so success is logged too while debugging is on.
    sysm_tacacs_log(ZLOG_ERRORS, "TACACS client: SYSM error status = %d", code);
    if (code == 0) return 0;
    // These two codes, and the host name one below, have no row in the table because their texts
    // contain a number filled in at run time.
    if (code == SYSM_TACACS_KEY_LENGTH_EXCEEDED ||
        code == SYSM_TACACS_KEY_ENCRYPTED_LENGTH_EXCEEDED) {
        cli_say(ctx, "Error: The key provided exceeded %d characters in length\n",
                code == SYSM_TACACS_KEY_LENGTH_EXCEEDED ? 63 : 88);
        return 1;
    }
    if (code == SYSM_HOSTNAME_EXCEEDED_LENGTH) {
        cli_say(ctx, "%% Error: Entered host name exceeds %d in length\n",
                int(SYSM_TACACS_HOST_MAX));
        return 1;
    }
    // A code without a row gets the general text "Error in operation".
    return cli_error_print(ctx, kErrors, code, "Error in operation\n", "%s");
}

int sysm_tacacs_running_config_show(cli_context *ctx, int, char **)
{
    if (!enabled()) return sysm_tacacs_error_print(ctx, SYSM_TACACS_FEATURE_DISABLED);
    // Uses the same generator as the running configuration, so both outputs carry the same
    // settings and differ only in quotes, separators and the closing blank line.
    running_lines(sysm_config_pieces_to(ctx), true);
    return 0;
}

int sysm_tacacs_config_write(cli_context *ctx)
{
    sysm_config_block(ctx, [](cfgbuf *buf) {
        // The disabled state is written out as a command too. When it is read back on a client
        // that is already off, sysm_tacacs_feature_disable accepts the saved line without an
        // error.
        if (!enabled())
            cfgbuf_printf(buf, "no feature tacacs+\n");
        else
            running_lines(sysm_config_pieces_to(buf), false);
    });
    return 0;
}
