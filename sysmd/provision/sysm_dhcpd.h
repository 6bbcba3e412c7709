// Module: the DHCP server module: pools with their options, fixed addresses, the on/off switch
// (record: sysm_dhcpd.cpp; commands, shows and the pool-mode writer: sysm_dhcpd_cli.cpp), the
// dhcpd configuration file with its test and dhcpd's restart (pal_dhcpd_conf.cpp), and the lease
// listing (pal_dhcpd_leases.cpp). The pal parts are declared here too: the relays, the
// interface hooks and the tests call them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/prefix.h"

struct cli_context;
struct lib_globals;
struct list;

inline constexpr const char *SYSM_DHCPD_CONF_FILE = "/etc/dhcp/dhcpd.conf";
inline constexpr const char *SYSM_DHCPD_TEST_FILE = "/var/tmp/.dhcpd.conf";
inline constexpr const char *SYSM_DHCPD_LEASE_FILE = "/var/lib/dhcp/dhcpd.leases";
inline constexpr const char *SYSM_DHCPD_PROGRAM = "/usr/sbin/dhcpd";
inline constexpr const char *SYSM_DHCPD_INIT_SCRIPT = "/etc/init.d/S80dhcp-server";
inline constexpr uint32_t SYSM_DHCPD_FLAG_LOG = 0x1;
// A restart waits at most this long for the old dhcpd to end, looking every poll interval.
inline constexpr int SYSM_DHCPD_STOP_WAIT_MS = 1000;
inline constexpr int SYSM_DHCPD_STOP_POLL_MS = 100;
// dhcpd's configuration test is waited for at most this long (the command answers on it): a
// loaded switch takes seconds for a valid file, so only a test past this bound counts as failed.
inline constexpr int SYSM_DHCPD_TEST_LIMIT_MS = 30000;
inline constexpr size_t SYSM_DHCPD_OPTION_MAX = 255;  // bytes of option 43/60 data
inline constexpr size_t SYSM_DHCPD_HOSTNAME_MAX = 253;

enum : uint32_t { SYSM_DHCPD_OPT_ASCII = 0, SYSM_DHCPD_OPT_HEX = 1, SYSM_DHCPD_OPT_IP = 2 };

// One "ip dhcp pool WORD".
struct sysm_dhcpd_pool {
    char *name;
    prefix_ipv4 network;  // family 0: not set
    uint8_t mask[4];
    prefix_ipv4 first;
    prefix_ipv4 last;
    list *routes;  // texts
    list *dns;     // texts
    uint32_t lease_default;
    uint32_t lease_max;
    uint32_t opt43_form;
    uint32_t opt60_form;
    uint8_t opt43_len;
    uint8_t opt60_len;
    uint8_t opt43[256];
    uint8_t opt60[256];
    char opt121[19];
};

// One fixed address.
struct sysm_dhcpd_host {
    char *name;
    uint8_t mac[6];
    uint8_t addr[4];
};

// The server record (module-data slot 10).
struct sysm_dhcpd_server {
    list *pools;
    list *hosts;
    uint32_t flags;
    uint32_t enabled;
};

int sysm_dhcpd_init();
int sysm_dhcpd_shutdown();
// The record, or NULL before init.
sysm_dhcpd_server *sysm_dhcpd_get();
// Whether "ip dhcp-server enable" is in force (the other DHCP roles refuse while it is).
bool sysm_dhcpd_enabled();

// The whole configuration text of the server record.
std::string sysm_dhcpd_conf_text(const sysm_dhcpd_server *s);
// Writes it to path (an absolute system path) through a temporary and a rename: 0, or the
// atomic writer's code (nothing written).
int sysm_dhcpd_conf_write(const char *path);
// One option's data as written in the file: ascii "\"text\"", hex and ip as "%.2x" joined by ':'.
std::string sysm_dhcpd_option_write(uint32_t form, const uint8_t *data, uint8_t length);
// Writes the test copy and runs dhcpd's test on it: 0 when dhcpd accepts it (exit status 0)
// within the test limit; -1 when it refuses, or is still running then (killed).
int sysm_dhcpd_conf_test();
// Another test limit than SYSM_DHCPD_TEST_LIMIT_MS (tests); 0 or less restores it.
void sysm_dhcpd_test_limit_set(int ms);
// Rewrites the configuration and restarts dhcpd when the server is enabled: 0; -1 when the test
// (with test set) failed; -2 when dhcpd could not be started. The stop of the old dhcpd and the
// start run on the event loop after this returns (a late start failure is logged).
int sysm_dhcpd_restart(int test);
// The same two through the background runner, for a command whose answer waits: done gets the
// result from the event loop (never before the call returns, once a test runs); the test has
// the same limit as in place.
void sysm_dhcpd_conf_test_submit(std::function<void(int rc)> done);
void sysm_dhcpd_restart_submit(int test, std::function<void(int rc)> done);
// While held (calls nest), a restart without a test is kept and runs once at the last release:
// a command whose test runs in the background holds it, so an address change waits for the
// command as it did while the command held the loop.
void sysm_dhcpd_restart_hold(bool on);
// Whether a restart sequence is still running; its cancel (disable, shutdown).
bool sysm_dhcpd_restart_busy();
void sysm_dhcpd_restart_cancel();
// Cancels a restart in progress and runs the init script with "stop" on the event loop; with
// log_failure a non-zero status is logged ("Error stop dhcpd-server").
void sysm_dhcpd_stop(bool log_failure);
// The same stop in place, bounded as a program of a job (module shutdown), its failure logged.
void sysm_dhcpd_stop_in_place();
// Ends the restart, the stop and the tests still running (the daemon's teardown).
void sysm_dhcpd_jobs_cancel();
// Log lines of the module, written while the record's flags bit 0 is set.
void sysm_dhcpd_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Installs the module's commands (sysm_dhcpd_init).
void sysm_dhcpd_cli_init(lib_globals *g);
// Frees a fixed address (the host list's free callback).
void sysm_dhcpd_host_free(void *p);
// Frees a pool with its texts and lists.
void sysm_dhcpd_pool_free(sysm_dhcpd_pool *p);
// Sends interface-daemon message 385 (1 on, 0 off) when the connection is up: 0 or -1.
int sysm_ifmd_send_dhcp_server_enable(uint8_t on);

// One lease of the lease file.
struct sysm_dhcpd_lease {
    uint8_t addr[4];
    uint8_t mac[6];
    bool active;
    bool has_start, has_end;
    struct tm start, end;  // as written in the comment (local time)
    time_t end_time;       // the end as local time; 0 when not given
};
// Lines of a lease file that could not be read: addresses, MACs, dates.
struct sysm_dhcpd_lease_faults {
    int addr, mac, date;
};
// Reads the lease file's text as dhcpd writes it: per address only the record that ends latest
// and has not ended by now, in the order of the file. O(n log n) in the records.
std::vector<sysm_dhcpd_lease> sysm_dhcpd_leases_parse(std::string_view text, time_t now,
                                                      sysm_dhcpd_lease_faults *faults = nullptr);
// One line of the binding table, and the whole table of leases (the header when any lease is
// kept, one line per active lease).
std::string sysm_dhcpd_lease_line(const sysm_dhcpd_lease &l);
std::string sysm_dhcpd_leases_text(const std::vector<sysm_dhcpd_lease> &leases);
// "show ip dhcp binding".
int sysm_dhcpd_leases_show(cli_context *ctx);

// The CLI_MODE_DHCPD_POOL running-configuration writer.
int sysm_dhcpd_config_write(cli_context *ctx);
