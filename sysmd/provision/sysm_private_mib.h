// Module: the private MIB module of the AgentX sub-agent: its 47 rows, their FindVar handlers and
// write handlers, the pending-user record of the user objects, and the registration under a prefix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/agentx/agentx_mib.h"

struct lib_globals;

inline constexpr size_t SYSM_PRIVATE_MIB_ROWS = 47;

// The user being prepared by the user objects (22.x).
struct sysm_mib_pending_user {
    char name[17];
    char password[107];
    int32_t form;       // 0 clear text, 7 encrypted
    int32_t privilege;  // 1, 10 or 15
    int32_t last_action;
};
extern sysm_mib_pending_user sysm_mib_user_state;

uint8_t *sysm_mib_scalars_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                              size_t *value_len, agentx_write_fn *write, int unused);
uint8_t *sysm_mib_power_modules_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                    int exact, size_t *value_len, agentx_write_fn *write,
                                    int unused);
uint8_t *sysm_mib_copy_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                           size_t *value_len, agentx_write_fn *write, int unused);
uint8_t *sysm_mib_system_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                             size_t *value_len, agentx_write_fn *write, int unused);
uint8_t *sysm_mib_fan_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                          size_t *value_len, agentx_write_fn *write, int unused);
uint8_t *sysm_mib_user_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                           size_t *value_len, agentx_write_fn *write, int unused);
uint8_t *sysm_mib_power_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                            size_t *value_len, agentx_write_fn *write, int unused);

// The rows of registration which (0 or 1), filled on first use.
agentx_mib_variable *sysm_private_mib_rows(int which);
// Registers the 47 rows under prefix (priority 127). 0, or -1.
int private_mib_register(lib_globals *g, const uint32_t *prefix, uint32_t prefix_len);
// Start-up: the pending user (privilege 15) and the flash total. 0.
int sysm_private_mib_write_state_init(lib_globals *g);
