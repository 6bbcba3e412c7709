// The simulated switch as an operator meets it: the shell follows every command of the daemons
// that enters a mode, and a saved configuration that uses the services together replays on it
// without a refused line.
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
        int64_t deadline = simtest::now_ms() + 20 * simtest::kTimeoutMs;
        while (output().find("simulated switch up") == std::string::npos) {
            if (simtest::now_ms() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) return false;
            usleep(20000);
        }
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
        int64_t deadline = simtest::now_ms() + 6 * simtest::kTimeoutMs;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (simtest::now_ms() > deadline) {
                kill(pid_, SIGTERM);
                waitpid(pid_, nullptr, 0);
                status = -1;
                break;
            }
            usleep(20000);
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

// Every command of the daemons that enters a mode, with a line that only that mode takes and
// the mode "exit" leads back to.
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

}  // namespace
