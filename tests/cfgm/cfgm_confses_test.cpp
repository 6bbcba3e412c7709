// Configuration sessions: per-session sub-mode state, the commands refused while another
// session configures an interface, interference on one object, and commands run over an
// interface range.
#include "lib/base/lib_globals.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/host_cmd.h"
#include "tests/support/cfgm_fixture.h"

namespace {

using cfgm_test::reply;
using cfgm_test::request;

class CfgmConfses : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
    }
    reply run(uint32_t session, uint16_t mode, const std::string &text, uint32_t vr_id = 0)
    {
        request r;
        r.session_id = session;
        r.mode = mode;
        r.text = text;
        r.vr_id = vr_id;
        return exchange(r);
    }
    interface *ifp(const char *name) { return if_lookup_by_name(&g->ifm, name); }
    void make_interfaces(std::initializer_list<const char *> names)
    {
        for (const char *n : names) if_get_by_name(&g->ifm, n);
    }
};

TEST_F(CfgmConfses, SubModeStateLivesWhileTheSessionIsInsideIt)
{
    EXPECT_EQ(run(5, CONFIG_MODE, "interface ge1").h.cmd, CFGM_REPLY_SUCCESS);
    ASSERT_EQ(state_count(), 1u);
    reply rep = run(5, CLI_MODE_INTERFACE, "shutdown");
    EXPECT_EQ(rep.text, "done ge1\n");  // the interface came from the session's state
    EXPECT_EQ(state_count(), 1u);

    // Another session without state has no interface.
    EXPECT_EQ(run(6, CLI_MODE_INTERFACE, "shutdown").text, "done ?\n");
    EXPECT_EQ(state_count(), 1u);

    // Leaving the sub-mode clears the object: the state goes.
    EXPECT_EQ(run(5, CLI_MODE_INTERFACE, "exit").h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(state_count(), 0u);

    // End of session drops a state too.
    run(5, CONFIG_MODE, "interface ge2");
    request end;
    end.cmd = CFGM_LINE_CMD_END_SESSION;
    end.session_id = 5;
    send(end);
    EXPECT_EQ(state_count(), 0u);
}

// One line's context serves every shell session, so the configuration lock is its session's: no
// other session's "end" releases it, the session's end does (whatever mode it was in), and so
// does the line going down, which ends every session on it.
TEST_F(CfgmConfses, TheConfigurationLockGoesWithItsSession)
{
    host_commands_install(g);
    cli_tree_sort(g->ctree);
    cli_config_owner_release_hook = vr_host_config_owner_release;
    const std::string locked = "VTY configuration is locked by other VTY\n";
    request end;
    end.cmd = CFGM_LINE_CMD_END_SESSION;

    ASSERT_EQ(run(5, EXEC_MODE, "configure terminal").h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(run(6, EXEC_MODE, "configure terminal").text, locked);
    EXPECT_EQ(run(6, CONFIG_MODE, "end").h.cmd, CFGM_REPLY_SUCCESS);
    end.session_id = 6;
    send(end);
    EXPECT_EQ(run(7, EXEC_MODE, "configure terminal").text, locked);

    // Session 5 goes away in configuration mode: session 7 may configure now.
    end.session_id = 5;
    send(end);
    EXPECT_FALSE(peer_has_data(peer)) << "an end of session gets no reply";
    ASSERT_EQ(run(7, EXEC_MODE, "configure terminal").h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(run(8, EXEC_MODE, "configure terminal").text, locked);

    // The line goes down with session 7 in configuration mode.
    msg_client_reset(line->client);
    EXPECT_EQ(vr_host_get(vr_lookup_by_id(g, 0))->lock_owner, nullptr);
    cli_config_owner_release_hook = nullptr;
}

// The request's session id is the operator shell's pid; 0 (the start-up configuration) is none,
// and the line carries no user id.
TEST_F(CfgmConfses, ContextCarriesTheShellPidOfTheRequest)
{
    EXPECT_EQ(run(4321, EXEC_MODE, "show shell").text, "pid 4321 user (none)\n");
    EXPECT_EQ(run(0, EXEC_MODE, "show shell").text, "pid 0 user (none)\n");
}

TEST_F(CfgmConfses, RefusedPrefixesWhileAnotherSessionConfiguresAnInterface)
{
    ASSERT_NE(vr_get_or_create(g, 1), nullptr);
    const std::string prohibited =
        "%Error. Command is prohibited when other users are in interface configuration mode\n";

    // Nobody else inside a sub-mode: it runs.
    EXPECT_EQ(run(2, CONFIG_MODE, "no vlan 10").text, "vlan 10 gone\n");

    run(1, CONFIG_MODE, "interface ge1");
    reply rep = run(2, CONFIG_MODE, "no vlan 10");
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_FAILURE);
    EXPECT_EQ(rep.text, prohibited);
    // Abbreviated, the matched command is still "no vlan ...".
    EXPECT_EQ(run(2, CONFIG_MODE, "n vl 10").text, prohibited);
    // In another VR, or from the session in the sub-mode itself, it runs.
    EXPECT_EQ(run(2, CONFIG_MODE, "no vlan 10", 1).text, "vlan 10 gone\n");
    EXPECT_EQ(run(1, CONFIG_MODE, "no vlan 10").text, "vlan 10 gone\n");
    // Other commands are not refused.
    EXPECT_EQ(run(2, CONFIG_MODE, "ret 0").h.cmd, CFGM_REPLY_SUCCESS);
}

TEST_F(CfgmConfses, SecondSessionOnTheSameObjectOutsideInterfaceModeInterferes)
{
    EXPECT_EQ(run(11, CONFIG_MODE, "database").h.cmd, CFGM_REPLY_SUCCESS);
    reply rep = run(12, CONFIG_MODE, "database");
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_FAILURE);
    EXPECT_EQ(rep.text, "% Interfering with CFGMSH session - pid:11\n");
    EXPECT_EQ(state_count(), 1u);

    // Two sessions on one interface (mode 16) may both be there.
    run(13, CONFIG_MODE, "interface ge1");
    EXPECT_EQ(run(14, CONFIG_MODE, "interface ge1").h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(state_count(), 3u);
}

TEST_F(CfgmConfses, DeletedModeObjectIsForgottenByEverySession)
{
    ASSERT_EQ(run(11, CONFIG_MODE, "database").h.cmd, CFGM_REPLY_SUCCESS);
    // The daemon frees the object: no session state keeps pointing at it.
    cfgm_confses_obj_deleted(g, &cfgm_test::database_object);
    EXPECT_EQ(run(12, CONFIG_MODE, "database").h.cmd, CFGM_REPLY_SUCCESS);
    cfgm_confses_obj_deleted(nullptr, &cfgm_test::database_object);  // no line: nothing
}

TEST_F(CfgmConfses, CommandRunsOncePerInterfaceOfTheRange)
{
    reply rep = run(3, CONFIG_MODE, "interface-range ge1-3,ge7");
    ASSERT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS) << rep.text;
    rep = run(3, CLI_MODE_INTERFACE, "shutdown");
    EXPECT_EQ(cfgm_test::ran, (std::vector<std::string>{"ge1", "ge2", "ge3", "ge7"}));
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(rep.text, "done ge7\n");  // the last print
    EXPECT_EQ(state_count(), 1u);

    // "exit" leaves the range at once, even though it runs in range mode.
    cfgm_test::ran.clear();
    EXPECT_EQ(run(3, CLI_MODE_INTERFACE, "exit").h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(state_count(), 0u);
    EXPECT_EQ(run(3, CLI_MODE_INTERFACE, "shutdown").text, "done ?\n");
}

TEST_F(CfgmConfses, RangeFailuresNameTheInterface)
{
    const std::string warning =
        "% Warning: IP address of one or more interface removed due to enabling/disabling VRF \n";
    const struct {
        const char *name;
        std::vector<std::string> fail, ip_removed, not_allowed;
        std::vector<std::string> ran;
        const char *text;
    } cases[] = {
        {"failure stops at once",
         {"ge2"},
         {},
         {},
         {"ge1", "ge2"},
         "% Command failed on interface ge2\n% bad port\n"},
        {"not allowed", {}, {}, {"ge1"}, {"ge1"}, "% command not allowed for interface range\n"},
        {"ip removed finishes the entry", {}, {"ge2"}, {}, {"ge1", "ge2", "ge3"}, nullptr},
        {"ip removed then a failure", {"ge3"}, {"ge1"}, {}, {"ge1", "ge2", "ge3"}, nullptr},
        {"vlan interfaces by display name",
         {"vlan0.10"},
         {},
         {},
         {"vlan0.10"},
         "% Command failed on interface vlan10\n% bad port\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make_interfaces({"vlan0.10"});
        const char *range = std::strncmp(c.ran[0].c_str(), "vlan", 4) == 0
                                ? "interface-range vlan0.10-11"
                                : "interface-range ge1-3,po1";
        ASSERT_EQ(run(3, CONFIG_MODE, range).h.cmd, CFGM_REPLY_SUCCESS);
        cfgm_test::ran.clear();
        cfgm_test::fail_on = c.fail;
        cfgm_test::ip_removed_on = c.ip_removed;
        cfgm_test::not_allowed_on = c.not_allowed;
        reply rep = run(3, CLI_MODE_INTERFACE, "shutdown");
        EXPECT_EQ(cfgm_test::ran, c.ran);
        EXPECT_EQ(rep.h.cmd, CFGM_REPLY_FAILURE);
        std::string expect = c.text != nullptr ? c.text : warning;
        if (!c.fail.empty() && !c.ip_removed.empty())
            expect += "% Command failed on interface ge3\n% bad port\n";
        EXPECT_EQ(rep.text, expect);
        run(3, CLI_MODE_INTERFACE, "end");
        EXPECT_EQ(state_count(), 0u);
    }
}

TEST_F(CfgmConfses, RangeStopsAtAnInterfaceThatIsGone)
{
    ASSERT_EQ(run(4, CONFIG_MODE, "interface-range ge1-3").h.cmd, CFGM_REPLY_SUCCESS);
    if_delete(&g->ifm, ifp("ge2"));
    reply rep = run(4, CLI_MODE_INTERFACE, "shutdown");
    EXPECT_EQ(cfgm_test::ran, (std::vector<std::string>{"ge1"}));
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_FAILURE);
    EXPECT_EQ(rep.text, "% Command failed on interface ge2\n% No such interface\n");
}

}  // namespace

namespace {

// A deleted interface leaves the sessions that configure it with no object (ASan would see the
// freed record otherwise); a session on another interface keeps its own.
TEST_F(CfgmConfses, DeletedInterfaceIsDroppedFromTheSessionsHoldingIt)
{
    run(5, CONFIG_MODE, "interface ge1");
    run(7, CONFIG_MODE, "interface ge1");
    run(6, CONFIG_MODE, "interface ge2");
    ASSERT_EQ(state_count(), 3u);
    if_delete(&g->ifm, ifp("ge1"));
    EXPECT_EQ(run(5, CLI_MODE_INTERFACE, "shutdown").text, "done ?\n");
    EXPECT_EQ(run(7, CLI_MODE_INTERFACE, "shutdown").text, "done ?\n");
    EXPECT_EQ(run(6, CLI_MODE_INTERFACE, "shutdown").text, "done ge2\n");
    EXPECT_EQ(state_count(), 1u);
}

// A command that holds the loop is named in the scheduler's slow-callback report by the fixed
// words of its definition, never by what was typed after them; a callback after it reports
// nothing of it.
std::vector<std::string> slow_reports;
void note_slow(lib_globals *, const char *name, const char *activity, unsigned long ms)
{
    slow_reports.push_back(std::string(name) + " " + std::to_string(ms) + " [" + activity + "]");
}

int runs_long(thread *)
{
    cfgm_test::run_clock_ns += 600000000;
    return 0;
}

TEST_F(CfgmConfses, SlowCommandIsReportedByItsFixedWords)
{
    slow_reports.clear();
    thread_set_run_clock(cfgm_test::run_clock);
    thread_set_slow_hook(note_slow);
    cfgm_test::key_set_ns = 700000000;
    reply rep = run(1, CONFIG_MODE, "key set s3cret-Value");
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS);
    cfgm_test::key_set_ns = 0;
    run(1, CONFIG_MODE, "key set other");
    thread_add_event(g, runs_long, 0);
    step();
    thread_set_run_clock(nullptr);
    thread_set_slow_hook(nullptr);
    ASSERT_EQ(slow_reports.size(), 2u);
    EXPECT_EQ(slow_reports[0], "msg_client_read_handler 700 [key set]");
    EXPECT_EQ(slow_reports[1], "runs_long 600 []");
}

}  // namespace
