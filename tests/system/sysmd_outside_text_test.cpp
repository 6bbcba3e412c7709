// Operator text never changes what a file or the running configuration says: every command that
// copies operator text into a file or a configuration line gets each hostile text of
// tests/support/hostile_text.h through the simulated configuration daemon. Whatever the command
// answers, no file of the root and no line of the running configuration may gain a line of the
// text's own; snmpd reads the files it is given line for line as written; an accepted text
// stands in the running configuration as typed; and the running configuration, replayed into a
// fresh sysmd, prints the same.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hostile_text.h"
#include "tests/support/need_program.h"
#include "tests/support/run_program.h"
#include "tests/system/sysmd_helper.h"

namespace {

using hostile_text::injected;
using simtest::read_file;
using sysmdtest::switch_sysmd;

// One step of a command family: a line sent in a mode; %V stands for the hostile text. shown:
// an accepted line stands as it was typed in the running configuration.
struct step {
    int mode;
    const char *line;
    bool shown;
};

struct family {
    const char *name;
    std::vector<std::string> setup;  // configure-mode lines sent once, before the texts
    std::vector<step> steps;
    bool snmpd;  // snmpd judges its files after each text
};

const family kFamilies[] = {
    {"SNMP contact and location",
     {},
     {{5, "snmp-server contact %V", true}, {5, "snmp-server location %V", true}},
     true},
    {"SNMP community, user, pass phrase and host",
     {"snmp-server community pub"},
     {{5, "snmp-server community %V", false},
      {5, "snmp-server user %V auth sha authpass1", false},
      {5, "snmp-server user ua auth sha %V", false},
      {5, "snmp-server user ub auth sha authpass1 priv aes %V", false},
      {5, "snmp-server host %V traps version 2c pub", false}},
     true},
    {"access-list remark", {}, {{5, "access-list 210 remark %V", true}}, false},
    {"banner", {}, {{5, "banner motd %V", false}}, false},
    {"DHCP pool, fixed address and options",
     {"ip dhcp pool hp"},
     {{5, "ip dhcp pool %V", false},
      {5, "no ip dhcp pool %V", false},  // an empty pool's block would swallow the next lines
      {5, "ip dhcp-server hardware-address %V 0011.2233.4455 10.0.0.5", false},
      {5, "ip dhcp pool hp", false},
      {51, "option-43 ascii \"%V\"", false},
      {51, "option-60 ascii %V", false},
      {51, "dns-server %V", false},
      {51, "default-route %V", false}},
     false},
    {"DHCP client vendor identifier",
     {},
     {{5, "ip dhcp client vendor-identifier %V", true}},
     false},
    {"RADIUS and TACACS+ keys, hosts and groups",
     {},
     {{5, "radius-server host 10.0.0.5 key 0 %V", false},
      {5, "radius-server host %V", false},
      {5, "tacacs-server host 10.0.0.6 key 0 %V", false},
      {5, "tacacs-server key 0 %V", false},
      {5, "tacacs-server host %V", false},
      {5, "aaa group server radius %V", false}},
     false},
    {"NTP key and server",
     {"ntp enable"},
     {{5, "ntp authentication-key 7 md5 %V", false}, {5, "ntp server %V", false}},
     false},
    {"logging host", {}, {{5, "logging server %V", false}}, false},
    {"host name, enable password, time zone",
     {},
     {{5, "hostname %V", false},
      {5, "enable password %V", false},
      {5, "clock timezone %V add 1", false}},
     false},
    {"user names and passwords",
     {},
     {{5, "username %V password Secr3t", false}, {5, "username bob password %V", false}},
     false},
};

void PrintTo(const family &f, std::ostream *os)
{
    *os << f.name;
}

std::string with_value(const std::string &line, const std::string &value)
{
    std::string out = line;
    size_t at = out.find("%V");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// Every regular file under dir (the root's files a command may write), relative to base.
void files_under(const std::string &base, const std::string &rel, std::vector<std::string> &out)
{
    DIR *d = opendir((base + "/" + rel).c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string r = rel + "/" + name;
        struct stat st;
        if (lstat((base + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files_under(base, r, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(r);
    }
    closedir(d);
}

// The first file of the root (but the daemon's own log) holding a line of a hostile text.
std::string injected_file(const std::string &root)
{
    std::vector<std::string> files;
    for (const char *dir : {"etc", "var/lib", "proc", "usr/local", "mnt/flash", "tmp"})
        files_under(root, dir, files);
    for (const std::string &f : files) {
        std::string line = injected(read_file(root + "/" + f));
        if (!line.empty()) return f + ": " + line;
    }
    return "";
}

// The lines of the configuration file conf as snmpd's parser reads them (an empty persistent
// folder beside it), by line number: the text of a line it examined, "(refused)" for one it
// named in an error or warning; {0: its output} when it read none.
std::map<int, std::string> snmpd_reads(const std::string &work, const std::string &conf)
{
    std::string dir = work + "/judge";
    testrun::run({"rm", "-rf", dir});
    testrun::run({"mkdir", "-p", dir + "/persist"});
    std::string out;
    // snmpd ends when it cannot open the socket; what it read is in its output.
    const std::string snmpd = need_program::path("snmpd");
    testrun::run({"timeout", "30", snmpd, "-f", "-Lo", "-C", "-c", conf, "-Dread_config:line", "-r",
                  "unix:" + dir + "/no/such/socket"},
                 &out, {"SNMP_PERSISTENT_DIR=" + dir + "/persist", "MIBS="});
    std::map<int, std::string> lines;
    std::istringstream in(out);
    const std::string examined = "read_config:line: " + conf + ":", named = conf + ": line ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(examined, 0) == 0) {
            size_t at = line.find(" examining: ");
            if (at != std::string::npos)
                lines[std::atoi(line.c_str() + examined.size())] = line.substr(at + 12);
        } else if (line.rfind(named, 0) == 0) {
            lines.emplace(std::atoi(line.c_str() + named.size()), "(refused)");
        }
    }
    if (lines.empty()) lines[0] = out;
    return lines;
}

// The directive lines of a file as snmpd's parser takes them (not blank, not a comment, the
// blanks around cut), by line number; where snmpd only named a line, "(refused)".
std::map<int, std::string> directive_lines(const std::string &text,
                                           const std::map<int, std::string> &read)
{
    std::map<int, std::string> out;
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        n++;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        size_t last = line.find_last_not_of(" \t\r");
        auto it = read.find(n);
        out[n] = it != read.end() && it->second == "(refused)"
                     ? it->second
                     : line.substr(first, last - first + 1);
    }
    return out;
}

class SysmdOutsideText : public ::testing::TestWithParam<family> {};

TEST_P(SysmdOutsideText, HostileTextAddsNoLineToAFileOrTheConfiguration)
{
    const family &f = GetParam();
    bool judge = f.snmpd && !need_program::path("snmpd").empty();
    if (f.snmpd && !judge && need_program::under_ci())
        FAIL() << need_program::missing_text("snmpd");
    switch_sysmd a;
    ASSERT_TRUE(a.start()) << a.sysmd.output();
    for (const std::string &line : f.setup) ASSERT_TRUE(a.config(line)) << line;
    // snmpd's starts so far: the refresh that the lines of a burst share starts it at its end.
    auto snmpd_starts = [&a] {
        std::string rec = read_file(a.root / "standin.record");
        size_t n = 0;
        for (size_t at = 0; (at = rec.find("run name=snmpd ", at)) != std::string::npos; at++) n++;
        return n;
    };
    for (const hostile_text::value &v : hostile_text::values()) {
        SCOPED_TRACE(v.what);
        size_t starts = snmpd_starts();
        bool accepted = false;
        for (const step &s : f.steps) {
            const std::string line = with_value(s.line, v.text);
            std::string reply = a.reply(s.mode, line);
            ASSERT_NE(reply, "") << line << "\n" << a.sysmd.output();
            accepted = accepted || reply.find(" code=0 ") != std::string::npos;
            std::string running = a.running();
            EXPECT_EQ(injected(running), "") << reply;
            EXPECT_EQ(injected_file(a.root.path()), "") << reply;
            if (s.shown && reply.find(" code=0 ") != std::string::npos) {
                EXPECT_NE(running.find(line), std::string::npos) << running;
            }
        }
        if (!judge) continue;
        // An accepted change reaches the files with the refresh after the lines: its end.
        if (accepted) {
            EXPECT_TRUE(testwait::until([&] { return snmpd_starts() > starts; }));
        }
        for (const char *file : {"etc/snmp/snmpd.conf", "var/lib/snmp/snmpd.conf"}) {
            // The judge reads a copy: what it read and the text are the same bytes.
            std::string text = read_file(a.root / file);
            if (!text.empty()) {
                const std::string copy = a.root / "judged.conf";
                std::ofstream(copy, std::ios::binary) << text;
                std::map<int, std::string> read = snmpd_reads(a.root.path(), copy);
                EXPECT_EQ(read, directive_lines(text, read)) << file;
            }
        }
    }
    std::string first = a.running();

    switch_sysmd b;
    ASSERT_TRUE(b.start()) << b.sysmd.output();
    // As saved: without the show's heading. A fresh daemon refuses some lines of its own
    // defaults ("feature telnet" while telnet runs): the texts may add no refusal to those.
    auto saved = [](std::string text) {
        size_t heading = text.find("Current configuration:\n");
        if (heading != std::string::npos) text.erase(heading, 23);
        return text;
    };
    auto refusals = [](const std::string &done) {
        size_t at = done.find(" failed=");
        return at == std::string::npos ? std::string("?")
                                       : done.substr(at, done.find(' ', at + 1) - at);
    };
    std::string own = b.replay(saved(b.running()));
    std::string replayed = b.replay(saved(first));
    EXPECT_EQ(refusals(replayed), refusals(own)) << replayed << "\n" << first;
    EXPECT_EQ(b.running(), first);
}

INSTANTIATE_TEST_SUITE_P(Families, SysmdOutsideText, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<family> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p != '\0'; p++)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
