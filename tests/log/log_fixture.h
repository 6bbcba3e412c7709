// Logger test fixture: a scratch system root with /dev and /tmp, UTC and a fixed clock, and a
// "sysmd" globals record whose forwarded log-server lines are recorded.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/module.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "tests/support/scratch_dir.h"

// 2024-03-05 18:11:33 UTC.
inline time_t log_test_now()
{
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 18;
    tm.tm_min = 11;
    tm.tm_sec = 33;
    return timegm(&tm);
}

struct forwarded_line {
    uint8_t level;
    std::string text;
};
inline std::vector<forwarded_line> log_test_forwarded;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        setenv("TZ", "UTC0", 1);
        tzset();
        mkdir((root / "dev").c_str(), 0755);
        mkdir((root / "tmp").c_str(), 0755);
        zlog_clock = log_test_now;
        zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;
        log_test_forwarded.clear();
        g = lib_globals_create("sysmd");
        // After creation, which fills the slot with the real log-server client.
        zlog_log_server = {nullptr, nullptr,
                           [](lib_globals *, uint8_t level, const char *text, int len) {
                               log_test_forwarded.push_back({level, std::string(text, len)});
                           }};
        g->module_id = MODULE_ID_SYSM;
        if (g->log_modules == nullptr) zlog_module_list_init(g);
        g->vr_in_cxt = &default_vr;
    }
    void TearDown() override
    {
        g->vr_in_cxt = nullptr;
        zlog_globals_finish(g);
        lib_globals_finish(g);
        zlog_log_server = {nullptr, nullptr, nullptr};
        zlog_clock = [] { return time(nullptr); };
        unsetenv("OVRA_SYSROOT");
    }

    // The daemon record as start-up makes it, without syslog (its output is not captured).
    zlog *open_daemon_log(uint32_t limit = ZLOG_DEFAULT_SIZE_LIMIT)
    {
        zlog *zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", limit);
        if (zl) zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_SYSLOG);
        return zl;
    }

    std::string real(const std::string &abs) const { return root.path() + abs; }
    std::string slurp(const std::string &abs) const
    {
        std::ifstream in(real(abs));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &abs) const
    {
        struct stat st;
        return stat(real(abs).c_str(), &st) == 0;
    }
    void put(const std::string &abs, const std::string &text, bool append = false) const
    {
        std::ofstream out(real(abs), append ? std::ios::app : std::ios::trunc);
        out << text;
    }

    scratch_dir root;
    lib_globals *g = nullptr;
    vr default_vr{};  // unnamed, like VR 0
};
