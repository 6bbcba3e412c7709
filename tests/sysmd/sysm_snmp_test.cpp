// The SNMP agent in-process on a scratch system root: the recording stand-in answers for pidof,
// start-stop-daemon, iptables, snmpd and snmptrapd. Commands run through the command tree; their
// jobs run on a test loop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/pal_snmp_job.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/need_program.h"
#include "tests/support/program_loop.h"
#include "tests/support/snmpd_rig.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sentinel.h"
#include "tests/support/standin_record.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/sysmd_root_fixture.h"

namespace {

std::map<std::string, std::string> &names()
{
    static std::map<std::string, std::string> n;
    return n;
}

int test_resolve(const char *name, std::string *numeric)
{
    auto it = names().find(name);
    if (it != names().end()) {
        *numeric = it->second;
        return 0;
    }
    unsigned char buf[16];
    if (inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1) {
        *numeric = name;
        return 0;
    }
    return -2;
}

std::string seven(const std::string &clear)
{
    char out[128];
    EXPECT_EQ(sysm_secret_encrypt_aes(clear.c_str(), out, sizeof out, SYSM_SECRET_CAPACITY_SNMP),
              0);
    return out;
}

class SnmpAgent : public SysmdRootTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_root());
        ASSERT_NO_FATAL_FAILURE(install("bin", {"pidof", "start-stop-daemon", "iptables"}));
        ASSERT_NO_FATAL_FAILURE(install("usr/sbin", {"snmpd", "snmptrapd"}));
        ASSERT_NO_FATAL_FAILURE(
            make_dirs({"standin", "tmp", "sys/rtk_hw_info", "var/lib/snmp", "etc/snmp"}));
        // The root's snmpd notes the snmpd.conf each start finds, then records its run.
        ASSERT_NO_FATAL_FAILURE(install("standin/bin", {"snmpd"}));
        unlink((root / "usr/sbin/snmpd").c_str());
        std::ofstream(root / "usr/sbin/snmpd")
            << "#!/bin/sh\n{ echo '-- start'; cat \"$OVRA_SYSROOT/etc/snmp/snmpd.conf\"; } >> "
               "\"$OVRA_SYSROOT/standin/snmpd.conf-at-start\"\n"
               "exec \"$OVRA_SYSROOT/standin/bin/snmpd\" \"$@\"\n";
        chmod((root / "usr/sbin/snmpd").c_str(), 0755);
        std::ofstream(root / "sys/rtk_hw_info/cpu_mac") << "00:e0:4c:12:ab:cd\n";
        script("pidof", 1);
        path_first();
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        names().clear();
        sysm_snmp_host_resolver = test_resolve;
        sysm_snmp_undeferred_hook = [this](int rc, const std::string &text) {
            last_rc = rc;
            last_text += text;
        };
        ASSERT_EQ(sysm_snmp_agent_init(), 0);
        settle();
        clear_record();
    }
    void TearDown() override
    {
        sysm_snmp_agent_shutdown();
        pal_snmptrapd_instances_forget();
        sysm_snmp_undeferred_hook = nullptr;
        stop_daemon();
        close_root();
    }
    void script_list(const std::string &name, const std::string &statuses)
    {
        std::ofstream(root / ("standin/status." + name)) << statuses << "\n";
    }
    bool settle(int ms = testwait::deadline_ms())
    {
        bool done = loop->run_until(
            [] { return sysm_snmp_jobs_busy() == 0 && thread_program_count() == 0; }, ms);
        EXPECT_TRUE(done) << "the SNMP job did not finish";
        return done;
    }
    // Runs a line: the handler's result and everything printed, the job's answer included.
    std::pair<int, std::string> run(const std::string &line, cli_mode_id mode = CONFIG_MODE,
                                    uint32_t shell_pid = 0)
    {
        std::string out;
        cli_context ctx = cli_test::context(g, &out, mode);
        ctx.shell_pid = shell_pid;
        ctx.vr = static_cast<vr *>(vector_slot_get(g->vr_vec, 0));
        int saved_rc = last_rc;
        std::string saved_text = last_text;
        last_rc = 0;
        last_text.clear();
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        if (!matched) {
            last_rc = saved_rc;
            last_text = saved_text;
            return {rc, ""};
        }
        mode_after = ctx.mode;
        settle();
        if (rc == 0 && last_rc != 0) rc = 1;
        return {rc, out + last_text};
    }
    std::string ok(const std::string &line, cli_mode_id mode = CONFIG_MODE)
    {
        auto [rc, out] = run(line, mode);
        EXPECT_EQ(rc, 0) << line << ": " << out;
        return out;
    }
    sysm_snmp_agent *A() { return sysm_snmp_agent_get(); }

    int last_rc = 0;
    std::string last_text;
    cli_mode_id mode_after = 0;
};

const char *kHead =
    "master agentx\nagentXSocket tcp6:ip6-localhost:705\nagentXSocket tcp:localhost:705\n"
    "agentXTimeout  500\n";

TEST_F(SnmpAgent, FreshStartWritesTheDefaultViewAndStartsSnmpd)
{
    ASSERT_NE(A(), nullptr);
    EXPECT_EQ(A()->enabled, 1u);
    std::string expect = std::string(kHead) + "authtrapenable 2\n" + "sysContact " +
                         sysm_snmp_default_contact + "\nsysLocation " + sysm_snmp_default_location +
                         "\nview all included .1\nengineID 8000EEFF0300E04C12ABCD\n";
    EXPECT_EQ(read("etc/snmp/snmpd.conf"), expect);
    // snmpd starts once, on the written file: never on the file the start-up emptied.
    EXPECT_EQ(read("standin/snmpd.conf-at-start"), "-- start\n" + expect);
    struct stat st;
    ASSERT_EQ(stat((root / "etc/snmp/snmpd.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ok("show running-config snmp"),
              std::string("snmp-server view all .1 included\nsnmp-server location ") +
                  sysm_snmp_default_location + " \nsnmp-server contact " +
                  sysm_snmp_default_contact + " \nsnmp-server enable snmp  \n");
    EXPECT_EQ(ok("show snmp view", EXEC_MODE),
              "\nView        :  all\n  OID       :  .1\n  View-type :  included\n");
    std::string group = ok("show snmp group", EXEC_MODE);
    EXPECT_NE(group.find("No snmp group set\n"), std::string::npos);
    EXPECT_EQ(ok("show snmp engine-id", EXEC_MODE), "SNMP ENGINE-ID: 8000EEFF0300E04C12ABCD\n");
}

TEST_F(SnmpAgent, EveryDirectiveKindInSnmpdConf)
{
    names()["traps.example"] = "2001:db8::5";
    ok("snmp-server view v1 1.3.6 excluded");
    ok("snmp-server community pub");
    ok("snmp-server community priv1 view v1 version v1 rw");
    ok("snmp-server user un");
    ok("snmp-server user ua network-admin auth sha authpass1");
    ok("snmp-server user up auth md5 authpass1 priv aes privpass1");
    ok("snmp-server host 10.0.0.1 traps version 1 pub");
    ok("snmp-server host 10.0.0.2 traps version 2c pub udp-port 1162");
    ok("snmp-server host 10.0.0.3 informs version 2c pub");
    ok("snmp-server host 10.0.0.4 traps version 3 noauth un");
    ok("snmp-server host 10.0.0.5 traps version 3 auth ua");
    ok("snmp-server host 10.0.0.6 informs version 3 priv up");
    ok("snmp-server host traps.example traps version 2c pub");
    ok("snmp-server enable traps snmp authentication");
    std::string expect = std::string(kHead) + "authtrapenable 1\n" + "sysContact " +
                         sysm_snmp_default_contact + "\nsysLocation " + sysm_snmp_default_location +
                         "\n" +
                         "view all included .1\n"
                         "view v1 excluded 1.3.6\n"
                         "group pubgrp v2c pubsec\n"
                         "access pubgrp \"\" any noauth exact all none all\n"
                         "group pubgrp v1 pubsec\n"
                         "access pubgrp \"\" any noauth exact all none all\n"
                         "group priv1grp v1 priv1sec\n"
                         "access priv1grp \"\" any noauth exact v1 v1 v1\n"
                         "group priv1grp v2c priv1sec\n"
                         "access priv1grp \"\" any noauth exact v1 v1 v1\n"
                         "group ungrp usm un\n"
                         "access ungrp \"\" any noauth exact all none all\n"
                         "group uagrp usm ua\n"
                         "access uagrp \"\" any auth exact all all all\n"
                         "group upgrp usm up\n"
                         "access upgrp \"\" any priv exact all none all\n"
                         "com2sec6 pubsec default pub\n"
                         "com2sec pubsec default pub\n"
                         "com2sec6 priv1sec default priv1\n"
                         "com2sec priv1sec default priv1\n"
                         "CreateUser un\n"
                         "CreateUser ua SHA authpass1\n"
                         "CreateUser up MD5 authpass1 AES privpass1\n"
                         "trapsink  10.0.0.1  pub 162\n"
                         "trap2sink  10.0.0.2     pub  1162\n"
                         "informsink  10.0.0.3   pub  162\n"
                         "trapsess -v 3 -u un -l noauth 10.0.0.4:162\n"
                         "trapsess -v 3 -u ua -l auth -a SHA -A authpass1 10.0.0.5:162\n"
                         "trapsess -v 3 -Ci -u up -l priv -a MD5 -A authpass1 -x AES -X privpass1 "
                         "10.0.0.6:162\n"
                         "trap2sink  udp6:[2001:db8::5]     pub  162\n"
                         "engineID 8000EEFF0300E04C12ABCD\n";
    EXPECT_EQ(read("etc/snmp/snmpd.conf"), expect);
    EXPECT_EQ(read("etc/snmp/snmptrapd.conf"),
              "CreateUser un\nauthUser log un noauth\n"
              "CreateUser ua SHA authpass1\nauthUser log ua\n"
              "CreateUser up MD5 authpass1 AES privpass1\nauthUser log up\n");
    EXPECT_EQ(read("var/lib/snmp/snmpd.conf"),
              "createUser un\ncreateUser ua SHA authpass1\n"
              "createUser up MD5 authpass1 AES privpass1\n");
    struct stat st;
    for (const char *f : {"etc/snmp/snmptrapd.conf", "var/lib/snmp/snmpd.conf"}) {
        ASSERT_EQ(stat((root / f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // One snmptrapd per distinct port, started with the port twice.
    auto trapd = runs("snmptrapd");
    ASSERT_EQ(trapd.size(), 2u);
    EXPECT_NE(trapd[0].find("arg1=udp:162 arg2=udp6:162"), std::string::npos);
    EXPECT_NE(trapd[1].find("arg1=udp:1162 arg2=udp6:1162"), std::string::npos);

    // The running configuration replays to the same record.
    std::string running = ok("show running-config snmp");
    EXPECT_NE(
        running.find("snmp-server community 7 " + seven("pub") + " group network-operator \n"),
        std::string::npos);
    EXPECT_NE(
        running.find("snmp-server community 7 " + seven("priv1") + " view v1 version v1 rw \n"),
        std::string::npos);
    EXPECT_NE(running.find("snmp-server user up network-operator auth MD5 encrypt " +
                           seven("authpass1") + " priv AES encrypt " + seven("privpass1") + "\n"),
              std::string::npos);
    EXPECT_NE(running.find("snmp-server host 10.0.0.6 informs version 3 priv up udp-port 162\n"),
              std::string::npos);
    EXPECT_EQ(running.find("authpass1"), std::string::npos);
    EXPECT_EQ(running.find(" pub "), std::string::npos);
    // The saved configuration's block: the same lines indented under the sub-mode.
    std::string saved;
    cli_context wctx{};
    wctx.out = cli_test::capture_out;
    wctx.out_arg = &saved;
    sysm_snmp_config_write(&wctx);
    EXPECT_EQ(saved.rfind("snmp-server enable snmp\nsnmp-server configuration\n"
                          "  snmp-server view all .1 included\n"
                          "  snmp-server view v1 1.3.6 excluded\n"
                          "  snmp-server user un network-operator\n",
                          0),
              0u)
        << saved;
    EXPECT_NE(saved.find("  snmp-server host 10.0.0.6 informs version 3 priv up udp-port 162\n"),
              std::string::npos);
    EXPECT_NE(saved.find("  snmp-server enable traps snmp authentication\n"), std::string::npos);
    EXPECT_EQ(saved.find("snmp-server contact"), std::string::npos);  // the default
    std::string conf_before = read("etc/snmp/snmpd.conf");
    ok("no snmp-server enable snmp");
    ok("snmp-server enable snmp");
    std::istringstream lines(running);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("snmp-server enable snmp", 0) != 0) ok(line);
    EXPECT_EQ(ok("show running-config snmp"), running);
    // The same directives (users now come before communities: the replay's order).
    auto sorted = [](const std::string &text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(read("etc/snmp/snmpd.conf")), sorted(conf_before));
}

TEST_F(SnmpAgent, CommandRefusals)
{
    ok("snmp-server community pub");
    ok("snmp-server user u1 auth sha authpass1");
    ok("snmp-server host 10.0.0.1 traps version 2c pub");
    struct row {
        std::string line;
        const char *text;
    };
    const row rows[] = {
        {"snmp-server view a!b 1.3 included", "% Please enter only alpha-numeric View Name\n"},
        {"snmp-server view abcdefghijabcdefghijabcdefghijabc 1.3 included",
         "% ViewName size exceeded more than 32 characters\n"},
        {"snmp-server view v 1.3.x included", "% Oid should contain only numbers and dots\n"},
        {"no snmp-server view nope", "% Specified view does not exist\n"},
        {"no snmp-server view all", "% Specified view is in use cannot delete it\n"},
        {"snmp-server community abcdefghijabcdefghijabcdefghi",
         "% Community Name size exceeded more than 28 characters\n"},
        {"snmp-server community a!b", "% Please enter only alpha-numeric Community Name\n"},
        {"snmp-server community 7 abc", "% Failed decrypt Community Name\n"},
        {"snmp-server community x view nope version v1 ro", "% Specified view does not exist\n"},
        {"no snmp-server community nope", "% Specified Community does not exist\n"},
        {"no snmp-server community pub", "% Specified Community is in use cannot delete it\n"},
        {"snmp-server community pub rw", "% Specified Community is in use cannot delete it\n"},
        {"no snmp-server group network-operator", "% Specified group is in use cannot delete it\n"},
        {"no snmp-server group nope", "% Specified group does not exist\n"},
        {"snmp-server user u2 auth sha short12",
         "% Auth password should be between 8 and 32 characters\n"},
        {"snmp-server user u2 auth sha #abcdefgh", "% Error. Auth-pass can't start from '#'\n"},
        {"snmp-server user u2 auth sha encrypt abc",
         "Incorrect encrypted key. Len must 44 or 64 characters\n"},
        {"snmp-server user u!2", "% Please enter only alpha-numeric User Name\n"},
        {"no snmp-server user nope", "% Specified User does not exist\n"},
        {"no snmp-server user u1", ""},  // no host uses u1
        {"no snmp-server host 10.9.9.9", "% Specified host does not exist\n"},
        {"snmp-server host 10.0.0.1/24 traps version 2c pub", "% Invalid IPV4 address\n"},
        {"snmp-server host a-b traps version 2c pub", "% Invalid Hostname entered"},
        {"snmp-server host nowhere traps version 2c pub", "Host Name Resolution Failed\n"},
        {"snmp-server host 10.0.0.7 nope", "Specified User/Community does not exist\n"},
        // The short form checks and resolves the host before it looks the name up.
        {"snmp-server host bad-name nosuch", "% Invalid Hostname entered"},
        {"snmp-server host 10.0.0.1/24 nosuch", "% Invalid IPV4 address\n"},
        {"snmp-server host nowhere nosuch", "Host Name Resolution Failed\n"},
        {"snmp-server securityip 10.0.0.1", "Snmp Server Security IP is Disabled. Enable it\n"},
        {"no snmp-server contact", "% Contact String cannot be deleted as it is not Set\n"},
        // What snmpd could not read: a longer text, or one that begins with '#'.
        {"snmp-server contact x" + std::string(255, 'c'),
         "% Text size should not be greater than 255 characters\n"},
        {"snmp-server location " + std::string(256, 'l'),
         "% Text size should not be greater than 255 characters\n"},
        {"snmp-server contact #5 hall", "% Text must not begin with '#'\n"},
        {"snmp-server location #5", "% Text must not begin with '#'\n"},
        {"snmp-server contact", ""},
        {"no snmp-server contact", ""},
        {"snmp-server enable snmp", "% Snmp Server Already enabled\n"},
    };
    for (const row &r : rows) {
        auto [rc, out] = run(r.line, CONFIG_MODE, 4242);  // typed by an operator
        EXPECT_EQ(out, r.text) << r.line;
        EXPECT_EQ(rc != 0, r.text[0] != '\0') << r.line;
    }
    EXPECT_EQ(A()->location, sysm_snmp_default_location);  // the refused texts changed nothing
    // The saved configuration's enable on a running agent keeps what is configured.
    EXPECT_EQ(run("snmp-server enable snmp"), std::make_pair(0, std::string()));
    EXPECT_NE(sysm_snmp_community_find("pub"), nullptr);
    // A repeated identical user changes nothing; a 7-character pass phrase is refused.
    clear_record();
    ok("snmp-server user u3 auth sha authpass1");
    size_t starts = runs("snmpd").size();
    ok("snmp-server user u3 auth sha authpass1");
    EXPECT_EQ(runs("snmpd").size(), starts);
    // Disabled: the bare and the "%" texts.
    ok("no snmp-server host 10.0.0.1");
    ok("no snmp-server enable snmp");
    EXPECT_EQ(run("snmp-server view v 1.3 excluded").second,
              "Snmp Server is Disabled. Enable SNMP\n");
    EXPECT_EQ(run("snmp-server community c").second, "% Snmp Server is Disabled. Enable SNMP\n");
    EXPECT_EQ(run("show snmp", EXEC_MODE).second, "% Snmp Server is Disabled. Enable SNMP\n");
    EXPECT_EQ(run("snmp-server configuration").second, "% Snmp Server is Disabled. Enable SNMP\n");
    EXPECT_EQ(run("no snmp-server enable snmp").second, "% Snmp Server Already Disabled\n");
    EXPECT_EQ(ok("show running-config snmp"), "no snmp-server enable snmp  \n");
}

// Configure-mode lines in a burst, as a replay sends them: each is answered at once, and
// snmpd.conf is written and snmpd restarted once after the burst, with every line in it. A
// refresh that changes nothing leaves the file as it was.
TEST_F(SnmpAgent, ABurstOfLinesRestartsSnmpdOnce)
{
    std::string out;
    cli_context ctx = cli_test::context(g, &out);
    ctx.vr = static_cast<vr *>(vector_slot_get(g->vr_vec, 0));
    for (const char *line : {"snmp-server community c1", "snmp-server view v1 1.3.6 included",
                             "snmp-server contact ops", "snmp-server location lab"})
        EXPECT_EQ(cli_test::run_line(ctx, line), 0) << line;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(runs("snmpd").empty());  // the burst may go on
    ASSERT_TRUE(settle());
    EXPECT_EQ(runs("snmpd").size(), 1u);
    std::string conf = read("etc/snmp/snmpd.conf");
    for (const char *want : {"com2sec c1sec default c1\n", "view v1 included 1.3.6\n",
                             "sysContact ops\n", "sysLocation lab\n"})
        EXPECT_NE(conf.find(want), std::string::npos) << want << conf;
    EXPECT_EQ(last_rc, 0) << last_text;

    struct stat before {};
    ASSERT_EQ(stat((root / "etc/snmp/snmpd.conf").c_str(), &before), 0);
    ok("snmp-server contact ops");
    struct stat after {};
    ASSERT_EQ(stat((root / "etc/snmp/snmpd.conf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(runs("snmpd").size(), 2u);
}

// snmpd rewrites its persistent file when it exits: a burst of user lines stops it once before
// the first append and the shared refresh starts it once after the last; a start between two
// lines (the refresh, here asked for at once) needs a stop before the next append again.
TEST_F(SnmpAgent, ABurstOfUserLinesStopsSnmpdOnceAroundTheAppends)
{
    std::string out;
    cli_context ctx = cli_test::context(g, &out);
    ctx.vr = static_cast<vr *>(vector_slot_get(g->vr_vec, 0));
    auto user = [](int i) { return "bu" + std::to_string(i); };
    auto line = [&](int i) {
        return "snmp-server user " + user(i) + " network-admin auth sha authpass" +
               std::to_string(10 + i);
    };
    for (int i = 0; i < 40; i++) EXPECT_EQ(cli_test::run_line(ctx, line(i)), 0) << line(i);
    ASSERT_TRUE(settle());
    EXPECT_EQ(last_rc, 0) << last_text;
    auto names = [&] {
        std::vector<std::string> v;
        for (const std::string &r : runs()) {
            std::string name = r.substr(9, r.find(' ', 9) - 9);
            if (name == "start-stop-daemon" && r.find("arg2=--stop") != std::string::npos)
                v.push_back("stop");
            else if (name == "snmpd")
                v.push_back("start");
        }
        return v;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"stop", "start"})) << read("standin.record");
    std::string persistent = read("var/lib/snmp/snmpd.conf");
    for (int i = 0; i < 40; i++)
        EXPECT_NE(persistent.find("createUser " + user(i) + " SHA authpass" +
                                  std::to_string(10 + i) + "\n"),
                  std::string::npos)
            << user(i);

    clear_record();
    int ended = 0;
    auto saved = sysm_snmp_undeferred_hook;
    sysm_snmp_undeferred_hook = [&](int rc, const std::string &text) {
        ended++;
        saved(rc, text);
    };
    EXPECT_EQ(cli_test::run_line(ctx, line(40)), 0);
    // The line's job is done and its refresh waits for quiet: queue that now.
    ASSERT_TRUE(loop->run_until([&] { return ended == 1; }));
    sysm_job_restarts_now();
    EXPECT_EQ(cli_test::run_line(ctx, line(41)), 0);
    EXPECT_EQ(cli_test::run_line(ctx, "no snmp-server user " + user(0)), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(), (std::vector<std::string>{"stop", "start", "stop", "start"}))
        << read("standin.record");
    persistent = read("var/lib/snmp/snmpd.conf");
    EXPECT_NE(persistent.find("createUser " + user(41) + " "), std::string::npos);
    EXPECT_EQ(persistent.find("createUser " + user(0) + " "), std::string::npos);
    EXPECT_EQ(out, "");
    sysm_snmp_undeferred_hook = saved;
}

TEST_F(SnmpAgent, SubModeAppliesOnceAtExit)
{
    // The daemon gives every mode the default commands at the end of its start-up: the mode's
    // own "exit" and "end" must stay.
    cli_install_default_commands_all(g->ctree);
    ok("snmp-server configuration");
    EXPECT_EQ(mode_after, CLI_MODE_SNMP);
    clear_record();
    ok("snmp-server community c1", CLI_MODE_SNMP);
    ok("snmp-server view v2 1.3.6.1 included", CLI_MODE_SNMP);
    ok("snmp-server contact ops desk   ", CLI_MODE_SNMP);
    EXPECT_TRUE(runs("snmpd").empty());
    EXPECT_EQ(read("etc/snmp/snmpd.conf").find("c1"), std::string::npos);
    ok("exit", CLI_MODE_SNMP);
    EXPECT_EQ(mode_after, CONFIG_MODE);
    EXPECT_EQ(runs("snmpd").size(), 1u);
    std::string conf = read("etc/snmp/snmpd.conf");
    EXPECT_NE(conf.find("com2sec c1sec default c1\n"), std::string::npos);
    EXPECT_NE(conf.find("sysContact ops desk\n"), std::string::npos);
    // A failed refresh at "end": the text, the mode left anyway, the change kept.
    ok("snmp-server configuration");
    ok("snmp-server community c2", CLI_MODE_SNMP);
    script("snmpd", 1);
    auto [rc, out] = run("end", CLI_MODE_SNMP);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, "% Error refresh SNMP Agent\n");
    EXPECT_EQ(mode_after, EXEC_MODE);
    EXPECT_NE(sysm_snmp_community_find("c2"), nullptr);
}

// The generated file as net-snmp reads it: this machine's snmpd, in a network namespace of the
// test's own, serves each contact and location exactly as configured and says nothing about
// them: texts that begin with punctuation or quotes, and the longest text snmpd reads (255).
TEST_F(SnmpAgent, ContactAndLocationReachSnmpd)
{
    NEED_PROGRAM("snmpd");
    NEED_PROGRAM("snmpget");
    SNMP_PRIVATE_NETNS();
    ok("snmp-server community public");
    const std::pair<std::string, std::string> rows[] = {
        {"ops desk, room 4", "Lab 2 rack 7"},
        {"[ops@example.net]", "(B) \"north\" 'wing'"},
        {"+49 30 1234 #5", std::string(254, 'l') + "."},
    };
    const std::string d = root / "judge";
    snmptest::make_dirs(d);
    for (const auto &[contact, location] : rows) {
        SCOPED_TRACE(contact + " / " + location);
        ok("snmp-server contact " + contact);
        ok("snmp-server location " + location);
        unlink((d + "/snmpd.log").c_str());
        pid_t snmpd = snmptest::spawn(d,
                                      {snmptest::kSnmpd, "-f", "-Lf", d + "/snmpd.log", "-C", "-c",
                                       root / "etc/snmp/snmpd.conf", "-p", d + "/snmpd.pid",
                                       "udp:127.0.0.1:" + std::to_string(snmptest::kSnmpPort)},
                                      d + "/snmpd.out");
        ASSERT_TRUE(loop->run_until([] { return snmptest::tcp_listening(snmptest::kAgentxPort); }))
            << snmptest::read_file(d + "/snmpd.log");
        int status = -1;
        std::string got =
            snmptest::tool(d, "snmpget", {".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.6.0"}, &status);
        std::string log = snmptest::read_file(d + "/snmpd.log");
        snmptest::stop(snmpd);
        // snmpget prints a quote inside the text with a backslash before it.
        auto shown = [](std::string text) {
            for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 2))
                text.insert(at, "\\");
            return "STRING: \"" + text + "\"";
        };
        EXPECT_EQ(status, 0) << got;
        EXPECT_NE(got.find(".1.3.6.1.2.1.1.4.0 = " + shown(contact)), std::string::npos) << got;
        EXPECT_NE(got.find(".1.3.6.1.2.1.1.6.0 = " + shown(location)), std::string::npos) << got;
        EXPECT_EQ(log.find("sysContact"), std::string::npos) << log;
        EXPECT_EQ(log.find("sysLocation"), std::string::npos) << log;
    }
}

TEST_F(SnmpAgent, UserRemovalDropsEveryFormOfItsName)
{
    const std::string file =
        "usmUser 1 3 0x80001f88 0x626f62 0x626f62 NULL .1.3.6.1.6.3.10.1.1.3 0x11 "
        ".1.3.6.1.6.3.10.1.2.4 0x22 \"\"\n"
        "usmUser 1 3 0x80001f88 \"bob\" \"bob\" NULL .1 0x1 .1 0x2 \"\"\n"
        "usmUser 1 3 0x80001f88 bob bob NULL .1 0x1 .1 0x2 \"\"\n"
        "usmUser 1 3 0x80001f88 0x626F6262 0x626F6262 NULL .1 0x1 .1 0x2 \"\"\n"
        "createUser bob SHA authpass1\n"
        "createUser bobby SHA authpass1\n"
        "setserialno 123\n"
        "# bob here\n"
        "usmUser 1 3 0x80001f88 0x616c696365";  // last line without line end
    EXPECT_EQ(pal_snmp_usm_user_strip(file, "bob"),
              "usmUser 1 3 0x80001f88 0x626F6262 0x626F6262 NULL .1 0x1 .1 0x2 \"\"\n"
              "createUser bobby SHA authpass1\n"
              "setserialno 123\n"
              "# bob here\n"
              "usmUser 1 3 0x80001f88 0x616c696365");
    // Through the command: snmpd is stopped around the removal.
    ok("snmp-server user bob auth sha authpass1");
    {
        std::ofstream(root / "var/lib/snmp/snmpd.conf", std::ios::app) << file << "\n";
    }
    clear_record();
    ok("no snmp-server user bob");
    EXPECT_EQ(read("var/lib/snmp/snmpd.conf").find("0x626f62 "), std::string::npos);
    EXPECT_EQ(read("var/lib/snmp/snmpd.conf").find("createUser bob "), std::string::npos);
    auto stops = runs("start-stop-daemon");
    ASSERT_FALSE(stops.empty());
    EXPECT_NE(stops[0].find("arg2=--stop"), std::string::npos);
}

// A read of the persistent file that fails part-way: the removal writes nothing back, the
// user stays in the record, and snmpd, stopped for the removal, is started again.
ssize_t (*const real_read)(int, void *, size_t) = read;

// The first read gives the file up to the end of its first line holding cut, the next one fails;
// *whole is the file as it was read.
struct failing_read {
    static inline std::string cut, whole;
    static inline int calls = 0;
    static ssize_t read(int fd, void *buf, size_t count)
    {
        if (calls++ > 0) {
            errno = EIO;
            return -1;
        }
        whole.clear();
        char b[4096];
        for (ssize_t n; (n = real_read(fd, b, sizeof b)) > 0;) whole.append(b, size_t(n));
        size_t at = whole.find(cut);
        size_t end = at == std::string::npos ? whole.size() : whole.find('\n', at) + 1;
        size_t n = std::min({count, end, whole.size()});
        memcpy(buf, whole.data(), n);
        return ssize_t(n);
    }
    explicit failing_read(const std::string &text)
    {
        cut = text;
        calls = 0;
        pal_snmp_persistent_read = read;
    }
    ~failing_read() { pal_snmp_persistent_read = real_read; }
};

TEST_F(SnmpAgent, AFailedReadOfThePersistentFileWritesNothing)
{
    ok("snmp-server user bob auth sha authpass1");
    ok("snmp-server user carol auth sha authpass2");
    std::string before = read("var/lib/snmp/snmpd.conf");
    ASSERT_EQ(before, "createUser bob SHA authpass1\ncreateUser carol SHA authpass2\n");
    clear_record();
    {
        failing_read fail("createUser bob ");
        EXPECT_EQ(run("no snmp-server user bob").second, "% Unknown error code: -1929\n");
        EXPECT_EQ(failing_read::calls, 2);
    }
    EXPECT_EQ(read("var/lib/snmp/snmpd.conf"), before);
    EXPECT_NE(sysm_snmp_user_find("bob"), nullptr);
    EXPECT_NE(ok("show running-config snmp").find("snmp-server user bob "), std::string::npos);
    auto programs = runs();
    ASSERT_FALSE(programs.empty());
    EXPECT_NE(programs.front().find("name=start-stop-daemon "), std::string::npos);
    EXPECT_EQ(programs.back().rfind("run name=snmpd ", 0), 0u) << programs.back();
    // The user's next removal goes through.
    ok("no snmp-server user bob");
    EXPECT_EQ(read("var/lib/snmp/snmpd.conf"), "createUser carol SHA authpass2\n");
}

// snmptrapd writes its pid file from its daemon child once the starting process has exited, so
// the instance of a port is found when its last host goes, by its "udp:PORT" argument: here a
// daemon child of each port (copies of the stand-in, which may be signalled), and a process
// that names the port but runs something else.
TEST_F(SnmpAgent, AnSnmptrapdIsFoundByItsPortWhenItsLastHostGoes)
{
    ASSERT_EQ(pal_run({standin_path(), "--install-copy", root / "usr/sbin", "snmptrapd"}), 0);
    ok("snmp-server community pub");
    ok("snmp-server host 10.0.0.1 traps version 2c pub udp-port 1162");
    ok("snmp-server host 10.0.0.2 traps version 2c pub udp-port 1163");
    ASSERT_EQ(runs("snmptrapd").size(), 2u);
    // A process that the root's /proc shows as the instance of port: a run of the root's
    // snmptrapd with its arguments, or (args given) of another program.
    auto spawn = [&](const std::string &program, int port, std::vector<std::string> args = {}) {
        std::vector<std::string> argv = pal_snmptrapd_start_argv(port);
        if (args.empty()) args.assign(argv.begin() + 1, argv.end());
        pid_t pid = sentinel::start(program, args);
        argv[0] = PAL_SNMPTRAPD;
        EXPECT_TRUE(sentinel::in_proc(root.path(), pid, "snmptrapd", argv));
        return pid;
    };
    std::map<int, pid_t> child;
    for (int port : {1162, 1163}) {
        std::string key = "snmptrapd.udp:" + std::to_string(port);
        std::ofstream(root / ("standin/delay." + key)) << "600\n";
        child[port] = spawn(root / "usr/sbin/snmptrapd", port);
        ASSERT_TRUE(testwait::until([&] { return !read("standin/pid." + key).empty(); }));
    }
    pid_t other = spawn(pal_run_which("sleep"), 1162, {"600"});
    ok("no snmp-server host 10.0.0.1");
    EXPECT_TRUE(testwait::until([&] {
        return read("standin/ended.snmptrapd.udp:1162") == std::to_string(child[1162]) + "\n";
    }));
    EXPECT_EQ(read("standin/ended.snmptrapd.udp:1163"), "");
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "a process of another program was ended";
    EXPECT_EQ(pal_snmptrapd_instances(), std::set<int>{1163});
    for (pid_t pid : {child[1162], child[1163], other}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

TEST_F(SnmpAgent, SecurityAddressesAsIptablesRules)
{
    ok("snmp-server securityip enable");
    ok("snmp-server securityip 10.1.2.3/24");
    ok("snmp-server securityip 192.0.2.7");
    auto r = runs("iptables");
    ASSERT_EQ(r.size(), 6u);
    const char *expect[] = {
        "arg1=-A arg2=INPUT arg3=-s arg4=0/0 arg5=-p arg6=17 arg7=--dport arg8=161 arg9=-j "
        "arg10=REJECT",
        "arg1=-A arg2=INPUT arg3=-s arg4=0/0 arg5=-p arg6=6 arg7=--dport arg8=161 arg9=-j "
        "arg10=REJECT",
        "arg1=-I arg2=INPUT arg3=-s arg4=10.1.2.0/24 arg5=-p arg6=17 arg7=--dport arg8=161 arg9=-j "
        "arg10=ACCEPT",
        "arg1=-I arg2=INPUT arg3=-s arg4=10.1.2.0/24 arg5=-p arg6=6 arg7=--dport arg8=161 arg9=-j "
        "arg10=ACCEPT",
        "arg1=-I arg2=INPUT arg3=-s arg4=192.0.2.7/32 arg5=-p arg6=17",
        "arg1=-I arg2=INPUT arg3=-s arg4=192.0.2.7/32 arg5=-p arg6=6",
    };
    for (size_t i = 0; i < 6; ++i) EXPECT_NE(r[i].find(expect[i]), std::string::npos) << r[i];
    EXPECT_EQ(run("snmp-server securityip 10.0.0.0/0").second,
              "% SNMP Security IP subnet mask shouldn't be zero\n");
    EXPECT_EQ(run("no snmp-server securityip 10.1.2.3/24").second,
              "% SNMP Security IP Already disabled\n");
    EXPECT_EQ(run("snmp-server securityip 10.1.2.9/24").second,
              "% SNMP Security IP Already enabled\n");
    ok("no snmp-server securityip 10.1.2.0/24");
    EXPECT_EQ(A()->security_ips.size(), 1u);
    // The second rule of a pair fails: the first is taken out again, nothing is recorded.
    clear_record();
    unlink((root / "standin/runs.iptables").c_str());
    script_list("iptables", "0 1 0");
    EXPECT_EQ(run("snmp-server securityip 198.51.100.0/24").second,
              "% Error while enabling SNMP Security IP\n");
    EXPECT_EQ(sysm_snmp_security_ip_find(0xC6336400u, 24), nullptr);
    auto r2 = runs("iptables");
    ASSERT_EQ(r2.size(), 3u);
    EXPECT_NE(r2[2].find("arg1=-D arg2=INPUT arg3=-s arg4=198.51.100.0/24 arg5=-p arg6=17"),
              std::string::npos);
}

TEST_F(SnmpAgent, DebugLinesNeverCarryASecret)
{
    ok("debug snmp-server", EXEC_MODE);
    testing::internal::CaptureStderr();
    ok("snmp-server community s3cretcomm");
    ok("snmp-server user dbg auth sha authpass77 priv aes privpass77");
    ok("snmp-server host 10.0.0.8 traps version 2c s3cretcomm");
    ok("no snmp-server host 10.0.0.8");
    ok("no snmp-server community s3cretcomm");
    ok("no snmp-server user dbg");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is configured successfully"), std::string::npos) << log;
    for (const std::string &secret : {std::string("s3cretcomm"), std::string("authpass77"),
                                      std::string("privpass77"), seven("s3cretcomm")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    EXPECT_NE(log.find("SNMP Community ******** is configured successfully"), std::string::npos);
}

TEST_F(SnmpAgent, ShowTextsAndCounters)
{
    ok("snmp-server community pub view all version v2c ro");
    ok("snmp-server user u1");
    ok("snmp-server host 10.0.0.9 u1");
    std::string community = ok("show snmp community", EXEC_MODE);
    char line[512];
    snprintf(line, sizeof line, "\n%-66s%-20s%-33s%-5s\n", seven("pub").c_str(), "network-operator",
             "", "");
    EXPECT_NE(community.find(line), std::string::npos) << community;
    std::string hosts = ok("show snmp host", EXEC_MODE);
    snprintf(line, sizeof line, "\n%-20s%-7d%-10s%-15s%-15s%-15s", "10.0.0.9", 162, "3", "noauth",
             "trap", "u1");
    EXPECT_NE(hosts.find(line), std::string::npos) << hosts;
    A()->counters.value[0] = 7;
    std::string snmp = ok("show snmp", EXEC_MODE);
    EXPECT_NE(snmp.find("7 SNMP packets input\n"), std::string::npos);
    EXPECT_NE(snmp.find("\n\nSNMP Protocol: Enabled\n\n"), std::string::npos);
    ok("clear snmp counters", EXEC_MODE);
    EXPECT_NE(ok("show snmp", EXEC_MODE).find("\n0 SNMP packets input\n"), std::string::npos);
    std::string trap = ok("show snmp trap", EXEC_MODE);
    EXPECT_NE(trap.find("snmp\t\t\t:authentication\t\t\t\t no\n"), std::string::npos);
    EXPECT_EQ(ok("show debug snmp-server", EXEC_MODE), "snmp-server debugging disabled \n");
}

// The security addresses with this machine's iptables in the test's own network namespace.
class SnmpAgentIptables : public SnmpAgent {
protected:
    void SetUp() override
    {
        NEED_PROGRAM("iptables");
        SNMP_PRIVATE_NETNS();
        real = need_program::path("iptables");  // before the root's stand-ins lead PATH
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(real.c_str(), resolved), nullptr);
        SnmpAgent::SetUp();
        if (HasFatalFailure()) return;
        unlink((root / "bin/iptables").c_str());
        // The multi-call binary picks its applet by the name it was run under.
        ASSERT_EQ(symlink(resolved, (root / "bin/iptables").c_str()), 0);
        pal_run_allow(resolved);
    }
    std::string rules()
    {
        std::string out;
        int st = testrun::run({real, "-S", "INPUT"}, &out);
        if (st != 0) out += "[" + real + " status " + std::to_string(st) + "]";
        return out;
    }
    std::string real;
};

TEST_F(SnmpAgentIptables, RulesInOrderAndGoneAgain)
{
    ok("snmp-server securityip enable");
    ok("snmp-server securityip 10.1.2.3/24");
    ok("snmp-server securityip 192.0.2.7");
    EXPECT_EQ(rules(),
              "-P INPUT ACCEPT\n"
              "-A INPUT -s 192.0.2.7/32 -p tcp -m tcp --dport 161 -j ACCEPT\n"
              "-A INPUT -s 192.0.2.7/32 -p udp -m udp --dport 161 -j ACCEPT\n"
              "-A INPUT -s 10.1.2.0/24 -p tcp -m tcp --dport 161 -j ACCEPT\n"
              "-A INPUT -s 10.1.2.0/24 -p udp -m udp --dport 161 -j ACCEPT\n"
              "-A INPUT -p udp -m udp --dport 161 -j REJECT --reject-with icmp-port-unreachable\n"
              "-A INPUT -p tcp -m tcp --dport 161 -j REJECT --reject-with icmp-port-unreachable\n");
    ok("no snmp-server securityip 10.1.2.0/24");
    EXPECT_EQ(rules().find("10.1.2.0"), std::string::npos);
    ok("no snmp-server securityip enable");
    EXPECT_EQ(rules(), "-P INPUT ACCEPT\n");
    EXPECT_TRUE(A()->security_ips.empty());
}

// The module against the real snmpd: in the test's own network namespace, the root's snmpd is
// a wrapper that runs this machine's snmpd on the root's files (its persistent file included),
// and pidof and start-stop-daemon
// act on the pid file it names, so every start and stop stays inside the test.
class SnmpAgentReal : public SnmpAgent {
protected:
    void SetUp() override
    {
        NEED_PROGRAM("snmpd");
        NEED_PROGRAM("snmpget");
        SNMP_PRIVATE_NETNS();
        SnmpAgent::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(pal_mkdir_p((root / "run").c_str(), 0755), 0);
        write_script("usr/sbin/snmpd",
                     "#!/bin/sh\n"
                     "# this machine's snmpd on the root's files; the pid file inside the root\n"
                     "args=''\nskip=0\n"
                     "for a in \"$@\"; do\n"
                     "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
                     "  if [ \"$a\" = -p ]; then skip=1; continue; fi\n"
                     "  args=\"$args $a\"\n"
                     "done\n"
                     "# snmpd.conf and the persistent file read as on the switch\n"
                     "export SNMP_PERSISTENT_DIR=\"$OVRA_SYSROOT/var/lib/snmp\" MIBS=\n"
                     "export SNMPCONFPATH=\"$OVRA_SYSROOT/etc/snmp:$SNMP_PERSISTENT_DIR\"\n"
                     "exec " +
                         snmptest::kSnmpd + " -p \"$OVRA_SYSROOT/run/snmpd.pid\" $args\n");
        // A daemon that ended may stay a zombie of an init that does not reap: alive means a
        // process that is not one.
        const std::string alive =
            "alive() { [ -r /proc/$1/stat ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$1/stat; }\n";
        write_script("bin/pidof",
                     "#!/bin/sh\n" + alive +
                         "p=$(cat \"$OVRA_SYSROOT/run/$1.pid\" 2>/dev/null) || exit 1\n"
                         "alive \"$p\"\n");
        write_script("bin/start-stop-daemon",
                     "#!/bin/sh\n" + alive +
                         "for a in \"$@\"; do n=${a##*/}; done\n"
                         "f=\"$OVRA_SYSROOT/run/$n.pid\"\np=$(cat \"$f\" 2>/dev/null) || exit 0\n"
                         "kill \"$p\" 2>/dev/null\n"
                         "i=0; while alive \"$p\" && [ $i -lt " +
                         std::to_string(testwait::deadline_ms() / 50) +
                         " ]; do "
                         "sleep 0.05; i=$((i+1)); done\nrm -f \"$f\"\nexit 0\n");
        const std::string trapd = need_program::path("snmptrapd");
        // snmptrapd: this machine's, one log per port, the pid file inside the root; v1/v2c
        // notifications are logged without a community check (the test's own addition), and it
        // is no AgentX sub-agent (-X: the machine-wide /var/agentx/master may be another test's).
        write_script("usr/sbin/snmptrapd",
                     "#!/bin/sh\n"
                     "port=${1#udp:}\n"
                     "echo 'disableAuthorization yes' > \"$OVRA_SYSROOT/run/trapd-extra.conf\"\n"
                     "export SNMP_PERSISTENT_DIR=\"$OVRA_SYSROOT/var/lib/snmp/trapd-$port\" MIBS=\n"
                     "exec " +
                         trapd +
                         " -C -c \"$OVRA_SYSROOT/etc/snmp/snmptrapd.conf,$OVRA_SYSROOT/run/"
                         "trapd-extra.conf\" -X -On -Lf \"$OVRA_SYSROOT/run/trapd-$port.log\" "
                         "-p \"$OVRA_SYSROOT/run/snmptrapd-$port.pid\" \"$1\" \"$2\"\n");
        // The module's start-up ran with the recording stand-ins: start the real one now.
        ok("no snmp-server enable snmp");
        ok("snmp-server enable snmp");
    }
    void TearDown() override
    {
        for (const char *f : {"run/snmpd.pid", "run/snmptrapd-1162.pid", "run/snmptrapd-1163.pid",
                              "run/snmptrapd-1164.pid"}) {
            std::string pid = read(f);
            if (!pid.empty()) kill(atoi(pid.c_str()), SIGTERM);
        }
        SnmpAgent::TearDown();
    }
    // Waits until the log of port p holds text.
    bool logged(int p, const std::string &text)
    {
        return testwait::until(
            [&] {
                return read("run/trapd-" + std::to_string(p) + ".log").find(text) !=
                       std::string::npos;
            },
            testwait::deadline_ms(), 100);
    }
    void write_script(const std::string &rel, const std::string &text)
    {
        unlink((root / rel).c_str());
        std::ofstream(root / rel) << text;
        chmod((root / rel).c_str(), 0755);
    }
    // snmpget of snmpEngineTime (served whatever modules are left out); its output.
    static constexpr const char *kAnswer = ".1.3.6.1.6.3.10.2.1.3.0 = INTEGER: ";
    std::string get(const std::vector<std::string> &auth)
    {
        std::vector<std::string> args = {
            std::string(snmptest::kBin) + "snmpget", "-m", "", "-On", "-t", "1", "-r", "1"};
        args.insert(args.end(), auth.begin(), auth.end());
        args.insert(args.end(), {"udp:127.0.0.1:161", ".1.3.6.1.6.3.10.2.1.3.0"});
        std::string out;
        testrun::run(args, &out);
        return out;
    }
    // Waits until snmpd answers the community (it restarts after each change).
    std::string get_until(const std::vector<std::string> &auth, const std::string &want)
    {
        std::string out;
        testwait::until(
            [&] {
                out = get(auth);
                return out.find(want) != std::string::npos;
            },
            testwait::deadline_ms(), 100);
        return out;
    }
};

TEST_F(SnmpAgentReal, CommunityAndUsersAsSnmpdJudgesThem)
{
    ok("snmp-server community pub");
    std::string answer = get_until({"-v2c", "-c", "pub"}, kAnswer);
    EXPECT_NE(answer.find(kAnswer), std::string::npos) << answer;
    std::string wrong = get({"-v2c", "-c", "nope"});
    EXPECT_NE(wrong.find("Timeout"), std::string::npos) << wrong;

    ok("snmp-server user ua auth sha authpass1");
    const std::vector<std::string> v3 = {"-v3", "-u",  "ua", "-l",       "authNoPriv",
                                         "-a",  "SHA", "-A", "authpass1"};
    std::string good = get_until(v3, kAnswer);
    EXPECT_NE(good.find(".1.3.6.1.6.3.10.2.1.3.0 = "), std::string::npos) << good;
    std::string bad = get({"-v3", "-u", "ua", "-l", "authNoPriv", "-a", "SHA", "-A", "wrongpass1"});
    EXPECT_NE(bad.find("Authentication failure"), std::string::npos) << bad;

    ok("no snmp-server user ua");
    std::string gone = get_until(v3, "Unknown user name");
    EXPECT_NE(gone.find("Unknown user name"), std::string::npos)
        << gone << "\npersistent: " << read("var/lib/snmp/snmpd.conf");
}

// A user that only snmpd's persistent file holds (as a manager's snmpusm leaves one) outlives a
// removal whose read of the file failed after the removed user's line: snmpd, started again,
// still knows it.
TEST_F(SnmpAgentReal, AFailedReadOfThePersistentFileKeepsItsUsers)
{
    ok("snmp-server user ua auth sha authpass1");
    const std::vector<std::string> ua = {"-v3", "-u",  "ua", "-l",       "authNoPriv",
                                         "-a",  "SHA", "-A", "authpass1"};
    ASSERT_NE(get_until(ua, kAnswer).find(kAnswer), std::string::npos);
    // snmpd stopped, the user written to its file, snmpd started again by the next change.
    ASSERT_EQ(testrun::run({root / "bin/start-stop-daemon", "--stop", "--exec", "/usr/sbin/snmpd"}),
              0);
    std::ofstream(root / "var/lib/snmp/snmpd.conf", std::ios::app)
        << "createUser keep SHA keeppass1\n";
    ok("snmp-server location lab");
    // No group of snmpd.conf names keep: snmpd knows the user, and refuses it the object.
    const std::vector<std::string> keep = {"-v3", "-u",  "keep", "-l",       "authNoPriv",
                                           "-a",  "SHA", "-A",   "keeppass1"};
    const std::string known = "authorizationError";
    std::string got = get_until(keep, known);
    ASSERT_NE(got.find(known), std::string::npos) << got << read("var/lib/snmp/snmpd.conf");
    {
        failing_read fail("\"ua\" ");  // ua's usmUser line, as snmpd writes the name
        EXPECT_EQ(run("no snmp-server user ua").second, "% Unknown error code: -1929\n");
        // The part read held ua's line and not keep's: written back, it would have lost keep.
        const std::string &file = failing_read::whole;
        size_t ua_at = file.find("\"ua\" "), keep_at = file.find("\"keep\" ");
        EXPECT_TRUE(ua_at != std::string::npos && keep_at != std::string::npos && ua_at < keep_at)
            << file;
    }
    got = get_until(keep, known);
    EXPECT_NE(got.find(known), std::string::npos) << got << "\n" << read("var/lib/snmp/snmpd.conf");
    got = get_until(ua, kAnswer);
    EXPECT_NE(got.find(kAnswer), std::string::npos) << got;
}

// snmpd reads a backslash as an escape and a leading quote as the start of a quoted word: a pass
// phrase holding them still authenticates as typed.
TEST_F(SnmpAgentReal, PassPhrasesReachSnmpdAsTyped)
{
    ok("snmp-server user uq auth sha \"ab\\cd\"ef");
    const std::vector<std::string> v3 = {"-v3", "-u",  "uq", "-l",          "authNoPriv",
                                         "-a",  "SHA", "-A", "\"ab\\cd\"ef"};
    std::string good = get_until(v3, kAnswer);
    EXPECT_NE(good.find(".1.3.6.1.6.3.10.2.1.3.0 = "), std::string::npos)
        << good << "\npersistent: " << read("var/lib/snmp/snmpd.conf");
    std::string bad = get({"-v3", "-u", "uq", "-l", "authNoPriv", "-a", "SHA", "-A", "ab\\cd\"ef"});
    EXPECT_NE(bad.find("Authentication failure"), std::string::npos) << bad;
}

TEST_F(SnmpAgentReal, EachHostPortGetsSnmpdsColdStart)
{
    NEED_PROGRAM("snmptrapd");
    const std::string cold = ".1.3.6.1.6.3.1.1.5.1";
    ok("snmp-server community pub");
    // A v3 notification reaches snmptrapd as an inform: snmptrapd is then the authoritative
    // engine, so its user needs no engine ID of snmpd's.
    ok("snmp-server user up auth sha authpass1 priv aes privpass1");
    ok("snmp-server host 127.0.0.1 traps version 2c pub udp-port 1162");
    EXPECT_TRUE(logged(1162, cold)) << read("run/trapd-1162.log");
    ok("snmp-server host ::1 traps version 2c pub udp-port 1164");
    EXPECT_TRUE(logged(1164, cold)) << read("run/trapd-1164.log");
    ok("snmp-server host 127.0.0.2 informs version 3 priv up udp-port 1163");
    EXPECT_TRUE(logged(1163, cold)) << read("run/trapd-1163.log") << "\n"
                                    << read("etc/snmp/snmpd.conf");
}

}  // namespace
