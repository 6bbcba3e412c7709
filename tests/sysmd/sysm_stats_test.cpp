// System resources: the CPU ring filled on the virtual clock from /proc/stat fixtures, the five
// usage figures, memory rounded to a power of two (64-bit, mem_unit honoured) and the flash
// figures, with sysinfo and statvfs answered through the seam.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <string>

#include "sysmd/sysm_stats.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

// Counters reach the code under test by two routes: CPU ticks from a proc/stat file in the scratch
// root, memory and flash sizes from these records through the two fakes. A test plants its input
// first, then moves the virtual clock if a CPU sample is wanted, and reads the figures last. The
// fakes copy their record out even when the return code is -1, so a test of a failing call depends
// on the code being checked.
struct sysinfo fake_info;
int fake_sysinfo_rc = 0;
struct statvfs fake_vfs;
int fake_statvfs_rc = 0;
std::string statvfs_path;

int fake_sysinfo(struct sysinfo *info)
{
    *info = fake_info;
    return fake_sysinfo_rc;
}

int fake_statvfs(const char *path, struct statvfs *buf)
{
    statvfs_path = path;
    *buf = fake_vfs;
    return fake_statvfs_rc;
}

const sysm_stats_source kFake = {fake_sysinfo, fake_statvfs};

class SysmStats : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        fake_info = {};
        fake_info.totalram = 300ul << 20;  // 300 MB
        fake_info.freeram = 100ul << 20;
        fake_info.mem_unit = 1;
        fake_sysinfo_rc = 0;
        fake_vfs = {};
        // The flash call fails unless a test says otherwise; the memory call succeeds.
        fake_statvfs_rc = -1;
        sysm_stats_set_source(&kFake);
    }
    void TearDown() override
    {
        // The timer goes first, then the two buffers, and the base TearDown last, because that one
        // frees sg, through which all three are reached.
        if (sg->t_cpu != nullptr) thread_cancel(sg->t_cpu);
        free(sg->cpu_ring);
        free(sg->cpu_current);
        sysm_stats_set_source(nullptr);
        SvcTest::TearDown();
    }
    void proc_stat(const std::string &cpu_line)
    {
        // The cpu0 and intr lines hold other numbers, so a reader that strays from the first line
        // gives wrong percentages.
        sysm_test::spit(root / "proc/stat", cpu_line + "\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 0\n");
    }
    std::string show()
    {
        out.clear();
        EXPECT_EQ(sysm_system_resources_show(&ctx, 0, nullptr), 1);
        return out;
    }
};

// 300 MB rounds up to 512 MB. Used is the rounded total less free, 512 - 100 = 412 MB, and 412 /
// 512 = 80.47%, printed as 80.5%.
constexpr const char *kMemoryLine =
    "The memory total 512Mb, free 104857600 bytes, usage is 80.5%\n";

TEST_F(SysmStats, OnlyTheMemoryLineRightAfterStartUpThenSixtyPercentOnEveryLine)
{
    // Busy is 200 ticks and idle 800 here, then 500 and 1000 in the second sample. The difference
    // is 300 busy of 500, hence 60%. The last figure is 60% as well, so it counts from the first
    // sample: the raw counters would give 500 / 1500, or 33%.
    proc_stat("cpu  100 0 100 800 0 0 0 0 0 0");
    ASSERT_EQ(sysm_cpu_stats_init(g), 0);
    ASSERT_NE(sg->t_cpu, nullptr);
    EXPECT_EQ(sg->cpu_index, 1u);
    EXPECT_EQ(show(), kMemoryLine) << "every interval compares slot 0 with itself";
    proc_stat("cpu  300 0 200 1000 0 0 0 0 0 0");
    advance(SYSM_CPU_SAMPLE_INTERVAL);
    run();
    EXPECT_EQ(sg->cpu_index, 2u);
    ASSERT_NE(sg->t_cpu, nullptr) << "the sampler re-arms";
    EXPECT_EQ(show(), std::string(kMemoryLine) +
                          "Last 5 second CPU usage  : 60%\n"
                          "Last 30 second CPU usage : 60%\n"
                          "Last 1 minute CPU usage  : 60%\n"
                          "Last 5 minute CPU usage  : 60%\n"
                          "From running CPU usage   : 60%\n");
}

TEST_F(SysmStats, EachFigureLooksBackItsOwnNumberOfIntervals)
{
    // Interval k (k = 1..70) spends k of 200 ticks busy; the ring wraps after 61 samples.
    uint64_t busy = 0, idle = 0;
    proc_stat("cpu  0 0 0 0 0 0 0 0 0 0");
    ASSERT_EQ(sysm_cpu_stats_init(g), 0);
    for (int k = 1; k <= 70; k++) {
        busy += k;
        idle += 200 - k;
        proc_stat("cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0");
        advance(SYSM_CPU_SAMPLE_INTERVAL);
        run();
    }
    // Init takes one sample and the loop 70, and 71 - 61 = 10. The newest sample, 70, is in slot 9
    // and the oldest, 10, in slot 10, just enough for 60 intervals. Sample 0 has been overwritten
    // by then, so the since-start figure can't come from the ring.
    EXPECT_EQ(sg->cpu_index, 10u) << "the index wrapped";
    sysm_cpu_usage u{};
    ASSERT_EQ(sysm_cpu_usage_get(&u), 0);
    EXPECT_EQ(u.last_5s, 35);      // interval 70: 70 / 200
    // Percentages round to the nearest whole: 33.75 gives 34, while 32.25 below gives 32.
    EXPECT_EQ(u.last_30s, 34);     // 65..70: 405 / 1200
    EXPECT_EQ(u.last_1min, 32);    // 59..70: 774 / 2400
    EXPECT_EQ(u.last_5min, 20);    // 11..70: 2430 / 12000
    EXPECT_EQ(u.since_start, 18);  // 1..70: 2485 / 14000
}

TEST_F(SysmStats, UnreadableProcStatLeavesTheSamplerOffAndTheMemoryLine)
{
    // The fixture makes the proc folder but no stat file, so the open fails. An empty file gets
    // past the open and fails with a different code.
    EXPECT_EQ(sysm_cpu_stats_init(g), -1);
    EXPECT_EQ(sg->t_cpu, nullptr);
    sysm_cpu_counters s;
    EXPECT_EQ(sysm_cpu_stat_read(&s), SYSM_API_FILE_OPEN_ERROR);
    EXPECT_EQ(sysm_cpu_stat_read(nullptr), SYSM_MEMORY_ERROR);
    sysm_test::spit(root / "proc/stat", "");
    EXPECT_EQ(sysm_cpu_stat_read(&s), SYSM_API_FILE_SEEK_ERROR);
    EXPECT_EQ(show(), kMemoryLine);
    fake_sysinfo_rc = -1;
    EXPECT_EQ(show(), "");
}

TEST_F(SysmStats, MemoryIsSixtyFourBitAndHonoursMemUnit)
{
    // The third case is the second in 4096-byte units and must give the same bytes; 24 GB doesn't
    // fit 32 bits. The last case is already a power of two and stays 1 GB instead of doubling.
    struct mem_case {
        unsigned long total, free;
        unsigned unit;
        uint64_t want_total;
    } cases[] = {
        {300ul << 20, 100ul << 20, 1, 512ull << 20},
        {24ul << 30, 8ul << 30, 1, 32ull << 30},
        {(24ul << 30) / 4096, (8ul << 30) / 4096, 4096, 32ull << 30},
        {1ul << 30, 0, 1, 1ull << 30},
    };
    for (const mem_case &c : cases) {
        SCOPED_TRACE(c.want_total);
        fake_info.totalram = c.total;
        fake_info.freeram = c.free;
        fake_info.mem_unit = c.unit;
        sysm_memory_usage m{};
        ASSERT_EQ(sysm_memory_usage_get(&m), 0);
        EXPECT_EQ(m.total, c.want_total);
        EXPECT_EQ(m.free, uint64_t(c.free) * c.unit);
        EXPECT_EQ(m.used, m.total - m.free);
        EXPECT_DOUBLE_EQ(m.usage, double(m.used) * 100.0 / double(m.total));
    }
    fake_info.totalram = (24ul << 30) / 4096;
    fake_info.freeram = (8ul << 30) / 4096;
    fake_info.mem_unit = 4096;
    EXPECT_EQ(show(), "The memory total 32768Mb, free 8589934592 bytes, usage is 75.0%\n");
}

TEST_F(SysmStats, FlashFiguresAndZerosWhenUnreadable)
{
    sysm_flash_usage f{};
    // A stale value shows that the failed read clears the record; the call still returns 0.
    f.total = 9;
    EXPECT_EQ(sysm_flash_usage_read(&f), 0);
    EXPECT_EQ(f.total, 0u);
    EXPECT_EQ(f.used, 0u);
    EXPECT_EQ(f.free, 0u);
    EXPECT_EQ(f.usage, 0.0);
    EXPECT_EQ(statvfs_path, root / "mnt/flash/");
    fake_statvfs_rc = 0;
    // Only f_bsize is set and f_frsize stays 0, so the sizes must come from f_bsize. Used is 3000
    // - 1001 = 1999 blocks, and 1999 / 3000 = 66.6%, cut to 66.
    fake_vfs.f_bsize = 4096;
    fake_vfs.f_blocks = 3000;
    fake_vfs.f_bfree = 1001;
    ASSERT_EQ(sysm_flash_usage_read(&f), 0);
    EXPECT_EQ(f.total, 4096u * 3000);
    EXPECT_EQ(f.used, 4096u * 1999);
    EXPECT_EQ(f.free, 4096u * 1001);
    EXPECT_EQ(f.usage, 66.0) << "whole percent, not rounded";
    uint64_t total = 0, used = 0;
    EXPECT_EQ(sysm_flash_usage_get(&total, &used), 0);
    EXPECT_EQ(total, f.total);
    EXPECT_EQ(used, f.used);
}

TEST(SysmStatsNoGlobals, ShowSaysSo)
{
    std::string out;
    cli_context ctx{};
    ctx.out = cli_test::capture_out;
    ctx.out_arg = &out;
    // No fixture runs here. The pointer is null because SvcTest::TearDown resets it after the
    // tests that set it.
    ASSERT_EQ(sysm_gp, nullptr);
    EXPECT_EQ(sysm_system_resources_show(&ctx, 0, nullptr), 1);
    EXPECT_EQ(out, "% SYSM Globals didn't initiated\n");
}

}  // namespace
