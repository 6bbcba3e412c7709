// The uptime clock: wall-clock jumps absorbed, small drifts kept, uptime wraps counted.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"

namespace {
long up;
struct timeval wall;
bool uptime_fails;
int up_fn(long *s)
{
    if (uptime_fails) return -1;
    *s = up;
    return 0;
}
int wall_fn(struct timeval *tv)
{
    *tv = wall;
    return 0;
}
const pal_clock_source kClock = {up_fn, wall_fn};

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        up = 500;
        wall = {1800000000, 123456};
        uptime_fails = false;
        pal_clock_set_source(&kClock);
    }
    void TearDown() override { pal_clock_set_source(nullptr); }
    pal_timeval read()
    {
        pal_timeval tv{};
        EXPECT_EQ(pal_uptime_timeval(&tv), 0);
        return tv;
    }
};

TEST_F(Clock, SecondsFollowUptimeMicrosecondsFollowWall)
{
    pal_timeval t = read();
    EXPECT_EQ(t.tv_sec, 500);
    EXPECT_EQ(t.tv_usec, 123456);
    up += 10;
    wall.tv_sec += 10;
    EXPECT_EQ(read().tv_sec, 510);
}

TEST_F(Clock, WallClockSetBackAnHourIsIgnored)
{
    read();
    wall.tv_sec -= 3600;
    up += 1;
    EXPECT_EQ(read().tv_sec, 501);
}

TEST_F(Clock, DriftOfTwoIsAbsorbedDriftOfThreeRebases)
{
    read();  // offset now makes wall - offset == uptime
    wall.tv_sec += 2;
    EXPECT_EQ(read().tv_sec, 502);  // within the band: the wall clock's view is kept
    wall.tv_sec += 1;               // now 3 ahead of the uptime
    EXPECT_EQ(read().tv_sec, 500);
}

TEST_F(Clock, UptimeWrapKeepsTimeMovingForward)
{
    up = 42949670;
    wall.tv_sec = 1800000000;
    EXPECT_EQ(read().tv_sec, 42949670);
    up = 5;  // the counter wrapped: base = 42,949,673 + 5
    wall.tv_sec += 8;
    EXPECT_EQ(read().tv_sec, 42949678);
}

TEST_F(Clock, FailureLeavesTheOutputAlone)
{
    uptime_fails = true;
    pal_timeval t{7, 8};
    EXPECT_EQ(pal_uptime_timeval(&t), RESULT_ERROR);
    EXPECT_EQ(t.tv_sec, 7);
    EXPECT_EQ(pal_uptime_seconds(), 0xFFFFFFFFu);
}
TEST(UptimeSource, BoottimeGivesTheUptimeOfSysinfo)
{
    // The kernel rounds sysinfo()'s uptime up; so must the boot-time clock reading, or it is a
    // second behind for all but one nanosecond of each second.
    for (int i = 0; i < 100; i++) {
        struct sysinfo before {
        }, after{};
        long ours = -1;
        ASSERT_EQ(sysinfo(&before), 0);
        ASSERT_EQ(pal_uptime_boottime(&ours), 0);
        ASSERT_EQ(sysinfo(&after), 0);
        EXPECT_GE(ours, before.uptime);
        EXPECT_LE(ours, after.uptime);
    }
}

TEST(UptimeSource, SystemClockFollowsTheUptime)
{
    pal_clock_set_source(nullptr);
    long up = 0;
    ASSERT_EQ(pal_uptime_boottime(&up), 0);
    uint32_t s = pal_uptime_seconds();
    EXPECT_GE(s, static_cast<uint32_t>(up));
    EXPECT_LE(s, static_cast<uint32_t>(up) + 1);
}
}  // namespace
