// Request handling against the simulated master sim_agentx: Get, GetNext, GetBulk and the set
// phases over two test modules, as a table of (request, recorded response); golden bytes of a
// request and its response written out from the field tables; notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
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

const uint32_t kOpenId[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 90};
// Module P: a table; module S: one scalar.
const uint32_t kP[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 90};
// 91 sorts right behind the table module's 90, so a GetNext that runs off the table lands on this
// scalar.
const uint32_t kS[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 91};
// String forms of kP and kS, joined with the literals beside them: P ".1.2.1" is column 2,
// instance 1 of the table. They have to change together with the arrays.
#define P "1.3.6.1.4.1.61183.7.100.90"
#define S "1.3.6.1.4.1.61183.7.100.91"

// Written values and calls of the write function.
struct write_call {
    // Holds the written number when the value is four bytes long and 0 otherwise, as for the two
    // bytes of "x/0102".
    uint32_t value;
    uint8_t type;
    std::vector<uint32_t> name;
};
// The write function has no parameter for test state, so its log and settings are globals. The
// rig's constructor resets them for each test.
std::vector<write_call> writes;
int write_status = 0;
// Writes that defer their answer: 1 answered later (the ticket kept), 2 answered before the
// write function returns (with write_status).
int defer_writes = 0;
// Each deferred write overwrites this, so a test that needs an earlier ticket has to copy it
// first.
uint32_t deferred_ticket = 0;
lib_globals *write_globals = nullptr;

// Logs the call and then ends in one of three ways: it returns write_status at once, defers and
// leaves the ticket open, or defers and finishes the ticket itself before returning.
int test_write(int action, uint8_t *value, uint8_t type, size_t len, uint8_t *, uint32_t *name,
               size_t name_len, agentx_mib_variable *, int)
{
    EXPECT_EQ(action, int(AGENTX_SET_ACTION));
    uint32_t v = 0;
    if (value != nullptr && len == 4) std::memcpy(&v, value, 4);
    writes.push_back({v, type, std::vector<uint32_t>(name, name + name_len)});
    if (defer_writes != 0) {
        // The ticket must be drawn before the write returns AGENTX_SET_DEFERRED, since it is what
        // agentx_set_deferred_finish later names the write by.
        deferred_ticket = agentx_set_defer(write_globals);
        if (defer_writes == 2)
            agentx_set_deferred_finish(write_globals, deferred_ticket, write_status);
        // In mode 2 this is returned too, although the write has ended; its real status went in
        // with the ticket.
        return AGENTX_SET_DEFERRED;
    }
    return write_status;
}

// Lookups return a pointer to this, so it has to outlive the call. The next lookup overwrites it.
uint32_t value_out;

// Column c (1.c) has instances 1.c.1 and 1.c.2 with value 10 * c + index; column 4 gives no
// write function.
uint8_t *table_find(agentx_mib_variable *row, uint32_t *name, size_t *len, int exact, size_t *vlen,
                    agentx_write_fn *w, int)
{
    *w = row->oid[1] == 4 ? nullptr : test_write;
    uint32_t idx = 0;
    size_t rl = row->oid_len;
    if (exact) {
        // An exact match needs the column and one index, no more and no less; the bare column 1.1
        // fails here, which ends as noSuchInstance.
        if (*len != rl + 1 || agentx_oid_compare(name, uint32_t(rl), row->oid, uint32_t(rl)) != 0)
            return nullptr;
        idx = name[rl];
        if (idx < 1 || idx > 2) return nullptr;
    } else {
        // Compares no more of the name than the column has. A name of just {1} against {1, 2}
        // gives -1, as the shorter sorts first, and so counts as lying before the column.
        int c = agentx_oid_compare(name, uint32_t(*len < rl ? *len : rl), row->oid, uint32_t(rl));
        if (c > 0) return nullptr;
        // The index to go on from. A name before the column, or the column itself, starts from 0
        // and finds instance 1. For 1.1.1 it is 1 and finds instance 2; for 1.2.2 it is 2, and the
        // column has no more.
        uint32_t after = c < 0 || *len == rl ? 0 : name[rl];
        if (after >= 2) return nullptr;
        idx = after + 1;
        // The found name is written back over the request's. The old index has been read by now,
        // which must stay so because the next line replaces it.
        agentx_oid_copy(name, row->oid, uint32_t(rl));
        name[rl] = idx;
        *len = rl + 1;
    }
    // Column and index can be read off the value: instance 1.2.1 gives 21 and 1.4.2 gives 42.
    value_out = 10 * row->oid[1] + idx;
    *vlen = 4;
    return reinterpret_cast<uint8_t *>(&value_out);
}

using agentx_test::scalar_find;

// The four columns cover the access cases: 1 can be read, 2 can be written, 3 has no access and is
// stepped over by GetNext, and 4 is declared writable but gets no write function from table_find.
agentx_mib_variable kTable[4] = {
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, table_find, 2, {1, 1}, 0},
    {2, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, table_find, 2, {1, 2}, 0},
    {3, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_NONE, 0, table_find, 2, {1, 3}, 0},
    {4, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, table_find, 2, {1, 4}, 0},
};
// Answers at .1.0 with 7 as a Gauge32, which the tables below show as 66/7.
agentx_mib_variable kScalar[1] = {
    {9, AGENTX_TYPE_GAUGE32, AGENTX_ACCESS_RO, 0, scalar_find, 1, {1}, 0}};

class rig {
public:
    rig()
    {
        // Both modules are registered and the master is running when the constructor ends, but
        // nothing is connected yet. Tests call operational() for that, or schedule the connect
        // themselves.
        g = agentx_test::subagent_start(kOpenId, 10);
        agentx_register_mib_module(g, kScalar, 1, kS, 10);
        agentx_register_mib_module(g, kTable, 4, kP, 10);
        master.start();
        writes.clear();
        write_status = 0;
        defer_writes = 0;
        deferred_ticket = 0;
        // test_write gets no globals as an argument and needs them to defer, so they are left here
        // for it.
        write_globals = g;
    }
    ~rig() { master.stop(g); }
    bool pump(const std::function<bool()> &pred)
    {
        // Runs the agent's events until pred holds or the test deadline passes, and tells which of
        // the two it was. The agent does its work inside such calls, so waiting for a record line
        // without them would not end.
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 1000);
    }
    bool operational()
    {
        agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
        return pump([&] { return g->agentx_state == AGENTX_STATE_OPERATIONAL; });
    }
    // Returns the first matching line as the record stands now, without waiting. Callers that
    // expect a line to appear put this inside pump().
    std::string line_with(const std::string &text) const
    {
        std::ifstream in(master.record);
        for (std::string l; std::getline(in, l);)
            if (l.find(text) != std::string::npos) return l;
        return "";
    }
    // Sends a request command; its packet id.
    std::string send(const std::string &cmd)
    {
        std::vector<std::string> out = sim.ctl(cmd);
        EXPECT_EQ(out.back(), "ok") << cmd;
        // With nothing before the closing "ok" there is no packet id to return.
        if (out.size() < 2) return "";
        return out[0].substr(3, out[0].find(' ') - 3);
    }
    // The recorded Response to packet id, "" when none comes.
    std::string response(const std::string &id)
    {
        std::string l;
        // The whole record is read again at each look, and the last matching line wins. The blanks
        // around the id keep 12 from matching 123.
        pump([&] {
            std::ifstream in(master.record);
            // A last line without its newline is still being written: left for the next look.
            for (std::string x; std::getline(in, x) && !in.eof();)
                if (x.find("pdu conn=1 type=18 ") == 0 &&
                    x.find(" id=" + id + " ") != std::string::npos)
                    l = x;
            return !l.empty();
        });
        // After the deadline this is empty, which answer() turns into "(no response)".
        return l;
    }
    // The record line number of the Response to packet id (0 when none).
    size_t response_line(const std::string &id) const
    {
        // Does not pump, so the answer must have been waited for with response() first. Two of
        // these numbers compared tell which answer came first.
        std::ifstream in(master.record);
        size_t n = 0;
        for (std::string x; std::getline(in, x) && !in.eof();) {
            n++;
            if (x.find("pdu conn=1 type=18 ") == 0 &&
                x.find(" id=" + id + " ") != std::string::npos)
                return n;
        }
        return 0;
    }
    // Whether the request with id stays unanswered: a Get sent after it is answered first.
    bool unanswered(const std::string &id)
    {
        // A Get serves as the marker because it is answered even while a CommitSet is held back.
        // If the marker gets no answer the result is false, so an agent that has stopped does not
        // pass for one that stays silent on purpose.
        std::string marker = send("get " S ".1.0");
        if (response(marker).empty()) return false;
        // Lets work that is already due run once more, so that a late answer to id would be in the
        // record before it is searched.
        hal_test::run_ready(g);
        return line_with(" id=" + id + " error=").empty();
    }

    lib_globals *g = nullptr;
    agentx_test::sim_master master;
    // Bound to a member of master, so it has to be declared after it.
    simtest::sim_process &sim = master.sim;
};

class AgentxRequest : public ::testing::Test {
protected:
    void SetUp() override { ENTER_PRIVATE_NETNS(); }
};

// The part of a response line from " error=" to " hex=".
std::string answer(const std::string &line)
{
    // Both marks are searched with their leading blank; a + 1 skips the first one, and the count
    // stops before the second.
    size_t a = line.find(" error="), b = line.find(" hex=");
    if (a == std::string::npos) return "(no response)";
    return line.substr(a + 1, b - a - 1);
}

// In expect a varbind reads name/type/value: ".1.1.2/2/12" is type 2 with value 12. The exceptions
// 128, 129 and 130 have an empty value.
struct request_row {
    const char *what;
    const char *request;
    const char *expect;  // error=E index=X vbs=N vb=... as recorded
};

TEST_F(AgentxRequest, AnswersEachRequestAsTheTableSays)
{
    // A scope's end is not part of it. In "getbulk 1 3" the first range is answered once and the
    // second up to three times: from 1.1.2 come 21, 22 and 41, four varbinds in all. With the
    // scope ending at S.1 the walk gives 42, then meets S.1.0 outside and ends there under the
    // found name, whereas a scoped GetNext keeps the name of the request.
    const std::vector<request_row> table = {
        {"Get of an instance", "get " P ".1.1.2", "error=0 index=0 vbs=1 vb=" P ".1.1.2/2/12"},
        {"Get of a column without index: noSuchInstance", "get " P ".1.1",
         "error=0 index=0 vbs=1 vb=" P ".1.1/129/"},
        {"Get inside the module before the first row: noSuchObject", "get " P ".0.5",
         "error=0 index=0 vbs=1 vb=" P ".0.5/128/"},
        {"Get outside every module: noSuchObject", "get 1.3.6.1.4.1.61183.7.100.92.1",
         "error=0 index=0 vbs=1 vb=1.3.6.1.4.1.61183.7.100.92.1/128/"},
        {"Get of a scalar and a missing scalar instance", "get " S ".1.0 " S ".1.1",
         "error=0 index=0 vbs=2 vb=" S ".1.0/66/7 vb=" S ".1.1/129/"},
        {"Get on a no-access row: noAccess at its position, varbinds as they came",
         "get " P ".1.1.1 " P ".1.3.1",
         "error=6 index=2 vbs=2 vb=" P ".1.1.1/2/11 vb=" P ".1.3.1/6/0.0"},
        {"GetNext on the module prefix: first instance", "getnext " P,
         "error=0 index=0 vbs=1 vb=" P ".1.1.1/2/11"},
        {"GetNext over a no-access row", "getnext " P ".1.2.2",
         "error=0 index=0 vbs=1 vb=" P ".1.4.1/2/41"},
        {"GetNext into the next module", "getnext " P ".1.4.2",
         "error=0 index=0 vbs=1 vb=" S ".1.0/66/7"},
        {"GetNext past everything: endOfMibView with the request's name", "getnext " S ".1.0",
         "error=0 index=0 vbs=1 vb=" S ".1.0/130/"},
        {"GetNext with the null end OID: unscoped", "getnext " P ".1.4.2-0.0",
         "error=0 index=0 vbs=1 vb=" S ".1.0/66/7"},
        {"GetNext scoped to the next module's prefix: endOfMibView", "getnext " P ".1.4.2-" S,
         "error=0 index=0 vbs=1 vb=" P ".1.4.2/130/"},
        {"GetNext scoped at the next column", "getnext " P ".1.1.2-" P ".1.2",
         "error=0 index=0 vbs=1 vb=" P ".1.1.2/130/"},
        {"GetBulk non_repeaters 1, max_repetitions 3 over two ranges",
         "getbulk 1 3 " P ".1.1.1 " P ".1.1.2",
         "error=0 index=0 vbs=4 vb=" P ".1.1.2/2/12 vb=" P ".1.2.1/2/21 vb=" P ".1.2.2/2/22 vb=" P
         ".1.4.1/2/41"},
        {"GetBulk repetitions end at the scope with the found name",
         "getbulk 1 3 " P ".1.1.1 " P ".1.4.1-" S ".1",
         "error=0 index=0 vbs=3 vb=" P ".1.1.2/2/12 vb=" P ".1.4.2/2/42 vb=" S ".1.0/130/"},
        {"GetBulk repetitions end at the end of the MIB view", "getbulk 0 5 " S,
         "error=0 index=0 vbs=2 vb=" S ".1.0/66/7 vb=" S ".1.0/130/"},
        {"GetBulk max_repetitions 0: every range once", "getbulk 0 0 " P " " S,
         "error=0 index=0 vbs=2 vb=" P ".1.1.1/2/11 vb=" S ".1.0/66/7"},
    };
    // One connection serves all rows, as reading changes nothing in the modules.
    rig r;
    ASSERT_TRUE(r.operational());
    // Then again with every debug switch on: the same answers, every debug line written.
    for (uint32_t debug : {0u, uint32_t(AGENTX_DEBUG_ALL)}) {
        r.g->agentx_debug = debug;
        for (const request_row &t : table) {
            SCOPED_TRACE(t.what);
            std::string id = r.send(t.request);
            EXPECT_EQ(answer(r.response(id)), t.expect) << t.request;
        }
    }
}

// A set phase: the command, then the expected answer ("" for none).
struct phase {
    const char *cmd;
    const char *expect;
};
// writes counts calls of test_write, not varbinds: a set refused for access or for a missing row
// gives 0.
struct set_row {
    const char *what;
    int write_status;
    std::vector<phase> phases;
    size_t writes;
    bool record_left;  // the set-transaction record still holds the varbinds
};

TEST_F(AgentxRequest, SetPhasesAsTheTableSays)
{
    // TestSet is answered 0 throughout; refusals come at CommitSet, with the varbind's position as
    // index. Varbinds are written in order up to the first failure, so in the read-only row the
    // first one has been written once when the second gives readOnly. UndoSet and CleanupSet clear
    // the record; rows that end without one leave it, and the next row's TestSet replaces it.
    const std::vector<set_row> table = {
        {"Test, Commit, Cleanup of a writable instance",
         0,
         {{"testset " P ".1.2.1/i/99", "error=0 index=0 vbs=0"},
          {"commitset", "error=0 index=0 vbs=0"},
          {"cleanupset", ""}},
         1,
         false},
        {"read-only column: TestSet answered 0, readOnly at CommitSet, Cleanup unanswered",
         0,
         {{"testset " P ".1.2.1/i/1 " P ".1.1.1/i/5", "error=0 index=0 vbs=0"},
          {"commitset", "error=4 index=2 vbs=0"},
          {"cleanupset", ""}},
         1,
         false},
        {"the write function's status becomes res.error at its position",
         10,
         {{"testset " P ".1.2.2/x/0102", "error=0 index=0 vbs=0"},
          {"commitset", "error=10 index=1 vbs=0"}},
         1,
         true},
        {"a row without write function: noAccess",
         0,
         {{"testset " P ".1.4.1/i/1", "error=0 index=0 vbs=0"},
          {"commitset", "error=6 index=1 vbs=0"}},
         0,
         true},
        {"a no-access row: noAccess",
         0,
         {{"testset " P ".1.3.1/i/1", "error=0 index=0 vbs=0"},
          {"commitset", "error=6 index=1 vbs=0"}},
         0,
         true},
        {"no row: noSuchName, before the first row and after the last",
         0,
         {{"testset " P ".1.9.1/i/1", "error=0 index=0 vbs=0"},
          {"commitset", "error=2 index=1 vbs=0"},
          {"undoset", "error=0 index=0 vbs=0"},
          {"testset " P ".0.1/i/1", "error=0 index=0 vbs=0"},
          {"commitset", "error=2 index=1 vbs=0"}},
         0,
         true},
        {"UndoSet after CommitSet: answered, record cleared, nothing undone",
         0,
         {{"testset " P ".1.2.1/i/3", "error=0 index=0 vbs=0"},
          {"commitset", "error=0 index=0 vbs=0"},
          {"undoset", "error=0 index=0 vbs=0"}},
         1,
         false},
        {"CleanupSet after TestSet alone: unanswered, record cleared",
         0,
         {{"testset " P ".1.2.1/i/3", "error=0 index=0 vbs=0"}, {"cleanupset", ""}},
         0,
         false},
        {"CommitSet of another transaction and a second CommitSet: unanswered",
         0,
         {{"testset " P ".1.2.1/i/3", "error=0 index=0 vbs=0"},
          {"commitset trans=999", ""},
          {"commitset", "error=0 index=0 vbs=0"},
          {"commitset", ""}},
         1,
         true},
    };
    rig r;
    ASSERT_TRUE(r.operational());
    for (const set_row &t : table) {
        SCOPED_TRACE(t.what);
        writes.clear();
        // Set again for each row, since the status of the row before would otherwise still apply.
        write_status = t.write_status;
        for (const phase &p : t.phases) {
            std::string id = r.send(p.cmd);
            // An empty expectation is tested by the marker Get, which avoids waiting out the
            // deadline for an answer that is not to come.
            if (*p.expect == 0)
                EXPECT_TRUE(r.unanswered(id)) << p.cmd;
            else
                EXPECT_EQ(answer(r.response(id)), p.expect) << p.cmd;
        }
        EXPECT_EQ(writes.size(), t.writes);
        EXPECT_EQ(r.g->agentx_set.saved != nullptr, t.record_left);
    }
    // The first row's write saw the TestSet's value, type and instance suffix.
    writes.clear();
    // The loop cleared the log for each row, so the set is repeated here on its own.
    r.send("testset " P ".1.2.1/i/99");
    r.response(r.send("commitset"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 99u);
    EXPECT_EQ(writes[0].type, AGENTX_TYPE_INTEGER);
    // The write function gets the name below the module prefix: P.1.2.1 arrives as 1.2.1.
    EXPECT_EQ(writes[0].name, (std::vector<uint32_t>{1, 2, 1}));
}

// A write that ends later holds the CommitSet's answer: Gets are answered meanwhile, set PDUs
// wait behind it in order, the next varbind is written once the first ended well, and the
// answer carries the status of the write that ended it.
TEST_F(AgentxRequest, ADeferredWriteHoldsTheCommitSetAnswerAndTheSetsBehindIt)
{
    rig r;
    ASSERT_TRUE(r.operational());
    // From here each write keeps its ticket open until the test finishes it.
    defer_writes = 1;
    EXPECT_EQ(answer(r.response(r.send("testset " P ".1.2.1/i/5 " P ".1.2.2/i/6"))),
              "error=0 index=0 vbs=0");
    std::string commit = r.send("commitset");
    EXPECT_TRUE(r.unanswered(commit));
    ASSERT_NE(deferred_ticket, 0u);
    // The second varbind has not been written: it waits for the outcome of the first.
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(agentx_set_deferred_pending(r.g));
    // Another transaction's TestSet, sent while the CommitSet is held; it must be kept and not
    // answered or refused.
    std::string other = r.send("testset " P ".1.2.1/i/7 trans=4242");
    EXPECT_TRUE(r.unanswered(other));

    // Copied because the second write, started inside the next call, puts its own ticket into
    // deferred_ticket.
    uint32_t first = deferred_ticket;
    agentx_set_deferred_finish(r.g, first, 0);  // the second varbind is written, and defers
    // No pumping lies between, so the second write ran within agentx_set_deferred_finish itself.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].value, 6u);
    EXPECT_NE(deferred_ticket, first);
    EXPECT_TRUE(r.unanswered(commit));
    EXPECT_TRUE(r.unanswered(other));
    // If a used ticket still counted, this would end the second write with status 0 and answer the
    // CommitSet too early.
    agentx_set_deferred_finish(r.g, first, 0);  // spent: ignored
    EXPECT_TRUE(r.unanswered(commit));

    defer_writes = 0;
    // The status given here becomes the answer's error, 10, and the position of the second varbind
    // its index, 2.
    agentx_set_deferred_finish(r.g, deferred_ticket, AGENTX_ERR_WRONG_VALUE);
    EXPECT_EQ(answer(r.response(commit)), "error=10 index=2 vbs=0");
    EXPECT_EQ(answer(r.response(other)), "error=0 index=0 vbs=0");
    // The waiting TestSet may go on just after the CommitSet's answer is out, so its line in the
    // record must come later.
    EXPECT_LT(r.response_line(commit), r.response_line(other));
    EXPECT_FALSE(agentx_set_deferred_pending(r.g));

    // Ended before the write function returned: answered at once.
    defer_writes = 2;
    // Handed over with the ticket by test_write in mode 2, and answered as error 8.
    write_status = AGENTX_ERR_WRONG_LENGTH;
    r.send("testset " P ".1.2.1/i/8");
    EXPECT_EQ(answer(r.response(r.send("commitset"))), "error=8 index=1 vbs=0");
    EXPECT_FALSE(agentx_set_deferred_pending(r.g));
}

// Bytes written out from the field tables, little-endian: header {version 1, type, flags,
// reserved, sessionID, transactionID, packetID, payload length}.
TEST_F(AgentxRequest, GoldenGetAndResponseBytes)
{
    // The packets go out through "raw", byte for byte, so the session id e9030000 has to be the
    // one the master gave, 1001.
    rig r;
    ASSERT_TRUE(r.operational());
    std::string get = agentx_test::unhex(
        "01 05 00 00  e9030000 07000000 39300000 1c000000"  // Get, sess 1001, trans 7, id 12345
        "05 04 00 00  ffee0000 07000000 64000000 5b000000 01000000"  // 1.3.6.1.4.61183.7.100.91.1
        "00 00 00 00");                                              // end: the null OID
    // Outside every module (they are under 1.3.6.1.4.1): noSuchObject.
    r.sim.ok("raw " + agentx_test::hex(get));
    // The sent bytes carry the packet id themselves: 39300000 is 0x3039, which is 12345.
    std::string l = r.response("12345");
    std::string want =
        "01 12 00 00  e9030000 07000000 39300000 24000000"  // Response, the request's ids
        "00000000 0000 0000"                                // sysUpTime 0, error 0, index 0
        "8000 0000  05 04 00 00  ffee0000 07000000 64000000 5b000000 01000000";  // noSuchObject
    // The 5 skips " hex=". Both sides end up as plain hex, without the blanks used above to group
    // the fields.
    EXPECT_EQ(l.substr(l.find(" hex=") + 5), agentx_test::hex(agentx_test::unhex(want)));

    // Flag 10 marks network order. The payload of 0x24 is 36: 4 for the two counts, 28 for the
    // start OID and 4 for the null end.
    std::string bulk = agentx_test::unhex(
        "01 07 10 00  000003e9 00000009 0000303b 00000024"  // GetBulk, big-endian, id 12347
        "0000 0001"                                         // non_repeaters 0, max_repetitions 1
        "06 04 00 00  00000001 0000eeff 00000007 00000064 0000005b 00000001"  // S.1
        "00 00 00 00");
    r.sim.ok("raw " + agentx_test::hex(bulk));
    l = r.response("12347");
    // The answer keeps the byte order of the request, flag included. Its payload is 8 + 4 + 28 + 4
    // for the OID header and value parts together, 48 or 0x30: 8 fixed bytes, 4 for the type, 32 -
    // 4 + 4 for name and value.
    want =
        "01 12 10 00  000003e9 00000009 0000303b 00000030"
        "00000000 0000 0000"
        "0042 0000  07 04 00 00  00000001 0000eeff 00000007 00000064 0000005b 00000001 00000000"
        "00000007";  // Gauge32 S.1.0 = 7
    EXPECT_EQ(l.substr(l.find(" hex=") + 5), agentx_test::hex(agentx_test::unhex(want)));
}

TEST_F(AgentxRequest, NotifyGoesOutWhileConnectedAndIsDroppedWithout)
{
    // The notification number is appended to this prefix: 3 gives 1.3.6.1.4.1.61183.7.100.0.3 as
    // the value of the trap OID varbind.
    const uint32_t prefix[10] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 0};
    uint32_t v = 42;
    agentx_notify_var var{};
    const uint32_t oid[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 90, 1, 1, 1};
    var.oid_len = 13;
    std::memcpy(var.oid, oid, sizeof oid);
    var.type = AGENTX_TYPE_INTEGER;
    var.value_len = 4;
    var.value = &v;
    // Not connected yet, which the first notification below depends on.
    rig r;
    // No socket: dropped, nothing sent.
    agentx_send_notify(r.g, prefix, 3, &var, 1, 12);
    // Opening (the master answers nothing yet): sent.
    r.sim.ok("silent");
    agentx_schedule_event(r.g, AGENTX_EVENT_CONNECT, 0);
    // Waits until the master has recorded the Open (type 1). As it stays silent, the agent is then
    // held in the opening state.
    ASSERT_TRUE(r.pump([&] { return !r.line_with("pdu conn=1 type=1 ").empty(); }));
    // Kept to show that the notification does not take the Open's place as the request being
    // waited for; otherwise the Open's answer would no longer be recognised.
    uint32_t open_id = r.g->agentx_pending.packet_id;
    agentx_send_notify(r.g, prefix, 3, &var, 1, 12);
    ASSERT_TRUE(r.pump([&] { return !r.line_with("type=12 ").empty(); }));
    std::string l = r.line_with("type=12 ");
    // The uptime argument 12 appears as 1200 TimeTicks, hundredths of a second. The order is
    // sysUpTime, trap OID, then the caller's variables.
    EXPECT_NE(l.find("vbs=3 vb=1.3.6.1.2.1.1.3.0/67/1200 vb=1.3.6.1.6.3.1.1.4.1.0/6/"
                     "1.3.6.1.4.1.61183.7.100.0.3 vb=1.3.6.1.4.1.61183.7.100.90.1.1.1/2/42 "),
              std::string::npos)
        << l;
    EXPECT_EQ(r.g->agentx_pending.packet_id, open_id) << "a Notify waits for no response";
    // Uptime 0: no sysUpTime.0.
    agentx_send_notify(r.g, prefix, 4, nullptr, 0, 0);
    // With no uptime and no variables the trap OID is the one varbind left, hence vbs=1.
    ASSERT_TRUE(r.pump([&] { return !r.line_with("vbs=1 vb=1.3.6.1.6.3.1.1.4.1.0").empty(); }));
}

}  // namespace
