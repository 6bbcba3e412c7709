// The module table (id, name, init, shutdown) with the module-state slots it fills, the daemon
// master of VR 0 with its lists, vectors and the two pages shared with forked children, and the
// no-debug table behind "no debug all".
#pragma once

#include <cstdint>

struct lib_globals;
struct list;
struct vector;
struct vr;
struct cli_context;

enum sysm_module_id : uint32_t {
    SYSM_MODULE_TELNET_SERVER = 1,
    SYSM_MODULE_SSH_SERVER = 2,
    SYSM_MODULE_AAA = 4,
    SYSM_MODULE_TACACS_CLIENT = 5,
    SYSM_MODULE_RADIUS_CLIENT = 6,
    SYSM_MODULE_NTP = 8,
    SYSM_MODULE_DHCP_RELAY = 9,
    SYSM_MODULE_SYSLOG = 10,
    SYSM_MODULE_SNMP_AGENT = 11,
    SYSM_MODULE_USER_MGMT = 12,
    SYSM_MODULE_DHCPD = 13,
    SYSM_MODULE_DHCP_RELAY_NO_L3 = 14,
    SYSM_MODULE_HW_MGMT_DEV = 15,
    SYSM_MODULE_DHCPC = 16,
    SYSM_MODULE_REMOTE_MGMT = 17,
    SYSM_MODULE_MAX = 18,  // ends the tables
};

using sysm_module_fn = int (*)();

// One row of the module table.
struct sysm_module {
    uint32_t id;
    char name[32];
    sysm_module_fn init;
    sysm_module_fn shutdown;
};

// The table, ended by the row whose id is SYSM_MODULE_MAX.
extern const sysm_module sysm_module_table[];

inline constexpr uint32_t SYSM_MODULE_SLOTS = 14;

// Module-state records, one slot per module that keeps one (NULL until its init allocated it).
struct sysm_module_data {
    void *telnet;       // 0
    void *ssh;          // 1
    void *tacacs;       // 2
    void *radius;       // 3
    void *aaa;          // 4 sysm_aaa_master
    void *ntp;          // 5 sysm_ntp_master
    void *dhcp_relay;   // 6
    void *syslog;       // 7
    void *snmp_agent;   // 8
    void *users;        // 9
    void *dhcpd;        // 10
    void *relay_no_l3;  // 11
    void *hw;           // 12
    void *dhcpc;        // 13 sysm_dhcpc
};

// Walks the table from the first row to the end marker: calls each init once and logs
// "SysMgmt: %s module init returned %d" (level 6); a failing init stops nothing. Returns the
// number of inits called.
int sysm_module_table_run(lib_globals *g, const sysm_module *table);

using sysm_debug_off_fn = void (*)();
// One row of the no-debug table.
struct sysm_no_debug {
    uint32_t id;
    sysm_debug_off_fn off;
};
extern const sysm_no_debug sysm_no_debug_table[];
// Calls every row's function of the table in order until the end marker; the number called.
int sysm_no_debug_table_run(const sysm_no_debug *table);
// Handler of "no debug all" and "undebug all": the whole no-debug table; 0, prints nothing.
int sysm_no_debug_all(cli_context *ctx, int argc, char **argv);
// Installs "no debug all" (CLI_MODE_EXEC_INTERNAL) and "undebug all" (exec, privilege 16).
void sysm_no_debug_cli_init(lib_globals *g);

inline constexpr uint32_t SYSM_MASTER_LISTS = 21;
inline constexpr uint32_t SYSM_MASTER_VECTORS = 16;

// The copy lock's word: 1 while a transfer owns it, 0 otherwise (sysm_copy_lock_set).
using sysm_copy_lock = uint32_t;

// The daemon master (one, hung on VR 0's per-VR record).
struct sysm_master {
    vr *v;
    lib_globals *lg;
    list *lists[SYSM_MASTER_LISTS];
    vector *vectors[SYSM_MASTER_VECTORS];
    // Pages shared with forked children (MAP_SHARED | MAP_ANONYMOUS): the copy lock (0) and a
    // second word (all ones). NULL until sysm_master_pages_map.
    volatile sysm_copy_lock *copy_lock;
    volatile uint32_t *page2;
};

// Step 8: the master with its empty lists and one-slot vectors, hung on v. NULL without memory
// (what is made is freed again).
sysm_master *sysm_master_create(lib_globals *g, vr *v);
// Step 9: maps the two shared pages. 0, or -1 (nothing left mapped).
int sysm_master_pages_map(sysm_master *m);
void sysm_master_pages_unmap(sysm_master *m);
// Frees the master and unhooks it from its VR.
void sysm_master_free(sysm_master *m);
// The master of VR 0, or NULL.
sysm_master *sysm_master_get(lib_globals *g);
