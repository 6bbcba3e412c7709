// sysmd reading text it does not control: the secret settings file at start-up (the NTP request
// key it writes follows the file; a bad file is logged and the built-in values stay), and a DHCP
// lease whose host name must be a host name before the running watch gives it to the system.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

// The tests look for the request-password value, abcde, in the NTP keys file. The wrong-mode case
// reuses this same text, so only the file's permissions can explain that refusal.
const char kGoodSecrets[] =
    "# site keys\nscramble-key bcdefghijklmnopqrstuvwxyza\n"
    "aes-key 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
    "request-password abcde\n";

// Each test gets its own root, but the daemon is not launched in SetUp: the secrets file is read
// at start-up, so a test must write it before calling start().
class SysmdOutsideInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        for (const char *d : {"standin", "proc/sys/kernel", "var/lib/dhclient", "etc/sysmd"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        ASSERT_EQ(simtest::install_standins(root / "bin",
                                            {"pidof", "start-stop-daemon", "ntpq", "ntpdc"}),
                  0);
        std::ofstream(root / "standin/status.pidof") << "1\n";
    }
    void TearDown() override
    {
        stop();
        unsetenv("OVRA_SYSROOT");
    }

    void start()
    {
        const std::string old_path = getenv("PATH");
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
        bool started = sysmd.start({}, root / "sysmd.out");
        setenv("PATH", old_path.c_str(), 1);
        ASSERT_TRUE(started);
        ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();
        // This proves a fresh write only if no keys file existed beforehand; a test that starts
        // the daemon twice must remove the old one.
        ASSERT_TRUE(sysmdtest::wait_path(root / "etc/ntp/keys")) << sysmd.output();
    }
    void stop()
    {
        // Lets TearDown run after a start that failed, and keeps kill() from getting 0 or a
        // negative pid, which would signal a whole process group.
        if (sysmd.pid() <= 0) return;
        kill(sysmd.pid(), SIGINT);
        int status = sysmd.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << sysmd.output();
    }
    // Rewriting an existing file keeps its old mode, so the chmod resets it to 0600 each time,
    // whatever the umask or an earlier caller left.
    void secrets(const std::string &text)
    {
        std::string p = root / "etc/sysmd/secrets.conf";
        std::ofstream(p) << text;
        chmod(p.c_str(), 0600);
    }
    std::string daemon_log() { return sysmd.output() + read_file(root / "mnt/flash1/log"); }

    // Declared before sysmd so that it is destroyed after it.
    scratch_dir root;
    sysmdtest::daemon_process sysmd;
};

TEST_F(SysmdOutsideInput, SecretSettingsFileAtStartSetsTheNtpRequestKey)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the settings file";
    secrets(kGoodSecrets);
    start();
    // The newlines at both ends pin the whole line: key number 65535, type M and exactly abcde,
    // not a longer password.
    EXPECT_NE(read_file(root / "etc/ntp/keys").find("\n65535\t\tM\t\tabcde\n"), std::string::npos)
        << read_file(root / "etc/ntp/keys");
    EXPECT_EQ(daemon_log().find("Secret settings:"), std::string::npos) << daemon_log();
}

TEST_F(SysmdOutsideInput, BadSecretSettingsFilesAreLoggedAndTheBuiltInKeysApply)
{
    // The malformed row also holds a well-formed request-password line; abcde must still stay out
    // of the keys file, so one bad line rejects the whole file.
    struct row {
        const char *what;
        std::string text;
        mode_t mode;
        const char *logged;
    } rows[] = {
        {"malformed", "scramble-key short\nrequest-password abcde\n", 0600, "is malformed"},
        {"readable by others", kGoodSecrets, 0644, "is not a root-owned 0600 file"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        secrets(r.text);
        // Must follow secrets(), which sets 0600.
        chmod((root / "etc/sysmd/secrets.conf").c_str(), r.mode);
        // Otherwise start() would be satisfied by the previous row's keys file.
        unlink((root / "etc/ntp/keys").c_str());
        start();
        std::string keys = read_file(root / "etc/ntp/keys");
        EXPECT_NE(keys.find("\n65535\t\tM\t\t"), std::string::npos) << keys;
        EXPECT_EQ(keys.find("abcde"), std::string::npos) << keys;
        EXPECT_NE(daemon_log().find(r.logged), std::string::npos) << daemon_log();
        stop();
    }
}

TEST_F(SysmdOutsideInput, LeaseHostNameMustBeAHostName)
{
    start();
    const std::string lease = root / "var/lib/dhclient/dhclient.leases";
    auto write_lease = [&](const std::string &host, const std::string &boot) {
        std::ofstream(lease) << "lease {\n  interface \"vlan0.1\";\n  option host-name \"" << host
                             << "\";\n  option bootfile-name \"" << boot << "\";\n}\n";
    };
    // The boot line is written after the host name is decided: once it is there, so is the
    // decision.
    write_lease("$(reboot);x`id`|y", "first.bin");
    ASSERT_TRUE(sysmdtest::wait_path(root / "etc/tftp.conf")) << sysmd.output();
    // The file can exist before its content is complete, so wait for the boot name itself.
    simtest::read_until([&] { return read_file(root / "etc/tftp.conf"); }, {"first.bin"});
    // SetUp creates only the folder, so a hostname file here could only mean a name was applied.
    EXPECT_NE(access((root / "proc/sys/kernel/hostname").c_str(), F_OK), 0)
        << read_file(root / "proc/sys/kernel/hostname");
    EXPECT_NE(daemon_log().find("DHCP lease host name \"$(reboot);x`id`|y\" refused"),
              std::string::npos)
        << daemon_log();

    // A host name proper is applied by the same running watch.
    write_lease("sw-1.lab", "second.bin.longer");
    // The refused lease left no such file, so its appearance marks the second lease.
    ASSERT_TRUE(sysmdtest::wait_path(root / "proc/sys/kernel/hostname")) << sysmd.output();
    EXPECT_EQ(read_file(root / "proc/sys/kernel/hostname"), "sw-1.lab\n");
}

}  // namespace
