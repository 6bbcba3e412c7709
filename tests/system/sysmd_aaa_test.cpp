// sysmd's AAA module in a scratch root holding the system image's PAM files: the sections
// written at start, a method-list command over the configuration line rewriting them, the shows
// on the show socket, and a group deleted by one shell session while another is still in that
// group's mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

std::string req_of(const std::vector<std::string> &r)
{
    return !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
}

TEST(SysmdAaa, SectionsAtStartCommandsShowsAndAGroupDeletedUnderAnotherSession)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon"}));
    sysmdtest::copy_stock_pam(root.path());
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();

    const std::string telnet = root / "etc/pam.d/telnet";
    EXPECT_NE(read_file(telnet).find("# Start of AAA AUTH \n# Start of Local \n"
                                     "auth include common-auth_rm \n"),
              std::string::npos)
        << read_file(telnet);
    struct stat st;
    ASSERT_EQ(stat(telnet.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(root / "etc/pam.d/common-auth").find("pam_tally2.so  onerr=succeed deny=3"),
              std::string::npos);

    // The daemon's reply line and the session's outcome ("done ... mode=M").
    auto exec = [&](const std::string &opts, const std::string &line) {
        std::string req = req_of(cfgm.ctl("exec to=sysmd priv=16 " + opts + " " + line));
        EXPECT_NE(req, "") << line;
        std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + req + " ");
        return reply + "\n" + cfgm.wait_line("done " + req + " ");
    };
    std::string r = exec("session=1 mode=5", "aaa authentication login remote none");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    EXPECT_NE(read_file(telnet).find("auth sufficient pam_permit.so nullok \n"), std::string::npos);
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show aaa authentication"),
              "\t\tdefault: none\n\t\tconsole: local\n\t\tenable: local\n\t\tmab: local\n"
              "\t\tigmp: local\n\t\tdot1x: local\n");

    // Session 1 enters g1's mode: the line refuses session 2's delete meanwhile.
    r = exec("session=1 mode=5", "aaa group server radius g1");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    r = exec("session=2 mode=5", "no aaa group server radius g1");
    EXPECT_NE(r.find(" code=1 "), std::string::npos) << r;
    // Session 1 ends; g1 goes; a request still naming g1's mode finds no group.
    cfgm.ctl("end-session session=1");
    r = exec("session=2 mode=5", "no aaa group server radius g1");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    r = exec("session=1 mode=201", "server 10.0.0.1");
    EXPECT_NE(r.find("text=% Entered group is not configured"), std::string::npos) << r;
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show aaa groups"), "radius\n");

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    EXPECT_EQ(read_file(root / "sysmd.out").find("ran "), std::string::npos)
        << read_file(root / "sysmd.out");
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
