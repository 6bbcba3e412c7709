// Module: the private MIB module's files: the board's VLAN MAC and boot file, and the start-up
// configuration on the flash.
#pragma once

#include <cstddef>
#include <cstdint>

// The start-up configuration's name on the flash (also the value of its MIB object).
inline constexpr const char *SYSM_MIB_STARTUP_CONF = "startup.conf";

// The board's VLAN MAC (aa-bb-cc-dd-ee-ff, aa:bb:cc:dd:ee:ff or aabb.ccdd.eeff) into mac; false
// when the file cannot be read or holds none of those forms.
bool pal_private_mib_vlan_mac_read(uint8_t mac[6]);
// The first word of the board's boot file into buf. 0, or non-zero when it cannot be read.
int pal_private_mib_boot_file_read(char *buf, size_t size);
// Writes size bytes of name as the board's boot file. 0, or non-zero.
int pal_private_mib_boot_file_write(const char *name, size_t size);
// Removes the start-up configuration from the flash (nothing when it is missing).
void pal_private_mib_startup_erase();
