// The built mcdbd as a sub-agent of net-snmp's snmpd, in a network namespace of the test's own
// with the simulated siblings: snmpd lists the six registrations, and an access-list entry made
// by one snmpset appears in the running configuration and reads back; refused sets change
// nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/agentx_netns.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/snmpd_rig.h"

namespace {

using snmptest::kBin;
// Compares two views of the same access-list state: what the net-snmp tools answer, and the lines
// mcdbd prints in its running configuration. The fixture starts snmpd first and waits for its
// AgentX port before the siblings and mcdbd come up, so the sub-agent finds a master to register
// with. The test then waits for the registrations before its first set. The macro is a string
// literal so that column and index text can be joined to it.
#define B "1.3.6.1.4.1.61183.7.100"

using snmptest::tcp_listening;

class McdbdSnmpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        SNMP_TOOLS_IN_PRIVATE_NETNS();
        ASSERT_TRUE(root.ok());
        // Set before the daemons start, because a child process takes its environment at its
        // start.
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        d = root.path() + "/snmp";
        snmpd = snmptest::start_snmpd(
            d, "rwcommunity private 127.0.0.1\nrocommunity public 127.0.0.1\n");
        ASSERT_TRUE(tcp_listening(705)) << "snmpd did not listen on 705";
        mcdbdtest::start_with_siblings(root, ifmd, dpl, mrib, cfgm, mcdbd);
    }
    void TearDown() override
    {
        // mcdbd stops while its master still runs, so its clean stop is not mixed with the loss of
        // snmpd.
        mcdbdtest::stop_cleanly(mcdbd);
        snmptest::stop(snmpd);
        unsetenv("OVRA_SYSROOT");
    }

    std::string tool(const std::string &name, std::vector<std::string> args, int *status = nullptr)
    {
        return snmptest::tool(d, name, args, status);
    }

    // The access-list lines of the running configuration.
    std::string acl_lines()
    {
        int64_t took = -1;
        std::string running =
            simtest::show_request(root / "tmp/.mcdb_show", "show running-config", &took);
        std::string out;
        std::istringstream in(running);
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test; getline drops the newline, which is put back.
        for (std::string l; std::getline(in, l);)
            if (l.rfind("access-list", 0) == 0) out += l + "\n";
        return out;
    }

    // Our subtrees in snmpd's registration table, once all six are there (or at the deadline).
    int registered()
    {
        int n = 0;
        testwait::until(
            [&] {
                std::istringstream in(tool("snmpwalk", {"1.3.6.1.4.1.8072.1.2.1.1.4"}));
                // Each poll counts afresh; without this, two partial walks of 3 would add up to 6.
                n = 0;
                for (std::string l; std::getline(in, l);)
                    n += l.find(".7.100.") != std::string::npos &&
                         l.find("AgentX subagent") != std::string::npos;
                // More than six also ends the wait, and the caller's comparison with 6 then fails.
                return n >= 6;
            },
            testwait::deadline_ms(), 100);
        return n;
    }

    scratch_dir root;
    std::string d;
    pid_t snmpd = -1;
    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
};

TEST_F(McdbdSnmpd, AccessListEntryBySnmpsetInTheRunningConfiguration)
{
    ASSERT_EQ(registered(), 6);
    // With "5.6000.10" appended this names column 5 of the row with index 6000, 10.
    const std::string e = B ".20.2.1.";
    int st = -1;
    std::string out = tool("snmpset", snmptest::acl_entry_create(e), &st);
    EXPECT_EQ(st, 0) << out;
    const std::string line = "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n";
    EXPECT_EQ(acl_lines(), line);
    EXPECT_EQ(tool("snmpget", {e + "5.6000.10", e + "6.6000.10", e + "7.6000.10"}),
              "." + e + "5.6000.10 = IpAddress: 239.1.1.0\n." + e +
                  "6.6000.10 = IpAddress: 0.0.0.255\n." + e + "7.6000.10 = INTEGER: 1\n");
    // The first set puts 3 in column 7 of a new row, the second uses list number 5999, and the
    // third changes only the address of the existing row. Each must fail and leave the one line as
    // it was.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {e + "1.6000.20", "i", "6000", e + "2.6000.20", "i", "20", e + "5.6000.20", "a",
              "239.2.0.0", e + "6.6000.20", "a", "0.0.0.0", e + "7.6000.20", "i", "3"},
             {e + "1.5999.1", "i", "5999", e + "2.5999.1", "i", "1", e + "5.5999.1", "a",
              "239.2.0.0", e + "6.5999.1", "a", "0.0.0.0", e + "7.5999.1", "i", "1"},
             {e + "5.6000.10", "a", "239.9.9.0"},
         }) {
        out = tool("snmpset", args, &st);
        EXPECT_NE(st, 0) << out;
        EXPECT_EQ(acl_lines(), line);
    }
    // Deleted through the action column.
    out = tool("snmpset", {e + "7.6000.10", "i", "2"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(acl_lines(), "");
}

}  // namespace
