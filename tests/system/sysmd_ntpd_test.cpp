// The real NTP daemon (ntpsec) reads the generated /etc/ntp.conf and key file in a private
// user, mount and network namespace, where it cannot touch the machine's clock; its peer table,
// read with ntpq, goes through "show ntp statistics".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "lib/cli/cli.h"
#include "platform/runner.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_ntp_cli.h"
#include "sysmd/sysm_ntp.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/golden.h"
#include "tests/support/read_file.h"

namespace {

bool ci()
{
    const char *v = getenv("CI");
    return v != nullptr && strcmp(v, "true") == 0;
}

int out_fn(void *arg, const char *format, ...)
{
    char text[8192];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static_cast<std::string *>(arg)->append(text);
    return n;
}

TEST(SysmdNtpd, NtpsecReadsTheGeneratedFilesAndAnswersNtpq)
{
    // OVRA_NTPSEC_ROOT may name an unpacked ntpsec tree; else the installed one.
    const char *prefix_env = getenv("OVRA_NTPSEC_ROOT");
    const std::string prefix = prefix_env != nullptr ? prefix_env : "";
    const std::string ntpd = prefix + "/usr/sbin/ntpd", ntpq = prefix + "/usr/bin/ntpq";
    if (prefix.empty()) {
        NEED_PROGRAM("ntpd");
        NEED_PROGRAM("ntpq");
    }
    NEED_PROGRAM("unshare");
    NEED_PROGRAM("timeout");
    std::string version;
    if (access(ntpd.c_str(), X_OK) != 0 ||
        pal_run_capture({ntpd, "--version"}, "", &version) != 0 ||
        version.find("ntpsec") == std::string::npos) {
        if (ci()) FAIL() << "ntpsec's ntpd is not installed (tools/deps.sh)";
        GTEST_SKIP() << "ntpsec's ntpd is not installed";
    }
    if (pal_run({"unshare", "-U", "-r", "-m", "-n", "true"}) != 0) {
        // A chroot is refused user namespaces: CI=true fails only where it must have them.
        if (sandbox::ci_must_have_it()) FAIL() << "no user namespaces";
        GTEST_SKIP() << "no user namespaces";
    }
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir((dir / "ntp").c_str(), 0755), 0);
    // The generated files (checked byte for byte against these by the unit tests), with the
    // drift and key paths moved into the scratch folder.
    std::string conf = testgolden::read("sysmd/golden/ntp.conf");
    for (const char *p : {"/etc/ntp/drift", "/etc/ntp/keys"}) {
        size_t at = conf.find(p);
        ASSERT_NE(at, std::string::npos);
        conf.replace(at, strlen(p), dir.path() + "/ntp/" + (strrchr(p, '/') + 1));
    }
    std::ofstream(dir / "ntp.conf") << conf;
    std::ofstream(dir / "ntp/keys") << testgolden::read("sysmd/golden/ntp.keys");
    chmod((dir / "ntp/keys").c_str(), 0600);

    const std::string script =
        "ip link set lo up || exit 90\n"
        "\"$1\" -n -g -c \"$3/ntp.conf\" -l \"$3/ntpd.log\" & pid=$!\n"
        "sleep 2\n"
        "PYTHONPATH=\"$4\" \"$2\" -pn 127.0.0.1 > \"$3/ntpq.out\" 2>&1\n"
        "kill $pid; wait $pid; exit 0\n";
    std::string pythonpath = prefix.empty() ? "" : prefix + "/usr/lib/python3/dist-packages";
    ASSERT_EQ(pal_run({"timeout", "30", "unshare", "-U", "-r", "-m", "-n", "sh", "-c", script, "sh",
                       ntpd, ntpq, dir.path(), pythonpath}),
              0);
    std::string log = testfile::read(dir / "ntpd.log");
    // The only configuration complaints: the request key (ntpsec has no ntpdc) and the
    // "enable mode7" line, which ntpsec does not know.
    int mode7_line = 0, n = 0;
    std::istringstream lines(conf);
    for (std::string l; std::getline(lines, l);) {
        n++;
        if (l == "enable mode7") mode7_line = n;
    }
    ASSERT_GT(mode7_line, 0);
    const std::regex allowed(
        "CONFIG: (readconfig: parsing file: .*|requestkey is a no-op because "
        "ntpdc has been removed\\.|line " +
        std::to_string(mode7_line) +
        " column [0-9]+ syntax error|syntax error "
        "in .* line " +
        std::to_string(mode7_line) + ", column [0-9]+)");
    std::istringstream log_lines(log);
    for (std::string l; std::getline(log_lines, l);) {
        size_t at = l.find("CONFIG:");
        if (at == std::string::npos) continue;
        EXPECT_TRUE(std::regex_match(l.substr(at), allowed)) << l;
    }
    // The request key and key 5 (authentication is on); both trusted.
    EXPECT_NE(log.find("authreadkeys: added 2 keys"), std::string::npos) << log;
    EXPECT_NE(log.find("Found 2 trusted keys."), std::string::npos) << log;

    std::string peers = testfile::read(dir / "ntpq.out");
    EXPECT_NE(peers.find("10.0.0.1"), std::string::npos) << peers;
    // That table through "show ntp statistics": the recording stand-in prints it as ntpq.
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    ASSERT_EQ(pal_run({standin, "--install", dir / "bin", "ntpq"}), 0);
    ASSERT_EQ(mkdir((dir / "standin").c_str(), 0755), 0);
    std::ofstream(dir / "standin/stdout.ntpq") << peers;
    std::string old_path = getenv("PATH");
    setenv("PATH", (dir / "bin:" + old_path).c_str(), 1);
    setenv("OVRA_SYSROOT", dir.path().c_str(), 1);
    sysm_ntp_master m;
    m.mode = SYSM_NTP_MODE_NTP;
    m.enabled = 1;
    m.servers.push_back(sysm_ntp_server{});
    m.servers.back().name = "10.0.0.1";
    std::string shown;
    cli_context ctx{};
    ctx.out = out_fn;
    ctx.out_arg = &shown;
    pal_ntp_statistics_show(&ctx, m);
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("OVRA_SYSROOT");
    EXPECT_EQ(shown, std::string(sysm_ntp_tally_legend) + " " + peers);
}

}  // namespace
