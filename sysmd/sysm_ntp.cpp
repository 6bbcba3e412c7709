// NTP and SNTP configuration: the master record (module-data slot 5), mode selection, servers
// and peers with their duplicate and limit rules, authentication keys and trusted keys.
#include "sysmd/sysm_ntp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "lib/net/prefix.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_ntp_cli.h"
#include "sysmd/sysm_root.h"

namespace {

// Also reachable from here so that the record is never lost while the slot array is freed.
sysm_ntp_master *ntp_master = nullptr;

}  // namespace

// Both duplicate checks and sysm_ntp_server_new look names up through this pointer, so replacing
// it changes all three together; it must never be null.
sysm_ntp_resolve_fn sysm_ntp_resolve = sysm_ntp_resolve_getaddrinfo;

sysm_ntp_master *sysm_ntp_master_get()
{
    return ntp_master;
}

// The switch is read from the record on each call, so lines logged before sysm_ntp_init or after
// sysm_ntp_deinit are dropped.
void sysm_ntp_log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(ntp_master != nullptr && (ntp_master->debug & SYSM_NTP_DEBUG) != 0, level,
                    format, args);
    va_end(args);
}

// Takes the first result that converts to text and writes the outputs only then, so on -1 the
// caller's values are unchanged. getaddrinfo blocks the caller until the resolver answers or gives
// up.
int sysm_ntp_resolve_getaddrinfo(const char *name, std::string *numeric, int *family)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return -1;
    int rc = -1;
    for (addrinfo *a = res; a != nullptr && rc != 0; a = a->ai_next) {
        // The longest IPv6 text takes 46 bytes with its terminator (INET6_ADDRSTRLEN), so any
        // address fits.
        char text[51];
        const void *addr = nullptr;
        if (a->ai_family == AF_INET)
            addr = &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6)
            addr = &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr;
        if (addr == nullptr || pal_inet_ntop(a->ai_family, addr, text, sizeof text) == nullptr)
            continue;
        *numeric = text;
        *family = a->ai_family;
        rc = 0;
    }
    freeaddrinfo(res);
    return rc;
}

// Acts only on a record that sysm_ntp_lists_release has marked; a new record has released 0 and is
// left as it is. The mode is not reset.
void sysm_ntp_lists_create(sysm_ntp_master *m)
{
    if (m->released != 1) return;
    m->servers.clear();
    m->keys.clear();
    m->trusted.clear();
    m->enabled = 1;
    m->logging = 0;
    m->debug = 0;
    m->authenticate = 0;
    m->released = 0;
}

// Compares instead of subtracting, because an unsigned difference has no sign: 1 - 2 would give
// 4294967295.
int sysm_ntp_key_compare(uint32_t a, uint32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// clear alone keeps the strings' storage, so shrink_to_fit asks for it to be given back. The entry
// itself stays in its list until the caller removes it.
void sysm_ntp_server_free(sysm_ntp_server *s)
{
    s->name.clear();
    s->name.shrink_to_fit();
    s->address.clear();
    s->address.shrink_to_fit();
}

void sysm_ntp_server_list_free(sysm_ntp_master *m)
{
    for (sysm_ntp_server &s : m->servers) sysm_ntp_server_free(&s);
    m->servers.clear();
}

void sysm_ntp_key_list_free(sysm_ntp_master *m)
{
    m->keys.clear();
}

void sysm_ntp_trusted_list_free(sysm_ntp_master *m)
{
    m->trusted.clear();
}

bool sysm_ntp_authentication_key_exists(const sysm_ntp_master *m, uint32_t number)
{
    for (const sysm_ntp_auth_key &k : m->keys)
        if (sysm_ntp_key_compare(k.number, number) == 0) return true;
    return false;
}

bool sysm_ntp_trusted_key_exists(const sysm_ntp_master *m, uint32_t number)
{
    for (uint32_t t : m->trusted)
        if (sysm_ntp_key_compare(t, number) == 0) return true;
    return false;
}

// A second call returns at once. Afterwards enabled is 0, so the add and remove operations refuse
// with SYSM_NTP_DISABLED until the lists are created again; debug and mode keep their values.
void sysm_ntp_lists_release(sysm_ntp_master *m)
{
    if (m->released) return;
    sysm_ntp_trusted_list_free(m);
    sysm_ntp_key_list_free(m);
    sysm_ntp_server_list_free(m);
    m->enabled = 0;
    m->logging = 0;
    m->authenticate = 0;
    m->released = 1;
}

// Resolves the new name and compares the result with the entries' names as typed, so it finds a
// host that was configured earlier by its numeric address. Entries from DHCP do not count. The
// record must exist, as it is used without a test.
int sysm_ntp_host_resolve_check(const char *name)
{
    std::string numeric;
    int family = 0;
    if (sysm_ntp_resolve(name, &numeric, &family) != 0) return RESULT_ERROR;
    for (const sysm_ntp_server &s : ntp_master->servers)
        if (s.source == SYSM_NTP_SOURCE_CONFIG && s.name == numeric)
            return SYSM_NTP_DUPLICATE_ENTRY;
    return 0;
}

// The reverse of sysm_ntp_host_resolve_check: here name is numeric text, and each configured entry
// is resolved to see whether it leads to that address. That can mean one blocking lookup per
// entry.
int sysm_ntp_resolved_duplicate_check(const char *name)
{
    for (const sysm_ntp_server &s : ntp_master->servers) {
        if (s.source != SYSM_NTP_SOURCE_CONFIG) continue;
        if (s.name == name) return SYSM_NTP_DUPLICATE_ENTRY;
        std::string numeric;
        int family = 0;
        if (sysm_ntp_resolve(s.name.c_str(), &numeric, &family) == 0 && numeric == name)
            return SYSM_NTP_DUPLICATE_ENTRY;
    }
    if (!ntp_master->servers.empty()) {
        std::string numeric;
        int family = 0;
        if (sysm_ntp_resolve(ntp_master->servers.back().name.c_str(), &numeric, &family) != 0)
            return RESULT_ERROR;
    }
    return 0;
}

int sysm_ntp_server_remove(uint32_t kind, const char *name, int restart)
{
    sysm_ntp_master *m = ntp_master;
    if (m == nullptr || !m->enabled) return SYSM_NTP_DISABLED;
    // Kind and name must both match, so removing a server never takes away a peer of the same
    // name.
    auto it = std::find_if(m->servers.begin(), m->servers.end(), [&](const sysm_ntp_server &s) {
        return s.kind == kind && s.name == name;
    });
    if (it == m->servers.end()) return SYSM_NTP_ERROR_NBR_DEL;
    // The entry leaves the list before the files are written, so SYSM_NTP_ERROR_CONFIG does not
    // mean that it is still there.
    m->servers.erase(it);
    return pal_ntp_refresh_config(m, restart) == 0 ? 0 : SYSM_NTP_ERROR_CONFIG;
}

sysm_ntp_server sysm_ntp_server_new(uint32_t kind, const char *name, uint32_t key, uint32_t prefer,
                                    uint16_t minpoll, uint16_t maxpoll, uint32_t iburst,
                                    uint32_t source)
{
    sysm_ntp_server s;
    s.kind = kind;
    s.name = name;
    s.key = key;
    s.prefer = prefer;
    s.minpoll = minpoll;
    s.maxpoll = maxpoll;
    s.iburst = iburst;
    s.source = source;
    // sysm_ntp_server_add uses this time to pick the oldest DHCP entry when the list is full.
    s.added = time(nullptr);
    int family = 0;
    // The address is looked up once, at creation; a later update of the same entry does not
    // resolve the name again. A failed lookup still yields an entry.
    if (sysm_ntp_resolve(name, &s.address, &family) == 0) {
        s.ipv6 = family == AF_INET6 ? 1 : 0;
    } else {
        s.ipv6 = 1;
        s.address.clear();
    }
    return s;
}

// Checks the polls, makes room if the list is full, looks for an entry of the same name, then
// updates it or appends a new one, and finally has the daemon files written.
int sysm_ntp_server_add(uint32_t kind, const char *name, uint32_t key, uint32_t prefer,
                        uint16_t minpoll, uint16_t maxpoll, uint32_t iburst, uint32_t source,
                        int restart)
{
    sysm_ntp_master *m = ntp_master;
    if (m == nullptr || !m->enabled) return SYSM_NTP_DISABLED;
    // 0 stands for "not given" and passes: minpoll 8 with maxpoll 0 is accepted here and settled
    // further down.
    if (maxpoll != 0 && maxpoll < minpoll) return SYSM_NTP_INVALID_POLL;
    // At 64 entries the DHCP entry with the smallest time makes room; on equal times the earlier
    // one in the list goes. Configured entries are never displaced, so a list full of them refuses
    // the new one.
    if (m->servers.size() >= SYSM_NTP_MAX_SERVERS) {
        const sysm_ntp_server *oldest = nullptr;
        for (const sysm_ntp_server &s : m->servers)
            if (s.source == SYSM_NTP_SOURCE_DHCP && (oldest == nullptr || s.added < oldest->added))
                oldest = &s;
        if (oldest == nullptr) return SYSM_NTP_MAX_ENTITIES_REACHED;
        // A copy of the name is taken because the removal erases the entry that oldest points to.
        // The removal asks for kind server, so it relies on DHCP entries being servers.
        std::string victim = oldest->name;
        sysm_ntp_server_remove(SYSM_NTP_KIND_SERVER, victim.c_str(), 1);
    }
    sysm_ntp_server *same = nullptr;
    for (sysm_ntp_server &s : m->servers) {
        if (s.name != name) continue;
        if (s.kind != kind) return SYSM_NTP_DUPLICATE_ENTRY;
        // A lease must not overwrite what the operator configured.
        if (source == SYSM_NTP_SOURCE_DHCP && s.source == SYSM_NTP_SOURCE_CONFIG)
            return SYSM_NTP_DUPLICATE_ENTRY;
        same = &s;
    }
    uint16_t minp = minpoll != 0 ? minpoll : SYSM_NTP_MINPOLL_DEFAULT;
    uint16_t maxp = maxpoll != 0 ? maxpoll : SYSM_NTP_MAXPOLL_DEFAULT;
    // Lifts a default maximum that lies below the given minimum: minpoll 8 without a maxpoll gives
    // 8 and 6, which becomes 8 and 8. Likewise maxpoll 3 without a minpoll ends as 4 and 4.
    if (maxp < minp) maxp = minp;
    if (same != nullptr) {
        same->key = key;
        same->prefer = prefer;
        same->iburst = iburst;
        same->minpoll = minp;
        same->maxpoll = maxp;
        // Configuring a server already learned by DHCP turns it into a configured entry, which
        // protects it from being displaced later.
        if (source == SYSM_NTP_SOURCE_CONFIG && same->source == SYSM_NTP_SOURCE_DHCP) {
            same->source = SYSM_NTP_SOURCE_CONFIG;
            same->added = time(nullptr);
        }
        return pal_ntp_refresh_config(m, restart) == 0 ? 0 : SYSM_NTP_ERROR_CONFIG;
    }
    m->servers.push_back(sysm_ntp_server_new(kind, name, key, prefer, minp, maxp, iburst, source));
    return pal_ntp_refresh_config(m, restart) == 0 ? 0 : SYSM_NTP_ERROR_CONFIG;
}

int sysm_ntp_authentication_key_add(uint32_t number, const char *text)
{
    sysm_ntp_master *m = ntp_master;
    if (m == nullptr || !m->enabled) return SYSM_NTP_DISABLED;
    if (sysm_ntp_authentication_key_exists(m, number)) {
        sysm_ntp_log(7, "Authentication key exists\n");
        return SYSM_NTP_ERROR_KEY_EXISTS;
    }
    // Finds the first key with a larger number, which keeps the list ascending: with keys 5 and
    // 20, key 10 goes in before 20.
    auto at = std::upper_bound(m->keys.begin(), m->keys.end(), number,
                               [](uint32_t n, const sysm_ntp_auth_key &k) {
                                   return sysm_ntp_key_compare(n, k.number) < 0;
                               });
    m->keys.insert(at, sysm_ntp_auth_key{number, text});
    return pal_ntp_refresh_keys(m) == 0 ? 0 : SYSM_NTP_ERROR_KEY_ADD;
}

int sysm_ntp_trusted_key_remove(uint32_t number)
{
    sysm_ntp_master *m = ntp_master;
    if (m == nullptr || !m->enabled) return SYSM_NTP_DISABLED;
    auto it = std::find(m->trusted.begin(), m->trusted.end(), number);
    if (it == m->trusted.end()) return SYSM_NTP_ERROR_KEY_DEL;
    m->trusted.erase(it);
    return pal_ntp_refresh_config(m, 1) == 0 ? 0 : SYSM_NTP_ERROR_CONFIG;
}

// Has no request of its own to the daemon: it writes the unchanged configuration again with the
// restart argument set.
int sysm_ntp_sync_retry()
{
    sysm_ntp_master *m = ntp_master;
    if (m == nullptr || !m->enabled) return SYSM_NTP_ALREADY_DISABLED;
    if (pal_ntp_refresh_config(m, 1) != 0) {
        sysm_ntp_log(3, "Failed to set the NTP sync retry \n");
        return SYSM_NTP_ERROR_CONFIG;
    }
    sysm_ntp_log(6, "NTP sync-retry Successful\n");
    return 0;
}

int sysm_ntp_init()
{
    lib_globals *g = sysm_lib_globals();
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    // The static pointer and the module slot share this one record. It must be set before the
    // refresh below uses it, and a second init without a deinit would lose the first record.
    ntp_master = new sysm_ntp_master();
    sysm_gp->module_data->ntp = ntp_master;
    // Without a command tree the commands are left out, but the module still starts.
    if (g != nullptr && g->ctree != nullptr) sysm_ntp_cli_install(g->ctree);
    pal_mkdir_p(pal_sysroot(PAL_NTP_KEYS_DIR).c_str(), 0755);
    // The daemon files are written once without a mode: nothing is started.
    return pal_ntp_refresh_config(ntp_master, 1) == 0 ? 0 : SYSM_NTP_ERROR_CONFIG;
}

int sysm_ntp_deinit()
{
    pal_ntp_jobs_cancel();
    // If the daemon does not stop, the record and its slot stay as they are, so the shutdown can
    // be tried again.
    if (pal_ntp_daemon_stop() != 0) return RESULT_ERROR;
    delete ntp_master;
    ntp_master = nullptr;
    // The slot is cleared along with the static pointer, so neither is left pointing at the
    // deleted record.
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr) sysm_gp->module_data->ntp = nullptr;
    return 0;
}

void sysm_ntp_debug_all_off()
{
    if (ntp_master != nullptr) ntp_master->debug &= ~SYSM_NTP_DEBUG;
}
