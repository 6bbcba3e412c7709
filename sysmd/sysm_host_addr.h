// Core: whether a server argument (IPv4, IPv6 or host name) names a usable remote host, and the
// switch's own management address (highest-numbered vlan0.N with an IPv4 address).
#pragma once

#include <cstdint>

inline constexpr int SYSM_HOSTNAME_MAX = 256;

// 0, or SYSM_INVALID_IPV4_HOST, SYSM_INVALID_IPV6_HOST, SYSM_INVALID_HOST,
// SYSM_HOSTNAME_EXCEEDED_LENGTH, SYSM_LOCAL_IP_ADDRESS. Addresses are looked up among those of
// the daemon's interface table (sysm_gp's library globals). Resolves nothing, prints and changes
// nothing. Host names refuse blanks, punctuation but "-", "." and "_", control bytes and 0x7F (they
// would reach configuration files of other programs); bytes from 0x80 pass.
int sysm_host_address_validate(const char *text);

// The IPv4 address (network order) of the interface vlan0.N with the highest N > 0 into out.
// 0, or RESULT_ERROR (out untouched) when there is none.
int sysm_mgmt_vlan_address(uint8_t out[4]);
