// Copy jobs: the object writes and their refusals, the lock, the transfer child with the save
// handshake against a test configuration daemon (answers 2, 3, none), the local copy, and the
// curl vectors as the recording stand-in saw them (credentials only on standard input), and the
// real curl judging the standard input of transfers built from hostile URLs and copy objects.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/runner.h"
#include "sysmd/provision/pal_copy.h"
#include "sysmd/provision/sysm_copy.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/sysm_serv.h"
#include "tests/sysmd/provision/prov_fixture.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

int set_text(uint32_t object, const std::string &v)
{
    return sysm_copy_object_set(object, reinterpret_cast<const uint8_t *>(v.data()), v.size(), 4);
}
int set_int(uint32_t object, int32_t v, uint8_t type = 2)
{
    return sysm_copy_object_set(object, reinterpret_cast<const uint8_t *>(&v), sizeof v, type);
}

// The protocol (object 6) and the local and remote names (objects 4 and 5) of the next action.
void action_names(int32_t protocol, const std::string &local, const std::string &remote)
{
    set_int(6, protocol);
    set_text(4, local);
    set_text(5, remote);
}

class SysmCopy : public prov_test::ProvForkTest {};

TEST_F(SysmCopy, ObjectWritesAndTheirRefusals)
{
    struct {
        uint32_t object;
        std::string value;
        int rc;
    } texts[] = {
        {1, std::string(100, 'u'), 0},
        {1, std::string(101, 'u'), 8},
        {1, "a:b", 10},
        {2, "p:w$[]", 0},
        {2, "p w", 10},
        {3, "10.0.0.1", 0},
        {3, "0.0.0.0", 10},
        {3, "255.255.255.255", 10},
        {3, "239.1.1.1", 10},
        {3, "224.0.0.1", 10},
        {3, "10.0.0", 10},
        {4, "dir/a.conf", 0},
        {5, "a\\b", 0},
        {1, "a/b", 10},
        {5, "a b", 10},
    };
    for (auto &c : texts)
        EXPECT_EQ(set_text(c.object, c.value), c.rc) << c.object << " " << c.value;
    EXPECT_STREQ(sysm_copy_snmp_job.user, std::string(100, 'u').c_str());
    EXPECT_STREQ(sysm_copy_snmp_job.server, "10.0.0.1");
    EXPECT_EQ(set_int(1, 5), 7);     // a text object given an integer
    EXPECT_EQ(set_text(6, "1"), 7);  // an integer object given a text
    EXPECT_EQ(sysm_copy_object_set(1, nullptr, 0, 4), 5);
    EXPECT_EQ(set_int(8, 1), 5);
    EXPECT_EQ(set_int(0, 1), 5);
    EXPECT_EQ(set_int(6, 6), 10);
    EXPECT_EQ(set_int(6, 0), 10);
    EXPECT_EQ(set_int(6, 2), 0);
    EXPECT_EQ(set_int(7, 3), 10);
    EXPECT_FALSE(sysm_copy_lock_held());
}

TEST_F(SysmCopy, LocalNamesStayInTheFlashFolder)
{
    standins({"curl"});
    set_text(3, "10.0.0.1");
    set_int(6, 2);
    set_text(4, "a.conf");
    for (const char *bad : {"../x", "a/b", "..", "."}) {
        *sysm_copy_snmp_job.status = 4;
        set_text(5, bad);
        EXPECT_EQ(set_int(7, 2), 5) << bad;
        EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 0u) << bad;
        EXPECT_FALSE(sysm_copy_lock_held());
    }
    // The same name is the remote side of an upload.
    set_text(5, "a/b");
    EXPECT_EQ(set_int(7, 1), 0);
    wait_transfer_child();
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 1u);
    // Local copies keep both names in the flash folder.
    action_names(5, "a.conf", "..");
    EXPECT_EQ(set_int(7, 1), 5);
}

TEST_F(SysmCopy, ActionUnderTheLockIsRefusedAndKeepsTheRunningStatus)
{
    set_text(3, "10.0.0.1");
    set_text(4, "a.conf");
    set_text(5, "b.conf");
    ASSERT_EQ(sysm_copy_lock_set(1), 0);
    EXPECT_EQ(sysm_copy_lock_set(1), -1921);
    *sysm_copy_snmp_job.status = 3;
    EXPECT_EQ(set_int(7, 2), 5);
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 3u);
    // "clear copy-status" releases the lock and leaves the status.
    EXPECT_EQ(sysm_clear_copy_status_cmd(&ctx, 0, nullptr), 0);
    EXPECT_FALSE(sysm_copy_lock_held());
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 3u);
    char on[] = "on", off[] = "off";
    char *a_on[] = {on}, *a_off[] = {off};
    EXPECT_EQ(sysm_netload_busy(&ctx, 1, a_on), 0);
    EXPECT_EQ(sysm_netload_busy(&ctx, 1, a_on), 1);
    EXPECT_EQ(sysm_netload_busy(&ctx, 1, a_off), 0);
    EXPECT_EQ(sysm_netload_busy(&ctx, 0, nullptr), 1);
    EXPECT_FALSE(sysm_copy_lock_held());
    // A job whose status page is missing refuses its action.
    sysm_copy_snmp_job.status_missing = 1;
    EXPECT_EQ(set_int(7, 2), 5);
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 0u);
}

TEST_F(SysmCopy, CurlVectorsCarryNoCredentials)
{
    standins({"curl"});
    set_text(1, "us\"er");
    ASSERT_EQ(set_text(2, "p\\w"), 10);  // no backslash in a password
    ASSERT_EQ(set_text(2, "p$w"), 0);
    set_text(3, "10.0.0.1");
    action_names(2, "a.conf", "b.conf");
    ASSERT_EQ(set_int(7, 2), 0);
    wait_transfer_child();
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 1u);
    action_names(1, "c.conf", "up.conf");
    ASSERT_EQ(set_int(7, 1), 0);
    wait_transfer_child();
    std::string stdin_hex = hal_test::hex("user = \"us\\\"er:p$w\"\n");
    const std::string r = root.path();
    auto esc = [](std::string s) {
        std::string o;
        for (char c : s) o += c == '\\' ? std::string("\\x5c") : std::string(1, c);
        return o;
    };
    EXPECT_EQ(slurp(root / "standin.record"),
              "run name=curl argc=13 arg1=--tftp-blksize arg2=1400 arg3=-k arg4=--connect-timeout "
              "arg5=10 arg6=-m arg7=180 arg8=tftp://10.0.0.1/a.conf arg9=-o arg10=" +
                  esc(r) + "/mnt/flash/b.conf arg11=--globoff arg12=-K arg13=- stdin=" + stdin_hex +
                  "\n"
                  "run name=curl argc=11 arg1=-k arg2=--connect-timeout arg3=10 arg4=-m arg5=180 "
                  "arg6=ftp://10.0.0.1/up.conf arg7=-T arg8=" +
                  esc(r) + "/mnt/flash/c.conf arg9=--globoff arg10=-K arg11=- stdin=" + stdin_hex +
                  "\n");
    // A failing transfer ends with status 0 and the lock released.
    spit(root / "standin/status.curl", "7\n");
    ASSERT_EQ(set_int(7, 1), 0);
    wait_transfer_child();
    EXPECT_EQ(sysm_copy_status_get(&sysm_copy_snmp_job), 0u);
    EXPECT_FALSE(sysm_copy_lock_held());
}

// Downloads through a curl that writes a fixture to its "-o" file: the firmware and bootrom
// steps after the transfer.
class SysmCopyInstall : public prov_test::ProvForkTest {
protected:
    void SetUp() override
    {
        ProvForkTest::SetUp();
        NEED_PROGRAM("python3");
        sysm_test::spit(root / "bin/curl",
                        "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && cp "
                        "\"$OVRA_SYSROOT/fixture\" \"$2\"; shift; done\nexit 0\n");
        chmod((root / "bin/curl").c_str(), 0755);
        standins({"fwtool"});
        set_text(3, "10.0.0.1");
        set_int(6, 2);
    }
    uint32_t download(const std::string &source, const std::string &destination)
    {
        set_text(4, source);
        set_text(5, destination);
        EXPECT_EQ(set_int(7, 2), 0);
        wait_transfer_child();
        return sysm_copy_status_get(&sysm_copy_snmp_job);
    }
    std::string log() { return file("var/log/ramlog") + file("mnt/flash1/log"); }
};

TEST_F(SysmCopyInstall, FirmwareIsJudgedThenCopiedToFlash)
{
    spit(root / "fixture", "firmware bytes");
    // No data plane here: the platform the daemon asked for before the fork is empty.
    spit(root / "standin/stdout.fwtool", "{\"Platform\":\"\",\"OSVersion\":\"1.0.1\"}\n");
    EXPECT_EQ(download("fw.bix", "fw.bix"), 1u);
    EXPECT_EQ(slurp(root / "mnt/flash/fw.bix"), "firmware bytes");
    EXPECT_FALSE(sysm_test::exists(root / "tmp/fw.bix"));
    EXPECT_NE(log().find("End copy firmware to flash"), std::string::npos);
    spit(root / "standin/stdout.fwtool", "CRC error\n");
    EXPECT_EQ(download("fw.bix", "fw2.bix"), 0u);
    EXPECT_FALSE(sysm_test::exists(root / "mnt/flash/fw2.bix"));
    EXPECT_FALSE(sysm_test::exists(root / "tmp/fw2.bix"));
    EXPECT_NE(log().find("%Error. Firmware CRC incorrect. Firmware not updated"),
              std::string::npos);
}

TEST_F(SysmCopyInstall, RomReachesTheDeviceOnlyForTheDestinationBootrom)
{
    image("fixture", "00112233445566778899", {"0x82810000:ok:ok:ok"});
    spit(root / "dev/mtdchar0", std::string(4096, 'D'));
    EXPECT_EQ(download("b.rom", "bootrom"), 1u);
    std::string rom = slurp(root / "fixture");
    EXPECT_EQ(slurp(root / "dev/mtdchar0").substr(0, rom.size()), rom);
    EXPECT_EQ(slurp(root / "sys/rtk_hw_info/bootloader"),
              std::string("lock") + std::string(16, '\0'));
    EXPECT_FALSE(sysm_test::exists(root / "tmp/bootrom"));
    EXPECT_NE(log().find("Success update bootrom"), std::string::npos);
    // Any other name is a file of the flash folder; the device stays as it is.
    spit(root / "dev/mtdchar0", std::string(4096, 'D'));
    EXPECT_EQ(download("b.rom", "keep.rom"), 1u);
    EXPECT_EQ(slurp(root / "mnt/flash/keep.rom"), rom);
    EXPECT_EQ(slurp(root / "dev/mtdchar0"), std::string(4096, 'D'));
    // A bad image: status 0, the CRC text, the bootloader locked again.
    image("fixture", "00112233445566778899", {"0x82810000:0x1:ok:ok"});
    EXPECT_EQ(download("b.rom", "bootrom"), 0u);
    EXPECT_NE(log().find("%Error. Bootrom CRC incorrect. Bootrom not updated"), std::string::npos);
    EXPECT_EQ(slurp(root / "sys/rtk_hw_info/bootloader"),
              std::string("lock") + std::string(16, '\0'));
}

// A configuration daemon on /tmp/.cfgm_sys that reads the request and answers with answer
// (none when 0), then holds the connection until the peer leaves.
class cfgm_sys_peer {
public:
    cfgm_sys_peer(const std::string &path, uint8_t answer) : answer_(answer)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof sa.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(fd_, 2);
        t_ = std::thread([this] { run(); });
    }
    ~cfgm_sys_peer()
    {
        t_.join();
        close(fd_);
    }
    int requests = 0;

private:
    void run()
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, testwait::deadline_ms()) != 1) return;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t b = 0;
        if (read(c, &b, 1) == 1 && b == 1) requests++;
        if (answer_ != 0) (void)!write(c, &answer_, 1);
        char tmp;
        pollfd q = {c, POLLIN, 0};
        poll(&q, 1, testwait::deadline_ms());
        (void)!read(c, &tmp, 1);
        close(c);
    }
    int fd_;
    uint8_t answer_;
    std::thread t_;
};

TEST_F(SysmCopy, SaveHandshakeThenLocalCopy)
{
    pal_run_allow("cp");
    struct {
        uint8_t answer;
        uint32_t status;
    } cases[] = {{2, 1}, {3, 0}, {0, 0}};
    for (auto &c : cases) {
        unlink((root / "mnt/flash/startup.conf").c_str());
        spit(root / "tmp/running-conf.temp", "hostname sw\n");
        cfgm_sys_peer peer(root / "tmp/.cfgm_sys", c.answer);
        // An answer that comes is waited for as long as it takes; the silent peer's wait is short.
        sysm_copy_save_timeout_ms = c.answer != 0 ? testwait::deadline_ms() : 1000;
        ASSERT_EQ(sysm_copy_lock_set(1), 0);
        sysm_copy_start(&sysm_copy_save_job);
        wait_transfer_child();
        EXPECT_EQ(sysm_copy_status_get(&sysm_copy_save_job), c.status) << int(c.answer);
        EXPECT_EQ(sysm_test::exists(root / "mnt/flash/startup.conf"), c.status == 1);
        EXPECT_FALSE(sysm_test::exists(root / "tmp/.sysm_sys"));
        unlink((root / "tmp/.cfgm_sys").c_str());
    }
    EXPECT_EQ(slurp(root / "mnt/flash/startup.conf"), "");
    sysm_copy_save_timeout_ms = 30000;
}

TEST_F(SysmCopy, StaleSaveSocketIsRemovedOnlyWhenItIsASocket)
{
    spit(root / "tmp/.sysm_sys", "not a socket");
    cfgm_sys_peer peer(root / "tmp/.cfgm_sys", 2);
    EXPECT_FALSE(sysm_copy_save_request());
    EXPECT_EQ(slurp(root / "tmp/.sysm_sys"), "not a socket");
    unlink((root / "tmp/.sysm_sys").c_str());
    EXPECT_TRUE(sysm_copy_save_request());
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// The curl a transfer runs keeps its standard input; the real curl then reads that input as its
// configuration beside a file:// fetch inside the root and writes the options it took as libcurl
// code. A transfer must come down to one user option holding exactly its credentials, one URL,
// and nothing in the folder the hostile texts aim at.
class SysmCopyCurlJudge : public prov_test::ProvForkTest {
protected:
    void SetUp() override
    {
        ProvForkTest::SetUp();
        NEED_PROGRAM("curl");
        judge = need_program::path("curl");  // this machine's, before the recording one exists
        for (const char *d : {"runs", "aimed", "judge", "mnt/flash"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        spit(root / "bin/curl",
             "#!/bin/sh\nn=$(ls \"$OVRA_SYSROOT/runs\" | wc -l)\n"
             "for a; do [ \"$a\" = -K ] && cat > \"$OVRA_SYSROOT/runs/$n\"; done\n"
             "[ -e \"$OVRA_SYSROOT/runs/$n\" ] || : > \"$OVRA_SYSROOT/runs/$n\"\nexit 0\n");
        chmod((root / "bin/curl").c_str(), 0755);
        spit(root / "judge/in", "fetched\n");
        set_text(3, "10.9.9.9");
        action_names(1, "a.conf", "b.conf");
    }
    size_t runs() { return names_in(root / "runs").size(); }
    // The real curl's options for the standard input of run n, one per libcurl setopt line.
    std::vector<std::string> judged(size_t n)
    {
        const std::string dir = root / "judge";
        std::string printed(1 << 16, '\0');
        pal_run_io io{};
        io.output = printed.data();
        io.output_size = printed.size();
        io.merge_stderr = true;
        pal_run_allow(judge.c_str());  // this machine's curl, outside the root
        int rc = pal_run(
            {judge, "-q", "-s", "-K", (root / "runs/") + std::to_string(n), "--proto", "=file",
             "--libcurl", dir + "/code.c", "file://" + dir + "/in", "-o", dir + "/out"},
            &io);
        printed.resize(io.output_len);
        spit(dir + "/stdout", printed);
        EXPECT_EQ(rc, 0) << printed;
        std::vector<std::string> options;
        for (const std::string &line : sysm_test::lines_of(slurp(dir + "/code.c")))
            if (line.find("curl_easy_setopt(hnd, CURLOPT_USERPWD") != std::string::npos ||
                line.find("curl_easy_setopt(hnd, CURLOPT_URL") != std::string::npos ||
                line.find("CURLOPT_UPLOAD") != std::string::npos)
                options.push_back(line.substr(line.find("CURLOPT_")));
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"in", "out", "code.c", "stdout"}));
        unlink((dir + "/out").c_str());
        return options;
    }
    // The options one accepted transfer must come down to.
    std::vector<std::string> one_user(const std::string &c_escaped_credentials)
    {
        return {"CURLOPT_URL, \"file://" + (root / "judge/in") + "\");",
                "CURLOPT_USERPWD, \"" + c_escaped_credentials + "\");"};
    }
    std::string judge;
};

TEST_F(SysmCopyCurlJudge, HostileUrlsAndCopyObjectsNeverAddACurlDirective)
{
    // A hostile directive aims at root/aimed (the judge runs in root/judge).
    const std::string aimed = "../aimed/P";
    // ZTP URLs as a DHCP answer carries them (at most 63 characters); credentials is the user
    // option curl must see (C-escaped as in its libcurl code), empty when the URL is refused.
    const struct {
        std::string url;
        const char *credentials;
    } urls[] = {
        {"ftp://a\noutput=" + aimed + "\nb@10.9.9.9", ""},
        {"ftp://a\nurl=file:///etc/passwd\nb@10.9.9.9", ""},
        {"ftp://u\r@10.9.9.9", ""},
        {"ftp://u\tp@10.9.9.9", ""},
        {"ftp://u\x7fp@10.9.9.9", ""},
        {"ftp://u:p@10.9.9.9\n", ""},
        {"ftp://us\"er:p\\w$(id)#;`x`@10.9.9.9", "us\\\"er:p\\\\w$(id)#;`x`"},
        {"ftp://u:\"\nupload-file = /etc/shadow\"@1.2.3.4", ""},
    };
    for (const auto &u : urls) {
        SCOPED_TRACE(u.url);
        ASSERT_LT(u.url.size(), sizeof(sysm_dhcpc_result::url));
        sysm_dhcpc d{};
        bool refused = *u.credentials == '\0';
        ASSERT_EQ(sysm_ztp_url_parse(&d, u.url.c_str(), false), refused ? -1921 : 0);
        if (refused) continue;
        size_t n = runs();
        const uint8_t source[4] = {127, 0, 0, 1};
        sysm_ztp_download(source, d.credentials, d.scheme, d.server, d.directory, "a.conf");
        ASSERT_EQ(runs(), n + 1);
        EXPECT_EQ(judged(n), one_user(u.credentials));
    }

    // Copy objects 1 and 2 (user name and password) as SNMP sets carry them.
    const struct {
        std::string user, password;
        int rc;
        const char *credentials;
    } objects[] = {
        {"a\noutput=" + aimed, "p", 10, ""},
        {"u", "p\r", 10, ""},
        {"u\tv", "p", 10, ""},
        {std::string("u\0output", 8), "p", 10, ""},
        {"u", "p\x7f", 10, ""},
        {"us\"er", "$(id)#\"x\"{&}", 0, "us\\\"er:$(id)#\\\"x\\\"{&}"},
    };
    for (const auto &o : objects) {
        SCOPED_TRACE(o.user + ":" + o.password);
        int rc = set_text(1, o.user);
        if (rc == 0) rc = set_text(2, o.password);
        ASSERT_EQ(rc, o.rc);
        if (rc != 0) continue;
        size_t n = runs();
        for (int direction : {2, 1}) {
            ASSERT_EQ(set_int(7, direction), 0);
            wait_transfer_child();
            ASSERT_EQ(runs(), n + 1);
            EXPECT_EQ(judged(n++), one_user(o.credentials));
        }
    }
    EXPECT_TRUE(names_in(root / "aimed").empty());
}

TEST(SysmCopyText, CurlUserLineRefusesControlCharacters)
{
    std::string line;
    EXPECT_TRUE(sysm_curl_user_line("u\"s\\er:p$w", &line));
    EXPECT_EQ(line, "user = \"u\\\"s\\\\er:p$w\"\n");
    using namespace std::string_literals;
    for (const std::string &bad : {"u\n"s, "u\r"s, "u\0x"s, "u\tp"s, "\x7f"s, "a\nurl = x"s}) {
        line = "stale";
        EXPECT_FALSE(sysm_curl_user_line(bad, &line)) << bad;
        EXPECT_EQ(line, "");
    }
}

TEST(SysmCopyText, Helpers)
{
    char buf[50];
    sysm_text_copy50(buf, std::string(60, 'x').c_str());
    EXPECT_EQ(std::string(buf), std::string(49, 'x'));
    EXPECT_EQ(sysm_text_chars_valid("ab1", "-"), 0);
    EXPECT_EQ(sysm_text_chars_valid("a-b", "-"), 0);
    EXPECT_EQ(sysm_text_chars_valid("a b", "-"), -1921);
    EXPECT_EQ(sysm_text_chars_valid("\xc3\xa9", "-"), -1921);
    EXPECT_EQ(sysm_text_chars_valid(nullptr, "-"), -1921);
}

}  // namespace
