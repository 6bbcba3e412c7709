// Both daemons against abusive clients and silent or late peers, one row per daemon: floods of
// idle connections on the message server and the show socket (capped, silent ones closed), the
// descriptor limit (accept failures logged once per episode), an interface daemon that leaves
// the Service Request unanswered (a growing rest between tries) and a data-plane answer that
// comes after its request gave up (dropped, the command channel stays open).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"
#include "tests/system/flood_client.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

using namespace floodtest;

constexpr int kConnMax = 32;          // connections of one kind a daemon keeps
constexpr int kFirstFrameMs = 10000;  // a message-server connection's time to speak
constexpr int kRetryFirstMs = 5000;   // first rest after an unanswered Service Request
constexpr int kSyncWaitMs = 1000;     // a synchronous request's bound
// How much later than it happened the test may see an event (each is read through a simulator's
// control line): lower bounds on the daemon's rests allow for it; upper bounds are not checked.
constexpr int kObservedLateMs = 2000;
// "hostname" reloads the syslog service in place (the library's reload, one program start and its
// end); beside a flood on a busy machine that start alone has taken 700 ms. Until the reload runs
// in the background, these tests accept that one bounded wait.
constexpr unsigned long kHostnameReloadMs = 3000;

struct daemon_row {
    const char *name;
    std::string (*binary)();
    int module;  // in its configuration-line greeting
    const char *show;
    const char *serv;
    std::string first_frame;   // read by its message server, which keeps the connection
    const char *flood_config;  // a configuration line that needs descriptors of its own
    // A hardware command that talks to the data plane (request type dpl_type) on the show
    // socket (show_text: what it prints when the data plane answers) or the configuration line.
    uint16_t dpl_type;
    const char *hw_show;
    const char *show_text;
    const char *hw_config[2];
};

void PrintTo(const daemon_row &row, std::ostream *os)
{
    *os << row.name;
}

std::string mcdb_service_request()
{
    std::string m;
    simtest::be32(m, 0);   // VR
    simtest::be32(m, 0);   // VRF
    simtest::be16(m, 0);   // Service Request
    simtest::be16(m, 32);  // length
    simtest::be32(m, 0x5a);
    return m + simtest::unhex("0001 0000 00000011 00000000 00000003");
}

const daemon_row kRows[] = {
    {"mcdbd",
     mcdbdtest::binary,
     46,
     "tmp/.mcdb_show",
     "tmp/.mcdb_serv",
     mcdb_service_request(),
     "hostname abuse1",
     221,
     nullptr,
     nullptr,
     {"igmp snooping cos 3", "igmp snooping cos 4"}},
    // Type 7 is read and skipped.
    {"sysmd",
     sysmdtest::binary,
     7,
     "tmp/.sysm_show",
     "tmp/.sysm_serv",
     simtest::unhex("0007 0005 00"),
     "logging server 10.1.2.3",
     476,
     "show temperature",
     "% This model does not have a temperature sensor",
     {nullptr, nullptr}},
};

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The daemon ended this connection (end of stream or reset, queued bytes skipped), now.
bool ended(int fd)
{
    char buf[256];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
        if (r < 0) return false;
    }
}

size_t count_ended(const std::vector<int> &fds)
{
    size_t n = 0;
    for (int fd : fds) n += ended(fd) ? 1 : 0;
    return n;
}

// One daemon in its own scratch root with the simulated peers a row needs.
class Rig {
public:
    explicit Rig(const daemon_row &row) : row_(row), daemon_(row.binary()) {}
    ~Rig() { stop(); }

    // Starts the simulators named (ifmd, dpl, cfgm), runs before(ifmd) if given, then the daemon.
    void start(const std::vector<std::string> &sims,
               void (*before)(simtest::sim_process &) = nullptr)
    {
        ASSERT_TRUE(root_.ok());
        setenv("OVRA_SYSROOT", root_.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root_.path());
        std::ofstream(root_ / "topology") << "bridge 0\nvlan 0 10\n"
                                             "port ge1 ifindex=137 bridge=0 vlans=10\n";
        // What "logging server" writes to and runs.
        ASSERT_EQ(pal_mkdir_p((root_ / "etc/syslog-ng/conf.d").c_str(), 0755), 0);
        ASSERT_EQ(simtest::install_standins(root_ / "etc/init.d", {"S01syslog-ng"}), 0);
        for (const std::string &name : sims) {
            simtest::sim_process &sim = name == "ifmd" ? ifmd : name == "dpl" ? dpl : cfgm;
            std::vector<std::string> args = {"--root", root_.path()};
            if (name == "ifmd") args.insert(args.end(), {"--topology", root_ / "topology"});
            ASSERT_TRUE(sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name, args,
                                  root_ / ("tmp/.sim_" + name + "_ctl")));
        }
        if (before != nullptr) before(ifmd);
        // Our side of the floods needs a few thousand descriptors; the daemon keeps its own.
        rlimit lim;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
        rlimit daemon_lim = lim;
        daemon_lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1024);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &daemon_lim), 0);
        bool started = daemon_.start({}, root_ / (std::string(row_.name) + ".out"));
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        ASSERT_TRUE(started);
        ASSERT_TRUE(mcdbdtest::wait_path(root_ / (std::string("var/run/") + row_.name + ".pid")));
        ASSERT_TRUE(mcdbdtest::wait_path(serv()));
        if (!cfgm_started()) return;
        ASSERT_NE(cfgm.wait_line("greeting conn=1 module=" + std::to_string(row_.module)), "");
    }

    void stop()
    {
        if (daemon_.pid() > 0) {
            kill(daemon_.pid(), SIGINT);
            int status = daemon_.wait_exit();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << daemon_.output();
        }
        ifmd.stop();
        dpl.stop();
        cfgm.stop();
        unsetenv("OVRA_SYSROOT");
    }

    // Open descriptors once the figure has held for 300 ms (start-up may still open files).
    int steady_descriptors()
    {
        int before = simtest::open_descriptors(daemon_.pid());
        for (int64_t steady = simtest::now_ms(); simtest::now_ms() - steady < 300;) {
            usleep(20000);
            int now = simtest::open_descriptors(daemon_.pid());
            if (now != before) before = now, steady = simtest::now_ms();
        }
        return before;
    }

    // One configuration line: true when the daemon replied with success.
    bool config(const std::string &line)
    {
        std::vector<std::string> r =
            cfgm.ctl(std::string("exec to=") + row_.name + " mode=5 priv=15 " + line);
        if (r.size() != 2 || r[1] != "ok") return false;
        std::string rec = cfgm.wait_line(" " + r[0] + " session=");  // the reply, not the request
        bool ok = rec.find(" code=0 ") != std::string::npos &&
                  rec.find(" text=" + line) != std::string::npos;
        EXPECT_TRUE(ok) << line << ": " << rec;
        return ok;
    }

    // What the daemon logged (standard output and its log file).
    std::string log() { return daemon_.output() + read_file(root_ / "mnt/flash1/log"); }

    std::string show() const { return root_ / row_.show; }
    std::string serv() const { return root_ / row_.serv; }
    pid_t pid() const { return daemon_.pid(); }
    mcdbdtest::daemon_process &daemon() { return daemon_; }

    simtest::sim_process ifmd, dpl, cfgm;

private:
    bool cfgm_started() { return access((root_ / "tmp/.sim_cfgm_ctl").c_str(), F_OK) == 0; }

    const daemon_row &row_;
    scratch_dir root_;
    mcdbdtest::daemon_process daemon_;
};

class DaemonAbuse : public ::testing::TestWithParam<daemon_row> {};

TEST_P(DaemonAbuse, ConnectionFloodsAreCappedAndSilentClientsClosed)
{
    const daemon_row &row = GetParam();
    Rig rig(row);
    rig.daemon().allow_bounded_stall(kHostnameReloadMs);
    rig.start({"cfgm"});
    int base = rig.steady_descriptors();

    // A client that speaks first keeps its connection for as long as it likes.
    int talker = simtest::connect_unix(rig.serv());
    ASSERT_GE(talker, 0);
    simtest::write_all(talker, row.first_frame);
    int64_t t0 = simtest::now_ms();
    std::vector<int> serv_flood = connect_many(rig.serv(), 1100, 4000);
    std::vector<int> show_flood = connect_many(rig.show(), 1100, 4000);
    EXPECT_GT(serv_flood.size(), 500u);
    EXPECT_GT(show_flood.size(), 500u);

    // Beyond the cap each is closed at accept: all but the first 31 of the flood.
    int peak = simtest::open_descriptors(rig.pid());
    // (A session beyond the cap holds its descriptor for a moment.)
    EXPECT_LE(peak, base + 1 + 2 * kConnMax + 4) << base << " at start";
    std::vector<int> kept;
    for (int fd : serv_flood)
        if (!ended(fd)) kept.push_back(fd);
    EXPECT_EQ(kept.size(), static_cast<size_t>(kConnMax - 1));
    // The operator and the configuration line are served all along; a command that needs a
    // descriptor of its own gets one.
    EXPECT_TRUE(show_answers(rig.show()));
    EXPECT_TRUE(rig.config(row.flood_config));

    // The silent ones are closed when their time to speak has passed, not before; the talker
    // stays.
    // Each of them connected after t0, so none may be closed before t0 + kFirstFrameMs: looked
    // at shortly before then (a later look, on a stalled machine, proves nothing either way).
    int64_t look = t0 + kFirstFrameMs - 1500;
    if (simtest::now_ms() < look) usleep(static_cast<useconds_t>(look - simtest::now_ms()) * 1000);
    look = simtest::now_ms();
    size_t early = count_ended(kept);
    if (look < t0 + kFirstFrameMs) {
        EXPECT_EQ(early, 0u) << "closed before their time";
    }
    size_t silent_closed = 0;
    for (int fd : kept)
        if (simtest::closed_by_peer(fd)) silent_closed++;
    EXPECT_EQ(silent_closed, kept.size());
    EXPECT_FALSE(ended(talker));
    EXPECT_TRUE(testwait::until([&] { return simtest::open_descriptors(rig.pid()) == base + 1; }))
        << simtest::open_descriptors(rig.pid()) << " open, " << base << " at start";
    close_all(serv_flood);
    close_all(show_flood);

    // A new client is served again.
    int fresh = simtest::connect_unix(rig.serv());
    ASSERT_GE(fresh, 0);
    simtest::write_all(fresh, row.first_frame);
    EXPECT_FALSE(simtest::readable_within(fresh, 300) && ended(fresh)) << "closed at once";
    close(fresh);
    close(talker);
    EXPECT_TRUE(show_answers(rig.show()));
}

TEST_P(DaemonAbuse, AcceptFailuresAreLoggedOncePerEpisode)
{
    const daemon_row &row = GetParam();
    Rig rig(row);
    rig.daemon().allow_bounded_stall(kHostnameReloadMs);
    rig.start({"cfgm"});
    int base = rig.steady_descriptors();
    // Six descriptors to spare: the message server reaches the limit well before its cap.
    rlimit low;
    ASSERT_EQ(prlimit(rig.pid(), RLIMIT_NOFILE, nullptr, &low), 0);
    low.rlim_cur = static_cast<rlim_t>(base + 6);
    ASSERT_EQ(prlimit(rig.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    const std::string failed = "message server: accept failed";
    const std::string again = "message server: accept works again";
    for (int episode = 1; episode <= 2; episode++) {
        SCOPED_TRACE(episode);
        std::vector<int> conns = connect_many(rig.serv(), 20, 3000);
        ASSERT_TRUE(
            testwait::until([&] { return simtest::open_descriptors(rig.pid()) >= base + 6; }));
        // Two seconds at the limit: twenty pauses of the listener, one line.
        usleep(2000000);
        // The show socket's reserve descriptor still serves an operator.
        EXPECT_TRUE(show_answers(rig.show()));
        // Each failure line opens an episode that an "again" line closes, so the listener's pauses
        // add none (a busy machine may let the limit be met and left once more in between).
        std::string log = rig.log();
        EXPECT_GE(count(log, failed), static_cast<size_t>(episode)) << log;
        EXPECT_EQ(count(log, failed), count(log, again) + 1) << log;
        close_all(conns);
        // Descriptors come back; the next accept ends the episode with one line.
        ASSERT_TRUE(testwait::until([&] { return simtest::open_descriptors(rig.pid()) <= base; }));
        int fd = simtest::connect_unix(rig.serv());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(testwait::until([&] {
            std::string log = rig.log();
            return count(log, again) == count(log, failed);
        })) << rig.log();
        close(fd);
    }
    EXPECT_TRUE(rig.config("hostname abuse2"));
}

// The interface daemon holds back its answers to Service Requests from the start.
void hold_service(simtest::sim_process &ifmd)
{
    ifmd.ok("hold 0 on");
}

TEST_P(DaemonAbuse, UnansweredServiceRequestIsTriedAgainAfterAGrowingRest)
{
    const daemon_row &row = GetParam();
    Rig rig(row);
    rig.daemon().allow_bounded_stall(kSyncWaitMs + 500);  // each try waits its bound
    rig.start({"ifmd"}, hold_service);
    // The time each Service Request arrives, and each end of the connection it came on, as the
    // simulator saw them (its record line's at_ms; the time it was read when a line has none).
    auto next = [&](const std::string &what) {
        // One control command waits at most a few seconds: ask again until the deadline.
        int64_t when = -1;
        testwait::until(
            [&] {
                std::vector<std::string> r = rig.ifmd.ctl("wait 4000 " + what);
                if (r.back() != "ok") return false;
                size_t at = r.size() == 2 ? r[0].find(" at_ms=") : std::string::npos;
                when = at != std::string::npos ? int64_t(std::stoll(r[0].substr(at + 7)))
                                               : simtest::now_ms();
                return true;
            },
            simtest::kTimeoutMs, 0);
        if (when < 0) ADD_FAILURE() << "no " << what;
        return when < 0 ? simtest::now_ms() : when;
    };
    next("held ");
    int64_t first_end = next("eof ");
    int64_t second = next("held ");
    next("eof ");
    // The first rest is 5 s (the next one doubles).
    EXPECT_GE(second - first_end, kRetryFirstMs - kObservedLateMs);
    // The loop is free between tries.
    EXPECT_NE(simtest::show_request(rig.show(), "show list"), "");

    rig.ifmd.ok("hold 0 off");
    int64_t third = next("sent ");  // this time answered
    EXPECT_GE(third - second, kSyncWaitMs + 2 * kRetryFirstMs - kObservedLateMs);
    // The rests as the daemon gave them: 5 s, then 10 s.
    const std::string rest = "no answer to the Service Request, resetting the link; next try in ";
    EXPECT_EQ(count(rig.log(), rest + "5 s"), 1u) << rig.log();
    EXPECT_EQ(count(rig.log(), rest + "10 s"), 1u) << rig.log();
    // An answer ends the rest: the next connection comes after the plain interval, and when it
    // goes unanswered the rest starts again from the first (not 20 s).
    rig.ifmd.ok("hold 0 on");
    rig.ifmd.ok(std::string("close ") + row.name);
    int64_t dropped = simtest::now_ms();
    int64_t fourth = next("held ");
    EXPECT_GE(fourth - dropped, kRetryFirstMs - 300);  // dropped is read before the close
    EXPECT_TRUE(testwait::until([&] { return count(rig.log(), rest) >= 3; })) << rig.log();
    EXPECT_EQ(count(rig.log(), rest + "5 s"), 2u) << rig.log();
    EXPECT_EQ(count(rig.log(), rest + "20 s"), 0u) << rig.log();
}

TEST_P(DaemonAbuse, LateDataPlaneAnswerIsDroppedAndTheCommandChannelStays)
{
    const daemon_row &row = GetParam();
    Rig rig(row);
    rig.daemon().allow_bounded_stall(kSyncWaitMs + 500);  // the request that waits its bound
    rig.start({"ifmd", "dpl", "cfgm"});
    ASSERT_NE(rig.dpl.wait_line("reg cmd "), "");
    if (row.hw_show == nullptr) {  // mcdbd's IGMP commands need the bridge known
        ASSERT_NE(rig.ifmd.wait_line("type=87 "), "");
    }
    rig.dpl.ok("delay 1500 type=" + std::to_string(row.dpl_type));
    // The first command gives up after its bound; its answer comes half a second later.
    auto command = [&](int i) {
        if (row.hw_show != nullptr) {
            std::string text = simtest::show_request(rig.show(), row.hw_show);
            return text.find(row.show_text) != std::string::npos;
        }
        return rig.config(row.hw_config[i]);
    };
    int64_t t0 = simtest::now_ms();
    bool first = command(0);
    if (row.hw_show != nullptr) {
        EXPECT_FALSE(first);
    }
    EXPECT_GE(simtest::now_ms() - t0, kSyncWaitMs - 100);
    std::string held = rig.dpl.wait_line("held cmd ");
    ASSERT_NE(held, "");
    ASSERT_NE(rig.dpl.wait_line("released cmd "), "");
    // The late answer is read and skipped; the next command is answered on the same channel.
    ASSERT_TRUE(testwait::until([&] { return count(rig.log(), "answers again") == 1; }))
        << rig.log();
    EXPECT_TRUE(command(1));  // a command that waited out its bound would have failed
    std::vector<std::string> rec = rig.dpl.ctl("record");
    size_t asked = 0;
    std::string conn = held.substr(held.find("conn="), held.find(" seq=") - held.find("conn="));
    for (const std::string &l : rec)
        if (l.find("msg cmd ") == 0 &&
            l.find(" type=" + std::to_string(row.dpl_type) + " ") != std::string::npos) {
            asked++;
            EXPECT_NE(l.find(" " + conn + " "), std::string::npos) << l;  // one connection
        }
    EXPECT_EQ(asked, 2u);
    std::string log = rig.log();
    EXPECT_EQ(count(log, "no answer to request seq"), 1u) << log;
    EXPECT_EQ(count(log, "data-plane channel lost"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(BothDaemons, DaemonAbuse, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<daemon_row> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
