// The simulated switch runs both daemons: each answers "show running-config" in the operator
// shell; and the recording stand-in that answers for the programs that would change the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/wait.h"

namespace {

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(SimSwitchSysmd, BothDaemonsAnswerShowRunningConfig)
{
    int status = -1;
    std::string out = simtest::run_switch("show running-config\n", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("simulated switch up"), std::string::npos) << out;
    EXPECT_EQ(simtest::starvation_lines(out), "") << "a daemon starved its loop";
    // One configuration from mcdbd (with its host settings) and one from sysmd.
    EXPECT_EQ(count(out, "Current configuration:"), 2u) << out;
    EXPECT_EQ(count(out, "\nend\n"), 2u) << out;
    EXPECT_NE(out.find("hostname switch"), std::string::npos) << out;
}

TEST(SimStandin, RecordsNameArgumentsAndInputAndExitsAsScripted)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    ASSERT_EQ(pal_run({standin, "--install", root / "bin", "iptables", "reboot"}), 0);
    mkdir((root / "standin").c_str(), 0755);
    std::ofstream(root / "standin/status.iptables") << "3\n";
    std::ofstream(root / "standin/stdout.iptables") << "Chain INPUT\n";
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    std::string printed;
    EXPECT_EQ(pal_run_capture({root / "bin/iptables", "-I", "INPUT", "-s", "10.0.0.1 x"}, "key\n",
                              &printed),
              3);
    EXPECT_EQ(printed, "Chain INPUT\n");
    EXPECT_EQ(pal_run({root / "bin/reboot"}), 0);
    unsetenv("OVRA_SYSROOT");
    std::ifstream in(root / "standin.record");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(),
              "run name=iptables argc=4 arg1=-I arg2=INPUT arg3=-s arg4=10.0.0.1\\x20x "
              "stdin=6b65790a\n"
              "run name=reboot argc=0 stdin=\n");
    // The record holds what the programs were given on their input (secrets too): owner only.
    struct stat st;
    ASSERT_EQ(stat((root / "standin.record").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Run from an operator's terminal (the simulated switch's own clean-up once was), the stand-in
// leaves what was typed there unread and waits for none of it.
TEST(SimStandin, LeavesATerminalOnItsInputUnread)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    ASSERT_EQ(pal_run({standin, "--install", root / "bin", "rm"}), 0);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // A whole line typed before the run: a reader of the terminal would get it at once.
    ASSERT_EQ(write(master, "typed\n", 6), 6);
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, slave, 0);
    const std::string rm = root / "bin/rm";
    char *argv[] = {const_cast<char *>(rm.c_str()), const_cast<char *>("-rf"),
                    const_cast<char *>("/x"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    unsetenv("OVRA_SYSROOT");
    int status = -1;
    if (!testwait::child_exit(pid, &status)) {
        ADD_FAILURE() << "the stand-in still runs";
        kill(pid, SIGKILL);
        testwait::child_exit(pid, &status);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(simtest::read_file(root / "standin.record"),
              "run name=rm argc=2 arg1=-rf arg2=/x stdin=\n");
    // The line is still there for the terminal's next reader.
    fcntl(slave, F_SETFL, O_NONBLOCK);
    char buf[16] = {};
    EXPECT_EQ(read(slave, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "typed\n");
    close(slave);
    close(master);
}

}  // namespace
