// Module: the shared-VLAN relay's program (pal part of sysm_dhcprelay_no_l3.h).
#pragma once

// Kills a running dhcprelay, writes the address file and starts dhcprelay (nothing without an
// uplink); the start does not wait for the program's exec.
void sysm_dhcprelay_start();
// Kills dhcprelay (SIGKILL), a start whose child is still being made included.
void sysm_dhcprelay_kill();
