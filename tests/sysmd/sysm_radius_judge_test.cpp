// Real programs judge the RADIUS client files: freeradius (on a scratch copy of its own
// configuration, in a namespace of its own at 10.0.0.5 / fd00:5::5) answers pam_radius_auth,
// run by pamtester through the generated login stack, and the radiusclient stand-in (pyrad)
// reading the generated servers and radiusclient.conf.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/sysroot.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/sysm_radius_fixture.h"

namespace {

using sysm_test::RadiusTest;
using sysm_test::spit;

constexpr const char *kRig = OVRA_SOURCE_DIR "/tests/support/radius_rig.sh";
constexpr const char *kRadiusclient = OVRA_SOURCE_DIR "/tools/sim/radiusclient/radiusclient";
// The RADIUS password of the sandbox's test user differs from its local one.
constexpr const char *kRadiusPassword = "radius-pass";

class RadiusJudge : public RadiusTest {
protected:
    void SetUp() override
    {
        RadiusTest::SetUp();
        if (HasFatalFailure()) return;
        module = pam_radius_module();
    }

    // Debian's pam_radius_auth, which the stack names as /lib/security/pam_radius_auth.so.
    static std::string pam_radius_module()
    {
        for (const char *p : {"/usr/lib/x86_64-linux-gnu/security/pam_radius_auth.so",
                              "/lib/x86_64-linux-gnu/security/pam_radius_auth.so",
                              "/usr/lib/security/pam_radius_auth.so"})
            if (access(p, R_OK) == 0) return p;
        return "";
    }

    // Runs script (sh) in the login sandbox beside a freeradius that knows the test user.
    sandbox::result judged(const std::string &script)
    {
        spit(scratch / "users",
             std::string(sandbox::kUser) + " Cleartext-Password := \"" + kRadiusPassword + "\"\n");
        spit(scratch / "judge.sh", script);
        return sandbox::run(root.path(),
                            {"/bin/sh", kRig, scratch.path(), "abc", scratch / "users", "--",
                             "/bin/sh", scratch / "judge.sh"},
                            "", {"--module", module});
    }

    std::string module;
    scratch_dir scratch;
};

// The "rc=N" lines of a judged script, in order.
std::string rc_lines(const std::string &output)
{
    std::string rcs;
    for (size_t p = 0; (p = output.find("rc=", p)) != std::string::npos; p++)
        rcs += output.substr(p, output.find('\n', p) - p + 1);
    return rcs;
}

// pamtester with the RADIUS password, the local one and a wrong one.
std::string pamtester_lines(const std::string &service)
{
    std::string s;
    for (const char *pw : {kRadiusPassword, sandbox::kPassword, "wrong"})
        s += std::string("echo '") + pw + "' | pamtester " + service + " " + sandbox::kUser +
             " authenticate; echo \"rc=$?\"\n";
    return s;
}

TEST_F(RadiusJudge, PamRadiusAuthenticatesThroughTheGeneratedFiles)
{
    NEED_SANDBOX();
    NEED_PROGRAM("freeradius");
    NEED_PROGRAM("ip");
    ASSERT_FALSE(module.empty()) << "missing pam_radius_auth.so (Debian package "
                                    "libpam-radius-auth)";
    ASSERT_EQ(config("radius-server host 10.0.0.5 key 0 abc"), 0) << out;
    ASSERT_EQ(config("aaa authentication login remote group radius local"), 0) << out;
    // The RADIUS password logs in; the local one and a wrong one are refused by the server
    // (auth_err=die: no fall-through to local).
    sandbox::result r = judged(pamtester_lines("sshd"));
    EXPECT_EQ(rc_lines(r.output), "rc=0\nrc=1\nrc=1\n") << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(RadiusJudge, PamRadiusOverIpv6)
{
    NEED_SANDBOX();
    NEED_PROGRAM("freeradius");
    NEED_PROGRAM("ip");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(config("radius-server host fd00:5::5 key 0 abc"), 0) << out;
    ASSERT_EQ(config("aaa authentication login remote group radius local"), 0) << out;
    sandbox::result r = judged(pamtester_lines("sshd"));
    EXPECT_EQ(rc_lines(r.output), "rc=0\nrc=1\nrc=1\n") << r.output;
}

TEST_F(RadiusJudge, TheRadiusclientStandInGetsAnAccept)
{
    NEED_SANDBOX();
    NEED_PROGRAM("freeradius");
    NEED_PROGRAM("python3");
    ASSERT_EQ(config("radius-server host 10.1.0.9 key 0 other"), 0) << out;
    ASSERT_EQ(config("radius-server host 10.0.0.5 key 0 abc timeout 1"), 0) << out;
    ASSERT_EQ(config("aaa authentication enable group radius local"), 0) << out;
    // The first server cannot be reached; the second accepts the right password only.
    std::string script;
    for (const char *pw : {kRadiusPassword, "wrong"})
        script += std::string(kRadiusclient) + " -p 7 User-Name=" + sandbox::kUser +
                  " Password=" + pw +
                  " NAS-IP-Address=10.0.0.1 Message-Authenticator=" + std::string(32, '0') +
                  "; echo \"rc=$?\"\n";
    sandbox::result r = judged(script);
    EXPECT_EQ(rc_lines(r.output), "rc=0\nrc=1\n") << r.output;
}

// Without a server that answers, the stand-in says so with 84 (a refused port answers at once);
// arguments it cannot send are refused with 1.
TEST(RadiusclientStandIn, NoAnswerAndBadArguments)
{
    NEED_PROGRAM("python3");
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(pal_mkdir_p((root / "etc/radiusclient").c_str(), 0755), 0);
    spit(root / "etc/radiusclient/servers", "127.0.0.1\tabc\n");
    spit(root / "etc/radiusclient/radiusclient.conf",
         "servers /etc/radiusclient/servers\nradius_timeout 1\nradius_retries 2\n"
         "authserver 127.0.0.1:9\n");
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), kRadiusclient);
        std::string out;
        return testrun::run(args, &out, {"OVRA_SYSROOT=" + root.path()});
    };
    EXPECT_EQ(run({"-p", "1", "User-Name=u", "Password=p"}), 84);
    EXPECT_EQ(run({"User-Name=u", "No-Such-Attribute=1"}), 1);
    EXPECT_EQ(run({"State=not-hex"}), 1);
    EXPECT_EQ(run({"-f", "/etc/radiusclient/missing.conf", "User-Name=u"}), 1);
}

}  // namespace
