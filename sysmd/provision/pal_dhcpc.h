// Module: the DHCP client's programs (pal part of sysm_dhcpc.h): udhcpc in the background on the
// client's interface, with the data plane's DHCP trap of its VLAN, and the provisioning child.
#pragma once

#include <sys/types.h>

#include <functional>

struct interface;
struct sysm_dhcpc;
struct sysm_job;

// Starts udhcpc on ifp (the ZTP options while ZTP runs) as a step of job: the data plane's DHCP
// trap of its VLAN on, then the program launched (sysm_job_launch); done gets 0 once its child is
// made (the client's pid and running flag set, the ZTP-stop byte cleared then), or
// SYSM_API_ERR_DHCPC_START_FAIL (the trap off again). A stop that comes while the child is being
// made ends it as soon as it is.
void sysm_dhcp_client_start(sysm_job *job, interface *ifp,
                            std::function<void(sysm_job *job, int code)> done);
// Whether a start waits for its child to be made.
bool sysm_dhcp_client_starting();
// Ends the ZTP child's transfer and udhcpc on ifp. 0, or SYSM_API_ERR_DHCPC_STOP_FAIL.
int sysm_dhcp_client_stop(interface *ifp);
// The provisioning child (after the fork): downloads and installs, releases the copy lock,
// reboots on success unless stopped, tells daemon with SIGHUP and ends.
[[noreturn]] void pal_ztp_child(sysm_dhcpc *d, pid_t daemon);
