// Running a command in the login sandbox (tests/sandbox/sandbox.sh) from a test: the launcher
// with the root's PAM files, the stand-in modules and a test user, the command's status and
// what it printed. NEED_SANDBOX() skips a test (fails it under CI=true) without the launcher's
// needs: root, unshare, pamtester and the built stand-in modules.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/need_program.h"

namespace sandbox {

inline constexpr const char *kLauncher = OVRA_SOURCE_DIR "/tests/sandbox/sandbox.sh";
inline constexpr const char *kTallyModule = OVRA_BINARY_DIR "/tests/sandbox/pam_tally2.so";
// The stand-in pam_tacplus (pam_tacplus_standin.c), for runs that pass it with --module.
inline constexpr const char *kTacplusModule = OVRA_BINARY_DIR "/tests/sandbox/pam_tacplus.so";
// The test user the launcher adds, and its password.
inline constexpr const char *kUser = "ovratest";
inline constexpr const char *kPassword = "ovra-secret";

struct result {
    int status = -1;     // the command's exit status; -1 when it did not end normally
    std::string output;  // standard output and standard error
};

// Runs command in the sandbox of root with input on its standard input; options go to the
// launcher before the root (--vlan N, --module FILE, --user NAME:PASSWORD). The stand-in
// modules are always installed. Bounded: the launcher is ended after 30 seconds.
inline result run(const std::string &root, const std::vector<std::string> &command,
                  const std::string &input = "", const std::vector<std::string> &options = {})
{
    std::vector<std::string> args = {"timeout", "-s",      "KILL",     "30",
                                     "/bin/sh", kLauncher, "--module", kTallyModule};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(root);
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    result r;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Small inputs (a password): the pipe takes them whole before the command reads.
    if (pid > 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// pamtester's verdict on authenticating user with password through the root's PAM service:
// 0 success, 1 failure (its output is in *output when given).
inline int pamtester(const std::string &root, const std::string &service, const std::string &user,
                     const std::string &password, std::string *output = nullptr)
{
    result r = run(root, {"pamtester", service, user, "authenticate"}, password + "\n");
    if (output != nullptr) *output = r.output;
    return r.status;
}

inline std::string missing()
{
    if (geteuid() != 0) return "the login sandbox needs root";
    struct stat st;
    if (stat(kTallyModule, &st) != 0)
        return std::string("missing ") + kTallyModule + " (libpam0g-dev was absent at build)";
    return "";
}

}  // namespace sandbox

#define NEED_SANDBOX()                                          \
    do {                                                        \
        NEED_PROGRAM("unshare");                                \
        NEED_PROGRAM("pamtester");                              \
        NEED_PROGRAM("openssl");                                \
        std::string why_ = sandbox::missing();                  \
        if (!why_.empty()) {                                    \
            if (need_program::under_ci()) GTEST_FAIL() << why_; \
            GTEST_SKIP() << why_;                               \
        }                                                       \
    } while (0)
