// Server add and attribute removal shared by the TACACS+ and RADIUS host commands and the usage
// mask that says which method lists to refresh.
#include "sysmd/aaa/sysm_aaa_server.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"

namespace {

// Changes the server records of the RADIUS and TACACS+ lists on behalf of host commands. A request
// carries the host and optional values; add either updates the server found by that host or builds
// a new one, and attribute removal puts values back to their defaults while the server stays
// listed. Keys are turned into clear text before they are compared or stored. Both operations OR
// into the caller's mask the method lists that reach the server through its groups, and both
// report a missing key as SYSM_NO_KEY_SET although the change has been made.
constexpr uint32_t kKindTacacs = SYSM_AAA_METHOD_TACACS;
constexpr uint32_t kKindRadius = SYSM_AAA_METHOD_RADIUS;
// Room for a clear key with its terminator, so a plain key may have at most 127 characters.
constexpr size_t kKeyClearSize = 128;

// Logs only while bit 0 of the master's debug flags is set. The format receives exactly one text
// argument, which is why fixed messages are passed as the argument of "%s".
void aaa_log(int level, const char *format, const char *arg)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || (m->debug & 1) == 0) return;
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, level, format, arg);
}

// The kind's global key in clear, or NULL.
const char *global_key(uint32_t kind)
{
    if (kind == kKindRadius) {
        sysm_radius_client *r = sysm_radius_client_get();
        return r != nullptr ? r->key : nullptr;
    }
    if (kind == kKindTacacs) {
        sysm_tacacs_master *t = sysm_tacacs_master_get();
        return t != nullptr ? t->key : nullptr;
    }
    return nullptr;
}

// The clear text of a request's key into out: 0, or SYSM_AAA_PASSWORD_DECRYPTION_FAILED.
int key_clear(const sysm_aaa_server_request &rq, char *out, size_t size)
{
    if (rq.key_encrypted == 1) {
        if (sysm_secret_decrypt(rq.key, out, size, SYSM_SECRET_THRESHOLD_AAA) != 0)
            return SYSM_AAA_PASSWORD_DECRYPTION_FAILED;
        return 0;
    }
    // A plain key too long for the buffer gets the same code as a failed decryption. This test is
    // what keeps the strcpy below within out.
    if (strlen(rq.key) >= size) return SYSM_AAA_PASSWORD_DECRYPTION_FAILED;
    strcpy(out, rq.key);
    return 0;
}

bool text_same(const char *a, const char *b)
{
    // Two missing texts are equal and a missing one differs from any present one, the empty text
    // included.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

// -1 marks a number the request left out, so 0 is a given value like any other.
bool given(int32_t v)
{
    return v != -1;
}

// Every value the request gives equals the server's (the key in clear and its form).
bool same_as_given(const sysm_aaa_server *s, const sysm_aaa_server_request &rq, const char *key)
{
    if (given(rq.timeout) && static_cast<uint32_t>(rq.timeout) != s->timeout) return false;
    // The form counts too: the same clear key entered in the other form is a change, because
    // key_encrypted differs. A null key means that none was given and is not compared.
    if (key != nullptr &&
        (!text_same(key, s->key) || static_cast<uint32_t>(rq.key_encrypted) != s->key_encrypted))
        return false;
    if (given(rq.auth_port) && static_cast<uint32_t>(rq.auth_port) != s->auth_port) return false;
    if (given(rq.retransmit) && static_cast<uint32_t>(rq.retransmit) != s->retransmit) return false;
    if (given(rq.acct_port) && static_cast<uint32_t>(rq.acct_port) != s->acct_port) return false;
    if (given(rq.further_number) && static_cast<uint32_t>(rq.further_number) != s->further_number)
        return false;
    return rq.further_text == nullptr || text_same(rq.further_text, s->further_text);
}

// The given numbers, key and further text into the server.
int take_given(sysm_aaa_server *s, const sysm_aaa_server_request &rq, const char *key)
{
    if (key != nullptr) {
        // The copy is made before the old key is freed, so running out of memory leaves the
        // server's old key in place.
        char *copy = strdup(key);
        if (copy == nullptr) return SYSM_API_MEMORY_ERROR;
        free(s->key);
        s->key = copy;
        // The key itself is kept in clear; this field records the form in which it was entered.
        s->key_encrypted = static_cast<uint32_t>(rq.key_encrypted);
    }
    if (rq.further_text != nullptr) {
        char *copy = strdup(rq.further_text);
        if (copy == nullptr) return SYSM_API_MEMORY_ERROR;
        free(s->further_text);
        s->further_text = copy;
    }
    // The numbers come after both copies that can fail, so a memory error returns with all of them
    // unchanged.
    if (given(rq.timeout)) s->timeout = static_cast<uint32_t>(rq.timeout);
    if (given(rq.retransmit)) s->retransmit = static_cast<uint32_t>(rq.retransmit);
    if (given(rq.auth_port)) s->auth_port = static_cast<uint32_t>(rq.auth_port);
    if (given(rq.acct_port)) s->acct_port = static_cast<uint32_t>(rq.acct_port);
    if (given(rq.further_number)) s->further_number = static_cast<uint32_t>(rq.further_number);
    return 0;
}

// Also used for a half-built server, as its records start zeroed and free accepts null. It does
// not take the server out of a list, so it must only be called before the server has been
// appended.
void server_free(sysm_aaa_server *s)
{
    if (s == nullptr) return;
    free(s->host);
    free(s->key);
    free(s->further_text);
    if (s->groups != nullptr) list_free(s->groups);
    free(s);
}

// Whether slot names of list t name group g.
bool list_names_group(const sysm_aaa_master *m, int t, const char *name)
{
    for (int j = 0; j < static_cast<int>(SYSM_AAA_LIST_SLOTS); j++)
        if (m->group_names[t][j] != nullptr && strcmp(m->group_names[t][j], name) == 0) return true;
    return false;
}

// Whether the TACACS+ command authorisation or accounting switches refuse changing the last
// server of the kind.
bool last_server_locked(uint32_t kind)
{
    if (!sysm_tacacs_command_aaa_on()) return false;
    list *servers = sysm_aaa_server_list_get(kind);
    return servers != nullptr && servers->count == 1;
}

}  // namespace

// Bit t of the result is set when list t names a group the server belongs to. A server whose
// groups appear in lists 1 and 3 gives 2 | 8 = 10; one without groups gives 0.
uint32_t sysm_aaa_server_usage_mask(const sysm_aaa_server *server)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || server == nullptr || server->groups == nullptr) return 0;
    uint32_t mask = 0;
    for (list_node *n = server->groups->head; n != nullptr; n = n->next) {
        auto *g = static_cast<sysm_aaa_group *>(n->data);
        if (g == nullptr || g->name == nullptr) continue;
        // The list types run from 1 to 7, so bit 0 stays clear.
        for (int t = 1; t <= 7; t++)
            if (list_names_group(m, t, g->name)) mask |= 1u << t;
    }
    return mask;
}

// The request is judged in full before a new server enters the list, so a refused one leaves no
// entry behind. The mask is only added to, so the caller has to give it a starting value; it may
// also be null.
int sysm_aaa_server_add(sysm_aaa_server_request rq, uint32_t kind, uint32_t *mask)
{
    if (rq.host == nullptr) return SYSM_API_MEMORY_ERROR;
    aaa_log(ZLOG_INFORMATIONAL, "AAA: Adding server - %s", rq.host);
    list *servers = sysm_aaa_server_list_get(kind);
    if (servers == nullptr) return SYSM_API_MEMORY_ERROR;
    list_node *node = sysm_aaa_server_find(servers, rq.host);
    bool warn = false;
    char key[kKeyClearSize];
    const char *keyp = nullptr;
    sysm_aaa_server *s = nullptr;
    if (node != nullptr) {
        s = static_cast<sysm_aaa_server *>(node->data);
        // A request with an access mode changes nothing else; other values in it are ignored.
        if (rq.access_mode != 0) {
            s->access_mode = static_cast<uint32_t>(rq.access_mode);
        } else {
            if (rq.key != nullptr) {
                if (key_clear(rq, key, sizeof key) != 0) return SYSM_AAA_PASSWORD_DECRYPTION_FAILED;
                keyp = key;
            }
            // Naming a known host without any value also ends here, because values that were not
            // given count as equal.
            if (same_as_given(s, rq, keyp)) return SYSM_AAA_HOST_ALREADY_EXISTS;
            // Tested before the values are taken: no key comes with the request, the server has
            // none and there is no global one to fall back on. The update still goes ahead.
            if (keyp == nullptr && s->key == nullptr && global_key(kind) == nullptr) warn = true;
            int rc = take_given(s, rq, keyp);
            if (rc != 0) return rc;
        }
    } else {
        // An access mode can only be set on a server that exists, so it never creates one.
        if (rq.access_mode != 0) return SYSM_RADIUS_WITHOUT_SERVER;
        if (servers->count >= SYSM_AAA_SERVERS_MAX)
            return kind == kKindTacacs ? int{SYSM_TACACS_MAX_SERVERS_COUNT_REACHED}
                                       : int{SYSM_RADIUS_MAX_SERVERS_COUNT_REACHED};
        if (rq.key == nullptr && global_key(kind) == nullptr) warn = true;
        // Zeroed memory matters here: pointers not yet set are null for server_free, and
        // retransmit starts at 0, the value attribute removal puts back.
        s = static_cast<sysm_aaa_server *>(calloc(1, sizeof(sysm_aaa_server)));
        if (s == nullptr || (s->host = strdup(rq.host)) == nullptr) {
            free(s);
            aaa_log(ZLOG_ERRORS, "%s", "AAA: Could not create server object");
            return SYSM_API_MEMORY_ERROR;
        }
        // Defaults go in first so that take_given can overwrite just the numbers the request
        // gives.
        s->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
        if (kind == kKindTacacs) {
            s->auth_port = SYSM_AAA_TACACS_PORT_DEFAULT;
        } else {
            s->auth_port = SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT;
            s->acct_port = SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT;
        }
        if (rq.key != nullptr) {
            if (key_clear(rq, key, sizeof key) != 0) {
                server_free(s);
                return SYSM_AAA_PASSWORD_DECRYPTION_FAILED;
            }
            keyp = key;
        }
        if (take_given(s, rq, keyp) != 0) {
            server_free(s);
            return SYSM_API_MEMORY_ERROR;
        }
        // From here on the list holds the server; the failure paths that free it all lie before
        // this point or in this branch.
        if (list_append(servers, s) == nullptr) {
            aaa_log(ZLOG_ERRORS, "%s", "AAA: Could not add server to list");
            server_free(s);
            return SYSM_API_MEMORY_ERROR;
        }
        list *groups = sysm_aaa_group_list_get(kind);
        // A new server joins the built-in group of its kind. This comes before the usage mask is
        // computed, since the mask is read from the server's groups.
        list_node *gn = sysm_aaa_group_find(groups, kind == kKindTacacs ? "tacacs+" : "radius");
        if (gn != nullptr)
            sysm_aaa_group_server_add(static_cast<sysm_aaa_group *>(gn->data), s->host);
    }
    if (mask != nullptr) *mask |= sysm_aaa_server_usage_mask(s);
    return warn ? SYSM_NO_KEY_SET : 0;
}

// Works in two passes: every refusal is returned before the first field is changed, so a rejected
// request leaves the server as it was. The second pass resets what was named.
int sysm_aaa_server_attr_remove(sysm_aaa_server_request rq, uint32_t kind, uint32_t *mask)
{
    if (rq.host == nullptr) return SYSM_API_MEMORY_ERROR;
    aaa_log(ZLOG_INFORMATIONAL, "AAA: Deleting server - %s data", rq.host);
    // Asked before the host is looked up, so with a single server left and the switches on, an
    // unknown host gets this answer as well.
    if (last_server_locked(kind)) return SYSM_AAA_HOST_IN_ACTIVE_GROUP;
    list *servers = sysm_aaa_server_list_get(kind);
    list_node *node = servers != nullptr ? sysm_aaa_server_find(servers, rq.host) : nullptr;
    if (node == nullptr) {
        aaa_log(ZLOG_ERRORS, "%s", "AAA: Could not find server to delete");
        return SYSM_AAA_HOST_NOT_FOUND;
    }
    auto *s = static_cast<sysm_aaa_server *>(node->data);
    if (rq.key != nullptr) {
        if (s->key == nullptr)
            return kind == kKindTacacs ? int{SYSM_TACACS_HOST_KEY_NOT_SET_ERROR}
                                       : int{SYSM_RADIUS_HOST_KEY_NOT_SET_ERROR};
        char key[kKeyClearSize];
        if (key_clear(rq, key, sizeof key) != 0) return SYSM_AAA_PASSWORD_DECRYPTION_FAILED;
        // Both sides are in clear, so a key may be entered in either form to remove it;
        // key_encrypted plays no part in the comparison.
        if (strcmp(key, s->key) != 0) {
            lib_globals *g = sysm_lib_globals();
            if (kind == kKindTacacs) {
                sysm_tacacs_master *t = sysm_tacacs_master_get();
                if (t != nullptr && (t->debug & 1) != 0)
                    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS,
                                "TACACS Client:The provided key is not matched with actually "
                                "configured");
                return SYSM_TACACS_KEY_NO_MATCH;
            }
            sysm_radius_client *r = sysm_radius_client_get();
            if (r != nullptr && (r->debug & 1) != 0)
                zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS,
                            "Radius Client:The provided key is not matched with actually "
                            "configured");
            return SYSM_RADIUS_UNSET_KEY_ERROR_VAL;
        }
    }
    if (kind == kKindTacacs) {
        // A value equal to the default counts as not set, and any other must be repeated correctly
        // to be removed. With a non-default timeout of 20 stored, a request with 30 is refused and
        // one with 20 passes.
        if (given(rq.timeout)) {
            if (s->timeout == SYSM_AAA_TIMEOUT_DEFAULT) return SYSM_TACACS_TIMEOUT_NOT_SET;
            if (static_cast<uint32_t>(rq.timeout) != s->timeout) return SYSM_TACACS_INVALID_TIMEOUT;
        }
        if (given(rq.auth_port)) {
            if (s->auth_port == SYSM_AAA_TACACS_PORT_DEFAULT) return SYSM_TACACS_PORT_NOT_SET;
            if (static_cast<uint32_t>(rq.auth_port) != s->auth_port)
                return SYSM_TACACS_INVALID_PORT;
        }
    } else {
        // The same rule holds for the RADIUS authentication port, with its own default and codes.
        if (given(rq.auth_port)) {
            if (s->auth_port == SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT)
                return SYSM_RADIUS_AUTH_PORT_NOT_SET;
            if (static_cast<uint32_t>(rq.auth_port) != s->auth_port)
                return SYSM_RADIUS_INVALID_AUTH_PORT;
        }
        if (rq.timeout == 0 && s->timeout == SYSM_AAA_TIMEOUT_DEFAULT)
            return SYSM_RADIUS_TIMEOUT_NOT_SET;
        if (rq.acct_port == 0 && s->acct_port == SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT)
            return SYSM_RADIUS_ACCT_PORT_NOT_SET;
    }
    bool warn = false;
    // Only the access mode is cleared here; the other attributes keep their values even if the
    // request names them.
    if (rq.access_mode != 0) {
        s->access_mode = 0;
    } else {
        if (rq.key != nullptr) {
            free(s->key);
            // The null pointer is what marks the server as having no key of its own, so it has to
            // follow the free. The warning is due only if no global key can take over.
            s->key = nullptr;
            s->key_encrypted = 0;
            if (global_key(kind) == nullptr) warn = true;
        }
        // The number in the request no longer matters at this point: being given is enough to
        // bring the default back.
        if (kind == kKindTacacs) {
            if (given(rq.auth_port)) s->auth_port = SYSM_AAA_TACACS_PORT_DEFAULT;
            if (given(rq.timeout)) s->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
        } else {
            if (given(rq.auth_port)) s->auth_port = SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT;
            if (given(rq.acct_port)) s->acct_port = SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT;
            if (given(rq.timeout)) s->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
            if (given(rq.retransmit)) s->retransmit = 0;
        }
    }
    // Computed for a plain reset too, so the caller can refresh each list that uses this server.
    if (mask != nullptr) *mask |= sysm_aaa_server_usage_mask(s);
    return warn ? SYSM_NO_KEY_SET : 0;
}

// Hands out the master's own list, not a copy, so changes made through it are seen by every other
// user of that list; null when there is no master.
list *sysm_tacacs_server_list_get()
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    return m != nullptr ? m->tacacs_servers : nullptr;
}
