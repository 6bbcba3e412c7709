// Core: private notifications: hardware events of the interface daemon and the reload notice, each
// sent once under each of the two enterprise numbers.
#pragma once

#include <cstdint>

struct lib_globals;

inline constexpr uint32_t SYSM_ENTERPRISES[2] = {38273, 61183};
// Trap number of a hardware event code; 0 (no notification) for codes of 7 and above.
uint32_t sysm_hw_event_trap(uint32_t code);
// 1.3.6.1.4.1.E.7.101.102 + trap, under each enterprise; nothing for codes of 7 or more.
void sysm_hw_event_notify(lib_globals *g, uint32_t code);
// 1.3.6.1.4.1.E.7.101.131 trap 1 with 1.3.6.1.4.1.E.7.101.131.1 = reason, under each enterprise.
void sysm_reload_notify(lib_globals *g, const char *reason);
