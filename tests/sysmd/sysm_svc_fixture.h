// Fixture of the service-module tests: a sysmd root record in a scratch system root with the
// daemon log, a scripted data-plane peer on the command channel, the virtual clock, a syslog
// service script that records its requests and fails when told, and commands run through the
// matcher with their output captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/hal_fixture.h"
#include "tests/sysmd/sysm_dpl_peer.h"
#include "tests/support/read_file.h"

namespace sysm_test {

inline std::string slurp(const std::string &path)
{
    return testfile::read(path);
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

class SvcTest : public hal_test::HalPeer {
protected:
    void SetUp() override
    {
        HalPeer::SetUp();
        g->module_id = SYSMD_MODULE_ID;
        start();
        ASSERT_GE(peer[1], 0);
        dpl = std::make_unique<dpl_peer>(peer[1]);
        setenv("TZ", "UTC0", 1);
        tzset();
        for (const char *d : {"etc/init.d", "etc/syslog-ng/conf.d", "mnt/flash1", "mnt/flash",
                              "var/log", "proc", "sys/rtk_hw_info", "bin"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
        // The syslog service script records each request; it fails while syslog-fail exists.
        const std::string script = root / "etc/init.d/S01syslog-ng";
        spit(script,
             "#!/bin/sh\necho \"$1\" >> \"$OVRA_SYSROOT/syslog-requests.txt\"\n"
             "[ -e \"$OVRA_SYSROOT/syslog-fail\" ] && exit 1\nexit 0\n");
        chmod(script.c_str(), 0755);
        g->vr_in_cxt = vr_get_or_create(g, 0);
        zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0);
        ASSERT_NE(zl, nullptr);
        // This machine's syslog stays out of the tests until a module switches it on.
        zl->flags &= static_cast<uint8_t>(~(ZLOG_DEST_SYSLOG | ZLOG_DEST_CONSOLE));
        sg = static_cast<sysm_globals *>(calloc(1, sizeof(sysm_globals)));
        sg->lg = g;
        sg->module_data = static_cast<sysm_module_data *>(calloc(1, sizeof(sysm_module_data)));
        g->daemon = sg;
        sysm_gp = sg;
        ctx.tree = g->ctree;
        ctx.globals = g;
        ctx.vr = static_cast<vr *>(g->vr_in_cxt);
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &out;
    }
    void TearDown() override
    {
        cli_args_free(g->ctree);
        g->daemon = nullptr;
        sysm_gp = nullptr;
        free(sg->module_data);
        free(sg);
        dpl.reset();
        unsetenv("TZ");
        tzset();
        HalPeer::TearDown();
    }

    // Runs line in mode at privilege 16: the handler's result, or -100 - the parse result.
    int run(cli_mode_id mode, const std::string &line)
    {
        out.clear();
        ctx.mode = mode;
        ctx.privilege = CLI_PRIV_INTERNAL;
        return cli_test::run_line(ctx, line);
    }
    // One scheduler pass over whatever is due.
    int run() { return HalPeer::run(); }
    int config(const std::string &line) { return run(CONFIG_MODE, line); }
    int exec(const std::string &line) { return run(EXEC_MODE, line); }

    // What the writer of mode prints.
    std::string written(cli_mode_id mode)
    {
        out.clear();
        cli_config_write_fn w = cli_config_write_get(g->ctree, mode);
        if (w != nullptr) w(&ctx);
        return out;
    }

    std::vector<std::string> syslog_requests()
    {
        return lines_of(slurp(root / "syslog-requests.txt"));
    }

    std::string file(const std::string &rel) { return slurp(root / rel); }

    std::unique_ptr<dpl_peer> dpl;
    sysm_globals *sg = nullptr;
    zlog *zl = nullptr;
    cli_context ctx{};
    std::string out;
};

}  // namespace sysm_test
