// The connection: the Service Request on connect and after a reconnect, the receive path's
// framing limits and VR filter, message ids, and the synchronous requests with their replay.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "tests/ifmd/ifmd_fixture.h"

using namespace ifmd_test;

namespace {

// A counting decoder, to see which messages reach their decoder.
int decoded_count = 0;
int counting_decoder(uint8_t **, uint16_t *, ifmd_msg_header *, ifmd_conn *, ifmd_callback_fn)
{
    decoded_count++;
    return 0;
}

bytes reply_body(uint32_t client_id)
{
    bytes b = hex("0001 0000 0000002e");
    put32(b, client_id);
    return cat({b, hex("00c00201 00")});
}

}  // namespace

using IfmdClient = IfmdTest;

// The interface daemon in a thread: serves the socket under the scratch root, answers each
// Service Request with a reply and keeps what it received.
class FakeServer {
public:
    explicit FakeServer(const std::string &path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0;
    }
    ~FakeServer()
    {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }

    // Serves `sessions` connections: read the request, reply with client id 5 + n, then close
    // every session but the last.
    void run(int sessions)
    {
        thread_ = std::thread([this, sessions] {
            for (int n = 0; n < sessions; n++) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                bytes req = read_frame(c);
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    requests_.push_back(req);
                }
                write_all(
                    c, frame(IFMD_MSG_SERVICE_REPLY, reply_body(5 + static_cast<uint32_t>(n)), 1));
                if (n + 1 < sessions) {
                    close(c);
                } else {
                    last_ = c;
                }
            }
        });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_.size();
    }
    bytes request(size_t i)
    {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_.at(i);
    }
    void finish()
    {
        if (thread_.joinable()) thread_.join();
        if (last_ >= 0) close(last_);
        last_ = -1;
    }

private:
    int fd_ = -1;
    int last_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex mu_;
    std::vector<bytes> requests_;
};

TEST_F(IfmdClient, ServiceRequestOnConnectAndAsANewClientAfterReconnect)
{
    for (uint32_t id : {9u, 22u, 23u, 0u}) ifmd_client_service_set(client, id);
    ifmd_client_service_set(client, 9);  // twice: still one connection
    // The reply handler stores the client id, as mcdbd's does.
    client->handlers[IFMD_MSG_SERVICE_REPLY] = [](ifmd_msg_header *, ifmd_conn *c, void *msg) {
        c->service.client_id = static_cast<ifmd_service *>(msg)->client_id;
        return 0;
    };
    FakeServer server(real("/tmp/.ifmdserv"));
    ASSERT_TRUE(server.ok());
    server.run(2);

    ASSERT_LT(0, ifmd_client_start(client));
    ASSERT_EQ(1u, server.count());
    EXPECT_EQ(to_hex(hex("00000000 00000000 0000 0021 00000001 "
                         "0001 0000 0000002e 00000000 00c00201 00")),
              to_hex(server.request(0)));
    EXPECT_EQ(1u, conn()->ready);
    EXPECT_EQ(5u, conn()->service.client_id);

    // The server closes: the client id goes, and 5 seconds later the next request asks as a
    // new client with the next message id.
    EXPECT_TRUE(run_until([&] { return server.count() == 2; }));
    EXPECT_EQ(5, link_test::elapsed());
    EXPECT_EQ(to_hex(hex("00000000 00000000 0000 0021 00000002 "
                         "0001 0000 0000002e 00000000 00c00201 00")),
              to_hex(server.request(1)));
    EXPECT_EQ(6u, conn()->service.client_id);
    server.finish();
}

TEST_F(IfmdClient, ConnectFailureRetriesEveryFiveSeconds)
{
    ifmd_client_service_set(client, 0);
    EXPECT_EQ(-1, ifmd_client_start(client));
    ASSERT_NE(nullptr, client->t_reconnect);
    FakeServer server(real("/tmp/.ifmdserv"));
    ASSERT_TRUE(server.ok());
    server.run(1);
    EXPECT_TRUE(run_until([&] { return conn()->ready == 1; }));
    EXPECT_EQ(5, link_test::elapsed());
    EXPECT_EQ(nullptr, client->t_reconnect);
    server.finish();
}

TEST_F(IfmdClient, FramingLimitsAndTheVrFilter)
{
    pair();
    client->decoders[IFMD_MSG_VLAN_ADD_RANGE] = counting_decoder;
    client->decoders[IFMD_MSG_VLAN_DELETE_RANGE] = counting_decoder;
    decoded_count = 0;
    // No handler: 328 is not decoded, 329 is.
    EXPECT_EQ(20, deliver(frame(IFMD_MSG_VLAN_ADD_RANGE, hex("00000000"))));
    EXPECT_EQ(0, decoded_count);
    EXPECT_EQ(20, deliver(frame(IFMD_MSG_VLAN_DELETE_RANGE, hex("00000000"))));
    EXPECT_EQ(1, decoded_count);

    // A VR nobody knows: not decoded, the hook hears of it.
    client->unknown_vr_hook = [](ifmd_msg_header *h, ifmd_conn *, void *msg) {
        EXPECT_EQ(nullptr, msg);
        events.push_back("unknown:" + std::to_string(h->vr_id));
        return 0;
    };
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(3, "ge1"), 1, 9));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "ge1"));
    EXPECT_EQ(std::vector<std::string>{"unknown:9"}, events);

    // A bodiless message is consumed, 4,096 bytes is one whole message, and lengths the
    // buffer cannot frame reset the link (the last, since its body stays unread).
    EXPECT_EQ(0, deliver(frame(IFMD_MSG_LINK_ADD, {})));
    EXPECT_EQ(4096, deliver(frame(IFMD_MSG_VLAN_PORT_BULK_ADD, bytes(4080, 0))));
    EXPECT_EQ(-1, deliver(hex("00000000 00000000 0005 000f 00000001")));
    EXPECT_EQ(-1, deliver(frame(IFMD_MSG_LINK_ADD, bytes(4081, 0))));
}

TEST_F(IfmdClient, MessageIdsSkipZero)
{
    pair();
    conn()->msg_id = 0xFFFFFFFE;
    uint32_t id = 0;
    ASSERT_EQ(0, ifmd_client_send(conn(), 0, 0, IFMD_MSG_DHCP_CLIENT_RESET, 0, &id));
    EXPECT_EQ(0xFFFFFFFFu, id);
    ASSERT_EQ(0, ifmd_client_send(conn(), 0, 0, IFMD_MSG_DHCP_CLIENT_RESET, 0, &id));
    EXPECT_EQ(1u, id);
    EXPECT_EQ(-1, ifmd_client_send(conn(), 0, 0, 1, IFMD_MSG_BODY_MAX + 1, &id));
}

TEST_F(IfmdClient, SynchronousRequestReplaysWhatArrivedMeanwhileInOrder)
{
    pair();
    g->if_add_hook = [](interface *ifp) { return note_if("new", ifp); };
    conn()->msg_id = 10;  // the request goes out as message 11
    bytes name(64, 0);
    std::memcpy(name.data(), "sw-1", 4);
    write_all(peer, cat({frame(IFMD_MSG_LINK_ADD, link_body(21, "ge21"), 100),
                         frame(IFMD_MSG_DEVICE_NAME, bytes(64, 'x'), 7),  // another id: queued
                         frame(IFMD_MSG_LINK_ADD, link_body(23, "ge23"), 101, 9),  // unknown VR
                         frame(IFMD_MSG_LINK_ADD, link_body(22, "ge22"), 102),
                         frame(IFMD_MSG_DEVICE_NAME, name, 11)}));
    uint8_t out[IFMD_DEVICE_NAME_SIZE];
    ASSERT_LE(0, ifmd_client_request_device_name(conn(), out));
    EXPECT_STREQ("sw-1", reinterpret_cast<char *>(out));
    EXPECT_EQ(to_hex(frame(IFMD_MSG_DEVICE_NAME, bytes(64, 0), 11)), to_hex(read_frame(peer)));
    EXPECT_EQ(4u, conn()->pending->count);
    EXPECT_TRUE(events.empty());
    // Each queued message holds its own body, not room for the largest.
    for (list_node *n = conn()->pending->head; n; n = n->next)
        EXPECT_LT(malloc_usable_size(n->data), sizeof(ifmd_pending_msg) / 4);

    // One message per scheduler pass, oldest first; the unknown VR is not filtered here.
    ASSERT_TRUE(step());
    EXPECT_EQ(std::vector<std::string>{"new:ge21"}, events);
    EXPECT_TRUE(
        run_until([&] { return conn()->pending->count == 0 && g->t_ifmd_pending == nullptr; }));
    EXPECT_EQ((std::vector<std::string>{"new:ge21", "new:ge23", "new:ge22"}), events);
}

TEST_F(IfmdClient, SynchronousRequestEndsInResetOnABodilessMessage)
{
    pair();
    write_all(peer, cat({frame(IFMD_MSG_LINK_ADD, link_body(21, "ge21"), 100),
                         frame(IFMD_MSG_LINK_ADD, {})}));
    uint8_t out[IFMD_DEVICE_NAME_SIZE] = {1};
    EXPECT_EQ(-1, ifmd_client_request_device_name(conn(), out));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0u, conn()->ready);
    EXPECT_EQ(0u, conn()->pending->count);
    EXPECT_NE(nullptr, client->t_reconnect);
    EXPECT_EQ(-1, conn()->mc->fd);
}

TEST_F(IfmdClient, Dot1xModeRequest)
{
    pair();
    write_all(peer, frame(IFMD_MSG_DOT1X_MODE, hex("01 01"), 1));
    uint8_t mode[2] = {1, 0};
    ASSERT_LE(0, ifmd_client_request_dot1x_mode(conn(), mode));
    EXPECT_EQ(to_hex(frame(IFMD_MSG_DOT1X_MODE, hex("0100"), 1)), to_hex(read_frame(peer)));
    EXPECT_EQ(1, mode[1]);  // ports still use 802.1X
    conn()->ready = 0;
    EXPECT_EQ(RESULT_ERROR, ifmd_client_request_dot1x_mode(conn(), mode));
    uint8_t out[IFMD_DEVICE_NAME_SIZE] = {9};
    EXPECT_EQ(0, ifmd_client_request_device_name(conn(), out));
    EXPECT_EQ(9, out[0]);
}

namespace {

int64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// A server that never answers 395: the request fails after the bound, the link is reset (and
// reconnects 5 seconds later), and what arrived meanwhile is still replayed in order.
TEST_F(IfmdClient, SynchronousRequestTimesOutResetsAndStillReplays)
{
    pair();
    g->if_add_hook = [](interface *ifp) { return note_if("new", ifp); };
    bytes half = frame(IFMD_MSG_LINK_ADD, link_body(23, "ge23"), 102);
    half.resize(20);
    write_all(peer, cat({frame(IFMD_MSG_LINK_ADD, link_body(21, "ge21"), 100),
                         frame(IFMD_MSG_LINK_ADD, link_body(22, "ge22"), 101), half}));
    uint8_t out[IFMD_DEVICE_NAME_SIZE] = {7};
    int64_t t0 = mono_ms();
    EXPECT_EQ(-1, ifmd_client_request_device_name(conn(), out));
    EXPECT_GE(mono_ms() - t0, MSG_SYNC_WAIT_MS - 10);
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(-1, conn()->mc->fd);
    EXPECT_EQ(0u, conn()->ready);
    EXPECT_NE(nullptr, client->t_reconnect);
    EXPECT_EQ(2u, conn()->pending->count);
    EXPECT_TRUE(
        run_until([&] { return conn()->pending->count == 0 && g->t_ifmd_pending == nullptr; }));
    EXPECT_EQ((std::vector<std::string>{"new:ge21", "new:ge22"}), events);

    // Without a link the next request fails at once, and the device name stays empty: nothing
    // reconnects for it, the link waits for its timer.
    char name[IFMD_DEVICE_NAME_SIZE] = "x";
    ifmd_get_device_name(name, vr_lookup_by_id(g, 0));
    EXPECT_STREQ("", name);
    EXPECT_EQ(RESULT_ERROR, ifmd_client_request_dot1x_mode(conn(), out));
    EXPECT_EQ(-1, conn()->mc->fd);
    EXPECT_NE(nullptr, client->t_reconnect);
}

// A server that takes the Service Request and never answers: the connect gives up after the
// bound and the reconnect timer tries again.
TEST_F(IfmdClient, UnansweredServiceRequestResetsTheLink)
{
    ifmd_client_service_set(client, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", real("/tmp/.ifmdserv").c_str());
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, listen(l, 4));
    EXPECT_EQ(-1, ifmd_client_start(client));
    EXPECT_EQ(0u, conn()->ready);
    EXPECT_NE(nullptr, client->t_reconnect);
    int c = accept(l, nullptr, nullptr);
    ASSERT_GE(c, 0);
    EXPECT_EQ(IFMD_MSG_SERVICE_REQUEST, read_frame(c).at(9));
    close(c);
    close(l);
}
