// The sub-agent session against the simulated master sim_agentx, on the virtual clock: connect
// back-off, Open and the Registers in order, ping supervision and restarts, framing of PDUs
// that arrive together or in pieces, and the misbehaving master. One row per behaviour.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/agentx_sim_master.h"
#include "tests/support/agentx_test_util.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

const uint32_t kOpenId[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
// Sorts before kPrefixB at the seventh arc, 38273 against 61183, so its Register has to go out
// first. kPrefixB has the same arcs as kOpenId, which is why searches for that OID also name the
// PDU type.
const uint32_t kPrefixA[] = {1, 3, 6, 1, 4, 1, 38273, 7, 100, 1};
const uint32_t kPrefixB[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
// Both modules share this one row. No test here reads its value; only the registration of the two
// subtrees matters.
agentx_mib_variable kRows[1] = {
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, nullptr, 2, {1, 1}, 0}};

// Shifts out the lowest byte first whatever the host's own order is: 1001 (0x3E9) becomes E9 03 00
// 00.
std::string le32(uint32_t v)
{
    std::string o;
    for (int i = 0; i < 4; i++) o.push_back(char(v >> (8 * i)));
    return o;
}

// A Response-PDU in host (little-endian) order without varbinds.
std::string response(uint32_t sess, uint32_t id, uint16_t error = 0)
{
    // The header is 20 bytes: version 1, type 0x12 (18), no flags, a reserved byte, then session,
    // transaction, packet id and payload length. The payload is 8 bytes: uptime 100, a two-byte
    // error, low byte first, and a zero index. The explicit length 4 keeps the NUL bytes, at which
    // a string built from the bare literal would end. The split-read rows rely on the total of 28
    // bytes.
    return std::string("\x01\x12\x00\x00", 4) + le32(sess) + le32(0) + le32(id) + le32(8) +
           le32(100) + std::string(1, char(error)) + std::string(1, char(error >> 8)) +
           std::string(2, '\0');
}

// One sub-agent on the virtual clock and (unless without_sim) one simulated master.
class rig {
public:
    // The simulator gets its commands before a row calls start(), so a mode such as "silent"
    // already holds for the first Open. Without a simulator the constructor returns early and
    // sim_cmds goes unused.
    explicit rig(const std::vector<std::string> &sim_cmds, bool with_sim = true)
    {
        g = agentx_test::subagent_start(kOpenId, 10);
        // Registered out of order: the list sorts them.
        agentx_register_mib_module(g, kRows, 1, kPrefixB, 10);
        agentx_register_mib_module(g, kRows, 1, kPrefixA, 10);
        if (!with_sim) return;
        master.start();
        for (const std::string &c : sim_cmds) sim.ok(c);
    }
    // Also runs when master.start() was never called, so stop() has to cope with a simulator that
    // is not running.
    ~rig() { master.stop(g); }

    // Scheduler passes (real time moving, virtual time still) until pred holds; false after 3 s.
    bool pump(const std::function<bool()> &pred)
    {
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 2000);
    }
    // Moving the clock and running the timers now due are two steps. What the master sends back
    // arrives in real time and needs a pump() afterwards.
    void advance(long s)
    {
        hal_test::advance_clock(s);
        hal_test::run_ready(g);
    }
    // Reads the whole file again on each call, so a predicate inside pump() sees lines written
    // meanwhile. A file that can't be opened gives an empty list, and a last line without its
    // newline is returned too.
    std::vector<std::string> record() const
    {
        std::vector<std::string> lines;
        std::ifstream in(master.record);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Index of the first record line holding every text, from 'from'; -1 when none.
    int find(std::initializer_list<std::string> texts, int from = 0) const
    {
        std::vector<std::string> r = record();
        // The texts are substrings and may stand in any order within the line. Searches therefore
        // write "type=1 " with a trailing blank, or type=13 and type=18 would match as well.
        for (int i = from; i < int(r.size()); i++) {
            bool all = true;
            for (const std::string &t : texts) all = all && r[i].find(t) != std::string::npos;
            if (all) return i;
        }
        return -1;
    }
    bool recorded(std::initializer_list<std::string> texts)
    {
        return pump([&] { return find(texts) >= 0; });
    }
    // Counts lines, not occurrences: the comparison adds 0 or 1 per line.
    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &l : record()) n += l.find(text) != std::string::npos;
        return n;
    }
    // -1 means that no connect timer is armed, which keeps that case apart from 0, a timer due
    // now.
    int32_t connect_in() const
    {
        return g->t_agentx_connect ? thread_timer_remaining(g->t_agentx_connect) : -1;
    }
    void start() { agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0); }
    // The virtual clock stands still here, so the session must get there on socket traffic alone.
    // A connect that fails would sit in its back-off and make this return false.
    bool operational()
    {
        start();
        return pump([&] { return g->agentx_state == AGENTX_STATE_OPERATIONAL; });
    }
    // Operational with pings unanswered, and one ping sent: its packet id.
    uint32_t ping_outstanding()
    {
        // EXPECT rather than ASSERT, which needs a function returning void.
        EXPECT_TRUE(operational());
        // Answers are switched off before the clock moves, so the id read at the end is still
        // pending.
        sim.ok("answer ping off");
        advance(AGENTX_PING_INTERVAL);
        EXPECT_TRUE(recorded({"type=13"}));
        return g->agentx_pending.packet_id;
    }
    // The bytes travel as hex because a PDU holds NULs, which a text command can't carry as they
    // are.
    void raw(const std::string &bytes) { sim.ok("raw " + agentx_test::hex(bytes)); }

    lib_globals *g = nullptr;
    agentx_test::sim_master master;
    // Refers into master, so master must stay declared above it.
    simtest::sim_process &sim = master.sim;
};

class AgentxSession : public ::testing::Test {
protected:
    // Runs once for the whole table, so the rows share one namespace and the fixed AgentX port,
    // and a row can meet sockets left by earlier ones.
    void SetUp() override { ENTER_PRIVATE_NETNS(); }
};

struct row {
    const char *name;
    std::vector<std::string> sim_cmds;
    std::function<void(rig &)> run;
    // Last and defaulted, so that only the rows doing without a simulator have to name it.
    bool with_sim = true;
};

TEST_F(AgentxSession, BehavesAsEachRowSays)
{
    const std::vector<row> table = {
        {"no master: attempts after 20, 40, 80, 160, 160 s",
         {},
         [](rig &r) {
             r.start();
             hal_test::run_ready(r.g);
             EXPECT_EQ(r.g->agentx_sock, -1);
             // The wait doubles from 20 s up to a cap of 160 s; the repeated 160 shows that it
             // stays there.
             int waits[] = {20, 40, 80, 160, 160};
             for (int w : waits) {
                 ASSERT_EQ(r.connect_in(), w);
                 // For w = 20 the clock moves 19 s and 1 s must remain. The last second fires the
                 // attempt, which is refused, and the next turn expects 40 s.
                 r.advance(w - 1);
                 EXPECT_EQ(r.connect_in(), 1) << "fired early";
                 r.advance(1);
             }
             EXPECT_EQ(r.connect_in(), 160);
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_INITIAL);
         },
         false},
        {"Open, one Register after the other's response, Operational, Ping answered",
         {},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             int open = r.find({"pdu conn=1 type=1 ", "oid=1.3.6.1.4.1.61183.7.100.1",
                                "descr=oVRA AgentX sub-agent", "order=le"});
             // Session 1001 comes from the master's answer to Open, so finding it here shows that
             // the sub-agent took it over.
             int reg_a = r.find(
                 {"type=3 ", "sess=1001", "subtree=1.3.6.1.4.1.38273.7.100.1", "priority=127"});
             // Starts at reg_a because the answer to Open is a type 18 line too and stands earlier
             // in the record.
             int sent_a = r.find({"sent conn=1 type=18"}, reg_a);
             int reg_b = r.find({"type=3 ", "subtree=1.3.6.1.4.1.61183.7.100.1"});
             EXPECT_GE(open, 0);
             EXPECT_GT(reg_a, open);
             EXPECT_GT(reg_b, sent_a) << "second Register before the first's response";
             EXPECT_GT(sent_a, reg_a);
             EXPECT_TRUE(r.pump([&] { return r.count("type=3 ") == 2; }));
             EXPECT_EQ(r.g->agentx_sess.session_id, 1001u);
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_TRUE(r.recorded({"type=13 ", "sess=1001"}));
             // A pending packet id of 0 means that no answer is awaited any more.
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_pending.packet_id == 0; }));
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 0);
         }},
        {"silent master: restart at the seventh ping firing, reconnect after 10 s",
         {"silent"},
         [](rig &r) {
             r.start();
             // The connection must be up before the clock moves, since a connect still in progress
             // is given up after 1 s of virtual time.
             ASSERT_TRUE(r.recorded({"pdu conn=1 type=1 "}));
             for (int k = 1; k <= 6; k++) {
                 r.advance(AGENTX_PING_INTERVAL);
                 ASSERT_EQ(r.g->agentx_state, AGENTX_STATE_OPENING) << "firing " << k;
                 EXPECT_EQ(r.g->agentx_sess.unanswered_pings, k);
             }
             // Six unanswered pings are tolerated; the seventh firing finds the count at 6 and
             // drops the session.
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_INITIAL);
             EXPECT_EQ(r.g->agentx_sock, -1);
             // A lost session waits 10 s before reconnecting, while a first connect that fails
             // waits 20 s.
             EXPECT_EQ(r.connect_in(), 10);
             EXPECT_TRUE(r.recorded({"eof conn=1"}));
             r.advance(10);
             EXPECT_TRUE(r.recorded({"pdu conn=2 type=1 "}));
         }},
        {"ping answer resets the count; six unanswered pings restart at the seventh firing",
         {},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             r.sim.ok("answer ping off");
             for (int k = 1; k <= 5; k++) r.advance(AGENTX_PING_INTERVAL);
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 5);
             r.sim.ok("answer ping on");
             // The sixth ping is answered and must bring the count from 5 back to 0. Otherwise the
             // six unanswered ones that follow would restart the session too early.
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_sess.unanswered_pings == 0; }));
             r.sim.ok("answer ping off");
             for (int k = 1; k <= 6; k++) r.advance(AGENTX_PING_INTERVAL);
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_OPERATIONAL);
             // 5 unanswered, 1 answered and 6 unanswered pings make 12; the next firing restarts
             // the session.
             EXPECT_TRUE(r.pump([&] { return r.count("type=13 ") == 12; }));
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_INITIAL);
             EXPECT_TRUE(r.recorded({"eof conn=1"}));
         }},
        {"master closes the connection: restart, reconnect after the back-off",
         {},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             r.sim.ok("close");
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_state == AGENTX_STATE_INITIAL; }));
             EXPECT_EQ(r.connect_in(), 10);
             r.advance(10);
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_state == AGENTX_STATE_OPERATIONAL; }));
             // conn=2 is needed because the first connection's Registers are still in the record.
             // Prefix B registers last, so its line also shows that the sequence got past prefix
             // A.
             EXPECT_GE(r.find({"type=3 ", "conn=2", "subtree=1.3.6.1.4.1.61183.7.100.1"}), 0);
         }},
        {"two PDUs in one segment: a ping answer and a wrong-session Get",
         {},
         [](rig &r) {
             uint32_t id = r.ping_outstanding();
             ASSERT_NE(id, 0u);
             std::string get =
                 std::string("\x01\x05\x00\x00", 4) + le32(999) + le32(3) + le32(77) + le32(0);
             // One command carries 28 + 20 bytes. The receiver must go on to the second PDU
             // although nothing further arrives to wake it.
             r.raw(response(1001, id) + get);
             // The wrong session is answered with notOpen and the request's own packet id.
             EXPECT_TRUE(r.recorded({"pdu conn=1 type=18 ", "sess=999", "id=77", "error=257"}));
             // Needs no pump: the ping answer stands before the Get in the stream, so it was
             // handled by the time the Get was answered.
             EXPECT_EQ(r.g->agentx_pending.packet_id, 0u);
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 0);
         }},
        {"a PDU and a header split across reads are completed",
         {},
         [](rig &r) {
             uint32_t id = r.ping_outstanding();
             std::string pdu = response(1001, id);
             r.raw(pdu.substr(0, 10));  // part of the header
             // Waiting until each piece is held keeps two of them from being taken in by one read.
             ASSERT_TRUE(r.pump([&] { return r.g->agentx_rx_held == 10; }));
             r.raw(pdu.substr(10, 15));  // the rest of the header and part of the payload
             // 10 + 15 = 25 bytes are the 20-byte header and 5 of the 8 payload bytes. Three are
             // missing, so the ping must still be pending.
             ASSERT_TRUE(r.pump([&] { return r.g->agentx_rx_held == 25; }));
             EXPECT_EQ(r.g->agentx_pending.packet_id, id);
             r.raw(pdu.substr(25));
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_pending.packet_id == 0; }));
             EXPECT_EQ(r.g->agentx_rx_held, 0);
             EXPECT_EQ(r.g->agentx_rxbuf, nullptr);
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 0);
         }},
        {"a master that stops in the middle of a PDU holds nothing up: restart at the seventh "
         "ping firing",
         {},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             r.sim.ok("answer ping off");
             uint32_t id = r.ping_outstanding();
             r.raw(
                 response(1001, id).substr(0, 25));  // header and part of the payload, then silence
             ASSERT_TRUE(r.pump([&] { return r.g->agentx_rx_held == 25; }));
             // ping_outstanding() used up the first firing, so the count goes on at 2 and the
             // firing after the loop is the seventh. The half PDU must neither block the loop nor
             // count as an answer.
             for (int k = 2; k <= 6; k++) {
                 r.advance(AGENTX_PING_INTERVAL);
                 ASSERT_EQ(r.g->agentx_state, AGENTX_STATE_OPERATIONAL) << "firing " << k;
             }
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_INITIAL);
             EXPECT_EQ(r.g->agentx_sock, -1);
             EXPECT_TRUE(r.recorded({"eof conn=1"}));
         }},
        {"a Response with an unknown packet id is dropped",
         {},
         [](rig &r) {
             uint32_t id = r.ping_outstanding();
             // A dropped PDU leaves nothing to wait for. This Ping (type 13) for session 999
             // follows it in the stream, so the answer with id 88 proves that the Response before
             // it was processed.
             std::string marker =
                 std::string("\x01\x0d\x00\x00", 4) + le32(999) + le32(0) + le32(88) + le32(0);
             r.raw(response(1001, id + 100) + marker);
             ASSERT_TRUE(r.recorded({"type=18 ", "id=88", "error=257"}));
             EXPECT_EQ(r.g->agentx_pending.packet_id, id);
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 1);
         }},
        {"a big-endian master is understood",
         {"order be"},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             // Makes sure the master really sent big-endian PDUs, or the row would pass without
             // testing the byte order.
             EXPECT_GE(r.find({"sent conn=1 type=18", "order=be"}), 0);
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_pending.packet_id == 0; }));
             EXPECT_EQ(r.g->agentx_sess.unanswered_pings, 0);
         }},
        {"an oversized payload restarts the session",
         {},
         [](rig &r) {
             ASSERT_TRUE(r.operational());
             // Announces 2 << 20 = 2,097,152 payload bytes and sends none, so the restart has to
             // come from the header alone.
             r.raw(std::string("\x01\x12\x00\x00", 4) + le32(1001) + le32(0) + le32(5) +
                   le32(2u << 20));
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_state == AGENTX_STATE_INITIAL; }));
             EXPECT_EQ(r.g->agentx_rxbuf, nullptr);
             EXPECT_TRUE(r.recorded({"eof conn=1"}));
             EXPECT_EQ(r.connect_in(), 10);
         }},
        {"every debug switch on: the same session, every debug line written",
         {},
         [](rig &r) {
             // Set before the connect, so that the switches are on for Open and the Registers too.
             r.g->agentx_debug = AGENTX_DEBUG_ALL;
             ASSERT_TRUE(r.operational());
             r.advance(AGENTX_PING_INTERVAL);
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_pending.packet_id == 0; }));
             r.raw(std::string("\x01\x05\x00\x00", 4) + le32(999) + le32(3) + le32(77) + le32(0));
             EXPECT_TRUE(r.recorded({"type=18 ", "id=77", "error=257"}));
         }},
        {"refused Open and Register: the modules are still registered one by one",
         {"error open 256", "error register 263"},
         [](rig &r) {
             // An error answer moves the sequence on just as a good one does: both Registers go
             // out and the state still becomes OPERATIONAL.
             ASSERT_TRUE(r.operational());
             EXPECT_TRUE(r.pump([&] { return r.count("type=3 ") == 2; }));
             EXPECT_GE(r.find({"sent", "error=263"}), 0);
         }},
        {"a master whose accept queue is full: the connect waits in the loop, gives up at its "
         "bound, and the attempt 20 s later connects",
         {},
         [](rig &r) {
             // A listener on the master's port that accepts nothing: one waiting connection
             // fills its queue, so the sub-agent's handshake stays unanswered.
             int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             int one = 1;  // the earlier rows' connections may wait in TIME_WAIT
             setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_port = htons(AGENTX_PORT);
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
             ASSERT_EQ(listen(l, 0), 0);
             int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
             r.start();
             hal_test::run_ready(r.g);  // returns: nothing waits inside a callback
             EXPECT_EQ(r.g->agentx_state, AGENTX_STATE_INITIAL);
             // The state is still INITIAL during a connect; only the open socket tells it from a
             // back-off.
             EXPECT_GE(r.g->agentx_sock, 0) << "connect in progress";
             r.advance(1);
             EXPECT_EQ(r.g->agentx_sock, -1);
             EXPECT_EQ(r.connect_in(), 20);
             // The client side closes first: the master's port keeps no TIME_WAIT behind.
             int served = accept(l, nullptr, nullptr);
             close(filler);
             close(served);
             // The accept above emptied the queue, so this attempt can complete its handshake.
             r.advance(20);
             // The kernel completes the handshake for the listener, but nobody answers the Open,
             // so OPENING is as far as the session gets.
             EXPECT_TRUE(r.pump([&] { return r.g->agentx_state == AGENTX_STATE_OPENING; }));
             close(l);
         },
         false},
    };
    for (const row &t : table) {
        SCOPED_TRACE(t.name);
        // Built and destroyed within one turn, so each master is stopped before the next row needs
        // the same port.
        rig r(t.sim_cmds, t.with_sim);
        t.run(r);
        // An ASSERT inside a row leaves only its lambda; this check ends the whole test.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
