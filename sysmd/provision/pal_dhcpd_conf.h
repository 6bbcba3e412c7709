// Module: dhcpd's configuration file written from the server record, its test by dhcpd itself
// (in place, or as a job for a command whose answer waits), and dhcpd's restart and stop as jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct sysm_dhcpd_server;

inline constexpr const char *SYSM_DHCPD_CONF_FILE = "/etc/dhcp/dhcpd.conf";
inline constexpr const char *SYSM_DHCPD_TEST_FILE = "/var/tmp/.dhcpd.conf";
inline constexpr const char *SYSM_DHCPD_LEASE_FILE = "/var/lib/dhcp/dhcpd.leases";
inline constexpr const char *SYSM_DHCPD_PROGRAM = "/usr/sbin/dhcpd";
inline constexpr const char *SYSM_DHCPD_INIT_SCRIPT = "/etc/init.d/S80dhcp-server";
// A restart waits at most this long for the old dhcpd to end, looking every poll interval.
inline constexpr int SYSM_DHCPD_STOP_WAIT_MS = 1000;
inline constexpr int SYSM_DHCPD_STOP_POLL_MS = 100;
// dhcpd's configuration test is waited for at most this long (the command answers on it): a
// loaded switch takes seconds for a valid file, so only a test past this bound counts as failed.
inline constexpr int SYSM_DHCPD_TEST_LIMIT_MS = 30000;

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
