// Running a command in the login sandbox (tests/sandbox/sandbox.sh) from a test: the launcher
// with the root's PAM files, the stand-in modules and a test user, the command's status and
// what it printed. NEED_SANDBOX() skips a test without the launcher's needs (root, unshare,
// pamtester, the built stand-in modules, namespaces that keep mounts private) and says why in
// one line; under CI=true it fails instead, except in a chroot.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/need_program.h"
#include "tests/support/wait.h"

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

// Runs args (a program and its arguments) with input on its standard input: its exit status
// and what it printed.
inline result run_program(std::vector<std::string> args, const std::string &input = "")
{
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

// Seconds after which a launcher still running is ended: well past every wait inside it.
inline std::string launcher_limit_s()
{
    return std::to_string(4 * testwait::deadline_ms() / 1000);
}

// Runs command in the sandbox of root with input on its standard input; options go to the
// launcher before the root (--vlan N, --module FILE, --user NAME:PASSWORD). The stand-in
// modules are always installed. Bounded: the launcher is ended after launcher_limit_s().
inline result run(const std::string &root, const std::vector<std::string> &command,
                  const std::string &input = "", const std::vector<std::string> &options = {})
{
    std::vector<std::string> args = {"timeout", "-s",      "KILL",     launcher_limit_s(),
                                     "/bin/sh", kLauncher, "--module", kTallyModule};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(root);
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return run_program(args, input);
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

// Whether this process runs in a chroot: its / is no mount point (no line of its mount table
// has "/" as its mount point; mounts outside the root are not listed).
inline bool in_chroot()
{
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount_point;
        if (fields >> id >> parent >> dev >> root >> mount_point && mount_point == "/")
            return false;
    }
    return true;
}

// Why the launcher cannot run here ("" when it can): root, and its own probe of the namespaces
// (asked once).
inline std::string launcher_missing()
{
    if (geteuid() != 0) return "the login sandbox needs root";
    static const std::string probe = [] {
        result r = run_program({"/bin/sh", kLauncher, "--probe"});
        if (r.status == 0) return std::string();
        std::string why = r.output.substr(0, r.output.find('\n'));
        return "the login sandbox cannot run here: " + (why.empty() ? "its probe failed" : why);
    }();
    return probe;
}

// The same with the built stand-in modules, which every run installs.
inline std::string missing()
{
    struct stat st;
    if (stat(kTallyModule, &st) != 0)
        return std::string("missing ") + kTallyModule + " (libpam0g-dev was absent at build)";
    return launcher_missing();
}

// Under CI=true a test fails where CI is meant to give it what it lacks: CI runs as root in a
// container or VM, never in a chroot, whose mounts cannot be made private.
inline bool ci_must_have_it()
{
    return need_program::under_ci() && !in_chroot();
}

}  // namespace sandbox

#define NEED_SANDBOX()                                            \
    do {                                                          \
        NEED_PROGRAM("unshare");                                  \
        NEED_PROGRAM("pamtester");                                \
        NEED_PROGRAM("openssl");                                  \
        std::string why_ = sandbox::missing();                    \
        if (!why_.empty()) {                                      \
            if (sandbox::ci_must_have_it()) GTEST_FAIL() << why_; \
            GTEST_SKIP() << why_;                                 \
        }                                                         \
    } while (0)
