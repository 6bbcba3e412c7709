// sshd_config rewrites by whole lines, the listening-port test, host-key presence, the test
// whether an operator shell came in through SSH, and sshd's stop, start and host-key generation
// as job steps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

bool debugging()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr && (s->debug & 1) != 0;
}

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
    size_t match_at = std::string::npos;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string_view line(text.data() + pos, end - pos);
        std::string_view word = first_word(line);
        if (word == name || word == commented) {
            out += replacement;
            replaced = true;
        } else {
            if (match_at == std::string::npos && word == "Match") match_at = out.size();
            out.append(line);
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
    std::string path = pal_sysroot(SSH_CONFIG_FILE);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PAL_FILE_OPEN_ERROR;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return PAL_FILE_OPEN_ERROR;
    }
    *mode = st.st_mode & 07777;
    char buf[8192];
    ssize_t n;
    text->clear();
    while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? PAL_FILE_OPEN_ERROR : 0;
}

}  // namespace

std::string ssh_config_set_port(const std::string &text, uint16_t port)
{
    char line[32];
    snprintf(line, sizeof line, " Port  %d \n", port);
    return replace_setting(text, "Port", "#Port", line);
}

std::string ssh_config_set_max_auth_tries(const std::string &text, int tries)
{
    char line[32];
    snprintf(line, sizeof line, "MaxAuthTries %d\n", tries);
    return replace_setting(text, "MaxAuthTries", "#MaxAuthTries", line);
}

int dist_ssh_server_set_port(uint16_t port)
{
    std::string text;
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

int sysm_ssh_server_port_set(uint16_t port)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return SYSM_SSH_SERVICE_ERROR;
    // The same port is not tested: sshd may still hold it right after it was stopped.
    if (port != s->port && sysm_tcp_port_listening(port, nullptr) == 1) return SYSM_PORT_IN_USE;
    if (dist_ssh_server_set_port(port) != 0) return SYSM_SSH_SERVICE_ERROR;
    s->port = port;
    return 0;
}

std::string sysm_ssh_host_key_path(uint8_t bit)
{
    const char *name = bit == SSH_KEY_RSA     ? "ssh_host_rsa_key"
                       : bit == SSH_KEY_DSA   ? "ssh_host_dsa_key"
                       : bit == SSH_KEY_ECDSA ? "ssh_host_ecdsa_key"
                                              : nullptr;
    if (name == nullptr) return "";
    return pal_sysroot(std::string(SSH_KEYS_DIR) + "/" + name);
}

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

bool sysm_ssh_shell_is_ssh(uint32_t shell_pid)
{
    if (shell_pid == 0) return false;
    char rel[64];
    snprintf(rel, sizeof rel, "/proc/%u/environ", shell_pid);
    std::string path = pal_sysroot(rel);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string env;
    char buf[4096];
    ssize_t n;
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
    if ((sysm_ssh_host_keys_present() & bit) != 0) {
        next(job);
        return;
    }
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t"};
    if (bit == SSH_KEY_RSA) {
        args.insert(args.end(), {"rsa", "-N", "", "-f", key});
    } else {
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
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1) {
        next(job, SYSM_SSH_SERVICE_ALREADY_RUNNING_ERROR);
        return;
    }
    auto start = [next](sysm_job *job) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        s->host_key_flags = sysm_ssh_host_keys_present();
        if (s->host_key_flags == 0) {
            next(job, SYSM_SSH_SERVER_KEY_NOT_PRESENT_ERROR);
            return;
        }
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
    chmod(dir.c_str(), 0755);
    keygen_missing(job, SSH_KEY_RSA,
                   [start](sysm_job *job) { keygen_missing(job, SSH_KEY_ECDSA, start); });
}
