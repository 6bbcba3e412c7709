// "show running-config security": the whole block against a golden text (the time masked) with
// host keys ssh-keygen made (RSA 2048 and ECDSA), the key lines without keys, and a banner whose
// backslash-n becomes a line break.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/cli/vr_host.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/sysm_security_show.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "tests/support/need_program.h"
#include "tests/sysmd/remote_access_fixture.h"
#include "tests/support/golden.h"

namespace {

// Runs the security show command with users and a telnet server started and an SSH server record
// that the fixture itself owns. Tests change that record directly or run commands, then compare
// the text from shown, which masks the time so that runs can be compared. slots.ssh points into
// the fixture, so TearDown clears it before the base class cleans up.
class SecurityShow : public access_test::AccessFixture {
protected:
    void SetUp() override
    {
        AccessFixture::SetUp();
        // A fatal assertion leaves only the function it is in, so a failed base set-up has to be
        // noticed here.
        if (HasFatalFailure()) return;
        start_users();
        ASSERT_EQ(sysm_telnet_server_init(), 0);
        ssh.state = 0;
        ssh.login_attempts = SSH_DEFAULT_LOGIN_ATTEMPTS;
        ssh.port = SSH_DEFAULT_PORT;
        slots.ssh = &ssh;
    }
    void TearDown() override
    {
        slots.ssh = nullptr;
        if (slots.telnet != nullptr) sysm_telnet_server_deinit();
        AccessFixture::TearDown();
    }
    // The show's text with the time stamp's value taken out.
    std::string shown()
    {
        std::string out = out_of("show running-config security", EXEC_MODE);
        size_t at = out.find("!Time:");
        if (at != std::string::npos) {
            // The spaces inside the stamp are not followed by a line break, so this finds its end.
            // Six is the length of "!Time:", which stays in place: the line becomes "!Time:TIME ".
            size_t end = out.find(" \n", at);
            EXPECT_EQ(end - at, 6 + 20u) << out;  // "2026 Dec 17 18:20:05"
            out.replace(at + 6, end - at - 6, "TIME");
        }
        return out;
    }
    sysm_ssh_server ssh{};
};

TEST_F(SecurityShow, HostKeysMadeBySshKeygen)
{
    NEED_PROGRAM("ssh-keygen");
    // The fingerprint is read by the real ssh-keygen, not the stand-in.
    unlink((root / "bin/ssh-keygen").c_str());
    pal_run_allow("ssh-keygen");
    const std::string dir = root / "etc/ssh/ssh_keys/";
    // The empty passphrase after -N keeps ssh-keygen from asking for one.
    ASSERT_EQ(pal_run({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f",
                       dir + "ssh_host_rsa_key"}),
              0);
    ASSERT_EQ(pal_run({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "384", "-N", "", "-f",
                       dir + "ssh_host_ecdsa_key"}),
              0);
    // The keys were made outside the command tree, so their flags are set by hand.
    ssh.host_key_flags = SSH_KEY_RSA | SSH_KEY_ECDSA;
    EXPECT_TRUE(testgolden::matches("sysmd/golden/security_show.txt", shown()));
}

TEST_F(SecurityShow, KeyLinesWithoutKeysAndAMovedServer)
{
    ssh.state = 1;
    ssh.port = 2222;
    ssh.login_attempts = 5;
    // The telnet port line is still expected once the feature is off.
    ASSERT_EQ(run("no feature telnet").first, 0);
    std::string out = shown();
    for (const char *line :
         {"no feature telnet\ntelnet server port 23\n", "feature ssh\nssh server port 2222\n",
          "ssh login-attempts 5\n", "no ssh key rsa \nno ssh key ecdsa \nno ssh key dsa \n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const std::string keys = "no ssh key rsa \nno ssh key ecdsa \nno ssh key dsa \n";
    // Keeps the subtraction below from wrapping when the output is too short.
    ASSERT_GE(out.size(), keys.size());
    EXPECT_EQ(out.substr(out.size() - keys.size()), keys);
}

TEST_F(SecurityShow, BannerLineBreaks)
{
    vr_host *h = vr_host_get(vr_get_or_create(g, 0));
    ASSERT_NE(h, nullptr);
    // A shared banner is not this host's to free; one of its own is released before the pointer is
    // replaced.
    if (!vr_host_motd_shared(h)) free(h->motd);
    // The C++ literal holds a backslash and an 'n' as two characters, not a line break.
    h->motd = strdup("Authorised\\nusers only");
    std::string out = shown();
    // rfind from position 0 matches at the start only, so the banner must come between the header
    // and the first feature line.
    EXPECT_EQ(out.rfind("!Command: show running-config security\n!Time:TIME \n"
                        "Authorised\nusers only\nfeature telnet\n",
                        0),
              0u)
        << out;
}

}  // namespace
