// SSH files and programs: sshd_config rewrites by whole lines, host-key presence, the test whether
// an operator shell came in through SSH, and sshd's stop, start and host-key generation as job
// steps; host key generation and removal, user key pairs, a user's authorized keys from the flash,
// and the reads of the key shows. Files under users' homes are reached through folder descriptors
// opened without following links, and written as temporaries renamed into place.
#include "sysmd/aaa/pal_ssh.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/runner.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/pal_passwd.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// The lowest bit of the server record's debug value switches on the debug lines of the config
// rewrites; without a record they stay off.
bool debugging()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr && (s->debug & 1) != 0;
}

// Gives the text between the leading blanks and the next blank or line end, as a view into the
// caller's line that must not outlive it. " Port  22 \n" gives "Port" and "#Port 22" gives
// "#Port", while "# Port 22" gives just "#". A blank line gives an empty word.
std::string_view first_word(std::string_view line)
{
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = line.find_first_of(" \t\r\n", b);
    return line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

// Replaces every line whose first word is one of the two names by replacement (with its
// newline); without one, replacement goes before the first Match line, else at the end.
std::string replace_setting(const std::string &text, std::string_view name,
                            std::string_view commented, const std::string &replacement)
{
    std::string out;
    bool replaced = false;
    // An offset into out, not into text, because the insertion is made in out. npos means that no
    // Match line has been seen.
    size_t match_at = std::string::npos;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string_view line(text.data() + pos, end - pos);
        std::string_view word = first_word(line);
        // Each matching line is replaced, so a file with both "#Port 22" and "Port 2022" ends up
        // with the new line twice. The comparison is exact, including case.
        if (word == name || word == commented) {
            out += replacement;
            replaced = true;
        } else {
            // The first Match line alone is remembered. In sshd_config a setting below a Match
            // line belongs to that block, so a global setting has to go above it.
            if (match_at == std::string::npos && word == "Match") match_at = out.size();
            out.append(line);
            // A last line without a newline gets one here; otherwise a replacement appended
            // afterwards would run on in the same line.
            if (nl == std::string::npos) out += '\n';
        }
        pos = end;
    }
    if (!replaced) {
        if (match_at != std::string::npos)
            out.insert(match_at, replacement);
        else
            out += replacement;
    }
    return out;
}

// Reads sshd_config whole; 0 or PAL_FILE_OPEN_ERROR.
int config_read(std::string *text, mode_t *mode)
{
    return pal_file_read_regular(SSH_CONFIG_FILE, text, mode) == 0 ? 0 : PAL_FILE_OPEN_ERROR;
}

}  // namespace

// Works on text alone and leaves reading and writing to dist_ssh_server_set_port. The leading
// blank in the new line does no harm to later calls, since first_word skips it and finds "Port"
// again. The longest result, for 65535, is 14 characters and fits the buffer.
std::string ssh_config_set_port(const std::string &text, uint16_t port)
{
    char line[32];
    snprintf(line, sizeof line, " Port  %d \n", port);
    return replace_setting(text, "Port", "#Port", line);
}

// Replaces a set or a commented-out MaxAuthTries line, or adds one by the rules of
// replace_setting. Even the longest negative int fits in the 32 bytes.
std::string ssh_config_set_max_auth_tries(const std::string &text, int tries)
{
    char line[32];
    snprintf(line, sizeof line, "MaxAuthTries %d\n", tries);
    return replace_setting(text, "MaxAuthTries", "#MaxAuthTries", line);
}

// Read, change in memory, write back: a failed read returns its error before anything is written,
// and a failed write is reported as RESULT_ERROR. This changes the file only; nothing here
// restarts sshd or tells it to read the file again.
int dist_ssh_server_set_port(uint16_t port)
{
    std::string text;
    // Handed to the read and then to the write, so that the rewritten file gets the mode the read
    // reported.
    mode_t mode = 0644;
    int rc = config_read(&text, &mode);
    if (rc != 0) {
        if (debugging())
            zlog_error(sysm_lib_globals(), "dist_ssh_server_set_port:failed to open config file");
        return rc;
    }
    text = ssh_config_set_port(text, port);
    if (debugging())
        zlog_info(sysm_lib_globals(),
                  "dist_ssh_server_set_port:ssh server enabled tcp port in services file");
    rc = pal_sysroot_file_write_if_changed(SSH_CONFIG_FILE, text.data(), text.size(), mode);
    if (rc != 0) {
        if (debugging())
            zlog_error(sysm_lib_globals(),
                       "dist_ssh_server_set_port:ssh service config file operation failed");
        return RESULT_ERROR;
    }
    if (debugging())
        zlog_info(sysm_lib_globals(),
                  "dist_ssh_server_set_port:ssh service config file operation successful\n");
    return 0;
}

// Carries the record's login_attempts over to sshd_config. It shares the read, replace and write
// steps with dist_ssh_server_set_port, so the two settings can be changed in either order without
// losing each other.
int pal_ssh_server_refresh(const sysm_ssh_server *rec)
{
    std::string text;
    mode_t mode = 0644;
    int rc = config_read(&text, &mode);
    if (rc != 0) {
        if (debugging())
            zlog_error(sysm_lib_globals(),
                       "pal_ssh_server_refresh: failed to to open ssh server config file\n");
        return rc;
    }
    // The file gets one more than the record holds: login_attempts 3 is written as "MaxAuthTries
    // 4".
    text = ssh_config_set_max_auth_tries(text, rec->login_attempts + 1);
    if (pal_sysroot_file_write_if_changed(SSH_CONFIG_FILE, text.data(), text.size(), mode) != 0) {
        if (debugging())
            zlog_error(sysm_lib_globals(),
                       "pal_ssh_server_refresh:update ssh config file operation failed");
        return RESULT_ERROR;
    }
    if (debugging())
        zlog_info(sysm_lib_globals(),
                  "pal_ssh_server_refresh:update ssh config file operation successful\n");
    return 0;
}

// Takes exactly one SSH_KEY_* bit; a combined set or an unknown bit gives an empty string. The
// result already has the system root in front, so it must not go through pal_sysroot again. The
// public key and fingerprint names are made from it by adding ".pub" and "_fingerprint".
std::string sysm_ssh_host_key_path(uint8_t bit)
{
    const char *name = bit == SSH_KEY_RSA     ? "ssh_host_rsa_key"
                       : bit == SSH_KEY_DSA   ? "ssh_host_dsa_key"
                       : bit == SSH_KEY_ECDSA ? "ssh_host_ecdsa_key"
                                              : nullptr;
    if (name == nullptr) return "";
    return pal_sysroot(std::string(SSH_KEYS_DIR) + "/" + name);
}

// Looks at the disk on each call instead of using the record's host_key_flags, which are filled
// from this result. A type counts only when both its private and its public file are readable, so
// half a pair is reported as missing.
uint8_t sysm_ssh_host_keys_present()
{
    uint8_t bits = 0;
    for (uint8_t bit : {SSH_KEY_RSA, SSH_KEY_DSA, SSH_KEY_ECDSA}) {
        std::string key = sysm_ssh_host_key_path(bit);
        if (access(key.c_str(), R_OK) == 0 && access((key + ".pub").c_str(), R_OK) == 0)
            bits |= bit;
    }
    return bits;
}

// Decides from the environment the shell was started with. It must mention SSH and must not
// mention the console, the first serial port or REMOTEHOST. The strings are looked for anywhere in
// the block, in names as well as values. A pid of 0 or an environment that can't be opened gives
// false.
bool sysm_ssh_shell_is_ssh(uint32_t shell_pid)
{
    if (shell_pid == 0) return false;
    char rel[64];
    snprintf(rel, sizeof rel, "/proc/%u/environ", shell_pid);
    std::string path = pal_sysroot(rel);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::string env;
    char buf[4096];
    ssize_t n;
    // The size test stops a very large environment from being read without end; at most one more
    // buffer is added after the last passing test. Entries in environ are separated by NUL bytes,
    // so the data is appended by length and searched as a std::string, not as a C string.
    while (env.size() < 262144 && (n = read(fd, buf, sizeof buf)) > 0)
        env.append(buf, static_cast<size_t>(n));
    close(fd);
    auto has = [&env](const char *s) { return env.find(s) != std::string::npos; };
    return !has("/dev/console") && !has("/dev/ttyS0") && has("SSH") && !has("REMOTEHOST");
}

// start-stop-daemon --stop, "pkill sshd" when sessions are not kept, then the wait for sshd to
// be gone. next gets 0 or RESULT_ERROR (the stop's status).
void pal_ssh_server_stop(sysm_job *job, bool keep_sessions, sysm_ssh_rc_fn next)
{
    sysm_job_program(
        job, {"start-stop-daemon", "-x", SSH_SSHD_PATH, "--stop"},
        [keep_sessions, next](sysm_job *job, int status, const std::string &) {
            int rc = 0;
            if (status != 0) {
                SSH_LOG(zlog_error, "pal_ssh_server_stop:Failed to stop ssh server \n");
                rc = RESULT_ERROR;
            } else {
                SSH_LOG(zlog_info, "pal_ssh_server_stop:ssh server stopped successfully\n");
            }
            // Runs after the stop whether or not it worked, and also as the callback of pkill,
            // whose status it ignores because pkill reports failure when no process matched. The
            // rc captured here is the stop's own, so an sshd that is still there after the wait is
            // logged but doesn't change the result.
            auto wait = [rc, next](sysm_job *job, int, const std::string &) {
                sysm_job_poll_gone(job, "sshd", SSH_STOP_POLL_MS, SSH_STOP_WAIT_MS,
                                   [rc, next](sysm_job *job, int gone, const std::string &) {
                                       if (gone != 0)
                                           SSH_LOG(zlog_error, "sshd still runs after the stop");
                                       next(job, rc);
                                   });
            };
            if (keep_sessions)
                wait(job, 0, "");
            else
                sysm_job_program(job, {"pkill", "sshd"}, wait);
        });
}

namespace {

// One host-key pair made when either of its files is missing; next gets whether the pair is
// present afterwards.
void keygen_missing(sysm_job *job, uint8_t bit, std::function<void(sysm_job *)> next)
{
    std::string key = sysm_ssh_host_key_path(bit);
    // The whole pair has to be there to be left alone; next is then called at once, without a
    // program step.
    if ((sysm_ssh_host_keys_present() & bit) != 0) {
        next(job);
        return;
    }
    // ssh-keygen asks before it overwrites an existing key file, and no one is there to answer in
    // a job. What is left of half a pair therefore has to go first.
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t"};
    if (bit == SSH_KEY_RSA) {
        args.insert(args.end(), {"rsa", "-N", "", "-f", key});
    } else {
        // Any bit other than SSH_KEY_RSA comes here and makes an ECDSA key, so the function is
        // meant for those two types alone.
        args.insert(args.end(), {"ecdsa", "-b", "384", "-N", "", "-f", key});
    }
    sysm_job_program(job, args, [bit, next](sysm_job *job, int status, const std::string &) {
        const char *type = bit == SSH_KEY_RSA ? "RSA" : "ECDSA";
        if (status != 0)
            SSH_LOG(zlog_error, "sysm_ssh_server_key_init: %s to generate %s HOST key \n",
                    bit == SSH_KEY_RSA ? "Failed" : "failed", type);
        else if ((sysm_ssh_host_keys_present() & bit) == 0)
            SSH_LOG(zlog_error,
                    "sysm_ssh_server_key_init: %s key generation reported success but key files "
                    "not found \n",
                    type);
        // Called after a failure too, so that the chain goes on to the next key type. The last
        // step looks at the disk and decides whether there are enough keys.
        next(job);
    });
}

// "start-stop-daemon --start"; a failure puts the state back to disabled. next gets 0 or
// SYSM_SSH_SERVICE_ERROR.
void pal_ssh_server_start(sysm_job *job, sysm_ssh_rc_fn next)
{
    sysm_job_program(
        job, {"start-stop-daemon", "-x", SSH_SSHD_PATH, "--start"},
        [next](sysm_job *job, int status, const std::string &) {
            if (status != 0) {
                SSH_LOG(zlog_error, "pal_ssh_server_start:Failed to start ssh server \n");
                // The state was set to 1 before this step began. Without the reset, a later enable
                // would be refused as already running although sshd never started.
                sysm_ssh_server_get()->state = 0;
                next(job, SYSM_SSH_SERVICE_ERROR);
                return;
            }
            SSH_LOG(zlog_info, "pal_ssh_server_start:ssh server started successfully\n");
            next(job, 0);
        });
}

}  // namespace

// Enabling as steps: host keys when none, then sshd started.
void sysm_ssh_server_key_init(sysm_job *job, sysm_ssh_rc_fn next)
{
    // Calls next once, at the end of whichever path is taken: at once when already enabled, after
    // the start step when any key pair exists, or after the two key steps and the start step. No
    // key is made while at least one pair of any type, DSA included, is present.
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1) {
        next(job, SYSM_SSH_SERVICE_ALREADY_RUNNING_ERROR);
        return;
    }
    auto start = [next](sysm_job *job) {
        // This may run after two program steps, so the record is fetched again rather than
        // captured from the outer call.
        sysm_ssh_server *s = sysm_ssh_server_get();
        s->host_key_flags = sysm_ssh_host_keys_present();
        // One usable pair is enough. If the RSA key fails and the ECDSA key is made,
        // host_key_flags holds just SSH_KEY_ECDSA and sshd is still started.
        if (s->host_key_flags == 0) {
            next(job, SYSM_SSH_SERVER_KEY_NOT_PRESENT_ERROR);
            return;
        }
        // Set before the start step is queued, so that an enable arriving in the meantime gets the
        // already-running error; pal_ssh_server_start takes it back on failure.
        s->state = 1;
        pal_ssh_server_start(job, next);
    };
    if (sysm_ssh_host_keys_present() != 0) {
        start(job);
        return;
    }
    // A clean image has no key folder.
    std::string dir = pal_sysroot(SSH_KEYS_DIR);
    pal_mkdir_p(dir.c_str(), 0755);
    // The mode given when a folder is made is cut by the umask, and a folder that was already
    // there keeps its old mode; chmod settles both cases.
    chmod(dir.c_str(), 0755);
    // One step at a time: the ECDSA step is queued from the callback of the RSA step, and start
    // runs from the callback of the ECDSA step.
    keygen_missing(job, SSH_KEY_RSA,
                   [start](sysm_job *job) { keygen_missing(job, SSH_KEY_ECDSA, start); });
}

namespace {

// Closes its descriptor on each way out of a function. Copying is disabled because two guards
// holding the same number would close it twice, and the second close could hit a descriptor opened
// since.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard()
    {
        if (fd >= 0) close(fd);
    }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
};

// Splits at any run of white space and gives no empty words, so callers can test the size before
// they index.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The second word of every line of a public key file (opened at dirfd/name, or by path with
// dirfd AT_FDCWD). 0, PAL_FILE_OPEN_ERROR, or PAL_FILE_SEEK_ERROR when a read fails.
int key_words(int dirfd, const std::string &name, std::vector<std::string> *out)
{
    int fd = pal_file_open_regular(dirfd, name.c_str(), O_NOFOLLOW);
    if (fd < 0) return PAL_FILE_OPEN_ERROR;
    fd_guard g(fd);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The first size test holds on the empty text, so read runs at least once and n has a value
    // below. When the size limit ends the loop, n is positive and the part read so far is used.
    while (text.size() < 65536 && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    if (n < 0) return PAL_FILE_SEEK_ERROR;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        // In a line such as "ssh-rsa AAAA... name" the second word is the key itself. Lines with
        // fewer than two words are skipped, so an empty file gives 0 and no keys.
        if (w.size() >= 2) out->push_back(w[1]);
    }
    return 0;
}

// Writes text as dirfd/name through a temporary renamed over it (never through a link). 0 or -1.
int write_at(int dirfd, const char *name, const std::string &text, mode_t mode)
{
    char tmp[96];
    // The temporary lies in the same folder as the target, because a rename can replace a file in
    // one step only within a file system. For rsa_fingerprint and process 123 it is
    // ".rsa_fingerprint.123".
    snprintf(tmp, sizeof tmp, ".%s.%d", name, static_cast<int>(getpid()));
    // Clears what an earlier process with the same number may have left, since O_EXCL below
    // refuses an existing name.
    unlinkat(dirfd, tmp, 0);
    int fd = pal_file_open_regular(dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) return -1;
    // A short write counts as a failure, so a cut-off file never replaces the old one. fchmod is
    // needed because the umask cuts the mode given at creation.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchmod(fd, mode) == 0;
    close(fd);
    if (!ok || renameat(dirfd, tmp, dirfd, name) != 0) {
        unlinkat(dirfd, tmp, 0);
        return -1;
    }
    return 0;
}

}  // namespace

// Job steps hold the handle through a shared reference, so the folder is closed when the last step
// lets go of it. A handle may hold -1 for a folder that couldn't be opened.
pal_ssh_dir_handle::~pal_ssh_dir_handle()
{
    if (fd >= 0) close(fd);
}

namespace {

std::string keys_dir()
{
    return pal_sysroot(SSH_KEYS_DIR);
}

// O_NOFOLLOW refuses a link as the last part of the path only; links in the parts before it are
// still followed.
int open_dir(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The debug lines (level 3) of a pair's failed reads: the public key file not opened or not
// read, the fingerprint not made or not read.
struct key_read_logs {
    const char *key_open, *key_read, *fp_open, *fp_read;
};
constexpr key_read_logs kHostRsaLogs = {
    "dist_ssh_show_rsa_key:failed to to open ssh rsa public key file",
    "dist_ssh_show_rsa_key:seek operation failed",
    "dist_ssh_show_rsa_fingerprint:failed to open ssh rsa key fingerprint file",
    "dist_ssh_show_rsa_fingerprint:seek operation failed"};
constexpr key_read_logs kHostEcdsaLogs = {
    "dist_ssh_show_ecdsa_key:failed to open ssh dsa public key file",
    "dist_ssh_show_ecdsa_key:seek operation failed",
    "dist_ssh_show_ecdsa_fingerprint:failed to open ssh dsa key fingerprint file",
    "dist_ssh_show_ecdsa_fingerprint:seek operation failed"};
constexpr key_read_logs kUserRsaLogs = {"Failed to open user ssh rsa public key file",
                                        "Failed to seekuser ssh rsa public key file",
                                        "Failed to open ssh user rsa key fingerprint file",
                                        "Failed to seekssh user rsa key fingerprint files"};
constexpr key_read_logs kUserEcdsaLogs = {"Failed to open user ssh ecdsa public key file",
                                          "Failed to seekuser ssh ecdsa public key file",
                                          "Failed to open ssh user ecdsa key fingerprint file",
                                          "Failed to seekssh user ecdsa key fingerprint files"};

// A pair's key words, the failed read logged.
int keys_logged(int dirfd, const char *pub, std::vector<std::string> *keys,
                const key_read_logs &logs)
{
    int rc = key_words(dirfd, pub, keys);
    if (rc != 0)
        SSH_LOG(zlog_error, "%s", rc == PAL_FILE_OPEN_ERROR ? logs.key_open : logs.key_read);
    return rc;
}

// The fingerprint line from ssh-keygen's status and output, the output written to
// dirfd/fingerprint: 0, PAL_FILE_OPEN_ERROR when no fingerprint came (ssh-keygen failed or its
// file could not be written), or PAL_FILE_SEEK_ERROR when what it printed holds no fingerprint.
int fingerprint_from(int dirfd, int status, const std::string &output, const char *fingerprint,
                     std::string *line)
{
    // A failed ssh-keygen ends the test before write_at, so an earlier fingerprint file stays as
    // it was. The output is stored before it is taken apart, so a seek error still leaves the new
    // file behind.
    if (status != 0 || write_at(dirfd, fingerprint, output, 0644) != 0) return PAL_FILE_OPEN_ERROR;
    // "2048 SHA256:abc name (RSA)" becomes " bitcount: 2048 fingerprint: SHA256:abc" and a
    // newline.
    std::vector<std::string> w = words(output);
    if (w.size() < 2) return PAL_FILE_SEEK_ERROR;
    *line = " bitcount: " + w[0] + " fingerprint: " + w[1] + "\n";
    return 0;
}

// ssh-keygen -lf of dir/pub (dir_path its path, given to the program) as a step of job; next gets
// what fingerprint_from gives, the failure logged.
void fingerprint_step(sysm_job *job, const pal_ssh_dir_ref &dir, const std::string &dir_path,
                      const char *pub, const char *fingerprint, const key_read_logs *logs,
                      pal_ssh_fingerprint_fn next)
{
    // The callback holds a copy of dir, which keeps the descriptor open until the output has been
    // written beside the key. The pointers fingerprint and logs are kept as they are and have to
    // outlive the step; the rows of kPairFiles do.
    sysm_job_program(
        job, {"ssh-keygen", "-lf", dir_path + "/" + pub},
        [dir, fingerprint, logs, next](sysm_job *job, int status, const std::string &output) {
            std::string line;
            int rc = fingerprint_from(dir->fd, status, output, fingerprint, &line);
            if (rc != 0)
                SSH_LOG(zlog_error, "%s",
                        rc == PAL_FILE_OPEN_ERROR ? logs->fp_open : logs->fp_read);
            next(job, rc, line);
        });
}

// The files of one pair a key show reads and the debug lines of its failed reads, by
// pal_ssh_key_pair.
struct key_pair_files {
    const char *pub;          // the public key file in the folder
    const char *fingerprint;  // ssh-keygen's output, written beside it
    const key_read_logs *logs;
};
// Indexed with the enum value, so the rows must stay in its order and a new pair needs a row here
// and in kPairReads. Both ECDSA rows name the same public key file; the folder descriptor passed
// along decides whether it is the host's or the user's.
const key_pair_files kPairFiles[] = {
    {"ssh_host_rsa_key.pub", "ssh_host_rsa_key_fingerprint", &kHostRsaLogs},
    {"ssh_host_ecdsa_key.pub", "ssh_host_ecdsa_key_fingerprint", &kHostEcdsaLogs},
    {"id_rsa.pub", "rsa_fingerprint", &kUserRsaLogs},
    {"ssh_host_ecdsa_key.pub", "ecdsa_fingerprint", &kUserEcdsaLogs},
};

// ---- host keys ----

// The private key, public key and fingerprint files of one type (a failure other than a
// missing file sets *failed).
void host_key_files_remove(uint8_t bit, bool *failed)
{
    std::string key = sysm_ssh_host_key_path(bit);
    // All three files are tried even when one fails. The flag is only ever set and never cleared,
    // so a caller can collect the result of several types in one bool that it starts as false.
    for (const std::string &f : {key, key + ".pub", key + "_fingerprint"})
        if (unlink(f.c_str()) != 0 && errno != ENOENT) *failed = true;
}

}  // namespace

// ---- users ----

int pal_ssh_key_user_get(const char *name, pal_ssh_key_user *u)
{
    int rc = sysm_hook.user_name_validate(name);
    if (rc != 0) return rc;
    std::string home;
    // root skips the existence test and may also be absent from the password lookup, in which case
    // its home is taken as /root. Other users must pass both.
    if (strcmp(name, "root") != 0 && sysm_hook.user_exists(name) == 0) return 1;
    if (pal_user_passwd_lookup(name, &u->uid, &u->gid, &home) != 1) {
        if (strcmp(name, "root") != 0) return 1;
        home = "/root";
    }
    // The path gets the system root put in front, so a relative or empty home is refused.
    if (home.empty() || home[0] != '/') return 1;
    u->name = name;
    u->home = pal_sysroot(home);
    return 0;
}

namespace {

// The user's .ssh folder, made 0700 when missing and refused when a link; owner only given to
// the user when made here or owned by another. The descriptor or -1.
int ssh_dir_open(const pal_ssh_key_user &u, bool create, int *home_fd_out = nullptr)
{
    int home = open_dir(u.home);
    if (home < 0) return -1;
    // When .ssh already exists mkdirat fails, its mode is left alone, and the openat below decides
    // whether it can be used.
    if (create && mkdirat(home, ".ssh", 0700) == 0) fchmodat(home, ".ssh", 0700, 0);
    int fd = openat(home, ".ssh", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The home descriptor is handed over only together with an open .ssh, and the caller then
    // closes both. On failure it is closed here and the caller's variable keeps its value.
    if (home_fd_out != nullptr && fd >= 0)
        *home_fd_out = home;
    else
        close(home);
    return fd;
}

// Doesn't follow links, so a link counts as present even when its target is missing.
bool exists_at(int dirfd, const char *name)
{
    struct stat st;
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// realpath of FILE under the flash, a regular file inside it; "" otherwise.
std::string flash_source(const char *file)
{
    std::string flash = pal_sysroot(SSH_FLASH_DIR);
    char base[PATH_MAX], real[PATH_MAX];
    if (realpath(flash.c_str(), base) == nullptr) return "";
    std::string path = flash + "/" + file;
    if (realpath(path.c_str(), real) == nullptr) return "";
    std::string b = base, r = real;
    // The slash belongs to the comparison: with a base of /flash, the file /flash2/key would
    // otherwise pass as being inside. The size test asks for at least one character after that
    // slash.
    if (r.size() <= b.size() + 1 || r.compare(0, b.size() + 1, b + "/") != 0) return "";
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return r;
}

}  // namespace

void pal_ssh_dsa_host_key_remove(bool *failed)
{
    host_key_files_remove(SSH_KEY_DSA, failed);
}

// The files of each type in the set (SSH_KEY_* bits), RSA first.
void pal_ssh_host_key_remove(uint8_t set, bool *failed)
{
    if ((set & SSH_KEY_RSA) != 0) host_key_files_remove(SSH_KEY_RSA, failed);
    if ((set & SSH_KEY_ECDSA) != 0) host_key_files_remove(SSH_KEY_ECDSA, failed);
    if ((set & SSH_KEY_DSA) != 0) pal_ssh_dsa_host_key_remove(failed);
}

// The old files go first, so a failed ssh-keygen leaves the type without a pair. bits counts for
// RSA only, where 0 leaves the length to ssh-keygen; ECDSA is made with 384 whatever is passed.
void pal_ssh_host_key_make(sysm_job *job, uint8_t bit, int bits, sysm_ssh_rc_fn next)
{
    bool failed = false;
    // Takes the old fingerprint file away too, as it would describe a key that no longer exists.
    // The failed flag isn't looked at; the result comes from ssh-keygen's status.
    pal_ssh_host_key_remove(bit, &failed);
    std::string dir = keys_dir();
    pal_mkdir_p(dir.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    std::string key = sysm_ssh_host_key_path(bit);
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t"};
    if (bit == SSH_KEY_RSA) {
        args.push_back("rsa");
        if (bits != 0) args.insert(args.end(), {"-b", std::to_string(bits)});
    } else {
        args.insert(args.end(), {"ecdsa", "-b", "384"});
    }
    args.insert(args.end(), {"-N", "", "-f", key});
    sysm_job_program(job, args, [next](sysm_job *job, int status, const std::string &) {
        // Read again from the disk on failure as well, because the old pair is already gone and
        // the flags would otherwise still list it.
        sysm_ssh_server_get()->host_key_flags = sysm_ssh_host_keys_present();
        next(job, status != 0 ? RESULT_ERROR : 0);
    });
}

// Both halves must be there. .ssh is opened without creating it, so asking leaves a user's home
// unchanged.
bool pal_ssh_user_rsa_pair_present(const pal_ssh_key_user &u)
{
    int fd = ssh_dir_open(u, false);
    bool both = fd >= 0 && exists_at(fd, "id_rsa") && exists_at(fd, "id_rsa.pub");
    if (fd >= 0) close(fd);
    return both;
}

namespace {

// The user's RSA pair made again (bits 0: ssh-keygen's default length); who names the operation
// in the debug lines.
void user_key_make(sysm_job *job, const pal_ssh_key_user &u, int bits, const char *who,
                   sysm_ssh_rc_fn next)
{
    auto fail = [next](sysm_job *job) { next(job, RESULT_ERROR); };
    int dir = ssh_dir_open(u, true);
    if (dir < 0) {
        fail(job);
        return;
    }
    // As for the host keys, the old pair has to go before ssh-keygen runs, or it would ask about
    // overwriting.
    unlinkat(dir, "id_rsa", 0);
    unlinkat(dir, "id_rsa.pub", 0);
    close(dir);
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t", "rsa"};
    if (bits != 0) args.insert(args.end(), {"-b", std::to_string(bits)});
    args.insert(args.end(), {"-N", "", "-f", u.home + "/.ssh/id_rsa"});
    // The step takes its own copy of u, because the caller's may be gone when ssh-keygen ends. who
    // is kept as a pointer, which holds since the callers pass __func__.
    sysm_job_program(
        job, args, [u, who, fail, next](sysm_job *job, int status, const std::string &) {
            if (status != 0) {
                SSH_LOG(zlog_error, "%s:Failed generate key\n", who);
                fail(job);
                return;
            }
            // The new files belong to whoever ran ssh-keygen, so the folder and both keys are
            // given to the user afterwards. .ssh is opened again, refusing a link, since its
            // earlier descriptor was closed before the step. When any change of owner fails the
            // result is RESULT_ERROR, though the key files stay.
            if (u.name != "root") {
                int dir = ssh_dir_open(u, false);
                bool ok = dir >= 0 && fchown(dir, u.uid, u.gid) == 0 &&
                          fchownat(dir, "id_rsa", u.uid, u.gid, AT_SYMLINK_NOFOLLOW) == 0 &&
                          fchownat(dir, "id_rsa.pub", u.uid, u.gid, AT_SYMLINK_NOFOLLOW) == 0;
                if (dir >= 0) close(dir);
                if (!ok) {
                    SSH_LOG(zlog_error, "%s:Failed generate key, permissions not set\n", who);
                    fail(job);
                    return;
                }
            }
            SSH_LOG(zlog_info, "%s:key generated successfully\n", who);
            next(job, 0);
        });
}

}  // namespace

void pal_ssh_user_key_generate(sysm_job *job, const pal_ssh_key_user &u, int bits,
                               sysm_ssh_rc_fn next)
{
    // A given length goes through the other function so that the debug lines carry that function's
    // name; the work is the same user_key_make.
    if (bits != 0) return pal_ssh_user_rsa_with_length_key_generate(job, u, bits, std::move(next));
    user_key_make(job, u, 0, __func__, std::move(next));
}

void pal_ssh_user_rsa_with_length_key_generate(sysm_job *job, const pal_ssh_key_user &u, int bits,
                                               sysm_ssh_rc_fn next)
{
    user_key_make(job, u, bits, __func__, std::move(next));
}

// For callers that have no folder open. The handle takes over the descriptor and closes it when
// the step is done; when the folder can't be opened, next is called at once with an empty line.
void dist_ssh_show_rsa_fingerprint_job(sysm_job *job, pal_ssh_fingerprint_fn next)
{
    int fd = open_dir(keys_dir());
    if (fd < 0) {
        SSH_LOG(zlog_error, "%s", kHostRsaLogs.fp_open);
        return next(job, PAL_FILE_OPEN_ERROR, "");
    }
    dist_ssh_show_rsa_fingerprint(job, std::make_shared<pal_ssh_dir_handle>(fd), keys_dir(),
                                  std::move(next));
}

namespace {

// The pair is fixed at compile time, which gives each one a function of its own without a pair
// argument, as the dist_ssh_show_* objects below need.
template <pal_ssh_key_pair pair>
int pair_key_words(int dirfd, std::vector<std::string> *keys)
{
    const key_pair_files &files = kPairFiles[static_cast<int>(pair)];
    return keys_logged(dirfd, files.pub, keys, *files.logs);
}

template <pal_ssh_key_pair pair>
void pair_fingerprint(sysm_job *job, const pal_ssh_dir_ref &dir, const std::string &dir_path,
                      pal_ssh_fingerprint_fn next)
{
    const key_pair_files &files = kPairFiles[static_cast<int>(pair)];
    fingerprint_step(job, dir, dir_path, files.pub, files.fingerprint, files.logs, std::move(next));
}

}  // namespace

const pal_ssh_key_words_fn dist_ssh_show_rsa_key = pair_key_words<pal_ssh_key_pair::host_rsa>;
const pal_ssh_key_words_fn dist_ssh_show_ecdsa_key = pair_key_words<pal_ssh_key_pair::host_ecdsa>;
const pal_ssh_key_words_fn dist_ssh_show_user_rsa_key = pair_key_words<pal_ssh_key_pair::user_rsa>;
const pal_ssh_key_words_fn dist_ssh_show_user_ecdsa_key =
    pair_key_words<pal_ssh_key_pair::user_ecdsa>;
const pal_ssh_fingerprint_step_fn dist_ssh_show_rsa_fingerprint =
    pair_fingerprint<pal_ssh_key_pair::host_rsa>;
const pal_ssh_fingerprint_step_fn dist_ssh_show_ecdsa_fingerprint =
    pair_fingerprint<pal_ssh_key_pair::host_ecdsa>;
const pal_ssh_fingerprint_step_fn dist_ssh_show_user_rsa_fingerprint =
    pair_fingerprint<pal_ssh_key_pair::user_rsa>;
const pal_ssh_fingerprint_step_fn dist_ssh_show_user_ecdsa_fingerprint =
    pair_fingerprint<pal_ssh_key_pair::user_ecdsa>;

namespace {

// Each pair's reads, by pal_ssh_key_pair.
struct key_pair_reads {
    pal_ssh_key_words_fn key;
    pal_ssh_fingerprint_step_fn fingerprint;
};
// Copies the objects defined above, and objects at namespace scope in one file are initialised in
// the order of their definition, so the table stays below them. The row order is that of
// kPairFiles.
const key_pair_reads kPairReads[] = {
    {dist_ssh_show_rsa_key, dist_ssh_show_rsa_fingerprint},
    {dist_ssh_show_ecdsa_key, dist_ssh_show_ecdsa_fingerprint},
    {dist_ssh_show_user_rsa_key, dist_ssh_show_user_rsa_fingerprint},
    {dist_ssh_show_user_ecdsa_key, dist_ssh_show_user_ecdsa_fingerprint},
};

}  // namespace

// Reads the keys at once and the fingerprint as a job step. next is called once: without a
// fingerprint when the keys can't be read, and otherwise with the keys even when the fingerprint
// failed, so it has to look at rc.
void pal_ssh_key_pair_read(sysm_job *job, const pal_ssh_dir_ref &dir, const std::string &dir_path,
                           pal_ssh_key_pair pair, pal_ssh_key_read_fn next)
{
    const key_pair_reads &reads = kPairReads[static_cast<int>(pair)];
    // Shared because the fingerprint callback runs after this function has returned and still
    // needs the words.
    auto keys = std::make_shared<std::vector<std::string>>();
    int rc = reads.key(dir->fd, keys.get());
    if (rc != 0) return next(job, rc, *keys, "");
    reads.fingerprint(
        job, dir, dir_path,
        [keys, next](sysm_job *job, int rc, const std::string &fp) { next(job, rc, *keys, fp); });
}

// Tests for the public key file alone, the one a key show reads. A handle whose folder couldn't be
// opened gives false.
bool pal_ssh_key_pair_present(const pal_ssh_dir_handle &dir, pal_ssh_key_pair pair)
{
    return dir.fd >= 0 && exists_at(dir.fd, kPairFiles[static_cast<int>(pair)].pub);
}

// The reference is never null: a folder that can't be opened shows as fd -1 inside the handle. The
// path is set in either case, and ssh-keygen needs it because it takes a path and not a
// descriptor.
pal_ssh_dir_ref pal_ssh_host_key_dir(std::string *path)
{
    *path = keys_dir();
    return std::make_shared<pal_ssh_dir_handle>(open_dir(*path));
}

// Same contract as pal_ssh_host_key_dir, for the user's .ssh, which isn't created when missing.
pal_ssh_dir_ref pal_ssh_user_key_dir(const pal_ssh_key_user &u, std::string *path)
{
    *path = u.home + "/.ssh";
    return std::make_shared<pal_ssh_dir_handle>(ssh_dir_open(u, false));
}

// The result of unlink is ignored, so a user without a known_hosts file is no error.
void pal_ssh_known_hosts_remove(const char *user)
{
    std::string path = pal_sysroot(pal_user_home(user) + "/.ssh/known_hosts");
    unlink(path.c_str());
}

// Makes a file from the flash the user's authorized_keys and records its name. The account and the
// source are checked before anything is changed, so a wrong file name leaves the present key in
// place.
int sysm_ssh_user_pubkey_add(const char *user, const char *file)
{
    int rc = sysm_hook.user_name_validate(user);
    if (rc != 0) return rc;
    if (sysm_hook.user_name_reserved(user)) return SYSM_USER_MGMT_USER_RESERVED_ERROR;
    size_t key_size = 0;
    // Points at the buffer that holds the recorded name, key_size bytes long; writing to it
    // changes the record. An empty name means that no key is recorded.
    char *key_file = sysm_hook.user_pubkey_file(user, &key_size);
    if (key_file == nullptr) return SYSM_USER_MGMT_USER_NOT_EXISTS_ERROR;
    std::string src = flash_source(file);
    if (src.empty()) return SYSM_API_FILE_OPEN_ERROR;
    // The name alone is compared: adding the recorded file again gives 0 and copies nothing.
    if (strcmp(key_file, file) == 0) return 0;
    // Takes away the old authorized_keys and empties the recorded name. If a later step fails, the
    // user is left with no key and none on record.
    if (key_file[0] != '\0') sysm_ssh_user_pubkey_remove(user, key_file);
    pal_ssh_key_user u;
    if (pal_ssh_key_user_get(user, &u) != 0) return SYSM_API_FILE_WRITE_ERROR;
    int dir = ssh_dir_open(u, true);
    if (dir < 0) return SYSM_API_FILE_WRITE_ERROR;
    fd_guard dg(dir);
    // A group of -1 leaves the folder's group unchanged; only the owner is set.
    if (fchown(dir, u.uid, static_cast<gid_t>(-1)) != 0) return SYSM_API_FILE_WRITE_ERROR;
    // src is a resolved path, so a link found at its end now was put there after the check and is
    // refused.
    int in = pal_file_open_regular(AT_FDCWD, src.c_str(), O_NOFOLLOW);
    if (in < 0) return SYSM_API_FILE_OPEN_ERROR;
    fd_guard ig(in);
    rc = pal_file_copy_at(in, dir, "authorized_keys", u.uid, u.gid, 0600);
    if (rc != 0) return rc;
    // Recorded last, so the name stands for a key that has really been copied. A name longer than
    // the buffer is cut to fit.
    snprintf(key_file, key_size, "%s", file);
    return 0;
}

// Removes the key only when file is the name on record. Once the record is cleared the result is
// 0, even if the user's home or .ssh can't be opened.
int sysm_ssh_user_pubkey_remove(const char *user, const char *file)
{
    if (sysm_hook.user_name_reserved(user)) return SYSM_USER_MGMT_USER_RESERVED_ERROR;
    char *key_file = sysm_hook.user_pubkey_file(user, nullptr);
    if (key_file == nullptr) return SYSM_USER_MGMT_USER_NOT_EXISTS_ERROR;
    if (strcmp(key_file, file) != 0) return SYSM_USER_MGMT_SSH_PUBKEY_NOT_EXISTS_ERROR;
    // When called from sysm_ssh_user_pubkey_add, file is this same buffer and becomes empty here
    // as well, so it must not be used below this line.
    key_file[0] = '\0';
    pal_ssh_key_user u;
    if (pal_ssh_key_user_get(user, &u) != 0) return 0;
    int home = -1;
    // The home descriptor is asked for as well, because .ssh has to be removed by its name in the
    // folder that holds it.
    int dir = ssh_dir_open(u, false, &home);
    if (dir >= 0) {
        unlinkat(dir, "authorized_keys", 0);
        close(dir);
        unlinkat(home, ".ssh", AT_REMOVEDIR);  // only when empty
        close(home);
    }
    return 0;
}
