// Host commands in a configuration session: the reply the configuration daemon gets for a
// command line, an unknown command and a refused host name.
#include <sys/stat.h>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/vr_host.h"
#include "lib/log/log.h"
#include "tests/support/cfgm_fixture.h"

// This program's configuration-session daemon carries only the library's commands.
void CfgmLine::install_commands(cli_tree *) {}

namespace {

using cfgm_test::reply;
using cfgm_test::request;

class HostSession : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        saved = zlog_log_server;
        zlog_log_server = {nullptr, nullptr, nullptr};
        mkdir(real("/etc").c_str(), 0755);
        ASSERT_NE(zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0),
                  nullptr);
        g->log_daemon->flags &= static_cast<uint8_t>(~ZLOG_DEST_SYSLOG);
        show_server_install_host_commands(g);
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
    }
    void TearDown() override
    {
        CfgmLine::TearDown();
        zlog_log_server = saved;
    }
    reply config(const std::string &text)
    {
        request r;
        r.mode = CONFIG_MODE;
        r.text = text;
        return exchange(r);
    }
    zlog_log_server_ops saved{};
};

TEST_F(HostSession, Replies)
{
    reply ok = config("hostname sw1");
    EXPECT_EQ(ok.h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_STREQ(vr_lookup_by_id(g, 0)->host->name, "sw1");

    reply unknown = config("hostnmae sw1");
    EXPECT_EQ(unknown.text, "% No such command\n");

    reply refused = config("hostname " + std::string(65, 'h'));
    EXPECT_EQ(refused.h.cmd, CFGM_REPLY_FAILURE);
    EXPECT_EQ(refused.text, "Hostname text size should not be greater than 64 characters\n");

    reply not_found = config("no hostname other");
    EXPECT_EQ(not_found.h.cmd, CFGM_REPLY_FAILURE);
    EXPECT_EQ(not_found.text, "% Hostname not found.\n");
}

}  // namespace
