// The SNMP agent record and its operations: views, communities, group entries, users, contact
// and location, enable and disable, module start and stop.
#include "sysmd/provision/sysm_snmp.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/pal_snmp_job.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysm_root.h"

// Holds the SNMP agent's configuration in one record and makes snmpd follow it. A change is
// checked against the record and edits it in memory at once; with apply set, it then queues a
// refresh of snmpd's files and a completion step that runs later from the job queue. Callers that
// make several edits pass apply 0 to the inner ones, so that one refresh covers them all. Queued
// steps fetch the record again when they run, since enabling, disabling and shutdown replace it.
// Start-up has to create the record first, and the enabled flag gates most later edits.
const char *sysm_snmp_default_contact = "support@ovra-networks.example";
const char *sysm_snmp_default_location = "Springfield";

namespace {

// Returns a reference, so that replace_record can store through it as well as read. Before the
// module data exists it refers to a static null pointer, which lets readers test for null instead
// of dereferencing sysm_gp.
sysm_snmp_agent *&slot()
{
    static sysm_snmp_agent *none = nullptr;
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return none;
    return reinterpret_cast<sysm_snmp_agent *&>(sysm_gp->module_data->snmp_agent);
}

// Takes ownership of fresh and deletes the record held so far, so a pointer obtained earlier from
// sysm_snmp_agent_get dangles afterwards. A null argument leaves the slot empty.
void replace_record(std::unique_ptr<sysm_snmp_agent> fresh)
{
    delete slot();
    slot() = fresh.release();
}

// Applies: the refresh, then f on success.
void apply_then(std::function<void()> f)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    // Without a record nothing is queued, and f does not run either.
    if (a == nullptr) return;
    pal_snmp_refresh_steps(a);
    // A null f asks for the refresh alone, as the group operations do. The wrapper returns 0
    // whatever f does, so a completion step cannot fail the job.
    if (f)
        sysm_snmp_job_add_fn([f] {
            f();
            return 0;
        });
}

// A change's end: done after snmpd's files follow the record (apply), or at once. 0.
int applied(int apply, const std::function<void()> &done)
{
    // With apply set, done runs after the caller has returned. It must therefore capture
    // std::string copies, not the const char pointers passed in.
    if (apply)
        apply_then(done);
    else
        done();
    return 0;
}

// Looks the record up at the time it runs, because a queued completion may find it replaced or
// gone.
void set_enabled()
{
    if (sysm_snmp_agent *a = sysm_snmp_agent_get()) a->enabled = 1;
}

// Checks characters, not structure: ".1" and "1.3.6" pass, "1.3.x" fails at the x. The cast keeps
// isdigit defined for bytes above 127 where char is signed.
bool oid_ok(const char *oid)
{
    for (const char *p = oid; *p != '\0'; ++p)
        if (!isdigit(static_cast<unsigned char>(*p)) && *p != '.') return false;
    return true;
}

// Null, empty and "none" all mean that no view is wanted, so they pass without a lookup; any other
// name must be in the record.
bool view_exists(const char *name)
{
    return name == nullptr || name[0] == '\0' || strcmp(name, "none") == 0 ||
           sysm_snmp_view_find(name) != nullptr;
}

// Stores "none" and null as an empty string, the record's form for no view. sysm_snmp_view_delete
// compares these stored names to find groups that still use a view.
std::string view_word(const char *name)
{
    if (name == nullptr || strcmp(name, "none") == 0) return {};
    return name;
}

// An empty result means the encryption failed, so callers test for that and not for a code.
std::string seven_form(const std::string &clear)
{
    char out[128];
    if (sysm_secret_encrypt_aes(clear.c_str(), out, sizeof out, SYSM_SECRET_CAPACITY_SNMP) != 0)
        return {};
    return out;
}

}  // namespace

// The debug flag is read from the record on each call, and a missing record counts as debug off,
// so logging works before start-up and after release.
void sysm_snmp_log(int level, const char *format, ...)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(a != nullptr && (a->debug & SYSM_SNMP_DEBUG) != 0, level, format, args);
    va_end(args);
}

sysm_snmp_agent *sysm_snmp_agent_get()
{
    return slot();
}

std::unique_ptr<sysm_snmp_agent> sysm_snmp_agent_create()
{
    return std::make_unique<sysm_snmp_agent>();
}

// ---- texts ----

int sysm_snmp_name_check(const char *text, size_t length)
{
    if (text == nullptr) return RESULT_ERROR;
    // A name that is just "0" or "7" is refused, while "07" passes. The length is not limited
    // here: callers compare it with their own maximum, which differs between views and
    // communities.
    if (length == 1 && (text[0] == '0' || text[0] == '7')) return RESULT_ERROR;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c) && c != '-' && c != '.' && c != '_' && c != '@') return RESULT_ERROR;
    }
    return 0;
}

// Accepts the word with or without its leading v and gives 0 for null or unknown text. For example
// "v2c" gives 2, which sysm_snmp_version_str turns back into "2c".
uint32_t sysm_snmp_version_parse(const char *t)
{
    if (t == nullptr) return 0;
    if (!strcmp(t, "v1") || !strcmp(t, "1")) return 1;
    if (!strcmp(t, "v2c") || !strcmp(t, "2c")) return 2;
    if (!strcmp(t, "v3") || !strcmp(t, "3")) return 3;
    return 0;
}

uint32_t sysm_snmp_sec_level_parse(const char *t)
{
    if (t == nullptr) return 0;
    if (!strcmp(t, "auth")) return SYSM_SNMP_LEVEL_AUTH;
    if (!strcmp(t, "authpriv") || !strcmp(t, "priv")) return SYSM_SNMP_LEVEL_PRIV;
    if (!strcmp(t, "noauth")) return SYSM_SNMP_LEVEL_NOAUTH;
    return 0;
}

namespace {

// Word v of words (the first is 1), or other for any other value.
const char *nth_word(uint32_t v, std::initializer_list<const char *> words, const char *other)
{
    // Testing v >= 1 first keeps v - 1 from wrapping when v is 0. With {"1", "2c", "3"}, 2 reads
    // index 1 and gives "2c", while 0 and 4 give other. The words are string literals, so the
    // pointer outlives the list.
    return v >= 1 && v <= words.size() ? words.begin()[v - 1] : other;
}

}  // namespace

const char *sysm_snmp_version_str(uint32_t v)
{
    return nth_word(v, {"1", "2c", "3"}, "invalid version");
}

const char *sysm_snmp_sec_level_str(uint32_t l)
{
    // The order makes 1 auth, 2 priv and 3 noauth, so it has to agree with the SYSM_SNMP_LEVEL_
    // constants that the parser returns.
    return nth_word(l, {"auth", "priv", "noauth"}, "invalid sec_model");
}

const char *sysm_snmp_auth_proto_str(uint32_t p)
{
    // 0 stands for no protocol in the user record; it falls outside the list and so prints as
    // "no".
    return nth_word(p, {"MD5", "SHA", "SHA-256"}, "no");
}

const char *sysm_snmp_priv_proto_str(uint32_t p)
{
    return nth_word(p, {"DES", "AES"}, "no");
}

// ---- lookups ----

namespace {

// The entry called name of the record's list member, or NULL.
template <typename List>
typename List::value_type *named(List sysm_snmp_agent::*member, const std::string &name)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return nullptr;
    for (auto &e : a->*member)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

sysm_snmp_view *sysm_snmp_view_find(const std::string &name)
{
    return named(&sysm_snmp_agent::views, name);
}

sysm_snmp_community *sysm_snmp_community_find(const std::string &name)
{
    return named(&sysm_snmp_agent::communities, name);
}

sysm_snmp_user *sysm_snmp_user_find(const std::string &name)
{
    return named(&sysm_snmp_agent::users, name);
}

// ---- views ----

int sysm_snmp_view_add(const char *view, const char *oid, const char *type, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    // Only a missing record is refused, not a disabled agent: start-up and enabling add the
    // default view before the enabled flag is set.
    if (a == nullptr) return SYSM_SNMP_VIEW_CREATE_ERROR;
    size_t len = strlen(view);
    if (sysm_snmp_name_check(view, len) != 0) return SYSM_SNMP_INCORRECT_VIEW_NAME_ERROR;
    if (len > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_VIEW_NAME_EXCEEDED_LENGTH_ERROR;
    if (!oid_ok(oid)) return SYSM_SNMP_INCORRECT_OID_ERROR;
    // Only the exact word "excluded" excludes; any other type counts as included.
    uint32_t included = strcmp(type, "excluded") == 0 ? 0 : 1;
    sysm_snmp_view *v = sysm_snmp_view_find(view);
    if (v == nullptr) {
        a->views.push_back(sysm_snmp_view{view, {}});
        v = &a->views.back();
    }
    // An OID appears once per view. Adding ".1.3" as excluded to a view that holds ".1" gives two
    // entries; adding ".1.3" again as included flips the flag of the second instead of adding a
    // third.
    bool found = false;
    for (sysm_snmp_view_oid &o : v->oids)
        if (o.oid == oid) {
            o.included = included;
            found = true;
        }
    if (!found) v->oids.push_back(sysm_snmp_view_oid{oid, included});
    std::string name = view;
    // Configuring a view also turns the enabled flag on, either at once or, with apply, after the
    // refresh has succeeded.
    auto done = [name] {
        sysm_snmp_log(6, "SNMP View %s is configured successfully ", name.c_str());
        set_enabled();
    };
    return applied(apply, done);
}

int sysm_snmp_view_delete(const char *view, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    if (strlen(view) > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_VIEW_NAME_EXCEEDED_LENGTH_ERROR;
    if (sysm_snmp_view_find(view) == nullptr) return SYSM_SNMP_VIEW_NOTSET_ERROR;
    // A view that a group entry still names stays, and the code returned tells which of the three
    // uses blocks the deletion.
    for (const sysm_snmp_group &g : a->groups) {
        if (g.read_view == view) return SYSM_SNMP_READ_VIEW_IN_USE;
        if (g.write_view == view) return SYSM_SNMP_WRITE_VIEW_IN_USE;
        if (g.notify_view == view) return SYSM_SNMP_NOTIFY_VIEW_IN_USE;
    }
    for (auto it = a->views.begin(); it != a->views.end(); ++it)
        if (it->name == view) {
            // Deleting "all" itself is allowed when no group uses it. Its other OIDs go with it,
            // as the add below brings it back with ".1" alone. The break matters because the erase
            // invalidates the iterator.
            a->views.erase(it);
            break;
        }
    // The default view comes back at once; its refresh is the delete's refresh.
    int rc = sysm_snmp_view_add("all", ".1", "included", apply);
    if (rc == 0 && !a->views.empty()) {
        sysm_snmp_log(6, "SNMP View %s is deleted successfully ", view);
        return 0;
    }
    sysm_snmp_log(6, "All SNMP Views are deleted");
    a->enabled = 0;
    pal_snmp_agent_stop();
    return 0;
}

// ---- groups ----

int sysm_snmp_group_add(const char *group, uint32_t version, const char *read_view,
                        const char *write_view, const char *notify_view, uint32_t level,
                        uint32_t in_use, const char *owner, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return SYSM_SNMP_GROUP_CREATE_ERROR;
    // A version 3 entry needs its user in the record already, so sysm_snmp_user_set stores the
    // user before it calls here.
    if (version == 3 && sysm_snmp_user_find(owner) == nullptr) return SYSM_SNMP_USER_NOTSET_ERROR;
    if (!view_exists(read_view)) return SYSM_SNMP_READ_VIEW_DOES_NOT_EXIST;
    if (!view_exists(write_view)) return SYSM_SNMP_WRITE_VIEW_DOES_NOT_EXIST;
    if (!view_exists(notify_view)) return SYSM_SNMP_NOTIFY_VIEW_DOES_NOT_EXIST;
    sysm_snmp_group g;
    g.name = group;
    if (version == 3) g.user = owner;
    g.owner = std::string(owner).substr(0, 35);
    g.read_view = view_word(read_view);
    g.write_view = view_word(write_view);
    g.notify_view = view_word(notify_view);
    g.version = version;
    g.level = level;
    g.in_use = in_use;
    // Entries are not merged by name: two communities with the same role give two entries with
    // that group name, told apart by owner.
    a->groups.push_back(std::move(g));
    if (apply) apply_then(nullptr);
    return 0;
}

int sysm_snmp_group_delete(const char *group, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    if (strlen(group) > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_GROUP_NAME_EXCEEDED_LENGTH_ERROR;
    for (auto it = a->groups.begin(); it != a->groups.end(); ++it) {
        if (it->name != group) continue;
        // Entries made for a community carry in_use 1 and are refused here; they go when their
        // community is deleted.
        if (it->in_use) return SYSM_SNMP_GROUP_IN_USE;
        a->groups.erase(it);
        if (apply) apply_then(nullptr);
        return 0;
    }
    return SYSM_SNMP_GROUP_NOTSET_ERROR;
}

// ---- communities ----

namespace {

// Unlinks a community and the group entry made for it.
void sysm_snmp_community_free(sysm_snmp_agent *a, const std::string &name)
{
    for (auto it = a->communities.begin(); it != a->communities.end(); ++it) {
        if (it->name != name) continue;
        // The copy is needed because the erase destroys the entry, while its name, group and view
        // still have to pick out the matching group entry.
        sysm_snmp_community c = *it;
        a->communities.erase(it);
        for (auto g = a->groups.begin(); g != a->groups.end(); ++g) {
            if (g->owner == c.name && g->name == c.group && (g->version == 1 || g->version == 2) &&
                (g->read_view == c.view || g->write_view == c.view)) {
                a->groups.erase(g);
                break;
            }
        }
        return;
    }
}

}  // namespace

int sysm_snmp_community_delete(const char *name, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    if (strlen(name) > SYSM_SNMP_COMMUNITY_MAX)
        return SYSM_SNMP_COMMUNITY_NAME_EXCEEDED_LENGTH_ERROR;
    if (sysm_snmp_community_find(name) == nullptr) return SYSM_SNMP_COMMUNITY_NOTSET_ERROR;
    // Hosts of versions 1 and 2 refer to a community by name, so it must stay while one of them
    // does. Version 3 hosts name a user instead and are covered by host_uses_user.
    for (const sysm_snmp_host &h : a->hosts)
        if ((h.version == 1 || h.version == 2) && h.community == name)
            return SYSM_SNMP_COMMUNITY_IN_USE;
    sysm_snmp_community_free(a, name);
    if (!apply) return 0;
    // The log line names no community, clear or encoded: "********" stands in its place.
    std::string clear = name;
    apply_then([clear] {
        if (seven_form(clear).empty())
            sysm_snmp_log(3, "failed encrypt snmp community");
        else
            sysm_snmp_log(6, "SNMP Community %s is deleted successfully ", "********");
    });
    return 0;
}

int sysm_snmp_set_community(const char *community, const char *view, uint32_t version,
                            uint32_t access, const char *group, int form, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    std::string name = community;
    // Form 2 means the community arrives encrypted. It is turned into clear text first, so that
    // the character check, the length limit and the search for an existing entry all work on the
    // name as stored.
    if (form == 2) {
        char clear[128];
        if (name.size() != 44 || sysm_secret_check(community, 28) != 0 ||
            sysm_secret_decrypt_aes(community, clear, sizeof clear) != 0)
            return SYSM_SNMP_COMMUNITY_ENCRYPT_NAME_ERROR;
        name = clear;
    }
    if (sysm_snmp_name_check(name.c_str(), name.size()) != 0)
        return SYSM_SNMP_INCORRECT_COMMUNITY_NAME_ERROR;
    if (name.size() > SYSM_SNMP_COMMUNITY_MAX)
        return SYSM_SNMP_COMMUNITY_NAME_EXCEEDED_LENGTH_ERROR;
    std::string v = "all";
    if (view != nullptr && view[0] != '\0') {
        size_t len = strlen(view);
        if (sysm_snmp_name_check(view, len) != 0) return SYSM_SNMP_INCORRECT_VIEW_NAME_ERROR;
        if (len > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_VIEW_NAME_EXCEEDED_LENGTH_ERROR;
        if (sysm_snmp_view_find(view) == nullptr) {
            sysm_snmp_log(3, "%s: view not set ", "sysm_snmp_set_community");
            return SYSM_SNMP_VIEW_NOTSET_ERROR;
        }
        v = view;
    }
    std::string grp = SYSM_SNMP_ROLE_OPERATOR;
    if (group != nullptr && group[0] != '\0') {
        // Only the two built-in roles are accepted as a group; without one the community gets the
        // operator role.
        if (strcmp(group, SYSM_SNMP_ROLE_OPERATOR) != 0 && strcmp(group, SYSM_SNMP_ROLE_ADMIN) != 0)
            return SYSM_SNMP_GROUP_NOTSET_ERROR;
        grp = group;
    }
    if (sysm_snmp_community_find(name) != nullptr) {
        // Replaced; the refresh below covers the removal as well.
        int rc = sysm_snmp_community_delete(name.c_str(), 0);
        if (rc != 0) return rc;
    }
    sysm_snmp_community c{name, grp, name + "sec", v, access, version};
    // Access 1 gives the view for writing too; any other value passes "none", which is stored as
    // an empty write view. Reading and notifications use the view in both cases. The apply
    // argument is 0 because the refresh is queued once, below.
    int rc = sysm_snmp_group_add(grp.c_str(), version, v.c_str(), access == 1 ? v.c_str() : "none",
                                 v.c_str(), SYSM_SNMP_LEVEL_NOAUTH, 1, name.c_str(), 0);
    if (rc != 0) return rc;
    a->communities.push_back(std::move(c));
    if (apply)
        apply_then([name] {
            sysm_snmp_log(6, "SNMP Community %s is configured successfully ", "********");
        });
    return 0;
}

// ---- users ----

namespace {

// Serves both the authentication and the privacy password, with the caller's codes telling them
// apart. empty_code also covers text that is not one clean word and bytes above 127; range_code is
// for the length alone.
int pass_check(uint32_t proto, const char *pass, int empty_code, int range_code)
{
    // Without a protocol the password is not looked at, so it may be null.
    if (proto == 0) return 0;
    if (pass == nullptr || pass[0] == '\0') return empty_code;
    // One word of snmpd's files.
    if (!text_is_clean(pass)) return SYSM_SNMP_TEXT_CONTROL_CHAR;
    if (!word_is_clean(pass)) return empty_code;
    size_t n = strlen(pass);
    if (n < SYSM_SNMP_PASS_MIN || n > SYSM_SNMP_PASS_MAX) return range_code;
    for (const char *p = pass; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) > 127) return empty_code;
    return 0;
}

bool host_uses_user(const sysm_snmp_agent *a, const std::string &name)
{
    for (const sysm_snmp_host &h : a->hosts)
        if (h.version == 3 && h.user == name) return true;
    return false;
}

}  // namespace

int sysm_snmp_user_delete(const char *name, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    size_t len = strlen(name);
    if (len == 0 || len > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_USER_NAME_EXCEEDED_LENGTH;
    sysm_snmp_user *u = sysm_snmp_user_find(name);
    if (u == nullptr) return SYSM_SNMP_USER_NOTSET_ERROR;
    if (host_uses_user(a, name)) return SYSM_SNMP_USER_IN_USE;
    // The role, the position and the whole entry are taken before the erase, after which u must
    // not be used.
    std::string role = u->role;
    // What the deletion takes out, and where, for a removal that fails.
    auto user_at = size_t(u - a->users.data());
    sysm_snmp_user user = *u;
    a->users.erase(a->users.begin() + long(user_at));
    // SIZE_MAX marks that no group entry was found, so that a restore puts back the user alone.
    size_t group_at = SIZE_MAX;
    sysm_snmp_group group;
    for (auto g = a->groups.begin(); g != a->groups.end(); ++g)
        if (g->version == 3 && g->user == name && g->name == role) {
            group_at = size_t(g - a->groups.begin());
            group = *g;
            a->groups.erase(g);
            break;
        }
    // The persistent file still holds the user when its removal failed (the file is left as it
    // was): the record keeps the user too, and snmpd, stopped for the removal, comes back.
    auto kept = [user, user_at, group, group_at, apply] {
        sysm_snmp_agent *cur = sysm_snmp_agent_get();
        // Does nothing when the user is in the record again. This also makes it harmless to hand
        // the same callback to both the stop and the removal: the second run finds the user and
        // returns.
        if (cur == nullptr || sysm_snmp_user_find(user.name.c_str()) != nullptr) return;
        // The lists may have shrunk by the time this runs, so the old position is capped at the
        // current size: position 4 in a list of 2 becomes 2, the end.
        cur->users.insert(cur->users.begin() + long(std::min(user_at, cur->users.size())), user);
        if (group_at != SIZE_MAX)
            cur->groups.insert(cur->groups.begin() + long(std::min(group_at, cur->groups.size())),
                               group);
        if (apply) sysm_snmp_job_want_refresh();
    };
    std::string n = name;
    if (!apply) {
        // With apply 0 the persistent removal is still queued, but neither the stop of snmpd nor a
        // refresh; those are left to the caller.
        pal_snmp_usm_user_remove(n, kept);
        return 0;
    }
    pal_snmp_persistent_stop_steps(kept);  // a failed stop keeps the user, as a failed read does
    pal_snmp_usm_user_remove(n, kept);     // snmpd comes back with the shared refresh
    apply_then([] { sysm_snmp_log(6, "SNMP user is unconfigured successfully"); });
    pal_snmp_trapd_refresh_config(a);
    return 0;
}

int sysm_snmp_user_set(const char *name, const char *role, uint32_t auth_proto,
                       const char *auth_pass, uint32_t priv_proto, const char *priv_pass, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    size_t len = strlen(name);
    if (sysm_snmp_name_check(name, len) != 0) return SYSM_SNMP_USER_NAME_INCORRECT;
    if (len == 0 || len > SYSM_SNMP_NAME_MAX) return SYSM_SNMP_USER_NAME_EXCEEDED_LENGTH;
    int rc = pass_check(auth_proto, auth_pass, SYSM_SNMP_AUTH_PASSWD_INCORRECT,
                        SYSM_SNMP_AUTH_PASSWD_NOT_IN_RANGE);
    if (rc != 0) return rc;
    rc = pass_check(priv_proto, priv_pass, SYSM_SNMP_ENCRYPT_PASSWD_INCORRECT,
                    SYSM_SNMP_ENCRYPT_PASSWD_NOT_IN_RANGE);
    if (rc != 0) return rc;
    sysm_snmp_user u;
    u.name = name;
    u.role = role != nullptr && role[0] != '\0' ? role : SYSM_SNMP_ROLE_OPERATOR;
    u.auth_proto = auth_proto;
    u.auth_pass = auth_proto != 0 && auth_pass != nullptr ? auth_pass : "";
    u.priv_proto = priv_proto;
    u.priv_pass = priv_proto != 0 && priv_pass != nullptr ? priv_pass : "";
    if (sysm_snmp_user *old = sysm_snmp_user_find(name)) {
        // Setting a user to exactly what it already has succeeds without touching the record or
        // snmpd.
        if (old->auth_proto == u.auth_proto && old->priv_proto == u.priv_proto &&
            old->auth_pass == u.auth_pass && old->priv_pass == u.priv_pass && old->role == u.role)
            return 0;
        // An existing user is changed by deleting and adding it again, so one that a version 3
        // host uses is refused here with the in-use code.
        rc = sysm_snmp_user_delete(name, 0);
        if (rc != 0) return rc;
    }
    // Has to come before the group entry, which is accepted only for a user already in the record.
    // The deletion in the failure callback removes that group entry as well.
    a->users.push_back(u);
    std::string n = name;
    // A failed persistent write takes the user back out.
    pal_snmp_usm_user_add(u, apply, [n, apply] {
        sysm_snmp_log(6, "SNMP User is not created");
        sysm_snmp_user_delete(n.c_str(), apply);
    });
    // SHA with AES gives PRIV, SHA alone gives AUTH. Without an authentication protocol the level
    // is NOAUTH, even if a privacy protocol is set.
    uint32_t level = u.auth_proto != 0 && u.priv_proto != 0 ? SYSM_SNMP_LEVEL_PRIV
                     : u.auth_proto != 0                    ? SYSM_SNMP_LEVEL_AUTH
                                                            : SYSM_SNMP_LEVEL_NOAUTH;
    rc = sysm_snmp_group_add(u.role.c_str(), 3, "all",
                             u.role == SYSM_SNMP_ROLE_ADMIN ? "all" : "none", "all", level, 0, name,
                             0);
    if (!apply || rc != 0) return rc;
    apply_then([n] { sysm_snmp_log(6, "SNMP user %s is configured successfully ", n.c_str()); });
    pal_snmp_trapd_refresh_config(a);
    return 0;
}

// ---- contact and location ----

namespace {

int text_set(std::string sysm_snmp_agent::*field, const char *deflt, int not_set_code,
             const char *what, const char *text, int set, int apply)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) return SYSM_SNMP_DISABLED;
    std::string value;
    if (set == 2) {  // "no": back to the default
        // Compares the text, not how it got there: a contact set by hand to the default wording
        // also counts as not set.
        if (a->*field == deflt) return not_set_code;
        value = deflt;
    } else if (set == 1 && text != nullptr) {
        if (!text_is_clean(text)) return SYSM_SNMP_TEXT_CONTROL_CHAR;  // a line of snmpd.conf
        // Kept as snmpd serves it: blanks around the text are not read.
        value = text;
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // "  Lab 3 " becomes "Lab 3". Text of blanks only is already emptied by the loop above,
        // and erasing up to npos on an empty string does nothing. The length limit applies to the
        // trimmed text.
        value.erase(0, value.find_first_not_of(' '));
        if (value.size() > SYSM_SNMP_TEXT_SNMPD_MAX) return SYSM_SNMP_TEXT_TOO_LONG;
        // snmpd reads a line whose value begins with '#' as a value-less line; no quoting helps.
        if (!value.empty() && value[0] == '#') return SYSM_SNMP_TEXT_LEADING_HASH;
    }
    // The record changes before the refresh is queued, because the refresh writes snmpd's files
    // from the record.
    a->*field = value;
    std::string w = what;
    auto done = [w, value, set] {
        if (set == 2)
            sysm_snmp_log(6, w == "contact" ? "SNMP contact unconfigured successfully"
                                            : "SNMP location unconfigured successfully ");
        else
            sysm_snmp_log(6, "SNMP %s %s is configured successfully ", w.c_str(), value.c_str());
        set_enabled();
    };
    return applied(apply, done);
}

}  // namespace

int sysm_snmp_contact_set(const char *text, int set, int apply)
{
    return text_set(&sysm_snmp_agent::contact, sysm_snmp_default_contact, SYSM_SNMP_CONTACT_NOT_SET,
                    "contact", text, set, apply);
}

int sysm_snmp_location_set(const char *text, int set, int apply)
{
    return text_set(&sysm_snmp_agent::location, sysm_snmp_default_location,
                    SYSM_SNMP_LOCATION_NOT_SET, "location", text, set, apply);
}

// ---- enable and disable ----

int sysm_snmp_server_enable_create()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a != nullptr && a->enabled) {
        sysm_snmp_log(6, "SNMP server already enabled");
        return SYSM_SNMP_ALREADY_ENABLED;
    }
    // snmpd first (its start decides), then a fresh record from the loop, in order.
    sysm_snmp_job_add_program(pal_snmpd_start_argv(false), [](int st) {
        return st == 0 ? 0 : int(SYSM_SNMP_SYSTEM_CALL_FAIL_ERROR);
    });
    sysm_snmp_job_add_fn([] {
        // The debug flags are the one thing carried over; views, communities, groups and users of
        // the old record are dropped with it.
        uint32_t debug = sysm_snmp_agent_get() != nullptr ? sysm_snmp_agent_get()->debug : 0;
        replace_record(sysm_snmp_agent_create());
        sysm_snmp_agent *fresh = sysm_snmp_agent_get();
        fresh->debug = debug;
        fresh->contact = sysm_snmp_default_contact;
        fresh->location = sysm_snmp_default_location;
        pal_snmp_agent_stop(SYSM_SNMP_ENABLE_ERROR);
        // Each later stage is queued from inside a step, so it joins the queue behind the steps
        // its predecessor added: first the stop, then the default view with its refresh, and last
        // the flag and the success message.
        sysm_snmp_job_add_fn([] {
            if (sysm_snmp_view_add("all", ".1", "included", 1) != 0) {
                sysm_snmp_log(3, "%s: error setting deafult view ",
                              "sysm_snmp_server_enable_create");
                return int(SYSM_SNMP_ENABLE_ERROR);
            }
            sysm_snmp_job_add_fn([] {
                set_enabled();
                sysm_snmp_log(6, "SNMP server enabled successfully");
                return 0;
            });
            return 0;
        });
        return 0;
    });
    return 0;
}

int sysm_snmp_server_disable()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr || !a->enabled) {
        sysm_snmp_log(6, "SNMP server already disabled");
        return SYSM_SNMP_ALREADY_DISABLED;
    }
    pal_snmp_stop_running_steps(PAL_SNMPD, [](int s) {
        if (s == 0) return 0;
        sysm_snmp_log(3, "snmp server stop failed");
        return int(SYSM_SNMP_SYSTEM_CALL_FAIL_ERROR);
    });
    sysm_snmp_job_add_fn([] {
        sysm_snmp_log(6, "SNMP server disable initiated");
        // The queue size before the call marks where that function's steps begin. Only those are
        // ignored on failure; the replacement of the record is added afterwards and stays outside
        // the range.
        size_t first = sysm_snmp_job_size();
        sysm_snmp_security_ip_disable();  // its result is ignored
        sysm_snmp_job_ignore_from(first);
        sysm_snmp_job_add_fn([] {
            // A new record replaces the configuration, and here, unlike on enabling, the debug
            // flags are not carried over.
            replace_record(sysm_snmp_agent_create());
            return 0;
        });
        return 0;
    });
    return 0;
}

// ---- module ----

int sysm_snmp_agent_init()
{
    lib_globals *g = sysm_lib_globals();
    replace_record(sysm_snmp_agent_create());
    if (g != nullptr && g->ctree != nullptr) sysm_snmp_cli_init(g);
    // The steps run in order from the loop: stop (snmpd.conf emptied), snmpd.conf written with
    // the default view, then snmpd started with the UDP line. The file is written before the
    // start, so snmpd never starts on the emptied file; the default view's own start and the
    // start that follows it are one.
    pal_snmp_agent_stop(RESULT_ERROR);
    // With apply 0 this only edits the record, and the file and start steps are queued explicitly
    // below. On failure the stop steps queued above are dropped, so that none of them runs later.
    if (sysm_snmp_view_add("all", ".1", "included", 0) != 0) {
        sysm_snmp_log(3, "%s: error setting deafult view ", "sysm_snmp_agent_init");
        sysm_snmp_jobs_clear();
        return SYSM_SNMP_VIEW_CREATE_ERROR;
    }
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    a->contact = sysm_snmp_default_contact;
    a->location = sysm_snmp_default_location;
    // The record is the configuration from here on: the start-up configuration may arrive
    // before snmpd is up. A failed start is logged and the next refresh starts it again.
    a->enabled = 1;
    pal_snmp_conf_steps();
    pal_snmp_start_steps(true, SYSM_SNMP_SYSTEM_CALL_FAIL_ERROR);
    // The 0 returned below says only that the steps were queued; how they end is known here,
    // later, and reaches the log alone.
    sysm_snmp_job_commit([](int rc) {
        if (rc != 0) sysm_snmp_log(3, "SNMP agent start-up failed: %d", rc);
    });
    return 0;
}

int sysm_snmp_agent_shutdown()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return 0;
    // Drops changes still waiting, so that the run in place carries out only the stops queued
    // below.
    sysm_snmp_jobs_clear();
    // At shutdown the loop ends: the stops run here, each waited for.
    pal_snmp_agent_stop(RESULT_ERROR);
    if (a->security_ip_enabled) sysm_snmp_security_ip_disable();
    a->enabled = 0;
    int rc = sysm_snmp_job_run_in_place();
    // Must follow the run in place, as the queued steps may still use the record. From here a
    // dangles.
    replace_record(nullptr);
    return rc != 0 ? RESULT_ERROR : 0;
}

// Frees the record and drops waiting steps without queuing a stop, so snmpd is left as it is;
// sysm_snmp_agent_shutdown is the one that stops it.
void sysm_snmp_agent_release()
{
    sysm_snmp_jobs_clear();
    replace_record(nullptr);
}

void sysm_snmp_debug_all_off()
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    // Clears only this module's bit and keeps any others. A disabled agent keeps its flag as it
    // is.
    if (a != nullptr && a->enabled) a->debug &= ~SYSM_SNMP_DEBUG;
}
