// snmpd.conf, snmptrapd.conf and the persistent-file lines from the SNMP agent record, and the
// steps that write them and start and stop snmpd and snmptrapd (see pal_snmp.h).
#include "sysmd/provision/pal_snmp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <sys/socket.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/str_format.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/pal_proc.h"
#include "sysmd/provision/pal_snmp_job.h"
#include "sysmd/provision/sysm_snmp.h"

ssize_t (*pal_snmp_persistent_read)(int fd, void *buf, size_t count) = read;

namespace {

// The ports of the snmptrapd instances started. snmptrapd writes its pid file from its daemon
// child after the starting process exited (and every instance names the same file), so an
// instance is found at its stop by its "udp:PORT" argument, not by a pid read at its start.
std::set<int> trapd;

const char *view_or_none(const std::string &v)
{
    return v.empty() ? "none" : v.c_str();
}

// The version word of a group line.
const char *group_version_word(uint32_t version)
{
    switch (version) {
        case 1:
            return "v1";
        case 2:
            return "v2c";
        case 3:
            return "v3";
        default:
            return "invalid version";
    }
}

// A pass phrase (at most 32 characters) as one word of snmpd's files, which read a backslash as
// an escape and a leading quote as the start of a quoted word: both are escaped, so snmpd reads
// the phrase the operator typed. The phrase holds no blank or control character.
std::string pass32(const std::string &p)
{
    std::string out;
    for (char c : p.substr(0, 32)) {
        if (c == '\\' || (out.empty() && (c == '"' || c == '\''))) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A user's protocol words after its name in CreateUser lines ("" without authentication).
std::string user_proto_words(const sysm_snmp_user &u)
{
    if (u.auth_proto == 0) return {};
    std::string s =
        str_format(" %s %s", sysm_snmp_auth_proto_str(u.auth_proto), pass32(u.auth_pass).c_str());
    if (u.priv_proto != 0)
        s += str_format(" %s %s", sysm_snmp_priv_proto_str(u.priv_proto),
                        pass32(u.priv_pass).c_str());
    return s;
}

// The address field of a sink line: an IPv6 address carries its transport, else snmpd reads
// it as a host name and sends nothing.
std::string sink_address(const sysm_snmp_host &h)
{
    if (h.family == AF_INET6) return "udp6:[" + h.address + "]";
    return h.address;
}

std::string host_line(const sysm_snmp_agent *a, const sysm_snmp_host &h)
{
    std::string addr = sink_address(h);
    const char *community = h.community.c_str();
    if (h.version == 1) return str_format("trapsink  %s  %s %d\n", addr.c_str(), community, h.port);
    if (h.version == 2) {
        if (h.inform)
            return str_format("informsink  %s   %s  %d\n", addr.c_str(), community, h.port);
        return str_format("trap2sink  %s     %s  %d\n", addr.c_str(), community, h.port);
    }
    if (h.version != 3) return {};
    const sysm_snmp_user *u = nullptr;
    for (const sysm_snmp_user &x : a->users)
        if (x.name == h.user) u = &x;
    const char *level = sysm_snmp_sec_level_str(h.level);
    // Address and port are one word: snmpd reads a blank before ":port" as a second peer.
    std::string dest = str_format("%s:%d", addr.c_str(), h.port);
    if (u == nullptr || u->auth_proto == 0)
        return str_format("trapsess -v 3 -u %s -l %s %s\n", h.user.c_str(), level, dest.c_str());
    const char *ap = sysm_snmp_auth_proto_str(u->auth_proto);
    std::string apass = pass32(u->auth_pass);
    if (u->priv_proto == 0)
        return str_format("trapsess -v 3 -u %s -l %s -a %s -A %s %s\n", h.user.c_str(), level, ap,
                          apass.c_str(), dest.c_str());
    return str_format("trapsess -v 3%s -u %s -l %s -a %s -A %s -x %s -X %s %s\n",
                      h.inform ? " -Ci" : "", h.user.c_str(), level, ap, apass.c_str(),
                      sysm_snmp_priv_proto_str(u->priv_proto), pass32(u->priv_pass).c_str(),
                      dest.c_str());
}

void trapd_steps(const sysm_snmp_agent *a)
{
    std::set<int> used;
    for (const sysm_snmp_host &h : a->hosts) used.insert(h.port);
    for (auto it = trapd.begin(); it != trapd.end();) {
        if (used.count(*it) == 0) {
            // Only a process that runs our snmptrapd is ended.
            pal_proc_kill(PAL_SNMPTRAPD, SIGTERM, pal_snmptrapd_port_arg(*it).c_str());
            it = trapd.erase(it);
        } else {
            ++it;
        }
    }
    // One snmptrapd per port, not per host: a second one on the same port could not bind it.
    std::set<int> queued;
    for (const sysm_snmp_host &h : a->hosts) {
        int port = h.port;
        if (trapd.count(port) != 0 || !queued.insert(port).second) continue;
        sysm_snmp_job_add_program(pal_snmptrapd_start_argv(port), [port](int status) {
            if (status == 0) trapd.insert(port);  // its start failure is ignored
            return 0;
        });
    }
}

// Writes a whole configuration file; the codes of a failed open or write.
int write_conf(const char *abs_path, const std::string &text, const char *what)
{
    pal_sysroot_make_parents(abs_path, 0755);
    int rc =
        pal_file_write_if_changed(pal_sysroot(abs_path).c_str(), text.data(), text.size(), 0600);
    if (rc == 0) return 0;
    if (rc == PAL_FILE_OPEN_ERROR) {
        sysm_snmp_log(3, "SNMP Agent:Cannot open %s conf file", what);
        return PAL_FILE_OPEN_ERROR;
    }
    sysm_snmp_log(3, "SNMP Agent:%d: Config file write error.", 1);
    return PAL_FILE_WRITE_ERROR;
}

}  // namespace

std::vector<std::string> pal_snmpd_start_argv(bool tcp)
{
    std::vector<std::string> v = {pal_sysroot(PAL_SNMPD)};
    if (tcp) v.insert(v.end(), {"tcp:161", "tcp6:161"});
    v.insert(v.end(), {"udp:161", "udp6:161",          "-I",  "-system_mib",
                       "-I",      "-ipIfStatsTable",   "-I",  "-ifTable",
                       "-I",      "-ipCidrRouteTable", "-I",  "-inetCidrRouteTable",
                       "-I",      "-etherStatsTable",  "-I",  "-ip",
                       "-I",      "-ifXTable",         "-Lf", "/dev/null",
                       "-I",      "-agentx",           "-p",  "/var/run/snmpd.pid"});
    return v;
}

std::string pal_snmptrapd_port_arg(int port)
{
    return str_format("udp:%d", port);
}

std::vector<std::string> pal_snmptrapd_start_argv(int port)
{
    return {pal_sysroot(PAL_SNMPTRAPD),
            pal_snmptrapd_port_arg(port),
            str_format("udp6:%d", port),
            "-Lf",
            "/dev/null",
            "-p",
            PAL_SNMPTRAPD_PIDFILE};
}

int pal_snmp_engine_id_build(sysm_snmp_agent *a)
{
    char mac[20] = {};
    if (file_read_token(PAL_SNMP_CPU_MAC, mac, sizeof mac) != 0) return RESULT_ERROR;
    std::string id = "8000EEFF03";
    for (const char *p = mac; *p != '\0'; ++p)
        if (isalnum(static_cast<unsigned char>(*p)))
            id += char(toupper(static_cast<unsigned char>(*p)));
    id.resize(std::min(id.size(), SYSM_SNMP_ENGINE_ID_MAX));
    memset(a->engine_id, 0, sizeof a->engine_id);
    memcpy(a->engine_id, id.data(), id.size());
    return 0;
}

std::string pal_snmp_conf_text(sysm_snmp_agent *a)
{
    std::string t = str_format("%s\n%s %s\n%s %s\n%s\n", "master agentx", "agentXSocket",
                               "tcp6:ip6-localhost:705", "agentXSocket", "tcp:localhost:705",
                               "agentXTimeout  500");
    t += str_format("authtrapenable %d\n", a->auth_trap == 1 ? 1 : 2);
    // Every text the commands accept is read by snmpd as written (an empty one is left out).
    if (!a->contact.empty()) t += str_format("sysContact %s\n", a->contact.c_str());
    if (!a->location.empty()) t += str_format("sysLocation %s\n", a->location.c_str());
    for (const sysm_snmp_view &v : a->views)
        for (const sysm_snmp_view_oid &o : v.oids)
            t += str_format("view %s %s %s\n", v.name.c_str(), o.included ? "included" : "excluded",
                            o.oid.c_str());
    for (const sysm_snmp_group &g : a->groups) {
        std::string grp = g.owner + "grp";
        std::string sec = g.owner + "sec";
        const char *r = view_or_none(g.read_view);
        const char *w = view_or_none(g.write_view);
        const char *n = view_or_none(g.notify_view);
        std::string access =
            str_format("access %s \"\" any noauth exact %s %s %s\n", grp.c_str(), r, w, n);
        if (g.version == 3 && !g.user.empty()) {
            t += str_format("group %s usm %s\n", grp.c_str(), g.user.c_str());
            t += str_format("access %s \"\" any %s exact %s %s %s\n", grp.c_str(),
                            sysm_snmp_sec_level_str(g.level), r, w, n);
        } else if (g.version == 2) {
            t += str_format("group %s %s %s\n", grp.c_str(), "v2c", sec.c_str()) + access;
            t += str_format("group %s %s %s\n", grp.c_str(), "v1", sec.c_str()) + access;
        } else {
            t += str_format("group %s %s %s\n", grp.c_str(), group_version_word(g.version),
                            sec.c_str()) +
                 access;
            t += str_format("group %s %s %s\n", grp.c_str(), "v2c", sec.c_str()) + access;
        }
    }
    for (const sysm_snmp_community &c : a->communities) {
        t += str_format("com2sec6 %s default %s\n", c.sec_name.c_str(), c.name.c_str());
        t += str_format("com2sec %s default %s\n", c.sec_name.c_str(), c.name.c_str());
    }
    for (const sysm_snmp_user &u : a->users)
        t += str_format("CreateUser %s%s\n", u.name.c_str(), user_proto_words(u).c_str());
    for (const sysm_snmp_host &h : a->hosts) t += host_line(a, h);
    if (pal_snmp_engine_id_build(a) == 0) t += str_format("engineID %s\n", a->engine_id);
    return t;
}

std::string pal_snmp_trapd_conf_text(const sysm_snmp_agent *a)
{
    std::string t;
    for (const sysm_snmp_user &u : a->users) {
        t += str_format("CreateUser %s%s\n", u.name.c_str(), user_proto_words(u).c_str());
        t += str_format(u.auth_proto == 0 ? "authUser log %s noauth\n" : "authUser log %s\n",
                        u.name.c_str());
    }
    return t;
}

std::string pal_snmp_usm_user_line(const sysm_snmp_user &u)
{
    return str_format("createUser %s%s\n", u.name.c_str(), user_proto_words(u).c_str());
}

namespace {

std::string hex_of(const std::string &s)
{
    std::string h = "0x";
    for (unsigned char ch : s) h += str_format("%02x", ch);
    return h;
}

bool names_user(const std::string &word, const std::string &name, const std::string &hex)
{
    if (word == name || word == "\"" + name + "\"") return true;
    return word.size() == hex.size() && strncasecmp(word.c_str(), hex.c_str(), hex.size()) == 0;
}

}  // namespace

// Beyond the usmUser lines that hold the name as a word, the name is matched in the forms snmpd
// writes it there (hexadecimal "0x...", quoted), and a createUser line of the name is dropped
// too: one appended while snmpd ran would create the removed user again at its next start.
std::string pal_snmp_usm_user_strip(const std::string &file, const std::string &name)
{
    std::string out;
    std::string hex = hex_of(name);
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find('\n', at);
        size_t next = end == std::string::npos ? file.size() : end + 1;
        std::string line = file.substr(at, next - at);
        at = next;
        std::string body = line;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
        std::istringstream words(body);
        std::string first;
        words >> first;
        bool drop = false;
        if (body.find("usmUser") != std::string::npos) {
            std::istringstream all(body);
            for (std::string w; all >> w;)
                if (names_user(w, name, hex)) drop = true;
        } else if (strcasecmp(first.c_str(), "createUser") == 0) {
            std::string second;
            words >> second;
            drop = names_user(second, name, hex);
        }
        if (!drop) out += line;
    }
    return out;
}

std::vector<std::string> pal_snmp_stop_argv(const char *program)
{
    return {"start-stop-daemon", "--quiet", "--stop", "--oknodo", "--exec", program};
}

void pal_snmp_stop_running_steps(const char *program, std::function<int(int status)> on_stop)
{
    const char *slash = std::strrchr(program, '/');
    sysm_snmp_job_add_program({"pidof", slash != nullptr ? slash + 1 : program},
                              [program, on_stop](int status) {
                                  if (status != 0) return 0;  // none runs
                                  sysm_snmp_step stop;
                                  stop.argv = pal_snmp_stop_argv(program);
                                  stop.on_exit = on_stop;
                                  sysm_snmp_job_push_front(std::move(stop));
                                  return 0;
                              });
}

void pal_snmp_start_steps(bool stop_first, int fail_code)
{
    if (stop_first) pal_snmp_stop_running_steps(PAL_SNMPD);  // its failure is ignored
    sysm_snmp_job_add_program(pal_snmpd_start_argv(false), [fail_code](int status) {
        if (status == 0) return 0;
        sysm_snmp_log(3, "snmp server start failed");
        return fail_code;
    });
}

namespace {

// The refresh's restart: stop when running, then the TCP or UDP line.
void restart_steps(sysm_snmp_agent *a)
{
    bool tcp = a->tcp_session == 1;
    pal_snmp_stop_running_steps(PAL_SNMPD);
    sysm_snmp_job_add_program(pal_snmpd_start_argv(tcp), [](int status) {
        if (status == 0) return 0;
        sysm_snmp_log(3, "snmp server start failed");
        return int(PAL_SYSTEM_CALL_FAIL_ERROR);
    });
}

}  // namespace

void pal_snmp_refresh_steps(sysm_snmp_agent *)
{
    sysm_snmp_job_want_refresh();
}

void pal_snmp_conf_steps()
{
    // The text is built when the step runs: changes queued before it are in it.
    sysm_snmp_job_add_fn([] {
        sysm_snmp_agent *cur = sysm_snmp_agent_get();
        if (cur == nullptr) return 0;
        return write_conf(PAL_SNMPD_CONF, pal_snmp_conf_text(cur), "snmpd");
    });
}

void pal_snmp_refresh_now_steps(sysm_snmp_agent *a)
{
    pal_snmp_conf_steps();
    trapd_steps(a);
    restart_steps(a);
}

int pal_snmp_refresh_config(lib_globals *)
{
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a == nullptr) return 0;
    pal_snmp_refresh_steps(a);
    sysm_snmp_job_commit(nullptr);
    return 0;
}

void pal_snmp_trapd_refresh_config(sysm_snmp_agent *a)
{
    (void)a;
    sysm_snmp_job_add_fn([] {
        sysm_snmp_agent *cur = sysm_snmp_agent_get();
        if (cur == nullptr) return 0;
        return write_conf(PAL_SNMPTRAPD_CONF, pal_snmp_trapd_conf_text(cur), "snmptrapd");
    });
    sysm_snmp_job_want_refresh();
}

namespace {

// snmpd is down for a change of its persistent file: such a stop took, and no step has started
// snmpd since.
bool snmpd_down_for_file = false;

}  // namespace

void pal_snmp_program_step(const std::vector<std::string> &argv)
{
    if (!argv.empty() && argv[0] == pal_sysroot(PAL_SNMPD)) snmpd_down_for_file = false;
}

void pal_snmp_persistent_stop_steps(std::function<void()> on_error)
{
    // Decided when the step runs: the steps queued before it may have started snmpd.
    sysm_snmp_job_add_fn([on_error] {
        if (snmpd_down_for_file) return 0;
        sysm_snmp_step stop;
        stop.argv = pal_snmp_stop_argv(PAL_SNMPD);
        stop.on_exit = [](int status) {
            if (status != 0) return int(PAL_SYSTEM_CALL_FAIL_ERROR);
            snmpd_down_for_file = true;
            return 0;
        };
        stop.on_error = on_error;
        sysm_snmp_job_push_front(std::move(stop));
        return 0;
    });
}

void pal_snmp_usm_user_add(const sysm_snmp_user &u, int apply, std::function<void()> on_error)
{
    size_t first = sysm_snmp_job_size();
    if (apply) pal_snmp_persistent_stop_steps(on_error);
    std::string line = pal_snmp_usm_user_line(u);
    sysm_snmp_job_add_fn([line] {
        std::string path = pal_sysroot(PAL_SNMP_PERSISTENT);
        pal_sysroot_make_parents(PAL_SNMP_PERSISTENT, 0755);
        // Appended in place (snmpd owns the rest of the file); never through a link.
        int fd = pal_file_open_regular(AT_FDCWD, path.c_str(),
                                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
        if (fd < 0) return int(PAL_FILE_OPEN_ERROR);
        fchmod(fd, 0600);
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
        close(fd);
        if (!ok) {
            sysm_snmp_log(3, "SNMP Agent:%d: Config file write error.", 2);
            return int(PAL_FILE_WRITE_ERROR);
        }
        return 0;
    });
    // snmpd comes back with the refresh that the lines of a burst share.
    if (apply) sysm_snmp_job_want_refresh();
    if (on_error) sysm_snmp_job_on_error_from(first, on_error);
}

void pal_snmp_usm_user_remove(const std::string &name, std::function<void()> on_error)
{
    size_t first = sysm_snmp_job_size();
    sysm_snmp_job_add_fn([name] {
        std::string path = pal_sysroot(PAL_SNMP_PERSISTENT);
        int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) {
            sysm_snmp_log(3, "SNMP Agent:Cannot open snmpd file");
            return int(PAL_FILE_OPEN_ERROR);
        }
        std::string text;
        char buf[8192];
        ssize_t n;
        while ((n = pal_snmp_persistent_read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        close(fd);
        // Part of the file is not the file: written back, it would drop every user after it.
        if (n < 0) {
            sysm_snmp_log(3, "SNMP Agent:Cannot read snmpd file");
            return int(PAL_FILE_OPEN_ERROR);
        }
        std::string out = pal_snmp_usm_user_strip(text, name);
        if (out == text) return 0;
        if (pal_file_write_atomic(path.c_str(), out.data(), out.size(), 0600) != 0) {
            sysm_snmp_log(3, "SNMP Agent:%d: Config file write error.", 3);
            return int(PAL_FILE_WRITE_ERROR);
        }
        return 0;
    });
    if (on_error) sysm_snmp_job_on_error_from(first, on_error);
}

void pal_snmp_agent_stop(int fail_code)
{
    auto result = std::make_shared<int>(0);
    sysm_snmp_job_add_fn([] {
        std::string path = pal_sysroot(PAL_SNMPD_CONF);
        pal_sysroot_make_parents(PAL_SNMPD_CONF, 0755);
        int fd = pal_file_open_regular(AT_FDCWD, path.c_str(),
                                       O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW, 0600);
        if (fd >= 0) close(fd);
        return 0;
    });
    for (const char *program : {PAL_SNMPD, PAL_SNMPTRAPD}) {
        const char *failed =
            program == PAL_SNMPD ? "snmp server stop failed" : "snmp trap daemon stop failed";
        pal_snmp_stop_running_steps(program, [failed, result, fail_code](int st) {
            if (st != 0) {
                sysm_snmp_log(3, "%s", failed);
                *result = fail_code;
            }
            return 0;
        });
    }
    sysm_snmp_job_add_fn([result] {
        trapd.clear();
        return *result;
    });
}

const std::set<int> &pal_snmptrapd_instances()
{
    return trapd;
}

void pal_snmptrapd_instances_forget()
{
    trapd.clear();
}
