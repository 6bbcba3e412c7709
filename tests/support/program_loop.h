// A daemon's loop in a test: SIGCHLD recorded through a self-pipe watched by the scheduler, and
// background children reaped between callbacks into the background runner, as the daemons do.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <functional>

#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "tests/support/wait.h"

class program_loop {
public:
    explicit program_loop(lib_globals *g) : g_(g)
    {
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
        write_end() = pipe_[1];
        struct sigaction sa {};
        sa.sa_handler = on_sigchld;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, &old_);
        t_pipe_ = thread_add_read(g_, pipe_read, this, pipe_[0]);
    }
    ~program_loop()
    {
        sigaction(SIGCHLD, &old_, nullptr);
        write_end() = -1;
        if (t_pipe_ != nullptr) thread_cancel(t_pipe_);
        close(pipe_[0]);
        close(pipe_[1]);
        pal_reap_background(thread_program_reaped, nullptr);
    }

    // Runs callbacks until done() holds or ms pass (the shared deadline of a wait for something
    // that must happen); true when done() held.
    bool run_until(const std::function<bool()> &done, int ms = testwait::deadline_ms())
    {
        // A timer keeps select() from sleeping past the deadline.
        thread *tick = thread_add_timer_timeval(g_, tick_cb, nullptr, 0, 20000);
        bool ok = done();
        testwait::until(
            [&] {
                thread fetch;
                if (ok || thread_wait_runnable(g_, &fetch) == nullptr) return true;
                if (fetch.func == tick_cb) {
                    tick = thread_add_timer_timeval(g_, tick_cb, nullptr, 0, 20000);
                } else {
                    thread_call(&fetch);
                }
                pal_reap_background(thread_program_reaped, nullptr);
                return ok = done();
            },
            ms, 0);
        if (tick != nullptr) thread_cancel(tick);
        return ok;
    }
    // Runs callbacks for ms.
    void run_for(int ms)
    {
        run_until([] { return false; }, ms);
    }

    static int64_t now_ms() { return testwait::now_ms(); }

private:
    static int &write_end()
    {
        static int fd = -1;
        return fd;
    }
    static void on_sigchld(int)
    {
        int saved = errno;
        char c = 1;
        if (write_end() >= 0) (void)!write(write_end(), &c, 1);
        errno = saved;
    }
    static int pipe_read(thread *t)
    {
        auto *self = static_cast<program_loop *>(t->arg);
        char buf[64];
        while (read(self->pipe_[0], buf, sizeof buf) > 0) {
        }
        self->t_pipe_ = thread_add_read(self->g_, pipe_read, self, self->pipe_[0]);
        return 0;
    }
    static int tick_cb(thread *) { return 0; }

    lib_globals *g_;
    int pipe_[2];
    thread *t_pipe_ = nullptr;
    struct sigaction old_ {};
};
