// The AAA model: the master in module-data slot 4, its server and group lists, lookups,
// membership in both directions, group and server deletion, flushes, and the module's start and
// end in their fixed order.
#include "sysmd/aaa/sysm_aaa.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// The master is also reachable from here: the daemon frees the slot array at its end without
// calling module shutdowns, and what the master holds stays reachable rather than lost.
sysm_aaa_master *aaa_master = nullptr;

// s must not be null, since its length is read at once. The size counts the terminator, so "ldap"
// takes 5 bytes. The caller owns the copy; a group's name is released in group_free.
char *text_copy(const char *s)
{
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(mfh_calloc(n));
    std::memcpy(p, s, n);
    return p;
}

// A null list counts as empty, which lets callers pass a membership list that has not been made
// yet.
bool list_holds(list *l, void *data)
{
    return l != nullptr && list_node_find_data(l->head, data) != nullptr;
}

// Bit t for every list t with an occupied slot naming name.
uint32_t lists_naming(const sysm_aaa_master *m, const char *name)
{
    // Several slots of one list naming the group still set one bit. A name held by lists 2 and 5
    // gives 0x04 | 0x20 = 0x24, and 0 means that no list uses the group.
    uint32_t mask = 0;
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
            if (m->methods[t][j] != SYSM_AAA_METHOD_EMPTY && m->group_names[t][j] != nullptr &&
                std::strcmp(m->group_names[t][j], name) == 0)
                mask |= 1u << t;
    return mask;
}

// Releases the group and its member list only. The server records belong to the list of their
// kind, and callers must first take the group out of its members' groups lists and out of its own
// kind's list, or those would keep a dangling pointer.
void group_free(sysm_aaa_group *grp)
{
    if (grp->servers != nullptr) list_free(grp->servers);
    std::free(grp->name);
    std::free(grp);
}

}  // namespace

// ---- tacacs+ and radius client slots ----

sysm_tacacs_master *sysm_tacacs_master_get()
{
    // Null until the daemon's globals and the slot array exist, and also while the slot itself is
    // empty, so callers have to test the result.
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_tacacs_master *>(sysm_gp->module_data->tacacs);
}

sysm_radius_client *sysm_radius_client_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_radius_client *>(sysm_gp->module_data->radius);
}

bool sysm_tacacs_enabled()
{
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    return t != nullptr && t->enabled != 0;
}

// True as soon as one of the four settings is on; the enabled flag plays no part.
// sysm_aaa_server_delete asks this before it lets the last server of a list go.
bool sysm_tacacs_command_aaa_on()
{
    sysm_tacacs_master *t = sysm_tacacs_master_get();
    return t != nullptr && (t->vty_authorization != 0 || t->console_authorization != 0 ||
                            t->vty_accounting != 0 || t->console_accounting != 0);
}

// ---- master, logging ----

sysm_aaa_master *sysm_aaa_master_get()
{
    // Reads the slot on each call rather than the file's own pointer, so after sysm_aaa_shutdown
    // clears the slot every lookup built on this one reports nothing.
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_aaa_master *>(sysm_gp->module_data->aaa);
}

// May be called with no master, as the debug flag is then passed as false. It must not call the
// lookups below, because those log through it.
void sysm_aaa_log(int level, const char *format, ...)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(m != nullptr && (m->debug & SYSM_AAA_DEBUG) != 0, level, format, args);
    va_end(args);
}

void sysm_aaa_debug_reset()
{
    if (sysm_aaa_master *m = sysm_aaa_master_get()) m->debug = 0;
}

// One group method anywhere in a list sets that list's bit. The range test relies on the codes of
// the group methods forming one run from TACACS to LDAP, with no other method numbered between
// them.
uint32_t sysm_aaa_group_list_mask()
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    uint32_t mask = 0;
    if (m == nullptr) return 0;
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
            if (m->methods[t][j] >= SYSM_AAA_METHOD_TACACS &&
                m->methods[t][j] <= SYSM_AAA_METHOD_LDAP)
                mask |= 1u << t;
    return mask;
}

// ---- lookups ----

list *sysm_aaa_server_list_get(uint32_t kind)
{
    // The list returned is the master's own, not a copy. A kind of 0, which sysm_aaa_group_kind
    // gives for an unknown name, ends in the default branch, so a failed kind lookup turns into
    // "no list" without a separate test.
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return nullptr;
    switch (kind) {
        case SYSM_AAA_METHOD_TACACS:
            return m->tacacs_servers;
        case SYSM_AAA_METHOD_RADIUS:
            return m->radius_servers;
        case SYSM_AAA_METHOD_LDAP:
            return m->ldap_servers;
        default:
            return nullptr;
    }
}

list *sysm_aaa_group_list_get(uint32_t kind)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return nullptr;
    switch (kind) {
        case SYSM_AAA_METHOD_TACACS:
            return m->tacacs_groups;
        case SYSM_AAA_METHOD_RADIUS:
            return m->radius_groups;
        case SYSM_AAA_METHOD_LDAP:
            return m->ldap_groups;
        default:
            return nullptr;
    }
}

// Works on a kind's whole server list as well as on one group's member list, and takes a null list
// as a miss. Hosts match as exact text, so "2001:db8::1" and "2001:DB8::1" are different servers
// here. The node is returned, not the record, so that a caller can unlink it without a second
// search.
list_node *sysm_aaa_server_find(list *servers, const char *host)
{
    if (servers != nullptr && host != nullptr)
        for (list_node *n = servers->head; n != nullptr; n = n->next)
            if (std::strcmp(static_cast<sysm_aaa_server *>(n->data)->host, host) == 0) return n;
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Could not find server - %s", host ? host : "");
    return nullptr;
}

// Same contract as the server search: exact, case-sensitive text, null for a null list or name,
// and the node itself for unlinking.
list_node *sysm_aaa_group_find(list *groups, const char *name)
{
    if (groups != nullptr && name != nullptr)
        for (list_node *n = groups->head; n != nullptr; n = n->next)
            if (std::strcmp(static_cast<sysm_aaa_group *>(n->data)->name, name) == 0) return n;
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Could not find group - %s", name ? name : "");
    return nullptr;
}

// Walks the lists itself, because sysm_aaa_group_find would log a miss for every kind passed over
// on the way. The answer is unambiguous only while a name exists in one kind, which
// sysm_aaa_group_add enforces.
uint32_t sysm_aaa_group_kind(const char *name)
{
    for (uint32_t kind : {SYSM_AAA_METHOD_TACACS, SYSM_AAA_METHOD_RADIUS, SYSM_AAA_METHOD_LDAP}) {
        list *l = sysm_aaa_group_list_get(kind);
        if (l == nullptr || name == nullptr) continue;
        for (list_node *n = l->head; n != nullptr; n = n->next)
            if (std::strcmp(static_cast<sysm_aaa_group *>(n->data)->name, name) == 0) {
                sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Group type of - %s - is %d", name, int(kind));
                return kind;
            }
    }
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Could not find group type for - %s", name ? name : "");
    return 0;
}

bool sysm_aaa_group_exists(const sysm_aaa_group *group)
{
    if (group == nullptr) return false;
    // The question is whether this very object is still listed, not whether a group of the same
    // name exists. The group is not read here, only passed on as a pointer.
    for (uint32_t kind : {SYSM_AAA_METHOD_TACACS, SYSM_AAA_METHOD_RADIUS, SYSM_AAA_METHOD_LDAP})
        if (list_holds(sysm_aaa_group_list_get(kind), const_cast<sysm_aaa_group *>(group)))
            return true;
    return false;
}

// ---- groups ----

sysm_aaa_group *sysm_aaa_group_add(const char *name, uint32_t kind)
{
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Adding group - %s", name);
    list *groups = sysm_aaa_group_list_get(kind);
    if (groups == nullptr || name == nullptr) return nullptr;
    // Adding a name again hands back the existing group with its members untouched, so callers
    // need not look first.
    for (list_node *n = groups->head; n != nullptr; n = n->next) {
        auto *grp = static_cast<sysm_aaa_group *>(n->data);
        if (std::strcmp(grp->name, name) == 0) return grp;
    }
    // The list of kind has just been searched, so a hit here comes from another kind. If TACACS+
    // already has "lab", adding "lab" as RADIUS returns null. Method lists and sysm_aaa_group_kind
    // identify groups by name, and a name shared by two kinds would make both ambiguous.
    uint32_t other = sysm_aaa_group_kind(name);
    if (other != 0 && other != kind) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Group exists for another AAA method");
        return nullptr;
    }
    // The servers pointer is left unset here and relies on zeroed memory: null means "no members",
    // and the list is made when the first server joins.
    auto *grp = static_cast<sysm_aaa_group *>(mfh_calloc(sizeof(sysm_aaa_group)));
    grp->name = text_copy(name);
    list_append(groups, grp);
    return grp;
}

int sysm_aaa_group_server_add(sysm_aaa_group *group, const char *host)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || group == nullptr || host == nullptr) return SYSM_AAA_INVALID_GRP;
    // The group record does not store its kind, so it is found again through the name. A group in
    // no list gives kind 0, then a null server list, and the call ends in SYSM_AAA_HOST_NOT_FOUND.
    uint32_t kind = sysm_aaa_group_kind(group->name);
    list *servers = sysm_aaa_server_list_get(kind);
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Adding server - %s - to group - %s", host, group->name);
    list_node *n = sysm_aaa_server_find(servers, host);
    // The limits are looked at only for a host that is not configured. With SYSM_AAA_SERVERS_MAX
    // RADIUS servers present, an unknown host gets the "maximum reached" code instead of "not
    // found", while a configured one can still join the group. LDAP has no such case.
    if (n == nullptr) {
        uint32_t count = servers != nullptr ? servers->count : 0;
        if (kind == SYSM_AAA_METHOD_RADIUS && count >= SYSM_AAA_SERVERS_MAX) {
            sysm_aaa_log(SYSM_AAA_LOG_ERR,
                         "AAA: Maximum number of AAA servers for RADIUS "
                         "servers already configured");
            return SYSM_AAA_RADIUS_MAX_SERVERS_COUNT_REACHED;
        }
        if (kind == SYSM_AAA_METHOD_TACACS && count >= SYSM_AAA_SERVERS_MAX) {
            sysm_aaa_log(SYSM_AAA_LOG_ERR,
                         "AAA: Maximum number of AAA servers for TACACS "
                         "servers already configured");
            return SYSM_AAA_TACACS_MAX_SERVERS_COUNT_REACHED;
        }
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Could not find server host in list");
        return SYSM_AAA_HOST_NOT_FOUND;
    }
    auto *server = static_cast<sysm_aaa_server *>(n->data);
    // Testing one direction is enough because both membership lists change together. A second
    // entry would also upset the member count that sysm_aaa_group_server_delete relies on.
    if (list_holds(server->groups, group)) {
        sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Server already part of group");
        return SYSM_AAA_HOST_ALREADY_ADDED;
    }
    if (group->servers == nullptr) group->servers = list_new();
    if (server->groups == nullptr) server->groups = list_new();
    // Both directions have to be recorded. Deleting a server finds its groups through
    // server->groups, and deleting a group finds its members through group->servers; a one-sided
    // link would leave a pointer to a freed record.
    list_append(group->servers, server);
    list_append(server->groups, group);

    // Collects the lists that name this group, with one log line per matching slot, so that only
    // those are refreshed.
    uint32_t mask = 0;
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
            if (m->methods[t][j] != SYSM_AAA_METHOD_EMPTY && m->group_names[t][j] != nullptr &&
                std::strcmp(m->group_names[t][j], group->name) == 0) {
                sysm_aaa_log(SYSM_AAA_LOG_INFO,
                             "AAA: Needs to refresh auth list after adding a server to group");
                mask |= 1u << t;
            }
    // The membership stays even when the refresh fails; the refresh's code is then the result. A
    // group that no list names needs no refresh and gives 0.
    return mask != 0 ? sysm_aaa_config_refresh(mask) : 0;
}

int sysm_aaa_group_server_delete(sysm_aaa_group *group, const char *host)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || group == nullptr || host == nullptr) return SYSM_AAA_INVALID_GRP;
    uint32_t kind = sysm_aaa_group_kind(group->name);
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Deleting server - %s - from group - %s", host,
                 group->name);
    // Searches the group's members, not all servers of the kind, so a configured host outside this
    // group is reported as not found.
    list_node *n = sysm_aaa_server_find(group->servers, host);
    if (n == nullptr) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Could not find server host in list");
        return SYSM_AAA_HOST_NOT_FOUND;
    }
    auto *server = static_cast<sysm_aaa_server *>(n->data);
    // All lists are checked before anything is unlinked, so a refusal leaves both the group and
    // the server as they were.
    uint32_t mask = 0;
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
            if (m->methods[t][j] == SYSM_AAA_METHOD_EMPTY || m->group_names[t][j] == nullptr ||
                std::strcmp(m->group_names[t][j], group->name) != 0)
                continue;
            // Refuses to empty a group on which a list wholly depends. If a list holds only
            // TACACS+ methods and names this group, its single server stays. If the list also
            // holds local, sysm_aaa_method_list_only gives 0 and the removal goes on, as it does
            // when the group has two servers.
            if (group->servers->count == 1 && sysm_aaa_method_list_only(t, kind)) {
                sysm_aaa_log(SYSM_AAA_LOG_ERR,
                             "AAA: Could not delete the only host in only auth "
                             "server group that is active");
                return SYSM_AAA_AUTH_ONLY_HOST_IN_ONLY_ACTIVE_GROUP;
            }
            mask |= 1u << t;
        }
    // Only the membership ends, in both directions. The server record stays in its kind's list and
    // may still belong to other groups.
    if (server->groups != nullptr) list_remove_data(server->groups, group);
    list_remove_data(group->servers, server);
    return mask != 0 ? sysm_aaa_config_refresh(mask) : 0;
}

int sysm_aaa_group_delete(const char *name, uint32_t kind)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || name == nullptr) return SYSM_AAA_INVALID_GRP;
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Deleting group - %s", name);
    // The three default groups are recognised by name alone, before kind is used, so "radius" gets
    // its own code whatever kind the caller passes.
    if (std::strcmp(name, "radius") == 0) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA:Default group radius delete not allowed");
        return SYSM_AAA_RADIUS_DEF_GROUP_DELETION;
    }
    if (std::strcmp(name, "tacacs+") == 0) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA:Default group tacacs+ delete not allowed");
        return SYSM_AAA_TACACS_DEF_GROUP_DELETION;
    }
    if (std::strcmp(name, "ldap") == 0) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA:Default group ldap delete not allowed");
        return SYSM_AAA_LDAP_DEF_GROUP_DELETION;
    }
    if (std::strlen(name) > SYSM_AAA_GROUP_NAME_MAX) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA:Entered Group name exceeds %d in length",
                     int(SYSM_AAA_GROUP_NAME_MAX));
        return SYSM_AAA_GROUP_NAME_EXCEEDED_MAX_LENGTH;
    }
    list *groups = sysm_aaa_group_list_get(kind);
    list_node *n = sysm_aaa_group_find(groups, name);
    if (n == nullptr) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Could not find group in list");
        return SYSM_AAA_INVALID_GRP;
    }
    // A group named in any method list cannot go, since the slot refers to it by name and would be
    // left naming nothing. This comes before the first change, so a refusal alters nothing.
    if (lists_naming(m, name) != 0) {
        if (kind == SYSM_AAA_METHOD_RADIUS) {
            sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: RADIUS group deletedenied, group is in use");
            return SYSM_AAA_RADIUS_ACTIVE_SERVER_GROUP;
        }
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: TACACS group deletedenied, group is in use");
        return SYSM_AAA_TACACS_ACTIVE_SERVER_GROUP;
    }
    // The record is taken from the node now, because the node is removed from the list before the
    // group is freed.
    auto *grp = static_cast<sysm_aaa_group *>(n->data);
    // Takes the group out of each member's groups list. The loop walks grp->servers while only the
    // servers' lists change, so its own nodes stay valid.
    if (grp->servers != nullptr)
        for (list_node *s = grp->servers->head; s != nullptr; s = s->next) {
            auto *server = static_cast<sysm_aaa_server *>(s->data);
            if (server->groups != nullptr) list_remove_data(server->groups, grp);
        }
    list_remove_node(groups, n);
    // Sessions still in this group's mode find no object rather than freed memory.
    cfgm_confses_obj_deleted(sysm_lib_globals(), grp);
    group_free(grp);
    return 0;
}

// ---- servers ----

void sysm_aaa_server_free(sysm_aaa_server *server)
{
    if (server == nullptr) return;
    // Frees the list of memberships but does not visit the groups in it; a group still listing
    // this server would keep a dangling pointer. Strings never set are null, which free accepts.
    if (server->groups != nullptr) list_free(server->groups);
    std::free(server->host);
    std::free(server->key);
    std::free(server->further_text);
    std::free(server);
}

int sysm_aaa_server_delete(const char *host, uint32_t kind)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    list *servers = sysm_aaa_server_list_get(kind);
    if (m == nullptr || servers == nullptr || host == nullptr) return SYSM_AAA_HOST_NOT_FOUND;
    sysm_aaa_log(SYSM_AAA_LOG_INFO, "AAA: Deleting server - %s", host);
    // While TACACS+ command authorization or accounting is on, the only server of the list stays.
    // This runs before the host is searched, so even an unknown host gets this code when one
    // server is left.
    if (sysm_tacacs_command_aaa_on() && servers->count == 1) return SYSM_AAA_HOST_IN_ACTIVE_GROUP;
    list_node *n = sysm_aaa_server_find(servers, host);
    if (n == nullptr) {
        sysm_aaa_log(SYSM_AAA_LOG_ERR, "AAA: Could not find server to delete");
        return SYSM_AAA_HOST_NOT_FOUND;
    }
    auto *server = static_cast<sysm_aaa_server *>(n->data);
    // Stays 0 for a server that belongs to no group, which tells the caller that nothing has to be
    // refreshed.
    int mask = 0;
    if (server->groups != nullptr && server->groups->count > 0) {
        // First pass, checks only: it refuses when this is the kind's last server and a list uses
        // one of its groups. With two servers configured the count test fails and the deletion
        // goes on. Unlinking waits for the second pass, so a refusal cannot leave the server in
        // half of its groups.
        for (list_node *g = server->groups->head; g != nullptr; g = g->next) {
            auto *grp = static_cast<sysm_aaa_group *>(g->data);
            for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
                for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
                    if (m->methods[t][j] == kind && m->group_names[t][j] != nullptr &&
                        std::strcmp(m->group_names[t][j], grp->name) == 0 && servers->count == 1) {
                        sysm_aaa_log(SYSM_AAA_LOG_ERR,
                                     "AAA: Could not delete the host,this host is the last");
                        return SYSM_AAA_HOST_IN_ACTIVE_GROUP;
                    }
        }
        // These three bits are set for any server with a group, whether or not those lists name
        // it. The refresh is left to the caller, so several deletions can share one.
        mask = (1 << SYSM_AAA_LIST_REMOTE_LOGIN) | (1 << SYSM_AAA_LIST_CONSOLE_LOGIN) |
               (1 << SYSM_AAA_LIST_ACCOUNTING);
        // Removes the server from every group while its own groups list is still intact;
        // sysm_aaa_server_free then releases that list.
        for (list_node *g = server->groups->head; g != nullptr; g = g->next) {
            auto *grp = static_cast<sysm_aaa_group *>(g->data);
            if (grp->servers != nullptr) list_remove_data(grp->servers, server);
        }
    }
    list_remove_node(servers, n);
    sysm_aaa_server_free(server);
    return mask;
}

void sysm_aaa_server_list_flush(uint32_t kind)
{
    list *servers = sysm_aaa_server_list_get(kind);
    if (servers == nullptr) return;
    // Takes the head until the list is empty, which avoids holding a next pointer across a
    // removal. Unlike sysm_aaa_server_delete, this neither checks whether a method list depends on
    // the server nor asks for a refresh, so the caller has to deal with the method lists.
    while (servers->head != nullptr) {
        auto *server = static_cast<sysm_aaa_server *>(servers->head->data);
        if (server->groups != nullptr)
            for (list_node *g = server->groups->head; g != nullptr; g = g->next) {
                auto *grp = static_cast<sysm_aaa_group *>(g->data);
                if (grp->servers != nullptr) list_remove_data(grp->servers, server);
            }
        list_remove_node(servers, servers->head);
        sysm_aaa_server_free(server);
    }
}

void sysm_aaa_group_list_flush(uint32_t kind)
{
    list *groups = sysm_aaa_group_list_get(kind);
    if (groups == nullptr) return;
    // Default groups and groups named in method lists go as well, since none of the refusals of
    // sysm_aaa_group_delete apply. Members are unlinked before each group is freed, so the order
    // of the two flushes does not matter for the pointers.
    while (groups->head != nullptr) {
        auto *grp = static_cast<sysm_aaa_group *>(groups->head->data);
        if (grp->servers != nullptr)
            for (list_node *s = grp->servers->head; s != nullptr; s = s->next) {
                auto *server = static_cast<sysm_aaa_server *>(s->data);
                if (server->groups != nullptr) list_remove_data(server->groups, grp);
            }
        list_remove_node(groups, groups->head);
        // Has to come before group_free, while the address still belongs to this group, so that no
        // configuration session keeps it.
        cfgm_confses_obj_deleted(sysm_lib_globals(), grp);
        group_free(grp);
    }
}

namespace {

// The address bytes of a server's host as family (4 or 16 bytes), zero when it is none.
void host_bytes(const void *server, int family, unsigned char *out)
{
    // Clearing all 16 bytes gives the comparisons defined input for either family, even when the
    // record or its host is null.
    std::memset(out, 0, 16);
    const auto *s = static_cast<const sysm_aaa_server *>(server);
    if (s != nullptr && s->host != nullptr) inet_pton(family, s->host, out);
}

}  // namespace

int sysm_aaa_server_cmp_ipv4(void *a, void *b)
{
    unsigned char x[16], y[16];
    host_bytes(a, AF_INET, x);
    host_bytes(b, AF_INET, y);
    return std::memcmp(x, y, 4);
}

// Spelling does not matter here: "::1" and "0:0:0:0:0:0:0:1" give the same 16 bytes and compare
// equal, though sysm_aaa_server_find treats them as different hosts.
int sysm_aaa_server_cmp_ipv6(void *a, void *b)
{
    unsigned char x[16], y[16];
    host_bytes(a, AF_INET6, x);
    host_bytes(b, AF_INET6, y);
    return std::memcmp(x, y, 16);
}

// ---- module start and end ----

int sysm_aaa_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_API_MEMORY_ERROR;
    auto *m = static_cast<sysm_aaa_master *>(mfh_calloc(sizeof(sysm_aaa_master)));
    // The slot is filled before anything else, because the group and list functions called below
    // find the master only through it.
    sysm_gp->module_data->aaa = m;
    aaa_master = m;

    // The start-up's rewrites of the PAM files stay in memory; each file is written once at the
    // end, and only when its text changed.
    sysm_pam_files_hold();
    // The stock service files get their section markers (logged under the debug flag, which
    // is still off here).
    struct {
        uint32_t type, file;
    } const installs[] = {{SYSM_AAA_LIST_REMOTE_LOGIN, SYSM_PAM_FILE_TELNET},
                          {SYSM_AAA_LIST_REMOTE_LOGIN, SYSM_PAM_FILE_SSHD},
                          {SYSM_AAA_LIST_REMOTE_LOGIN, SYSM_PAM_FILE_LOGIN},
                          {SYSM_AAA_LIST_ACCOUNTING, SYSM_PAM_FILE_TELNET},
                          {SYSM_AAA_LIST_ACCOUNTING, SYSM_PAM_FILE_SSHD},
                          {SYSM_AAA_LIST_ACCOUNTING, SYSM_PAM_FILE_LOGIN},
                          {SYSM_AAA_LIST_CONSOLE_LOGIN, SYSM_PAM_FILE_LOGIN}};
    // A failed install does not stop the loop and does not change the result of sysm_aaa_init; it
    // shows only in the log call.
    for (const auto &i : installs) {
        int rc = sysm_pam_aaa_sections_install(i.type, i.file);
        sysm_aaa_log(SYSM_AAA_LOG_DEBUG,
                     "AAA: Automatic Update configuration file %d status %s statuscode %d.",
                     int(i.file), rc == 0 ? "SUCCESS" : "ERROR", rc);
    }
    sysm_hook.radius_pam_files_remove();
    // Every lockout ends when the daemon starts.
    sysm_pam_tallylog_remove();

    // The lists must exist before the default groups are added, as sysm_aaa_group_add returns null
    // for a kind without a list.
    m->radius_servers = list_new();
    m->radius_groups = list_new();
    m->tacacs_servers = list_new();
    m->tacacs_groups = list_new();
    m->ldap_servers = list_new();
    m->ldap_groups = list_new();
    // Puts local in the first slot, so that no method list is empty when the first refresh runs.
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++)
        m->methods[t][0] = SYSM_AAA_METHOD_LOCAL;
    m->max_fail = SYSM_AAA_MAX_FAIL_DEFAULT;
    std::memset(m->telnet_access_class, 0, sizeof m->telnet_access_class);
    std::memset(m->ssh_access_class, 0, sizeof m->ssh_access_class);

    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ctree != nullptr) {
        sysm_aaa_cli_install(g->ctree);
        sysm_mgmt_acl_cli_init(g->ctree);
    }

    // These names must match the ones sysm_aaa_group_delete refuses to delete; a default group
    // renamed in one place only would lose that protection.
    sysm_aaa_group_add("radius", SYSM_AAA_METHOD_RADIUS);
    sysm_aaa_group_add("tacacs+", SYSM_AAA_METHOD_TACACS);
    sysm_aaa_group_add("ldap", SYSM_AAA_METHOD_LDAP);

    // The tally install is skipped when the refresh fails, as || stops at the first failure.
    // Either failure gives the same code, and the master stays in place with its lists and groups.
    int rc = sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL) != 0 || sysm_pam_tally_install() != 0
                 ? SYSM_AAA_SERVICE_ERROR
                 : 0;
    // Runs whatever happened before, since the hold taken at the start has to be ended. It can
    // turn success into an error but never clears an earlier one.
    if (sysm_pam_files_release() != 0) rc = SYSM_AAA_SERVICE_ERROR;
    return rc;
}

int sysm_aaa_shutdown()
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return 0;
    // Group names are cleared and every list is set back to local before the refresh, so the
    // configuration it produces no longer depends on servers or groups that are about to be freed.
    for (uint32_t t = SYSM_AAA_LIST_FIRST; t <= SYSM_AAA_LIST_LAST; t++) {
        sysm_aaa_method_list_names_clear(t);
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) m->methods[t][j] = 0;
        m->methods[t][0] = SYSM_AAA_METHOD_LOCAL;
    }
    // Must run while the master and its lists still exist. Its result is not used: the shutdown
    // goes on and returns 0 either way.
    sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL);
    // The flushes free the records themselves; list_free below then releases lists that are
    // already empty. Both look their list up through the module slot, which is why the slot is
    // cleared only afterwards.
    for (uint32_t kind : {SYSM_AAA_METHOD_RADIUS, SYSM_AAA_METHOD_TACACS, SYSM_AAA_METHOD_LDAP}) {
        sysm_aaa_server_list_flush(kind);
        sysm_aaa_group_list_flush(kind);
    }
    for (list *l : {m->tacacs_servers, m->tacacs_groups, m->radius_servers, m->radius_groups,
                    m->ldap_servers, m->ldap_groups})
        list_free(l);
    // Covers all rows of the table, including any outside the FIRST to LAST range that the first
    // loop handled, so that no name is lost with the master.
    for (uint32_t t = 0; t < SYSM_AAA_LIST_ROWS; t++) sysm_aaa_method_list_names_clear(t);
    // Both pointers are dropped before the memory is freed, so a later sysm_aaa_master_get gives
    // null, and a second shutdown returns 0 at its first test.
    sysm_gp->module_data->aaa = nullptr;
    if (aaa_master == m) aaa_master = nullptr;
    std::free(m);
    return 0;
}
