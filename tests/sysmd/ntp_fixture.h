// In-process NTP module on a scratch system root: the recording stand-in answers for pidof,
// start-stop-daemon, ntpq, ntpdc and the init and time-zone scripts; names resolve from a table.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/program_loop.h"
#include "tests/support/standin_record.h"
#include "sysmd/pal_ntp.h"

inline std::map<std::string, std::string> &ntp_test_names()
{
    static std::map<std::string, std::string> names;
    return names;
}

// Numeric addresses resolve to themselves, names through the table, anything else fails.
inline int ntp_test_resolve(const char *name, std::string *numeric, int *family)
{
    std::string n = name;
    auto it = ntp_test_names().find(n);
    if (it != ntp_test_names().end()) n = it->second;
    unsigned char buf[16];
    if (inet_pton(AF_INET, n.c_str(), buf) == 1) {
        *family = AF_INET;
    } else if (inet_pton(AF_INET6, n.c_str(), buf) == 1) {
        *family = AF_INET6;
    } else {
        return -1;
    }
    *numeric = n;
    return 0;
}

class NtpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());  // the installer lies outside the root
        ASSERT_EQ(pal_run({standin, "--install", root / "bin", "pidof", "start-stop-daemon", "ntpq",
                           "ntpdc"}),
                  0);
        ASSERT_EQ(
            pal_run({standin, "--install", root / "etc/init.d", "ntp", "ntpd", "S01syslog-ng"}), 0);
        ASSERT_EQ(pal_run({standin, "--install", root / "usr/share", "set_custom_tz.sh"}), 0);
        for (const char *d : {"standin", "tmp", "proc/sys/kernel", "var/lib/dhclient"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        script("pidof", 1);  // no daemon running
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
        sg.lg = g;
        sg.module_data = &slots;
        g->daemon = &sg;
        sysm_gp = &sg;
        sysm_ntp_resolve = ntp_test_resolve;
        ntp_test_names().clear();
        loop = std::make_unique<program_loop>(g);
        ASSERT_EQ(sysm_ntp_init(), 0);
        ASSERT_NE(slots.ntp, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(sysm_ntp_deinit(), 0);
        EXPECT_EQ(slots.ntp, nullptr);
        loop.reset();
        sysm_ntp_resolve = sysm_ntp_resolve_getaddrinfo;
        sysm_gp = nullptr;
        g->daemon = nullptr;
        lib_globals_finish(g);
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("OVRA_SYSROOT");
        pal_run_allow_clear();
    }
    void script(const std::string &name, int status, const std::string &out = "")
    {
        std::ofstream(root / ("standin/status." + name)) << status << "\n";
        if (!out.empty()) std::ofstream(root / ("standin/stdout." + name)) << out;
    }
    // Runs one command line in a mode at privilege 16: the handler's result and its output.
    std::pair<int, std::string> run(const std::string &line, cli_mode_id mode = CLI_MODE_CONFIG)
    {
        std::string out;
        cli_context ctx = cli_test::context(g, &out, mode);
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        return {rc, matched ? out : ""};
    }
    // A command that succeeds, and the restart or reset it started run to their end.
    std::string ok(const std::string &line, cli_mode_id mode = CLI_MODE_CONFIG)
    {
        auto [rc, out] = run(line, mode);
        EXPECT_EQ(rc, 0) << line << ": " << out;
        settle();
        return out;
    }
    // Runs the loop until no restart and no background program is left (at most ms).
    bool settle(int ms = testwait::deadline_ms())
    {
        bool done = loop->run_until(
            [] { return !pal_ntp_restart_busy() && thread_program_count() == 0; }, ms);
        EXPECT_TRUE(done) << "the restart did not finish";
        return done;
    }
    std::string read(const std::string &rel)
    {
        std::ifstream in(root / rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The stand-in's record lines of one program.
    std::vector<std::string> runs(const std::string &name)
    {
        return standin::runs(root.path(), name);
    }
    void clear_record() { standin::clear(root.path()); }
    sysm_ntp_master *m() { return sysm_ntp_master_get(); }

    scratch_dir root;
    std::string old_path;
    lib_globals *g = nullptr;
    std::unique_ptr<program_loop> loop;
    sysm_globals sg{};
    sysm_module_data slots{};
};
