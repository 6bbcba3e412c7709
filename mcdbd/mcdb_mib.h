// mcdbd's MIB tables on the AgentX sub-agent: the port map of each snooped group per VLAN, the
// entries of the multicast access lists (created and deleted row by row) and the access group
// of each interface, each registered under both private enterprise numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/agentx/agentx_mib.h"

struct igif;
struct list;

inline constexpr uint32_t MCDB_MIB_ENTERPRISE_A = 38273;
inline constexpr uint32_t MCDB_MIB_ENTERPRISE_B = 61183;

// Collected columns of an access-list entry being created (bits of pending.bits).
enum : uint8_t {
    MCDB_MIB_ACL_SEQ = 0x1,
    MCDB_MIB_ACL_LIST = 0x2,
    MCDB_MIB_ACL_ADDR = 0x4,
    MCDB_MIB_ACL_WILDCARD = 0x8,
    MCDB_MIB_ACL_ALL = 0xF,
};

struct mcdb_mib_acl_pending_rec {
    uint32_t seq;
    uint16_t list;
    uint32_t addr;      // network byte order
    uint32_t wildcard;  // network byte order
    uint8_t bits;
};
extern mcdb_mib_acl_pending_rec mcdb_mib_acl_pending;

// The port-map snapshot that a walk reads (mcdb_port_map_entry records); NULL before a build.
list *mcdb_mib_group_list();
// Frees the group list and builds it anew from one IGMP interface's forwarding records, only
// the given group's when group is not NULL. 0, or -1 without memory for the list.
int mcdb_mib_group_list_build(igif *vlan, const uint32_t *group);

// The row tables (3 groups: port map, access-list entries, interface access group).
extern agentx_mib_variable mcdb_mib_group_rows[1];
extern agentx_mib_variable mcdb_mib_acl_rows[5];
extern agentx_mib_variable mcdb_mib_if_rows[2];

uint8_t *mcdb_mib_group_ports_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                   int exact, size_t *value_len, agentx_write_fn *write, int);
uint8_t *mcdb_mib_acl_entry_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                 int exact, size_t *value_len, agentx_write_fn *write, int);
int mcdb_mib_acl_entry_write(int action, uint8_t *value, uint8_t type, size_t value_len,
                             uint8_t *found, uint32_t *name, size_t name_len,
                             agentx_mib_variable *row, int);
uint8_t *mcdb_mib_if_access_group_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                       int exact, size_t *value_len, agentx_write_fn *write, int);
int mcdb_mib_if_access_group_write(int action, uint8_t *value, uint8_t type, size_t value_len,
                                   uint8_t *found, uint32_t *name, size_t name_len,
                                   agentx_mib_variable *row, int);

// Frees the port-map snapshot and zeroes the pending access-list entry (start-up, tests).
void mcdb_mib_reset();
