// The SSH server module on a scratch root: sshd_config rewrites over Debian's stock text, the
// start-up sync with a running sshd, port and login-attempt rules (a listener in /proc/net/tcp),
// enabling and disabling (a shell that came in through SSH), host keys and user key pairs from
// this machine's ssh-keygen, and authorized keys that never leave the user's .ssh.
#include <sys/stat.h>
#include <unistd.h>

#include "lib/ds/list.h"
#include "lib/filter/access_list.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_user.h"
#include "tests/support/need_program.h"
#include "tests/sysmd/remote_access_fixture.h"

namespace {

using access_test::AccessFixture;

// Debian 12's stock sshd_config, trimmed to the lines around the two settings.
constexpr const char *kStock =
    "Include /etc/ssh/sshd_config.d/*.conf\n"
    "\n"
    "#Port 22\n"
    "#AddressFamily any\n"
    "#ListenAddress 0.0.0.0\n"
    "\n"
    "#LoginGraceTime 2m\n"
    "#PermitRootLogin prohibit-password\n"
    "#StrictModes yes\n"
    "#MaxAuthTries 6\n"
    "#MaxSessions 10\n"
    "\n"
    "KbdInteractiveAuthentication no\n"
    "UsePAM yes\n"
    "X11Forwarding yes\n"
    "PrintMotd no\n"
    "AcceptEnv LANG LC_*\n"
    "Subsystem\tsftp\t/usr/lib/openssh/sftp-server\n"
    "\n"
    "# Example of overriding settings on a per-user basis\n"
    "#Match User anoncvs\n"
    "#\tX11Forwarding no\n";

// Changes only the first occurrence and returns the text unchanged when from is absent. Expected
// files are derived from kStock this way, so each from string must match a line exactly, newline
// included: with "#Port 22\n" the one commented port line is swapped and the rest of the stock
// text stays byte for byte.
std::string replace(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each case compares the whole output text, so a setting written at the wrong place fails as
// surely as a wrong value. The expected port line keeps its odd spacing, " Port  2222 " with a
// trailing blank, because the other tests search for that exact form.
TEST(SshConfig, PortAndMaxAuthTriesByWholeLines)
{
    // The line is over 600 characters and ends in " Port 2". A rewrite that read it in fixed-size
    // pieces could take the tail for a line of its own and replace it; here the text has to come
    // through untouched.
    const std::string long_line = "Banner " + std::string(600, 'x') + " Port 2\n";
    // Settings after a Match line belong to that block, so a missing Port or MaxAuthTries has to
    // be inserted before it; appended at the end it would no longer be a global setting.
    const std::string match = "Match User backup\n\tPasswordAuthentication no\n";
    const struct {
        const char *what;
        std::string in;
        std::string port_out;   // after Port 2222
        // An empty string marks a case that is run for the port only.
        std::string tries_out;  // after MaxAuthTries 3
    } cases[] = {
        {"stock", kStock, replace(kStock, "#Port 22\n", " Port  2222 \n"),
         replace(kStock, "#MaxAuthTries 6\n", "MaxAuthTries 3\n")},
        {"written before", replace(kStock, "#Port 22\n", " Port  22 \n"),
         replace(kStock, "#Port 22\n", " Port  2222 \n"), ""},
        {"neither, with a Match block", "UsePAM yes\n" + match,
         "UsePAM yes\n Port  2222 \n" + match, "UsePAM yes\nMaxAuthTries 3\n" + match},
        {"neither, no Match", "UsePAM yes", "UsePAM yes\n Port  2222 \n",
         "UsePAM yes\nMaxAuthTries 3\n"},
        {"long lines and look-alikes", long_line + "Ports 1\nPortX 2\n#Port\n",
         long_line + "Ports 1\nPortX 2\n Port  2222 \n",
         long_line + "Ports 1\nPortX 2\n#Port\nMaxAuthTries 3\n"},
    };
    for (const auto &c : cases) {
        // The input without a final newline, "UsePAM yes", must get one before the added line, or
        // both settings would run together. "Ports 1" and "PortX 2" are left alone since the
        // keyword must match as a whole word, while a bare "#Port" without a value is still the
        // line to replace.
        EXPECT_EQ(ssh_config_set_port(c.in, 2222), c.port_out) << c.what;
        if (!c.tries_out.empty()) {
            EXPECT_EQ(ssh_config_set_max_auth_tries(c.in, 3), c.tries_out) << c.what;
        }
    }
}

// Puts the stock text in place before every test, so comparing config() with kStock later proves
// that a command or a start-up left the file alone.
class Ssh : public AccessFixture {
protected:
    void SetUp() override
    {
        AccessFixture::SetUp();
        write("etc/ssh/sshd_config", kStock);
    }
    std::string config() { return read("etc/ssh/sshd_config"); }
    // Returns the module's live record. Tests read it to check what a command kept, and
    // LoginAttempts writes its state field directly.
    sysm_ssh_server *s() { return sysm_ssh_server_get(); }
};

TEST_F(Ssh, StartUpStopsARunningSshdAndWritesItsSettings)
{
    script("pidof", 0);  // running at the check and while stopping
    // One exit status for each run of pidof: 0 while a process is found, 1 when none is. The three
    // runs are the first check, one poll that still finds sshd, and one that finds it gone. The
    // temporary stream is closed at the end of this statement, so the file is complete before
    // start_ssh runs.
    std::ofstream(root / "standin/status.pidof") << "0\n0\n1\n";
    start_ssh();
    EXPECT_EQ(ssh_init_rc, 0);  // the sync was started
    auto ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 1u);
    EXPECT_EQ(args_of(ssd[0]), "-x /usr/sbin/sshd --stop");
    EXPECT_TRUE(runs("pkill").empty());   // sessions kept
    EXPECT_EQ(runs("pidof").size(), 3u);  // the check, then the wait until none
    std::string want = replace(kStock, "#Port 22\n", " Port  22 \n");
    // The module's default of 3 login attempts is written as MaxAuthTries 4, one more than the
    // configured number; LoginAttempts shows the same step with 2 and 3.
    EXPECT_EQ(config(), replace(want, "#MaxAuthTries 6\n", "MaxAuthTries 4\n"));
    EXPECT_EQ(out_of("show ssh server", EXEC_MODE),
              "ssh server disabled port:22\nauthentication-retries 3\n");
    // Port 22 and 3 attempts are the defaults and are left out of the running configuration, so
    // just the disabled state is printed.
    EXPECT_EQ(out_of("show running-config ssh server", EXEC_MODE), "no feature ssh\n");
}

TEST_F(Ssh, StartUpWithoutSshdLeavesTheFile)
{
    start_ssh();
    EXPECT_EQ(ssh_init_rc, 1);  // nothing to sync with
    EXPECT_TRUE(runs("start-stop-daemon").empty());
    // Without a running sshd even the default port and attempts are not written; the stock file
    // stays until a command changes a setting.
    EXPECT_EQ(config(), kStock);
}

// A program that never ends is ended at the job's limit: the start-up sync finishes without
// touching sshd or the file.
TEST_F(Ssh, HungProgramIsEndedAtTheLimit)
{
    // With the old name unlinked, the write below creates a new file with its own mode instead of
    // going through whatever stood at that path.
    unlink((root / "bin/pidof").c_str());
    // exec turns the shell into sleep itself, so ending the started process leaves no child behind
    // that would go on sleeping.
    write("bin/pidof", "#!/bin/sh\nexec sleep 3600\n", 0755);
    // The limit has to be in place before the init call, because the check for a running sshd
    // happens inside that call. It sits on the shared job queue, which is why it is set back to 0
    // once the sync has settled.
    sysm_job_queue_step_limit_set(&sysm_jobs_shared, 200);
    // The result is the same 1 as in a start where pidof finds nothing: a check that was cut off
    // counts as no sshd.
    EXPECT_EQ(sysm_ssh_server_init(), 1);  // the check ended at the limit: no sshd to sync
    cli_tree_sort(g->ctree);
    EXPECT_TRUE(settle());  // the program itself would sleep far beyond the wait's deadline
    sysm_job_queue_step_limit_set(&sysm_jobs_shared, 0);
    EXPECT_TRUE(runs("start-stop-daemon").empty());
    EXPECT_EQ(config(), kStock);
}

TEST_F(Ssh, PortRulesAndListeners)
{
    start_ssh();
    // A listener on 3333 (0D05) blocks it; one on 33333 (8235) does not block 3333.
    const std::string head =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
        "retrnsmt   uid  timeout inode\n";
    // State 0A is a listening socket. Its port 8235 is hexadecimal for 33333, whose decimal digits
    // begin with 3333, so a comparison by prefix would wrongly refuse port 3333.
    const std::string row33333 =
        "   0: 00000000:8235 00000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 11 1 0 100 0 0 10 0\n";
    const std::string row3333 =
        "   1: 0100007F:0D05 00000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 12 1 0 100 0 0 10 0\n";
    write("proc/net/tcp", head + row33333 + row3333);
    auto [rc, text] = run("ssh server port 3333");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(text, "port specified is already in use \n");
    // The port test comes before the rewrite, so a refused command leaves no trace in the file.
    EXPECT_EQ(config(), kStock);
    write("proc/net/tcp", head + row33333);
    ASSERT_EQ(run("ssh server port 3333").first, 0);
    // The leading newline in the search ties the match to the start of a line, and the trailing
    // one to its end.
    EXPECT_NE(config().find("\n Port  3333 \n"), std::string::npos);
    EXPECT_EQ(s()->port, 3333);
    EXPECT_EQ(out_of("show running-config ssh server", EXEC_MODE),
              "ssh server port 3333\nno feature ssh\n");
    // The same port again is not tested (sshd may hold it).
    write("proc/net/tcp", head + row3333);
    EXPECT_EQ(run("ssh server port 3333").first, 0);
    ASSERT_EQ(run("no ssh server port").first, 0);
    EXPECT_NE(config().find("\n Port  22 \n"), std::string::npos);
    // The parser itself turns down port 80, so no handler runs. The helper reports such a case as
    // -100 minus the parser's code, which keeps it apart from the 0 and 1 that commands return.
    EXPECT_EQ(run("ssh server port 80").first, -100 - CLI_PARSE_NO_MATCH);

    // A file that cannot be read changes nothing.
    unlink((root / "etc/ssh/sshd_config").c_str());
    EXPECT_EQ(out_of("ssh server port 2222"), "% Error in Setting Parameters \n");
    // The record must agree with the file: since the new port could not be stored, the module
    // still holds 22 from the command before.
    EXPECT_EQ(s()->port, 22);
}

// The iptables rules of the access class bound to SSH follow the port; a refused move or a file
// that cannot be written leaves the port, and the rules stand where they were.
TEST_F(Ssh, PortMovesTheSshAccessClassRules)
{
    start_ssh();
    vr *v = vr_get_or_create(g, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(access_list_ip_entry_add(v, "10", 1, "10.0.0.0", "0.0.0.255", 0), 0);
    sysm_aaa_master aaa{};
    // Three bytes are the two digits and the terminating zero.
    memcpy(aaa.ssh_access_class, "10", 3);
    // The slot points at a local variable, so it is cleared at the end of the test, before aaa
    // goes out of scope.
    slots.aaa = &aaa;
    ASSERT_EQ(sysm_ssh_access_class(), access_list_lookup(v, "10"));
    // Drops the runs made while setting up, so that the batches read below come from the port
    // command alone.
    clear_record();
    ASSERT_EQ(run("ssh server port 2222").first, 0);
    std::vector<std::string> batches;
    for (const std::string &line : runs("iptables-restore")) batches.push_back(stdin_of(line));
    EXPECT_EQ(batches, (std::vector<std::string>{
                           "*filter\n"
                           "-D INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 22 -j ACCEPT\n"
                           "-D INPUT -p 6 --dport 22 -j REJECT\n"
                           "-I INPUT -p 6 --dport 2222 -j REJECT\n"
                           "-I INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 2222 -j ACCEPT\n"
                           "COMMIT\n"}));
    // The IPv6 rules move in a batch of their own, even though the list holds an IPv4 entry.
    ASSERT_EQ(runs("ip6tables-restore").size(), 1u);
    EXPECT_TRUE(runs("iptables").empty());
    EXPECT_NE(config().find("\n Port  2222 \n"), std::string::npos);

    // The rules are moved before the file is written. When iptables-restore fails, the command
    // stops there, and both the record and the file keep 2222.
    script("iptables-restore", 1);
    EXPECT_NE(out_of("ssh server port 3333").find("%"), std::string::npos);
    EXPECT_EQ(s()->port, 2222);
    EXPECT_NE(config().find("\n Port  2222 \n"), std::string::npos);

    script("iptables-restore", 0);
    // Now the rules can move but the file is gone, so the failure comes after the first batch and
    // the command has to undo it.
    unlink((root / "etc/ssh/sshd_config").c_str());
    clear_record();
    EXPECT_EQ(out_of("ssh server port 3333"), "% Error in Setting Parameters \n");
    EXPECT_EQ(s()->port, 2222);
    batches.clear();
    for (const std::string &line : runs("iptables-restore")) batches.push_back(stdin_of(line));
    ASSERT_EQ(batches.size(), 2u);  // moved to 3333, then back to 2222
    // Cuts the last batch from its final insert onward. That it names 2222 shows that the second
    // batch was the way back, not another try at 3333.
    EXPECT_EQ(batches.back().substr(batches.back().rfind("\n-I") + 1),
              "-I INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 2222 -j ACCEPT\nCOMMIT\n");
    slots.aaa = nullptr;
}

TEST_F(Ssh, LoginAttempts)
{
    start_ssh();
    // A number outside 1 to 3 and a word that is not a number are refused with different texts,
    // and both tests belong to the command, since its own messages are returned rather than a
    // parser code.
    EXPECT_EQ(out_of("ssh login-attempts 4"), "enter ssh login attempts value between 1-3 \n");
    EXPECT_EQ(out_of("ssh login-attempts x2"), "% Invalid login attempts value\n");
    ASSERT_EQ(run("ssh login-attempts 2").first, 0);
    // Two attempts give MaxAuthTries 3, again one more than the configured number.
    EXPECT_NE(config().find("\nMaxAuthTries 3\n"), std::string::npos);
    EXPECT_EQ(out_of("show ssh server", EXEC_MODE),
              "ssh server disabled port:22\nauthentication-retries 2\n");
    EXPECT_EQ(out_of("show running-config ssh server", EXEC_MODE),
              "ssh login-attempts 2\nno feature ssh\n");
    unlink((root / "etc/ssh/sshd_config").c_str());
    EXPECT_EQ(out_of("ssh login-attempts 1"), "% Error in Setting Parameters\n");
    EXPECT_EQ(s()->login_attempts, 2);  // restored
    write("etc/ssh/sshd_config", kStock);
    // Setting the field directly makes the module believe the server is enabled, without keys or
    // an sshd run. The command is refused although 2 is the value already held, so the state is
    // tested first.
    s()->state = 1;
    EXPECT_EQ(out_of("ssh login-attempts 2"),
              "ssh server is enabled. Disable ssh server to set login-attempts\n");
    s()->state = 0;
    ASSERT_EQ(run("no ssh login-attempts").first, 0);
    // The no form returns to the default of 3 attempts, hence 4 in the file.
    EXPECT_NE(config().find("\nMaxAuthTries 4\n"), std::string::npos);
}

TEST_F(Ssh, FeatureSshMakesHostKeysAndControlsSshd)
{
    start_ssh();
    // The stand-in makes no files: no key pair.
    EXPECT_EQ(out_of("feature ssh"),
              "% SSH server keys not found. Generate keys using: ssh key \n");
    EXPECT_EQ(s()->state, 0);
    EXPECT_EQ(out_of("show ssh key", EXEC_MODE),
              "************************************** \ncould not retrieve any key information \n"
              "************************************** \n");

    real_keygen();
    NEED_PROGRAM("ssh-keygen");
    rmdir((root / "etc/ssh/ssh_keys").c_str());  // a clean image has no key folder
    clear_record();
    EXPECT_EQ(out_of("feature ssh"), "feature ssh\n");
    EXPECT_EQ(s()->state, 1);
    // Enabling without any keys makes both pairs, and one flag for each type records it; the
    // removals further down clear these flags again.
    EXPECT_EQ(s()->host_key_flags, SSH_KEY_RSA | SSH_KEY_ECDSA);
    struct stat st;
    ASSERT_EQ(stat((root / "etc/ssh/ssh_keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(runs("start-stop-daemon").size(), 1u);
    EXPECT_EQ(args_of(runs("start-stop-daemon")[0]), "-x /usr/sbin/sshd --start");
    EXPECT_EQ(out_of("feature ssh"), "% SSH Service already Running\n");
    EXPECT_EQ(out_of("ssh key rsa force"),
              "% SSH server is enabled. Disable ssh server to generate ssh server keys\n");

    // A port change from a shell is refused while enabled; from the start-up configuration
    // (no shell) the server is stopped around it.
    auto [rc, text] = run("ssh server port 2222", CONFIG_MODE, 4242);
    EXPECT_EQ(text, "ssh server is enabled. Disable ssh server to set port\n");
    clear_record();
    ASSERT_EQ(run("ssh server port 2222").first, 0);
    auto ssd = runs("start-stop-daemon");
    // Exactly one stop and one start, in that order, and the state is still 1 afterwards: the
    // server was enabled before the change and must be so after it.
    ASSERT_EQ(ssd.size(), 2u);
    EXPECT_EQ(args_of(ssd[0]), "-x /usr/sbin/sshd --stop");
    EXPECT_EQ(args_of(ssd[1]), "-x /usr/sbin/sshd --start");
    EXPECT_EQ(s()->state, 1);
    EXPECT_EQ(s()->port, 2222);

    // "no feature ssh" from a shell that came in through SSH is refused; from the console it
    // stops sshd and ends the sessions.
    ASSERT_EQ(pal_mkdir_p((root / "proc/4242").c_str(), 0755), 0);
    // The environment is a run of strings separated by zero bytes, so the length must be passed; a
    // plain C string would end after TERM=xterm. The 50 bytes are the 49 written here and the
    // literal's own terminator.
    write("proc/4242/environ",
          std::string("TERM=xterm\0SSH_CONNECTION=10.0.0.1 5 10.0.0.2 22\0", 50));
    EXPECT_EQ(run("no feature ssh", CONFIG_MODE, 4242).second,
              "% Couldn't disable ssh: Current user is logged in through ssh \n");
    // SSH_X shares the SSH_ prefix but is not SSH_CONNECTION, so it must not count as a session
    // through SSH. The written text is 34 bytes, its last zero included.
    write("proc/4242/environ", std::string("TERM=vt100\0TTY=/dev/ttyS0\0SSH_X=1\0", 34));
    clear_record();
    ASSERT_EQ(run("no feature ssh", CONFIG_MODE, 4242).first, 0);
    EXPECT_EQ(args_of(runs("start-stop-daemon").at(0)), "-x /usr/sbin/sshd --stop");
    // Stopping the daemon does not end sessions that are already open, so pkill has to follow. The
    // start-up sync deliberately differs here: it stops sshd and keeps the sessions.
    EXPECT_EQ(args_of(runs("pkill").at(0)), "sshd");
    EXPECT_EQ(run("no feature ssh", CONFIG_MODE, 4242).second,
              "% SSH server is already disabled\n");
    // The saved configuration's line on a daemon whose server is off: taken as it stands.
    EXPECT_EQ(run("no feature ssh"), std::make_pair(0, std::string()));

    // Host keys: present, replaced with force and a length, shown, removed.
    EXPECT_EQ(out_of("ssh key rsa"), "% SSH server key already present. Use Force option.\n");
    ASSERT_EQ(run("ssh key rsa length 2048 force").first, 0);
    std::string shown = out_of("show ssh key", EXEC_MODE);
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(shown.rfind("***************** RSA KEY ***********************\n ssh-rsa  AAAA", 0),
              0u)
        << shown;
    EXPECT_NE(shown.find(" \n\n bitcount: 2048 fingerprint: SHA256:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("***************** ECDSA KEY ********************\n ssh-ecdsa\n AAAA"),
              std::string::npos)
        << shown;
    // The fingerprint is also kept in a file beside the key, as ssh-keygen printed it, with the
    // key's size in front. The forced key must show the requested 2048 bits there too.
    EXPECT_NE(read("etc/ssh/ssh_keys/ssh_host_rsa_key_fingerprint").find("2048 SHA256:"),
              std::string::npos);
    std::string line;
    // The fingerprint reader works as a job with a callback, so it is wrapped in a synchronous
    // run. The callback has to finish the outer job with its result, as this is what lets the run
    // return. Capturing line by reference works because the run ends before line does.
    ASSERT_EQ(sysm_job_run_sync(&sysm_jobs_shared,
                                [&line](sysm_job *job) {
                                    dist_ssh_show_rsa_fingerprint_job(
                                        job, [&line](sysm_job *job, int rc, const std::string &l) {
                                            line = l;
                                            sysm_job_finish(job, rc);
                                        });
                                }),
              0);
    EXPECT_EQ(line.rfind(" bitcount: 2048 fingerprint: SHA256:", 0), 0u);
    EXPECT_EQ(out_of("no ssh key dsa"), "% No keys were removed (may not have existed)\n");
    EXPECT_EQ(out_of("no ssh key rsa"), "SSH server rsa key removed successfully\n");
    // Removing one type clears only its own flag. The command without a type then takes the
    // remaining ECDSA pair, and a second call finds nothing left.
    EXPECT_EQ(s()->host_key_flags, SSH_KEY_ECDSA);
    EXPECT_EQ(out_of("no ssh key"), "SSH server keys removed successfully\n");
    EXPECT_EQ(out_of("no ssh key"), "% No SSH server keys found to remove\n");
}

// After a failed reboot the server comes back when the module has it enabled; known hosts of
// the daemon's own account go by unlink.
TEST_F(Ssh, RestoreAndKnownHosts)
{
    start_ssh();
    // A pair on disk is what lets "feature ssh" succeed below, since the scripted ssh-keygen
    // creates no files.
    for (const char *k : {"ssh_host_rsa_key", "ssh_host_rsa_key.pub"})
        write(std::string("etc/ssh/ssh_keys/") + k, "key\n");
    // The call returns 0 whether or not the server is enabled, so the recorded runs are what tells
    // the two cases apart. settle() lets queued work end before they are read.
    EXPECT_EQ(sysm_ssh_server_restore(), 0);  // disabled: nothing
    settle();
    EXPECT_TRUE(runs("start-stop-daemon").empty());
    ASSERT_EQ(out_of("feature ssh"), "feature ssh\n");
    // Removes the start made by "feature ssh" itself; the single run counted below is then the one
    // made by the restore.
    clear_record();
    EXPECT_EQ(sysm_ssh_server_restore(), 0);
    settle();
    ASSERT_EQ(runs("start-stop-daemon").size(), 1u);
    EXPECT_EQ(args_of(runs("start-stop-daemon")[0]), "-x /usr/sbin/sshd --start");
    EXPECT_EQ(s()->state, 1);

    ASSERT_EQ(pal_mkdir_p((root / "root/.ssh").c_str(), 0700), 0);
    write("root/.ssh/known_hosts", "host key\n");
    ASSERT_EQ(run("clear ssh hosts").first, 0);  // this test runs as root
    EXPECT_NE(access((root / "root/.ssh/known_hosts").c_str(), F_OK), 0);
}

// "no ssh server port" goes back to 22 even where the telnet record holds 22: the telnet port
// check belongs to the port command.
TEST_F(Ssh, TheNoPortFormSkipsTheTelnetCheck)
{
    start_ssh();
    ASSERT_EQ(run("ssh server port 2222").first, 0);
    // The telnet record is a local too, so its slot is cleared before the test ends.
    sysm_telnet_server telnet{0, 22, 0};
    slots.telnet = &telnet;
    auto [rc, text] = run("no ssh server port");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(s()->port, 22);
    // SSH is back on 22 by now, so 2222 is a real change. It is refused because of the telnet
    // record, not passed over as the port already in use by SSH.
    telnet.port = 2222;
    EXPECT_EQ(out_of("ssh server port 2222"), "% Error: this port is used by telnet\n");
    slots.telnet = nullptr;
}

// Adds a user bob who exists both in the module's records and in the scratch passwd file, with a
// home folder owned by 4300. The tests can then check that files made for him belong to him and
// not to the daemon's account. The chown needs root.
class SshUserKeys : public Ssh {
protected:
    void SetUp() override
    {
        Ssh::SetUp();
        start_users();
        start_ssh();
        ASSERT_EQ(run("username bob").first, 0);
        // The stand-in's useradd made no account: bob as the real one would be.
        write("etc/passwd", std::string(access_test::kPasswd) +
                                "bob:x:4300:0:oVRA_bob:/home/bob:/usr/local/sbin/cfgmsh\n");
        ASSERT_EQ(pal_mkdir_p((root / "home/bob").c_str(), 0755), 0);
        ASSERT_EQ(chown((root / "home/bob").c_str(), 4300, 0), 0);
        write("mnt/flash/bob.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE bob@host\n");
    }
    std::string keys() { return read("home/bob/.ssh/authorized_keys"); }
};

TEST_F(SshUserKeys, AuthorizedKeysFromTheFlashOnly)
{
    // From mnt/flash, "../../etc/shadow" and this link both lead to the same file outside the
    // flash; one tests the name, the other what the name points to.
    ASSERT_EQ(symlink((root / "etc/shadow").c_str(), (root / "mnt/flash/shadow-link").c_str()), 0);
    ASSERT_EQ(mkdir((root / "mnt/flash/folder").c_str(), 0755), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so it has to be turned
    // down without such a wait. It gets the same answer as the folder and the missing file.
    ASSERT_EQ(mkfifo((root / "mnt/flash/fifo").c_str(), 0644), 0);
    for (const char *file : {"../../etc/shadow", "shadow-link", "folder", "fifo", "missing.pub"})
        EXPECT_EQ(out_of(std::string("username bob sshkey file ") + file),
                  std::string("% SSH pubkey file ") + file + " does not exist!\n");
    // The source file is checked before anything is made in the home folder, so refused commands
    // do not leave an empty .ssh behind.
    EXPECT_FALSE(access((root / "home/bob/.ssh").c_str(), F_OK) == 0);
    EXPECT_EQ(out_of("username carl sshkey file bob.pub"), "% Please create a user first\n");
    EXPECT_EQ(out_of("username remoteadm sshkey file bob.pub"),
              "% Fail to add ssh pubkey: Username is reserved\n");

    // A planted link in place of authorized_keys is replaced, not written through.
    ASSERT_EQ(pal_mkdir_p((root / "home/bob/.ssh").c_str(), 0700), 0);
    ASSERT_EQ(
        symlink((root / "etc/passwd").c_str(), (root / "home/bob/.ssh/authorized_keys").c_str()),
        0);
    const std::string passwd_before = read("etc/passwd");
    ASSERT_EQ(run("username bob sshkey file bob.pub").first, 0);
    EXPECT_EQ(read("etc/passwd"), passwd_before);
    EXPECT_EQ(keys(), read("mnt/flash/bob.pub"));
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a regular file even if
    // the planted link were still there.
    ASSERT_EQ(lstat((root / "home/bob/.ssh/authorized_keys").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 covers the set-id and sticky bits as well as the permissions. Owner and mode
    // matter because sshd, with StrictModes on, ignores key files that others could change.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 4300u);
    ASSERT_EQ(stat((root / "home/bob/.ssh").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4300u);
    // The record keeps the name of the added file, and the no form below works only for that name:
    // other.pub is refused while bob.pub is accepted.
    EXPECT_STREQ(sysm_user_find("bob")->pubkey_file, "bob.pub");
    EXPECT_EQ(run("username bob sshkey file bob.pub").first, 0);  // again: nothing changes

    EXPECT_EQ(out_of("no username bob sshkey file other.pub"),
              "% SSH pubkey file other.pub does not exist!\n");
    ASSERT_EQ(run("no username bob sshkey file bob.pub").first, 0);
    EXPECT_FALSE(access((root / "home/bob/.ssh").c_str(), F_OK) == 0);  // empty: removed
    EXPECT_STREQ(sysm_user_find("bob")->pubkey_file, "");

    // A .ssh that is a link is refused.
    ASSERT_EQ(pal_mkdir_p((root / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root / "elsewhere").c_str(), (root / "home/bob/.ssh").c_str()), 0);
    EXPECT_EQ(out_of("username bob sshkey file bob.pub"), "% Fail to add ssh pubkey\n");
    // The refusal must come before any write, so the folder behind the link stays empty.
    EXPECT_FALSE(access((root / "elsewhere/authorized_keys").c_str(), F_OK) == 0);
}

TEST_F(SshUserKeys, KeyPairsForListedAccountsOnly)
{
    real_keygen();
    NEED_PROGRAM("ssh-keygen");
    // zed has no account and dsa is not a type that can be made, not even with force; both get the
    // generation error. The name "-o" is stopped earlier by the character check, since a leading
    // dash could be read as an option by a program.
    EXPECT_EQ(out_of("username zed keypair rsa"), "% Error in Generation of rsa key for zed \n");
    EXPECT_EQ(out_of("username bob keypair dsa force"),
              "% Error in Generation of dsa key for bob \n");
    EXPECT_EQ(out_of("username -o keypair rsa"), "%Invalid character in username\n");
    EXPECT_EQ(out_of("show username bob keypair", EXEC_MODE),
              "*************************************************\ncould not retrieve RSA key "
              "information\n*************************************************\n"
              "*************************************************\ncould not retrieve ECDSA key "
              "information\n*************************************************\n");
    auto [rc, text] = run("username bob keypair rsa length 1024");
    ASSERT_EQ(rc, 0) << text;
    struct stat st;
    ASSERT_EQ(stat((root / "home/bob/.ssh/id_rsa").c_str(), &st), 0);
    // The daemon runs as root, so the new private key has to be handed over to bob explicitly.
    EXPECT_EQ(st.st_uid, 4300u);
    // The double space between the words is accepted by the parser and makes no difference to the
    // command.
    EXPECT_EQ(out_of("username bob keypair  rsa"),
              "% User rsa key already present. Use force option \n");
    std::string shown = out_of("show username bob keypair", EXEC_MODE);
    EXPECT_NE(shown.find(" bitcount: 1024 fingerprint: SHA256:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("could not retrieve ECDSA key information"), std::string::npos);
    EXPECT_NE(read("home/bob/.ssh/rsa_fingerprint").find("1024 SHA256:"), std::string::npos);
}

// A failing ssh-keygen answers each key command with its own error text, after the program ran
// with the command's arguments.
TEST_F(SshUserKeys, FailedKeyGenerationAnswersWithTheCommandsError)
{
    script("ssh-keygen", 1);
    clear_record();
    EXPECT_EQ(run("ssh key rsa length 2048"),
              std::make_pair(1, std::string("% Error in Setting Parameters\n")));
    EXPECT_EQ(s()->host_key_flags, 0);
    EXPECT_EQ(run("username bob keypair rsa length 1024"),
              std::make_pair(1, std::string("% Error in Generation of rsa key for bob \n")));
    // Runs are recorded in the order of the commands, so the first is the host key and the second
    // is bob's. The arguments are compared up to -N, and the path is searched for separately
    // because it depends on the scratch root.
    auto keygen = runs("ssh-keygen");
    ASSERT_EQ(keygen.size(), 2u);
    EXPECT_EQ(args_of(keygen[0]).rfind("-q -t rsa -b 2048 -N ", 0), 0u) << keygen[0];
    EXPECT_NE(keygen[0].find("/etc/ssh/ssh_keys/ssh_host_rsa_key"), std::string::npos);
    EXPECT_EQ(args_of(keygen[1]).rfind("-q -t rsa -b 1024 -N ", 0), 0u) << keygen[1];
    EXPECT_NE(keygen[1].find("/home/bob/.ssh/id_rsa"), std::string::npos);
}

// "show ssh key" reads both pairs once any pair is present: with ECDSA keys only, the RSA
// failure block comes first. Each failed read of the key shows writes its line under debugging.
TEST_F(SshUserKeys, KeyShowsReadBothPairsAndLogTheirFailedReads)
{
    ASSERT_EQ(pal_mkdir_p((root / "mnt/flash1").c_str(), 0755), 0);
    zlog *zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0);
    ASSERT_NE(zl, nullptr);
    // With the syslog and console destinations cleared, messages do not leave the scratch tree.
    // The cast is there because ~ works on an int, wider than the 8-bit flags field.
    zl->flags &= static_cast<uint8_t>(~(ZLOG_DEST_SYSLOG | ZLOG_DEST_CONSOLE));
    // The log only grows, so its size taken before a command marks where that command's own lines
    // begin.
    auto log_since = [this](size_t at) { return read("mnt/flash1/log").substr(at); };
    const std::string fail_line(49, '*');
    write("etc/ssh/ssh_keys/ssh_host_ecdsa_key", "private\n", 0600);
    write("etc/ssh/ssh_keys/ssh_host_ecdsa_key.pub", "ecdsa-sha2-nistp384 AAAAE2Vj root@sw\n");
    // The shown fingerprint uses the first two words of this output, 384 and SHA256:abcd; the
    // comment and the type in brackets are dropped. The key's type is printed as ssh-ecdsa,
    // whatever curve name the file carries.
    script("ssh-keygen", 0, "384 SHA256:abcd root@sw (ECDSA)\n");
    EXPECT_EQ(out_of("show ssh key", EXEC_MODE),
              fail_line + "\ncould not retrieve RSA key information\n" + fail_line +
                  "\n***************** ECDSA KEY ********************\n ssh-ecdsa\n AAAAE2Vj \n"
                  "\n bitcount: 384 fingerprint: SHA256:abcd\n\n" +
                  std::string(48, '*') + "\n");

    // Debugging starts here, so the RSA failure shown just above is not what the cases below find
    // in the log.
    ASSERT_EQ(run("debug ssh server", EXEC_MODE).first, 0);
    write("etc/ssh/ssh_keys/ssh_host_rsa_key", "private\n", 0600);
    write("etc/ssh/ssh_keys/ssh_host_rsa_key.pub", "ssh-rsa AAAAB3Nz root@sw\n");
    ASSERT_EQ(pal_mkdir_p((root / "home/bob/.ssh").c_str(), 0700), 0);
    write("home/bob/.ssh/id_rsa.pub", "ssh-rsa AAAAB3Nz bob@sw\n");
    // The user's ECDSA public key is looked for under the host key's file name inside .ssh, unlike
    // the RSA one, which is id_rsa.pub.
    write("home/bob/.ssh/ssh_host_ecdsa_key.pub", "ecdsa-sha2-nistp384 AAAAE2Vj bob@sw\n");
    // Two kinds of fingerprint failure are kept apart. With exit status 1 from ssh-keygen the log
    // speaks of a failed open; with status 0 and the output "garbage", which has no size and hash
    // to split, it speaks of a failed seek. The message texts are compared as they stand, odd
    // spelling included, so a change to the wording in the module must be made here as well.
    const struct {
        const char *what;
        const char *show;
        const char *missing;  // a file removed first
        int keygen;           // ssh-keygen's status
        const char *keygen_out;
        std::vector<const char *> lines;
    } cases[] = {
        {"host RSA key missing",
         "show ssh key",
         "etc/ssh/ssh_keys/ssh_host_rsa_key.pub",
         0,
         "384 SHA256:abcd root@sw\n",
         {"dist_ssh_show_rsa_key:failed to to open ssh rsa public key file"}},
        {"host fingerprints fail",
         "show ssh key",
         nullptr,
         1,
         "",
         {"dist_ssh_show_rsa_fingerprint:failed to open ssh rsa key fingerprint file",
          "dist_ssh_show_ecdsa_fingerprint:failed to open ssh dsa key fingerprint file"}},
        {"host fingerprints unreadable",
         "show ssh key",
         nullptr,
         0,
         "garbage\n",
         {"dist_ssh_show_rsa_fingerprint:seek operation failed",
          "dist_ssh_show_ecdsa_fingerprint:seek operation failed"}},
        {"host ECDSA key missing",
         "show ssh key",
         "etc/ssh/ssh_keys/ssh_host_ecdsa_key.pub",
         0,
         "2048 SHA256:abcd root@sw\n",
         {"dist_ssh_show_ecdsa_key:failed to open ssh dsa public key file"}},
        {"user fingerprints fail",
         "show username bob keypair",
         nullptr,
         1,
         "",
         {"Failed to open ssh user rsa key fingerprint file"}},
        {"user fingerprints unreadable",
         "show username bob keypair",
         nullptr,
         0,
         "garbage\n",
         {"Failed to seekssh user rsa key fingerprint files"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> removed;
        if (c.missing != nullptr) {
            // The content is saved so that the file can be written back at the end of the round;
            // the next case expects a complete set of keys again.
            std::string kept = read(c.missing);
            unlink((root / c.missing).c_str());
            removed = {c.missing, kept};
        }
        script("ssh-keygen", c.keygen, c.keygen_out);
        // Output scripted by an earlier case would otherwise still be printed by a program that is
        // meant to fail silently.
        if (c.keygen_out[0] == '\0') unlink((root / "standin/stdout.ssh-keygen").c_str());
        size_t at = read("mnt/flash1/log").size();
        auto [rc, text] = run(c.show, EXEC_MODE);
        // A failed read does not fail the show command: it returns 0, and the failure appears in
        // its text and, under debugging, in the log.
        EXPECT_EQ(rc, 0) << c.what;
        std::string log = log_since(at);
        for (const char *line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
        if (!removed.empty()) write(removed[0], removed[1]);
    }
    // Without debugging nothing of it is written.
    ASSERT_EQ(run("no debug ssh server", EXEC_MODE).first, 0);
    // Repeats the first case's missing RSA key with debugging off, so the same failure happens and
    // only its log line is absent.
    unlink((root / "etc/ssh/ssh_keys/ssh_host_rsa_key.pub").c_str());
    size_t at = read("mnt/flash1/log").size();
    run("show ssh key", EXEC_MODE);
    EXPECT_EQ(log_since(at).find("dist_ssh_show_rsa_key"), std::string::npos);
}

}  // namespace
