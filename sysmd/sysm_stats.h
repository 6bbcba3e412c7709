// Core: system resource figures: the CPU sample ring filled every 5 seconds and the usage over the
// last 5 s, 30 s, 1 min, 5 min and since start-up; memory and flash usage (64-bit, mem_unit
// honoured); "show system resources". sysinfo and statvfs go through a seam tests replace.
#pragma once

#include <cstdint>

#include "sysmd/sysm_error_codes.h"

struct cli_context;
struct lib_globals;
struct sysm_globals;
struct sysm_cpu_counters;
struct thread;
struct sysinfo;
struct statvfs;

inline constexpr int SYSM_STATS_FAILURE = -37999;
inline constexpr int32_t SYSM_CPU_SAMPLE_INTERVAL = 5;  // seconds
inline constexpr const char *SYSM_PROC_STAT = "/proc/stat";

// Percentages in this order: last 5 s, last 30 s, last 5 min, last 1 min, since start-up.
struct sysm_cpu_usage {
    uint16_t last_5s;
    uint16_t last_30s;
    uint16_t last_5min;
    uint16_t last_1min;
    uint16_t since_start;
};

struct sysm_memory_usage {
    uint64_t total;  // bytes, rounded up to a power of two
    uint64_t free;
    uint64_t used;
    double usage;  // percent
};

struct sysm_flash_usage {
    uint64_t total;  // bytes
    uint64_t free;
    uint64_t used;
    double usage;  // whole percent
};

// The system calls behind the memory and flash figures; nullptr restores the system's.
struct sysm_stats_source {
    int (*sysinfo)(struct sysinfo *info);
    int (*statvfs)(const char *path, struct statvfs *buf);
};
void sysm_stats_set_source(const sysm_stats_source *src);

// /proc/stat's first line into sample. 0, SYSM_MEMORY_ERROR (NULL sample),
// SYSM_API_FILE_OPEN_ERROR, SYSM_API_FILE_SEEK_ERROR (nothing read).
int sysm_cpu_stat_read(sysm_cpu_counters *sample);
// One sample into the ring's write slot (the index wraps from 61 to 0 first).
void sysm_cpu_sample(sysm_globals *sg);
int sysm_cpu_sample_timer(thread *t);
// Start-up step 7: ring (all ones), start-up sample, first ring sample, timer. 0; -1 when the
// sampler could not start (the caller logs it).
int sysm_cpu_stats_init(lib_globals *g);
// Busy share between two samples, rounded. 0, or SYSM_STATS_FAILURE when no time passed.
int sysm_cpu_usage_between(const sysm_cpu_counters *older, const sysm_cpu_counters *newer,
                           uint16_t *result);
// Over n intervals back from the newest ring sample (slot 0 when that slot is still unfilled).
int sysm_cpu_usage_over(uint32_t n, uint32_t index, const sysm_cpu_counters *ring,
                        uint16_t *result);
// All five figures; the first failure's code.
int sysm_cpu_usage_get(sysm_cpu_usage *usage);
// 0, or SYSM_STATS_FAILURE when sysinfo fails.
int sysm_memory_usage_get(sysm_memory_usage *usage);
// The flash record (zeros when /mnt/flash/ cannot be read). Always 0.
int sysm_flash_usage_read(sysm_flash_usage *usage);
// Start-up step 9's figure: total and used bytes of the flash. Always 0.
int sysm_flash_usage_get(uint64_t *total, uint64_t *used);
// "show system resources": 1.
int sysm_system_resources_show(cli_context *ctx, int argc, char **argv);
void sysm_system_resources_print(cli_context *ctx);
