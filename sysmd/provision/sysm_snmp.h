// Module: the SNMP agent module (module 11, slot 8): the record of views, communities, group
// entries, SNMPv3 users, notification hosts, security addresses, contact, location, trap switches
// and counters; the operations the commands use (sysm_snmp.cpp, hosts and security addresses in
// sysm_snmp_host.cpp); the commands, shows and running-configuration block (sysm_snmp_cli.cpp);
// the job queue through which every change reaches snmpd's files and processes in order
// (pal_snmp_job.h), and the files and programs (pal_snmp.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lib_globals;
struct cli_context;

inline constexpr size_t SYSM_SNMP_NAME_MAX = 32;       // views, users, groups
inline constexpr size_t SYSM_SNMP_COMMUNITY_MAX = 28;  // clear community text
inline constexpr size_t SYSM_SNMP_PASS_MIN = 8;
inline constexpr size_t SYSM_SNMP_PASS_MAX = 32;
inline constexpr size_t SYSM_SNMP_TEXT_MAX = 1024;  // contact and location, NUL included
// The longest contact or location snmpd reads: a longer sysContact or sysLocation line is
// refused by it ("token too long").
inline constexpr size_t SYSM_SNMP_TEXT_SNMPD_MAX = 255;
inline constexpr size_t SYSM_SNMP_HOST_TEXT_MAX = 256;
inline constexpr size_t SYSM_SNMP_ENGINE_ID_MAX = 27;
inline constexpr uint16_t SYSM_SNMP_TRAP_PORT = 162;
inline constexpr uint32_t SYSM_SNMP_DEBUG = 0x1;
inline constexpr size_t SYSM_SNMP_COUNTERS = 17;

inline constexpr const char *SYSM_SNMP_ROLE_OPERATOR = "network-operator";
inline constexpr const char *SYSM_SNMP_ROLE_ADMIN = "network-admin";

// Security levels, protocols and versions as the record stores them.
enum : uint32_t { SYSM_SNMP_LEVEL_AUTH = 1, SYSM_SNMP_LEVEL_PRIV = 2, SYSM_SNMP_LEVEL_NOAUTH = 3 };
enum : uint32_t { SYSM_SNMP_AUTH_MD5 = 1, SYSM_SNMP_AUTH_SHA = 2, SYSM_SNMP_AUTH_SHA256 = 3 };
enum : uint32_t { SYSM_SNMP_PRIV_DES = 1, SYSM_SNMP_PRIV_AES = 2 };

struct sysm_snmp_view_oid {
    std::string oid;
    uint32_t included = 1;
};

struct sysm_snmp_view {
    std::string name;
    std::vector<sysm_snmp_view_oid> oids;
};

struct sysm_snmp_community {
    std::string name;  // clear
    std::string group;
    std::string sec_name;  // name + "sec"
    std::string view;      // "all" when none was named
    uint32_t access = 0;   // 0 read-only, 1 read-write
    uint32_t version = 2;  // 1 or 2 (2c)
};

struct sysm_snmp_user {
    std::string name;
    uint32_t auth_proto = 0;
    std::string auth_pass;
    uint32_t priv_proto = 0;
    std::string priv_pass;
    std::string role;
};

struct sysm_snmp_group {
    std::string name;
    std::string user;                                // version 3: the user's name ("" otherwise)
    std::string owner;                               // the community or user it was made for
    std::string read_view, write_view, notify_view;  // "" = none
    uint32_t version = 0;
    uint32_t level = 0;
    uint32_t in_use = 0;
};

// A notification host; the address is kept as its numeric text and family.
struct sysm_snmp_host {
    int family = 0;       // AF_INET or AF_INET6
    std::string address;  // numeric text (inet_ntop)
    std::string text;     // as entered
    uint16_t port = SYSM_SNMP_TRAP_PORT;
    std::string community;  // versions 1, 2c
    std::string user;       // version 3
    uint32_t level = 0;
    uint32_t version = 0;
    uint32_t inform = 0;
};

// A security address: network address (host order) and length 1-32.
struct sysm_snmp_security_ip {
    uint32_t address;
    uint32_t length;
};

struct sysm_snmp_counters {
    uint32_t value[SYSM_SNMP_COUNTERS];
};

struct sysm_snmp_agent {
    uint32_t enabled = 0;
    uint32_t tcp_session = 0;
    uint32_t auth_trap = 0;
    uint32_t debug = 0;
    std::vector<sysm_snmp_view> views;
    std::vector<sysm_snmp_community> communities;
    std::vector<sysm_snmp_group> groups;
    char engine_id[SYSM_SNMP_ENGINE_ID_MAX + 1] = {};
    std::vector<sysm_snmp_user> users;
    std::vector<sysm_snmp_host> hosts;
    std::string contact;
    std::string location;
    uint32_t security_ip_enabled = 0;
    std::vector<sysm_snmp_security_ip> security_ips;
    uint32_t link_up_trap = 0;
    uint32_t link_down_trap = 0;
    sysm_snmp_counters counters = {};
};

// Settings: the default contact and location.
extern const char *sysm_snmp_default_contact;
extern const char *sysm_snmp_default_location;

// Module entry points and the no-debug hook.
int sysm_snmp_agent_init();
int sysm_snmp_agent_shutdown();
void sysm_snmp_debug_all_off();
// At exit: queued work dropped, the record freed, nothing run.
void sysm_snmp_agent_release();
// A fresh record (default lists empty, counters zero).
std::unique_ptr<sysm_snmp_agent> sysm_snmp_agent_create();
// The record of slot 8, or NULL.
sysm_snmp_agent *sysm_snmp_agent_get();
// Logs through the daemon's log record while debugging is on.
void sysm_snmp_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- record operations (result codes as sysm_snmp_error_print knows them) ----
int sysm_snmp_name_check(const char *text, size_t length);
uint32_t sysm_snmp_version_parse(const char *text);
uint32_t sysm_snmp_sec_level_parse(const char *text);
const char *sysm_snmp_version_str(uint32_t version);
const char *sysm_snmp_sec_level_str(uint32_t level);
const char *sysm_snmp_auth_proto_str(uint32_t proto);
const char *sysm_snmp_priv_proto_str(uint32_t proto);
sysm_snmp_view *sysm_snmp_view_find(const std::string &name);
sysm_snmp_community *sysm_snmp_community_find(const std::string &name);
sysm_snmp_user *sysm_snmp_user_find(const std::string &name);

// "apply" queues the refresh on the handler's job; in_submode marks CLI_MODE_SNMP (no apply).
int sysm_snmp_view_add(const char *view, const char *oid, const char *type, int apply);
int sysm_snmp_view_delete(const char *view, int apply);
int sysm_snmp_group_add(const char *group, uint32_t version, const char *read_view,
                        const char *write_view, const char *notify_view, uint32_t level,
                        uint32_t in_use, const char *owner, int apply);
int sysm_snmp_group_delete(const char *group, int apply);
// form 1 clear, 2 "7" form.
int sysm_snmp_set_community(const char *community, const char *view, uint32_t version,
                            uint32_t access, const char *group, int form, int apply);
int sysm_snmp_community_delete(const char *name, int apply);
int sysm_snmp_user_set(const char *name, const char *role, uint32_t auth_proto,
                       const char *auth_pass, uint32_t priv_proto, const char *priv_pass,
                       int apply);
int sysm_snmp_user_delete(const char *name, int apply);
int sysm_snmp_contact_set(const char *text, int set, int apply);
int sysm_snmp_location_set(const char *text, int set, int apply);
int sysm_snmp_server_enable_create();
int sysm_snmp_server_disable();

// Codes of the handlers' own outcomes: "exit"/"end" after a failed refresh, and a failure
// the handler reports with nothing printed.
inline constexpr int SYSM_SNMP_REFRESH_FAILED = -2147483000;
inline constexpr int SYSM_SNMP_SILENT_FAILURE = -2147483001;

// Prints the text of code through the session; 1 when something was printed, 0 for code 0
// (sysm_snmp_cli.cpp, with the texts).
int sysm_snmp_error_print(cli_context *ctx, int code);
// The text of a code (what sysm_snmp_error_print prints).
std::string sysm_snmp_error_text(int code);

// ---- notification hosts and security addresses ----
int sysm_snmp_host_check(const char *text);
// Resolution of host names (tests may replace it): numeric text of the first IPv4/IPv6 address.
using sysm_snmp_resolve_fn = int (*)(const char *name, std::string *numeric);
extern sysm_snmp_resolve_fn sysm_snmp_host_resolver;
int sysm_snmp_host_resolve(const char *text, char *out, size_t size);
sysm_snmp_host *sysm_snmp_host_find_ipv4(const std::string &address);
sysm_snmp_host *sysm_snmp_host_find_ipv6(const std::string &address);
int sysm_snmp_host_set_ipv4(const std::string &address, uint16_t port, uint32_t version,
                            uint32_t level, const char *community, const char *user,
                            uint32_t inform, const char *text, int apply);
int sysm_snmp_host_set_ipv6(const std::string &address, uint16_t port, uint32_t version,
                            uint32_t level, const char *community, const char *user,
                            uint32_t inform, const char *text, int apply);
sysm_snmp_security_ip *sysm_snmp_security_ip_find(uint32_t address, uint32_t length);
int sysm_snmp_security_ip_enable();
int sysm_snmp_security_ip_add(const char *text);
int sysm_snmp_security_ip_remove(const char *text);
int sysm_snmp_security_ip_disable();

// Commands of the module (installed by init) and the running-configuration text.
void sysm_snmp_cli_init(lib_globals *g);
void sysm_snmp_running_config(cli_context *ctx);
// The SNMP block of the saved configuration (indented under "snmp-server configuration").
int sysm_snmp_config_write(cli_context *ctx);
