// The RADIUS client files against bytes written out from their line formats: which files each
// method list leaves in /etc/raddb and /etc/radiusclient, their modes, the IGMP-only servers,
// the IPv6 and accounting forms, the global values, an empty group, the shared radiusclient
// files, a failing write, the PAM RADIUS lines that name the files, and the group commands
// that rewrite them.
#include <dirent.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "sysmd/aaa/pal_radius.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_server.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/aaa/sysm_radius.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/support/need_program.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/sysm_radius_fixture.h"

namespace {

using sysm_test::exists;
using sysm_test::RadiusTest;
using sysm_test::slurp;

// The fixed head of radiusclient.conf, then its timeout and retries lines.
std::string client_conf(int timeout, int retries, const std::string &authservers)
{
    return "login_tries     1\nlogin_timeout   1\nnologin /etc/nologin\n"
           "issue   /etc/radiusclient/issue\nacctserver      localhost\n"
           "servers         /etc/radiusclient/servers\n"
           "dictionary      /etc/radiusclient/dictionary\n"
           "mapfile         /etc/radiusclient/port-id-map\nradius_deadtime 0\n"
           "radius_timeout " +
           std::to_string(timeout) + "\nradius_retries " + std::to_string(retries) + "\n" +
           authservers;
}

class RadiusFiles : public RadiusTest {
protected:
    std::set<std::string> raddb()
    {
        std::set<std::string> names;
        if (DIR *d = opendir((root / "etc/raddb").c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string file(const std::string &rel) { return slurp(root / rel); }
    void add(const std::string &line) { ASSERT_EQ(config(line), 0) << line << ": " << out; }
};

TEST_F(RadiusFiles, TwoSlotsOfTheRemoteLoginListGiveTwoFilesAndNothingElse)
{
    add("radius-server host 10.0.0.1 key 0 k1");
    add("radius-server host 10.0.0.2 key 0 k2 auth-port 1645 timeout 7 retransmit 2");
    sysm_aaa_server_request t{};
    t.host = "10.0.1.1";
    t.key = "tk";
    t.timeout = t.auth_port = t.acct_port = -1;
    uint32_t mask = 0;
    ASSERT_EQ(sysm_aaa_server_add(t, SYSM_AAA_METHOD_TACACS, &mask), 0);
    make_group("g1", {"10.0.0.1"});
    make_group("g2", {"10.0.0.2"});
    add("aaa authentication login remote group g1 tacacs+ g2");

    EXPECT_EQ(raddb(), (std::set<std::string>{"pam_radius_def0.conf", "pam_radius_def2.conf"}));
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"), "10.0.0.1:1812\tk1\ttimeout=5\tretry=1\n");
    EXPECT_EQ(file("etc/raddb/pam_radius_def2.conf"), "10.0.0.2:1645\tk2\ttimeout=7\tretry=3\n");
    EXPECT_EQ(mode_of("etc/raddb/pam_radius_def0.conf"), 0600u);
    EXPECT_EQ(mode_of("etc/raddb/pam_radius_def2.conf"), 0600u);
    // No list of types 3-6 names a RADIUS group: radiusclient's files are not written.
    EXPECT_FALSE(exists(root / "etc/radiusclient/servers"));

    // A slot that no longer holds a RADIUS group loses its file.
    add("aaa authentication login remote group g1 local");
    EXPECT_EQ(raddb(), (std::set<std::string>{"pam_radius_def0.conf"}));
}

TEST_F(RadiusFiles, AnIgmpOnlyServerServesNoLoginButRadiusclient)
{
    add("radius-server host 10.0.0.1 key 0 k1");
    add("radius-server host 10.0.0.2 key 0 k2");
    add("radius-server host 10.0.0.1 access-mode igmp");
    add("aaa authentication login remote group radius local");
    add("aaa authentication igmp group radius");

    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"), "10.0.0.2:1812\tk2\ttimeout=5\tretry=1\n");
    EXPECT_EQ(file("etc/radiusclient/servers"), "10.0.0.1\tk1\n10.0.0.2\tk2\n");
    EXPECT_EQ(mode_of("etc/radiusclient/servers"), 0600u);
    // IGMP asks the IGMP-only server first.
    EXPECT_EQ(file("etc/radiusclient/radiusclient_igmp.conf"),
              client_conf(5, 2, "authserver 10.0.0.1:1812\nauthserver 10.0.0.2:1812\n"));
    EXPECT_EQ(mode_of("etc/radiusclient/radiusclient_igmp.conf"), 0644u);
    EXPECT_FALSE(exists(root / "etc/radiusclient/radiusclient.conf"));
}

TEST_F(RadiusFiles, Ipv6AndAccountingForms)
{
    add("radius-server host 2001:db8::5 key 0 k6 retransmit 1");
    add("radius-server host 10.0.0.1 key 0 k4 acct-port 1813");
    sysm_radius_client_get()->key = strdup("gk");
    add("radius-server host 2001:db8::6 timeout 9");
    add("aaa authentication login remote group radius local");
    add("aaa accounting default group radius");

    // Logins: no "timeout=" nor retry for IPv6; the global key stands in for a missing one.
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"),
              "[2001:db8::5]:1812\tk6\t5\n10.0.0.1:1812\tk4\ttimeout=5\tretry=1\n"
              "[2001:db8::6]:1812\tgk\t9\n");
    // Accounting: the accounting port minus one, and the retry for IPv6 too.
    EXPECT_EQ(file("etc/raddb/pam_radius_acc0.conf"),
              "[2001:db8::5]:1812\tk6\t5\t2\n10.0.0.1:1812\tk4\ttimeout=5\tretry=1\n"
              "[2001:db8::6]:1812\tgk\t9\t1\n");
    EXPECT_EQ(mode_of("etc/raddb/pam_radius_acc0.conf"), 0600u);
}

TEST_F(RadiusFiles, KeylessLinesAndTheGlobalValues)
{
    add("radius-server host 10.0.0.1");
    add("radius-server host 2001:db8::1");
    add("radius-server host 10.0.0.2 timeout 7 retransmit 3");
    add("aaa authentication login remote group radius local");
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"),
              "10.0.0.1:1812\ttimeout=5\tretry=1\n[2001:db8::1]:1812\t5\n"
              "10.0.0.2:1812\ttimeout=7\tretry=4\n");
    // A server at the default timeout and retransmit takes the global ones.
    sysm_radius_client_get()->timeout = 10;
    sysm_radius_client_get()->retransmit = 2;
    ASSERT_EQ(sysm_radius_client_files_refresh(), 0);
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"),
              "10.0.0.1:1812\ttimeout=10\tretry=3\n[2001:db8::1]:1812\t10\n"
              "10.0.0.2:1812\ttimeout=7\tretry=4\n");
}

TEST_F(RadiusFiles, AnEmptyGroupGivesAnEmptyFile)
{
    sysm_radius_client *r = sysm_radius_client_get();
    r->timeout = 10;
    ASSERT_EQ(sysm_radius_client_file_write(1, r, nullptr, 4), 0);
    EXPECT_EQ(file("etc/raddb/pam_radius_def4.conf"), "");
    EXPECT_EQ(mode_of("etc/raddb/pam_radius_def4.conf"), 0600u);
    ASSERT_EQ(sysm_radius_client_file_write(3, r, nullptr, 0), 0);
    EXPECT_EQ(file("etc/radiusclient/servers"), "");
    EXPECT_EQ(file("etc/radiusclient/radiusclient.conf"), client_conf(5, 1, ""));
    EXPECT_EQ(mode_of("etc/radiusclient/radiusclient.conf"), 0644u);
    // Through the commands: the member leaves a group that a list names beside local.
    add("radius-server host 10.0.0.1 key 0 k1");
    sysm_aaa_group *g1 = make_group("g1", {"10.0.0.1"});
    add("aaa authentication login remote group g1 local");
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"), "10.0.0.1:1812\tk1\ttimeout=10\tretry=1\n");
    ASSERT_EQ(sysm_aaa_group_server_delete(g1, "10.0.0.1"), 0);
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"), "");
}

TEST_F(RadiusFiles, TheDot1xGroupWinsTheSharedServersFile)
{
    add("radius-server host 10.0.0.1 key 0 k1");
    add("radius-server host 10.0.0.2 key 0 k2 timeout 8 retransmit 1");
    add("radius-server host 10.0.0.3 key 0 k3");
    add("radius-server host 10.0.0.3 access-mode igmp");
    make_group("g1", {"10.0.0.1"});
    make_group("g2", {"10.0.0.2", "10.0.0.3"});
    sysm_aaa_master *m = sysm_aaa_master_get();
    // MAB has no command of its own; 802.1X's names only "radius": both set in the model.
    m->methods[SYSM_AAA_LIST_MAB][0] = SYSM_AAA_METHOD_RADIUS;
    sysm_aaa_method_group_set(SYSM_AAA_LIST_MAB, "g1", 0);
    m->methods[SYSM_AAA_LIST_DOT1X][0] = SYSM_AAA_METHOD_RADIUS;
    sysm_aaa_method_group_set(SYSM_AAA_LIST_DOT1X, "g2", 0);
    ASSERT_EQ(sysm_radius_client_files_refresh(), 0);
    EXPECT_EQ(file("etc/radiusclient/servers"), "10.0.0.2\tk2\n10.0.0.3\tk3\n");
    // The last server written gives timeout and retries; an IGMP-only server asks no 802.1X.
    EXPECT_EQ(file("etc/radiusclient/radiusclient.conf"),
              client_conf(5, 2, "authserver 10.0.0.2:1812\n"));
    EXPECT_EQ(sysm_radius_files_written_last(), 2u);
}

TEST_F(RadiusFiles, AWriteFailingAtTheSecondFileIsReportedAndTheFirstIsWhole)
{
    add("radius-server host 10.0.0.1 key 0 k1");
    add("aaa authentication login remote group radius local");
    add("aaa authentication igmp group radius");
    // A folder where the servers file goes: its rename fails.
    ASSERT_RUNS({"rm", "-rf", root / "etc/radiusclient"});
    ASSERT_EQ(pal_mkdir_p((root / "etc/radiusclient/servers").c_str(), 0755), 0);
    EXPECT_EQ(config("radius-server host 10.0.0.2 key 0 k2"), 1);
    EXPECT_EQ(out, "% Failed to perform the operation.\n");
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"),
              "10.0.0.1:1812\tk1\ttimeout=5\tretry=1\n10.0.0.2:1812\tk2\ttimeout=5\tretry=1\n");
    EXPECT_NE(daemon_log().find("Radius Client:Failed to add server"), std::string::npos);
}

// 802.1X through the interface daemon (request 400 over a socket pair): switching it on with a
// server added by the host command writes radiusclient's files; a refused switch-off keeps them.
TEST_F(RadiusFiles, Dot1xOnWithAServerAndARefusedOff)
{
    int peer = -1;
    ifmd_client *client = ifmd_test::ready_client(g, &peer);
    ASSERT_NE(client, nullptr);
    auto answer = [&](uint8_t mode, uint8_t status) {
        ifmd_test::write_all(
            peer, ifmd_test::frame(IFMD_MSG_DOT1X_MODE, {mode, status}, client->conn->msg_id + 1));
    };
    auto request = [&] {
        ifmd_test::bytes f = ifmd_test::read_frame(peer);
        return ifmd_test::to_hex(ifmd_test::bytes(f.begin() + IFMD_MSG_HEADER_SIZE, f.end()));
    };
    add("radius-server host 10.0.0.1 key 0 k1");
    answer(1, 0);
    EXPECT_EQ(config("aaa authentication dot1x group radius none"), 0) << out;
    EXPECT_EQ(request(), "0100");
    const std::string conf = client_conf(5, 2, "authserver 10.0.0.1:1812\n");
    EXPECT_EQ(file("etc/radiusclient/servers"), "10.0.0.1\tk1\n");
    EXPECT_EQ(file("etc/radiusclient/radiusclient.conf"), conf);
    // A second server joins the files at once (the default group is in the list).
    add("radius-server host 10.0.0.2 key 0 k2");
    EXPECT_EQ(file("etc/radiusclient/servers"), "10.0.0.1\tk1\n10.0.0.2\tk2\n");
    answer(0, 1);
    EXPECT_EQ(config("no aaa authentication dot1x group"), 1);
    EXPECT_EQ(request(), "0000");
    EXPECT_NE(out.find("% Please disable dot1x on all ports first\n"), std::string::npos);
    EXPECT_EQ(file("etc/radiusclient/servers"), "10.0.0.1\tk1\n10.0.0.2\tk2\n");
    ifmd_client_free(client);
    g->ifmd = nullptr;
    close(peer);
}

TEST_F(RadiusFiles, GroupCommandsReachTheFiles)
{
    add("radius-server host 10.0.0.1 key 0 k1");
    add("radius-server host 10.0.0.2 key 0 k2");
    make_group("g1", {"10.0.0.1"});
    add("aaa authentication login remote group g1");
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"), "10.0.0.1:1812\tk1\ttimeout=5\tretry=1\n");
    // A member added in the group's mode rewrites the list's file.
    add("aaa group server radius g1");
    EXPECT_EQ(run(CLI_MODE_RADIUS_GROUP, "server 10.0.0.2"), 0) << out;
    EXPECT_EQ(file("etc/raddb/pam_radius_def0.conf"),
              "10.0.0.1:1812\tk1\ttimeout=5\tretry=1\n10.0.0.2:1812\tk2\ttimeout=5\tretry=1\n");
    // A key change of a member rewrites it too; a server of no listed group does not.
    add("radius-server host 10.0.0.2 key 0 k9");
    EXPECT_NE(file("etc/raddb/pam_radius_def0.conf").find("10.0.0.2:1812\tk9\t"),
              std::string::npos);
    EXPECT_EQ(config("no aaa group server radius g1"), 1);
    EXPECT_EQ(out, "% RADIUS group delete denied, group is in use\n");
    // The only member of the only (RADIUS) group of the list cannot leave it.
    EXPECT_EQ(run(CLI_MODE_RADIUS_GROUP, "no server 10.0.0.2"), 0) << out;
    EXPECT_EQ(run(CLI_MODE_RADIUS_GROUP, "no server 10.0.0.1"), 1);
    EXPECT_EQ(out,
              "% Cannot remove the only active authentication server.\nPlease reset the "
              "authentication priority list before deleting the host.\n");
}

// The PAM RADIUS lines name the files, with the switch's host name and management address
// (vlan0.10 of a private network namespace).
TEST_F(RadiusFiles, PamRadiusLinesNameTheFiles)
{
    NEED_PROGRAM("ip");
    add("radius-server host 10.0.0.1 key 0 k1");
    add("aaa authentication login remote group radius local");
    add("aaa accounting default group radius");
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        if (testrun::run({"ip", "link", "add", "vlan0.10", "type", "bridge"}) != 0 ||
            testrun::run({"ip", "addr", "add", "10.9.9.9/24", "dev", "vlan0.10"}) != 0)
            _exit(78);
        _exit(sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string sshd = file("etc/pam.d/sshd");
    const std::string auth =
        "# Start of RADIUS0 \n"
        "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
        "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_def0.conf template_user= "
        "nas_ip_address=10.9.9.9 alternate_model=0 client_id=sw-test\n"
        "account sufficient   /lib/security/pam_radius_auth.so \n"
        "# End of RADIUS0 \n";
    const std::string acc =
        "# Start of RADIUS0 \n"
        "session    [success=done cred_insufficient=die auth_err=die default=ignore]   "
        "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_acc0.conf template_user= "
        "nas_ip_address=10.9.9.9 client_id=sw-test\n"
        "# End of RADIUS0 \n";
    EXPECT_NE(sshd.find(auth), std::string::npos) << sshd;
    EXPECT_NE(sshd.find(acc), std::string::npos) << sshd;
    EXPECT_TRUE(exists(root / "etc/raddb/pam_radius_def0.conf"));
    EXPECT_TRUE(exists(root / "etc/raddb/pam_radius_acc0.conf"));
}

}  // namespace
