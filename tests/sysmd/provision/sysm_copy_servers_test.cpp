// The copy jobs against real servers: SSH (SFTP, SCP), FTP and TFTP on 127.0.0.1 in the login
// sandbox (tests/sandbox/sandbox.sh: private namespaces, its test user), each direction of each
// protocol with files on both sides, and the local copy. The outer test starts the sandbox with
// the servers and runs this program's inner test there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sysmd/provision/sysm_copy.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/need_program.h"
#include "tests/sysmd/provision/prov_fixture.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

constexpr const char *kInside = "OVRA_COPY_SERVERS_INSIDE";

TEST(SysmCopyServers, EveryProtocolBothWays)
{
    if (getenv(kInside) != nullptr) GTEST_SKIP() << "the inner test runs here";
    for (const char *p : {"unshare", "sshd", "ssh-keygen", "vsftpd", "in.tftpd", "curl", "openssl"})
        NEED_PROGRAM(p);
    std::string why = sandbox::launcher_missing();
    if (!why.empty()) {
        if (sandbox::ci_must_have_it()) GTEST_FAIL() << why;
        GTEST_SKIP() << why;
    }
    scratch_dir work;
    ASSERT_TRUE(work.ok());
    const std::string sshd = need_program::path("sshd");
    const std::string vsftpd = need_program::path("vsftpd");
    const std::string tftpd = need_program::path("in.tftpd");
    std::string exe(4096, '\0');
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    setenv(kInside, "1", 1);
    sandbox::result r = sandbox::run_program(
        {"timeout", "-s", "KILL", sandbox::launcher_limit_s(), "/bin/sh", sandbox::kLauncher,
         work.path(), "--", "/bin/bash", OVRA_SOURCE_DIR "/tests/sysmd/provision/copy_servers.sh",
         work.path(), sshd, vsftpd, tftpd, exe, "--gtest_filter=SysmCopyServersInside.*"},
        "");
    unsetenv(kInside);
    EXPECT_EQ(r.status, 0) << r.output << slurp(work / "sshd.log");
}

// Runs only inside the sandbox, started by the test above.
class SysmCopyServersInside : public prov_test::ProvForkTest {
protected:
    void SetUp() override
    {
        if (getenv(kInside) == nullptr) GTEST_SKIP() << "runs inside the sandbox only";
        ProvForkTest::SetUp();
        pal_run_allow("curl");
        pal_run_allow("cp");
    }
    void TearDown() override
    {
        if (getenv(kInside) != nullptr) ProvTest::TearDown();
    }
    int set_text(uint32_t object, const std::string &v)
    {
        return sysm_copy_object_set(object, reinterpret_cast<const uint8_t *>(v.data()), v.size(),
                                    4);
    }
    int set_int(uint32_t object, int32_t v)
    {
        return sysm_copy_object_set(object, reinterpret_cast<const uint8_t *>(&v), sizeof v, 2);
    }
    // Starts the job and reaps its child; the final status.
    uint32_t copy(uint32_t protocol, uint32_t direction, const std::string &source,
                  const std::string &destination)
    {
        EXPECT_EQ(set_int(6, static_cast<int32_t>(protocol)), 0);
        EXPECT_EQ(set_text(4, source), 0);
        EXPECT_EQ(set_text(5, destination), 0);
        EXPECT_EQ(set_int(7, static_cast<int32_t>(direction)), 0);
        wait_transfer_child();
        return sysm_copy_status_get(&sysm_copy_snmp_job);
    }
};

TEST_F(SysmCopyServersInside, Table)
{
    ASSERT_EQ(set_text(1, "ovratest"), 0);
    ASSERT_EQ(set_text(2, "ovra-secret"), 0);
    ASSERT_EQ(set_text(3, "127.0.0.1"), 0);
    struct {
        uint32_t protocol;
        const char *name;
    } protocols[] = {{1, "ftp"}, {2, "tftp"}, {3, "sftp"}, {4, "scp"}};
    for (auto &p : protocols) {
        std::string down = std::string("down-") + p.name + ".conf";
        std::string up = std::string("up-") + p.name + ".conf";
        spit("/srv/" + down, std::string("server side ") + p.name + "\n");
        chmod(("/srv/" + down).c_str(), 0644);
        EXPECT_EQ(copy(p.protocol, 2, "srv/" + down, down), 1u) << p.name;
        EXPECT_EQ(slurp(root / ("mnt/flash/" + down)), std::string("server side ") + p.name + "\n")
            << p.name;
        spit(root / ("mnt/flash/" + up), std::string("switch side ") + p.name + "\n");
        if (p.protocol == 2) spit("/srv/" + up, "");  // tftpd writes only existing files
        if (p.protocol == 2) chmod(("/srv/" + up).c_str(), 0666);
        EXPECT_EQ(copy(p.protocol, 1, up, "srv/" + up), 1u) << p.name;
        EXPECT_EQ(slurp("/srv/" + up), std::string("switch side ") + p.name + "\n") << p.name;
    }
    // Local copy within the flash folder.
    spit(root / "mnt/flash/a.conf", "local\n");
    EXPECT_EQ(copy(5, 1, "a.conf", "b.conf"), 1u);
    EXPECT_EQ(slurp(root / "mnt/flash/b.conf"), "local\n");
    // A glob is a name: "{a,b}.conf" fetches nothing, not two files into one.
    spit("/srv/a.conf", "a\n");
    spit("/srv/b.conf", "b\n");
    EXPECT_EQ(copy(2, 2, "srv/{a,b}.conf", "glob.conf"), 0u);
    EXPECT_FALSE(sysm_test::exists(root / "mnt/flash/glob.conf"));
    // A wrong password fails the job.
    ASSERT_EQ(set_text(2, "wrong"), 0);
    EXPECT_EQ(copy(3, 2, "srv/a.conf", "c.conf"), 0u);
    EXPECT_FALSE(sysm_copy_lock_held());
}

}  // namespace
