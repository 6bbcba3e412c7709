// mcdbd's message server "/tmp/.mcdb_serv" driven by the simulated client: the Service Reply's
// bytes, client ids that equal protocol ids and come back to a restarted client, refused
// protocol ids and frames whose length is out of bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

class McdbdServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
        ASSERT_TRUE(mcdbdtest::wait_path(root / "var/run/mcdbd.pid"));
        ASSERT_TRUE(client.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_mcdbclient",
                                 {"--root", root.path()}, root / "tmp/.sim_mcdbclient_ctl"));
    }
    void TearDown() override
    {
        client.stop();
        mcdbdtest::stop_cleanly(mcdbd);
        unsetenv("OVRA_SYSROOT");
    }

    scratch_dir root;
    mcdbdtest::daemon_process mcdbd;
    simtest::sim_process client;
};

TEST_F(McdbdServer, ServiceReplyBytesAndClientIdReuse)
{
    client.ok("connect");
    client.ok("register proto=17 client=0 services=3 id=7");
    // Header {VR 0, VRF 0, type 1, length 32, the request's id 7}; body {version 1, reserved 0,
    // protocol 46, client id 17 (the protocol id), grant 0x3}.
    std::string reply = client.wait_line("recv conn=1 ");
    EXPECT_NE(reply.find("type=1 id=7 vr=0 vrf=0 len=32 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("body=00010000"
                         "0000002e"
                         "00000011"
                         "00000003"),
              std::string::npos)
        << reply;

    // A second connection of the same client joins it with id 17.
    client.ok("connect");
    client.ok("register proto=17 client=17 id=1");
    EXPECT_NE(client.wait_line("recv conn=2 type=1 id=1").find("client=17 "), std::string::npos);

    // Both gone: a restarted client asking as new gets its old id back.
    client.ok("close to=1");
    client.ok("close to=2");
    client.ok("connect");
    client.ok("register proto=17 client=0 id=2");
    EXPECT_NE(client.wait_line("recv conn=3 type=1 id=2").find("client=17 "), std::string::npos);
}

TEST_F(McdbdServer, RefusedProtocolAndUnknownTypesGetNoReply)
{
    client.ok("connect");
    client.ok("register proto=96 id=1");  // beyond the protocol range: no reply
    client.ok("send 5 0102030405");       // undefined body: read and dropped
    client.ok("tcn 0 1");                 // no bridge yet: refused quietly
    client.ok("register proto=5 id=2");
    std::string reply = client.wait_line("recv conn=1 ");
    EXPECT_NE(reply.find("type=1 id=2 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("client=5 "), std::string::npos) << reply;
}

TEST_F(McdbdServer, FrameLengthOutOfBoundsClosesTheConnection)
{
    // Length 15 (below the header), 4097 (above the buffer), 16 (a header without a body).
    for (const char *length : {"000f", "1001", "0010"}) {
        SCOPED_TRACE(length);
        std::string out = client.ctl("connect")[0];
        std::string conn = out.substr(out.find('=') + 1);
        client.ok(std::string("raw 00000000000000000000") + length + "00000001");
        EXPECT_NE(client.wait_line("eof conn=" + conn), "");
    }
    // The server still answers new connections.
    client.ok("connect");
    client.ok("register proto=3 id=9");
    EXPECT_NE(client.wait_line("type=1 id=9"), "");
}

}  // namespace
