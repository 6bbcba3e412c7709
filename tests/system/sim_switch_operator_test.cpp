// The simulated switch as an operator meets it: the shell follows every command of the daemons
// that enters a mode, and a saved configuration that uses the services together replays on it
// with no refused line but those that repeat the state a fresh switch starts in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

std::string field(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return key == "text" ? line.substr(at) : line.substr(at, line.find(' ', at) - at);
}

// The switch of tools/sim_switch.sh with its root kept, the operator shell reading the lines the
// test types (its standard input is a pipe), and the configuration daemon's control socket.
class live_switch {
public:
    // What one line typed into the shell brought: each daemon's reply code and text, and the
    // session's mode after it.
    struct answer {
        std::map<std::string, std::string> code, text;  // by daemon name
        std::string mode;
        bool ok() const
        {
            for (const auto &[name, c] : code)
                if (c == "0") return true;
            return false;
        }
        std::string texts() const
        {
            std::string all;
            for (const auto &[name, t] : text) all += name + ": " + t + "\n";
            return all;
        }
    };

    ~live_switch() { finish(); }

    bool start()
    {
        if (!dir_.ok() || pipe2(typed_, O_CLOEXEC) != 0) return false;
        root_ = dir_ / "root";
        out_path_ = dir_ / "switch.out";
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(typed_[0], 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
                _exit(126);
            setenv("OVRA_SWITCH_ROOT", root_.c_str(), 1);
            execlp("sh", "sh", OVRA_SOURCE_DIR "/tools/sim_switch.sh", OVRA_BINARY_DIR, nullptr);
            _exit(127);
        }
        close(typed_[0]);
        typed_[0] = -1;
        if (pid_ < 0) return false;
        // Both daemons' greetings came before the shell starts.
        bool ended = false;
        testwait::until(
            [&] {
                if (output().find("simulated switch up") != std::string::npos) return true;
                ended = waitpid(pid_, nullptr, WNOHANG) != 0;
                return ended;
            },
            20 * simtest::kTimeoutMs, 20);
        if (ended || output().find("simulated switch up") == std::string::npos) return false;
        ctl_ = simtest::connect_unix(root_ + "/tmp/.sim_cfgm_ctl");
        return ctl_ >= 0;
    }

    // One line typed into the shell, as the configuration daemon's record tells its outcome.
    answer type(const std::string &line)
    {
        answer a;
        std::string typed = line + "\n";
        if (write(typed_[1], typed.data(), typed.size()) != ssize_t(typed.size())) return a;
        std::vector<std::string> r = ctl("wait " + std::to_string(simtest::kTimeoutMs) + " done ");
        if (r.size() != 2 || r[1] != "ok") return a;
        a.mode = field(r[0], "mode");
        ctl("flush");
        std::istringstream record(simtest::read_file(root_ + "/cfgm.record"));
        std::string req = " req=" + field(r[0], "req") + " ";
        for (std::string rec; std::getline(record, rec);) {
            if (rec.rfind("reply ", 0) != 0 || rec.find(req) == std::string::npos) continue;
            a.code[field(rec, "name")] = field(rec, "code");
            a.text[field(rec, "name")] = field(rec, "text");
        }
        return a;
    }

    // Replays text as the saved configuration is replayed (session 0, configure mode, to every
    // daemon). The lines no daemon took, each with the daemons' answers; a line "replay failed"
    // when the replay did not run to its end.
    std::map<std::string, std::string> replay(const std::string &text)
    {
        const std::string file = root_ + "/replay.conf";
        std::ofstream(file) << text;
        std::vector<std::string> r = ctl("replay " + file + " session=0 mode=5 priv=16");
        if (r.size() != 2 || r[1] != "ok") return {{"replay failed", r[0]}};
        // A long file takes many deadlines: the wait is asked again until the end comes.
        std::string done;
        testwait::until(
            [&] {
                std::vector<std::string> w = ctl("wait " + std::to_string(simtest::kTimeoutMs) +
                                                 " replay-done " + r[0] + " ");
                if (w.size() == 2 && w[1] == "ok") done = w[0];
                return !done.empty();
            },
            20 * simtest::kTimeoutMs, 0);
        if (done.empty() || !field(done, "aborted").empty()) return {{"replay failed", done}};
        if (field(done, "failed") == "0") return {};
        // The refused lines: the requests of session 0 that no daemon answered with code 0.
        ctl("flush");
        std::vector<std::string> order;  // requests in the order sent
        std::map<std::string, std::string> sent, answers;
        std::set<std::string> taken;
        std::istringstream record(simtest::read_file(root_ + "/cfgm.record"));
        for (std::string rec; std::getline(record, rec);) {
            std::string req = field(rec, "req");
            if (field(rec, "session") != "0" || req.empty()) continue;
            if (rec.rfind("sent ", 0) == 0 && sent.count(req) == 0) {
                sent[req] = field(rec, "text");
                order.push_back(req);
            }
            if (rec.rfind("reply ", 0) != 0) continue;
            if (field(rec, "code") == "0") taken.insert(req);
            answers[req] += "  " + field(rec, "name") + ": " + field(rec, "text") + "\n";
        }
        std::map<std::string, std::string> refused;
        for (size_t i = 0; i < order.size(); i++) {
            // A line sent again after "exit" counts by its second answer.
            bool again = i + 2 < order.size() && sent[order[i + 2]] == sent[order[i]] &&
                         sent[order[i + 1]] == "exit";
            if (taken.count(order[i]) == 0 && !again) refused[sent[order[i]]] += answers[order[i]];
        }
        return refused;
    }

    std::vector<std::string> ctl(const std::string &line)
    {
        return simtest::control_command(ctl_, ctl_in_, line);
    }

    // A show line answered by one daemon's show socket ("mcdb" or "sysm").
    std::string show(const std::string &daemon, const std::string &line)
    {
        return simtest::show_request(root_ + "/tmp/." + daemon + "_show", line);
    }

    // Ends the shell's input, so the switch stops; its exit status, or -1 when it had to be
    // killed.
    int finish()
    {
        if (typed_[1] >= 0) close(typed_[1]);
        typed_[1] = -1;
        if (ctl_ >= 0) close(ctl_);
        ctl_ = -1;
        if (pid_ <= 0) return -1;
        int status = -1;
        if (!testwait::child_exit(pid_, &status, 6 * simtest::kTimeoutMs)) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            status = -1;
        }
        pid_ = -1;
        return status;
    }

    std::string output() const { return simtest::read_file(out_path_); }
    const std::string &root() const { return root_; }

private:
    scratch_dir dir_;
    std::string root_, out_path_;
    int typed_[2] = {-1, -1};
    pid_t pid_ = -1;
    int ctl_ = -1;
    std::string ctl_in_;
};

// Every command of the daemons that enters a mode (from configure mode), with a line that only
// that mode takes.
struct mode_step {
    const char *enter;
    uint32_t mode;
    const char *inside;  // nullptr: none needed
};

const mode_step kModeSteps[] = {
    {"configure terminal", 5, nullptr},
    {"interface ge1", 16, "igmp snooping drop query"},
    {"interface vlan 10", 16, "ip dhcp relay enable"},
    {"interface ge1-3", 16, nullptr},
    {"vlan 10", 196, nullptr},
    {"ip dhcp pool P1", 51, "default-lease-time 3600"},
    {"snmp-server configuration", 274, "snmp-server location Lab"},
    {"aaa group server radius RG", 201, "server 10.3.3.3"},
    {"aaa group server tacacs+ TG", 200, "server 10.2.2.2"},
};

// Modes with commands that no command of a session enters: exec (a session starts there); the
// shell-query mode 2 (the management shell asks its enable questions there; "enable" enters it
// only to ask for a password, which the configuration daemon itself handles); the output
// modifiers'; the bridge mode 67, whose entering command belongs to another daemon; and the LDAP
// server-group mode 223, which has its "server" commands but no "aaa group server" form.
const std::set<uint32_t> kNotEntered = {2, 4, 67, CLI_MODE_MODIFIER, 223};

TEST(SimSwitchOperator, ShellFollowsEveryModeEnteringCommand)
{
    live_switch sw;
    ASSERT_TRUE(sw.start()) << sw.output();

    // The modes where either daemon has commands of its own (every mode has the library's
    // "help", "show", "exit", "quit" and "end"): each is entered by a step, or is one of the
    // modes no session line enters.
    std::set<uint32_t> entered = kNotEntered;
    for (const mode_step &s : kModeSteps) entered.insert(s.mode);
    const std::set<std::string> kEveryMode = {"help", "show", "exit", "quit", "end"};
    for (uint32_t mode = 0; mode < CLI_MODE_MAX; mode++) {
        for (const char *daemon : {"mcdb", "sysm"}) {
            std::istringstream d(
                sw.show(daemon, "show cli describe " + std::to_string(mode) + " ."));
            std::string first, own, token;
            std::getline(d, first);
            ASSERT_EQ(first.rfind("parse ", 0), 0u) << daemon << " mode " << mode;
            for (std::string w; std::getline(d, w);) {
                std::istringstream words(w.substr(0, w.find('\t')));
                std::string tag, kind;
                words >> tag >> kind >> token;
                if (tag == "word" && kEveryMode.count(token) == 0) own += " " + token;
            }
            if (!own.empty()) {
                EXPECT_EQ(entered.count(mode), 1u)
                    << daemon << " has commands in mode " << mode << ":" << own;
            }
        }
    }

    // What the sub-mode lines need: a RADIUS and a TACACS+ server and the relay (the SNMP agent is
    // on from the start).
    for (const char *line :
         {"configure terminal", "radius-server host 10.3.3.3", "feature tacacs+",
          "tacacs-server host 10.2.2.2 key 0 K1", "ip dhcp relay enable", "end"}) {
        live_switch::answer a = sw.type(line);
        ASSERT_TRUE(a.ok()) << line << "\n" << a.texts();
    }
    for (const mode_step &s : kModeSteps) {
        SCOPED_TRACE(s.enter);
        if (s.mode != 5) {
            ASSERT_EQ(sw.type("configure terminal").mode, "5");
        }
        live_switch::answer a = sw.type(s.enter);
        EXPECT_TRUE(a.ok()) << a.texts();
        EXPECT_EQ(a.mode, std::to_string(s.mode));
        if (s.inside != nullptr) {
            a = sw.type(s.inside);
            EXPECT_TRUE(a.ok()) << s.inside << "\n" << a.texts();
            EXPECT_EQ(a.mode, std::to_string(s.mode)) << s.inside;
        }
        EXPECT_EQ(sw.type("exit").mode, s.mode == 5 ? "4" : "5");
        if (s.mode != 5) {
            EXPECT_EQ(sw.type("end").mode, "4");
        }
    }
    // The lines given in the sub-modes are the daemons' configuration now.
    std::string sysm = sw.show("sysm", "show running-config");
    for (const char *line : {"aaa group server radius RG\n server 10.3.3.3\n",
                             "aaa group server tacacs+ TG\n server 10.2.2.2\n", "ip dhcp pool P1\n",
                             " default-lease-time 3600\n", "  snmp-server location Lab \n"})
        EXPECT_NE(sysm.find(line), std::string::npos) << line << "\n" << sysm;
    EXPECT_NE(sw.show("sysm", "show ip dhcp relay").find("DHCP relay service is Enabled."),
              std::string::npos);
    std::string mcdb = sw.show("mcdb", "show running-config");
    EXPECT_NE(mcdb.find("interface ge1\n igmp snooping drop query\n"), std::string::npos) << mcdb;

    EXPECT_EQ(sw.finish(), 0) << sw.output();
    EXPECT_EQ(simtest::starvation_lines(sw.output()), "") << "a daemon starved its loop";
}

// The switch's saved configuration: both daemons' running configurations as one file, without
// their "Current configuration:" headings and with one "end".
std::string saved_configuration(live_switch &sw)
{
    std::string saved;
    for (const char *daemon : {"mcdb", "sysm"}) {
        std::istringstream in(sw.show(daemon, "show running-config"));
        for (std::string line; std::getline(in, line);)
            if (line != "Current configuration:" && line != "end" && !line.empty())
                saved += line + "\n";
    }
    return saved + "end\n";
}

// A saved configuration that uses the services together, as the running configurations print
// them: host settings, logging, IGMP snooping with a multicast access list, the clock, a DHCP
// pool, NTP, a management access list, telnet and SSH on their own ports, RADIUS and TACACS+
// with their server groups and method lists, the SNMP agent, the DHCP relay on a VLAN
// interface, the relay's broadcast suppression, a local user with an SSH key and the DHCP
// client's vendor identifier. (The DHCP server and the shared-VLAN relay cannot run beside the
// relay; their own tests replay them.)
const char kEveryService[] =
    "hostname simsw\n"
    "banner motd Welcome to the simulated switch\n"
    "logging logfile 6\n"
    "logging buffer 5\n"
    "logging timestamp milliseconds\n"
    "logging server 10.9.9.9 facility local3\n"
    "igmp snooping cos 3\n"
    "no igmp snooping report-suppression\n"
    "igmp snooping authentication timeout 600\n"
    "access-list 6000 permit ip any 239.1.1.0 0.0.0.255\n"
    "!\n"
    "interface vlan0.10\n"
    " igmp snooping\n"
    " igmp snooping fast-leave\n"
    " igmp snooping querier\n"
    "!\n"
    "interface ge1\n"
    " igmp snooping drop query\n"
    " igmp snooping limit group 100\n"
    " ip multicast destination-control access-group 6000\n"
    "!\n"
    "clock timezone ABC add 3 30\n"
    "ip dhcp pool P1\n"
    " network-address 10.10.0.0 255.255.255.0 10.10.0.10 10.10.0.100\n"
    " default-lease-time 3600\n"
    " max-lease-time 7200\n"
    " default-route 10.10.0.1\n"
    " dns-server 10.10.0.2\n"
    " option-43 ascii \"vendor\"\n"
    "ntp enable\n"
    "ntp authenticate\n"
    "ntp authentication-key 10 md5 KeyTen\n"
    "ntp trusted-key 10\n"
    "ntp server 10.1.1.1 prefer key 10\n"
    "access-list 200 10 permit 10.0.0.0 0.0.0.255\n"
    "!\n"
    "telnet server port 2323\n"
    "feature telnet\n"
    "ssh login-attempts 2\n"
    "ssh server port 2222\n"
    "feature ssh\n"
    "radius-server host 10.3.3.3 key 0 RKey auth-port 1645 acct-port 1646 timeout 4 "
    "retransmit 2\n"
    "radius-server host 10.3.3.4\n"
    "radius-server host 10.3.3.4 access-mode igmp\n"
    "aaa group server radius RG\n"
    " server 10.3.3.3\n"
    "\n"
    "feature tacacs+\n"
    "aaa authorization line vty exec tacacs+\n"
    "tacacs-server key 0 TacKey1\n"
    "tacacs-server timeout 7\n"
    "tacacs-server host 10.2.2.2 port 4949 timeout 9\n"
    "tacacs-server host 10.2.2.3 key 0 OwnKey\n"
    "\n"
    "aaa group server tacacs+ TG\n"
    " server 10.2.2.2\n"
    "\n"
    "aaa authorization line vty command 15 tacacs local\n"
    "aaa accounting line console command 1 tacacs+\n"
    "aaa authentication login remote group RG local\n"
    "aaa authentication enable group tacacs+\n"
    "aaa authentication igmp group radius\n"
    "aaa accounting default group TG\n"
    "aaa local authentication attempts max-fail 5\n"
    "aaa authentication ip access-class 200 in ssh\n"
    "snmp-server enable snmp\n"
    "snmp-server configuration\n"
    "  snmp-server view v1 .1.3.6 included\n"
    "  snmp-server user u1 network-admin auth SHA authpass1 priv AES privpass1\n"
    "  snmp-server community public view v1 version v2c ro\n"
    "  snmp-server host 10.4.4.4 traps version 2c public udp-port 162\n"
    "  snmp-server securityip enable\n"
    "  snmp-server securityip 10.0.0.0/8\n"
    "  snmp-server location Lab\n"
    "  snmp-server contact ops\n"
    "  snmp-server enable traps snmp authentication\n"
    "  no snmp-server enable traps link linkDown\n"
    "ip dhcp relay enable\n"
    "ip dhcp relay address 10.5.5.5\n"
    "!\n"
    "interface vlan0.10\n"
    " ip dhcp relay enable\n"
    "!\n"
    "ip dhcp relay broadcast suppress\n"
    "!\n"
    "!\n"
    "username bob role network-operator password Secr3t\n"
    "!\n"
    "ip dhcp client vendor-identifier labswitch\n"
    "end\n";

// No line was refused: each with the daemons' answers.
std::string refusals(const std::map<std::string, std::string> &refused)
{
    std::string text;
    for (const auto &[line, answers] : refused) text += "refused: " + line + "\n" + answers;
    return text;
}

TEST(SimSwitchOperator, SavedConfigurationOfEveryServiceReplays)
{
    std::string saved;
    {
        live_switch sw;
        ASSERT_TRUE(sw.start()) << sw.output();
        EXPECT_EQ(refusals(sw.replay(kEveryService)), "");
        saved = saved_configuration(sw);
        // What the root now holds: the port in sshd's settings and the role file; and the
        // relay on the VLAN interface.
        EXPECT_NE(simtest::read_file(sw.root() + "/etc/ssh/sshd_config").find(" Port  2222 \n"),
                  std::string::npos);
        EXPECT_NE(simtest::read_file(sw.root() + "/usr/local/etc/oVRAUserRoleUser.conf"), "");
        // DHCP trapping on for VLAN 10 (request 2866: on, 0, VLAN 10) and dhcrelay started (by
        // the restart the relay lines share, after them).
        std::string dpl = simtest::read_file(sw.root() + "/dpl.record");
        EXPECT_NE(dpl.find(" type=2866 flags=0x0405 seq="), std::string::npos) << dpl;
        EXPECT_NE(dpl.find(" len=20 body=0100000a\n"), std::string::npos) << dpl;
        std::string runs =
            simtest::read_until([&] { return simtest::read_file(sw.root() + "/standin.record"); },
                                {"run name=dhcrelay "});
        EXPECT_NE(runs.find("run name=dhcrelay argc=1 arg1=10.5.5.5 "), std::string::npos) << runs;
        EXPECT_EQ(sw.finish(), 0) << sw.output();
        EXPECT_EQ(simtest::starvation_lines(sw.output()), "") << "a daemon starved its loop";
    }
    for (const char *line :
         {"telnet server port 2323\nfeature telnet\n", "ssh server port 2222\nfeature ssh\n",
          "aaa group server radius RG\n server 10.3.3.3\n",
          "aaa group server tacacs+ TG\n server 10.2.2.2\n", "interface vlan0.10\n igmp snooping\n",
          "ip dhcp relay enable\n", "username bob role network-operator password encrypted $6$"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

    // What that switch saved replays on a fresh one, which then saves the same text.
    live_switch fresh;
    ASSERT_TRUE(fresh.start()) << fresh.output();
    // A fresh switch's own configuration ("feature telnet", "no feature ssh" ...) replays on it.
    EXPECT_EQ(refusals(fresh.replay(saved_configuration(fresh))), "");
    EXPECT_EQ(refusals(fresh.replay(saved)), "");
    EXPECT_EQ(saved_configuration(fresh), saved);
    EXPECT_EQ(fresh.finish(), 0) << fresh.output();
}

}  // namespace
