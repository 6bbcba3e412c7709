// Module: the DHCP client of the management interface and zero-touch provisioning (ZTP): the module
// record (slot 13) with the two bytes shared with the ZTP child, the lease results of
// message-server type 0, the provisioning child's start, its end and the retry, the file-list
// and URL parsers of the DHCP options (sysm_ztp_parse.cpp), the commands and the configuration
// line (sysm_dhcpc_cli.cpp); udhcpc and the child's work are in pal_dhcpc.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/ifmd/ifmd_msg.h"

struct cli_context;
struct interface;
struct lib_globals;
struct sysm_job;
struct sysm_job_queue;
struct thread;
struct ifmd_conn;
struct sysm_msg_header;
struct sysm_serv_conn;

inline constexpr const char *SYSM_UDHCPC_PATH = "/sbin/udhcpc";
inline constexpr uint32_t SYSM_IF_DHCP_FLAG = 0x10000;  // interface flag: addressed by DHCP
inline constexpr const char *SYSM_DHCPC_VENDOR = "ORVEKNET";
inline constexpr size_t SYSM_DHCPC_VENDOR_MAX = 64;  // expansions of 64 or more are refused
inline constexpr int32_t SYSM_ZTP_RETRY_SECONDS = 600;
inline constexpr const char *SYSM_ZTP_IF = "vlan0.1";
inline constexpr uint8_t SYSM_DHCPC_STATE_FAILED = 1;
inline constexpr uint8_t SYSM_DHCPC_STATE_BOUND = 2;
inline constexpr uint8_t SYSM_DHCPC_STATE_RESET = 4;
inline constexpr size_t SYSM_ZTP_FILES_MAX = 100;  // file lists of 100 characters or more fail
inline constexpr size_t SYSM_ZTP_SERVER_MAX = 15;  // characters of a server text
inline constexpr size_t SYSM_ZTP_CREDENTIALS_MAX = 255;
// Option 125 of a provisioning server: enterprise 38273 or 61183, data length 3, data 01 01 01.
inline constexpr const char *SYSM_ZTP_OPTION125_A = "0000958103010101";
inline constexpr const char *SYSM_ZTP_OPTION125_B = "0000eeff03010101";

struct sysm_dhcpc {
    interface *ifp;  // NULL when the client is configured nowhere
    uint32_t running;
    char vendor_id[SYSM_DHCPC_VENDOR_MAX];     // the operator's template
    char vendor_class[SYSM_DHCPC_VENDOR_MAX];  // option 60 as sent
    uint32_t default_id;
    uint8_t address[4];
    uint32_t prefix_len;
    uint8_t gateway[4];
    uint8_t state;
    uint32_t server_recognised;
    volatile uint8_t *ztp_active;  // shared with the ZTP child
    uint8_t download_running;
    volatile uint8_t *ztp_stop;  // shared with the ZTP child
    thread *t_retry;
    char credentials[SYSM_ZTP_CREDENTIALS_MAX + 1];
    char scheme[10];
    char server[SYSM_ZTP_SERVER_MAX + 1];
    char directory[100];
    char firmware[128];
    char bootrom[128];
    char config[128];
    pid_t udhcpc_pid;  // the background client, 0 when none
    pid_t ztp_child;   // the provisioning child (leads its own process group), 0 when none
};

// The record of slot 13, or NULL.
sysm_dhcpc *sysm_dhcpc_get();
// Whether the client is configured on an interface (the other DHCP roles refuse then).
bool sysm_dhcpc_configured();
// Whether ZTP runs (the ZTP-active byte).
bool sysm_ztp_running();

int sysm_dhcpc_init();
int sysm_dhcpc_shutdown();
// Installs the module's commands (sysm_dhcpc_init).
void sysm_dhcpc_cli_init(lib_globals *g);
// An address as dotted-quad text.
std::string sysm_dhcpc_dotted(const uint8_t a[4]);
// Prints the text of code ("%% %s\n"); 1 after printing, 0 for code 0.
int sysm_dhcpc_error_print(cli_context *ctx, int code);

// Configures the client on ifp (ztp: with ZTP) as a step of job: the ZTP-active byte set, udhcpc
// started when ifp runs (else the interface daemon asks for the start later), then the interface
// remembered and flagged, the interface daemon told and a ZTP start logged; done gets 0, or
// SYSM_API_ERR_DHCPC_START_FAIL after everything was undone.
void sysm_dhcpc_configure(sysm_job *job, interface *ifp, int ztp,
                          std::function<void(sysm_job *job, int code)> done);
// Sets the vendor class from tmpl (NULL: the default) as a step of job and restarts a running
// client with it; done gets 0 or the failure's code.
void sysm_dhcpc_vendor_id_set(sysm_job *job, const char *tmpl,
                              std::function<void(sysm_job *job, int code)> done);
// The client's configurations, starts and stops, and ZTP's stops, one at a time and apart from the
// other modules' jobs, so a stop starts as soon as the work before it on this queue ended (the ZTP
// child reads the stop mark it sets).
extern sysm_job_queue sysm_dhcpc_jobs;
// Stops ZTP and the client: the lease's default route removed, the client stopped, the interface
// daemon told. The job form runs the route's removal through the job (sysmd/sysm_job.h, in the
// background unless the job runs in place) and gives done the code.
void sysm_ztp_stop_job(sysm_job *job, std::function<void(sysm_job *job, int code)> done);
// The same while ZTP runs when the step starts; else done gets 0 at once.
void sysm_ztp_stop_running_job(sysm_job *job, std::function<void(sysm_job *job, int code)> done);
// The stop as a job of the daemon's own on sysm_dhcpc_jobs (in place without a loop), behind the
// stops asked for before; then after (may be empty). running_only: as sysm_ztp_stop_running_job.
void sysm_ztp_stop(bool running_only = false, std::function<void()> after = nullptr);
// After a failed provisioning: plain DHCP on "vlan0.1" when the server was recognised, else a
// 600-second retry of ZTP.
void sysm_ztp_after_failure();
int sysm_ztp_retry(thread *t);
// The daemon's SIGHUP while a ZTP child lives (run from the loop); and the reaping of a
// background child: the ZTP child ends ZTP's download the same way, udhcpc is forgotten.
void sysm_ztp_sighup();
void sysm_dhcpc_child_reaped(pid_t pid);

// The file list "a.conf:b.rom:c.bix" into the record's three names. 0, or RESULT_ERROR.
int sysm_ztp_files_parse(sysm_dhcpc *d, const char *text);
// The provisioning URL into scheme, server and credentials (server_known: the lease named a
// TFTP server, already in d->server). 0, or RESULT_ERROR.
int sysm_ztp_url_parse(sysm_dhcpc *d, const char *text, bool server_known);

// Message-server type 0 and type 2; interface-daemon message 397.
int sysm_serv_recv_dhcp_client_info(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_ztp_stop_by_user(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_ifmd_recv_dhcp_client_ctrl(ifmd_msg_header *h, ifmd_conn *c, void *msg);

int sysm_dhcpc_show(cli_context *ctx, int argc, char **argv);
int sysm_dhcpc_vendor_id_set_cmd(cli_context *ctx, int argc, char **argv);
int sysm_dhcpc_vendor_id_unset_cmd(cli_context *ctx, int argc, char **argv);
int sysm_dhcpc_enable_cmd(cli_context *ctx, int argc, char **argv);
int sysm_dhcpc_disable_cmd(cli_context *ctx, int argc, char **argv);
int sysm_ztp_start_cmd(cli_context *ctx, int argc, char **argv);
int sysm_ztp_stop_cmd(cli_context *ctx, int argc, char **argv);
// Block 11 of the running configuration: the vendor identifier when not the default.
int sysm_dhcpc_config_write(cli_context *ctx);
