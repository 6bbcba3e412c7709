// The AgentX fields of the library root record: their values at creation, the teardown that
// closes the socket and cancels the four events, and mcdbd's start-up reset of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"
#include "mcdbd/mcdb_api.h"

namespace {

const uint32_t kPrefix[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};

TEST(AgentxGlobals, CreatedWithoutSocketAndWithAnEmptySortedModuleList)
{
    lib_globals *g = lib_globals_create("test");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->agentx_sock, -1);
    ASSERT_NE(g->agentx_modules, nullptr);
    EXPECT_EQ(g->agentx_modules->count, 0u);
    EXPECT_EQ(g->agentx_modules->cmp, agentx_mib_module_compare);
    EXPECT_EQ(g->agentx_packet_id, 0u);
    EXPECT_EQ(g->agentx_state, AGENTX_STATE_INITIAL);
    EXPECT_EQ(g->agentx_debug, 0u);
    lib_globals_finish(g);
}

TEST(AgentxGlobals, FinishClosesTheSocketAndCancelsTheFourEvents)
{
    lib_globals *g = lib_globals_create("test");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    g->agentx_sock = sv[0];
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT_RETRY, 0);
    agentx_schedule_event(g, AGENTX_EVENT_READ, sv[0]);
    agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
    agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
    EXPECT_NE(g->t_agentx_connect, nullptr);
    EXPECT_NE(g->t_agentx_read, nullptr);
    EXPECT_NE(g->t_agentx_ping, nullptr);
    EXPECT_NE(g->t_agentx_restart, nullptr);
    // A second request of a pending kind adds nothing.
    thread *ping = g->t_agentx_ping;
    agentx_schedule_event(g, AGENTX_EVENT_PING, 0);
    EXPECT_EQ(g->t_agentx_ping, ping);
    agentx_register_mib_module(g, nullptr, 0, kPrefix, 10);
    EXPECT_EQ(lib_globals_finish(g), 0);
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1) << "the AgentX socket stayed open";
    close(sv[1]);
}

TEST(AgentxGlobals, ModulesStaySortedWithEqualPrefixesAfterTheFirst)
{
    lib_globals *g = lib_globals_create("test");
    const uint32_t a[] = {1, 3, 6, 1, 4, 1, 38273}, b[] = {1, 3, 6, 1, 4, 1, 61183};
    list_node *n1 = agentx_register_mib_module(g, nullptr, 0, b, 7);
    list_node *n2 = agentx_register_mib_module(g, nullptr, 0, a, 7);
    list_node *n3 = agentx_register_mib_module(g, nullptr, 0, b, 7);
    ASSERT_TRUE(n1 && n2 && n3);
    EXPECT_EQ(g->agentx_modules->head, n2);
    EXPECT_EQ(n2->next, n1);
    EXPECT_EQ(n1->next, n3);
    auto *m = static_cast<agentx_mib_module *>(n1->data);
    EXPECT_EQ(m->priority, 127);
    EXPECT_EQ(m->session, &g->agentx_sess);
    EXPECT_EQ(m->entry_size, sizeof(agentx_mib_variable));
    lib_globals_finish(g);
}

// The sanitizer's leak check at exit fails this program if the first list is left behind.
TEST(AgentxGlobals, McdbdStartUpResetLeavesOneFreshList)
{
    lib_globals *g = lib_globals_create("mcdbd");
    agentx_register_mib_module(g, nullptr, 0, kPrefix, 10);
    mcdb_agentx_words_init(g);
    EXPECT_EQ(g->agentx_sock, -1);
    ASSERT_NE(g->agentx_modules, nullptr);
    EXPECT_EQ(g->agentx_modules->count, 0u);
    EXPECT_EQ(g->agentx_modules->cmp, agentx_mib_module_compare);
    lib_globals_finish(g);
}

}  // namespace

namespace {

// A master that stops reading never blocks a send: once its socket is full a send fails at
// once, and a PDU that went out only in part restarts the session (the stream lost its framing).
TEST(AgentxGlobals, MasterThatStopsReadingCannotStallASend)
{
    lib_globals *g = lib_globals_create("test");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    g->agentx_sock = sv[0];  // blocking on purpose: the send itself must not wait
    g->agentx_sess.version = 1;
    std::string text(8000, 'x');
    int sent = 0, failed = 0;
    for (int i = 0; i < 200 && failed == 0; i++) {
        agentx_pdu *p = agentx_pdu_new(AGENTX_MSG_NOTIFY, 1, g);
        for (int k = 0; k < 16; k++)  // about 128 KB: more than the socket takes at once
            agentx_add_varbind(g, &p->varbinds, kPrefix, 10, AGENTX_TYPE_OCTET_STRING, text.data(),
                               uint32_t(text.size()));
        if (agentx_send(g, &g->agentx_sess, p, nullptr) != 0)
            sent++;
        else
            failed++;
        agentx_pdu_free(p);
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(g->agentx_sess.lib_errno, AGENTX_LIBERR_BAD_SENDTO);
    EXPECT_NE(g->t_agentx_restart, nullptr) << "a partial PDU must restart the session";
    lib_globals_finish(g);
    close(sv[1]);
}

}  // namespace
