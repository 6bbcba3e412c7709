// Program runner: posix_spawn with pipes for standard input and output, exec failures reported
// with their errno, a registry of background children so reaping never takes another's status, and
// the system-root check every start passes through.
#include "platform/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/base/ovra_error_codes.h"
#include "platform/sysroot.h"

namespace {

void close_fd(int &fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Waits for this pid only, retrying on EINTR. Returns the raw status or -1.
int wait_child(pid_t pid, int *wstatus)
{
    while (waitpid(pid, wstatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

// ---- The system-root check ----

std::vector<std::string> &allow_list()
{
    static std::vector<std::string> list;
    return list;
}

pal_run_refused_fn refused_hook = nullptr;

// The absolute form of p with "." and empty components dropped; false when a ".." component is
// present (a link before it could lead anywhere, so no lexical answer is safe).
bool lexical_path(std::string_view p, std::string *out)
{
    std::string whole;
    if (p.empty() || p.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        whole = cwd;
        whole += '/';
    }
    whole.append(p);
    out->clear();
    size_t at = 0;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        std::string_view part(whole.data() + at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        *out += '/';
        out->append(part);
    }
    if (out->empty()) *out = "/";
    return true;
}

bool executable_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// What execvp would start for name: the first executable file on PATH ("" when none).
std::string path_search(const char *name)
{
    const char *env = std::getenv("PATH");
    std::string_view dirs = env != nullptr ? env : "/bin:/usr/bin";  // execvp's default
    for (;;) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate(dir.empty() ? "." : dir);
        candidate += '/';
        candidate += name;
        if (executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return "";
        dirs.remove_prefix(colon + 1);
    }
}

bool allow_entry_matches(std::string_view entry, const std::string &path)
{
    if (entry.empty()) return false;
    if (entry.find('/') == std::string_view::npos)
        return path.compare(path.rfind('/') + 1, std::string::npos, entry) == 0;
    std::string want;
    return lexical_path(entry, &want) && want == path;
}

bool allowed(const std::string &path)
{
    for (const std::string &e : allow_list())
        if (allow_entry_matches(e, path)) return true;
    const char *env = std::getenv("OVRA_RUN_ALLOW");
    std::string_view list = env != nullptr ? env : "";
    while (!list.empty()) {
        size_t colon = list.find(':');
        if (allow_entry_matches(list.substr(0, colon), path)) return true;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

void report_refusal(const char *program, const char *why)
{
    if (refused_hook != nullptr)
        refused_hook(program, why);
    else
        std::fprintf(stderr, "refused to run %s: %s\n", program, why);
}

// Under a system root, decides what may start: 0 with *path the file to execute, or a negative
// code (the program is not there, or it is refused and reported). Without a root, 0 and an empty
// *path: execvp searches as always.
int permit(const char *program, std::string *path, int *exec_errno)
{
    path->clear();
    std::string root;
    const char *env = pal_sysroot_dir();
    if (env[0] == '\0') return 0;
    if (!lexical_path(env, &root)) {
        *exec_errno = EPERM;
        report_refusal(program, "the system root has a \"..\" component");
        return PAL_PROGRAM_REFUSED;
    }
    std::string chosen = std::strchr(program, '/') != nullptr ? program : path_search(program);
    if (chosen.empty()) {
        *exec_errno = ENOENT;
        return PAL_PROGRAM_START_ERROR;
    }
    if (!lexical_path(chosen, path)) {
        *exec_errno = EPERM;
        report_refusal(program, "a \"..\" component in its path");
        return PAL_PROGRAM_REFUSED;
    }
    bool inside = root == "/" || path->compare(0, root.size() + 1, root + "/") == 0;
    if (inside || allowed(*path)) return 0;
    *exec_errno = EPERM;
    std::string why = *path + " is outside the system root " + root + " and not allowed";
    report_refusal(program, why.c_str());
    return PAL_PROGRAM_REFUSED;
}

// What to do in the child between its creation and exec: standard descriptors, default signal
// dispositions, an empty mask, nothing but 0..2 kept. The actions run in order, so in_fd and
// out_fd must lie above 2 (see lift_fd).
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

int spawn_setup_init(spawn_setup *s, int in_fd, int out_fd, bool merge)
{
    if (posix_spawn_file_actions_init(&s->actions) != 0) return -1;
    if (posix_spawnattr_init(&s->attr) != 0) {
        posix_spawn_file_actions_destroy(&s->actions);
        return -1;
    }
    // Handlers are reset by exec, but ignored signals and the mask are inherited.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // sigfillset leaves out the C library's own signals (32 and 33), which its spawn child would
    // then set to ignored and the program would inherit so. The set is a plain bitmask (signal n
    // is bit n-1 of the word array), and the attribute copies it as it is.
    auto *words = reinterpret_cast<unsigned long *>(&all);
    constexpr int kWordBits = 8 * sizeof(unsigned long);
    for (int sig = 1; sig < NSIG; sig++)
        words[(sig - 1) / kWordBits] |= 1UL << ((sig - 1) % kWordBits);
    bool ok =
        posix_spawnattr_setflags(&s->attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
        posix_spawnattr_setsigdefault(&s->attr, &all) == 0 &&
        posix_spawnattr_setsigmask(&s->attr, &none) == 0 &&
        posix_spawn_file_actions_adddup2(&s->actions, in_fd, 0) == 0 &&
        (out_fd < 0 || posix_spawn_file_actions_adddup2(&s->actions, out_fd, 1) == 0) &&
        (out_fd < 0 || !merge || posix_spawn_file_actions_adddup2(&s->actions, out_fd, 2) == 0) &&
        // Nothing but 0..2 survives exec, even a descriptor opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&s->actions, 3) == 0;
    if (ok) return 0;
    posix_spawnattr_destroy(&s->attr);
    posix_spawn_file_actions_destroy(&s->actions);
    return -1;
}

// fd itself when above 2, else a close-on-exec copy above 2 (a daemon that closed 0..2 gets them
// back from pipe(), and the child's dup2 steps would overwrite one with another). -1 on failure.
int lift_fd(int fd)
{
    return fd < 0 || fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// The shell fallback of execvp for a program it found but could not execute (a script without
// "#!"): /bin/sh runs the file with the remaining arguments. posix_spawn's result.
int spawn_script(const std::string &file, const char *const argv[], spawn_setup *s, pid_t *pid,
                 char *const envp[])
{
    if (file.empty()) return ENOEXEC;
    std::vector<const char *> sh_argv = {"/bin/sh", file.c_str()};
    for (size_t i = 1; argv[i] != nullptr; i++) sh_argv.push_back(argv[i]);
    sh_argv.push_back(nullptr);
    return posix_spawn(pid, "/bin/sh", &s->actions, &s->attr,
                       const_cast<char *const *>(sh_argv.data()), envp);
}

// Makes the child for an already permitted program, reading in and writing out (-1: inherited),
// both above 2, with envp as its environment. path is the file to execute; empty: argv[0] is
// searched on PATH. Returns its pid once it has executed the program, else a negative code with
// *exec_errno set for exec failures.
//
// posix_spawn creates the child with a shared address space and waits for its exec (clone with
// CLONE_VM | CLONE_VFORK): no page tables are copied, so the cost does not grow with the heap, and
// a failed exec comes back as its errno with the child already reaped. The wait for the exec is
// the calling thread's: an event loop hands it to the spawner thread (pal_run_start_begin).
pid_t spawn_child(const std::string &path, const char *const argv[], char *const envp[], int in,
                  int out, bool merge, int *exec_errno)
{
    spawn_setup s;
    if (spawn_setup_init(&s, in, out, merge) < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
    char *const *args = const_cast<char *const *>(argv);
    pid_t pid = -1;
    int rc = path.empty() ? posix_spawnp(&pid, argv[0], &s.actions, &s.attr, args, envp)
                          : posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, args, envp);
    // execvp runs a file without "#!" through the shell; posix_spawnp does not.
    if (rc == ENOEXEC) {
        std::string file = !path.empty()                          ? path
                           : std::strchr(argv[0], '/') != nullptr ? std::string(argv[0])
                                                                  : path_search(argv[0]);
        rc = spawn_script(file, argv, &s, &pid, envp);
    }
    posix_spawnattr_destroy(&s.attr);
    posix_spawn_file_actions_destroy(&s.actions);
    if (rc == 0) return pid;
    // The child could not be made at all (fork's errors), or it could not start the program.
    if (rc == EAGAIN || rc == ENOMEM) return PAL_SYSTEM_CALL_FAIL_ERROR;
    *exec_errno = rc;
    return PAL_PROGRAM_START_ERROR;
}

// Starts a child reading in_fd and writing out_fd (-1: inherited) and waits for its exec. Every
// start passes the system-root check (permit) first.
pid_t spawn(const char *const argv[], int in_fd, int out_fd, bool merge, int *exec_errno)
{
    std::string path;
    int allowed_rc = permit(argv[0], &path, exec_errno);
    if (allowed_rc < 0) return allowed_rc;
    int in = lift_fd(in_fd);
    int out = lift_fd(out_fd);
    pid_t pid = in < 0 || (out_fd >= 0 && out < 0)
                    ? PAL_SYSTEM_CALL_FAIL_ERROR
                    : spawn_child(path, argv, environ, in, out, merge, exec_errno);
    if (in != in_fd && in >= 0) close(in);
    if (out != out_fd && out >= 0) close(out);
    return pid;
}

// Writes the input and reads the output together, so neither side blocks on a full pipe.
void pump(pal_run_io *io, int in_w, int out_r)
{
    const char *in = static_cast<const char *>(io->input);
    size_t in_left = io->input_len;
    size_t keep = io->output_size ? io->output_size - 1 : 0;
    if (in_w >= 0 && in_left == 0) close_fd(in_w);
    if (in_w >= 0) fcntl(in_w, F_SETFL, fcntl(in_w, F_GETFL) | O_NONBLOCK);

    while (in_w >= 0 || out_r >= 0) {
        struct pollfd p[2];
        int n = 0, wi = -1, ri = -1;
        if (in_w >= 0) p[wi = n++] = {in_w, POLLOUT, 0};
        if (out_r >= 0) p[ri = n++] = {out_r, POLLIN, 0};
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // closing below gives the child end of file or EPIPE
        }
        if (wi >= 0 && p[wi].revents) {
            ssize_t w = write(in_w, in, std::min<size_t>(in_left, 65536));
            if (w > 0) {
                in += w;
                in_left -= w;
                if (in_left == 0) close_fd(in_w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                close_fd(in_w);  // EPIPE: the program stopped reading
            }
        }
        if (ri >= 0 && p[ri].revents) {
            char scratch[4096];
            char *dst = scratch;
            size_t room = sizeof scratch;
            if (io->output_len < keep) {
                dst = io->output + io->output_len;
                room = keep - io->output_len;
            }
            ssize_t r = read(out_r, dst, room);
            if (r > 0) {
                if (dst == scratch)
                    io->output_truncated = true;
                else
                    io->output_len += r;
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(out_r);
            }
        }
    }
    close_fd(in_w);
    close_fd(out_r);
}

// The pump with SIGPIPE held back: a program that exits without reading its input must not end
// the daemon. A SIGPIPE raised here is consumed unless one was already pending.
void pump_without_sigpipe(pal_run_io *io, int in_w, int out_r)
{
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    pump(io, in_w, out_r);
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE)) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

std::vector<const char *> argv_of(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return argv;
}

// Pids started by pal_run_background and not yet reaped. One thread: never touched by a
// signal handler (SIGCHLD only records; reaping runs in the event loop).
std::vector<pid_t> &background_pids()
{
    static std::vector<pid_t> pids;
    return pids;
}

void forget_background(pid_t pid)
{
    auto &pids = background_pids();
    pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

}  // namespace

int pal_run_wait_result(int wstatus)
{
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return PAL_PROGRAM_SIGNALED;
    return PAL_SYSTEM_CALL_FAIL_ERROR;
}

int pal_run(const char *const argv[], pal_run_io *io)
{
    pal_run_io none = {};
    if (io == nullptr) io = &none;
    io->output_len = 0;
    io->output_truncated = false;
    io->signal = 0;
    io->exec_errno = 0;
    if (io->output && io->output_size) io->output[0] = '\0';
    if (argv == nullptr || argv[0] == nullptr) {
        io->exec_errno = EINVAL;
        return PAL_PROGRAM_START_ERROR;
    }

    int in_r = -1, in_w = -1, out_r = -1, out_w = -1;
    if (io->input) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
        in_r = p[0];
        in_w = p[1];
    } else {
        in_r = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in_r < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
    }
    if (io->output) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) {
            close_fd(in_r);
            close_fd(in_w);
            return PAL_SYSTEM_CALL_FAIL_ERROR;
        }
        out_r = p[0];
        out_w = p[1];
    }

    pid_t pid = spawn(argv, in_r, out_w, io->merge_stderr, &io->exec_errno);
    close_fd(in_r);
    close_fd(out_w);
    if (pid < 0) {
        close_fd(in_w);
        close_fd(out_r);
        return pid;
    }
    if (in_w >= 0)
        pump_without_sigpipe(io, in_w, out_r);
    else
        pump(io, in_w, out_r);
    if (io->output && io->output_size) io->output[io->output_len] = '\0';

    int st;
    if (wait_child(pid, &st) < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
    if (WIFSIGNALED(st)) io->signal = WTERMSIG(st);
    return pal_run_wait_result(st);
}

int pal_run(const std::vector<std::string> &args, pal_run_io *io)
{
    return pal_run(args.empty() ? nullptr : argv_of(args).data(), io);
}

int pal_run_capture(const std::vector<std::string> &args, std::string_view input, std::string *out,
                    size_t limit)
{
    std::string buf(limit + 1, '\0');
    pal_run_io io = {};
    io.input = input.data() ? input.data() : "";
    io.input_len = input.size();
    io.output = buf.data();
    io.output_size = buf.size();
    int rc = pal_run(args, &io);
    if (out) out->assign(buf.data(), io.output_len);
    return rc;
}

pid_t pal_run_background(const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) return PAL_PROGRAM_START_ERROR;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
    int exec_errno = 0;
    pid_t pid = spawn(argv, in, -1, false, &exec_errno);
    close(in);
    if (pid > 0) background_pids().push_back(pid);
    return pid;
}

pid_t pal_run_background(const std::vector<std::string> &args)
{
    return pal_run_background(args.empty() ? nullptr : argv_of(args).data());
}

int pal_background_register(pid_t pid)
{
    if (pid <= 0 || pal_background_running(pid)) return RESULT_ERROR;
    background_pids().push_back(pid);
    return 0;
}

int pal_reap_background(pal_reaped_fn done, void *arg)
{
    // Collect first: a callback may start a replacement and change the registry.
    std::vector<pid_t> lost;
    std::vector<std::pair<pid_t, int>> reaped;
    for (pid_t pid : background_pids()) {
        int st;
        pid_t r;
        do {
            r = waitpid(pid, &st, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) reaped.emplace_back(pid, st);
        if (r < 0) lost.push_back(pid);  // ECHILD: gone, with no status left for us
    }
    for (pid_t pid : lost) forget_background(pid);
    for (auto [pid, st] : reaped) {
        forget_background(pid);
        if (done) done(pid, st, arg);
    }
    return static_cast<int>(reaped.size());
}

int pal_background_wait(pid_t pid)
{
    if (!pal_background_running(pid)) return RESULT_ERROR;
    int st;
    int rc = wait_child(pid, &st);
    forget_background(pid);
    return rc < 0 ? PAL_SYSTEM_CALL_FAIL_ERROR : pal_run_wait_result(st);
}

bool pal_background_running(pid_t pid)
{
    const auto &pids = background_pids();
    return pid > 0 && std::find(pids.begin(), pids.end(), pid) != pids.end();
}

pid_t pal_run_pipes(const char *const argv[], pal_run_pipes_io *io)
{
    io->in_w = io->out_r = -1;
    io->exec_errno = 0;
    if (argv == nullptr || argv[0] == nullptr) {
        io->exec_errno = EINVAL;
        return PAL_PROGRAM_START_ERROR;
    }
    int in_r = -1, in_w = -1, out_r = -1, out_w = -1;
    auto close_all = [&] {
        close_fd(in_r);
        close_fd(in_w);
        close_fd(out_r);
        close_fd(out_w);
    };
    int p[2];
    if (io->with_input) {
        if (pipe2(p, O_CLOEXEC) < 0) return PAL_SYSTEM_CALL_FAIL_ERROR;
        in_r = p[0];
        in_w = p[1];
    } else if ((in_r = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    }
    if (io->with_output) {
        if (pipe2(p, O_CLOEXEC) < 0) {
            close_all();
            return PAL_SYSTEM_CALL_FAIL_ERROR;
        }
        out_r = p[0];
        out_w = p[1];
    }
    // Only this side's ends are non-blocking: the program sees ordinary pipes.
    for (int fd : {in_w, out_r})
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
            close_all();
            return PAL_SYSTEM_CALL_FAIL_ERROR;
        }
    pid_t pid = spawn(argv, in_r, out_w, io->merge_stderr, &io->exec_errno);
    close_fd(in_r);
    close_fd(out_w);
    if (pid < 0) {
        close_all();
        return pid;
    }
    background_pids().push_back(pid);
    io->in_w = in_w;
    io->out_r = out_r;
    return pid;
}

// ---- Starts on the spawner thread ----

struct pal_run_start {
    // Prepared by the caller, read by the spawner.
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int child_in = -1;   // the child's ends, closed by the spawner once the child has them
    int child_out = -1;  // -1: inherited
    bool merge = false;
    int event_fd = -1;
    // Guarded by the spawner's lock.
    bool spawned = false;
    bool abandoned = false;
    pid_t pid = 0;
    int exec_errno = 0;
};

namespace {

// One thread per process makes the children, so a caller never waits for a child's exec (on a
// busy machine the child may not run for hundreds of ms).
struct spawner {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<pal_run_start *> queue;
    pid_t owner = 0;
};

void discard(pal_run_start *st)
{
    close_fd(st->child_in);
    close_fd(st->child_out);
    close_fd(st->event_fd);
    delete st;
}

std::vector<const char *> pointers(const std::vector<std::string> &v)
{
    std::vector<const char *> out;
    out.reserve(v.size() + 1);
    for (const std::string &s : v) out.push_back(s.c_str());
    out.push_back(nullptr);
    return out;
}

void spawner_main(spawner *sp)
{
    for (;;) {
        pal_run_start *st;
        {
            std::unique_lock<std::mutex> hold(sp->lock);
            sp->wake.wait(hold, [sp] { return !sp->queue.empty(); });
            st = sp->queue.front();
            sp->queue.pop_front();
            if (st->abandoned) {
                hold.unlock();
                discard(st);
                continue;
            }
        }
        std::vector<const char *> argv = pointers(st->args);
        std::vector<const char *> envp = pointers(st->env);
        int err = 0;
        pid_t pid = spawn_child(st->path, argv.data(), const_cast<char *const *>(envp.data()),
                                st->child_in, st->child_out, st->merge, &err);
        close_fd(st->child_in);
        close_fd(st->child_out);
        std::unique_lock<std::mutex> hold(sp->lock);
        if (st->abandoned) {
            hold.unlock();
            if (pid > 0) {
                kill(pid, SIGKILL);
                int ws;
                wait_child(pid, &ws);
            }
            discard(st);
            continue;
        }
        st->spawned = true;
        st->pid = pid;
        st->exec_errno = err;
        // Under the lock: once spawned is seen, the caller may close the descriptor.
        uint64_t one = 1;
        (void)!write(st->event_fd, &one, sizeof one);
    }
}

// The spawner of this process (a forked child makes its own); its thread blocks every signal,
// so the daemon's handlers run on the loop's thread as before.
spawner *the_spawner()
{
    static spawner *sp = nullptr;
    if (sp != nullptr && sp->owner == getpid()) return sp;
    auto *made = new spawner;  // lives as long as the process, as its thread does
    made->owner = getpid();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        std::thread(spawner_main, made).detach();
    } catch (...) {
        made = nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (made != nullptr) sp = made;
    return made;
}

// A child that is already gone when it is registered left its SIGCHLD to a reaping pass that did
// not know it yet: the signal is raised again so the daemon's next pass reaps it.
void register_started(pid_t pid)
{
    background_pids().push_back(pid);
    siginfo_t si{};
    if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
        raise(SIGCHLD);
}

}  // namespace

int pal_run_start_begin(const char *const argv[], pal_run_pipes_io *io, pal_run_start **start)
{
    *start = nullptr;
    io->in_w = io->out_r = -1;
    io->exec_errno = 0;
    if (argv == nullptr || argv[0] == nullptr) {
        io->exec_errno = EINVAL;
        return PAL_PROGRAM_START_ERROR;
    }
    auto st = std::make_unique<pal_run_start>();
    int rc = permit(argv[0], &st->path, &io->exec_errno);
    if (rc < 0) return rc;
    if (st->path.empty())
        st->path = std::strchr(argv[0], '/') != nullptr ? argv[0] : path_search(argv[0]);
    if (st->path.empty()) {
        io->exec_errno = ENOENT;
        return PAL_PROGRAM_START_ERROR;
    }
    for (size_t i = 0; argv[i] != nullptr; i++) st->args.emplace_back(argv[i]);
    for (char **e = environ; e != nullptr && *e != nullptr; e++) st->env.emplace_back(*e);
    st->merge = io->merge_stderr;

    int in_r = -1, in_w = -1, out_r = -1, out_w = -1;
    auto fail = [&] {
        for (int *fd : {&in_r, &in_w, &out_r, &out_w}) close_fd(*fd);
        close_fd(st->event_fd);
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    };
    int p[2];
    if (io->with_input) {
        if (pipe2(p, O_CLOEXEC) < 0) return fail();
        in_r = p[0];
        in_w = p[1];
    } else if ((in_r = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        return fail();
    }
    if (io->with_output) {
        if (pipe2(p, O_CLOEXEC) < 0) return fail();
        out_r = p[0];
        out_w = p[1];
    }
    for (int fd : {in_w, out_r})
        if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) return fail();
    // The child's ends above 2 (see lift_fd); the originals are then not needed.
    for (int *fd : {&in_r, &out_w}) {
        int lifted = lift_fd(*fd);
        if (*fd >= 0 && lifted < 0) return fail();
        if (lifted != *fd) close_fd(*fd);
        *fd = lifted;
    }
    st->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    spawner *sp = st->event_fd >= 0 ? the_spawner() : nullptr;
    if (sp == nullptr) return fail();
    st->child_in = in_r;
    st->child_out = out_w;
    io->in_w = in_w;
    io->out_r = out_r;
    *start = st.release();
    {
        std::lock_guard<std::mutex> hold(sp->lock);
        sp->queue.push_back(*start);
    }
    sp->wake.notify_one();
    return 0;
}

int pal_run_start_fd(const pal_run_start *start)
{
    return start->event_fd;
}

pid_t pal_run_start_end(pal_run_start *start, int *exec_errno)
{
    spawner *sp = the_spawner();
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(sp->lock);
        if (!start->spawned) return RESULT_ERROR;
        pid = start->pid;
        *exec_errno = start->exec_errno;
    }
    discard(start);
    if (pid > 0) register_started(pid);
    return pid;
}

void pal_run_start_abandon(pal_run_start *start)
{
    if (start == nullptr) return;
    spawner *sp = the_spawner();
    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> hold(sp->lock);
        if (!start->spawned) {
            start->abandoned = true;  // the spawner ends what it makes and frees the record
            return;
        }
        pid = start->pid;
    }
    discard(start);
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    register_started(pid);
}

ssize_t pal_run_pipe_write(int fd, const void *buf, size_t len)
{
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    ssize_t n = write(fd, buf, len);
    int saved = errno;
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE)) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return n;
}

void pal_run_allow(const char *program)
{
    if (program != nullptr && program[0] != '\0') allow_list().emplace_back(program);
}

void pal_run_allow_clear()
{
    allow_list().clear();
}

void pal_run_set_refused_hook(pal_run_refused_fn fn)
{
    refused_hook = fn;
}

std::string pal_run_which(const char *name)
{
    if (name == nullptr || name[0] == '\0') return "";
    return std::strchr(name, '/') != nullptr ? name : path_search(name);
}
