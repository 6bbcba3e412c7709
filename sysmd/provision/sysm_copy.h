// Module: copy and upgrade: the copy lock shared with transfer children, the two copy jobs (the
// SNMP copy objects and the save of the running configuration) with their status pages, and small
// text helpers; the transfer child and its engine over curl and cp and the ZTP download step are
// pal_copy.h's, the commands sysm_copy_cli.cpp's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sysmd/sysm_copy_job.h"

struct cli_context;
struct lib_globals;

inline constexpr const char *SYSM_RUNNING_CONFIG = "running-config";
inline constexpr const char *SYSM_STARTUP_CONFIG = "startup-config";
inline constexpr const char *SYSM_BOOTROM_DEST = "bootrom";
inline constexpr const char *SYSM_RUNNING_CONF_TEMP = "running-conf.temp";
inline constexpr const char *SYSM_STARTUP_CONF = "startup.conf";
inline constexpr const char *SYSM_BOOTFILE_FILE = "/sys/rtk_hw_info/bootfile";
inline constexpr const char *SYSM_SYS_SOCKET = "/tmp/.sysm_sys";
inline constexpr const char *SYSM_CFGM_SYS_SOCKET = "/tmp/.cfgm_sys";
inline constexpr uint8_t CFGM_SYS_SAVE_REQUEST = 1;
inline constexpr uint8_t CFGM_SYS_SAVE_DONE = 2;

// SNMP error statuses of the object writes.
enum : int {
    SYSM_SNMP_NO_ERROR = 0,
    SYSM_SNMP_GEN_ERR = 5,
    SYSM_SNMP_WRONG_TYPE = 7,
    SYSM_SNMP_WRONG_LENGTH = 8,
    SYSM_SNMP_WRONG_VALUE = 10,
};
inline constexpr uint8_t SYSM_SNMP_TYPE_INTEGER = 2;
inline constexpr uint8_t SYSM_SNMP_TYPE_OCTET_STRING = 4;

// The two jobs: the SNMP copy objects' and the save of the running configuration (preset to
// running-config -> startup-config, local, upload).
extern sysm_copy_request sysm_copy_snmp_job;
extern sysm_copy_request sysm_copy_save_job;
// A job's status as the MIB reads it: 0 when its page is missing.
uint32_t sysm_copy_status_get(const sysm_copy_request *job);
// Writes a job's status word (nothing when its page is missing).
void sysm_copy_status_set(sysm_copy_request *job, uint32_t v);

// Settings: how long the save request waits for the configuration daemon (ms, 30 s), and
// whether curl accepts any server certificate ("-k", on).
extern int sysm_copy_save_timeout_ms;
extern bool sysm_copy_curl_insecure;

// Start-up: the status pages (initial 4) and the save job's presets. 0, or -1 when a page could
// not be made (that job's status-missing flag is set).
int sysm_copy_requests_init(lib_globals *g);

// take 1: RESULT_ERROR when held, else takes it; any other value releases it. RESULT_ERROR
// without the daemon master or its lock page.
int sysm_copy_lock_set(int take);
// Whether the lock is held.
bool sysm_copy_lock_held();

// Write handler of the copy objects 1-7 of the SNMP job: value is the OCTET STRING's bytes
// (type 4, value_len of them) or a host-order int32 (type 2, value_len 4). An SNMP error status.
int sysm_copy_object_set(uint32_t object, const uint8_t *value, size_t value_len, uint8_t type);
// 0 when every character is a letter, a digit or one of extra; RESULT_ERROR otherwise or for
// NULL.
int sysm_text_chars_valid(const char *text, const char *extra);

// curl's configuration line for credentials: user = "X" with quotes and backslashes escaped.
// False (and *out empty) when the credentials hold a control character: a line break would
// start a second curl directive.
bool sysm_curl_user_line(std::string_view credentials, std::string *out);

// The remote-management module (id 17): "clear copy-status" and "verify firmware FILE".
int sysm_remote_mgmt_init();
int sysm_remote_mgmt_shutdown();
// The commands (sysm_copy_cli.cpp): installs "clear copy-status" and "verify firmware FILE".
void sysm_copy_cli_init(lib_globals *g);
int sysm_clear_copy_status_cmd(cli_context *ctx, int argc, char **argv);
int sysm_netload_busy(cli_context *ctx, int argc, char **argv);
