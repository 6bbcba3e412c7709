// The built mcdbd answering the multicast access-list commands: lines sent by the simulated
// configuration daemon in configure mode with their replies, then the running configuration and
// "show access-lists" on the show socket; and the same through the simulated switch's shell.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

const char kShowAccessLists[] =
    "IP access list 6000\n"
    "      5 deny   ip any host 239.1.1.1\n"
    "     10 permit ip any 239.1.1.0 0.0.0.255\n";

using mcdbdtest::escaped;

class McdbdAccessList : public mcdbdtest::root_test {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base only leaves the base's own function; the wrapper makes
        // this one return too, so no process is started on a failed setup.
        ASSERT_NO_FATAL_FAILURE(root_test::SetUp());
        mcdbdtest::start_with_siblings(root, ifmd, dpl, mrib, cfgm, mcdbd);
    }
    void TearDown() override
    {
        mcdbdtest::stop_cleanly(mcdbd);
        root_test::TearDown();
    }

    // The reply text of one configure-mode line, as the record shows it.
    std::string line(const std::string &text)
    {
        // On success this gives two lines, the request's id and "ok"; the id then picks out the
        // matching reply record.
        std::vector<std::string> r = cfgm.ctl("exec to=mcdbd mode=5 priv=15 " + text);
        if (r.size() != 2 || r[1] != "ok") return "exec failed";
        // The space after the id keeps request 1 from matching the reply to request 12.
        std::string rec = cfgm.wait_line("reply conn=1 module=46 name=mcdbd " + r[0] + " ");
        size_t at = rec.find(" text=");
        return at == std::string::npos ? "no reply" : rec.substr(at + 6);
    }

    // Members are destroyed in reverse order, so mcdbd, declared last, goes before the peers it
    // talks to.
    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
};

TEST_F(McdbdAccessList, ConfigureLinesRepliesRunningConfigAndShow)
{
    // The longest remark accepted: the steps below send 101 characters, which are refused, then
    // exactly 100, which are taken.
    const std::string remark(100, 'r');
    struct {
        std::string line, reply;  // reply "" : the line echoed (success)
    } steps[] = {
        {"access-list 6000 permit ip any 239.1.1.0/24", ""},
        {"access-list 6000 5 deny ip any host 239.1.1.1", ""},
        {"access-list 6000 5 deny ip any host 239.1.1.1", "% This object already exist\n"},
        {"no access-list 6000 7", "% ERROR: No such filter with this seq-num\n"},
        {"access-list 6000 remark " + remark + "x", "% Error: remark is too long\n"},
        {"access-list 6001 remark " + remark, ""},
        {"no access-list 6001 remark", ""},
    };
    // The record shows a reply's newline as a backslash and an n, hence the escaping of the
    // expected text.
    for (const auto &s : steps)
        EXPECT_EQ(line(s.line), escaped(s.reply.empty() ? s.line : s.reply)) << s.line;
    // Hosts 0 to 127 fill the list to its 128 filters, so the next one is refused.
    for (int i = 0; i < 128; i++) {
        std::string l = "access-list 6002 deny ip any host 239.3.0." + std::to_string(i);
        ASSERT_EQ(line(l), escaped(l));
    }
    EXPECT_EQ(line("access-list 6002 deny ip any host 239.4.0.1"), "% Limit exceeded\\n");
    // The full list must go, or the exact comparison of "show access-lists" at the end would fail.
    EXPECT_EQ(line("no access-list 6002"), "no access-list 6002");

    // IPv6 lists: shown, never in mcdbd's running configuration.
    EXPECT_EQ(line("ipv6 access-list 600 permit tcp 2001:db8::/32 eq 80 any"),
              "ipv6 access-list 600 permit tcp 2001:db8::/32 eq 80 any");
    // Refused as a duplicate although the port (81, not 80) and the dscp differ from the first
    // entry.
    EXPECT_EQ(line("ipv6 access-list 600 permit tcp 2001:db8::/32 eq 81 any dscp 8"),
              "% This object already exist\\n");
    EXPECT_EQ(line("ipv6 access-list 600 deny any any"), "ipv6 access-list 600 deny any any");
    // The deny was numbered 20, after the permit's 10; removing it leaves the single IPv6 entry
    // expected below.
    EXPECT_EQ(line("no ipv6 access-list 600 20"), "no ipv6 access-list 600 20");

    std::string running = show("show running-config");
    EXPECT_NE(running.find("access-list 6000 5 deny ip any host 239.1.1.1\n"
                           "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n!\n"),
              std::string::npos)
        << running;
    EXPECT_EQ(running.find("6001"), std::string::npos) << running;
    EXPECT_EQ(running.find("ipv6 access-list"), std::string::npos) << running;
    EXPECT_EQ(show("show access-lists"), std::string(kShowAccessLists) +
                                             "IPv6 access list 600\n   10 permit tcp "
                                             "2001:db8::/32 eq 80 any\n");
}

TEST(McdbdAccessListShell, SimulatedSwitchAnswersTheCommands)
{
    // Starts as a failure value, so a status that is never filled in cannot pass as 0.
    int status = -1;
    std::string out = simtest::run_switch(
        "configure terminal\n"
        "access-list 6000 permit ip any 239.1.1.0/24\n"
        "access-list 6000 5 deny ip any host 239.1.1.1\n"
        "access-list 6000 5 deny ip any host 239.1.1.1\n"
        "end\n"
        "show access-lists\n",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("% This object already exist"), std::string::npos) << out;
    EXPECT_NE(out.find(kShowAccessLists), std::string::npos) << out;
}

}  // namespace
