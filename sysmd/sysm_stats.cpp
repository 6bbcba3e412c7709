// CPU sample ring and sampler, CPU, memory and flash usage.
#include "sysmd/sysm_stats.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_root.h"

namespace {

// Samples the kernel's CPU counters into a ring on a timer and turns the difference between two
// samples into a busy percentage; memory and flash figures are read on demand instead.
// sysm_cpu_stats_init must run first: it allocates the ring and the start-up baseline in
// sysm_globals, takes the first samples and arms the timer, which then rearms itself. cpu_index is
// the next slot to write, so the newest sample lies just before it. The memory and flash readers
// call the system through a replaceable source, for which the small wrappers here are the default.
int system_sysinfo(struct sysinfo *info)
{
    return ::sysinfo(info);
}

int system_statvfs(const char *path, struct statvfs *buf)
{
    return ::statvfs(path, buf);
}

sysm_stats_source source = {system_sysinfo, system_statvfs};

// Init fills the ring with 0xFF bytes, so an unwritten slot has idle at UINT64_MAX, a value a real
// counter does not reach in practice.
bool unfilled(const sysm_cpu_counters &s)
{
    return s.idle == UINT64_MAX;
}

// Gives 4 for 3, 4 for 4 and 1 for 0. Doubling stops at 2^63, and a larger value is returned as it
// is.
uint64_t next_power_of_two(uint64_t v)
{
    uint64_t p = 1;
    while (p < v && p != (uint64_t(1) << 63)) p <<= 1;
    return p < v ? v : p;
}

}  // namespace

void sysm_stats_set_source(const sysm_stats_source *src)
{
    source = src != nullptr ? *src : sysm_stats_source{system_sysinfo, system_statvfs};
}

int sysm_cpu_stat_read(sysm_cpu_counters *s)
{
    if (s == nullptr) return SYSM_MEMORY_ERROR;
    FILE *f = pal_file_fopen_regular(pal_sysroot(SYSM_PROC_STAT).c_str(), "re");
    if (f == nullptr) return SYSM_API_FILE_OPEN_ERROR;
    unsigned long long v[10] = {};
    // The first word, the line's label, is skipped. Columns the kernel does not print keep the
    // zero from the initialiser, so a short line still counts as a sample.
    int n = fscanf(f, "%*s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                   &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    fclose(f);
    if (n <= 0) return SYSM_API_FILE_SEEK_ERROR;
    *s = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
    return 0;
}

void sysm_cpu_sample(sysm_globals *sg)
{
    if (sg == nullptr || sg->cpu_ring == nullptr) return;
    // The index wraps here, before the write, so between calls it may equal the slot count;
    // sysm_cpu_usage_over then takes the last slot as the newest.
    if (sg->cpu_index >= SYSM_CPU_RING_SLOTS) sg->cpu_index = 0;
    int rc = sysm_cpu_stat_read(&sg->cpu_ring[sg->cpu_index]);
    if (rc == 0) {
        // Moves on only after a good read, so a failed one leaves its slot to the next sample.
        sg->cpu_index++;
        return;
    }
    int saved = errno;
    zlog_debug(sg->lg, "Can't get current CPU stats! Error: %d Errno %s\n", rc, strerror(saved));
}

int sysm_cpu_sample_timer(thread *t)
{
    auto *sg = static_cast<sysm_globals *>(t->arg);
    if (sg == nullptr) return 0;
    // The timer that has just fired is spent, so its handle is cleared before a new one is armed.
    // Rearming happens even when the sample failed.
    sg->t_cpu = nullptr;
    sysm_cpu_sample(sg);
    if (sg->t_cpu == nullptr)
        sg->t_cpu = thread_add_timer(sg->lg, sysm_cpu_sample_timer, sg, SYSM_CPU_SAMPLE_INTERVAL);
    return 0;
}

int sysm_cpu_stats_init(lib_globals *g)
{
    sysm_globals *sg = sysm_globals_get(g);
    if (sg == nullptr) return -1;
    sg->cpu_ring =
        static_cast<sysm_cpu_counters *>(malloc(sizeof(sysm_cpu_counters) * SYSM_CPU_RING_SLOTS));
    if (sg->cpu_ring != nullptr)
        memset(sg->cpu_ring, 0xFF, sizeof(sysm_cpu_counters) * SYSM_CPU_RING_SLOTS);
    sg->cpu_current = static_cast<sysm_cpu_counters *>(calloc(1, sizeof(sysm_cpu_counters)));
    sg->cpu_index = 0;
    // The order matters: both pointers are tested before the baseline is read into cpu_current.
    if (sg->cpu_ring == nullptr || sg->cpu_current == nullptr ||
        sysm_cpu_stat_read(sg->cpu_current) != 0)
        return -1;
    sysm_cpu_sample(sg);
    if (sg->t_cpu == nullptr)
        sg->t_cpu = thread_add_timer(g, sysm_cpu_sample_timer, sg, SYSM_CPU_SAMPLE_INTERVAL);
    return 0;
}

int sysm_cpu_usage_between(const sysm_cpu_counters *a, const sysm_cpu_counters *b, uint16_t *result)
{
    // Only idle counts as not busy, so iowait adds to the load. If all counters together grew by
    // 500 and idle by 400, the result is 100 / 500, or 20 percent.
    uint64_t total = (b->user - a->user) + (b->nice - a->nice) + (b->system - a->system) +
                     (b->idle - a->idle) + (b->iowait - a->iowait) + (b->irq - a->irq) +
                     (b->softirq - a->softirq) + (b->steal - a->steal) + (b->guest - a->guest) +
                     (b->guest_nice - a->guest_nice);
    uint64_t idle = b->idle - a->idle;
    if (total == 0) return SYSM_STATS_FAILURE;
    double share = static_cast<double>(total - idle) / static_cast<double>(total) * 100.0;
    *result = static_cast<uint16_t>(std::lround(share));
    return 0;
}

int sysm_cpu_usage_over(uint32_t n, uint32_t index, const sysm_cpu_counters *ring, uint16_t *result)
{
    // With the 61 slots that the header's wrap implies, index 0 makes slot 60 the newest. Signed
    // arithmetic is needed because the step back can go below zero: index 5 and n 60 give 4 - 60 =
    // -56, which wraps to slot 5, the oldest.
    int latest = index == 0 ? int(SYSM_CPU_RING_SLOTS) - 1 : int(index) - 1;
    int older = latest - int(n);
    if (older < 0) older += int(SYSM_CPU_RING_SLOTS);
    // Until the ring has filled, a long window shrinks to the samples there are. Index 3 and n 6
    // lead to slot 57, still unfilled, so slots 0 and 2 are compared.
    if (unfilled(ring[older])) older = 0;
    return sysm_cpu_usage_between(&ring[older], &ring[latest], result);
}

int sysm_cpu_usage_get(sysm_cpu_usage *u)
{
    if (sysm_gp == nullptr || sysm_gp->cpu_ring == nullptr || sysm_gp->cpu_current == nullptr)
        return SYSM_STATS_FAILURE;
    sysm_cpu_counters ring[SYSM_CPU_RING_SLOTS];
    // All four windows are computed from one copy of the ring and one index, so they share the
    // same newest sample.
    memcpy(ring, sysm_gp->cpu_ring, sizeof ring);
    uint32_t index = sysm_gp->cpu_index;
    int rc;
    // The counts are sampling intervals of 5 seconds: 60 of them make 5 minutes. A failure returns
    // at once and leaves the later fields unset.
    if ((rc = sysm_cpu_usage_over(1, index, ring, &u->last_5s)) != 0) return rc;
    if ((rc = sysm_cpu_usage_over(6, index, ring, &u->last_30s)) != 0) return rc;
    if ((rc = sysm_cpu_usage_over(60, index, ring, &u->last_5min)) != 0) return rc;
    if ((rc = sysm_cpu_usage_over(12, index, ring, &u->last_1min)) != 0) return rc;
    sysm_cpu_counters now;
    // The since-start figure compares a fresh read with the start-up baseline and does not use the
    // ring.
    if (sysm_cpu_stat_read(&now) != 0 ||
        sysm_cpu_usage_between(sysm_gp->cpu_current, &now, &u->since_start) != 0)
        return SYSM_STATS_FAILURE;
    return 0;
}

int sysm_memory_usage_get(sysm_memory_usage *m)
{
    struct sysinfo info = {};
    if (source.sysinfo(&info) != 0) return SYSM_STATS_FAILURE;
    uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    // Rounding the total up also raises used: with 3.8 GiB reported and 1 GiB free, total is 4
    // GiB, used 3 GiB and usage 75 percent.
    m->total = next_power_of_two(uint64_t(info.totalram) * unit);
    m->free = uint64_t(info.freeram) * unit;
    m->used = m->total > m->free ? m->total - m->free : 0;
    m->usage =
        m->total != 0 ? static_cast<double>(m->used) * 100.0 / static_cast<double>(m->total) : 0.0;
    return 0;
}

int sysm_flash_usage_read(sysm_flash_usage *f)
{
    *f = {};
    struct statvfs st = {};
    // On failure the record keeps the zeros set above, and the caller still gets 0.
    if (source.statvfs(pal_sysroot(SYSM_FLASH_DIR).c_str(), &st) != 0) return 0;
    uint64_t bs = st.f_bsize;
    f->total = bs * uint64_t(st.f_blocks);
    f->used = bs * uint64_t(st.f_blocks - st.f_bfree);
    f->free = bs * uint64_t(st.f_bfree);
    if (f->total != 0)
        f->usage = std::floor(static_cast<double>(f->used) / static_cast<double>(f->total) * 100.0);
    return 0;
}

int sysm_flash_usage_get(uint64_t *total, uint64_t *used)
{
    sysm_flash_usage f;
    sysm_flash_usage_read(&f);
    if (total != nullptr) *total = f.total;
    if (used != nullptr) *used = f.used;
    return 0;
}
