// Program start cost: time from asking the runner for /bin/true until it has executed, and the
// caller's share when the spawner thread makes the child, from a process with a small heap and
// with 200 MiB touched, beside a plain fork and exec in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The loop's share of a start handed to the spawner thread: until pal_run_start_begin returns
// (the child is made meanwhile on the spawner's thread). Waiting for the child and reaping it
// are not timed.
void loop_share_of_start(benchmark::State &state)
{
    heap.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        pal_run_pipes_io io{};
        pal_run_start *start = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        int rc = pal_run_start_begin(kTrue, &io, &start);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("start failed");
            break;
        }
        pollfd ready{pal_run_start_fd(start), POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        int exec_errno = 0;
        pid_t pid = pal_run_start_end(start, &exec_errno);
        if (pid > 0) pal_background_wait(pid);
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
BENCHMARK(loop_share_of_start)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fork_exec_start)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(runner_start)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(loop_share_of_start)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fork_exec_start)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
