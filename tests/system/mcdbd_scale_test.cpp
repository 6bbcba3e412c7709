// mcdbd at switch scale against the simulated peers: 4,094 VLANs on 48 ports announced by the
// interface daemon (each port's VLAN list over several messages) are taken in whole on the first
// connection; with a large table (20,000 groups, or OVRA_SCALE_GROUPS), a show answers within a
// second while a new router port reprograms every group, and no callback holds the loop; one
// IGMPv3 report of 8,000 records is taken in passes while a show answers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

constexpr int kPorts = 48;

class McdbdScale : public mcdbdtest::root_test {
protected:
    void TearDown() override
    {
        mcdbdtest::stop_cleanly(mcdbd, 2 * simtest::kTimeoutMs);
        root_test::TearDown();
    }

    void start(const std::string &topology)
    {
        std::ofstream(root / "topology") << topology;
        ASSERT_NO_FATAL_FAILURE(
            mcdbdtest::start_with_siblings(root, ifmd, dpl, mrib, cfgm, mcdbd, true));
    }

    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
};

std::string igmp_packet(uint32_t dst, std::vector<uint8_t> igmp);

TEST_F(McdbdScale, AllVlansOnEveryPortAreTakenOnTheFirstConnection)
{
    std::string topo = "bridge 1\nvlan 1 1-4094\n";
    for (int p = 1; p <= kPorts; p++)
        topo += "port ge" + std::to_string(p) + " ifindex=" + std::to_string(5000 + p) +
                " bridge=1 vlans=1-4094\n";
    // One message of 2,036 VLANs, or one port's state over 4,094 VLANs, notes as many
    // (port, VLAN) records (they are made when snooping starts on a VLAN): a few ms in the
    // release build, but up to about 1.5 s under the sanitizers on a loaded machine when they
    // were made at once (3 s and more beside other tests); that bounded wait is accepted here.
    mcdbd.allow_bounded_stall(5000);
    start(topo);
    // The last VLAN with every port: the whole announcement arrived.
    std::string details = simtest::read_until(
        [&] { return show("show mcdbd details"); },
        {"[VID:4094][IFP:vlan1.4094][INST:0][NAME:vlan1.4094][Ports:48]"}, 2 * simtest::kTimeoutMs);
    ASSERT_NE(details.find("[VID:4094][IFP:vlan1.4094][INST:0][NAME:vlan1.4094][Ports:48]"),
              std::string::npos)
        << details.substr(0, 2000);
    EXPECT_NE(details.find("[VID:1][IFP:vlan1.1][INST:0][NAME:vlan1.1][Ports:48]"),
              std::string::npos);
    // One connection: the link was never dropped and the topology never sent again.
    std::string conns;
    for (const std::string &l : ifmd.ctl("conns")) conns += l + "\n";
    EXPECT_NE(conns.find("conn 1 proto=46"), std::string::npos) << conns;
    EXPECT_EQ(conns.find("conn 2"), std::string::npos) << conns;
    // The walks over every record (some 200,000) run in slices: every VLAN interface's detail,
    // and one group looked up in every record.
    std::string detail = show("show igmp snooping interface");
    size_t vlans = 0;
    for (size_t at = detail.find("\nInterface vlan1."); at != std::string::npos;
         at = detail.find("\nInterface vlan1.", at + 1))
        vlans++;
    EXPECT_EQ(vlans, 4094u);
    EXPECT_NE(detail.find("\nInterface vlan1.4094 "), std::string::npos);
    // The record dump, in slices too: a row for every VLAN interface and for every port in every
    // VLAN (snooping is off everywhere: the ports' rows are those of records not made yet), its
    // count last.
    std::string dump = show("show mcdbd isnp");
    size_t rows = 0, port_rows = 0;
    for (size_t at = dump.find("\n  IF: "); at != std::string::npos;
         at = dump.find("\n  IF: ", at + 1)) {
        rows++;
        port_rows += dump.compare(at + 7, 2, "ge") == 0;
    }
    EXPECT_EQ(port_rows, 4094u * kPorts);
    EXPECT_EQ(rows, 4094u * (kPorts + 1));
    EXPECT_NE(dump.find("\n  IF: ge48 HST: [IF:NULL] [CMode:V3] \n"), std::string::npos);
    std::string count_line = "   IF Count = " + std::to_string(rows) + "\n";
    EXPECT_EQ(dump.size() >= count_line.size() ? dump.substr(dump.size() - count_line.size())
                                               : dump.substr(0, 200),
              count_line);
    // One group joined on a port of VLAN 4094 is found among them.
    for (const auto &[mode, text] : {std::pair{5, "interface vlan1.4094"},
                                     std::pair{16, "igmp snooping"}, std::pair{16, "end"}}) {
        std::vector<std::string> r =
            cfgm.ctl("exec to=mcdbd session=1 mode=" + std::to_string(mode) + " priv=15 " + text);
        ASSERT_EQ(r.size(), 2u);
        ASSERT_NE(cfgm.wait_line("reply conn=1 module=46 name=mcdbd " + r[0] + " "), "");
    }
    std::string join = igmp_packet(0xef010101, {0x16, 0, 0, 0, 239, 1, 1, 1});
    std::string found;
    testwait::until(
        [&] {
            EXPECT_EQ(dpl.ctl("snoop 5001 4094 " + join).back(), "ok");
            found = show("show igmp snooping groups 239.1.1.1");
            return found.find("4094   239.1.1.1") != std::string::npos;
        },
        simtest::kTimeoutMs, 200);
    EXPECT_NE(found.find("4094   239.1.1.1                ge1"), std::string::npos) << found;
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 4) << found;
}

// An IPv4 packet (Router Alert, TTL 1) around an IGMP message, as hex for the snoop command.
std::string igmp_packet(uint32_t dst, std::vector<uint8_t> igmp)
{
    return testsupport::hex(igmpwire::ip_packet(htonl(0x0a000002), htonl(dst), std::move(igmp)));
}

// An IGMPv3 report of `count` MODE_IS_EXCLUDE records without sources for the groups numbered
// from `first` (group i is 238.1.0.0 + i).
std::string v3_exclude_report(uint32_t first, uint32_t count)
{
    std::vector<uint8_t> m = {0x22, 0, 0, 0, 0, 0, uint8_t(count >> 8), uint8_t(count)};
    for (uint32_t i = first; i < first + count; i++)
        m.insert(m.end(), {2, 0, 0, 0, 238, uint8_t(1 + (i >> 16)), uint8_t(i >> 8), uint8_t(i)});
    return igmp_packet(0xe0000016, m);
}

size_t groups_of_vlan(const std::string &interface_show)
{
    size_t at = interface_show.find(" Number of Groups: ");
    return at == std::string::npos ? 0 : std::stoul(interface_show.substr(at + 19));
}

TEST_F(McdbdScale, ShowAnswersWhileOneReportOfEightThousandRecordsIsTaken)
{
    // The most records one report can carry (8,000 x 8 bytes within the 64 KiB frame); in one
    // callback they held the loop for some 0.4 s in the release build, seconds here.
    constexpr uint32_t kRecords = 8000;
    start(
        "bridge 0\nvlan 0 10\n"
        "port ge1 ifindex=5001 bridge=0 vlans=10\n"
        "port ge2 ifindex=5002 bridge=0 vlans=10\n");
    std::vector<std::string> r =
        cfgm.ctl("exec to=mcdbd session=1 mode=5 priv=15 interface vlan 10");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_NE(cfgm.wait_line("reply conn=1 module=46 name=mcdbd " + r[0] + " "), "");
    r = cfgm.ctl("exec to=mcdbd session=1 mode=16 priv=15 igmp snooping");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_NE(cfgm.wait_line("reply conn=1 module=46 name=mcdbd " + r[0] + " "), "");
    ASSERT_NE(dpl.wait_line("type=216"), "");
    ASSERT_EQ(dpl.ctl("close cmd").back(), "ok");  // each forwarding request fails at once
    // The report, a v2 report behind it on the stream, and at once a show.
    ASSERT_EQ(dpl.ctl("snoop 5001 10 " + v3_exclude_report(0, kRecords)).back(), "ok");
    ASSERT_EQ(dpl.ctl("snoop 5002 10 " + igmp_packet(0xef636363, {0x16, 0, 0, 0, 239, 99, 99, 99}))
                  .back(),
              "ok");
    // Answered while the records are taken (the slow-callback report, checked at the end, tells
    // whether any slice held the loop).
    std::string during =
        simtest::show_request(root / "tmp/.mcdb_show", "show igmp snooping interface vlan 10");
    EXPECT_NE(during, "");
    size_t learnt = 0;
    testwait::until(
        [&] {
            return (learnt = groups_of_vlan(show("show igmp snooping interface vlan 10"))) >=
                   kRecords + 1;
        },
        simtest::kTimeoutMs, 100);
    EXPECT_EQ(learnt, kRecords + 1) << "every record, then the report behind it";
    std::string g = show("show igmp snooping groups vlan 10 239.99.99.99");
    EXPECT_NE(g.find("239.99.99.99"), std::string::npos) << g;
    // The daemon's stop checks that no callback ran past its bound.
}

TEST_F(McdbdScale, ShowAnswersWhileANewRouterPortReprogramsEveryGroup)
{
    // 20,000 groups: some 8 s under the sanitizers (OVRA_SCALE_GROUPS=100000 for the switch's
    // full table, about 40 s there); unsliced, their reprogramming or their table would hold
    // the loop past its bound either way.
    const char *env = getenv("OVRA_SCALE_GROUPS");
    const uint32_t kGroups = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 20000;
    constexpr uint32_t kPerReport = 100;
    start(
        "bridge 0\nvlan 0 10\n"
        "port ge1 ifindex=5001 bridge=0 vlans=10\n"
        "port ge2 ifindex=5002 bridge=0 vlans=10\n");
    auto line = [&](int mode, const std::string &text) {
        std::vector<std::string> r =
            cfgm.ctl("exec to=mcdbd session=1 mode=" + std::to_string(mode) + " priv=15 " + text);
        ASSERT_EQ(r.size(), 2u);
        ASSERT_NE(cfgm.wait_line("reply conn=1 module=46 name=mcdbd " + r[0] + " "), "");
    };
    line(5, "interface vlan 10");
    line(16, "igmp snooping");
    line(16, "end");
    ASSERT_NE(dpl.wait_line("type=216"), "");
    // The data plane's command channel goes: every forwarding request after it fails at once,
    // so the table fills in seconds and the reprogramming costs the engine's and the database's
    // work alone.
    ASSERT_EQ(dpl.ctl("close cmd").back(), "ok");
    // The groups joined on ge1, a hundred records per report.
    for (uint32_t first = 0; first < kGroups; first += kPerReport)
        ASSERT_EQ(dpl.ctl("snoop 5001 10 " + v3_exclude_report(first, kPerReport)).back(), "ok");
    size_t learnt = 0;
    testwait::until(
        [&] {
            return (learnt = groups_of_vlan(show("show igmp snooping interface vlan 10"))) >=
                   kGroups;
        },
        2 * simtest::kTimeoutMs, 200);
    ASSERT_EQ(learnt, kGroups);

    // A general query on ge2 makes it a router port: every group is reprogrammed for it. A show
    // of the whole table meanwhile answers within a second, and whole.
    ASSERT_EQ(
        dpl.ctl("snoop 5002 10 " + igmp_packet(0xe0000001, {0x11, 100, 0, 0, 0, 0, 0, 0})).back(),
        "ok");
    int64_t t0 = simtest::now_ms();
    int fd = simtest::connect_unix(root / "tmp/.mcdb_show");
    ASSERT_GE(fd, 0);
    simtest::write_all(fd, std::string(4, '\0') + "show igmp snooping groups" + '\0');
    std::string table;
    int64_t first = -1;
    for (char buf[65536];;) {
        if (!simtest::readable_within(fd, 30000)) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        if (first < 0) first = simtest::now_ms() - t0;
        table.append(buf, size_t(n));
    }
    close(fd);
    EXPECT_GE(first, 0);
    EXPECT_GE(std::count(table.begin(), table.end(), '\n'), std::ptrdiff_t(kGroups) + 3);
    EXPECT_NE(table.find("10     238.1.19.135             ge1"), std::string::npos);
    // A show of one VLAN's interface answers while it runs too.
    EXPECT_NE(
        simtest::show_request(root / "tmp/.mcdb_show", "show igmp snooping interface vlan 10"), "");
    // The one VLAN's table, walked in slices too, is the whole table's text (the uptime and
    // expiry columns aside: seconds pass between the two); the record dump ends with its count.
    std::string vlan = show("show igmp snooping groups vlan 10");
    auto masked = [](const std::string &text) {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            size_t eol = text.find('\n', at);
            if (eol == std::string::npos) eol = text.size();
            std::string l = text.substr(at, eol - at);
            if (l.size() > 75 && l[0] != ' ' && l.rfind("Vlan", 0) != 0) l.replace(55, 20, 20, '-');
            out += l + "\n";
            at = eol + 1;
        }
        return out;
    };
    EXPECT_EQ(masked(vlan), masked(table));
    std::string dump = show("show mcdbd isnp");
    size_t dumped = 0;
    for (size_t at = dump.find("   Group: "); at != std::string::npos;
         at = dump.find("   Group: ", at + 1))
        dumped++;
    EXPECT_EQ(dumped, size_t(kGroups) * 2) << "the port's groups and the VLAN's host side";
    size_t records = 0;
    for (size_t at = dump.find("\n  IF: "); at != std::string::npos;
         at = dump.find("\n  IF: ", at + 1))
        records++;
    EXPECT_GE(records, 3u);
    std::string count_line = "   IF Count = " + std::to_string(records) + "\n";
    EXPECT_EQ(
        dump.size() >= count_line.size() ? dump.substr(dump.size() - count_line.size()) : dump,
        count_line)
        << "the count of the records the slices printed, last";
    // The daemon ends on SIGINT with its table: freeing it takes seconds under the sanitizers
    // (4 s here alone, more on a loaded machine), past the helpers' usual wait.
    kill(mcdbd.pid(), SIGINT);
    int status = mcdbd.wait_exit(testwait::scaled(120000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
