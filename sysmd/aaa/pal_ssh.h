// Module: the SSH server's files and programs: the sshd_config rewrites, sshd's stop, start and
// host-key generation as job steps, the host-key files, user key pairs, a user's authorized keys
// from the flash, and the key shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct cli_context;
struct sysm_job;
struct sysm_ssh_server;

inline constexpr const char *SSH_CONFIG_FILE = "/etc/ssh/sshd_config";
inline constexpr const char *SSH_KEYS_DIR = "/etc/ssh/ssh_keys";
inline constexpr const char *SSH_SSHD_PATH = "/usr/sbin/sshd";
inline constexpr const char *SSH_FLASH_DIR = "/mnt/flash";
inline constexpr int SSH_STOP_WAIT_MS = 5000;  // for sshd to be gone after a stop
inline constexpr int SSH_STOP_POLL_MS = 100;

// The key pairs (SSH_KEY_* bits) whose private and public files both open for reading.
uint8_t sysm_ssh_host_keys_present();
// The private key path of a host-key type (one bit), resolved; "" for another value.
std::string sysm_ssh_host_key_path(uint8_t bit);

// sshd_config rewrites by whole lines (temporary renamed over the file).
// Port: lines whose first word is "Port" or "#Port" become " Port  P "; MaxAuthTries: lines whose
// first word is "MaxAuthTries" or "#MaxAuthTries" become "MaxAuthTries N". Without such a line
// the line goes before the first "Match" line, else at the end. Pure text functions, then the
// file ones (0, PAL_FILE_OPEN_ERROR, or the atomic writer's code).
std::string ssh_config_set_port(const std::string &text, uint16_t port);
std::string ssh_config_set_max_auth_tries(const std::string &text, int tries);
int dist_ssh_server_set_port(uint16_t port);
int pal_ssh_server_refresh(const sysm_ssh_server *rec);

// sshd control as job steps; next gets the step's result code.
using sysm_ssh_rc_fn = std::function<void(sysm_job *job, int rc)>;
// start-stop-daemon --stop, "pkill sshd" when sessions are not kept, then the wait for sshd to
// be gone. next gets 0 or RESULT_ERROR (the stop's status).
void pal_ssh_server_stop(sysm_job *job, bool keep_sessions, sysm_ssh_rc_fn next);
// Enabling: host keys made when none, then sshd started. next gets 0,
// SYSM_SSH_SERVICE_ALREADY_RUNNING_ERROR, SYSM_SSH_SERVER_KEY_NOT_PRESENT_ERROR or
// SYSM_SSH_SERVICE_ERROR (the state back to disabled).
void sysm_ssh_server_key_init(sysm_job *job, sysm_ssh_rc_fn next);

// Whether the operator shell pid is logged in through SSH (its /proc environ).
bool sysm_ssh_shell_is_ssh(uint32_t shell_pid);

// Authorized keys of a listed user from a file under the flash. 0 or a code (printed by the
// command handlers).
int sysm_ssh_user_pubkey_add(const char *user, const char *file);
int sysm_ssh_user_pubkey_remove(const char *user, const char *file);

// The key shows: jobs of sysm_jobs_shared (ssh-keygen makes each fingerprint), the answer
// deferred (in place when ctx cannot answer later).
int sysm_ssh_show_host_keys(cli_context *ctx);
int sysm_ssh_show_user_keys(cli_context *ctx, const char *user);
// The host RSA key's fingerprint text " bitcount: %s fingerprint: %s\n" from ssh-keygen's
// output, which is written to ssh_host_rsa_key_fingerprint; ssh-keygen runs in place, bounded by
// the queue's step limit. 0 or PAL_FILE_OPEN_ERROR (PAL_FILE_SEEK_ERROR: no fingerprint in it).
int dist_ssh_show_rsa_fingerprint(std::string *line);

// The key commands' work. The files of each host-key type in set (SSH_KEY_* bits),
// RSA first, or of the DSA type; a failure other than a missing file sets *failed.
void pal_ssh_host_key_remove(uint8_t set, bool *failed);
void pal_ssh_dsa_host_key_remove(bool *failed);
// "ssh key": the host key pair of type bit (length in bits as text or NULL, force replaces a
// present pair) made by ssh-keygen in a job answering ctx. The handler's result.
int sysm_ssh_host_key_generate(cli_context *ctx, uint8_t bit, const char *length, bool force);
// The "keypair" commands: checks, then the pair made in the background (ssh-keygen, the owner
// given to the user). The handler's result.
int pal_ssh_user_key_generate(cli_context *ctx, const char *name, const char *type,
                              const char *length, bool force);
int pal_ssh_user_rsa_with_length_key_generate(cli_context *ctx, const char *name,
                                              const char *length, bool force);
