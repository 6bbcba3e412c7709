// Module: the DHCP client's programs (pal part of sysm_dhcpc.h): udhcpc in the background on the
// client's interface, with the data plane's DHCP trap of its VLAN, and the provisioning child.
#pragma once

#include <sys/types.h>

struct interface;
struct sysm_dhcpc;

// Starts udhcpc on ifp (the ZTP options while ZTP runs). 0, or SYSM_API_ERR_DHCPC_START_FAIL.
int sysm_dhcp_client_start(interface *ifp);
// Ends the ZTP child's transfer and udhcpc on ifp. 0, or SYSM_API_ERR_DHCPC_STOP_FAIL.
int sysm_dhcp_client_stop(interface *ifp);
// The provisioning child (after the fork): downloads and installs, releases the copy lock,
// reboots on success unless stopped, tells daemon with SIGHUP and ends.
[[noreturn]] void pal_ztp_child(sysm_dhcpc *d, pid_t daemon);
