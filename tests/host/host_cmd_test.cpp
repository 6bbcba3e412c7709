// Host commands run through the matcher: host name with message 340 and the recorded system
// name, configuration lock, enable and disable, enable password forms and hashes, banner, the
// salt characters, and "show proc-names".
#include <sys/socket.h>
#include <unistd.h>

#include <crypt.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/crypt_to64.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/host_cmd.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "platform/runner.h"
#include "tests/host/host_fixture.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/support/need_program.h"

namespace {

using host_test::slurp;

// The interface daemon is played by the test itself: connect_ifmd makes the link and peer_read
// looks at what arrived on it. A test that does not call connect_ifmd runs with no interface
// daemon, which NoHostname relies on.
class HostCmd : public HostTest {
protected:
    // A connected interface-daemon client whose peer end is returned.
    int connect_ifmd()
    {
        // Writing to a socket whose other end is closed raises SIGPIPE, which would end the whole
        // test program. Ignored, it becomes an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        ifmd_client *client = ifmd_client_create(g);
        ifmd_client_service_set(client, 0);
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        // One end is put into the client by hand and marked ready, so no real connection is made.
        // The other end goes to the caller, who closes it.
        client->conn->mc->fd = sv[0];
        client->conn->ready = 1;
        return sv[1];
    }
    // Never waits: an empty, closed or failing socket ends the read with what was gathered so far,
    // so callers check the size. An empty result is how a test sees that nothing was sent.
    static std::string peer_read(int fd, size_t n)
    {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd, out.data() + got, n - got, MSG_DONTWAIT);
            if (r <= 0) return out.substr(0, got);
            got += static_cast<size_t>(r);
        }
        return out;
    }
};

// ---- host name ----

TEST_F(HostCmd, HostnameIsRecordedUnderTheRootAndSentToTheInterfaceDaemon)
{
    int peer = connect_ifmd();
    ASSERT_EQ(config("hostname sw1"), 0);
    EXPECT_EQ(out(), "");
    EXPECT_STREQ(host()->name, "sw1");
    EXPECT_STREQ(g->hostname, "sw1");
    EXPECT_EQ(slurp(real("/proc/sys/kernel/hostname")), "sw1\n");
    EXPECT_EQ(slurp(real("/etc/hostname")), "sw1\n");

    // Header (VR 0, VRF 0, type 340, length 16 + 276, id) and the 276-byte body.
    std::string msg = peer_read(peer, 16 + 276);
    // Has to stop the test on a short message, since the raw reads below run over all 292 bytes.
    ASSERT_EQ(msg.size(), 292u);
    auto *m = reinterpret_cast<const uint8_t *>(msg.data());
    // Big-endian: 0x0154 is 340 and 0x0124 is 292, the header included. Only 12 of the 16 header
    // bytes are compared; the id is left out.
    EXPECT_EQ(ifmd_test::to_hex(m, 12),
              "00000000"
              "00000000"
              "0154"
              "0124");
    std::string body = ifmd_test::to_hex(m + 16, 276);
    std::string expected =
        "0154"              // record type 340
        "00000000"          // u32
        "0000000000000000"  // four u16
        "000000000000"      // hardware address
        "737731";           // "sw1"
    // The name field is 256 bytes: 3 for "sw1", 252 of padding and a last zero. With the 2 + 4 + 8
    // + 6 bytes before it, that makes the 276-byte body.
    expected += std::string(2 * (255 - 3), '0') + "00";
    EXPECT_EQ(body, expected);

    // The same name again: renamed again, but nothing sent and syslog not reloaded again.
    ASSERT_EQ(config("hostname sw1"), 0);
    EXPECT_EQ(peer_read(peer, 1), "");
    EXPECT_EQ(syslog_requests(), std::vector<std::string>{"reload"});

    ASSERT_EQ(config("hostname sw2"), 0);
    EXPECT_EQ(peer_read(peer, 292).size(), 292u);
    EXPECT_EQ(syslog_requests().size(), 2u);
    close(peer);
}

TEST_F(HostCmd, HostnameRules)
{
    const char *kHostnameRefused =
        "% Hostname must not contain blanks, control characters, '/', '#' or '\\'\n";
    // The order of the rows matters: the 64-character name is the last one accepted, and the
    // checks after the loop expect it to have survived each refusal. In "sw\x01x" the escape ends
    // before the x, which is not a hex digit.
    struct {
        std::string name;
        int rc;
        const char *msg;
    } cases[] = {
        {"sw-1.lab_2", 0, ""},
        {std::string(64, 'a'), 0, ""},
        {std::string(65, 'a'), 1, "Hostname text size should not be greater than 64 characters\n"},
        {"a/b", 1, kHostnameRefused},
        {"sw\x01x", 1, kHostnameRefused},
        {"sw#x", 1, kHostnameRefused},
        {"sw\\", 1, kHostnameRefused},
    };
    for (const auto &c : cases) {
        std::string line = "hostname " + c.name;
        EXPECT_EQ(config(line.c_str()), c.rc) << c.name;
        EXPECT_EQ(out(), c.msg) << c.name;
    }
    EXPECT_STREQ(host()->name, std::string(64, 'a').c_str());
    EXPECT_EQ(slurp(real("/etc/hostname")), std::string(64, 'a') + "\n");
}

TEST_F(HostCmd, NoHostname)
{
    ASSERT_EQ(config("hostname sw1"), 0);
    // A name given to "no hostname" has to be the stored one, otherwise nothing is removed.
    EXPECT_EQ(config("no hostname other"), 1);
    EXPECT_EQ(out(), "% Hostname not found.\n");
    EXPECT_STREQ(host()->name, "sw1");

    EXPECT_EQ(config("no hostname sw1"), 0);
    EXPECT_EQ(host()->name, nullptr);
    // No interface daemon to name the default: the system keeps its name.
    EXPECT_EQ(slurp(real("/etc/hostname")), "sw1\n");
    // One reload for setting the name and one for removing it.
    EXPECT_EQ(syslog_requests().size(), 2u);
    // With no name stored, the form without an argument still succeeds.
    EXPECT_EQ(config("no hostname"), 0);
}

// ---- configuration lock, privileges ----

TEST_F(HostCmd, ConfigurationLockAndMultiConfigAccess)
{
    // Two contexts on one daemon act as two sessions: each has its own mode and output, while the
    // lock in the host record is shared.
    std::string out_a, out_b;
    cli_context a = env->make_context(&out_a);
    cli_context b = env->make_context(&out_b);
    ASSERT_EQ(env->run_in(a, "configure terminal"), 0);
    EXPECT_EQ(a.mode, CONFIG_MODE);
    EXPECT_EQ(env->run_in(b, "configure"), 1);
    EXPECT_EQ(out_b, "VTY configuration is locked by other VTY\n");
    EXPECT_EQ(b.mode, EXEC_MODE);

    // Leaving configuration mode releases the lock.
    ASSERT_EQ(env->run_in(a, "exit"), 0);
    EXPECT_EQ(host()->lock_owner, nullptr);
    ASSERT_EQ(env->run_in(b, "configure terminal"), 0);

    // With multi config access both are in.
    ASSERT_EQ(env->run_in(b, "multi config access"), 0);
    // Session b held the lock until now; allowing several writers gives it up without b leaving
    // configuration mode.
    EXPECT_EQ(host()->lock_owner, nullptr);
    ASSERT_EQ(env->run_in(a, "configure terminal"), 0);
    EXPECT_EQ(a.mode, CONFIG_MODE);

    // Back to one writer: the one who asked holds the lock.
    ASSERT_EQ(env->run_in(a, "no multi config access"), 0);
    // The owner is recorded as the address of the session's context, so this tells a from b, which
    // also entered configuration mode.
    EXPECT_EQ(host()->lock_owner, &a);
    EXPECT_EQ(host()->multi_config, 0);
}

TEST_F(HostCmd, EnableAndDisable)
{
    ASSERT_EQ(run(EXEC_MODE, "enable", 1), 0);
    EXPECT_EQ(env->ctx.privilege, CLI_PRIV_INTERNAL);  // VR 0, no password
    ASSERT_EQ(run(EXEC_MODE, "disable"), 0);
    EXPECT_EQ(env->ctx.privilege, 1);

    ASSERT_EQ(config("enable password secret"), 0);
    ASSERT_EQ(run(EXEC_MODE, "enable", 1), 0);
    // With a password set, "enable" alone raises nothing: the session keeps privilege 1 and only
    // changes mode.
    EXPECT_EQ(env->ctx.privilege, 1);
    EXPECT_EQ(env->ctx.mode, 2u);  // the password is asked for
}

// ---- enable password ----

TEST_F(HostCmd, EncryptedEnablePasswordForms)
{
    // Hash lengths follow from six bits per character: 128 bits need 22, 256 need 43 and 512 need
    // 86. Filler letters are enough because the command checks the form alone and cannot tell
    // whether a hash belongs to a password.
    const std::string s22(22, 'A'), s43(43, 'b'), s86(86, 'c');
    // The last row's text is split after \x01 because the next letter, e, is a hex digit and would
    // be taken into the escape.
    struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"0123456789abc", true},       // DES
        {"0123456789ab", false},       // 12 characters
        {"$1$saltsalt$" + s22, true},  // MD5
        {"$1$" + std::string(16, 's') + "$" + s22, true},
        {"$1$" + std::string(17, 's') + "$" + s22, false},  // salt too long
        {"$1$salt$" + s22 + "A", false},
        {"$2$salt$" + s22, false},  // id 2 has no hash length
        {"$5$salt$" + s43, true},
        {"$6$abcdefgh$" + s86, true},
        {"$6$abcdefgh$" + s86.substr(1), false},
        {"$7$salt$" + s86, false},
        {"$6$abc\x01"
         "efgh$" +
             s86,
         false},  // only the crypt alphabet
    };
    for (const auto &c : cases) {
        std::string line = "enable password encrypted " + c.text;
        EXPECT_EQ(config(line.c_str()), c.ok ? 0 : 1) << c.text;
        if (c.ok) {
            // Both fields take the given text unchanged, so after this form "enable" holds a hash
            // and not a plain password.
            EXPECT_STREQ(host()->enable_encrypt, c.text.c_str());
            EXPECT_STREQ(host()->enable, c.text.c_str());
        } else {
            EXPECT_EQ(out(),
                      "Unknown encryption string format.\nCorrect format:\nType      format\nDES  "
                      "    \"13 symbols encrypted password\"\nMD5      \"$1$<0-16 symbols "
                      "salt>$<22 symbols hash>\"\nSHA256   \"$5$<0-16 symbols salt>$<43 symbols "
                      "hash>\"\nSHA512   \"$6$<0-16 symbols salt>$<86 symbols hash>\"\n\n")
                << c.text;
        }
    }
}

TEST_F(HostCmd, PlainEnablePasswordIsHashedWithSha512AndAFreshSalt)
{
    ASSERT_EQ(config("enable password secret"), 0);
    std::string hash = host()->enable_encrypt ? host()->enable_encrypt : "";
    // "$6$", 8 salt characters, "$" and 86 hash characters make 98. The salt therefore starts at
    // index 3 and its closing "$" is at index 11.
    ASSERT_EQ(hash.size(), 3u + 8 + 1 + 86) << hash;
    EXPECT_EQ(hash.substr(0, 3), "$6$");
    EXPECT_EQ(hash[11], '$');
    EXPECT_TRUE(host_password_crypt_format_check(hash.c_str()));
    std::string salt = hash.substr(3, 8);

    // The running configuration carries the hash, never the password.
    std::string running = env->running_config();
    EXPECT_NE(running.find("enable password encrypted " + hash + "\n"), std::string::npos);
    EXPECT_EQ(running.find("secret"), std::string::npos);

    // A second plain password gets a salt of its own.
    ASSERT_EQ(config("enable password secret"), 0);
    EXPECT_NE(std::string(host()->enable_encrypt).substr(3, 8), salt);

    // Cross-check with an independent implementation on the same salt (password on stdin).
    NEED_PROGRAM("openssl");
    pal_run_allow("openssl");  // a judge of this machine, run from inside the scratch root
    std::string openssl;
    // The first hash is the one checked, with the salt taken from it; the host record already
    // holds the second.
    int rc =
        pal_run_capture({"openssl", "passwd", "-6", "-salt", salt, "-stdin"}, "secret\n", &openssl);
    // Cleared before the assertion, because a failed ASSERT leaves the test at once and the
    // permission would stay for later tests.
    pal_run_allow_clear();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(openssl, hash + "\n");
}

TEST_F(HostCmd, EnablePasswordLimits)
{
    EXPECT_EQ(config(("enable password " + std::string(64, 'p')).c_str()), 0);
    EXPECT_EQ(config(("enable password " + std::string(65, 'p')).c_str()), 1);
    EXPECT_EQ(out(), "Password exceeds Max of 64 characters\n");
    EXPECT_STREQ(host()->enable, std::string(64, 'p').c_str());

    // Unlike "no hostname", the word given here is not compared with what is stored.
    EXPECT_EQ(config("no enable password whatever"), 0);
    EXPECT_EQ(host()->enable, nullptr);
    EXPECT_EQ(host()->enable_encrypt, nullptr);

    // Without the encryption flag only the plain form is held; the configuration still shows
    // a hash, made when it is written.
    host()->flags &= static_cast<uint8_t>(~VR_HOST_FLAG_PASSWORD_ENCRYPT);
    ASSERT_EQ(config("enable password other"), 0);
    EXPECT_EQ(host()->enable_encrypt, nullptr);
    // Writing the configuration has a side effect: it fills in the missing hash. The null check
    // has to come before this call and the reading of the hash after it.
    std::string running = env->running_config();
    ASSERT_NE(host()->enable_encrypt, nullptr);
    EXPECT_NE(running.find(std::string("enable password encrypted ") + host()->enable_encrypt),
              std::string::npos);
    // crypt takes the method and salt from the front of the full hash, so getting the same string
    // back proves the hash was made from "other".
    EXPECT_STREQ(crypt("other", host()->enable_encrypt), host()->enable_encrypt);
    EXPECT_EQ(running.find("other"), std::string::npos);
}

TEST(CryptTo64, SixBitsAtATimeLowestFirst)
{
    char s[5] = {};
    crypt_to64(s, 0);
    EXPECT_STREQ(s, "....");
    // The groups are 1, 2, 63 and 12 from the lowest bits up. In the alphabet "./0-9A-Za-z" these
    // are '/', '0', 'z' and 'A'.
    crypt_to64(s, 1 | 2 << 6 | 63 << 12 | 12 << 18);
    EXPECT_STREQ(s, "/0zA");
    // The shift is arithmetic: a negative value keeps its high bits.
    crypt_to64(s, -1);
    EXPECT_STREQ(s, "zzzz");
}

// ---- banner ----

TEST_F(HostCmd, Banner)
{
    // The command line carries a backslash and an n. The banner is shown with a real newline, but
    // the configuration writes the two characters again, so that it stays one line when read back.
    ASSERT_EQ(config("banner motd Hello\\nworld"), 0);
    ASSERT_EQ(run(EXEC_MODE, "show banner motd"), 0);
    EXPECT_EQ(out(), "Hello\nworld\n");
    EXPECT_NE(env->running_config().find("banner motd Hello\\nworld\n"), std::string::npos);

    EXPECT_EQ(config(("banner motd " + std::string(257, 'b')).c_str()), 1);
    EXPECT_EQ(out(), "banner is too long, max allowed len 256\n");

    ASSERT_EQ(config("banner motd default"), 0);
    // This compares addresses: "default" points motd at the daemon's version banner instead of
    // making a copy, and the configuration then has no banner line.
    EXPECT_EQ(host()->motd, g->version_banner);
    EXPECT_EQ(env->running_config().find("banner"), std::string::npos);
    ASSERT_EQ(run(EXEC_MODE, "show banner motd"), 0);
    EXPECT_EQ(out(), "\r\nSoftware version 1.0.0 KESTA Switch 10/22/25 18:11:33\n");

    ASSERT_EQ(config("no banner motd"), 0);
    ASSERT_EQ(run(EXEC_MODE, "show banner motd"), 0);
    EXPECT_EQ(out(), "");
}

TEST(CliUnescapeNewlines, InPlace)
{
    // The nine characters shrink to seven, so the work fits in the same array. A doubled backslash
    // is no escape: the first is kept and the second joins the n to make a newline. A lone
    // backslash at the end stays.
    char text[] = "a\\nb\\\\nc\\";
    cli_unescape_newlines(text);
    EXPECT_STREQ(text, "a\nb\\\nc\\");
}

// ---- fault-management command and the privileged installer ----

TEST_F(HostCmd, ShowProcNames)
{
    ASSERT_EQ(run(EXEC_MODE, "show proc-names", 1), 0);
    EXPECT_EQ(out(), "sysmd\n");
}

TEST_F(HostCmd, PrivilegedInstaller)
{
    // Static, so the definitions outlive the test body and are still there when the fixture is
    // torn down. Each handler returns its own number, which shows which one ran.
    static cli_command_def internal{
        "show internal", [](cli_context *, int, char **) { return 7; }, nullptr, 0, 0, {}, 0, 0};
    static cli_command_def config_cmd{
        "frob", [](cli_context *, int, char **) { return 8; }, nullptr, 0, 0, {}, 0, 0};
    static cli_command_def exec_cmd{
        "show frob", [](cli_context *, int, char **) { return 9; }, nullptr, 0, 0, {}, 0, 0};
    cli_install_command_privileged(g->ctree, CLI_MODE_EXEC_INTERNAL, &internal);
    cli_install_command_privileged(g->ctree, CONFIG_MODE, &config_cmd);
    cli_install_command_privileged(g->ctree, EXEC_MODE, &exec_cmd);
    // The mode decides the privilege: commands installed for the internal exec mode or for
    // configuration mode need 16, while a plain exec command is open at 1. A command out of reach
    // gives the same result as an unknown one.
    EXPECT_EQ(run(EXEC_MODE, "show internal", 15), -100 - CLI_PARSE_NO_MATCH);
    EXPECT_EQ(run(EXEC_MODE, "show internal", 16), 7);
    EXPECT_EQ(run(CONFIG_MODE, "frob", 15), -100 - CLI_PARSE_NO_MATCH);
    EXPECT_EQ(run(CONFIG_MODE, "frob", 16), 8);
    EXPECT_EQ(run(EXEC_MODE, "show frob", 1), 9);
}

}  // namespace
