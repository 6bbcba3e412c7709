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
#include "tests/sysmd/sysmd_root_fixture.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_job.h"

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

class NtpFixture : public SysmdRootTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_root());
        ASSERT_NO_FATAL_FAILURE(install("bin", {"pidof", "start-stop-daemon", "ntpq", "ntpdc"}));
        ASSERT_NO_FATAL_FAILURE(install("etc/init.d", {"ntp", "ntpd", "S01syslog-ng"}));
        ASSERT_NO_FATAL_FAILURE(install("usr/share", {"set_custom_tz.sh"}));
        ASSERT_NO_FATAL_FAILURE(
            make_dirs({"standin", "tmp", "proc/sys/kernel", "var/lib/dhclient"}));
        script("pidof", 1);  // no daemon running
        path_first();
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        sysm_ntp_resolve = ntp_test_resolve;
        ntp_test_names().clear();
        ASSERT_EQ(sysm_ntp_init(), 0);
        ASSERT_NE(slots.ntp, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(sysm_ntp_deinit(), 0);
        EXPECT_EQ(slots.ntp, nullptr);
        sysm_ntp_resolve = sysm_ntp_resolve_getaddrinfo;
        stop_daemon();
        close_root();
    }
    // A command that succeeds, and the restart or reset it started run to their end.
    std::string ok(const std::string &line, cli_mode_id mode = CONFIG_MODE)
    {
        auto [rc, out] = run(line, mode);
        EXPECT_EQ(rc, 0) << line << ": " << out;
        settle();
        return out;
    }
    // Runs the loop until no restart, no job (a syslog reload asked for included) and no
    // background program is left (at most ms).
    bool settle(int ms = testwait::deadline_ms())
    {
        bool done = loop->run_until(
            [] {
                return !pal_ntp_restart_busy() && sysm_job_count() == 0 &&
                       thread_program_count() == 0;
            },
            ms);
        EXPECT_TRUE(done) << "the restart did not finish";
        return done;
    }
    sysm_ntp_master *m() { return sysm_ntp_master_get(); }
};
