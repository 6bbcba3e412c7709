// sysmd's TACACS+ client through the configuration line: a remote-login list of the tacacs+
// group and local gives the telnet and SSH stacks their TACACS+ and local sections, which PAM
// (pamtester in the login sandbox, a stand-in pam_tacplus playing the server) runs as written;
// a global key and timeout rewrite that one section and nothing else; enable checks walk the
// servers in the background, and one whose tacc hangs leaves the show socket and the message
// server answering, its reply and the next line's coming after; a line dropped or a daemon
// stopped meanwhile loses nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysroot.h"
#include "sysmd/sysm_secret.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/pam_sections.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

using sandbox::kTacplusModule;
// A server added without a key while no global key is set: added, with this warning.
constexpr const char *kNoHostKey = "warning: no key is configured for the host";

// The daemon's reply to one line and the session's outcome, as the simulated cfgm records them.
std::string exec(simtest::sim_process &cfgm, const std::string &opts, const std::string &line)
{
    std::vector<std::string> r = cfgm.ctl("exec to=sysmd priv=16 " + opts + " " + line);
    if (r.empty() || r[0].rfind("req=", 0) != 0) return "(not sent) " + line;
    std::string reply = cfgm.wait_line("module=7 name=sysmd " + r[0] + " session=");
    return reply + "\n" + cfgm.wait_line("done " + r[0] + " ");
}

// A key in the stored ("7") form the configuration lines carry.
std::string seven(const std::string &clear)
{
    char form[256] = "";
    EXPECT_EQ(sysm_secret_encrypt_aes(clear.c_str(), form, sizeof form, SYSM_SECRET_CAPACITY_AAA),
              0);
    return form;
}

// The lines between the line holding "# Start of AAA AUTH" and the one holding its end marker.
std::string auth_section(const std::string &text)
{
    size_t a = text.find("# Start of AAA AUTH");
    if (a == std::string::npos) return "(no start)";
    a = text.find('\n', a) + 1;
    size_t b = text.find("# End of AAA AUTH", a);
    if (b == std::string::npos) return "(no end)";
    return text.substr(a, text.rfind('\n', b) + 1 - a);
}

// The pam_tacplus line of server 10.0.0.1 (port 49, alternate model 0, first in the list), with
// the pieces the format table puts between the port and the login piece.
std::string tacplus_line(const std::string &between)
{
    return "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
           "/usr/lib/security/pam_tacplus.so  alternate_model=0   debug   server=10.0.0.1:49  " +
           between + " login=login prompt=Password: \n";
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at == std::string::npos) return "(" + from + " not in the file)";
    return text.replace(at, from.size(), to);
}

class SysmdTacacs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_TRUE(sysmdtest::prepare_ntp_root(
            root.path(), {"pidof", "start-stop-daemon", "tacc", "radiusclient"}));
        sysmdtest::copy_stock_pam(root.path());
        ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    }
    void TearDown() override
    {
        EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "") << "sysmd starved its loop";
        sysmdtest::stop_cleanly(sysmd);
        cfgm.stop();
        unsetenv("OVRA_SYSROOT");
    }
    // A configuration line that succeeds, or that ends with the warning text given.
    void config(const std::string &line, const std::string &warning = "")
    {
        std::string r = exec(cfgm, "session=1 mode=5", line);
        EXPECT_NE(r.find(warning.empty() ? " code=0 " : " text=" + warning + "\\n"),
                  std::string::npos)
            << line << "\n"
            << r;
    }
    std::string pam(const char *name)
    {
        return read_file(root / (std::string("etc/pam.d/") + name));
    }
    // pamtester's status for each (service, password) of the test user, as "0 1 ...", from one
    // run of the login sandbox with the stand-in pam_tacplus.
    std::string verdicts(const std::vector<std::pair<std::string, std::string>> &tries)
    {
        std::string script;
        for (const auto &t : tries)
            script += "printf '%s\\n' '" + t.second + "' | pamtester " + t.first + " " +
                      sandbox::kUser + " authenticate >/dev/null 2>&1; printf '%s ' $?; ";
        sandbox::result r =
            sandbox::run(root.path(), {"/bin/sh", "-c", script}, "", {"--module", kTacplusModule});
        EXPECT_EQ(r.status, 0) << r.output;
        if (!r.output.empty() && r.output.back() == ' ') r.output.pop_back();
        return r.output;
    }
    // TACACS+ on with server 10.0.0.1 and tacc set to stay 60 s before its refusal (outcome 2);
    // then an enable check is asked on session 3: the configuration daemon's answer to it.
    std::vector<std::string> enable_with_hung_tacc()
    {
        config("feature tacacs+");
        config("tacacs-server host 10.0.0.1 key 0 k1");
        std::ofstream(root / "standin/delay.tacc") << "60\n";
        std::ofstream(root / "standin/status.tacc") << "1\n";
        return cfgm.ctl("exec to=sysmd session=3 priv=16 mode=2 enable tacacs+ 10.0.0.9 bob pw");
    }
    // The pid of the tacc stand-in once it waits (its delay file set), 0 when none comes.
    pid_t waiting_tacc()
    {
        pid_t pid = 0;
        testwait::until(
            [&] { return (pid = atoi(read_file(root / "standin/pid.tacc").c_str())) > 0; });
        return pid;
    }
    // What the stand-in pam_tacplus recorded since the last call.
    std::string tacplus_record()
    {
        std::string text = read_file(root / "pam_tacplus.record");
        unlink((root / "pam_tacplus.record").c_str());
        return text;
    }

    scratch_dir root;
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
};

TEST_F(SysmdTacacs, RemoteLoginStacksAndOneSectionRewrites)
{
    config("feature tacacs+");
    config("tacacs-server host 10.0.0.1", kNoHostKey);
    config("aaa authentication login remote group tacacs+ local");

    const std::string plain = tacplus_line("");
    const std::string telnet = pam("telnet"), sshd = pam("sshd");
    EXPECT_EQ(auth_section(telnet), pamtext::tacacs_then_local(plain));
    EXPECT_EQ(auth_section(sshd), pamtext::tacacs_then_local(plain));
    EXPECT_EQ(auth_section(pam("common-auth_rm")), "#auth requisite pam_deny.so \n");
    const std::string login = pam("login"), common = pam("common-auth"),
                      common_rm = pam("common-auth_rm");

    // A '#' in the key is refused (libpam would end the line there) and changes nothing; a key
    // with other punctuation is written as it stands; the timeout piece appears once the
    // timeout is not 5. Each change leaves every byte outside that pam_tacplus line as it was.
    config("tacacs-server key 0 ab#cd", "Error: The key provided must not contain '#'");
    EXPECT_EQ(pam("telnet"), telnet);
    const std::string keyed = tacplus_line(" secret=ab]c=d  ");
    const std::string timed = tacplus_line(" secret=ab]c=d   timeout=10  ");
    config("tacacs-server key 0 ab]c=d");
    EXPECT_EQ(pam("telnet"), replaced(telnet, plain, keyed));
    EXPECT_EQ(pam("sshd"), replaced(sshd, plain, keyed));
    config("tacacs-server timeout 10");
    EXPECT_EQ(pam("telnet"), replaced(telnet, plain, timed));
    EXPECT_EQ(pam("sshd"), replaced(sshd, plain, timed));
    EXPECT_EQ(pam("login"), login);
    EXPECT_EQ(pam("common-auth"), common);
    EXPECT_EQ(pam("common-auth_rm"), common_rm);
    // Back to the worked example: the file is again what it was.
    config("no tacacs-server timeout");
    config("no tacacs-server key 0 ab]c=d",
           "warning: One or more hosts doesn't have key configured");
    EXPECT_EQ(pam("telnet"), telnet);
    EXPECT_EQ(pam("sshd"), sshd);
}

TEST_F(SysmdTacacs, PamRunsTheWrittenRemoteLoginStacks)
{
    NEED_SANDBOX();
    struct stat st;
    if (stat(kTacplusModule, &st) != 0) {
        if (need_program::under_ci()) GTEST_FAIL() << "missing " << kTacplusModule;
        GTEST_SKIP() << "missing " << kTacplusModule << " (libpam0g-dev was absent at build)";
    }
    config("feature tacacs+");
    config("tacacs-server host 10.0.0.1", kNoHostKey);
    config("aaa authentication login remote group tacacs+ local");
    const std::string right = sandbox::kPassword;

    // The server unreachable: local decides, after PAM gave pam_tacplus the line's arguments.
    EXPECT_EQ(verdicts({{"telnet", right}, {"telnet", "wrong"}, {"sshd", right}}), "0 1 0");
    const std::string args =
        "pam_tacplus auth alternate_model=0 debug server=10.0.0.1:49 "
        "login=login prompt=Password:\n";
    EXPECT_EQ(tacplus_record(), args + args + args);

    // The server answers: its yes ends the stack, its no is final (local is not asked).
    std::ofstream(root / "pam_tacplus.accept") << "tac-pw\n";
    EXPECT_EQ(verdicts({{"telnet", "tac-pw"}, {"telnet", right}, {"sshd", "tac-pw"}}), "0 1 0");
    unlink((root / "pam_tacplus.accept").c_str());
    tacplus_record();

    // With the key and timeout the stack still runs and the module gets every piece whole.
    config("tacacs-server key 0 ab]c=d");
    config("tacacs-server timeout 10");
    EXPECT_EQ(verdicts({{"telnet", right}, {"telnet", "wrong"}}), "0 1");
    const std::string keyed =
        "pam_tacplus auth alternate_model=0 debug server=10.0.0.1:49 secret=ab]c=d timeout=10 "
        "login=login prompt=Password:\n";
    EXPECT_EQ(tacplus_record(), keyed + keyed);
}

// What PAM hands the TACACS+ and RADIUS modules of the telnet, SSH and console stacks, with
// both modules replaced by this machine's pam_echo (which prints the arguments it was given):
// for a table of keys and host names, every argument arrives whole. libpam ends every line at
// '#' (no quoting or escape keeps it) and joins the next line to one ending in a backslash, so
// a key holding '#' and a host name holding '#' or a backslash are refused at the command and
// leave the files as they were.
TEST_F(SysmdTacacs, KeysAndHostNamesReachEveryStackWhole)
{
    NEED_SANDBOX();
    const std::string echo = [] {
        for (const char *d :
             {"/usr/lib/x86_64-linux-gnu/security", "/usr/lib/aarch64-linux-gnu/security",
              "/usr/lib/security", "/lib/security"}) {
            std::string f = std::string(d) + "/pam_echo.so";
            struct stat st;
            if (stat(f.c_str(), &st) == 0) return f;
        }
        return std::string();
    }();
    if (echo.empty()) {
        if (need_program::under_ci()) GTEST_FAIL() << "no pam_echo.so";
        GTEST_SKIP() << "no pam_echo.so";
    }
    // pam_echo under the two modules' names.
    const std::string mods = root / "echo";
    ASSERT_EQ(mkdir(mods.c_str(), 0755), 0);
    for (const char *name : {"pam_tacplus.so", "pam_radius_auth.so"}) {
        std::ofstream(mods + "/" + name, std::ios::binary)
            << std::ifstream(echo, std::ios::binary).rdbuf();
    }
    config("feature tacacs+");
    config("tacacs-server host 10.9.9.3 key 0 first");
    config("radius-server host 10.9.9.5 key 0 rkey");
    // The rows set the global key, which the server then uses.
    config("no tacacs-server host 10.9.9.3 key 0 first", kNoHostKey);

    // What pam_echo printed for each stack, one run of the sandbox for all three. pam_echo
    // succeeds, which ends the stack: each order of the two groups shows the first one's line.
    auto echoed = [&] {
        std::string script;
        for (const char *service : {"telnet", "sshd", "login"})
            script += std::string("echo '== ") + service + "'; printf 'x\\n' | pamtester " +
                      service + " " + sandbox::kUser + " authenticate 2>&1; ";
        sandbox::result r = sandbox::run(
            root.path(), {"/bin/sh", "-c", script}, "",
            {"--module", mods + "/pam_tacplus.so", "--module", mods + "/pam_radius_auth.so"});
        return r.output;
    };
    struct row {
        const char *key, *host;
    } rows[] = {
        {"a]b[c", "sw-1.lab_2"},
        {"x=y,z:1;", "SW9"},
        {"back\\slash", "s"},
        {"ends\\", "sw.x"},
    };
    for (bool tacacs_first : {true, false}) {
        const char *groups =
            tacacs_first ? "group tacacs+ radius local" : "group radius tacacs+ local";
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(groups) + ": " + r.key + " " + r.host);
            config(std::string("tacacs-server key 0 ") + r.key);
            config(std::string("hostname ") + r.host);
            // The lists rewrite the RADIUS sections, which take the host name as they are written.
            config(std::string("aaa authentication login remote ") + groups);
            config(std::string("aaa authentication login console ") + groups);
            const std::string got = echoed();
            for (const char *service : {"telnet", "sshd", "login"}) {
                const bool console = std::string(service) == "login";
                const std::string expect =
                    std::string("== ") + service + "\n" +
                    (tacacs_first
                         ? std::string("alternate_model=0 debug server=10.9.9.3:49 secret=") +
                               r.key + " login=login prompt=Password:\n"
                         : std::string("conf=/etc/raddb/") +
                               (console ? "pam_radius_console0" : "pam_radius_def0") +
                               ".conf template_user= nas_ip_address=0.0.0.0 "
                               "alternate_model=0 client_id=" +
                               r.host + "\n");
                EXPECT_NE(got.find(expect), std::string::npos) << expect << "\nin:\n" << got;
            }
        }
    }

    // Refused at the command, nothing changed: a '#' in a key (clear or "7" form) or in the
    // host name, a backslash in the host name.
    const std::string before = pam("telnet") + pam("sshd") + pam("login");
    const std::string no_hash = "Error: The key provided must not contain '#'";
    config("tacacs-server host 10.9.9.3 key 0 a#INJ", no_hash);
    config("tacacs-server host 10.9.9.4 key 7 " + seven("a#INJ"), no_hash);
    config("tacacs-server key 0 a#INJ", no_hash);
    config("tacacs-server key 7 " + seven("b#c"), no_hash);
    for (const char *host : {"sw#x", "sw\\"}) {
        std::string reply = exec(cfgm, "session=1 mode=5", std::string("hostname ") + host);
        EXPECT_EQ(reply.find(" code=0 "), std::string::npos) << reply;
        EXPECT_NE(reply.find("Hostname must not contain"), std::string::npos) << reply;
    }
    EXPECT_EQ(pam("telnet") + pam("sshd") + pam("login"), before);
    EXPECT_EQ(read_file(root / "proc/sys/kernel/hostname"), "sw.x\n");
}

// tacc stays 60 seconds: the show socket answers meanwhile, the enable line's reply waits, and
// the next line of the same session is answered only after it, seeing the outcome it left.
TEST_F(SysmdTacacs, HungTaccHoldsNeitherTheLoopNorTheLineOrder)
{
    std::vector<std::string> enable = enable_with_hung_tacc();
    ASSERT_EQ(enable.size(), 2u);
    ASSERT_EQ(enable[1], "ok");
    std::vector<std::string> response =
        cfgm.ctl("exec to=sysmd session=3 priv=16 mode=2 client response");
    ASSERT_EQ(response.size(), 2u);
    ASSERT_EQ(response[1], "ok");

    pid_t tacc = waiting_tacc();
    ASSERT_GT(tacc, 0) << read_file(root / "standin.record") << sysmd.output();
    EXPECT_NE(read_file(root / "standin.record")
                  .find("run name=tacc argc=15 arg1=-E arg2=-u arg3=bob arg4=-p arg5=pw "
                        "arg6=-s arg7=10.0.0.1 arg8=-k arg9=k1 "),
              std::string::npos)
        << read_file(root / "standin.record");

    for (int i = 0; i < 3; i++) {
        std::string shown = simtest::show_request(root / "tmp/.sysm_show", "show tacacs-server");
        EXPECT_NE(shown.find("Total number of servers:1"), std::string::npos) << shown;
    }
    // The message server answers too (a login program's user query).
    simtest::sim_process client;
    ASSERT_TRUE(client.start(OVRA_BINARY_DIR "/tools/sim_sysmclient", {"--root", root.path()},
                             root / "tmp/.sim_sysmclient_ctl"));
    client.ctl("connect");
    client.ctl("user admin");
    EXPECT_NE(client.wait_line("recv conn=1 "), "");
    client.stop();
    EXPECT_EQ(kill(tacc, 0), 0) << "tacc ended before the shows were answered";
    std::vector<std::string> early = cfgm.ctl("wait 200 reply conn=1 module=7 name=sysmd");
    EXPECT_NE(early.back(), "ok") << "answered while tacc runs: " << early[0];

    // tacc gives up (as at its own time-out): the enable line fails with outcome 2, and only
    // then "client response" runs and finds that outcome.
    ASSERT_EQ(kill(tacc, SIGTERM), 0);
    std::string r = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + enable[0] + " ");
    EXPECT_NE(r.find(" code=1 "), std::string::npos) << r;
    r = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + response[0] + " ");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    // The outcome was taken: a second "client response" fails.
    r = exec(cfgm, "session=3 mode=2", "client response");
    EXPECT_NE(r.find(" code=1 "), std::string::npos) << r;
}

// The walk in the background goes on to the next server on status 2 and stops at any other,
// the line's reply and the outcome following the last status.
TEST_F(SysmdTacacs, EnableWalkOverTwoServers)
{
    config("feature tacacs+");
    config("tacacs-server host 10.0.0.1 key 0 k1");
    config("tacacs-server host 10.0.0.2 key 0 k2");
    struct {
        const char *statuses;  // tacc's, run by run
        size_t runs;
        const char *enable_code, *response_code;
    } cases[] = {
        {"2 0", 2, " code=0 ", " code=1 "},  // the second server accepts
        {"2 2", 2, " code=1 ", " code=1 "},  // no server answered: outcome 1
        {"2 1", 2, " code=1 ", " code=0 "},  // the second refuses: outcome 2
        {"1", 1, " code=1 ", " code=0 "},    // the first refuses: the second is not asked
    };
    for (const auto &c : cases) {
        std::ofstream(root / "standin/status.tacc") << c.statuses << "\n";
        unlink((root / "standin/runs.tacc").c_str());
        unlink((root / "standin.record").c_str());
        std::string r = exec(cfgm, "session=3 mode=2", "enable tacacs+ 10.0.0.9 bob pw");
        EXPECT_NE(r.find(c.enable_code), std::string::npos) << c.statuses << "\n" << r;
        r = exec(cfgm, "session=3 mode=2", "client response");
        EXPECT_NE(r.find(c.response_code), std::string::npos) << c.statuses << "\n" << r;
        std::string rec = read_file(root / "standin.record");
        size_t runs = 0;
        for (size_t at = 0; (at = rec.find("run name=tacc ", at)) != std::string::npos; at++)
            runs++;
        EXPECT_EQ(runs, c.runs) << c.statuses << "\n" << rec;
        if (c.runs == 2) {
            EXPECT_NE(rec.find("arg7=10.0.0.2 arg8=-k arg9=k2 "), std::string::npos) << rec;
        }
    }
}

// The shell's queries answer with their code and no text: the request's own line (for an enable
// request, its password) never travels back, refused or accepted.
TEST_F(SysmdTacacs, ShellQueriesReplyWithoutText)
{
    config("feature tacacs+");
    config("tacacs-server host 10.0.0.1 key 0 k1");
    std::ofstream(root / "standin/status.tacc") << "1\n";            // a refusal
    std::ofstream(root / "standin/status.radiusclient") << "3 0\n";  // refused, then accepted
    struct {
        const char *line;
        const char *code;
    } rows[] = {
        {"exist group radius", " code=1 "},  // not in the enable list
        {"client response", " code=1 "},     // no refusal before it
        {"enable radius Rad1usPw", " code=1 "},
        {"client response", " code=0 "},  // the refusal just made
        {"enable radius Rad1usPw", " code=0 "},
        {"enable tacacs+ 10.0.0.9 bob Tac4csPw", " code=1 "},
    };
    for (const auto &row : rows) {
        std::string r = exec(cfgm, "session=3 mode=2", row.line);
        std::string reply = r.substr(0, r.find('\n'));
        EXPECT_NE(reply.find(row.code), std::string::npos) << row.line << "\n" << r;
        EXPECT_TRUE(reply.ends_with(" text=")) << row.line << "\n" << r;
        EXPECT_EQ(r.find("Pw"), std::string::npos) << row.line << "\n" << r;
    }
    EXPECT_EQ(read_file(root / "mnt/flash1/log").find("Pw"), std::string::npos);
}

// The configuration daemon drops the line while a check waits for tacc: the daemon takes the
// new line at once, and the check's late end writes nothing on it.
TEST_F(SysmdTacacs, LineDroppedWhileAnEnableCheckWaits)
{
    std::vector<std::string> enable = enable_with_hung_tacc();
    ASSERT_EQ(enable.back(), "ok");
    pid_t tacc = waiting_tacc();
    ASSERT_GT(tacc, 0) << read_file(root / "standin.record") << sysmd.output();

    cfgm.ok("close 1");
    // The line comes back after its retry interval (5 s).
    ASSERT_NE(cfgm.wait_line("greeting conn=2 module=7"), "") << sysmd.output();
    std::string r = exec(cfgm, "session=4 mode=5", "tacacs-server timeout 7");
    EXPECT_NE(r.find("reply conn=2 module=7 name=sysmd "), std::string::npos) << r;
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;

    // The check ends: its outcome shows in "client response" (asked until it does), and the
    // new line carried no reply of the old session.
    ASSERT_EQ(kill(tacc, SIGTERM), 0);
    bool refused = testwait::until([&] {
        r = exec(cfgm, "session=5 mode=2", "client response");
        return r.find(" code=0 ") != std::string::npos;
    });
    EXPECT_TRUE(refused) << r;
    std::vector<std::string> record = cfgm.ctl("record");
    for (const std::string &line : record) {
        EXPECT_EQ(line.find(" session=3 code="), std::string::npos) << line;
        EXPECT_EQ(line.find(" unexpected "), std::string::npos) << line;
    }
    EXPECT_NE(simtest::show_request(root / "tmp/.sysm_show", "show tacacs-server")
                  .find("timeout value: 7"),
              std::string::npos);
}

// sysmd stopped while a check waits for tacc: it exits cleanly (nothing of the check left
// behind) and takes tacc with it.
TEST_F(SysmdTacacs, StopWhileAnEnableCheckWaits)
{
    config("feature tacacs+");
    config("tacacs-server host 10.0.0.1 key 0 k1");
    std::ofstream(root / "standin/delay.tacc") << "60\n";
    std::vector<std::string> enable =
        cfgm.ctl("exec to=sysmd session=3 priv=16 mode=2 enable tacacs+ 10.0.0.9 bob pw");
    ASSERT_EQ(enable.back(), "ok");
    pid_t tacc = waiting_tacc();
    ASSERT_GT(tacc, 0) << read_file(root / "standin.record") << sysmd.output();

    sysmdtest::stop_cleanly(sysmd);
    // Ended: gone, or a zombie its new parent has yet to reap.
    auto ended = [&] {
        std::string stat = read_file("/proc/" + std::to_string(tacc) + "/stat");
        size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
    };
    EXPECT_TRUE(testwait::until(ended)) << "tacc still runs";
    if (!ended()) kill(tacc, SIGKILL);
}

}  // namespace
