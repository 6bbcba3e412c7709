// Image installation costs: sysm_flash_install of a 32 MiB image (copy in 1,024-byte blocks,
// fsync, two MD5 digests) beside cp and two md5sum runs doing the same work, in ms per MiB with
// their ratio; and sysm_image_trailer_find over 16 MiB without a trailer (the worst case: the
// whole image scanned), in ns per byte.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_image.h"
#include "sysmd/provision/sysm_image.h"
#include "tests/support/scratch_dir.h"

namespace {

// Sets the library's install and trailer search against fixed, repeatable data. Both install
// benchmarks read the image that root() writes once and overwrite the same file under mnt/flash,
// so they move the same bytes. Each benchmark leaves its cost in a per_op counter, and main
// fetches these by exact run name to print the summary.
constexpr size_t kMiB = 1 << 20;
constexpr size_t kImageMiB = 32;

// A scratch system root with /tmp/img.bix of 32 MiB and an empty /mnt/flash.
struct image_root {
    scratch_dir dir;
    image_root()
    {
        setenv("OVRA_SYSROOT", dir.path().c_str(), 1);
        pal_mkdir_p((dir / "tmp").c_str(), 0755);
        pal_mkdir_p((dir / "mnt/flash").c_str(), 0755);
        std::ofstream out(dir / "tmp/img.bix", std::ios::binary);
        std::string block(kMiB, '\0');
        for (size_t i = 0; i < kImageMiB; i++) {
            // Varies the bytes within and between blocks: at j = 0, block 0 starts with 0 and
            // block 1 with 131 >> 3 = 16.
            for (size_t j = 0; j < kMiB; j++) block[j] = static_cast<char>((i * 131 + j * 7) >> 3);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
};

image_root &root()
{
    // Built on the first call, which both install benchmarks make before their timed loop, so
    // writing the image is not measured.
    static image_root r;
    return r;
}

void ms_per_mib(benchmark::State &state)
{
    // An inverted rate is time divided by MiB handled: 10 iterations in 3.2 s give 3.2 / 320 =
    // 0.01 s per MiB.
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kImageMiB,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void flash_install(benchmark::State &state)
{
    root();
    for (auto _ : state)
        if (sysm_flash_install("img.bix", "img.bix") != 0) state.SkipWithError("install failed");
    ms_per_mib(state);
}
BENCHMARK(flash_install)->Unit(benchmark::kMillisecond)->UseRealTime();

void cp_and_two_md5sum(benchmark::State &state)
{
    image_root &r = root();
    const std::string src = r.dir / "tmp/img.bix", dst = r.dir / "mnt/flash/img.bix";
    pal_run_allow("cp");
    pal_run_allow("md5sum");
    char out[256];
    // Both md5sum runs write their output here; the text is not compared, as the loop checks just
    // the exit codes.
    pal_run_io io{};
    io.output = out;
    io.output_size = sizeof out;
    for (auto _ : state) {
        int rc = pal_run({"md5sum", src}, &io) | pal_run({"cp", src, dst}) |
                 pal_run({"md5sum", dst}, &io);
        if (rc != 0) state.SkipWithError("cp or md5sum failed");
    }
    ms_per_mib(state);
}
BENCHMARK(cp_and_two_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void trailer_find(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(size);
    // The i * 37 part repeats every 256 bytes; i >> 9 shifts it by one every 512, so byte 0 is 0
    // and byte 512 is 1.
    for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    sysm_image img{data.data(), size, {}};
    for (auto _ : state) benchmark::DoNotOptimize(sysm_image_trailer_find(&img));
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(size),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(trailer_find)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;
    // UseRealTime adds the "/real_time" suffix to the run name, so changing that option means
    // changing these strings too.
    const double *ours = reporter.find("flash_install/real_time");
    const double *theirs = reporter.find("cp_and_two_md5sum/real_time");
    // A benchmark filter can leave either row out, and then no ratio is printed.
    if (ours != nullptr && theirs != nullptr)
        std::printf("\nflash install %.2f ms/MiB, cp + 2 md5sum %.2f ms/MiB, ratio %.2f\n",
                    *ours / 1e6, *theirs / 1e6, *ours / *theirs);
    // The name carries the argument in bytes, 16 * 1048576 = 16777216, and must follow any change
    // to it.
    if (const double *t = reporter.find("trailer_find/16777216"))
        std::printf("trailer find over 16 MiB: %.3f ns/byte\n", *t);
    return 0;
}
