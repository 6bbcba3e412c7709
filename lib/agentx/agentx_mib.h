// MIB rows and modules of the AgentX sub-agent: a module is an OID prefix plus a static table
// of rows; the registered modules stay sorted by prefix in lib_globals and are registered with
// the master on every new session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/agentx/agentx_pdu.h"

struct agentx_mib_variable;
struct list_node;

// Write function of an instance: an AgentX error status (0 noError).
using agentx_write_fn = int (*)(int action, uint8_t *value, uint8_t type, size_t value_len,
                                uint8_t *found, uint32_t *name, size_t name_len,
                                agentx_mib_variable *row, int unused);
// FindVar: the value of the instance (or NULL), see the request handler for the contract.
using agentx_find_var_fn = uint8_t *(*)(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                        int exact, size_t *value_len, agentx_write_fn *write,
                                        int unused);

enum : uint8_t { AGENTX_ACCESS_NONE = 0, AGENTX_ACCESS_RO = 1, AGENTX_ACCESS_RW = 2 };

// One row of a static table; the rows of a table are contiguous and in ascending OID order.
struct agentx_mib_variable {
    uint8_t magic;
    uint8_t type;
    uint8_t access;
    uint8_t reserved;
    agentx_find_var_fn find_var;
    uint8_t oid_len;
    uint32_t oid[AGENTX_MAX_OID_LEN];  // relative to the module prefix
    uint32_t word;
};

struct agentx_mib_module {
    uint32_t prefix[AGENTX_MAX_OID_LEN];
    uint8_t prefix_len;
    agentx_mib_variable *rows;
    int32_t row_count;
    uint32_t entry_size;  // sizeof(agentx_mib_variable)
    uint32_t unused1, unused2;
    uint8_t unused3;
    uint32_t unused4;
    uint8_t unused5;
    agentx_session *session;
    uint8_t flags;  // bit 0: INSTANCE_REGISTRATION
    uint8_t priority;
    uint32_t timeout;
    uint32_t range_subid;
    uint32_t upper_bound;
};

inline constexpr uint8_t AGENTX_DEFAULT_PRIORITY = 127;

// Orders modules by prefix (agentx_oid_compare); list compare callback.
int agentx_mib_module_compare(void *a, void *b);
// Allocates a module for the rows under prefix and inserts it in the sorted list (after any
// equal prefix). Returns the list node, or NULL for a prefix longer than 128.
list_node *agentx_register_mib_module(lib_globals *g, agentx_mib_variable *rows, int row_count,
                                      const uint32_t *prefix, uint32_t prefix_len);

// Shared step of the FindVar functions of scalars: the instance is the row's OID followed by 0.
// exact: name must equal it; else name must sort before it. 0 (name set to the instance, value
// length 4, no write function) or -1.
int agentx_scalar_header_check(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                               int exact, size_t *value_len, agentx_write_fn *write);

// The next instance after name over every module (name, type and value of the instance found):
// 0, or AGENTX_TYPE_END_OF_MIB_VIEW with name unchanged.
int agentx_find_next(lib_globals *g, uint32_t *name, uint32_t *name_len, uint8_t *type,
                     uint8_t **value, size_t *value_len);

// Set modes: the phase a set transaction is in (the command of a set PDU while it is answered).
enum : uint32_t {
    AGENTX_SET_RESERVE1 = 0,
    AGENTX_SET_RESERVE2 = 1,
    AGENTX_SET_ACTION = 2,
    AGENTX_SET_COMMIT = 3,
    AGENTX_SET_FREE = 4,
    AGENTX_SET_UNDO = 5,
};

// AgentX error statuses of the request handling and of write functions.
enum : uint32_t {
    AGENTX_ERR_NO_SUCH_NAME = 2,
    AGENTX_ERR_READ_ONLY = 4,
    AGENTX_ERR_GEN_ERR = 5,
    AGENTX_ERR_NO_ACCESS = 6,
    AGENTX_ERR_WRONG_TYPE = 7,
    AGENTX_ERR_WRONG_LENGTH = 8,
    AGENTX_ERR_WRONG_VALUE = 10,
};

// Deferred writes: a write function whose work cannot end at once (a program run through the
// background runner) asks during AGENTX_SET_ACTION for the CommitSet's answer to wait, and
// returns AGENTX_SET_DEFERRED. The library keeps the CommitSet; agentx_set_deferred_finish gives
// the write's status later, from the event loop, and the CommitSet goes on with its next varbind
// (or answers with the status at the varbind's position). Until then Get, GetNext and GetBulk are
// answered as they come, and the set PDUs that arrive are held and handled in their order after
// the answer, as if the loop had waited for the write.
inline constexpr int AGENTX_SET_DEFERRED = -2;
// The ticket for agentx_set_deferred_finish (never 0), or 0 when the request cannot wait (no
// CommitSet in hand): the write function then does its work at once.
uint32_t agentx_set_defer(lib_globals *g);
// Ends the deferred write ticket with an AgentX error status (0 noError). A ticket whose session
// ended (restart, teardown) is ignored. May be called before the write function returned.
void agentx_set_deferred_finish(lib_globals *g, uint32_t ticket, int status);
// Whether a CommitSet's answer waits for a deferred write.
bool agentx_set_deferred_pending(const lib_globals *g);

// One variable of a notification, filled by the caller of agentx_send_notify.
struct agentx_notify_var {
    uint32_t oid_len;
    uint32_t oid[AGENTX_MAX_OID_LEN];  // the full OID
    uint32_t type;                     // low byte: the value type
    uint32_t value_len;                // bytes
    const void *value;
};

inline constexpr uint32_t AGENTX_TRAP_PREFIX_LEN = 10;

// Sends a Notify-PDU: sysUpTime.0 (when uptime_seconds is not 0), snmpTrapOID.0 = prefix (10
// sub-identifiers) + trap number, then the variables. Dropped without a connected socket.
void agentx_send_notify(lib_globals *g, const uint32_t *trap_prefix, uint32_t trap_number,
                        const agentx_notify_var *vars, int count, uint32_t uptime_seconds);
