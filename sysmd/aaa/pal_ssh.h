// Module: the SSH server's files and programs: the sshd_config rewrites, sshd's stop, start and
// host-key generation as job steps, the host-key files, user key pairs, a user's authorized keys
// from the flash, and the reads of the key shows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// "clear ssh hosts": the known_hosts file under the home of user (a passwd name) removed.
void pal_ssh_known_hosts_remove(const char *user);

// Authorized keys of a listed user from a file under the flash. 0 or a code (printed by the
// command handlers).
int sysm_ssh_user_pubkey_add(const char *user, const char *file);
int sysm_ssh_user_pubkey_remove(const char *user, const char *file);

// The host RSA key's fingerprint text " bitcount: %s fingerprint: %s\n" from ssh-keygen's
// output, which is written to ssh_host_rsa_key_fingerprint, as a step of job (ssh-keygen runs
// through the job, bounded by its queue's step limit): next gets 0 and the line, or
// PAL_FILE_OPEN_ERROR (PAL_FILE_SEEK_ERROR: no fingerprint in it).
void dist_ssh_show_rsa_fingerprint_job(
    sysm_job *job, std::function<void(sysm_job *job, int rc, const std::string &line)> next);

// The key commands' work. The files of each host-key type in set (SSH_KEY_* bits),
// RSA first, or of the DSA type; a failure other than a missing file sets *failed.
void pal_ssh_host_key_remove(uint8_t set, bool *failed);
void pal_ssh_dsa_host_key_remove(bool *failed);
// "ssh key"'s work as job steps: the pair of type bit removed, then made by ssh-keygen (bits 0:
// its default length), and the record's host-key bits read again. next gets 0, or RESULT_ERROR
// when ssh-keygen failed.
void pal_ssh_host_key_make(sysm_job *job, uint8_t bit, int bits, sysm_ssh_rc_fn next);

// A user whose keys the commands may touch: root, or an account of the list with a passwd entry.
struct pal_ssh_key_user {
    std::string name;
    std::string home;  // resolved
    uid_t uid = 0;
    gid_t gid = 0;
};
// 0 and *u filled; a name-rule code; or 1 when the name is not eligible.
int pal_ssh_key_user_get(const char *name, pal_ssh_key_user *u);
// Whether the user's .ssh folder holds both files of the RSA pair.
bool pal_ssh_user_rsa_pair_present(const pal_ssh_key_user &u);
// The "keypair" commands' work as job steps: the user's RSA pair made again by ssh-keygen (bits
// 0: its default length, else the length's own operation), the folder and both files given to
// the user. next gets 0 or RESULT_ERROR.
void pal_ssh_user_key_generate(sysm_job *job, const pal_ssh_key_user &u, int bits,
                               sysm_ssh_rc_fn next);
void pal_ssh_user_rsa_with_length_key_generate(sysm_job *job, const pal_ssh_key_user &u, int bits,
                                               sysm_ssh_rc_fn next);

// A folder descriptor that the steps of a key show share (-1 when it did not open); closed with
// the last of them.
struct pal_ssh_dir_handle {
    int fd;
    explicit pal_ssh_dir_handle(int f) : fd(f) {}
    pal_ssh_dir_handle(const pal_ssh_dir_handle &) = delete;
    pal_ssh_dir_handle &operator=(const pal_ssh_dir_handle &) = delete;
    ~pal_ssh_dir_handle();
};
using pal_ssh_dir_ref = std::shared_ptr<pal_ssh_dir_handle>;
// The folders the key shows read, *path set to the path given to ssh-keygen: the host keys', and
// a user's .ssh (not made when missing).
pal_ssh_dir_ref pal_ssh_host_key_dir(std::string *path);
pal_ssh_dir_ref pal_ssh_user_key_dir(const pal_ssh_key_user &u, std::string *path);
// The pairs a key show reads: the host's RSA and ECDSA pairs, a user's RSA and ECDSA pairs.
enum class pal_ssh_key_pair : uint8_t { host_rsa, host_ecdsa, user_rsa, user_ecdsa };
// Whether the folder opened and holds the pair's public key file.
bool pal_ssh_key_pair_present(const pal_ssh_dir_handle &dir, pal_ssh_key_pair pair);
using pal_ssh_key_read_fn = std::function<void(
    sysm_job *job, int rc, const std::vector<std::string> &keys, const std::string &fingerprint)>;
// One pair read as steps of job: the key of every line of its public key file, then its
// fingerprint line (" bitcount: %s fingerprint: %s\n", ssh-keygen's output written beside the
// pair). next gets 0, the keys and the line; or the failed read's code (PAL_FILE_OPEN_ERROR or
// PAL_FILE_SEEK_ERROR, its debug line logged), ssh-keygen not run when the keys were not read.
void pal_ssh_key_pair_read(sysm_job *job, const pal_ssh_dir_ref &dir, const std::string &dir_path,
                           pal_ssh_key_pair pair, pal_ssh_key_read_fn next);
// The two reads of each pair, which pal_ssh_key_pair_read makes: the key words of its public key
// file in dirfd (0, or the failed read's code), and its fingerprint line as a step of job (next
// as above), each failure's debug line logged.
using pal_ssh_fingerprint_fn = std::function<void(sysm_job *job, int rc, const std::string &line)>;
using pal_ssh_key_words_fn = int (*)(int dirfd, std::vector<std::string> *keys);
using pal_ssh_fingerprint_step_fn = void (*)(sysm_job *job, const pal_ssh_dir_ref &dir,
                                             const std::string &dir_path,
                                             pal_ssh_fingerprint_fn next);
extern const pal_ssh_key_words_fn dist_ssh_show_rsa_key;
extern const pal_ssh_key_words_fn dist_ssh_show_ecdsa_key;
extern const pal_ssh_key_words_fn dist_ssh_show_user_rsa_key;
extern const pal_ssh_key_words_fn dist_ssh_show_user_ecdsa_key;
extern const pal_ssh_fingerprint_step_fn dist_ssh_show_rsa_fingerprint;
extern const pal_ssh_fingerprint_step_fn dist_ssh_show_ecdsa_fingerprint;
extern const pal_ssh_fingerprint_step_fn dist_ssh_show_user_rsa_fingerprint;
extern const pal_ssh_fingerprint_step_fn dist_ssh_show_user_ecdsa_fingerprint;
