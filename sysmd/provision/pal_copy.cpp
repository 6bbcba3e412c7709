// Copy and upgrade's files and programs: the transfer child with the save handshake, the transfer
// engine over curl and cp, the ZTP download step and the flash file check.
#include "sysmd/provision/pal_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/log/log.h"
#include "platform/peer_cred.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/provision/sysm_image.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// The longest local file name sysm_ztp_download can hold; its buffer adds one byte for the NUL.
constexpr size_t kBootfileMax = 49;

// The URL scheme of a protocol, or nullptr for any other value. sysm_copy_run takes nullptr to
// mean a local copy, so sysm_copy_start must turn away an unknown protocol before calling it.
const char *proto_prefix(uint32_t protocol)
{
    switch (protocol) {
        case SYSM_COPY_PROTO_FTP:
            return "ftp://";
        case SYSM_COPY_PROTO_TFTP:
            return "tftp://";
        case SYSM_COPY_PROTO_SFTP:
            return "sftp://";
        case SYSM_COPY_PROTO_SCP:
            return "scp://";
        default:
            return nullptr;
    }
}

// dir and name are joined with nothing between them, so dir has to end in its own slash.
std::string root_path(const char *dir, const char *name)
{
    return pal_sysroot(std::string(dir) + name);
}

// curl with the given arguments, then "--globoff", and the credentials on standard input as a
// configuration line (never on the command line). The exit status; RESULT_ERROR without a run
// when the credentials cannot be one configuration line.
int run_curl(std::vector<std::string> args, const char *credentials)
{
    args.insert(args.begin(), "curl");
    args.emplace_back("--globoff");
    std::string input;
    if (credentials != nullptr) {
        // Checked before curl starts, so credentials that do not fit never lead to a transfer
        // without a login.
        if (!sysm_curl_user_line(credentials, &input)) return RESULT_ERROR;
        args.emplace_back("-K");
        args.emplace_back("-");
    }
    pal_run_io io{};
    if (!input.empty()) {
        io.input = input.data();
        io.input_len = input.size();
    }
    char out[1];
    io.output = out;  // curl's progress output is not the daemon's
    io.output_size = sizeof out;
    io.merge_stderr = true;
    return pal_run(args, &io);
}

// Installs the file under its own name. The end line is logged whether or not the install worked;
// the result tells which.
int copy_to_flash(lib_globals *g, const char *name, const char *what)
{
    zlog_critical(g, "Start copy %s to flash", what);
    int rc = sysm_flash_install(name, name);
    zlog_critical(g, "End copy %s to flash", what);
    return rc;
}

void tmp_remove(const char *name)
{
    unlink(root_path(SYSM_TMP_DIR, name).c_str());
}

// The bootrom install between unlock and lock, with its log texts.
int bootrom_update(lib_globals *g, const char *name)
{
    // A failed unlock ends the update before the device is touched.
    int rc = sysm_bootloader_lock(0);
    if (rc != 0) return rc;
    zlog_critical(g, "Start update bootrom. Don't power off switch");
    rc = sysm_bootrom_install(name);
    if (rc == REMOTE_MGMT_ERROR_INVALID_IMAGE_CRC)
        zlog_critical(g, "%%Error. Bootrom CRC incorrect. Bootrom not updated");
    else if (rc != 0)
        zlog_critical(g, "%%Error. Failed update bootrom");
    else
        zlog_critical(g, "Success update bootrom");
    // Locks again after a failed install too; the caller gets the install's result, not that of
    // this call.
    sysm_bootloader_lock(1);
    return rc;
}

// Looks only at the text after the last dot, case included: "a.tar.bix" has "bix", while ".bix"
// and "bix" have no extension.
bool has_extension(const char *name, const char *ext)
{
    const char *dot = strrchr(name, '.');
    return dot != nullptr && dot != name && strcmp(dot + 1, ext) == 0;
}

// The child's dispositions: the daemon's handlers only poke the daemon's loop.
void child_signals_reset()
{
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGUSR1}) signal(sig, SIG_DFL);
}

}  // namespace

// Asks the peer daemon to save the configuration: binds a stream socket to this side's path,
// connects, checks the peer's credentials, sends one request byte and waits for one answer byte.
// Only CFGM_SYS_SAVE_DONE within the time limit gives true.
bool sysm_copy_save_request()
{
    std::string own = pal_sysroot(SYSM_SYS_SOCKET);
    std::string peer = pal_sysroot(SYSM_CFGM_SYS_SOCKET);
    sockaddr_un sa{}, pa{};
    // A path that fills sun_path would leave no room for the closing NUL.
    if (own.size() >= sizeof sa.sun_path || peer.size() >= sizeof pa.sun_path) return false;
    struct stat st;
    // A socket file left by an earlier run would make bind fail with EADDRINUSE. lstat does not
    // follow a link, so a link at this path counts as a foreign file.
    if (lstat(own.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return false;  // not ours to remove
        unlink(own.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sa.sun_family = AF_UNIX;
    // The structures start zeroed, so copying at most one byte less than the array leaves the path
    // terminated.
    own.copy(sa.sun_path, sizeof sa.sun_path - 1);
    pa.sun_family = AF_UNIX;
    peer.copy(pa.sun_path, sizeof pa.sun_path - 1);
    bool ok = false;
    uint8_t req = CFGM_SYS_SAVE_REQUEST;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&pa), sizeof pa) == 0 &&
            pal_peer_cred_check(fd, nullptr, nullptr) && send(fd, &req, 1, MSG_NOSIGNAL) == 1) {
            pollfd p = {fd, POLLIN, 0};
            uint8_t answer = 0;
            // A timeout, an interrupted poll or a peer that closes without answering leaves ok
            // false.
            if (poll(&p, 1, sysm_copy_save_timeout_ms) == 1 && read(fd, &answer, 1) == 1)
                ok = answer == CFGM_SYS_SAVE_DONE;
        }
        // Reached only after a successful bind, so just the socket file made here is removed.
        unlink(own.c_str());
    }
    close(fd);
    return ok;
}

// Forks the transfer and returns 0 in the daemon at once, even when the fork fails: the outcome is
// told by the job's status. Whichever process ends the job, the parent after a failed fork or else
// the child, must also clear the copy lock.
int sysm_copy_start(sysm_copy_request *job)
{
    // The child judges firmware against the platform name asked for here, in the daemon.
    sysm_firmware_platform_prefetch(job->direction == SYSM_COPY_DOWNLOAD &&
                                    has_extension(job->destination, "bix"));
    pid_t pid = fork();
    if (pid < 0) {
        sysm_copy_status_set(job, SYSM_COPY_FAILED);
        sysm_copy_lock_set(0);
        return 0;
    }
    if (pid > 0) {
        // The lock stays set here, since the child is still copying and clears it at its end.
        pal_background_register(pid);
        return 0;
    }
    child_signals_reset();
    const char *prefix = nullptr;
    if (job->protocol != SYSM_COPY_PROTO_LOCAL) {
        prefix = proto_prefix(job->protocol);
        if (prefix == nullptr) {
            sysm_copy_status_set(job, SYSM_COPY_FAILED);
            sysm_copy_lock_set(0);
            _exit(0);
        }
    }
    if (job->direction == SYSM_COPY_UPLOAD) {
        // The running configuration is uploaded from a temporary file, so the save has to be
        // confirmed before the transfer reads it.
        if (strcmp(job->source, SYSM_RUNNING_CONFIG) == 0 && !sysm_copy_save_request()) {
            sysm_copy_status_set(job, SYSM_COPY_FAILED);
            sysm_copy_lock_set(0);
            _exit(0);
        }
        sysm_copy_status_set(job, SYSM_COPY_UPLOADING);
    } else {
        sysm_copy_status_set(job, SYSM_COPY_DOWNLOADING);
    }
    int rc = sysm_copy_run(job, prefix, job->direction);
    // The final status is set before the lock is cleared, so whoever sees the lock cleared finds
    // the outcome already in place.
    sysm_copy_status_set(job, rc == 0 ? SYSM_COPY_DONE : SYSM_COPY_FAILED);
    sysm_copy_lock_set(0);
    // _exit skips the exit handlers and the buffered output that the child inherited from the
    // daemon.
    _exit(0);
}

// Without a prefix this is a plain cp within the system root. Otherwise curl moves the file, and a
// downloaded image is then checked or installed from the temporary folder. Returns 0 or the status
// of the step that failed.
int sysm_copy_run(sysm_copy_request *job, const char *prefix, uint32_t direction)
{
    lib_globals *g = sysm_lib_globals();
    bool running = strcmp(job->source, SYSM_RUNNING_CONFIG) == 0;
    if (prefix == nullptr) {
        std::string src = running ? root_path(SYSM_TMP_DIR, SYSM_RUNNING_CONF_TEMP)
                                  : root_path(SYSM_FLASH_DIR, job->source);
        // Only the leading text is compared, so a longer destination that begins with
        // SYSM_STARTUP_CONFIG also goes to the startup configuration file.
        std::string dst =
            strncmp(job->destination, SYSM_STARTUP_CONFIG, strlen(SYSM_STARTUP_CONFIG)) == 0
                ? root_path(SYSM_FLASH_DIR, SYSM_STARTUP_CONF)
                : root_path(SYSM_FLASH_DIR, job->destination);
        return pal_run({"cp", src, dst});
    }
    char credentials[2 * SYSM_COPY_TEXT + 1];
    snprintf(credentials, sizeof credentials, "%s:%s", job->user, job->password);
    // The destination's name normally decides the type. The destination SYSM_BOOTROM_DEST says
    // nothing about the file's kind, so there the source's name is used.
    uint32_t type = running ? SYSM_FILE_RUNNING_CONFIG : sysm_file_type(job->destination);
    if (!running && strcmp(job->destination, SYSM_BOOTROM_DEST) == 0)
        type = sysm_file_type(job->source);
    std::vector<std::string> args;
    if (direction == SYSM_COPY_DOWNLOAD && job->protocol == SYSM_COPY_PROTO_TFTP)
        args = {"--tftp-blksize", "1400"};
    if (sysm_copy_curl_insecure) args.emplace_back("-k");
    // Ten seconds to connect and 180 for the whole transfer, so a silent server cannot keep the
    // child, and with it the copy lock, busy without end.
    for (const char *a : {"--connect-timeout", "10", "-m", "180"}) args.emplace_back(a);
    // Images wait in the temporary folder until they are installed; other downloads are written
    // straight to the flash.
    bool into_tmp = type == SYSM_FILE_FIRMWARE || type == SYSM_FILE_BOOTROM;
    if (direction == SYSM_COPY_DOWNLOAD) {
        args.push_back(std::string(prefix) + job->server + "/" + job->source);
        args.emplace_back("-o");
        args.push_back(root_path(into_tmp ? SYSM_TMP_DIR : SYSM_FLASH_DIR, job->destination));
    } else {
        args.push_back(std::string(prefix) + job->server + "/" + job->destination);
        args.emplace_back("-T");
        args.push_back(running ? root_path(SYSM_TMP_DIR, SYSM_RUNNING_CONF_TEMP)
                               : root_path(SYSM_FLASH_DIR, job->source));
    }
    int rc = run_curl(args, credentials);
    // The saved copy served this upload alone and goes whether or not curl succeeded.
    if (direction == SYSM_COPY_UPLOAD && running) tmp_remove(SYSM_RUNNING_CONF_TEMP);
    if (rc != 0 || direction != SYSM_COPY_DOWNLOAD) return rc;

    if (has_extension(job->destination, "bix")) {
        // The check comes before the flash is written, so a refused image is deleted and the flash
        // keeps what it had.
        rc = sysm_firmware_accept(job->destination);
        if (rc != 0) {
            if (rc == REMOTE_MGMT_ERROR_INVALID_PLATFORM)
                zlog_critical(g, "%%Error. Firmware platform incorrect. Firmware not updated");
            else if (rc == REMOTE_MGMT_ERROR_FWTOOL_INVALID_CRC)
                zlog_critical(g, "%%Error. Firmware CRC incorrect. Firmware not updated");
            else
                zlog_critical(g, "%%Error. Firmware verifity failed. Firmware not updated");
            tmp_remove(job->destination);
            return rc;
        }
        rc = copy_to_flash(g, job->destination, "firmware");
        tmp_remove(job->destination);
        return rc;
    }
    // The type alone (the destination's, or the source's for "bootrom") picks this branch, not a
    // ".rom" source name by itself: such a download to another name went straight to the flash
    // above, so there is nothing in /tmp to install.
    if (type == SYSM_FILE_BOOTROM) {
        // A ".rom" image reaches the bootrom device only for the destination "bootrom".
        if (strcmp(job->destination, SYSM_BOOTROM_DEST) == 0)
            rc = bootrom_update(g, job->destination);
        else
            rc = sysm_flash_install(job->destination, job->destination);
        // The install's result stays in rc; the temporary image goes either way.
        tmp_remove(job->destination);
        return rc;
    }
    // Other files need no further step: curl already wrote them to the flash.
    return 0;
}

// Picks a local name from the file's type, downloads to the temporary folder, then installs: a
// bootrom to its device, firmware to the flash after its check, a configuration to the flash
// directly. An unknown type returns RESULT_ERROR before any transfer.
int sysm_ztp_download(const uint8_t source[4], const char *credentials, const char *scheme,
                      const char *server, const char *directory, const char *file_name)
{
    lib_globals *g = sysm_lib_globals();
    uint32_t type = sysm_file_type(file_name);
    char local[kBootfileMax + 1];
    switch (type) {
        case SYSM_FILE_BOOTROM:
            snprintf(local, sizeof local, "boot.rom");
            break;
        case SYSM_FILE_CONFIG:
            snprintf(local, sizeof local, "%s", SYSM_STARTUP_CONF);
            break;
        case SYSM_FILE_FIRMWARE:
            // Firmware takes the name stored in SYSM_BOOTFILE_FILE; an unreadable, empty or
            // unacceptable name falls back to "vmlinux.bix".
            if (file_read_token(SYSM_BOOTFILE_FILE, local, sizeof local) != 0 || local[0] == '\0' ||
                !sysm_local_name_ok(local))
                snprintf(local, sizeof local, "vmlinux.bix");
            break;
        default:
            return RESULT_ERROR;
    }
    char addr[INET_ADDRSTRLEN];
    // source holds the IPv4 address in network byte order; its text form makes curl send from that
    // local address.
    inet_ntop(AF_INET, source, addr, sizeof addr);
    std::vector<std::string> args;
    if (strcmp(scheme, "tftp://") == 0) args = {"--tftp-blksize", "1400"};
    if (sysm_copy_curl_insecure) args.emplace_back("-k");
    for (const char *a :
         {"--interface", static_cast<const char *>(addr), "--connect-timeout", "10", "-m", "180"})
        args.emplace_back(a);
    args.push_back(std::string(scheme) + server + directory + "/" + file_name);
    args.emplace_back("-o");
    args.push_back(root_path(SYSM_TMP_DIR, local));
    // Credentials that merely repeat the server count as none, and curl then runs without a login.
    bool with_user =
        credentials != nullptr && credentials[0] != '\0' && strcmp(credentials, server) != 0;
    int rc = run_curl(args, with_user ? credentials : nullptr);
    if (rc != 0) return rc;
    if (type == SYSM_FILE_BOOTROM) return bootrom_update(g, local);
    if (type == SYSM_FILE_FIRMWARE) {
        rc = sysm_firmware_accept(local);
        if (rc != 0) return rc;
    }
    return copy_to_flash(g, local, sysm_file_type_name(type));
}

// Copies between two system paths, both taken under the system root, and returns cp's status.
int pal_file_copy(const char *source, const char *destination)
{
    if (source == nullptr || destination == nullptr) return RESULT_ERROR;
    char out[1];
    pal_run_io io{};
    // cp's messages go into this one-byte buffer instead of the daemon's own output.
    io.output = out;
    io.output_size = sizeof out;
    io.merge_stderr = true;
    int rc = pal_run({"cp", pal_sysroot(source), pal_sysroot(destination)}, &io);
    // Flushes the file systems before returning, so a finished copy does not sit only in memory
    // when the caller goes on.
    sync();
    return rc;
}
