// The library root record of a daemon: created first in main(), passed to nearly every
// library operation, torn down last. Later parts of the library hang their records here.
// Its type sits at the bottom so every room can take it; lib/globals/ creates and frees it.
#pragma once

#include <cstdint>

struct lib_globals;
struct interface;
struct connected;
struct vrf;
struct route_table;
struct hash;
struct thread_master;
struct vector;
struct vr;
struct fm_context;
struct list;
struct zlog;
struct cli_tree;
struct log_client;
struct msg_client;
struct show_listener;
struct show_registry;
struct ifmd_client;
struct thread;
struct access_list;
struct access_filter;
struct agentx_pdu;
struct agentx_varbind;

// Hook slots of lib_globals: each takes one record; the result is ignored; NULL is skipped.
using lib_if_hook_fn = int (*)(interface *ifp);
using lib_connected_hook_fn = int (*)(connected *ifc);
using lib_vr_hook_fn = int (*)(vr *v);
using lib_vrf_hook_fn = int (*)(vrf *f);
// The access-list hook: (VR, list, filter, 1 for an added filter); a non-zero result refuses the
// filter.
using lib_access_list_hook_fn = int (*)(vr *v, access_list *l, access_filter *f, int add);

// Bit 0 of lib_globals::state: the daemon is shutting down (membership and add hooks are quiet).
inline constexpr uint8_t LIB_GLOBALS_FINISHING = 0x01;

// The AgentX session record (lib/agentx/ fills and reads it): valid while version is 1.
struct agentx_session {
    uint32_t version;          // 1 while connected; 0: every send and parse refuses
    int32_t unanswered_pings;  // +1 per ping-timer firing, 0 on every ping response
    uint32_t timeout_usec;     // request timeout copied into each pending request
    uint32_t word;             // not used
    char *peer_name;           // heap copy of the master's name (only stored)
    uint16_t remote_port;
    uint16_t local_port;
    int32_t sys_errno;    // errno of the last failed send
    int32_t lib_errno;    // AgentX library code of the last failure; 0 after a good send
    uint32_t session_id;  // h.sessionID the master gave in its answer to the Open
};

// The one set transaction tracked at a time (TestSet to CleanupSet or UndoSet).
struct agentx_set_transaction {
    agentx_session *session;
    uint32_t transaction_id;
    uint32_t mode;
    uint32_t error_status;
    uint32_t time_stamp;
    agentx_varbind *saved;  // copy of the TestSet's varbinds
};

// The one request of ours that waits for its Response-PDU.
using agentx_response_fn = int (*)(lib_globals *g, agentx_session *s, uint32_t packet_id,
                                   agentx_pdu *response, agentx_pdu *request);
struct agentx_pending_request {
    uint32_t packet_id;
    agentx_response_fn callback;  // NULL: the request handler takes the response
    void *arg;                    // always NULL
    uint32_t word;
    uint32_t timeout_usec;
    int32_t sent_sec, sent_usec;
    int32_t expire_sec, expire_usec;  // nothing acts on it
    uint32_t word2;
    agentx_pdu *request;  // copy of the request sent
};

// The library-wide interface table, embedded in lib_globals (lib/net/if.h works on it).
struct if_master {
    lib_globals *owner;
    route_table *ifindex_table;  // key {2, 32, ifindex}; node info = the interface
    list *if_list;               // every interface, sorted with if_name_cmp
    uint32_t last_change;        // uptime seconds of the last add or delete
    hash *if_hash;               // by name; the interface record is its own entry
    // Called for every interface if_delete frees, before it is freed: lets a higher layer (the
    // configuration sessions) forget pointers to it. NULL: none.
    void (*delete_watch)(if_master *ifm, interface *ifp);
};

struct lib_globals {
    char progname[16];  // the daemon's program name
    char hostname[65];  // the system's node name
    uint32_t module_id;
    uint8_t state;          // LIB_GLOBALS_FINISHING while tearing down
    char *version_banner;   // "\r\nSoftware version ..." (100 bytes)
    list *log_modules;      // log_module_entry records; the list frees them
    int32_t log_max_level;  // the daemon's maximum log level (zlog_update_max_level)
    char *cwd;              // working directory saved at creation
    thread_master *master;  // the event scheduler
    if_master ifm;          // the interface table
    // Hook slots, in the order of their numbers (35-48, 103-113); NULL is skipped.
    lib_if_hook_fn if_add_hook;                     // 35
    lib_if_hook_fn if_delete_hook;                  // 36
    lib_if_hook_fn if_up_hook;                      // 37
    lib_if_hook_fn if_down_hook;                    // 38
    lib_if_hook_fn if_update_hook;                  // 39
    lib_if_hook_fn vr_if_add_hook;                  // 40
    lib_if_hook_fn vr_if_delete_hook;               // 41
    lib_if_hook_fn vrf_if_add_hook;                 // 42
    lib_if_hook_fn vrf_if_delete_hook;              // 43
    lib_if_hook_fn vr_if_withdraw_hook;             // 45
    lib_connected_hook_fn if_addr_add_hook;         // 46
    lib_connected_hook_fn if_addr_delete_hook;      // 47
    lib_connected_hook_fn if_addr_pre_delete_hook;  // 48
    lib_vr_hook_fn vr_add_hook;                     // 103
    lib_vr_hook_fn vr_delete_hook;                  // 104
    lib_vr_hook_fn vr_pre_delete_hook;              // 105
    lib_vr_hook_fn vr_unbind_hook;                  // 106
    lib_vr_hook_fn vr_config_request_hook;          // 107
    lib_vr_hook_fn vr_update_hook;                  // 108
    lib_vrf_hook_fn vrf_add_hook;                   // 110
    lib_vrf_hook_fn vrf_delete_hook;                // 111
    lib_vrf_hook_fn vrf_update_hook;                // 112
    lib_vrf_hook_fn router_id_hook;                 // 113
    vector *vr_vec;                                 // VRs by id; slot 0 is the default VR
    vector *vrf_vec;                                // VRFs by global VRF index
    vector *aux_vec;    // third vector of the VR set: created and freed with it, not read
    zlog *log_daemon;   // the record made at start-up (zlog_open_daemon_log)
    zlog *log_default;  // fallback record; these daemons never create one
    // AgentX sub-agent (lib/agentx/): set up with the record, torn down by its finish.
    int32_t agentx_sock;             // -1 when there is none
    list *agentx_modules;            // agentx_mib_module records sorted by prefix
    const uint32_t *agentx_open_id;  // the identifier the Open-PDU carries
    uint32_t agentx_open_id_len;
    const uint32_t *agentx_open_id2;  // set with the above, read by nothing
    uint32_t agentx_open_id2_len;
    thread *t_agentx_read;
    thread *t_agentx_connect;  // connect event or back-off timer
    thread *t_agentx_ping;
    thread *t_agentx_restart;
    uint32_t agentx_debug;  // AGENTX_DEBUG_* bits
    int32_t agentx_fail;    // ping firings while Opening or Registering (logs only)
    uint8_t *agentx_rxbuf;
    int32_t agentx_rx_held;
    int32_t agentx_rx_size;
    agentx_session agentx_sess;
    agentx_set_transaction agentx_set;
    agentx_pending_request agentx_pending;
    void *agentx_registering;  // the agentx_mib_module whose Register is outstanding
    uint32_t agentx_state;     // AGENTX_STATE_*
    int32_t agentx_start_sec;  // uptime-clock time at which the master's sysUpTime was 0
    int32_t agentx_start_usec;
    uint32_t agentx_packet_id;      // last packet id given out
    uint32_t agentx_spare;          // not used
    ifmd_client *ifmd;              // the interface-daemon client
    thread *t_ifmd_pending;         // pending replay of queued interface-daemon messages
    log_client *log_server_client;  // the log-server link (none in the log server itself)
    show_registry *show_server;     // the show server's open sessions (NULL: no show socket)
    cli_tree *ctree;                // the command tree
    msg_client *cfgm_client;        // the configuration-daemon line (its owner: cfgm_line_state)
    show_listener *show_listen;     // the listening show socket
    uint32_t config_read_done;      // 1 once the configuration-read-done marker was seen
    fm_context *fm;                 // fault-management context
    void *daemon;                   // the daemon's extension record
    vr *vr_in_cxt;                  // the current VR, reset to slot 0 by every fetch
    list *range_macros;             // interface-range macros (ifmd_range_macro); NULL when none
    lib_access_list_hook_fn access_list_hook;  // called for every filter added; NULL: none
};

// The process-wide pointer to the daemon's record (set by the first record created).
extern lib_globals *lib_globals_process;

// Raise hook of the fault-management facility for a memory fault of a process class.
// Returns 0 when a fault was raised; negative when the context has no group for the class.
using lib_fm_memory_fault_fn = int (*)(lib_globals *, int process_class);
extern lib_fm_memory_fault_fn lib_fm_memory_fault_raise;
