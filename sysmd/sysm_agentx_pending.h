// The seam to the AgentX sub-agent of the library, which is not part of the tree yet: the
// notification sender and the start-up registration of the private MIB go through here, so
// connecting the sub-agent changes these two definitions and nothing else.
#pragma once

#include <cstdint>

struct lib_globals;

inline constexpr uint32_t SYSM_NOTIFY_OID_MAX = 128;
inline constexpr uint32_t SYSM_TRAP_PREFIX_LEN = 10;
inline constexpr uint8_t SYSM_ASN_OCTET_STRING = 4;

// One notification variable, laid out as the sub-agent takes it.
struct sysm_notify_var {
    uint32_t oid_len;  // sub-identifiers
    uint32_t oid[SYSM_NOTIFY_OID_MAX];
    uint32_t type;  // low byte: the ASN.1 type
    uint32_t val_len;
    const void *val;
};

// Sends one notification: sysUpTime.0 (uptime x 100, when not 0), snmpTrapOID.0 = prefix (10
// sub-identifiers) + trap, then the variables. The slot holds the sender; until the sub-agent is
// connected it holds a sender that sends nothing. Tests put a recorder in it.
using sysm_agentx_send_notify_fn = void (*)(lib_globals *g, const uint32_t *prefix, uint32_t trap,
                                            const sysm_notify_var *vars, uint32_t count,
                                            uint32_t uptime);
extern sysm_agentx_send_notify_fn sysm_agentx_send_notify;

// Start-up step 11 of sysm_init: the private MIB prefixes (1.3.6.1.4.1.E.7.100.1 for E 38273,
// then 61183), the version banner, the AgentX commands, the private MIB under both prefixes and
// the first connection. Returns 0 (nothing is registered until the sub-agent is connected).
int sysm_agentx_start(lib_globals *g);
