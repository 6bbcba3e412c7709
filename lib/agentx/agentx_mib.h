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
