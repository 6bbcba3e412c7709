// Core: sysmd's root record (sysm_globals) with the module-state slots and the daemon master it
// reaches, and the process-wide values beside it. Every core file and module includes this
// header for the root; only the composition files (sysmd.h and the files named in
// tools/check_layers.py) create, start and tear it down.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>

struct lib_globals;
struct thread;
struct list;
struct vector;
struct vr;

inline constexpr uint32_t SYSMD_MODULE_ID = 7;
inline constexpr const char *SYSMD_SHELL_PATH = "/usr/local/sbin/cfgmsh";
inline constexpr const char *SYSMD_BAUDRATE_BOARD_FILE = "/sys/rtk_hw_info/baudrate";
// The flash folder: images, configuration copies, the usage figures of "show system resources".
inline constexpr const char *SYSM_FLASH_DIR = "/mnt/flash/";
// Fan speeds (RPM) a running fan of reporting kind 0 may have without being "Abnormal".
inline constexpr uint32_t SYSMD_FAN_RPM_MIN = 2001;
inline constexpr uint32_t SYSMD_FAN_RPM_MAX = 9999;

// One CPU sample: the ten counters of /proc/stat's first line, in file order.
struct sysm_cpu_counters {
    uint64_t user, nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice;
};

inline constexpr uint32_t SYSM_CPU_RING_SLOTS = 61;

// Module ids of the module table (sysm_module.h).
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

// The daemon's root record (zero-filled; also the library globals' daemon extension).
struct sysm_globals {
    lib_globals *lg;
    uint32_t unused[9];
    sysm_module_data *module_data;
    thread *t_cpu;
    sysm_cpu_counters *cpu_ring;  // SYSM_CPU_RING_SLOTS slots
    sysm_cpu_counters *cpu_current;
    uint32_t cpu_index;
    uint8_t dhcp_snoop_state;  // interface-daemon message 396; the DHCP server refuses while set
    uint32_t version[3];       // 1, 0, 0
    uint32_t version_extra;    // 0
    thread *t_reload;
    uint32_t reload_delay;  // seconds
};

// Process-wide values beside the root record.
extern sysm_globals *sysm_gp;
extern char sysm_baudrate_text[21];  // first word of the board's baud-rate file
extern char sysm_cpu_model[64];      // "cpu model" of /proc/cpuinfo, "" when none
extern thread *sysm_lease_timer;     // DHCP-lease import timer
extern time_t sysm_lease_mtime[2];   // modification times of the two lease files

// The library globals of the root record; NULL before sysm_init and after the teardown.
inline lib_globals *sysm_lib_globals()
{
    return sysm_gp != nullptr ? sysm_gp->lg : nullptr;
}

// A module's debug line: when on (the module's debug flag is set), format is logged at level
// through the daemon's own record (the default record before start-up or after the teardown).
void sysm_debug_log(bool on, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void sysm_debug_vlog(bool on, int level, const char *format, va_list args);

// The root record of g (NULL before sysm_init).
sysm_globals *sysm_globals_get(const lib_globals *g);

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

// The master of VR 0, or NULL (made and freed by the composition: sysm_module.h).
sysm_master *sysm_master_get(lib_globals *g);
