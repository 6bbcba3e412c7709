// The TACACS+ client through the command tree: replies and refusals, the shows, the settings file
// read field by field from its layout (with python's struct as a second reader), and the
// authorisation and accounting notifications a listener on /tmp/.cfgm_pam receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/cli/cfgbuf.h"
#include "lib/ds/list.h"
#include "sysmd/aaa/cfgm_pam.h"
#include "sysmd/aaa/pal_tacacs.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_lockout.h"
#include "sysmd/aaa/sysm_tacacs.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_secret.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/aaa_fixture.h"

namespace {

using sysm_test::slurp;

using aaa_test::aes7;

// Fixture for tests that type command lines against a fresh scratch root. The settings file and
// the notification socket both live under its tmp directory, so that directory has to be in place
// before sysm_tacacs_init runs. The table tests call TearDown and SetUp themselves between cases,
// so the pair must leave no model state behind and must work repeatedly within one test.
class TacacsTest : public aaa_test::AaaTest {
protected:
    void SetUp() override
    {
        AaaTest::SetUp();
        ASSERT_EQ(pal_mkdir_p((root / "tmp").c_str(), 01777), 0);
        // A mkdir mode is normally reduced by the umask; chmod sets the sticky, world-writable
        // bits exactly. The test with a listener of another user needs them to create its socket
        // here.
        chmod((root / "tmp").c_str(), 01777);
        ASSERT_EQ(sysm_tacacs_init(), 0);
    }
    void TearDown() override
    {
        if (listener >= 0) close(listener);
        sysm_tacacs_shutdown();
        AaaTest::TearDown();
    }

    std::string settings() { return slurp(root / "tmp/.ovra_tacacs_config"); }

    // Runs each line in configure mode; the result and output of the last.
    int lines(const std::vector<std::string> &ls)
    {
        // Only a line that begins with "show " goes through exec; the rest, "no" and "debug" forms
        // included, go through config. Results before the last are dropped, so a warning that
        // returns 1 midway does not fail the caller. An empty list gives 0 and leaves out
        // untouched.
        int rc = 0;
        for (const std::string &l : ls) rc = l.rfind("show ", 0) == 0 ? exec(l) : config(l);
        return rc;
    }

    // A listener on /tmp/.cfgm_pam of the root.
    void listen_pam()
    {
        // Non-blocking, so that next_msg returns at once when no connection waits; a step that
        // must send nothing could not be checked otherwise.
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (root / "tmp/.cfgm_pam").c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        // Daemon code and test share one thread: the backlog lets the command connect and send
        // before anything here has accepted.
        ASSERT_EQ(listen(listener, 8), 0);
    }
    // The bytes of the next notification already queued on the listener ("" when none).
    std::string next_msg()
    {
        // Takes the oldest waiting connection and reads it once, counting one notification per
        // connection. The accepted socket is non-blocking too, so a peer that connected without
        // sending yields "" and not a hang.
        int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) return "";
        // The longest message expected is 28 bytes, a 4-byte header and six 4-byte fields, so one
        // read into 64 bytes holds it whole.
        char buf[64];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        close(c);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }

    int listener = -1;
};

// Four bytes, highest first, as the settings file and the notifications store numbers: 15 becomes
// 00 00 00 0F. The braces build a string of exactly four chars, zero bytes included.
std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// ---- replies ----

struct reply_case {
    const char *name;
    std::vector<std::string> lines;  // the last one's result and output are checked
    // 0 when the line is carried out and 1 when it is refused or answered with a warning. A line
    // the parser does not accept gives -100 minus the parser's code, and then the expected reply
    // is empty.
    int rc;
    std::string reply;
};

TEST_F(TacacsTest, RepliesAndRefusals)
{
    // The longest plain key that is accepted; the 64-character cases append one more k to cross
    // the limit.
    const std::string k63(63, 'k');
    const std::string disabled =
        "Error: TACACS feature is disabled. Enable the feature to configure its parameters\n";
    // Limits are tested on both sides where both can be typed: 63 and 64 characters for a plain
    // key, 88 and 89 for a "7" key, where 88 passes the length check but fails as a key. With the
    // feature off, most lines get the shared disabled text, but command authorization on a line is
    // refused for want of servers instead. A host added without any usable key returns 1 with only
    // a warning.
    std::vector<reply_case> cases = {
        {"FeatureOn", {"feature tacacs+"}, 0, ""},
        {"FeatureTwice",
         {"feature tacacs+", "feature tacacs+"},
         1,
         "TACACS feature is already enabled.\n"},
        {"OffTwice", {"no feature tacacs+"}, 1, "TACACS feature is already disabled.\n"},
        {"HostWhileOff", {"tacacs-server host 10.0.0.1"}, 1, disabled},
        {"KeyWhileOff", {"tacacs-server key 0 abc"}, 1, disabled},
        {"TimeoutWhileOff", {"tacacs-server timeout 9"}, 1, disabled},
        {"ShowWhileOff", {"show tacacs-server"}, 1, disabled},
        {"DebugWhileOff", {"debug tacacs+"}, 1, disabled},
        {"ExecWhileOff", {"aaa authorization line vty exec tacacs+"}, 1, disabled},
        {"ShowRunWhileOff", {"show running-config tacacs+"}, 1, disabled},
        {"LineNeedsServers",
         {"aaa authorization line vty command 15 tacacs"},
         1,
         "Could not enable - no configured TACACS+ servers\n"},
        {"NinthServer",
         {"feature tacacs+", "tacacs-server key 0 g", "tacacs-server host 10.0.0.1",
          "tacacs-server host 10.0.0.2", "tacacs-server host 10.0.0.3",
          "tacacs-server host 10.0.0.4", "tacacs-server host 10.0.0.5",
          "tacacs-server host 10.0.0.6", "tacacs-server host 10.0.0.7",
          "tacacs-server host 10.0.0.8", "tacacs-server host 10.0.0.9"},
         1,
         "Error: Maximum number of TACACS servers already configured\n"},
        {"Key63", {"feature tacacs+", "tacacs-server key 0 " + k63}, 0, ""},
        {"Key64",
         {"feature tacacs+", "tacacs-server key 0 " + k63 + "k"},
         1,
         "Error: The key provided exceeded 63 characters in length\n"},
        {"Seven88NotAForm",
         {"feature tacacs+", "tacacs-server key 7 " + std::string(88, 'A')},
         1,
         "Error: The key provided is not valid\n"},
        {"Seven89",
         {"feature tacacs+", "tacacs-server key 7 " + std::string(89, 'A')},
         1,
         "Error: The key provided exceeded 88 characters in length\n"},
        {"HostKey64",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 " + k63 + "k"},
         1,
         "Error: The key provided exceeded 63 characters in length\n"},
        {"ControlByteKey",
         {"feature tacacs+", "tacacs-server key 0 a\x01z"},
         1,
         "Error: The key provided is not valid\n"},
        {"HostNoKeyWarns",
         {"feature tacacs+", "tacacs-server host 10.0.0.1"},
         1,
         "warning: no key is configured for the host\n"},
        {"BadHost",
         {"feature tacacs+", "tacacs-server host 127.0.0.1"},
         1,
         "% Invalid IPv4 server address.\n"},
        {"Host256",
         {"feature tacacs+", "tacacs-server host h" + std::string(255, 'x')},
         1,
         "% Error: Entered host name exceeds 255 in length\n"},
        {"SameTwice",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a",
          "tacacs-server host 10.0.0.1 key 0 a"},
         1,
         "Error: Server with the same configuration already exists\n"},
        {"Timeout0", {"feature tacacs+", "tacacs-server timeout 0"}, -100 - CLI_PARSE_NO_MATCH, ""},
        {"Timeout61",
         {"feature tacacs+", "tacacs-server timeout 61"},
         -100 - CLI_PARSE_NO_MATCH,
         ""},
        {"NoKeyNotSet",
         {"feature tacacs+", "no tacacs-server key 0 a"},
         1,
         "Error: TACACS Global key is not set\n"},
        {"NoKeyWrong",
         {"feature tacacs+", "tacacs-server key 0 right", "no tacacs-server key 0 wrong"},
         1,
         "The provided key is not matched with actually configured\n"},
        {"NoKeyKeylessServer",
         {"feature tacacs+", "tacacs-server key 0 g", "tacacs-server host 10.0.0.1",
          "no tacacs-server key 0 g"},
         1,
         "warning: One or more hosts doesn't have key configured\n"},
        {"NoKeySevenForm",
         {"feature tacacs+", "tacacs-server key 0 g", "tacacs-server host 10.0.0.1 key 0 h",
          "no tacacs-server key 7 " + aes7("g")},
         0,
         ""},
        {"NoHostUnknown",
         {"feature tacacs+", "no tacacs-server host 10.0.0.9"},
         1,
         "Server not found.\n"},
        {"NoHostTimeoutNotSet",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a",
          "no tacacs-server host 10.0.0.1 timeout 9"},
         1,
         "Error: Timeout is not set for this host\n"},
        {"NoHostTimeoutOther",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a timeout 7",
          "no tacacs-server host 10.0.0.1 timeout 9"},
         1,
         "Error: Entered timeout doesn't match with the configured timeout\n"},
        {"NoHostPortOther",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a port 50",
          "no tacacs-server host 10.0.0.1 port 51"},
         1,
         "Error: Entered port doesn't match with the configured auth-port\n"},
        {"OffWhileAccounting",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a",
          "aaa accounting line vty command 15 tacacs+", "no feature tacacs+"},
         1,
         "Host delete denied, as host belongs to group in use\n"},
        {"OffWhileListUsesGroup",
         {"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a",
          "aaa authentication login remote group tacacs+ local", "no feature tacacs+"},
         1,
         "Could not disable TACACS+, TACACS+ group in use.\n"},
        {"DebugShow", {"feature tacacs+", "debug tacacs+"}, 0, ""},
    };
    for (const reply_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new daemon state. The first TearDown undoes the SetUp that gtest
        // ran, and the last SetUp is matched by the TearDown gtest runs at the end, so the calls
        // stay balanced.
        TearDown();
        SetUp();
        ctx.shell_pid = 4242;  // typed by an operator
        EXPECT_EQ(lines(c.lines), c.rc);
        EXPECT_EQ(out, c.reply);
    }
    // The saved configuration of a daemon without the feature replays on a fresh one.
    TearDown();
    SetUp();
    // With shell_pid 0 the same repeated "no feature tacacs+" that returned 1 and a message for
    // pid 4242 in OffTwice must return 0 and print nothing; otherwise replaying a saved
    // configuration would report errors.
    ctx.shell_pid = 0;
    EXPECT_EQ(lines({"no feature tacacs+", "no feature tacacs+"}), 0);
    EXPECT_EQ(out, "");
}

TEST_F(TacacsTest, DebugAndItsShow)
{
    // The debug show answers while the feature is off, unlike "debug tacacs+" itself, which is
    // refused then.
    EXPECT_EQ(exec("show debug tacacs+"), 0);
    EXPECT_EQ(out, "TACACS client debugging is turned off\n");
    config("feature tacacs+");
    EXPECT_EQ(run(EXEC_MODE, "debug tacacs+"), 0);
    exec("show debug tacacs+");
    EXPECT_EQ(out, "TACACS client debugging is turned on\n");
    // Turns debugging off by a direct call, not by a typed line; the show that follows proves it
    // clears the same flag the command set.
    sysm_tacacs_no_debug_all();
    exec("show debug tacacs+");
    EXPECT_EQ(out, "TACACS client debugging is turned off\n");
}

// ---- shows ----

TEST_F(TacacsTest, ShowsAndRunningConfiguration)
{
    // The three servers differ on purpose: the first relies on the global key, the second has its
    // own key and port, the third is a host name with its own timeout. Each show below must print
    // just the settings a server has of its own. Only the result of the last line is asserted.
    ASSERT_EQ(lines({"feature tacacs+", "tacacs-server key 0 glob", "tacacs-server timeout 9",
                     "tacacs-server host 10.0.0.1", "tacacs-server host 10.0.0.2 key 0 k2 port 50",
                     "tacacs-server host srv timeout 7", "aaa authorization line vty exec tacacs+",
                     "aaa authorization line console command 10 tacacs local",
                     "aaa accounting line vty command 15 tacacs+"}),
              0)
        << out;
    // Group g1 is built straight in the model. The number 1 selects the TACACS+ side here, as it
    // does in the server and group list calls further down; the group is then printed as "aaa
    // group server tacacs+ g1".
    ASSERT_EQ(sysm_aaa_group_server_add(sysm_aaa_group_add("g1", 1), "10.0.0.2"), 0);
    // The expected texts embed these strings, so encoding one plain key must give the same "7"
    // form each time; a random salt would break the exact comparisons.
    const std::string k = aes7("glob"), k2 = aes7("k2");
    EXPECT_EQ(exec("show running-config tacacs+"), 0);
    // This command prints keys in double quotes. Port 49 and the global timeout are left off the
    // host lines, since they are not settings of that server.
    EXPECT_EQ(out,
              "feature tacacs+\naaa authorization line vty exec tacacs+\n"
              "tacacs-server key 7 \"" +
                  k +
                  "\"\ntacacs-server timeout 9\n"
                  "tacacs-server host 10.0.0.1\n"
                  "tacacs-server host 10.0.0.2 key 7 \"" +
                  k2 +
                  "\" port 50\n"
                  "tacacs-server host srv timeout 7\n\n"
                  "aaa group server tacacs+ g1\n\tserver 10.0.0.2\n\n"
                  "aaa authorization line console command 10 tacacs local\n"
                  "aaa accounting line vty command 15 tacacs+\n\n");
    // The saved form is produced by a direct call and not by exec, so the previous output is
    // cleared here first. Its keys stand without quotes, unlike the ones in the show above.
    out.clear();
    sysm_tacacs_config_write(&ctx);
    EXPECT_NE(out.find("tacacs-server key 7 " + k + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tacacs-server host 10.0.0.2 key 7 " + k2 + " port 50\n"),
              std::string::npos);

    EXPECT_EQ(exec("show tacacs-server"), 0);
    // Here the port is printed even when it is 49, while a timeout appears only for the server
    // that sets one. Keys are masked, so neither the plain nor the "7" form reaches this screen.
    EXPECT_EQ(out,
              "Global TACACS+ shared secret: ********\ntimeout value: 9\n"
              "\nTotal number of servers:3\n\n"
              "Following TACACS servers are configured:\n"
              "\n\t\t10.0.0.1:\n\t\t  port: 49   \n"
              "\n\t\t10.0.0.2:\n\t\t  port: 50   \n\t\t  key is ********\n"
              "\n\t\tsrv:\n\t\t  port: 49   \n\t\t  timeout:  7   \n");
    exec("show tacacs-server 10.0.0.2");
    // The layout for one named server is indented by three tabs, where the full list uses two tabs
    // and two spaces. The two texts are separate and a change to one does not carry to the other.
    EXPECT_EQ(out, "\n\t\t10.0.0.2:\n\t\t\tport: 50   \n\t\t\tkey is ********\n");
    exec("show tacacs-server nosuch");
    EXPECT_EQ(out, "No such host exists.\n");
    exec("show tacacs-server groups g1");
    EXPECT_EQ(out, "\tgroup g1:\n\t\tserver 10.0.0.2\n\t\tport is 50   \n\t\tkey is ********\n");
    exec("show tacacs-server groups");
    // In the listing of all groups the server line ends with a colon; for a single named group it
    // does not. The built-in tacacs+ group prints a fixed sentence in place of its members.
    EXPECT_EQ(out,
              "\tgroup tacacs+:\n\t\tserver: all configured tacacs servers \n"
              "\tgroup g1:\n\t\tserver 10.0.0.2:\n\t\tport is 50   \n\t\tkey is ********\n");
    exec("show tacacs-server groups none");
    // An unknown group prints both messages, one after the other.
    EXPECT_EQ(out, "No such group exists.\nNo such host exists.\n");
    exec("show tacacs-server sorted");
    // rfind with position 0 is a prefix test: only the heading and the server count are compared,
    // and the order of the sorted servers is left unchecked.
    EXPECT_EQ(out.rfind("Global TACACS+ shared secret: ********\ntimeout value: 9\n"
                        "\nTotal number of servers:3\n\nFollowing TACACS servers are configured:\n",
                        0),
              0u)
        << out;
}

// A server keyed in the "7" form only it cannot be printed with still keeps its host line.
TEST_F(TacacsTest, AServerWhoseKeyHasNoSevenFormKeepsItsLine)
{
    ASSERT_EQ(lines({"feature tacacs+", "tacacs-server key 0 g", "tacacs-server host 10.0.0.1"}),
              0);
    // The list head is the one server just added. Its key is a heap string held by the entry, so
    // the old one is freed and replaced with another heap copy; going through the model gets past
    // the 63-character limit of the command.
    auto *s = static_cast<sysm_aaa_server *>(sysm_aaa_server_list_get(1)->head->data);
    free(s->key);
    s->key = strdup(std::string(200, 'x').c_str());  // beyond the "7" form's capacity
    exec("show running-config tacacs+");
    // The newline right after the address shows that the line is printed without any key word, not
    // with a cut or empty one.
    EXPECT_NE(out.find("tacacs-server host 10.0.0.1\n"), std::string::npos) << out;
}

// ---- the settings file ----

// The fields at their offsets, read by python's struct (big-endian).
std::string python_fields(const std::string &path)
{
    // Layout: a 4-byte flag, an 89-byte global key at 4, eight server records from 93, the zone in
    // 100 bytes at 2853, three zero bytes, and the timeout at 2956. A record is 256 bytes of host
    // and 89 of key, 345 together, so 93 + 8 * 345 = 2853 and the file ends at 2960. The helper s
    // cuts a field at its first zero byte; records whose first host byte is zero are skipped.
    const char *script =
        "import struct,sys\n"
        "b=open(sys.argv[1],\"rb\").read()\n"
        "s=lambda o,n: b[o:o+n].split(b\"\\0\")[0].decode()\n"
        "print(len(b), struct.unpack(\">I\",b[0:4])[0], s(4,89), "
        "[(s(93+345*i,256), s(349+345*i,89)) for i in range(8) if b[93+345*i]], s(2853,100), "
        "b[2953:2956]==bytes(3), struct.unpack(\">I\",b[2956:2960])[0])";
    std::string res;
    testrun::run({"python3", "-c", script, path}, &res);
    return res;
}

TEST_F(TacacsTest, SettingsFileLayout)
{
    const std::string path = root / "tmp/.ovra_tacacs_config";
    // While the feature is off the file still exists at full size but wholly zero: no default zone
    // and no default timeout.
    EXPECT_EQ(settings(), std::string(2960, '\0'));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The keys stand in this file in plain text, as the check at offset 4 shows, so access is
    // limited to the owner although the directory is open to all.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(lines({"feature tacacs+", "tacacs-server key 0 glob", "tacacs-server timeout 17",
                     "tacacs-server host 10.0.0.1", "tacacs-server host srv.example key 0 k2"}),
              0);
    std::string b = settings();
    ASSERT_EQ(b.size(), 2960u);
    EXPECT_EQ(b.substr(0, 4), be32(1));
    // The compared length takes in the terminating zero byte, so a longer string that merely
    // starts the same would fail. The host and zone checks below do the same.
    EXPECT_EQ(b.substr(4, 5), std::string("glob\0", 5));
    EXPECT_EQ(b.substr(93, 9), std::string("10.0.0.1\0", 9));
    // The second server record starts at 93 + 345 = 438, and its key at 349 + 345 = 694.
    EXPECT_EQ(b.substr(438, 12), std::string("srv.example\0", 12));
    EXPECT_EQ(b.substr(349 + 345, 3), std::string("k2\0", 3));
    EXPECT_EQ(b.substr(2853, 4), std::string("UTC\0", 4));
    EXPECT_EQ(b.substr(2956, 4), be32(17));
    EXPECT_EQ(python_fields(path),
              "2960 1 glob [('10.0.0.1', ''), ('srv.example', 'k2')] UTC True 17\n");

    // The zone of "clock timezone" arrives with the clock command's rewrite.
    snprintf(sysm_clock_tz.name, sizeof sysm_clock_tz.name, "%s", "CET");
    // With add at 0 the offset is written with a minus sign, and hours and minutes are padded to
    // two digits: 5 and 30 give "CET-05:30".
    sysm_clock_tz.add = 0;
    sysm_clock_tz.hours = 5;
    sysm_clock_tz.minutes = 30;
    sysm_clock_tz.set = 1;
    ASSERT_EQ(sysm_tacacs_config_file_write(), 0);
    // The zone is a global shared with the clock code, so it is zeroed before the comparison; the
    // file already holds the text written above.
    memset(&sysm_clock_tz, 0, sizeof sysm_clock_tz);
    EXPECT_EQ(settings().substr(2853, 10), std::string("CET-05:30\0", 10));

    // A planted link is replaced, its target untouched.
    const std::string target = root / "victim";
    sysm_test::spit(target, "keep");
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // Any command that changes a setting rewrites the file, and this one also brings the timeout
    // back to its default of 5, checked below.
    ASSERT_EQ(config("no tacacs-server timeout"), 0);
    EXPECT_EQ(slurp(target), "keep");
    // lstat does not follow links, so this sees what stands at the path itself; with stat, a
    // surviving link to a regular file would pass.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(settings().substr(2956, 4), be32(5));

    ASSERT_EQ(lines({"no tacacs-server host 10.0.0.1", "no tacacs-server host srv.example",
                     "no feature tacacs+"}),
              0)
        << out;
    // After switching off, nothing remains of the global key, zone or timeout; the file is again
    // what a fresh daemon writes.
    EXPECT_EQ(settings(), std::string(2960, '\0'));
}

// The feature keeps the alternate model set from outside, and the AAA model's server list.
TEST_F(TacacsTest, FeatureOffKeepsTheAlternateModelAndTheList)
{
    config("feature tacacs+");
    sysm_tacacs_alt_model_set(3);
    // The pointer is kept to compare identity, not content: the same list object must survive
    // switching off and on, or code holding it would be left with a stale pointer.
    list *servers = sysm_aaa_server_list_get(1);
    ASSERT_EQ(config("no feature tacacs+"), 0);
    EXPECT_EQ(sysm_tacacs_master_get()->alternate_model, 3u);
    // Switching off zeroes the timeout, and switching on again restores the default of 5, while
    // the alternate model stays at 3 throughout.
    EXPECT_EQ(sysm_tacacs_master_get()->timeout, 0u);
    ASSERT_EQ(config("feature tacacs+"), 0);
    EXPECT_EQ(sysm_aaa_server_list_get(1), servers);
    EXPECT_EQ(sysm_tacacs_master_get()->timeout, 5u);
    EXPECT_NE(sysm_aaa_group_find(sysm_aaa_group_list_get(1), "tacacs+"), nullptr);
}

// ---- notifications ----

TEST_F(TacacsTest, NotificationsCarryTheWholeState)
{
    ASSERT_EQ(lines({"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a"}), 0);
    // Nothing listening: the command still succeeds and prints nothing more.
    EXPECT_EQ(config("aaa authorization line vty command 15 tacacs"), 0);
    EXPECT_EQ(out, "");
    listen_pam();
    struct step {
        const char *line;
        // Empty when the step must not send anything.
        std::string msg;
    };
    // The header is two 16-bit big-endian numbers: the message type, 6 for authorization or 8 for
    // accounting, and the total length with the header. Six fields give 4 + 6 * 4 = 28, or 0x1c;
    // four fields give 4 + 4 * 4 = 20, or 0x14.
    const std::string h6 = std::string("\0\x06\0\x1c", 4), h8 = std::string("\0\x08\0\x14", 4);
    // Type 6 carries on, level and local for vty, then the same three for console; type 8 carries
    // on and level for vty, then for console. Switching a line off clears only its on field: after
    // "no aaa authorization line vty" the vty part reads 0, 15, 0. The steps build on one another,
    // so their order matters.
    std::vector<step> steps = {
        {"aaa authorization line console command 10 tacacs local",
         h6 + be32(1) + be32(15) + be32(0) + be32(1) + be32(10) + be32(1)},
        {"no aaa authorization line vty",
         h6 + be32(0) + be32(15) + be32(0) + be32(1) + be32(10) + be32(1)},
        {"no aaa authorization line console",
         h6 + be32(0) + be32(15) + be32(0) + be32(0) + be32(10) + be32(1)},
        {"no aaa authorization line console", ""},  // already off: nothing sent
        {"aaa accounting line console command 1 tacacs+",
         h8 + be32(0) + be32(0) + be32(1) + be32(1)},
        {"aaa accounting line vty command 10 tacacs+", h8 + be32(1) + be32(10) + be32(1) + be32(1)},
        {"no aaa accounting line console", h8 + be32(1) + be32(10) + be32(0) + be32(1)},
        {"no aaa accounting line vty", h8 + be32(0) + be32(10) + be32(0) + be32(1)},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.line);
        EXPECT_EQ(config(s.line), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(next_msg(), s.msg);
    }
}

TEST_F(TacacsTest, ANotificationReachesNoListenerOfAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    ASSERT_EQ(lines({"feature tacacs+", "tacacs-server host 10.0.0.1 key 0 a"}), 0);
    // The other user must be able to pass through the scratch root to reach tmp, where it creates
    // its socket.
    chmod(root.path().c_str(), 0755);
    // The child writes one byte here once it is listening. Without that wait the command could run
    // before the socket exists, and the test would prove nothing.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const std::string path = root / "tmp/.cfgm_pam";
    pid_t pid = fork();
    if (pid == 0) {
        // The listener runs as nobody; it reports each byte count it received.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int l = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(l, 4) != 0)
            _exit(3);
        char c = 'r';
        if (write(pipefd[1], &c, 1) != 1) _exit(4);
        // Blocks until the command connects, so exit status 0 means that a connection was made and
        // ended without data. Statuses 2 to 4 mark a failed preparation and 10 marks received
        // bytes; _exit keeps the child from running the cleanup of the test process it was copied
        // from.
        int a = accept(l, nullptr, nullptr);
        char buf[64];
        ssize_t n = a >= 0 ? recv(a, buf, sizeof buf, 0) : -1;
        _exit(n > 0 ? 10 : 0);
    }
    // The parent gives up its copy of the write end, so that if the child dies early the read
    // returns 0 and the assertion fails instead of waiting forever.
    close(pipefd[1]);
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    close(pipefd[0]);
    // Withholding the message is not an error for the operator: the command still returns 0.
    EXPECT_EQ(config("aaa authorization line vty command 15 tacacs"), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener of another user received bytes";
}

// ---- the AAA lines of the running configuration ----

std::string aaa_text()
{
    // Collects the text sysm_aaa_config_write produces by flushing a temporary buffer into a
    // string, with no command involved. The buffer is destroyed here, so callers own only the
    // returned string.
    cfgbuf *buf = cfgbuf_new(nullptr);
    sysm_aaa_config_write(buf);
    std::string text;
    cfgbuf_flush(buf, cli_test::capture_out, &text);
    cfgbuf_destroy(buf);
    return text;
}

struct aaa_lines_case {
    const char *name;
    std::vector<std::string> lines;
    std::string text;
};

TEST_F(TacacsTest, AaaRunningConfigurationLines)
{
    // A max-fail of 3 is the default and prints no line, while 5 does; a fresh model prints
    // nothing at all.
    std::vector<aaa_lines_case> cases = {
        {"Defaults", {}, ""},
        {"TwoGroupsThenLocal",
         {"aaa authentication login remote group r1 r2 local"},
         "aaa authentication login remote group r1 r2 local\n"},
        {"MaxFail3", {"aaa local authentication attempts max-fail 3"}, ""},
        {"MaxFail5",
         {"aaa local authentication attempts max-fail 5"},
         "aaa local authentication attempts max-fail 5\n"},
    };
    for (const aaa_lines_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.5", "k");
        for (const char *grp : {"r1", "r2"})
            sysm_aaa_group_server_add(sysm_aaa_group_add(grp, SYSM_AAA_METHOD_RADIUS), "10.0.0.5");
        for (const std::string &l : c.lines) EXPECT_EQ(config(l), 0) << l << ": " << out;
        EXPECT_EQ(aaa_text(), c.text);
    }
}

// Access classes and slots the commands cannot order are set in the model directly.
TEST_F(TacacsTest, AaaLinesFromTheModel)
{
    sysm_aaa_master *m = M();
    // The first index picks the list and the second the position in it. By the text expected
    // below, list 3 is enable, 4 is mab and 6 is dot1x.
    m->methods[3][0] = SYSM_AAA_METHOD_LOCAL;
    m->methods[3][1] = SYSM_AAA_METHOD_TACACS;
    // The last argument is the slot the group name belongs to: 1 here, beside methods[3][1], and 0
    // for the radius entry of list 6.
    sysm_aaa_method_group_set(3, "tacacs+", 1);
    m->methods[4][0] = SYSM_AAA_METHOD_LOCAL;
    m->methods[4][1] = SYSM_AAA_METHOD_NONE;
    // 802.1X lists are set through the interface daemon: placed here.
    m->methods[6][0] = SYSM_AAA_METHOD_RADIUS;
    sysm_aaa_method_group_set(6, "radius", 0);
    m->methods[6][1] = SYSM_AAA_METHOD_NONE;
    m->error_enable = 1;
    // Four bytes copy the three digits and the terminating zero.
    memcpy(m->telnet_access_class, "201", 4);
    memcpy(m->ssh_access_class, "399", 4);
    EXPECT_EQ(aaa_text(),
              "aaa authentication enable local group tacacs+\n"
              "aaa authentication mab group local none\n"
              "aaa authentication dot1x group radius none\n"
              "aaa authentication login error-enable\n"
              "aaa authentication ip access-class 201 in telnet\n"
              "aaa authentication ip access-class 399 in ssh\n");
}

}  // namespace

// ---- lockout and enable checks ----

namespace {

// Adds scripted replacements for the external check programs, so that a test decides each exit
// status and can read back the exact arguments from standin.record.
class LockoutTest : public TacacsTest {
protected:
    // Stand-ins for the check programs first on PATH, each run taking the next scripted status.
    void standins(const std::vector<std::pair<std::string, std::string>> &statuses)
    {
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());  // the installer lies outside the root
        ASSERT_EQ(
            pal_run({standin, "--install", root / "bin", "tacc", "radiusclient", "pam_tally2"}), 0);
        pal_run_allow_clear();
        pal_mkdir_p((root / "standin").c_str(), 0755);
        // The root outlives a case of a table: each case starts its records afresh.
        unlink((root / "standin.record").c_str());
        for (const char *n : {"tacc", "radiusclient", "pam_tally2"})
            unlink((root / (std::string("standin/runs.") + n)).c_str());
        // A status list is used up run by run: "2 0" makes the first run exit with 2 and the
        // second with 0.
        for (const auto &[name, list] : statuses)
            sysm_test::spit(root / ("standin/status." + name), list);
        // Saved so that TearDown can put it back. Calling standins again without a TearDown
        // between would save the already extended path.
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
    }
    void TearDown() override
    {
        if (!old_path.empty()) setenv("PATH", old_path.c_str(), 1);
        // The outcome is a global outside the model, so it is reset by hand; otherwise a refusal
        // from one case would still answer "client response" in the next.
        sysm_aaa_enable_outcome = 0;
        TacacsTest::TearDown();
    }
    int query(const std::string &line) { return run(static_cast<cli_mode_id>(2), line); }
    std::string record() { return file("standin.record"); }

    std::string old_path;
};

TEST_F(LockoutTest, MaxFailRewritesTheDenyCount)
{
    // Both ends of the accepted range; 26 is then turned down by the parser and leaves 25 in
    // force. The newline in the searched text keeps deny=1 from matching a longer number.
    for (int n : {1, 25}) {
        EXPECT_EQ(config("aaa local authentication attempts max-fail " + std::to_string(n)), 0)
            << out;
        EXPECT_NE(file("etc/pam.d/common-auth")
                      .find("pam_tally2.so  onerr=succeed deny=" + std::to_string(n) + "\n"),
                  std::string::npos);
        EXPECT_EQ(M()->max_fail, uint32_t(n));
    }
    EXPECT_EQ(config("aaa local authentication attempts max-fail 26"), -100 - CLI_PARSE_NO_MATCH);
    EXPECT_EQ(aaa_text(), "aaa local authentication attempts max-fail 25\n");
    // A failed rewrite keeps the value; the "no" form stores 3 all the same.
    unlink((root / "etc/pam.d/common-auth").c_str());
    EXPECT_EQ(config("aaa local authentication attempts max-fail 7"), 1);
    EXPECT_EQ(M()->max_fail, 25u);
    EXPECT_EQ(config("no aaa local authentication attempts max-fail"), 1);
    EXPECT_EQ(M()->max_fail, 3u);
    EXPECT_EQ(aaa_text(), "");
}

TEST_F(LockoutTest, UnlockPassesTheNameAsOneArgument)
{
    standins({});
    EXPECT_EQ(config("clear aaa local user lockout username a;$(x)"), 0);
    // The semicolon and the parentheses arrive unchanged inside a single argument, and argc stays
    // 2, so no shell has interpreted the name.
    EXPECT_NE(record().find("name=pam_tally2 argc=2 arg1=--user=a;$(x) arg2=--reset"),
              std::string::npos)
        << record();
}

TEST_F(LockoutTest, ExistGroupLooksAtTheEnableList)
{
    EXPECT_EQ(query("exist group local"), 0);
    EXPECT_EQ(query("exist group radius"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(query("exist group tacacs+"), 1);
    // Slot 1 is filled while slot 0 keeps its method, which shows that the query looks past the
    // first entry.
    M()->methods[SYSM_AAA_LIST_ENABLE][1] = SYSM_AAA_METHOD_RADIUS;
    EXPECT_EQ(query("exist group radius"), 0);
}

struct enable_case {
    const char *name;
    std::string tacc, radiusclient;  // status lists
    std::string line;
    int rc;
    // 0 for accepted, 1 when no server answered, 2 for a refusal. The command returns 1 for both
    // of the latter, so only this value tells them apart.
    uint32_t outcome;
    // How many servers were tried with tacc; the radius cases expect none.
    int tacc_runs;
};

// Standard input taken from /dev/null while it lives (no terminal), then given back.
struct stdin_from_null {
    // A member initializer runs before the constructor body, so the original input is duplicated
    // before dup2 replaces it.
    int saved = dup(0);
    stdin_from_null()
    {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(dup2(fd, 0), 0);
        close(fd);
    }
    ~stdin_from_null()
    {
        dup2(saved, 0);
        close(saved);
    }
};

TEST_F(LockoutTest, EnableChecks)
{
    // The arguments depend on nothing of this machine: no management interface (a network
    // namespace of the test's own has no vlan0.N, so NAS-IP-Address is 0.0.0.0) and no
    // terminal on standard input (tacc's -y is empty).
    ENTER_PRIVATE_NETNS();
    stdin_from_null no_terminal;
    // For tacc, 0 accepts, 1 refuses and ends the search, and 2 moves on to the next server. With
    // "2 0" the first server gives 2, the keyless second is passed over, and the third accepts:
    // two runs and outcome 0. For radiusclient, 84 counts as no answer and 3 as a refusal.
    std::vector<enable_case> cases = {
        {"SecondServerAccepts", "2 0", "", "enable tacacs+ 10.9.9.9 bob pw", 0, 0, 2},
        {"NoServerAnswers", "2 2", "", "enable tacacs+ 10.9.9.9 bob pw", 1, 1, 2},
        {"FirstRefuses", "1", "", "enable tacacs+ 10.9.9.9 bob", 1, 2, 1},
        {"RadiusAccepts", "", "0", "enable radius pw", 0, 0, 0},
        {"RadiusNoAnswer", "", "84", "enable radius pw", 1, 1, 0},
        {"RadiusRefuses3", "", "3", "enable radius pw", 1, 2, 0},
    };
    for (const enable_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(lines({"feature tacacs+", "tacacs-server timeout 7",
                         "tacacs-server host 10.0.0.1 key 0 k1", "tacacs-server host 10.0.0.2",
                         "tacacs-server host 10.0.0.3 key 0 k3"}),
                  0);
        standins({{"tacc", c.tacc}, {"radiusclient", c.radiusclient}});
        EXPECT_EQ(query(c.line), c.rc);
        EXPECT_EQ(out, "");
        EXPECT_EQ(sysm_aaa_enable_outcome, c.outcome);
        std::string r = record();
        size_t runs = 0;
        // Moving at one past each hit keeps find from returning the same record again.
        for (size_t at = 0; (at = r.find("name=tacc ", at)) != std::string::npos; at++) runs++;
        EXPECT_EQ(runs, size_t(c.tacc_runs)) << r;
        if (c.tacc_runs > 0) {
            // An absent password word is an empty argument.
            std::string pw = c.line.ends_with(" pw") ? "pw" : "";
            // The call is checked as a whole: user, password, server, that server's key, the
            // caller's address after -r, and the global timeout of 7 after -W, since the host has
            // none of its own.
            EXPECT_NE(r.find("name=tacc argc=15 arg1=-E arg2=-u arg3=bob arg4=-p arg5=" + pw +
                             " arg6=-s arg7=10.0.0.1 arg8=-k arg9=k1 arg10=-y arg11= arg12=-r "
                             "arg13=10.9.9.9 arg14=-W arg15=7"),
                      std::string::npos)
                << r;
        }
        if (c.tacc_runs > 1) {  // the keyless server (no global key) is skipped
            EXPECT_NE(r.find("arg7=10.0.0.3 arg8=-k arg9=k3"), std::string::npos) << r;
        }
        if (!c.radiusclient.empty()) {
            EXPECT_NE(r.find("name=radiusclient argc=4 arg1=User-Name=$enab15$ arg2=Password=pw "
                             "arg3=NAS-IP-Address=0.0.0.0 arg4=NAS-Identifier=sw-test"),
                      std::string::npos)
                << r;
        }
        // "client response" succeeds once after a refusal, then fails.
        bool refused = c.outcome == 2;
        // The first query uses up the refusal, so the second fails in every case. After an
        // accepted login or a silent server there is nothing to use up and the first one fails as
        // well.
        EXPECT_EQ(query("client response"), refused ? 0 : 1);
        EXPECT_EQ(query("client response"), 1);
    }
}

}  // namespace
