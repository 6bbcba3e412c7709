// sshd_config rewrites by whole lines, the listening-port test, host-key presence, and the test
// whether an operator shell came in through SSH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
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
