// The library's printf engine beside the C library's vsnprintf on the log, debug and
// configuration lines the daemons format most. Each figure is time per call; the summary at the
// end gives engine/glibc per format. Address conversions (%r, %P) are timed against glibc with
// the address text already made (%s) and, separately, with inet_ntop in the call.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "lib/net/lib_printf.h"
#include "lib/net/prefix.h"

namespace {

constexpr size_t kBufSize = 512;  // a log line's room

// Both sides go through their va_list entry, as the logger and the output buffers call them.
int ours(char *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = lib_vsnprintf(buf, kBufSize, format, ap);
    va_end(ap);
    return n;
}

int libc(char *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, kBufSize, format, ap);
    va_end(ap);
    return n;
}

// The arguments pass through a register the compiler cannot see into, so no side gets
// constants (DoNotOptimize on these by-value copies passed a wrong pointer under g++ 12 -O3).
template <class T>
T opaque(T v)
{
    asm volatile("" : "+r"(v));
    return v;
}

template <class Call>
void run(benchmark::State &state, Call call)
{
    char buf[kBufSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(buf));
        benchmark::ClobberMemory();
    }
    benchratio::per_op(state, 1);
}

const uint8_t kAddr[4] = {192, 168, 10, 254};
const char *const kAddrText = "192.168.10.254";
const uint8_t kGroup[4] = {239, 1, 2, 3};
const char *const kGroupText = "239.1.2.3";

prefix route_prefix()
{
    prefix p{};
    p.family = AF_PREFIX_INET;
    p.prefixlen = 24;
    std::memcpy(p.addr, kAddr, 4);
    return p;
}

// subsystem-3 error line: file, line, function, fixed text.
void log_func_line_ours(benchmark::State &s)
{
    run(s, [](char *b) {
        return ours(b, "%s[%d]: %s() mcast_start failed", opaque("mcdb_mrib.cpp"), opaque(412),
                    opaque("mcdb_mrib_connect"));
    });
}
void log_func_line_glibc(benchmark::State &s)
{
    run(s, [](char *b) {
        return libc(b, "%s[%d]: %s() mcast_start failed", opaque("mcdb_mrib.cpp"), opaque(412),
                    opaque("mcdb_mrib_connect"));
    });
}

// running-configuration line with an address.
void ip_address_ours(benchmark::State &s)
{
    run(s, [](char *b) { return ours(b, " ip address %r/%d", opaque(kAddr), opaque(24)); });
}
void ip_address_glibc(benchmark::State &s)
{
    run(s, [](char *b) { return libc(b, " ip address %s/%d", opaque(kAddrText), opaque(24)); });
}
void ip_address_glibc_ntop(benchmark::State &s)
{
    run(s, [](char *b) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, opaque(kAddr), text, sizeof text);
        return libc(b, " ip address %s/%d", text, opaque(24));
    });
}

// prefix-list entry line with a prefix.
void prefix_entry_ours(benchmark::State &s)
{
    static const prefix p = route_prefix();
    run(s, [](char *b) {
        return ours(b, "ip prefix-list %s seq %d %s %P le %d", opaque("MGMT"), opaque(10),
                    opaque("permit"), opaque(&p), opaque(32));
    });
}
void prefix_entry_glibc(benchmark::State &s)
{
    run(s, [](char *b) {
        return libc(b, "ip prefix-list %s seq %d %s %s/%d le %d", opaque("MGMT"), opaque(10),
                    opaque("permit"), opaque(kAddrText), opaque(24), opaque(32));
    });
}

// short configuration line.
void logging_buffer_ours(benchmark::State &s)
{
    run(s, [](char *b) { return ours(b, "logging buffer %d", opaque(400000)); });
}
void logging_buffer_glibc(benchmark::State &s)
{
    run(s, [](char *b) { return libc(b, "logging buffer %d", opaque(400000)); });
}

// IGMP debug line: tag, function, several numbers, names and hexadecimal ids.
#define IGMP_DEBUG_FORMAT                                                                   \
    "[IGMP-DECODE] %s[%d]: %s() v%d report on %s port %d su-id 0x%08x group %s sources %d " \
    "flags %x"
void igmp_debug_ours(benchmark::State &s)
{
    run(s, [](char *b) {
        return ours(b, IGMP_DEBUG_FORMAT, opaque("igmp_decode.cpp"), opaque(733),
                    opaque("mcast4_igmp_decode_v3_report"), opaque(3), opaque("vlan100"),
                    opaque(17), opaque(0x01064064u), opaque(kGroupText), opaque(4), opaque(0x1au));
    });
}
void igmp_debug_glibc(benchmark::State &s)
{
    run(s, [](char *b) {
        return libc(b, IGMP_DEBUG_FORMAT, opaque("igmp_decode.cpp"), opaque(733),
                    opaque("mcast4_igmp_decode_v3_report"), opaque(3), opaque("vlan100"),
                    opaque(17), opaque(0x01064064u), opaque(kGroupText), opaque(4), opaque(0x1au));
    });
}

// show-command table row: padded columns.
void show_row_ours(benchmark::State &s)
{
    run(s, [](char *b) {
        return ours(b, "%-10s %5d %-8s %10u %08x", opaque("vlan0.100"), opaque(100), opaque("up"),
                    opaque(123456789u), opaque(0xbeefu));
    });
}
void show_row_glibc(benchmark::State &s)
{
    run(s, [](char *b) {
        return libc(b, "%-10s %5d %-8s %10u %08x", opaque("vlan0.100"), opaque(100), opaque("up"),
                    opaque(123456789u), opaque(0xbeefu));
    });
}

BENCHMARK(log_func_line_ours);
BENCHMARK(log_func_line_glibc);
BENCHMARK(ip_address_ours);
BENCHMARK(ip_address_glibc);
BENCHMARK(ip_address_glibc_ntop);
BENCHMARK(prefix_entry_ours);
BENCHMARK(prefix_entry_glibc);
BENCHMARK(logging_buffer_ours);
BENCHMARK(logging_buffer_glibc);
BENCHMARK(igmp_debug_ours);
BENCHMARK(igmp_debug_glibc);
BENCHMARK(show_row_ours);
BENCHMARK(show_row_glibc);

// Each pair must print the same text, or the comparison means nothing.
bool same_texts()
{
    char a[kBufSize], b[kBufSize];
    bool ok = true;
    auto expect = [&](const char *what) {
        if (std::strcmp(a, b) != 0) {
            std::fprintf(stderr, "%s: engine \"%s\" glibc \"%s\"\n", what, a, b);
            ok = false;
        }
    };
    const prefix p = route_prefix();
    ours(a, "%s[%d]: %s() mcast_start failed", "mcdb_mrib.cpp", 412, "mcdb_mrib_connect");
    libc(b, "%s[%d]: %s() mcast_start failed", "mcdb_mrib.cpp", 412, "mcdb_mrib_connect");
    expect("log_func_line");
    ours(a, " ip address %r/%d", kAddr, 24);
    libc(b, " ip address %s/%d", kAddrText, 24);
    expect("ip_address");
    ours(a, "ip prefix-list %s seq %d %s %P le %d", "MGMT", 10, "permit", &p, 32);
    libc(b, "ip prefix-list %s seq %d %s %s/%d le %d", "MGMT", 10, "permit", kAddrText, 24, 32);
    expect("prefix_entry");
    ours(a, IGMP_DEBUG_FORMAT, "igmp_decode.cpp", 733, "mcast4_igmp_decode_v3_report", 3, "vlan100",
         17, 0x01064064u, kGroupText, 4, 0x1au);
    libc(b, IGMP_DEBUG_FORMAT, "igmp_decode.cpp", 733, "mcast4_igmp_decode_v3_report", 3, "vlan100",
         17, 0x01064064u, kGroupText, 4, 0x1au);
    expect("igmp_debug");
    ours(a, "%-10s %5d %-8s %10u %08x", "vlan0.100", 100, "up", 123456789u, 0xbeefu);
    libc(b, "%-10s %5d %-8s %10u %08x", "vlan0.100", 100, "up", 123456789u, 0xbeefu);
    expect("show_row");
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!same_texts()) return 1;
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;

    struct Row {
        const char *format, *ours, *glibc;
    } rows[] = {
        {"%s[%d]: %s() mcast_start failed", "log_func_line_ours", "log_func_line_glibc"},
        {" ip address %r/%d  (glibc %s/%d)", "ip_address_ours", "ip_address_glibc"},
        {" ip address %r/%d  (glibc inet_ntop)", "ip_address_ours", "ip_address_glibc_ntop"},
        {"prefix-list ... %P  (glibc %s/%d)", "prefix_entry_ours", "prefix_entry_glibc"},
        {"logging buffer %d", "logging_buffer_ours", "logging_buffer_glibc"},
        {"IGMP debug, 10 conversions", "igmp_debug_ours", "igmp_debug_glibc"},
        {"%-10s %5d %-8s %10u %08x", "show_row_ours", "show_row_glibc"},
    };
    std::printf("\n%-38s %12s %12s %14s\n", "format", "engine ns", "glibc ns", "engine/glibc");
    for (const Row &r : rows) {
        const double *o = reporter.find(r.ours);
        const double *g = reporter.find(r.glibc);
        if (!o || !g) continue;
        std::printf("%-38s %12.1f %12.1f %14.2f\n", r.format, *o, *g, *o / *g);
    }
    return 0;
}
