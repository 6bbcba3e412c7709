// Module: the RADIUS client files written from the AAA model for pam_radius_auth (one
// /etc/raddb/pam_radius_* file per method-list slot) and radiusclient (its servers file and
// configuration files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sysmd/sysm_aaa_clients.h"

struct list;
struct sysm_aaa_master;

inline constexpr const char *SYSM_RADDB_DIR = "/etc/raddb";
inline constexpr const char *SYSM_RADIUS_PAM_DEF = "/etc/raddb/pam_radius_def";
inline constexpr const char *SYSM_RADIUS_PAM_CONSOLE = "/etc/raddb/pam_radius_console";
inline constexpr const char *SYSM_RADIUS_PAM_ACC = "/etc/raddb/pam_radius_acc";
inline constexpr const char *SYSM_RADIUSCLIENT_SERVERS = "/etc/radiusclient/servers";
inline constexpr const char *SYSM_RADIUSCLIENT_CONF = "/etc/radiusclient/radiusclient.conf";
inline constexpr const char *SYSM_RADIUSCLIENT_IGMP_CONF =
    "/etc/radiusclient/radiusclient_igmp.conf";

// What one server contributes to the files (the fields of its AAA record they read).
struct sysm_radius_server_view {
    const char *host;
    const char *key;  // NULL when none
    uint32_t timeout;
    uint32_t auth_port;
    uint32_t acct_port;
    uint32_t retransmit;
    uint32_t access_mode;  // 1: IGMP only
};

// One file to write: system path (before the root), text, mode.
struct sysm_radius_file {
    std::string path;
    std::string text;
    uint32_t mode;
};

// The file(s) of RADIUS slot `slot` of list `type` for these member servers, appended to out:
// one pam_radius file for types 1, 2 and 7, the servers file and radiusclient(_igmp).conf for
// types 3-6. Nothing for another type.
void sysm_radius_slot_files_build(int type, const sysm_radius_client *radius,
                                  const std::vector<sysm_radius_server_view> &servers, int slot,
                                  std::vector<sysm_radius_file> &out);

// Writes the files of one slot from the member list (sysm_aaa_server records; NULL: no member).
// 0, PAL_FILE_OPEN_ERROR or PAL_FILE_WRITE_ERROR.
int sysm_radius_client_file_write(int type, const sysm_radius_client *radius, const list *servers,
                                  int slot);

// Brings every RADIUS client file in line with the method lists: the new set is written first
// (each file once, the last slot of types 3-6 winning the shared radiusclient files), then the
// pam_radius files no slot wrote are removed, so a login never finds its file missing. Files
// already as they should be are not written again; missing folders are made. Every file is
// tried; the first failure is the result (0 when all were written, and when no list uses
// a RADIUS group).
int sysm_radius_client_files_refresh(const sysm_radius_client *radius, const sysm_aaa_master *aaa);

// The same for the records in their slots (the AAA refresh's call).
int sysm_radius_client_files_refresh();

// Creates /etc/raddb (0755) when missing and removes every pam_radius_def*, pam_radius_console*
// and pam_radius_acc* ".conf" file in it, ignoring errors. 0.
int sysm_radius_pam_files_remove();

// How many files the last refresh wrote (benchmarks).
uint32_t sysm_radius_files_written_last();
