// Module: the shared-VLAN relay's program (pal part of sysm_dhcprelay_no_l3.h).
#pragma once

// Kills a running dhcprelay, writes the address file and starts dhcprelay (nothing without an
// uplink).
void sysm_dhcprelay_start();
