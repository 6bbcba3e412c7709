// "show fan" on the built sysmd against the simulated data plane: the board's pause after the
// first fan runs on a timer, so a show sent meanwhile is answered at once, and the fan table
// still arrives whole, byte for byte, when the pause is over.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

// Fan information reply body: present, count, two pad bytes, configurable, reporting kind,
// polling (u32 each, big-endian).
std::string fan_info_hex(int count)
{
    char buf[64];
    snprintf(buf, sizeof buf, "01%02x0000_00000001_00000000_00000000", count);
    return buf;
}

// Fan record reply body: fan, three pad bytes, status u32, mode u32, duty u8, pad, RPM u16,
// low-temperature limit u8, three pad bytes.
std::string fan_record_hex(int fan, int status, int mode, int rpm)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%02x000000_%08x_%08x_28_00_%04x_1e000000", fan, status, mode, rpm);
    return buf;
}

TEST(SysmdShowFan, PauseRunsOnATimerWhileAnotherShowIsAnswered)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    simtest::sim_process dpl;
    ASSERT_TRUE(dpl.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl", {"--root", root.path()},
                          root / "tmp/.sim_dpl_ctl"));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmd.start({"-f", "x", "-P", "7"}, root / "sysmd.out"));
    const std::string show = root / "tmp/.sysm_show";
    ASSERT_TRUE(sysmdtest::wait_path(show)) << sysmd.output();
    dpl.ctl_until("conns", {" cmd 55 path="});
    ASSERT_TRUE(sysmdtest::wait_path(root / "var/run/sysmd.pid")) << sysmd.output();

    // Four fans. A scripted reply answers the next request of its type, so the first fan's
    // record is scripted now and the second's once the first line is out; the last two get a
    // bare acknowledgement (a zero record). The table asks the information again and gets a bare
    // acknowledgement too (no polling). Replies go without the MULTI flag: sysmd's reply copier
    // takes them alone.
    const int kFans = 4;
    dpl.ok("reply 475 475 " + fan_info_hex(kFans) + " flags=0");
    dpl.ok("reply 474 474 " + fan_record_hex(1, 1, 0, 5000) + " flags=0");
    const std::string head =
        "Fan board information:\n"
        "Fan No     Status       Mode     RPM\n"
        "1          Normal       auto     5000\n";
    const std::string rest =
        "2          Abnormal     full     1500\n"
        "3          Error        auto     0\n"
        "4          Error        auto     0\n";

    int64_t t0 = simtest::now_ms();
    int fd = simtest::connect_unix(show);
    ASSERT_GE(fd, 0);
    simtest::write_all(fd, std::string(4, '\0') + "show fan" + '\0');
    std::string fan_text;
    bool fan_closed = false;
    auto take = [&](int wait_ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            fan_text.append(buf, size_t(n));
        else
            fan_closed = true;
    };
    testwait::until(
        [&] {
            take(testwait::kSliceMs);
            return fan_closed || fan_text.size() >= head.size();
        },
        simtest::kTimeoutMs, 0);
    ASSERT_EQ(fan_text, head) << sysmd.output();
    dpl.ok("reply 474 474 " + fan_record_hex(2, 1, 1, 1500) + " flags=0");

    // The table waits for the board; the daemon does not.
    std::string clock = simtest::show_request(show, "show clock");
    int64_t other_done = simtest::now_ms();
    EXPECT_EQ(clock.rfind("Current time is ", 0), 0u) << clock;
    take(0);
    EXPECT_FALSE(fan_closed);
    EXPECT_EQ(fan_text, head);

    testwait::until(
        [&] {
            take(testwait::kSliceMs);
            return fan_closed;
        },
        simtest::kTimeoutMs, 0);
    int64_t fan_done = simtest::now_ms();
    close(fd);
    EXPECT_TRUE(fan_closed);
    EXPECT_EQ(fan_text, head + rest);
    EXPECT_LT(other_done, fan_done);
    EXPECT_GE(fan_done - t0, 1400);  // the pause is still there

    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();  // also fails on a slow-callback warning
    ASSERT_TRUE(WIFEXITED(status)) << status << sysmd.output();
    unsetenv("OVRA_SYSROOT");
}

// On the configuration line the fan table is a pending reply: the line's next request waits
// behind it, in order, while the show socket is served.
TEST(SysmdShowFan, OnTheConfigurationLineTheReplyWaitsAndTheNextOneFollows)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    simtest::sim_process dpl, cfgm;
    for (auto &[sim, name] : {std::pair{&dpl, "dpl"}, std::pair{&cfgm, "cfgm"}})
        ASSERT_TRUE(sim->start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                               {"--root", root.path()},
                               root / (std::string("tmp/.sim_") + name + "_ctl")));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmd.start({"-f", "x", "-P", "7"}, root / "sysmd.out"));
    ASSERT_NE(cfgm.wait_line("greeting conn=1 module=7"), "") << sysmd.output();
    const std::string show = root / "tmp/.sysm_show";
    ASSERT_TRUE(sysmdtest::wait_path(show)) << sysmd.output();

    // Two fans; the second one's record is a bare acknowledgement (a zero record). The replies
    // carry the MULTI flag, as the data-plane process sends them by default.
    dpl.ok("reply 475 475 " + fan_info_hex(2));
    dpl.ok("reply 474 474 " + fan_record_hex(1, 1, 0, 5000));
    int64_t t0 = simtest::now_ms();
    std::vector<std::string> r1 = cfgm.ctl("exec to=sysmd session=1 mode=4 priv=15 show fan");
    std::vector<std::string> r2 = cfgm.ctl("exec to=sysmd session=2 mode=4 priv=15 echo-less");
    ASSERT_EQ(r1.back(), "ok");
    ASSERT_EQ(r2.back(), "ok");
    EXPECT_EQ(simtest::show_request(show, "show clock").rfind("Current time is ", 0), 0u);

    // The fan reply carries the table's last line, as a reply always has; the second request
    // (a line that matches nothing) is answered after it.
    std::string fan = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r1[0] + " ");
    EXPECT_NE(fan.find(" session=1 code=0 mode=4 "), std::string::npos) << fan;
    EXPECT_NE(fan.find("text=2          Error        auto     0\\n"), std::string::npos) << fan;
    std::string other = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r2[0] + " ");
    EXPECT_GE(simtest::now_ms() - t0, 1400);
    EXPECT_NE(other.find(" session=2 code=2 "), std::string::npos) << other;
    EXPECT_NE(other.find("No such command"), std::string::npos) << other;
    std::string record;
    for (const std::string &l : cfgm.ctl("record")) record += l + "\n";
    size_t fan_at = record.find("name=sysmd " + r1[0] + " ");
    ASSERT_NE(fan_at, std::string::npos) << record;
    EXPECT_LT(fan_at, record.find("name=sysmd " + r2[0] + " ")) << record;

    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status << sysmd.output();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
