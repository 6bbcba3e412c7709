// Background programs on the event loop: non-blocking pipes watched by read and write records,
// completion when the daemon's SIGCHLD handling reaps the child, then the pipe drained once.
#include "lib/thread/thread_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/thread/thread.h"
#include "platform/runner.h"

struct thread_program {
    lib_globals *g;
    pid_t pid;             // 0 until the child is made
    pal_run_start *start;  // the spawner's record until then
    thread *t_start;
    int start_rc;  // the start's failure, else 0
    int exec_errno;
    int in_w;
    int out_r;
    std::string input;
    size_t in_off;
    std::string output;
    size_t limit;
    bool truncated;
    bool reaped;
    int wstatus;
    thread *t_write;
    thread *t_read;
    thread *t_done;
    thread_program_fn done;
    void *arg;
    std::string label;  // "program NAME": what its completion handles, for a slow-callback report
};

namespace {

// "program " and the program's name without its folder.
std::string program_label(const char *path)
{
    std::string name = path != nullptr ? path : "";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return "program " + name;
}

// Reading more than this in one callback yields to the rest of the loop.
constexpr size_t kReadPerCall = 256 * 1024;
// After the program ended only what is in the pipe is read; a descendant that keeps writing
// cannot hold the completion longer than this.
constexpr size_t kDrainMax = 1024 * 1024;

// Running programs, by pid for the reaping; one thread, never touched by a signal handler.
std::vector<thread_program *> &running()
{
    static std::vector<thread_program *> list;
    return list;
}

void forget(thread_program *p)
{
    auto &l = running();
    for (size_t i = 0; i < l.size(); i++)
        if (l[i] == p) {
            l.erase(l.begin() + long(i));
            break;
        }
}

void close_input(thread_program *p)
{
    if (p->t_write != nullptr) thread_cancel(p->t_write);
    p->t_write = nullptr;
    if (p->in_w >= 0) close(p->in_w);
    p->in_w = -1;
    std::string().swap(p->input);  // secrets do not outlive their delivery
}

void close_output(thread_program *p)
{
    if (p->t_read != nullptr) thread_cancel(p->t_read);
    p->t_read = nullptr;
    if (p->out_r >= 0) close(p->out_r);
    p->out_r = -1;
}

// Reads up to budget bytes; false at end of file or on an error (the pipe is then closed).
bool read_some(thread_program *p, size_t budget)
{
    char buf[16384];
    while (budget > 0) {
        ssize_t n = read(p->out_r, buf, sizeof buf);
        if (n > 0) {
            size_t keep = p->output.size() < p->limit ? p->limit - p->output.size() : 0;
            if (size_t(n) > keep) p->truncated = true;
            p->output.append(buf, std::min(size_t(n), keep));
            budget -= std::min(size_t(n), budget);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        close_output(p);
        return false;
    }
    return true;
}

int program_read(thread *t)
{
    auto *p = static_cast<thread_program *>(t->arg);
    p->t_read = nullptr;
    if (read_some(p, kReadPerCall)) p->t_read = thread_add_read(p->g, program_read, p, p->out_r);
    return 0;
}

int program_write(thread *t)
{
    auto *p = static_cast<thread_program *>(t->arg);
    p->t_write = nullptr;
    ssize_t n = pal_run_pipe_write(p->in_w, p->input.data() + p->in_off,
                                   std::min<size_t>(p->input.size() - p->in_off, 65536));
    if (n > 0) p->in_off += size_t(n);
    if (p->in_off >= p->input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close_input(p);  // all delivered, or the program stopped reading (EPIPE)
        return 0;
    }
    p->t_write = thread_add_write(p->g, program_write, p, p->in_w);
    return 0;
}

int program_done(thread *t);

// Watches a start's descriptor. 0; or PAL_SYSTEM_CALL_FAIL_ERROR when the scheduler cannot watch
// it (above its set): the start is given up, *start freed and NULL.
int watch_start(lib_globals *g, thread_func fn, void *arg, pal_run_start **start, thread **t,
                const char *name)
{
    *t = thread_add_read_named(g, fn, arg, pal_run_start_fd(*start), name);
    if (*t != nullptr) return 0;
    pal_run_start_abandon(*start);
    *start = nullptr;
    return PAL_SYSTEM_CALL_FAIL_ERROR;
}

// The spawner has made the child (or could not).
int program_started(thread *t)
{
    auto *p = static_cast<thread_program *>(t->arg);
    p->t_start = nullptr;
    pid_t pid = pal_run_start_end(p->start, &p->exec_errno);
    p->start = nullptr;
    if (pid < 0) {
        p->start_rc = pid;
        p->t_done = thread_add_read_pend(p->g, program_done, p);
    } else {
        p->pid = pid;
    }
    return 0;
}

int program_done(thread *t)
{
    auto *p = static_cast<thread_program *>(t->arg);
    p->t_done = nullptr;
    if (p->out_r >= 0) read_some(p, kDrainMax);
    close_output(p);
    close_input(p);
    forget(p);

    thread_program_result r{};
    r.globals = p->g;
    r.pid = p->pid > 0 ? p->pid : 0;
    r.exec_errno = p->exec_errno;
    if (p->start_rc < 0) {
        r.status = p->start_rc;
    } else {
        r.status = pal_run_wait_result(p->wstatus);
        if (WIFSIGNALED(p->wstatus)) r.signal = WTERMSIG(p->wstatus);
    }
    r.output_truncated = p->truncated;
    thread_program_fn done = p->done;
    void *arg = p->arg;
    // The handle is gone before the callback, which may start the next program.
    std::string output;
    output.swap(p->output);
    r.output = output.c_str();
    r.output_len = output.size();
    // A slow completion names the program it handles (its owner may say more).
    thread_activity_set(p->label.c_str());
    delete p;
    if (done != nullptr) done(arg, &r);
    return 0;
}

}  // namespace

thread_program *thread_program_start(lib_globals *g, const char *const argv[],
                                     const thread_program_io *io, thread_program_fn done, void *arg)
{
    thread_program_io none{};
    if (io == nullptr) io = &none;
    auto *p = new thread_program{};
    p->g = g;
    p->in_w = p->out_r = -1;
    p->done = done;
    p->arg = arg;
    p->label = program_label(argv[0]);
    p->limit = io->output_limit != 0 ? io->output_limit : THREAD_PROGRAM_OUTPUT_DEFAULT;
    if (io->input != nullptr && io->input_len > 0)
        p->input.assign(static_cast<const char *>(io->input), io->input_len);

    pal_run_pipes_io pio{};
    pio.with_input = !p->input.empty();
    pio.with_output = !io->output_inherited;
    pio.merge_stderr = io->merge_stderr;
    int rc = pal_run_start_begin(argv, &pio, &p->start);
    running().push_back(p);
    if (rc == 0) {
        rc = watch_start(g, program_started, p, &p->start, &p->t_start, "program_started");
        if (rc < 0)
            for (int fd : {pio.in_w, pio.out_r})
                if (fd >= 0) close(fd);
    }
    if (rc < 0) {
        p->start_rc = rc;
        p->exec_errno = pio.exec_errno;
        p->t_done = thread_add_read_pend(g, program_done, p);
        return p;
    }
    p->in_w = pio.in_w;
    p->out_r = pio.out_r;
    if (p->in_w >= 0) p->t_write = thread_add_write(g, program_write, p, p->in_w);
    if (p->out_r >= 0) p->t_read = thread_add_read(g, program_read, p, p->out_r);
    // A descriptor the scheduler cannot watch (above its set) is given up, not waited for.
    if (p->in_w >= 0 && p->t_write == nullptr) close_input(p);
    if (p->out_r >= 0 && p->t_read == nullptr) close_output(p);
    return p;
}

thread_program *thread_program_start(lib_globals *g, const std::vector<std::string> &args,
                                     const thread_program_io *io, thread_program_fn done, void *arg)
{
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return thread_program_start(g, argv.data(), io, done, arg);
}

void thread_program_cancel(thread_program *p)
{
    if (p == nullptr) return;
    if (p->t_start != nullptr) thread_cancel(p->t_start);
    pal_run_start_abandon(p->start);
    if (p->pid > 0 && !p->reaped) kill(p->pid, SIGKILL);
    if (p->t_done != nullptr) thread_cancel(p->t_done);
    close_output(p);
    close_input(p);
    forget(p);
    delete p;
}

void thread_program_reaped(pid_t pid, int wstatus, void *)
{
    for (thread_program *p : running()) {
        if (p->pid != pid || p->reaped) continue;
        p->reaped = true;
        p->wstatus = wstatus;
        p->t_done = thread_add_read_pend(p->g, program_done, p);
        return;
    }
}

pid_t thread_program_pid(const thread_program *p)
{
    return p->pid;
}

size_t thread_program_count()
{
    return running().size();
}

// ---- Launches ----

struct thread_launch {
    lib_globals *g;
    pal_run_start *start;  // the spawner's record until the child is made
    thread *t_start;       // its descriptor watched
    thread *t_failed;      // a failure found at once, reported on the next pass
    pid_t failure;
    int exec_errno;
    thread_launch_fn done;
    void *arg;
    std::string label;  // as thread_program's
};

namespace {

std::vector<thread_launch *> &launches()
{
    static std::vector<thread_launch *> list;
    return list;
}

// Forgets l, frees it and calls its callback.
void launch_complete(thread_launch *l, pid_t pid, int exec_errno)
{
    auto &list = launches();
    list.erase(std::remove(list.begin(), list.end(), l), list.end());
    thread_launch_fn done = l->done;
    void *arg = l->arg;
    thread_activity_set(l->label.c_str());
    delete l;
    if (done != nullptr) done(arg, pid, exec_errno);
}

int launch_made(thread *t)
{
    auto *l = static_cast<thread_launch *>(t->arg);
    l->t_start = nullptr;
    int exec_errno = 0;
    pid_t pid = pal_run_start_end(l->start, &exec_errno);
    l->start = nullptr;
    launch_complete(l, pid, exec_errno);
    return 0;
}

int launch_failed(thread *t)
{
    auto *l = static_cast<thread_launch *>(t->arg);
    l->t_failed = nullptr;
    launch_complete(l, l->failure, l->exec_errno);
    return 0;
}

}  // namespace

thread_launch *thread_program_launch(lib_globals *g, const std::vector<std::string> &args,
                                     thread_launch_fn done, void *arg)
{
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pal_run_pipes_io io{};  // standard input /dev/null, output inherited
    if (g == nullptr || g->master == nullptr) {
        pid_t pid = pal_run_pipes(argv.data(), &io);
        if (done != nullptr) done(arg, pid, io.exec_errno);
        return nullptr;
    }
    auto *l = new thread_launch{};
    l->g = g;
    l->done = done;
    l->arg = arg;
    l->label = program_label(argv[0]);
    launches().push_back(l);
    int rc = pal_run_start_begin(argv.data(), &io, &l->start);
    if (rc == 0) rc = watch_start(g, launch_made, l, &l->start, &l->t_start, "launch_made");
    if (rc < 0) {
        l->failure = rc;
        l->exec_errno = io.exec_errno;
        l->t_failed = thread_add_read_pend(g, launch_failed, l);
    }
    return l;
}

void thread_launch_cancel(thread_launch *l)
{
    if (l == nullptr) return;
    if (l->t_start != nullptr) thread_cancel(l->t_start);
    if (l->t_failed != nullptr) thread_cancel(l->t_failed);
    pal_run_start_abandon(l->start);
    auto &list = launches();
    list.erase(std::remove(list.begin(), list.end(), l), list.end());
    delete l;
}

size_t thread_launch_count()
{
    return launches().size();
}

void thread_programs_cancel(lib_globals *g)
{
    std::vector<thread_program *> programs;
    for (thread_program *p : running())
        if (p->g == g) programs.push_back(p);
    for (thread_program *p : programs) thread_program_cancel(p);
    std::vector<thread_launch *> started;
    for (thread_launch *l : launches())
        if (l->g == g) started.push_back(l);
    for (thread_launch *l : started) thread_launch_cancel(l);
}
