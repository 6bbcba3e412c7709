// Calls of the reboot sequence into modules that come later (ZTP, telnet and SSH servers): each
// does nothing yet and logs nothing.
#pragma once

// Whether a ZTP task runs (the DHCP client record's running flag); false until it exists.
bool sysm_ztp_running();
// Stops ZTP and the DHCP client.
void sysm_ztp_stop();
// After a failed reboot: brings telnetd and sshd back as their modules have them.
void sysm_remote_servers_restore();
