// The named calls of sysmd that do nothing yet (see sysm_pending.h); each group names the file
// that will define it.
#include "sysmd/sysm_pending.h"

#include "sysmd/aaa/sysm_aaa.h"

// clang-format off

// sysmd/aaa/sysm_aaa_config.cpp
void sysm_aaa_config_write(cfgbuf *) {}

// sysmd/aaa/sysm_radius_children.cpp
int sysm_radius_children_create() { return 0; }
int sysm_radius_children_destroy() { return 0; }


// sysmd/aaa/sysm_radius_auth.cpp
int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }
int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }
int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }


// sysmd/aaa/sysm_tacacs.cpp
int sysm_tacacs_init() { return 0; }
int sysm_tacacs_shutdown() { return 0; }
void sysm_tacacs_no_debug_all() {}
void sysm_tacacs_alt_model_set(uint8_t) {}
int sysm_tacacs_config_file_write() { return 0; }

// clang-format on
