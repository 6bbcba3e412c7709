// Module: snmpd's and snmptrapd's files and processes from the SNMP agent record: snmpd.conf,
// snmptrapd.conf, the lines of snmpd's persistent file, the engine ID, and the start and stop
// of both daemons. Each call queues its steps on the SNMP job being built (pal_snmp_job.h),
// so they run in order after the steps already queued; the texts are built by pure functions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct lib_globals;
struct sysm_snmp_agent;
struct sysm_snmp_user;

inline constexpr const char *PAL_SNMPD_CONF = "/etc/snmp/snmpd.conf";
inline constexpr const char *PAL_SNMPTRAPD_CONF = "/etc/snmp/snmptrapd.conf";
inline constexpr const char *PAL_SNMP_PERSISTENT = "/var/lib/snmp/snmpd.conf";
inline constexpr const char *PAL_SNMPD = "/usr/sbin/snmpd";
inline constexpr const char *PAL_SNMPTRAPD = "/usr/sbin/snmptrapd";
inline constexpr const char *PAL_SNMPTRAPD_PIDFILE = "/var/run/snmptrapd.pid";
inline constexpr const char *PAL_SNMP_CPU_MAC = "/sys/rtk_hw_info/cpu_mac";

// The texts.
std::string pal_snmp_conf_text(sysm_snmp_agent *a);  // builds the engine ID on the way
std::string pal_snmp_trapd_conf_text(const sysm_snmp_agent *a);
// The persistent-file line of a user (with its line end).
std::string pal_snmp_usm_user_line(const sysm_snmp_user &u);
// The persistent file without the lines of user name: usmUser lines naming it bare, quoted or
// in 0x-hex, and createUser lines naming it.
std::string pal_snmp_usm_user_strip(const std::string &file, const std::string &name);
// The snmpd start line (UDP, or TCP as well) and the snmptrapd one for a port.
std::vector<std::string> pal_snmpd_start_argv(bool tcp);
std::vector<std::string> pal_snmptrapd_start_argv(int port);
// The argument that names an snmptrapd instance's port ("udp:PORT").
std::string pal_snmptrapd_port_arg(int port);
// The stop of program (PAL_SNMPD or PAL_SNMPTRAPD) by start-stop-daemon: one that does not run
// stops without a failure.
std::vector<std::string> pal_snmp_stop_argv(const char *program);

// Queued steps. "pidof" of program's name and, while one runs, its stop right after it; on_stop
// maps the stop's status (NULL: ignored).
void pal_snmp_stop_running_steps(const char *program,
                                 std::function<int(int status)> on_stop = nullptr);
// The refresh writes snmpd.conf (when its text changed), starts one snmptrapd
// per host port not yet served (and stops those no host uses any more), and restarts snmpd: a
// failed start ends the job with PAL_SYSTEM_CALL_FAIL_ERROR.
void pal_snmp_refresh_now_steps(sysm_snmp_agent *a);
// snmpd.conf written (when its text changed) from the record as it is when the step runs.
void pal_snmp_conf_steps();
// The refresh that the changes of a burst share (sysm_snmp_job_want_refresh): after the job's
// steps, once for the burst.
void pal_snmp_refresh_steps(sysm_snmp_agent *a);
// The shared refresh requested outside a command (start-up configuration read): 0.
int pal_snmp_refresh_config(lib_globals *g);
// snmptrapd.conf written (when its text changed), then the shared refresh restarts snmpd.
void pal_snmp_trapd_refresh_config(sysm_snmp_agent *a);
// Stops snmpd before a change of its persistent file, which snmpd rewrites when it exits: unless
// snmpd stayed down since an earlier such stop, so a burst of user lines stops it once and the
// shared refresh after the burst starts it. A failed stop ends the job with
// PAL_SYSTEM_CALL_FAIL_ERROR after on_error ran.
void pal_snmp_persistent_stop_steps(std::function<void()> on_error = nullptr);
// The job runner is about to run a program step: a start of snmpd ends that stop's hold.
void pal_snmp_program_step(const std::vector<std::string> &argv);
// Appends the user's line (with apply: snmpd stopped before it, as above, started again by the
// shared refresh).
// on_error runs when a step of it fails (the job ends with that step's code after it).
void pal_snmp_usm_user_add(const sysm_snmp_user &u, int apply,
                           std::function<void()> on_error = nullptr);
// Removes the user's lines (as a step: after the steps queued before). A file that cannot be
// read whole is left as it is: PAL_FILE_OPEN_ERROR. on_error runs when the step fails.
void pal_snmp_usm_user_remove(const std::string &name, std::function<void()> on_error = nullptr);
// How the removal reads the persistent file: read(2) (tests put a failing read here).
extern ssize_t (*pal_snmp_persistent_read)(int fd, void *buf, size_t count);
// Empties snmpd.conf, stops snmpd and every snmptrapd; a failed stop ends the job with
// fail_code (PAL_SYSTEM_CALL_FAIL_ERROR by default) after both stops were tried.
void pal_snmp_agent_stop(int fail_code = -1926);
// Restarts snmpd with the UDP line: stop when running, start (failure: PAL_SYSTEM_CALL_FAIL_ERROR).
void pal_snmp_start_steps(bool stop_first, int fail_code);
// The engine ID from the CPU MAC file into a->engine_id: 0, or RESULT_ERROR.
int pal_snmp_engine_id_build(sysm_snmp_agent *a);

// The ports of the snmptrapd instances started, for tests.
const std::set<int> &pal_snmptrapd_instances();
void pal_snmptrapd_instances_forget();
