// The RADIUS client files: pam_radius_auth's server lists per login slot, radiusclient's servers
// file and its two configuration files, built in memory from the AAA model and written whole
// through the atomic writer.
#include "sysmd/aaa/pal_radius.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/str_format.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_aaa_model.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_hooks.h"

namespace {

// The fixed head of radiusclient.conf and radiusclient_igmp.conf.
constexpr const char *kClientConfHead =
    "login_tries     1\nlogin_timeout   1\nnologin /etc/nologin\nissue   "
    "/etc/radiusclient/issue\nacctserver      localhost\nservers         "
    "/etc/radiusclient/servers\ndictionary      /etc/radiusclient/dictionary\nmapfile         "
    "/etc/radiusclient/port-id-map\nradius_deadtime 0\n";

// Files holding keys are readable by root only.
constexpr uint32_t kKeyFileMode = 0600;
constexpr uint32_t kPlainFileMode = 0644;

uint32_t files_written_last = 0;

bool is_ipv6(const char *host)
{
    in6_addr a;
    return host != nullptr && inet_pton(AF_INET6, host, &a) == 1;
}

// The values a server's line carries: its own, or the global ones where its own are defaults.
struct written_values {
    const char *key;
    uint32_t timeout;
    int retry;
};

written_values values_of(const sysm_radius_server_view &s, const sysm_radius_client *r)
{
    written_values v{};
    v.key = s.key != nullptr ? s.key : (r != nullptr ? r->key : nullptr);
    v.timeout = s.timeout;
    if (s.timeout == SYSM_AAA_TIMEOUT_DEFAULT && r != nullptr) v.timeout = r->timeout;
    uint32_t retransmit = s.retransmit;
    if (retransmit == 0 && r != nullptr) retransmit = r->retransmit;
    v.retry = static_cast<int>(retransmit) + 1;
    return v;
}

std::string pam_text(int type, const sysm_radius_client *r,
                     const std::vector<sysm_radius_server_view> &servers)
{
    std::string t;
    for (const sysm_radius_server_view &s : servers) {
        if (s.access_mode == 1) continue;  // IGMP only: not for logins
        written_values v = values_of(s, r);
        bool v6 = is_ipv6(s.host);
        if (type == 7) {
            // pam_radius_auth sends accounting to the configured port plus one.
            int port = static_cast<int>(s.acct_port) - 1;
            if (v6 && v.key != nullptr)
                str_appendf(t, "[%s]:%d\t%s\t%u\t%d\n", s.host, port, v.key, v.timeout, v.retry);
            else if (v6)
                str_appendf(t, "[%s]:%d\t%u\t%d\n", s.host, port, v.timeout, v.retry);
            else if (v.key != nullptr)
                str_appendf(t, "%s:%d\t%s\ttimeout=%u\tretry=%d\n", s.host, port, v.key, v.timeout,
                            v.retry);
            else
                str_appendf(t, "%s:%d\ttimeout=%u\tretry=%d\n", s.host, port, v.timeout, v.retry);
            continue;
        }
        int port = static_cast<int>(s.auth_port);
        if (v6 && v.key != nullptr)
            str_appendf(t, "[%s]:%d\t%s\t%u\n", s.host, port, v.key, v.timeout);
        else if (v6)
            str_appendf(t, "[%s]:%d\t%u\n", s.host, port, v.timeout);
        else if (v.key != nullptr)
            str_appendf(t, "%s:%d\t%s\ttimeout=%u\tretry=%d\n", s.host, port, v.key, v.timeout,
                        v.retry);
        else
            str_appendf(t, "%s:%d\ttimeout=%u\tretry=%d\n", s.host, port, v.timeout, v.retry);
    }
    return t;
}

void client_files(int type, const sysm_radius_client *r,
                  const std::vector<sysm_radius_server_view> &servers,
                  std::vector<sysm_radius_file> &out)
{
    std::string list;
    uint32_t timeout = SYSM_AAA_TIMEOUT_DEFAULT;
    int retry = 0;
    for (const sysm_radius_server_view &s : servers) {
        written_values v = values_of(s, r);
        str_appendf(list, "%s\t%s\n", s.host, v.key != nullptr ? v.key : "");
        timeout = v.timeout;
        retry = v.retry;
    }
    out.push_back({SYSM_RADIUSCLIENT_SERVERS, list, kKeyFileMode});

    std::string conf;
    // The retries of the last server written: its retry count plus one.
    str_appendf(conf, "%s%s %d\n%s %d\n", kClientConfHead, "radius_timeout",
                static_cast<int>(timeout), "radius_retries", retry + 1);
    if (type == 5) {
        for (const sysm_radius_server_view &s : servers)
            if (s.access_mode == 1) str_appendf(conf, "authserver %s:%d\n", s.host, s.auth_port);
        for (const sysm_radius_server_view &s : servers)
            if (s.access_mode != 1) str_appendf(conf, "authserver %s:%d\n", s.host, s.auth_port);
    } else {
        for (const sysm_radius_server_view &s : servers)
            if (s.access_mode == 0) str_appendf(conf, "authserver %s:%d\n", s.host, s.auth_port);
    }
    out.push_back(
        {type == 5 ? SYSM_RADIUSCLIENT_IGMP_CONF : SYSM_RADIUSCLIENT_CONF, conf, kPlainFileMode});
}

bool debug_on(const sysm_radius_client *r)
{
    return r != nullptr && (r->debug & 1) != 0;
}

// Whether the file at path (resolved) already is a regular file of the daemon's uid holding
// exactly text with mode: then it is not written again (a refresh often changes nothing, and
// every write costs two syncs).
bool file_current(const std::string &path, const std::string &text, uint32_t mode)
{
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == mode &&
                static_cast<size_t>(st.st_size) == text.size();
    if (same) {
        std::string have(text.size(), '\0');
        size_t got = 0;
        while (got < have.size()) {
            ssize_t n = read(fd, have.data() + got, have.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        same = got == have.size() && have == text;
    }
    close(fd);
    return same;
}

// The log lines of a failed write with RADIUS debugging on; the file's result code.
int write_failed(const sysm_radius_client *r, const sysm_radius_file &f, int rc, int which)
{
    lib_globals *g = sysm_lib_globals();
    if (rc == PAL_FILE_OPEN_ERROR) {
        if (debug_on(r))
            zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS,
                        "Radius Client: Failed to open server config file %s", f.path.c_str());
        return PAL_FILE_OPEN_ERROR;
    }
    if (debug_on(r))
        zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_ERRORS,
                    "Radius Client:%d: File write error.", which);
    return PAL_FILE_WRITE_ERROR;
}

// Which write failed, for the log line: 1 a pam_radius file, 2 the servers file, 3 a
// radiusclient configuration file.
int write_number(const sysm_radius_file &f)
{
    if (f.path == SYSM_RADIUSCLIENT_SERVERS) return 2;
    if (f.path.rfind("/etc/radiusclient/", 0) == 0) return 3;
    return 1;
}

bool is_pam_file_name(const char *name)
{
    size_t n = strlen(name);
    if (n < 5 || strcmp(name + n - 5, ".conf") != 0) return false;
    return strncmp(name, "pam_radius_def", 14) == 0 ||
           strncmp(name, "pam_radius_console", 18) == 0 || strncmp(name, "pam_radius_acc", 14) == 0;
}

// Removes the pam_radius files of /etc/raddb whose system paths are not in keep.
void pam_files_remove_except(const std::vector<std::string> &keep)
{
    std::string dir = pal_sysroot(SYSM_RADDB_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) pal_mkdir_p(dir.c_str(), 0755);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> doomed;
    while (dirent *e = readdir(d)) {
        if (!is_pam_file_name(e->d_name)) continue;
        std::string sys = std::string(SYSM_RADDB_DIR) + "/" + e->d_name;
        bool kept = false;
        for (const std::string &k : keep) kept = kept || k == sys;
        if (!kept) doomed.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string &p : doomed) unlink(p.c_str());
}

// Writes each path once in the order first met, the last text given for it winning (the shared
// radiusclient files go to the last slot that names them). Every file is tried; the first
// failure is the result.
int files_commit_all(const sysm_radius_client *r, const std::vector<sysm_radius_file> &files)
{
    std::vector<const sysm_radius_file *> last;
    for (const sysm_radius_file &f : files) {
        bool seen = false;
        for (const sysm_radius_file *&l : last)
            if (l->path == f.path) {
                l = &f;
                seen = true;
            }
        if (!seen) last.push_back(&f);
    }
    // Files already as they should be are left alone; the others go together, their folders
    // synced once.
    std::vector<const sysm_radius_file *> todo;
    std::vector<std::string> paths;
    for (const sysm_radius_file *f : last)
        if (!file_current(pal_sysroot(f->path), f->text, f->mode)) {
            todo.push_back(f);
            paths.push_back(pal_sysroot(f->path));
        }
    // Their folders (/etc/raddb, /etc/radiusclient) are made when missing.
    for (const std::string &p : paths) {
        std::string dir = p.substr(0, p.rfind('/'));
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) pal_mkdir_p(dir.c_str(), 0755);
    }
    std::vector<pal_file_write_item> items;
    for (size_t i = 0; i < todo.size(); i++)
        items.push_back({paths[i].c_str(), todo[i]->text.data(), todo[i]->text.size(),
                         static_cast<mode_t>(todo[i]->mode), 0});
    pal_file_write_atomic_set(items.data(), items.size());
    int result = 0;
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i].result == 0) {
            files_written_last++;
            continue;
        }
        int rc = write_failed(r, *todo[i], items[i].result, write_number(*todo[i]));
        if (result == 0) result = rc;
    }
    return result;
}

std::vector<sysm_radius_server_view> views_of(const list *servers)
{
    std::vector<sysm_radius_server_view> v;
    for (list_node *n = servers != nullptr ? servers->head : nullptr; n != nullptr; n = n->next) {
        auto *s = static_cast<const sysm_aaa_server *>(n->data);
        if (s == nullptr || s->host == nullptr) continue;
        v.push_back({s->host, s->key, s->timeout, s->auth_port, s->acct_port, s->retransmit,
                     s->access_mode});
    }
    return v;
}

// The members of the RADIUS group named name (NULL when it has none or does not exist).
const list *group_members(const sysm_aaa_master *aaa, const char *name)
{
    if (aaa == nullptr || name == nullptr) return nullptr;
    for (list_node *n = aaa->radius_groups != nullptr ? aaa->radius_groups->head : nullptr;
         n != nullptr; n = n->next) {
        auto *g = static_cast<const sysm_aaa_group *>(n->data);
        if (g != nullptr && g->name != nullptr && strcmp(g->name, name) == 0) return g->servers;
    }
    return nullptr;
}

}  // namespace

int sysm_radius_client_file_write(int type, const sysm_radius_client *radius, const list *servers,
                                  int slot)
{
    std::vector<sysm_radius_file> files;
    sysm_radius_slot_files_build(type, radius, views_of(servers), slot, files);
    files_written_last = 0;
    return files_commit_all(radius, files);
}

int sysm_radius_client_files_refresh(const sysm_radius_client *radius, const sysm_aaa_master *aaa)
{
    files_written_last = 0;
    if (aaa == nullptr) return 0;
    std::vector<sysm_radius_file> files;
    for (int t = SYSM_AAA_LIST_FIRST; t <= static_cast<int>(SYSM_AAA_LIST_LAST); t++)
        for (int j = 0; j < static_cast<int>(SYSM_AAA_LIST_SLOTS); j++)
            if (aaa->methods[t][j] == SYSM_AAA_METHOD_RADIUS)
                sysm_radius_slot_files_build(
                    t, radius, views_of(group_members(aaa, aaa->group_names[t][j])), j, files);
    int rc = files_commit_all(radius, files);
    // Only the pam_radius files this refresh wrote stay: older ones name slots no list uses.
    std::vector<std::string> keep;
    for (const sysm_radius_file &f : files)
        if (f.path.rfind(SYSM_RADDB_DIR, 0) == 0) keep.push_back(f.path);
    pam_files_remove_except(keep);
    return rc;
}

void sysm_radius_slot_files_build(int type, const sysm_radius_client *radius,
                                  const std::vector<sysm_radius_server_view> &servers, int slot,
                                  std::vector<sysm_radius_file> &out)
{
    const char *base = nullptr;
    if (type == 1) base = SYSM_RADIUS_PAM_DEF;
    if (type == 2) base = SYSM_RADIUS_PAM_CONSOLE;
    if (type == 7) base = SYSM_RADIUS_PAM_ACC;
    if (base != nullptr) {
        std::string path;
        str_appendf(path, "%s%d.conf", base, slot);
        out.push_back({path, pam_text(type, radius, servers), kKeyFileMode});
        return;
    }
    if (type >= 3 && type <= 6) client_files(type, radius, servers, out);
}

int sysm_radius_client_files_refresh()
{
    return sysm_radius_client_files_refresh(sysm_radius_client_get(), sysm_hook.aaa_master_get());
}

int sysm_radius_pam_files_remove()
{
    pam_files_remove_except({});
    return 0;
}

uint32_t sysm_radius_files_written_last()
{
    return files_written_last;
}
