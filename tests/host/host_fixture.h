// Fixture of the host and logging command tests: a "sysmd" daemon in a scratch system root with
// its log record, the host, logging and configuration commands installed, a recording stand-in
// for the syslog service script, and contexts whose output is captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/cli/show_session.h"
#include "lib/cli/vr_host.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/link_fixture.h"
#include "tests/support/program_loop.h"
#include "tests/support/read_file.h"

namespace host_test {

// One daemon's globals with its commands, daemon log record and VR 0; owns the globals unless
// they were handed in.
class daemon_env {
public:
    daemon_env(lib_globals *given, uint32_t module_id) : g(given)
    {
        if (g == nullptr) {
            g = lib_globals_create("sysmd");
            owned_ = true;
        }
        g->module_id = module_id;
        v0 = vr_get_or_create(g, 0);
        g->vr_in_cxt = v0;
        zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0);
        // The recording syslog(3) of this machine stays out of the tests.
        if (zl != nullptr) zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_SYSLOG);
        cli_install_default_commands(g->ctree, EXEC_MODE);
        cli_install_default_commands(g->ctree, CONFIG_MODE);
        show_server_install_host_commands(g);
        cli_tree_sort(g->ctree);
        ctx = make_context(&out);
    }
    ~daemon_env()
    {
        cli_args_free(g->ctree);
        if (g->ifmd != nullptr) ifmd_client_free(g->ifmd);
        if (owned_) lib_globals_finish(g);
    }
    daemon_env(const daemon_env &) = delete;
    daemon_env &operator=(const daemon_env &) = delete;

    cli_context make_context(std::string *sink)
    {
        cli_context c{};
        c.tree = g->ctree;
        c.globals = g;
        c.vr = v0;
        c.out = cli_test::capture_out;
        c.out_arg = sink;
        c.privilege = CLI_PRIV_INTERNAL;
        c.mode = EXEC_MODE;
        return c;
    }

    // Runs line through the matcher in c (its mode and privilege); the handler's result, or
    // -100 - the parse result when the line does not match. The output replaces *c.out_arg.
    int run_in(cli_context &c, const char *line)
    {
        static_cast<std::string *>(c.out_arg)->clear();
        return cli_test::run_line(c, line);
    }
    int run(cli_mode_id mode, const char *line, uint8_t privilege = CLI_PRIV_INTERNAL)
    {
        ctx.mode = mode;
        ctx.privilege = privilege;
        return run_in(ctx, line);
    }
    std::string running_config()
    {
        EXPECT_EQ(run(EXEC_MODE, "show running-config"), 0);
        return out;
    }
    vr_host *host() { return v0->host; }

    lib_globals *g;
    vr *v0 = nullptr;
    zlog *zl = nullptr;
    cli_context ctx{};
    std::string out;

private:
    bool owned_ = false;
};

inline std::string slurp(const std::string &path)
{
    return testfile::read(path);
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

}  // namespace host_test

class HostTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        saved_log_server = zlog_log_server;
        zlog_log_server = {nullptr, nullptr, nullptr};
        setenv("TZ", "UTC0", 1);
        tzset();
        mkdir(real("/dev").c_str(), 0755);
        mkdir(real("/etc").c_str(), 0755);
        mkdir(real("/etc/init.d").c_str(), 0755);
        // The syslog service script records what it was asked to do.
        std::string script = real("/etc/init.d/S01syslog-ng");
        host_test::spit(script,
                        "#!/bin/sh\necho \"$1\" >> \"$OVRA_SYSROOT/syslog-requests.txt\"\n");
        chmod(script.c_str(), 0755);
        env = std::make_unique<host_test::daemon_env>(g, MODULE_ID_SYSM);
        loop = std::make_unique<program_loop>(g);
        cli_config_owner_release_hook = vr_host_config_owner_release;
    }
    void TearDown() override
    {
        loop.reset();
        env.reset();
        cli_config_owner_release_hook = nullptr;
        zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;
        zlog_log_server = saved_log_server;
        LinkTest::TearDown();
    }

    int run(cli_mode_id mode, const char *line, uint8_t privilege = CLI_PRIV_INTERNAL)
    {
        return env->run(mode, line, privilege);
    }
    int config(const char *line) { return run(CONFIG_MODE, line); }
    const std::string &out() const { return env->out; }
    vr_host *host() { return env->host(); }
    // Lines the syslog service script was run with, once the runs asked for have ended (the
    // reload runs in the background).
    std::vector<std::string> syslog_requests()
    {
        EXPECT_TRUE(loop->run_until([] { return thread_program_count() == 0; }));
        return host_test::lines_of(host_test::slurp(real("/syslog-requests.txt")));
    }

    std::unique_ptr<host_test::daemon_env> env;
    std::unique_ptr<program_loop> loop;
    zlog_log_server_ops saved_log_server{};
};
