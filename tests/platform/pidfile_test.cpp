// Signalling through a pid file: what is signalled for each first line, only a process whose
// executable is the program expected (inside the root), and that the file goes (a link beside it
// neither followed nor its target touched); the host name read under a root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/hostname.h"
#include "platform/pidfile.h"
#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sentinel.h"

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
    void TearDown() override
    {
        pal_signal_set_refused_hook(nullptr);
        unsetenv("OVRA_SYSROOT");
    }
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

std::vector<std::string> refusals;
void note_refusal(const char *text)
{
    refusals.emplace_back(text);
}

// A sleeping process whose executable is a copy of sleep at path (made first).
pid_t sleeper_at(const std::string &path)
{
    if (!sentinel::copy_program(pal_run_which("sleep"), path)) return -1;
    return sentinel::start(path, {"60"});
}

TEST_F(PidFile, LinesThatNameNoProcessSendNothingAndTheFileGoes)
{
    // Any signal sent here would reach this test process or its group and end it.
    struct Case {
        const char *text;
    } cases[] = {{"0\n"}, {"-1\n"}, {"abc\n"}, {""}, {"1\n"}, {"12x\n"}, {"99999999999999\n"}};
    for (const Case &c : cases) {
        put("var/run/d.pid", c.text);
        EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid", "/opt/sbin/d"), 0) << c.text;
        EXPECT_FALSE(present("var/run/d.pid")) << c.text;
    }
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/missing.pid", "/opt/sbin/d"), 0);
}

TEST_F(PidFile, LiveProcessGetsHupAndTheFileGoes)
{
    mkdir((dir / "opt").c_str(), 0755);
    mkdir((dir / "opt/sbin").c_str(), 0755);
    pid_t child = sleeper_at(dir / "opt/sbin/d");
    ASSERT_GT(child, 0);
    put("var/run/d.pid", std::to_string(child) + "\n");
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid", "/opt/sbin/d"), 0);
    EXPECT_EQ(sentinel::wait_end(child), SIGHUP);
    EXPECT_FALSE(present("var/run/d.pid"));
}

// Only a process whose executable is the very program expected, inside the root, is signalled;
// any other named by the file is not ours: reported, and the file goes all the same.
TEST_F(PidFile, OnlyTheProgramExpectedInsideTheRootIsSignalled)
{
    scratch_dir outside;
    ASSERT_TRUE(outside.ok());
    for (const char *d : {"opt", "opt/sbin"}) mkdir((dir / d).c_str(), 0755);
    const std::string sleep = pal_run_which("sleep");
    ASSERT_FALSE(sleep.empty());
    // The root's programs: d a copy of sleep, e another copy, l a link to a copy outside.
    ASSERT_TRUE(sentinel::copy_program(sleep, dir / "opt/sbin/d"));
    ASSERT_TRUE(sentinel::copy_program(sleep, dir / "opt/sbin/e"));
    ASSERT_TRUE(sentinel::copy_program(sleep, outside / "l"));
    ASSERT_EQ(symlink((outside / "l").c_str(), (dir / "opt/sbin/l").c_str()), 0);
    ASSERT_TRUE(sentinel::copy_program(sleep, outside / "d"));
    struct Case {
        const char *what;
        std::string runs;     // the process's executable
        std::string program;  // the one expected
        bool with_root;
        int signalled;
    } cases[] = {
        {"the program expected", dir / "opt/sbin/d", "/opt/sbin/d", true, SIGHUP},
        {"a copy of it with the same name outside the root", outside / "d", "/opt/sbin/d", true, 0},
        {"another program of the root", dir / "opt/sbin/e", "/opt/sbin/d", true, 0},
        {"a link of the root that leads outside it", outside / "l", "/opt/sbin/l", true, 0},
        {"this machine's own program without a root", outside / "d", outside / "d", false, SIGHUP},
        {"another one without a root", outside / "l", outside / "d", false, 0},
    };
    pal_signal_set_refused_hook(note_refusal);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        refusals.clear();
        pid_t child = sentinel::start(c.runs, {"60"});
        ASSERT_GT(child, 0);
        put("var/run/d.pid", std::to_string(child) + "\n");
        if (!c.with_root) unsetenv("OVRA_SYSROOT");
        const std::string file = c.with_root ? "/var/run/d.pid" : dir / "var/run/d.pid";
        EXPECT_EQ(pal_pidfile_hup_and_remove(file.c_str(), c.program.c_str()), 0);
        setenv("OVRA_SYSROOT", dir.path().c_str(), 1);
        EXPECT_FALSE(present("var/run/d.pid"));
        if (c.signalled != 0) {
            EXPECT_EQ(sentinel::wait_end(child), c.signalled);
            EXPECT_TRUE(refusals.empty());
        } else {
            EXPECT_EQ(sentinel::ended_by(child), 0) << "a process not ours was signalled";
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_NE(refusals[0].find("/var/run/d.pid names process " + std::to_string(child)),
                      std::string::npos)
                << refusals[0];
            sentinel::stop(child);
        }
    }
    // The same check without a file: this process never, a process not ours refused.
    EXPECT_FALSE(pal_pid_runs_program(getpid(), sleep.c_str()));
    pid_t child = sentinel::start(outside / "d", {"60"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(pal_pid_signal_program(child, "/opt/sbin/d", SIGTERM), -1);
    EXPECT_EQ(sentinel::ended_by(child), 0);
    unsetenv("OVRA_SYSROOT");
    EXPECT_EQ(pal_pid_signal_program(child, (outside / "d").c_str(), SIGTERM), 0);
    EXPECT_EQ(sentinel::wait_end(child), SIGTERM);
}

TEST_F(PidFile, LinkIsNotFollowed)
{
    mkdir((dir / "opt").c_str(), 0755);
    mkdir((dir / "opt/sbin").c_str(), 0755);
    pid_t child = sleeper_at(dir / "opt/sbin/d");
    ASSERT_GT(child, 0);
    put("target.pid", std::to_string(child) + "\n");
    ASSERT_EQ(symlink((dir / "target.pid").c_str(), (dir / "var/run/d.pid").c_str()), 0);
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid", "/opt/sbin/d"), 0);
    EXPECT_FALSE(present("var/run/d.pid"));
    EXPECT_TRUE(present("target.pid"));
    EXPECT_EQ(sentinel::ended_by(child), 0) << "the process behind the link was signalled";
    sentinel::stop(child);
}

TEST_F(PidFile, FolderInPlaceOfTheFileFails)
{
    ASSERT_EQ(mkdir((dir / "var/run/d.pid").c_str(), 0755), 0);
    EXPECT_EQ(pal_pidfile_hup_and_remove("/var/run/d.pid", "/opt/sbin/d"), RESULT_ERROR);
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
