// Module: the DHCP relay's programs (pal part of sysm_dhcp_relay.h, which declares the restarts
// and command lines the hooks and tests call): what the module's teardown needs besides.
#pragma once

// Drops the relays' restarts: those asked for, queued, or waiting for a started relay's pid file.
void pal_dhcrelay_waits_cancel();
// Every dhcrelay ended with SIGKILL ("killall -9 dhcrelay", natively): 0, or
// SYSM_API_ERR_DHCRELAY_STOP_FAILED when one was found that could not be signalled.
int pal_dhcrelay_stop_all();
