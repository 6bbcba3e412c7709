// The sub-agent against net-snmp's snmpd as the AgentX master, in a network namespace of the
// test's own: snmpd's registration table judges Open and Register; snmpd is stopped and started
// three times and the registrations come back after the back-off. The sub-agent's timers run on
// the virtual clock; snmpd runs in real time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/agentx_test_util.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/snmpd_rig.h"

namespace {

using snmptest::kSnmpd;
const char kSnmpwalk[] = "/usr/bin/snmpwalk";
const uint32_t kOpenId[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
// our_rows() spells out this prefix and the next one as text, so a changed arc has to be changed
// there too.
const uint32_t kPrefixA[] = {1, 3, 6, 1, 4, 1, 38273, 7, 100, 1};
const uint32_t kPrefixB[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
agentx_mib_variable kRows[1] = {
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, nullptr, 2, {1, 1}, 0}};

using snmptest::tcp_listening;

class AgentxSnmpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_PROGRAM("snmpd");
        NEED_PROGRAM("snmpwalk");
        SNMP_PRIVATE_NETNS();
        g = agentx_test::subagent_start(kOpenId, 10);
        agentx_register_mib_module(g, kRows, 1, kPrefixA, 10);
        agentx_register_mib_module(g, kRows, 1, kPrefixB, 10);
    }
    // Runs even when SetUp ended early, hence the null check on g and the -1 in snmpd. The select
    // hook and the clock source don't belong to g, so they are reset separately, after g has been
    // finished with them still in place.
    void TearDown() override
    {
        stop_snmpd();
        if (g != nullptr) lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
    }

    void start_snmpd()
    {
        snmpd = snmptest::start_snmpd(dir.path(), "rocommunity public 127.0.0.1\n");
        // Without this wait the first connect could be refused, and its retry would need virtual
        // time that pump() doesn't supply.
        ASSERT_TRUE(tcp_listening(AGENTX_PORT)) << "snmpd did not listen on 705";
    }
    void stop_snmpd() { snmptest::stop(snmpd); }

    bool pump(const std::function<bool()> &pred)
    {
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 2000);
    }

    // snmpd's registration table; the sub-agent's loop keeps running meanwhile.
    std::string registrations()
    {
        // The callback replaces a blocking wait for snmpwalk: each pass of the sub-agent's loop
        // polls the child with WNOHANG, so the sub-agent can still answer snmpd. The predicate
        // holds once the child is reaped, with its status in st.
        return snmptest::tool(
            dir.path(), "snmpwalk", {"1.3.6.1.4.1.8072.1.2.1.1.4"}, nullptr,
            [&](pid_t pid, int *st) { pump([&] { return waitpid(pid, st, WNOHANG) == pid; }); });
    }

    // The rows of our two subtrees at priority 127, as snmpd lists them.
    int our_rows(const std::string &table)
    {
        int n = 0;
        std::istringstream in(table);
        for (std::string l; std::getline(in, l);) {
            // In the index, 10 is the length of the OID, its ten arcs follow, and 127 is the
            // priority. The closing " = " keeps a longer number from matching.
            bool ours = l.find(".10.1.3.6.1.4.1.38273.7.100.1.127 = ") != std::string::npos ||
                        l.find(".10.1.3.6.1.4.1.61183.7.100.1.127 = ") != std::string::npos;
            // The value must name an AgentX sub-agent, so a registration of another kind at the
            // same place doesn't count.
            n += ours && l.find("AgentX subagent") != std::string::npos;
        }
        return n;
    }

    scratch_dir dir;
    lib_globals *g = nullptr;
    pid_t snmpd = -1;
};

TEST_F(AgentxSnmpd, RegistersBothSubtreesAndComesBackAfterEachRestart)
{
    start_snmpd();
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
    // Four rounds enclose three restarts; the last one leaves the loop before stopping snmpd,
    // which TearDown then does.
    for (int round = 0; round <= 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(pump([&] { return g->agentx_state == AGENTX_STATE_OPERATIONAL; }));
        std::string table = registrations();
        // A restarted snmpd has a fresh table, so the two rows prove new Registers.
        EXPECT_EQ(our_rows(table), 2) << table;
        // A Ping is answered.
        hal_test::advance_clock(AGENTX_PING_INTERVAL);
        // Sends the ping before the predicate is first tested; it would otherwise hold already,
        // with nothing pending.
        hal_test::run_ready(g);
        EXPECT_TRUE(pump([&] {
            return g->agentx_pending.packet_id == 0 && g->agentx_sess.unanswered_pings == 0;
        }));
        if (round == 3) break;
        stop_snmpd();
        ASSERT_TRUE(pump([&] { return g->agentx_state == AGENTX_STATE_INITIAL; }));
        ASSERT_NE(g->t_agentx_connect, nullptr);
        EXPECT_EQ(thread_timer_remaining(g->t_agentx_connect), 10);
        // snmpd is listening again before the back-off ends, so the attempt at 10 s finds it. Its
        // real start-up time uses up no virtual time.
        start_snmpd();
        hal_test::advance_clock(9);
        hal_test::run_ready(g);
        EXPECT_EQ(g->agentx_sock, -1) << "connected before the back-off";
        // 9 + 1 = 10 s make the connect due; the pump() at the top of the next round runs it.
        hal_test::advance_clock(1);
    }
}

}  // namespace
