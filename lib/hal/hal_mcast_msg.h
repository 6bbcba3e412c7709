// Synchronous data-plane requests of the multicast database: IGMP snooping on or off per VLAN
// interface, multicast-router port state, class of service of snooping frames.
#pragma once

#include <cstdint>

constexpr uint32_t HAL_IGMP_SNOOPING_MSG_LEN = 40;
constexpr uint32_t HAL_IGMP_SNOOPING_BRIDGE_LEN = 20;
constexpr uint32_t HAL_IGMP_MROUTER_MSG_LEN = 24;
constexpr uint32_t HAL_IGMP_COS_MSG_LEN = 17;

// Each builds its message (flags 0x0401, next command-channel sequence, pid 0) and sends it with
// hallink_talk and the default reply callback; the talk result is returned (callers ignore it).

// Type 216 (DPL_MSG_IGMP_SNOOPING_ENABLE) or 217 (DPL_MSG_IGMP_SNOOPING_DISABLE): bridge name
// in 20 bytes, u32 VLAN-interface ifindex.
int hal_igmp_snooping_vlan_set(const char *bridge, uint32_t ifindex, uint16_t type);
// Type 220: u32 port ifindex, u16 VLAN id, u8 state (1 on, 0 off), u8 0.
int hal_igmp_mrouter_port_set(uint16_t vid, uint32_t ifindex, uint8_t state);
// Type 221: u8 class of service (0: not set).
int hal_igmp_snooping_cos_set(uint8_t cos);
