// Program start cost: time from asking the runner for /bin/true until it has executed, from a
// process with a small heap and with 200 MiB touched, beside a plain fork and exec in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/runner.h"

namespace {

// A heap of the given size with every page touched, so a fork must copy its page tables.
struct Heap {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    void resize(size_t mib)
    {
        if (mib * 1024 * 1024 == size) return;
        size = mib * 1024 * 1024;
        bytes.reset(size ? new char[size] : nullptr);
        if (size) std::memset(bytes.get(), 1, size);
    }
};
Heap heap;

const char *const kTrue[] = {"/bin/true", nullptr};

// The runner's start (returns once the program has executed); reaping is not timed.
void runner_start(benchmark::State &state)
{
    heap.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = pal_run_background(kTrue);
        auto t1 = std::chrono::steady_clock::now();
        if (pid <= 0) {
            state.SkipWithError("start failed");
            break;
        }
        pal_background_wait(pid);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Reference: fork, then exec with a close-on-exec pipe to see the exec happen.
void fork_exec_start(benchmark::State &state)
{
    heap.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            execv(kTrue[0], const_cast<char *const *>(kTrue));
            _exit(127);
        }
        close(p[1]);
        char c;
        while (read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(p[0]);
        auto t1 = std::chrono::steady_clock::now();
        int st;
        waitpid(pid, &st, 0);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Heap sizes in MiB: a small daemon, and one with 200 MiB touched. Both small-heap runs come
// first: a process that once held the large heap forks slower afterwards.
BENCHMARK(runner_start)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fork_exec_start)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(runner_start)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fork_exec_start)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
