// Tests start outside programs (ip, judges, scripts) from argument vectors, never through a
// shell: no quoting to get wrong, and a path with a blank or a quote stays one argument. The
// product's runner is not used, so a test's own programs pass no system-root check.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace testrun {

// Runs args[0] (searched on PATH) with args, standard input /dev/null, each "NAME=value" of env
// added to (or replacing in) the environment. Standard output and error go to *output when it is
// given, else to the test's own. The exit status; -1 when it could not start or was killed.
inline int run(const std::vector<std::string> &args, std::string *output = nullptr,
               const std::vector<std::string> &env = {})
{
    std::vector<std::string> vars;
    for (char **e = environ; *e != nullptr; e++) {
        const char *eq = std::strchr(*e, '=');
        size_t name_len = eq != nullptr ? size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string &v : env) replaced |= v.compare(0, name_len, *e, name_len) == 0;
        if (!replaced) vars.emplace_back(*e);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &v : vars) envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    if (output != nullptr && pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (output != nullptr) {
        close(out[1]);
        output->clear();
        char buf[4096];
        ssize_t n;
        while (rc == 0 && ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) output->append(buf, size_t(n));
        close(out[0]);
    }
    if (rc != 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts args[0] (a path, not searched) with args in the background, sharing the test's
// standard files: its pid, which the caller ends with stop.
inline pid_t start(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Ends a process of start: SIGTERM, then its exit collected.
inline void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The command line of args for a failure message.
inline std::string shown(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace testrun

// Asserts that the program ran and exited with 0.
#define ASSERT_RUNS(...)                                                    \
    do {                                                                    \
        const std::vector<std::string> run_args_ = __VA_ARGS__;             \
        ASSERT_EQ(testrun::run(run_args_), 0) << testrun::shown(run_args_); \
    } while (0)
