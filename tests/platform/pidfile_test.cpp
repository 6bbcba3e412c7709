// Signalling through a pid file: what is signalled for each first line, and that the file goes
// (a link beside it neither followed nor its target touched); the host name read under a root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/hostname.h"
#include "platform/pidfile.h"
#include "tests/support/scratch_dir.h"

namespace {

class PidFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        setenv("OVRA_SYSROOT", dir.path().c_str(), 1);
        mkdir((dir / "var").c_str(), 0755);
        mkdir((dir / "var/run").c_str(), 0755);
        mkdir((dir / "proc").c_str(), 0755);
        mkdir((dir / "proc/sys").c_str(), 0755);
        mkdir((dir / "proc/sys/kernel").c_str(), 0755);
    }
    void TearDown() override { unsetenv("OVRA_SYSROOT"); }
    void put(const std::string &rel, const std::string &text)
    {
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
    bool present(const std::string &rel)
    {
        struct stat st;
        return lstat((dir / rel).c_str(), &st) == 0;
    }
    scratch_dir dir;
};

// A child that waits for SIGHUP; reaped by the caller.
pid_t hup_waiter()
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_DFL);
        for (;;) pause();
    }
    return pid;
}

TEST_F(PidFile, LinesThatNameNoProcessSendNothingAndTheFileGoes)
{
    // Any signal sent here would reach this test process or its group and end it.
    struct Case {
        const char *text;
    } cases[] = {{"0\n"}, {"-1\n"}, {"abc\n"}, {""}, {"1\n"}, {"12x\n"}, {"99999999999999\n"}};
    for (const Case &c : cases) {
        put("var/run/d.pid", c.text);
        EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid"), 0) << c.text;
        EXPECT_FALSE(present("var/run/d.pid")) << c.text;
    }
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/missing.pid"), 0);
}

TEST_F(PidFile, LiveProcessGetsHupAndTheFileGoes)
{
    pid_t child = hup_waiter();
    ASSERT_GT(child, 0);
    put("var/run/d.pid", std::to_string(child) + "\n");
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
    EXPECT_FALSE(present("var/run/d.pid"));
}

TEST_F(PidFile, LinkIsNotFollowed)
{
    pid_t child = hup_waiter();
    ASSERT_GT(child, 0);
    put("target.pid", std::to_string(child) + "\n");
    ASSERT_EQ(symlink((dir / "target.pid").c_str(), (dir / "var/run/d.pid").c_str()), 0);
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid"), 0);
    EXPECT_FALSE(present("var/run/d.pid"));
    EXPECT_TRUE(present("target.pid"));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the process behind the link was signalled";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

TEST_F(PidFile, FolderInPlaceOfTheFileFails)
{
    ASSERT_EQ(mkdir((dir / "var/run/d.pid").c_str(), 0755), 0);
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid"), RESULT_ERROR);
}

TEST_F(PidFile, HostNameUnderRootIsTheRecordedOne)
{
    char name[PAL_HOSTNAME_MAX + 1];
    EXPECT_EQ(pal_hostname_get(name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    put("proc/sys/kernel/hostname", "sw-lab\n");
    EXPECT_EQ(pal_hostname_get(name, sizeof name), 0);
    EXPECT_STREQ(name, "sw-lab");
    char small[4];
    EXPECT_EQ(pal_hostname_get(small, sizeof small), -1);
}

}  // namespace
