// The PAM files: the stock files after start-up (golden files), the sections each method list
// gives written out byte for byte, refusals that leave a file as it was, file modes and links,
// the one-slot TACACS+ refresh, the refresh masks of the commands, and pamtester judging the
// written stacks inside the login sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "platform/runner.h"
#include "sysmd/sysm_error_codes.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/sysmd/aaa_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/pam_sections.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

// The pam_tacplus line of the worked example (server 10.0.0.1:49, no key, timeouts 5).
const std::string kTacplus10001 =
    "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
    "/usr/lib/security/pam_tacplus.so  alternate_model=0   debug   server=10.0.0.1:49   "
    "login=login prompt=Password: \n";

std::vector<uint32_t> masks;
void record_mask(uint32_t mask)
{
    masks.push_back(mask);
}

class Pam : public aaa_test::AaaTest {
protected:
    void SetUp() override
    {
        AaaTest::SetUp();
        masks.clear();
        sysm_aaa_refresh_hook = record_mask;
    }
    void TearDown() override
    {
        sysm_aaa_refresh_hook = nullptr;
        sysm_pam_tacplus_debug_set(true);
        AaaTest::TearDown();
    }
    std::string pam(const std::string &name) { return file("etc/pam.d/" + name); }
    // The lines between the line holding start and the line holding end (both left out).
    std::string section(const std::string &name, const char *start, const char *end)
    {
        std::string text = pam(name);
        size_t a = text.find(start);
        if (a == std::string::npos) return "(no start)";
        a = text.find('\n', a) + 1;
        size_t b = text.find(end, a);
        if (b == std::string::npos) return "(no end)";
        b = text.rfind('\n', b) + 1;
        return text.substr(a, b - a);
    }
    std::string auth(const std::string &name)
    {
        return section(name, "# Start of AAA AUTH", "# End of AAA AUTH");
    }
    std::string acc(const std::string &name)
    {
        return section(name, "# Start of AAA ACC", "# End of AAA ACC");
    }
    mode_t mode_of(const std::string &rel)
    {
        struct stat st {};
        lstat((root / rel).c_str(), &st);
        return st.st_mode & 07777;
    }
    // Compares a PAM file with its golden copy.
    void golden(const std::string &dir, const std::string &name)
    {
        EXPECT_TRUE(testgolden::matches("sysmd/golden/pam/" + dir + "/" + name, pam(name)));
    }
};

TEST_F(Pam, StockFilesAfterStartUp)
{
    EXPECT_EQ(init_rc, 0);
    for (const char *name : {"telnet", "sshd", "login", "common-auth", "common-auth_rm"})
        golden("start", name);
    // Service files may carry secrets; the stacks keep the mode they came with.
    EXPECT_EQ(mode_of("etc/pam.d/telnet"), 0600u);
    EXPECT_EQ(mode_of("etc/pam.d/sshd"), 0600u);
    EXPECT_EQ(mode_of("etc/pam.d/login"), 0600u);
    EXPECT_EQ(mode_of("etc/pam.d/common-auth"), 0644u);
    // A second start finds everything in place and changes nothing.
    std::string before = pam("telnet") + pam("login") + pam("common-auth") + pam("common-auth_rm");
    sysm_aaa_shutdown();
    EXPECT_EQ(sysm_aaa_init(), 0);
    EXPECT_EQ(pam("telnet") + pam("login") + pam("common-auth") + pam("common-auth_rm"), before);
    // Nothing left beside the files.
    std::vector<std::string> names;
    if (DIR *d = opendir((root / "etc/pam.d").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names.size(), 5u) << "a temporary was left";
}

// Each file is written once per refresh and at start-up, and only when its text changes: a
// refresh of every list no longer sets common-auth_rm's deny line active (remote login) and then
// commented (accounting) on disk; the file gets its last state once.
TEST_F(Pam, EachFileWrittenOnceOnlyWhenItChanges)
{
    sysm_aaa_shutdown();
    aaa_test::stock_pam_files(root.path());
    uint64_t at = sysm_pam_files_written();
    ASSERT_EQ(sysm_aaa_init(), 0);
    EXPECT_EQ(sysm_pam_files_written() - at, 5u) << "the five stock files, once each";

    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    at = sysm_pam_files_written();
    ASSERT_EQ(config("aaa authentication login remote group tacacs+"), 0) << out;
    EXPECT_EQ(sysm_pam_files_written() - at, 3u) << "telnet, sshd and common-auth_rm";
    EXPECT_EQ(auth("common-auth_rm"), "auth requisite pam_deny.so \n");

    struct {
        const char *what;
        uint64_t written;
    } const refreshes[] = {{"the accounting pass comments the deny line out", 1},
                           {"nothing changed", 0},
                           {"still nothing", 0}};
    for (const auto &r : refreshes) {
        at = sysm_pam_files_written();
        EXPECT_EQ(sysm_aaa_config_refresh(SYSM_AAA_MASK_ALL), 0);
        EXPECT_EQ(sysm_pam_files_written() - at, r.written) << r.what;
        EXPECT_EQ(auth("common-auth_rm"), "#auth requisite pam_deny.so \n") << r.what;
    }
}

TEST_F(Pam, ServiceFileWithoutHeaderFailsTheStart)
{
    sysm_aaa_shutdown();
    // A distribution's own login file: no "#%PAM-1.0" line, so no place for the markers.
    spit(root / "etc/pam.d/login",
         "auth       optional   pam_faildelay.so  delay=3000000\n@include common-auth\n");
    EXPECT_EQ(sysm_aaa_init(), SYSM_AAA_SERVICE_ERROR);
    EXPECT_EQ(pam("login").find("AAA AUTH"), std::string::npos);
}

TEST_F(Pam, WorkedExampleTacacsThenLocal)
{
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    ASSERT_EQ(config("aaa authentication login remote group tacacs+ local"), 0) << out;
    const std::string expected = pamtext::tacacs_then_local(kTacplus10001);
    EXPECT_EQ(auth("telnet"), expected);
    EXPECT_EQ(auth("sshd"), expected);
    EXPECT_EQ(auth("common-auth_rm"), "#auth requisite pam_deny.so \n");
    EXPECT_EQ(masks, std::vector<uint32_t>{2});
}

TEST_F(Pam, TacacsAloneDeniesAfterItsSection)
{
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    ASSERT_EQ(config("aaa authentication login remote group tacacs+"), 0) << out;
    const std::string expected =
        pamtext::tacacs_section(kTacplus10001) + "auth requisite pam_deny.so \n";
    EXPECT_EQ(auth("telnet"), expected);
    EXPECT_EQ(auth("sshd"), expected);
    EXPECT_EQ(auth("common-auth_rm"), "auth requisite pam_deny.so \n");
    // The console list is untouched; its stack still ends in local.
    EXPECT_EQ(auth("common-auth"), "#auth requisite pam_deny.so \n");
    for (const char *name : {"telnet", "common-auth_rm"}) golden("tacacs_alone", name);
}

TEST_F(Pam, TwoGroupsKeysHostsAndTimeouts)
{
    sysm_aaa_server *a = place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1", "ab\\c]", 5);
    place_server(SYSM_AAA_METHOD_TACACS, "2001:db8::1", nullptr, 7, 4949);
    ASSERT_EQ(config("aaa group server tacacs+ t1"), 0);
    ASSERT_EQ(run(CLI_MODE_TACACS_GROUP, "server 10.0.0.1"), 0) << out;
    sysm_tacacs_master *t = tacacs_settings();
    t->timeout = 10;
    t->key = strdup("global");
    ASSERT_EQ(config("aaa authentication login console group tacacs+ t1"), 0) << out;
    const std::string auth_line =
        "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
        "/usr/lib/security/pam_tacplus.so ";
    EXPECT_EQ(auth("login"),
              // slot 0: both servers; the key as it stands, the global timeout for the server
              // at 5, the IPv6 host in brackets with the global key and its own timeout.
              "# Start of TACACS0 \n" + auth_line +
                  " alternate_model=0   debug   server=10.0.0.1:49   secret=ab\\c]   "
                  "timeout=10   login=login prompt=Password: \n" +
                  auth_line +
                  " try_first_pass alternate_model=0   debug   server=[2001:db8::1]:4949   "
                  "secret=global   timeout=7   login=login prompt=Password: \n"
                  "auth include common-auth \n"
                  "account include common-auth \n"
                  "# End of TACACS0\n"
                  // slot 1: a later group carries try_first_pass.
                  "# Start of TACACS1 \n" +
                  auth_line +
                  " try_first_pass alternate_model=0   debug   server=10.0.0.1:49   "
                  "secret=ab\\c]   timeout=10   login=login prompt=Password: \n"
                  "auth include common-auth \n"
                  "account include common-auth \n"
                  "# End of TACACS1\n");
    EXPECT_EQ(auth("common-auth"), "auth requisite pam_deny.so \n");
    // Both at 5: no timeout piece; without the debug setting no debug piece.
    t->timeout = 5;
    sysm_pam_tacplus_debug_set(false);
    free(t->key);
    t->key = nullptr;
    ASSERT_EQ(sysm_aaa_config_refresh(1u << SYSM_AAA_LIST_CONSOLE_LOGIN), 0);
    EXPECT_NE(auth("login").find(auth_line + " alternate_model=0   server=10.0.0.1:49   secret="
                                             "ab\\c]   login=login prompt=Password: \n"),
              std::string::npos)
        << auth("login");
    // A key that would add module arguments, or that libpam would cut at '#', fails the write
    // and leaves the file.
    std::string before = pam("login");
    for (const char *key : {"two words", "ab#c"}) {
        free(a->key);
        a->key = strdup(key);
        EXPECT_EQ(sysm_aaa_config_refresh(1u << SYSM_AAA_LIST_CONSOLE_LOGIN),
                  SYSM_AAA_FAILED_TO_REFRESH)
            << key;
        EXPECT_EQ(pam("login"), before) << key;
    }
}

// A system host name that PAM would cut ('#') or join to the next line (a backslash at the end
// of the RADIUS line) fails the RADIUS write and leaves the files as they were.
TEST_F(Pam, AHostNamePamCannotReadWholeFailsTheRadiusWrite)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.5");
    ASSERT_EQ(config("aaa authentication login remote group radius local"), 0) << out;
    EXPECT_NE(pam("telnet").find(" client_id=sw-test\n"), std::string::npos) << pam("telnet");
    const std::string before = pam("telnet") + pam("sshd");
    for (const char *name : {"sw#x", "sw\\"}) {
        spit(root / "proc/sys/kernel/hostname", std::string(name) + "\n");
        EXPECT_EQ(sysm_aaa_config_refresh(1u << SYSM_AAA_LIST_REMOTE_LOGIN),
                  SYSM_AAA_FAILED_TO_REFRESH)
            << name;
        EXPECT_EQ(pam("telnet") + pam("sshd"), before) << name;
    }
}

TEST_F(Pam, AuthorisationExecAndAccountingLines)
{
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.5");
    sysm_tacacs_master *t = tacacs_settings();
    t->authorization_exec = 1;
    t->alternate_model = 2;
    radius_settings()->alternate_model = 1;
    spit(root / "etc/ssh/sshd_config", "Port 22\n#PAMRadiusUser raduser\n");
    ASSERT_EQ(config("aaa accounting default group tacacs+ radius local"), 0) << out;
    EXPECT_EQ(acc("telnet"),
              "# Start of TACACS0 \n"
              "session    [success=done cred_insufficient=die auth_err=die default=ignore]   "
              "/usr/lib/security/pam_tacplus.so  alternate_model=2   use_av_pair   debug   "
              "server=10.0.0.1:49   service=shell protocol=ip\n"
              "# End of TACACS0\n"
              "# Start of RADIUS1 \n"
              "session    [success=done cred_insufficient=die auth_err=die default=ignore]   "
              "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_acc1.conf "
              "template_user=raduser nas_ip_address=0.0.0.0 client_id=sw-test\n"
              "# End of RADIUS1 \n"
              "# Start of Local \n"
              "session  include  common-auth_rm \n"
              "# End of Local \n");
    EXPECT_EQ(auth("common-auth_rm"), "#auth requisite pam_deny.so \n");
    ASSERT_EQ(config("aaa authentication login remote group radius tacacs+"), 0) << out;
    EXPECT_EQ(auth("sshd"),
              "# Start of RADIUS0 \n"
              "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
              "/lib/security/pam_radius_auth.so conf=/etc/raddb/pam_radius_def0.conf "
              "template_user=raduser nas_ip_address=0.0.0.0 alternate_model=1 client_id=sw-test\n"
              "account sufficient   /lib/security/pam_radius_auth.so \n"
              "# End of RADIUS0 \n"
              "# Start of TACACS1 \n"
              "auth [success=done cred_insufficient=die auth_err=die default=ignore] "
              "/usr/lib/security/pam_tacplus.so  try_first_pass alternate_model=2   use_av_pair   "
              "debug   server=10.0.0.1:49   login=login prompt=Password: \n"
              "account sufficient /usr/lib/security/pam_tacplus.so  try_first_pass "
              "alternate_model=2   use_av_pair   debug   server=10.0.0.1:49   service=shell "
              "protocol=ip login=login\n"
              "account include common-auth_rm \n"
              "# End of TACACS1\n"
              "auth requisite pam_deny.so \n");
    EXPECT_EQ(auth("common-auth_rm"), "auth requisite pam_deny.so \n");
}

TEST_F(Pam, EmptyListAndNoneAndErrorEnable)
{
    // Every slot empty (no command leaves it so): a local section, and the active deny.
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
        M()->methods[SYSM_AAA_LIST_REMOTE_LOGIN][j] = 0;
    ASSERT_EQ(sysm_aaa_config_refresh(2), 0);
    EXPECT_EQ(auth("telnet"),
              "# Start of Local \nauth include common-auth_rm \naccount include common-auth_rm \n"
              "# End of Local \n");
    EXPECT_EQ(auth("common-auth_rm"), "auth requisite pam_deny.so \n");
    ASSERT_EQ(config("aaa authentication login remote none"), 0) << out;
    EXPECT_EQ(auth("telnet"),
              "# Start of None \nauth sufficient pam_permit.so nullok \n"
              "account include common-auth_rm \n# End of None \n");
    EXPECT_EQ(auth("common-auth_rm"), "auth requisite pam_deny.so \n");
    M()->error_enable = 1;
    // Local then none: both sections; the local stack's deny stays out, as for local alone.
    ASSERT_EQ(config("aaa authentication login remote local none"), 0) << out;
    EXPECT_EQ(auth("telnet"),
              "# Start of Local \nauth include common-auth_rm \n"
              "auth [success=ignore] pam_echo.so Local authentication failed \n"
              "auth  optional  pam_faildelay.so  delay=1000000 \n"
              "account include common-auth_rm \n# End of Local \n"
              "# Start of None \nauth sufficient pam_permit.so nullok \n"
              "auth [success=ignore] pam_echo.so None authentication failed \n"
              "auth  optional  pam_faildelay.so  delay=1000000 \n"
              "account include common-auth_rm \n# End of None \n");
    EXPECT_EQ(auth("sshd"),
              "# Start of Local \nauth include common-auth_rm \n"
              "auth [success=ignore] pam_echo.so Local authentication failed \n"
              "account include common-auth_rm \n# End of Local \n"
              "# Start of None \nauth sufficient pam_permit.so nullok \n"
              "auth [success=ignore] pam_echo.so None authentication failed \n"
              "account include common-auth_rm \n# End of None \n");
    EXPECT_EQ(auth("common-auth_rm"), "#auth requisite pam_deny.so \n");
}

TEST_F(Pam, MissingMarkersAndUnendedLastLine)
{
    // A service file without its markers: -1921, the file as it was, the refresh reports it.
    const std::string bare = "#%PAM-1.0\nauth required pam_unix.so\n";
    spit(root / "etc/pam.d/sshd", bare);
    EXPECT_EQ(sysm_pam_aaa_section_write(1, SYSM_PAM_FILE_SSHD, M()), RESULT_ERROR);
    EXPECT_EQ(pam("sshd"), bare);
    EXPECT_EQ(config("aaa authentication login remote none"), 1);
    EXPECT_EQ(out, "% Failed to refesh authentication params\n");
    EXPECT_EQ(pam("sshd"), bare);
    // The telnet file was still rewritten (every step is attempted).
    EXPECT_NE(auth("telnet").find("pam_permit.so"), std::string::npos);
    // A common-auth without markers refuses the active deny and so the whole write.
    spit(root / "etc/pam.d/common-auth_rm", "auth required pam_unix.so\n");
    std::string telnet = pam("telnet");
    EXPECT_EQ(sysm_pam_aaa_section_write(1, SYSM_PAM_FILE_TELNET, M()), RESULT_ERROR);
    EXPECT_EQ(pam("telnet"), telnet);
    // Other file numbers: nothing.
    EXPECT_EQ(sysm_pam_aaa_section_write(1, 3, M()), 0);
    // A last line without newline stays as it was.
    spit(root / "etc/pam.d/login", pam("login") + "session optional pam_motd.so");
    ASSERT_EQ(config("aaa authentication login console none"), 0) << out;
    const std::string login = pam("login");
    EXPECT_EQ(login.substr(login.size() - 29), "\nsession optional pam_motd.so");
    // A missing file.
    unlink((root / "etc/pam.d/login").c_str());
    EXPECT_EQ(sysm_pam_aaa_section_write(2, SYSM_PAM_FILE_LOGIN, M()), PAL_FILE_OPEN_ERROR);
}

TEST_F(Pam, LinkBesideAFileIsNotFollowed)
{
    // Links where the old writer put its temporaries, and a link as the file itself.
    const std::string outside = root / "outside";
    spit(outside, "keep\n");
    ASSERT_EQ(symlink(outside.c_str(), (root / "etc/pam.d/telnet_temp").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root / "etc/pam.d/common-auth_temp").c_str()), 0);
    ASSERT_EQ(config("aaa authentication login remote none"), 0) << out;
    ASSERT_EQ(config("aaa authentication login console none"), 0) << out;
    EXPECT_EQ(slurp(outside), "keep\n");
    EXPECT_NE(auth("telnet").find("pam_permit.so"), std::string::npos);
}

TEST_F(Pam, OneSlotTacacsRefresh)
{
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.5");
    ASSERT_EQ(config("aaa authentication login remote group radius tacacs+ local"), 0) << out;
    sysm_tacacs_master *t = tacacs_settings();
    t->timeout = 9;
    const std::string full_before = pam("telnet");
    ASSERT_EQ(sysm_tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, t), 0);
    // Only the TACACS+ section changed: a RADIUS section before it gives try_first_pass.
    std::string after = pam("telnet");
    EXPECT_NE(after.find("/usr/lib/security/pam_tacplus.so  try_first_pass alternate_model=0   "
                         "debug   server=10.0.0.1:49   timeout=9   login=login"),
              std::string::npos)
        << after;
    std::string radius_part = full_before.substr(0, full_before.find("# Start of TACACS1"));
    EXPECT_EQ(after.substr(0, radius_part.size()), radius_part);
    // The full writer gives the same text.
    ASSERT_EQ(sysm_aaa_config_refresh(2), 0);
    EXPECT_EQ(pam("telnet"), after);
}

// The one-slot refresh logs its file lines and a failed section under TACACS+ debugging, and
// AAA debugging alone writes neither.
TEST_F(Pam, TacacsRefreshLinesFollowTacacsDebugging)
{
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.1");
    ASSERT_EQ(config("aaa authentication login remote group tacacs+ local"), 0) << out;
    sysm_tacacs_master *t = tacacs_settings();
    zl->logfile_level = ZLOG_DEBUGGING;
    zl->maskpri = ZLOG_DEBUGGING;
    zlog_update_max_level(g, zl);
    const struct {
        uint32_t aaa_debug, tacacs_debug;
        bool logged;
    } rows[] = {{1, 0, false}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
    const std::string update = "TACACS: Update configuration file 1 status SUCCESS statuscode 0";
    const std::string failed = "TACACS:Error in writing to file.";
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.aaa_debug) + " " + std::to_string(r.tacacs_debug));
        M()->debug = r.aaa_debug;
        t->debug = r.tacacs_debug;
        size_t seen = slurp(root / "mnt/flash1/log").size();
        ASSERT_EQ(sysm_tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, t), 0);
        std::string log = slurp(root / "mnt/flash1/log").substr(seen);
        EXPECT_EQ(log.find(update) != std::string::npos, r.logged) << log;
        // A key that cannot stand in a PAM line fails the section.
        t->key = strdup("a b");
        sysm_tacacs_pam_refresh(SYSM_AAA_LIST_REMOTE_LOGIN, t);  // the last file's result
        std::free(t->key);
        t->key = nullptr;
        log = slurp(root / "mnt/flash1/log").substr(seen);
        EXPECT_EQ(log.find(failed) != std::string::npos, r.logged) << log;
    }
    M()->debug = 0;
}

TEST_F(Pam, CommandsRefreshTheirListsOnly)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.5");
    struct {
        uint32_t mode;
        const char *line;
        std::vector<uint32_t> masks;
    } cases[] = {
        {CONFIG_MODE, "aaa authentication login remote group radius local", {2}},
        {CONFIG_MODE, "aaa authentication login console local", {4}},
        {CONFIG_MODE, "aaa authentication enable group radius", {8}},
        {CONFIG_MODE, "aaa authentication igmp group radius", {32}},
        {CONFIG_MODE, "no aaa authentication igmp group", {32}},
        {CONFIG_MODE, "aaa accounting default group radius local", {128}},
        {CONFIG_MODE, "aaa authentication login remote group nosuch", {}},
        {CONFIG_MODE, "aaa group server radius g1", {}},
        // A new member of a group no list names: nothing to refresh.
        {CLI_MODE_RADIUS_GROUP, "server 10.0.0.5", {}},
        {CONFIG_MODE, "aaa authentication login console group g1 local", {4}},
        // A group the console list names gains a member.
        {CLI_MODE_RADIUS_GROUP, "no server 10.0.0.5", {4}},
    };
    for (const auto &c : cases) {
        masks.clear();
        run(c.mode, c.line);
        EXPECT_EQ(masks, c.masks) << c.line << ": " << out;
    }
    // Deleting a server names the login and accounting lists.
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.5", SYSM_AAA_METHOD_RADIUS),
              SYSM_AAA_HOST_IN_ACTIVE_GROUP);
}

TEST_F(Pam, TallyLinesAndReset)
{
    EXPECT_EQ(pam("common-auth")
                  .find("auth  required  pam_tally2.so  onerr=succeed deny=3\n"
                        "auth       required     pam_unix.so nullok\n"),
              pam("common-auth").find("auth  required  pam_tally2.so"));
    EXPECT_NE(pam("common-auth")
                  .find("account  required  pam_tally2.so\n"
                        "account    required     pam_unix.so\n"),
              std::string::npos);
    EXPECT_EQ(pam("common-auth_rm").find("pam_tally2"), std::string::npos);
    ASSERT_EQ(sysm_pam_tally_deny_set(5), 0);
    EXPECT_NE(pam("common-auth").find("onerr=succeed deny=5\n"), std::string::npos);
    EXPECT_EQ(pam("common-auth").find("deny=3"), std::string::npos);
    // Installed once only.
    std::string once = pam("common-auth");
    ASSERT_EQ(sysm_pam_tally_install(), 0);
    EXPECT_EQ(pam("common-auth"), once);
    // The reset runs the program with the user as one argument.
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    pal_run_allow(standin.c_str());  // the installer lies outside the root
    ASSERT_EQ(pal_run({standin, "--install", root / "bin", "pam_tally2"}), 0);
    pal_run_allow_clear();
    std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
    cli_context in_place{};  // answers no later: the job runs at once
    EXPECT_EQ(sysm_pam_tally_reset(&in_place, "a b;rm"), 0);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_NE(file("standin.record")
                  .find("name=pam_tally2 argc=2 arg1=--user=a\\x20b;rm "
                        "arg2=--reset"),
              std::string::npos)
        << file("standin.record");
    // The tally file goes at start-up.
    spit(root / "var/log/tallylog", "x");
    sysm_aaa_shutdown();
    sysm_aaa_init();
    EXPECT_FALSE(sysm_test::exists(root / "var/log/tallylog"));
}

// pamtester's verdicts inside the login sandbox on the stacks the writers leave in the root.
class PamLogin : public Pam {
protected:
    // One sandbox run: for each (service, password) pamtester's status, as "0 1 ...".
    std::string verdicts(const std::vector<std::pair<std::string, std::string>> &tries)
    {
        std::string script;
        for (const auto &t : tries)
            script += "printf '%s\\n' '" + t.second + "' | pamtester " + t.first + " " +
                      sandbox::kUser + " authenticate >/dev/null 2>&1; printf '%s ' $?; ";
        sandbox::result r = sandbox::run(root.path(), {"/bin/sh", "-c", script});
        EXPECT_EQ(r.status, 0) << r.output;
        if (!r.output.empty() && r.output.back() == ' ') r.output.pop_back();
        return r.output;
    }
    const std::string right = sandbox::kPassword;
};

TEST_F(PamLogin, WrittenStacksLetTheRightUsersIn)
{
    NEED_SANDBOX();
    place_server(SYSM_AAA_METHOD_TACACS, "127.0.0.1");
    struct {
        const char *command;   // sets the remote-login list
        std::string verdicts;  // right password, wrong password on telnet; right on sshd
    } cases[] = {
        {"aaa authentication login remote local", "0 1 0"},
        // pam_tacplus is absent here: default=ignore skips it and local decides.
        {"aaa authentication login remote group tacacs+ local", "0 1 0"},
        {"aaa authentication login remote group tacacs+", "1 1 1"},
        {"aaa authentication login remote none", "0 0 0"},
        // Local answers for every user: none behind it never lets a wrong password in, nor
        // keeps the right one out.
        {"aaa authentication login remote local none", "0 1 0"},
        {"aaa authentication login remote group tacacs+ local none", "0 1 0"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(config(c.command), 0) << out;
        EXPECT_EQ(verdicts({{"telnet", right}, {"telnet", "wrong"}, {"sshd", right}}), c.verdicts)
            << c.command;
    }
}

TEST_F(PamLogin, ConsoleLocalRunsTheTallyModule)
{
    NEED_SANDBOX();
    ASSERT_EQ(config("aaa authentication login console local"), 0) << out;
    EXPECT_EQ(verdicts({{"login", right}, {"login", "wrong"}}), "0 1");
    EXPECT_EQ(file("pam_tally2.record"),
              "pam_tally2 auth onerr=succeed deny=3\n"
              "pam_tally2 auth onerr=succeed deny=3\n");
    ASSERT_EQ(sysm_pam_tally_deny_set(5), 0);
    spit(root / "pam_tally2.record", "");
    EXPECT_EQ(verdicts({{"login", right}}), "0");
    EXPECT_EQ(file("pam_tally2.record"), "pam_tally2 auth onerr=succeed deny=5\n");
}

}  // namespace
