// Core: NTP and SNTP configuration of sysmd (module 8): the master record with its servers, peers,
// authentication keys and trusted keys, the operations the commands and the lease import use,
// and the commands, show commands and running-configuration writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct lib_globals;
struct cli_context;

inline constexpr uint32_t SYSM_NTP_MODE_NONE = 0;
inline constexpr uint32_t SYSM_NTP_MODE_NTP = 1;
inline constexpr uint32_t SYSM_NTP_MODE_SNTP = 2;
inline constexpr uint32_t SYSM_NTP_KIND_SERVER = 0;
inline constexpr uint32_t SYSM_NTP_KIND_PEER = 1;
inline constexpr uint32_t SYSM_NTP_SOURCE_CONFIG = 0;
inline constexpr uint32_t SYSM_NTP_SOURCE_DHCP = 1;
inline constexpr uint32_t SYSM_NTP_NO_KEY = 65535;  // also the request key of the daemon files
inline constexpr uint32_t SYSM_NTP_KEY_MAX = 65534;
inline constexpr size_t SYSM_NTP_MAX_SERVERS = 64;
inline constexpr size_t SYSM_NTP_KEY_TEXT_MAX = 8;
inline constexpr uint16_t SYSM_NTP_MINPOLL_DEFAULT = 4;
inline constexpr uint16_t SYSM_NTP_MAXPOLL_DEFAULT = 6;
inline constexpr uint32_t SYSM_NTP_DEBUG = 0x1;

struct sysm_ntp_server {
    std::string name;  // as the operator typed it
    uint32_t prefer = 0;
    uint32_t key = SYSM_NTP_NO_KEY;
    uint32_t kind = SYSM_NTP_KIND_SERVER;
    uint16_t minpoll = SYSM_NTP_MINPOLL_DEFAULT;
    uint16_t maxpoll = SYSM_NTP_MAXPOLL_DEFAULT;
    uint32_t iburst = 0;
    uint32_t ipv6 = 1;    // 0 when the name resolved to IPv4
    std::string address;  // numeric form of the resolved address, "" when unresolved
    uint32_t source = SYSM_NTP_SOURCE_CONFIG;
    time_t added = 0;
};

struct sysm_ntp_auth_key {
    uint32_t number;
    std::string text;  // clear
};

// A trusted key is its key number.
using sysm_ntp_trusted_key = uint32_t;

struct sysm_ntp_master {
    std::vector<sysm_ntp_server> servers;  // in order of adding
    std::vector<sysm_ntp_auth_key> keys;   // ascending number
    uint8_t authenticate = 0;
    std::vector<sysm_ntp_trusted_key> trusted;  // ascending
    uint32_t debug = 0;
    uint32_t enabled = 0;
    uint32_t logging = 0;
    uint32_t released = 0;
    uint32_t mode = SYSM_NTP_MODE_NONE;
};

// Module init and shutdown of the module table; the no-debug table's switch.
int sysm_ntp_init();
int sysm_ntp_deinit();
void sysm_ntp_debug_all_off();

// The master of module-data slot 5 (NULL before sysm_ntp_init).
sysm_ntp_master *sysm_ntp_master_get();

// Name resolution used by the add commands, the duplicate checks and new entries: the first
// IPv4/IPv6 address of name as numeric text. 0 (family AF_INET or AF_INET6), or -1. Tests may
// replace it; the default uses getaddrinfo.
using sysm_ntp_resolve_fn = int (*)(const char *name, std::string *numeric, int *family);
extern sysm_ntp_resolve_fn sysm_ntp_resolve;
int sysm_ntp_resolve_getaddrinfo(const char *name, std::string *numeric, int *family);

// A new server entry (polls as given, already defaulted), its name resolved as the resolve
// check does: numeric text and ipv6 0/1; unresolvable: ipv6 1 and empty text.
sysm_ntp_server sysm_ntp_server_new(uint32_t kind, const char *name, uint32_t key, uint32_t prefer,
                                    uint16_t minpoll, uint16_t maxpoll, uint32_t iburst,
                                    uint32_t source);
int sysm_ntp_server_add(uint32_t kind, const char *name, uint32_t key, uint32_t prefer,
                        uint16_t minpoll, uint16_t maxpoll, uint32_t iburst, uint32_t source,
                        int restart);
int sysm_ntp_server_remove(uint32_t kind, const char *name, int restart);
int sysm_ntp_host_resolve_check(const char *name);
int sysm_ntp_resolved_duplicate_check(const char *name);
int sysm_ntp_authentication_key_add(uint32_t number, const char *text);
int sysm_ntp_trusted_key_remove(uint32_t number);
int sysm_ntp_sync_retry();
void sysm_ntp_lists_create(sysm_ntp_master *m);
void sysm_ntp_lists_release(sysm_ntp_master *m);
// Order of the key and trusted-key lists: ascending unsigned key number (-1, 0, 1).
int sysm_ntp_key_compare(uint32_t a, uint32_t b);
// The lists' frees (the release empties all three) and one entry's.
void sysm_ntp_server_free(sysm_ntp_server *s);
void sysm_ntp_server_list_free(sysm_ntp_master *m);
void sysm_ntp_key_list_free(sysm_ntp_master *m);
void sysm_ntp_trusted_list_free(sysm_ntp_master *m);
bool sysm_ntp_authentication_key_exists(const sysm_ntp_master *m, uint32_t number);
bool sysm_ntp_trusted_key_exists(const sysm_ntp_master *m, uint32_t number);

// Logs through the daemon record while NTP debugging is on.
void sysm_ntp_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
