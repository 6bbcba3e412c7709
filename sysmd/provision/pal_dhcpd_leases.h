// Module: dhcpd's lease file: read and parsed for "show ip dhcp binding", emptied by "clear ip
// dhcp binding".
#pragma once

#include <ctime>
#include <string_view>
#include <vector>

#include "sysmd/provision/sysm_dhcpd.h"

// Reads the lease file's text as dhcpd writes it: per address only the record that ends latest
// and has not ended by now, in the order of the file. O(n log n) in the records.
std::vector<sysm_dhcpd_lease> sysm_dhcpd_leases_parse(std::string_view text, time_t now,
                                                      sysm_dhcpd_lease_faults *faults = nullptr);
// The lease file's leases as sysm_dhcpd_leases_parse keeps them (none when the file does not
// open); unreadable addresses and MACs are logged.
std::vector<sysm_dhcpd_lease> sysm_dhcpd_leases_read();
// Empties the lease file: true; false, logged, when it is missing or does not open.
bool sysm_dhcpd_leases_clear();
