// Fixture of the interface-daemon client tests: a daemon's globals in a scratch root with a
// virtual clock, its client with VR 0, and (pair()) a connection over a socket pair whose
// other end plays the interface daemon.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/support/link_fixture.h"

class IfmdTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);
        g->module_id = 46;
        client = ifmd_client_create(g);
        ASSERT_NE(nullptr, vr_get_or_create(g, 0));
        events.clear();
    }
    void TearDown() override
    {
        ifmd_client_free(client);
        if (peer >= 0) close(peer);
        LinkTest::TearDown();
    }

    // A ready connection as after the Service Reply, its other end in peer.
    void pair()
    {
        ifmd_client_service_set(client, 0);
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        conn()->mc->fd = sv[0];
        conn()->ready = 1;
        peer = sv[1];
    }
    ifmd_conn *conn() { return client->conn; }

    // Writes the frame from the peer and runs the read callback once.
    int deliver(const ifmd_test::bytes &frame)
    {
        EXPECT_TRUE(ifmd_test::write_all(peer, frame));
        return ifmd_client_read(conn()->mc, nullptr, conn()->mc->fd);
    }
    // True when the peer has nothing to read.
    bool peer_idle()
    {
        uint8_t b;
        return recv(peer, &b, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
    }

    // The interface stored under ifindex in an ifindex table, or NULL.
    static interface *table_get(route_table *t, uint32_t ifindex)
    {
        prefix p;
        if_index_prefix(ifindex, &p);
        route_node *n = route_node_lookup(t->top, &p);
        if (n == nullptr) return nullptr;
        auto *ifp = static_cast<interface *>(n->info);
        route_unlock_node(n);
        return ifp;
    }

    // Hooks record "<what>:<name>" in events.
    static inline std::vector<std::string> events;
    static int note_if(const char *what, interface *ifp)
    {
        events.push_back(std::string(what) + ":" + ifp->name);
        return 0;
    }
    static int note_vr(const char *what, vr *v)
    {
        events.push_back(std::string(what) + ":" + (v->name ? v->name : "") + "@" +
                         std::to_string(v->id));
        return 0;
    }

    ifmd_client *client = nullptr;
    int peer = -1;
};

namespace ifmd_test {

// A link body: ifindex, the name TLV when given, then extra TLVs.
inline bytes link_body(uint32_t ifindex, const char *name = nullptr, const bytes &extra = {})
{
    bytes b;
    put32(b, ifindex);
    bytes names(64, 0);
    if (name != nullptr) std::memcpy(names.data(), name, std::strlen(name));
    return cat({b, name != nullptr ? tlv(0, names) : bytes{}, extra});
}

}  // namespace ifmd_test
