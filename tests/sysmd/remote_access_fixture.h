// Local accounts and the SSH server in-process on a scratch system root: the recording stand-in
// answers for the account programs, sshd control and ssh-keygen; the account files, the flash and
// the home folders are laid out in the root; commands run through the matcher with their output.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/program_loop.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/standin_record.h"
#include "tests/sysmd/sysmd_root_fixture.h"

namespace access_test {

// Debian's stock account files, trimmed.
constexpr const char *kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "bin:x:2:2:bin:/bin:/usr/sbin/nologin\n"
    "sshd:x:100:65534::/run/sshd:/usr/sbin/nologin\n"
    "systemd-network:x:998:998:systemd Network Management:/:/usr/sbin/nologin\n";
constexpr const char *kShadow =
    "root:*:19700:0:99999:7:::\n"
    "daemon:*:19700:0:99999:7:::\n"
    "bin:*:19700:0:99999:7:::\n"
    "sshd:*:19700:0:99999:7:::\n"
    "systemd-network:!*:19700::::::\n";

// The programs the stand-in answers for.
inline const std::vector<std::string> kStandins = {
    "useradd",  "userdel",   "chpasswd",         "groupadd",          "chown",
    "rm",       "pidof",     "ssh-keygen",       "start-stop-daemon", "pkill",
    "iptables", "ip6tables", "iptables-restore", "ip6tables-restore"};

class AccessFixture : public SysmdRootTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_root());
        ASSERT_NO_FATAL_FAILURE(install("bin", kStandins));
        ASSERT_NO_FATAL_FAILURE(make_dirs({"standin", "etc/ssh/ssh_keys", "usr/local/etc",
                                           "mnt/flash", "home", "root", "proc/net"}));
        write("etc/passwd", kPasswd, 0644);
        write("etc/shadow", kShadow, 0640);
        script("pidof", 1);  // no sshd running
        path_first();
        ASSERT_NO_FATAL_FAILURE(start_daemon());
    }
    void TearDown() override
    {
        if (slots.ssh != nullptr) {
            settle();
            sysm_ssh_server_shutdown();
        }
        if (slots.users != nullptr) sysm_user_mgmt_shutdown();
        stop_daemon();
        close_root();
    }
    void start_users()
    {
        ASSERT_EQ(sysm_user_mgmt_init(), 0);
        ASSERT_NE(slots.users, nullptr);
        cli_tree_sort(g->ctree);
        clear_record();
    }
    // The SSH module with its start-up sync run to its end. The init's result: 1 when no sshd
    // ran to sync with, 0 when the sync was started.
    void start_ssh()
    {
        ssh_init_rc = sysm_ssh_server_init();
        ASSERT_TRUE(ssh_init_rc == 0 || ssh_init_rc == 1) << ssh_init_rc;
        ASSERT_NE(slots.ssh, nullptr);
        cli_tree_sort(g->ctree);
        settle();
    }
    // Runs the loop until no SSH job is left (at most ms).
    bool settle(int ms = testwait::deadline_ms())
    {
        bool done =
            loop->run_until([] { return sysm_job_queue_count(&sysm_jobs_shared) == 0; }, ms);
        EXPECT_TRUE(done) << "an SSH job did not finish";
        return done;
    }
    // ssh-keygen of this machine in place of the stand-in.
    void real_keygen()
    {
        unlink((root / "bin/ssh-keygen").c_str());
        pal_run_allow("ssh-keygen");
    }
    void write(const std::string &rel, const std::string &text, mode_t mode = 0644)
    {
        std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << text;
        chmod((root / rel).c_str(), mode);
    }
    std::string out_of(const std::string &line, cli_mode_id mode = CONFIG_MODE)
    {
        return run(line, mode).second;
    }
    static std::string args_of(const std::string &line) { return standin::args_of(line); }
    static std::string stdin_of(const std::string &line) { return standin::stdin_of(line); }
    int ssh_init_rc = -1;
};

}  // namespace access_test
