// The lease file reader behind "show ip dhcp binding": one address written twice in either
// order, expired and inactive leases, unreadable addresses, MACs and dates, a line longer than
// the reader's line, a record left open, and the binding table's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sysmd/provision/pal_dhcpd_leases.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

// A lease as dhcpd writes it with "db-time-format local" (times are UTC here: TZ=UTC0).
std::string lease(const std::string &addr, const std::string &starts, const std::string &ends,
                  const std::string &state = "active", const std::string &mac = "00:11:22:33:44:55",
                  const std::string &extra = "")
{
    // The epoch numbers stay fixed whatever dates are passed in; just the comment after the #
    // changes. With kLate the epoch still says 07:54:51 while the tests expect 08:54:51, so the
    // table's times must come from the comment. extra lands after the hardware line, before the
    // closing brace.
    return "lease " + addr + " {\n  starts epoch 1797490491; # " + starts +
           "\n  ends epoch 1797494091; # " + ends +
           "\n  cltt epoch 1797490491; # Thu Dec 17 06:54:51 2026\n  binding state " + state +
           ";\n  next binding state free;\n  rewind binding state free;\n  hardware ethernet " +
           mac + ";\n" + extra + "}\n";
}

// Measured against the fixture's now of 07:00:00, kEarly and kLate are still running and kPast
// ended two hours before.
constexpr const char *kStart = "Thu Dec 17 06:54:51 2026";
constexpr const char *kEarly = "Thu Dec 17 07:54:51 2026";
constexpr const char *kLate = "Thu Dec 17 08:54:51 2026";
constexpr const char *kPast = "Thu Dec 17 05:00:00 2026";

// Feeds lease text straight to the parser with a fixed now, so expiry does not depend on the day
// the test runs.
class DhcpLeases : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dates in the lease comments carry no zone. With TZ at UTC, local time and the UTC
        // value from timegm agree; tzset makes the C library take up the change.
        setenv("TZ", "UTC0", 1);
        tzset();
        struct tm t = {};
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 17;
        t.tm_hour = 7;
        now = timegm(&t);  // Thu Dec 17 07:00:00 2026
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
    std::string table(const std::string &text)
    {
        // The parse fills faults, so a test reads the counts after calling this.
        return sysm_dhcpd_leases_text(sysm_dhcpd_leases_parse(text, now, &faults));
    }
    time_t now = 0;
    sysm_dhcpd_lease_faults faults{};
};

const std::string kHeader =
    "IP address       Hardware address     Lease issue time          Lease expiration\n\n";

// An empty result means no record was kept; the header alone means records were kept but none is
// active. The MAC ending in 66 marks the later lease, which must win in either file order.
TEST_F(DhcpLeases, PerAddressOnlyTheLeaseThatEndsLatestIsListed)
{
    const std::string late_line =
        "10.0.0.10        00:11:22:33:44:66    2026/12/17 06:54:51       2026/12/17 08:54:51\n";
    // In "released later" the free record ends at 08:54:51 and displaces the active one ending at
    // 07:54:51, leaving the header alone. The cut at 200 characters falls right after the "binding
    // state active;" line, so address, dates and state are all there and just the brace is
    // missing.
    struct row {
        const char *name;
        std::string file, table;
    } rows[] = {
        {"later second",
         lease("10.0.0.10", kStart, kEarly) +
             lease("10.0.0.10", kStart, kLate, "active", "00:11:22:33:44:66"),
         kHeader + late_line},
        {"later first",
         lease("10.0.0.10", kStart, kLate, "active", "00:11:22:33:44:66") +
             lease("10.0.0.10", kStart, kEarly),
         kHeader + late_line},
        {"ended", lease("10.0.0.11", kStart, kPast), ""},
        {"released later: kept, not shown",
         lease("10.0.0.10", kStart, kEarly) + lease("10.0.0.10", kStart, kLate, "free"), kHeader},
        {"free, next state active: not active",
         lease("10.0.0.15", kStart, kLate, "free", "00:11:22:33:44:55",
               "  next binding state active;\n"),
         kHeader},
        {"ends never", "lease 10.0.0.12 {\n  ends never;\n  binding state active;\n}\n", ""},
        {"no closing brace", lease("10.0.0.13", kStart, kLate).substr(0, 200), ""},
        {"day below ten",
         lease("10.0.0.14", "Thu Dec  3 06:54:51 2026", "Thu Dec 31 23:00:00 2026"),
         kHeader + "10.0.0.14        00:11:22:33:44:55    2026/12/03 06:54:51       2026/12/31 "
                   "23:00:00\n"},
    };
    for (const row &r : rows) EXPECT_EQ(table(r.file), r.table) << r.name;
}

TEST_F(DhcpLeases, UnreadableFieldsAreCountedAndTheRecordKept)
{
    // Each lease has one bad field: an octet above 255, a MAC pair that is not hex, and a month
    // name that does not exist.
    std::string bad = lease("10.0.0.300", kStart, kLate) +
                      lease("10.0.0.21", kStart, kLate, "active", "00:11:zz:33:44:55") +
                      lease("10.0.0.22", "Thu Foo 17 06:54:51 2026", kLate);
    std::string t = table(bad);
    EXPECT_EQ(faults.addr, 1);
    EXPECT_EQ(faults.mac, 1);
    EXPECT_EQ(faults.date, 1);
    // The unreadable field shows as zeros while the rest of its record is listed as usual.
    EXPECT_NE(t.find("0.0.0.0          00:11:22:33:44:55"), std::string::npos) << t;
    EXPECT_NE(t.find("10.0.0.21        00:00:00:00:00:00"), std::string::npos) << t;
    // A zeroed struct tm prints this way: year 0 is 1900, month 0 is 01 and day 0 stays 00. The
    // end date is readable, so the lease still counts as running.
    EXPECT_NE(t.find("10.0.0.22        00:11:22:33:44:55    1900/01/00 00:00:00"),
              std::string::npos)
        << t;
}

TEST_F(DhcpLeases, ALineLongerThanTheReadersLineIsReadInPieces)
{
    // A 600-character host name line: its second piece begins inside the quoted name.
    std::string name = "  client-hostname \"" + std::string(600, 'h') + "\";\n";
    // The second lease shows that the reader finds its place again after the long line.
    std::string t = table(lease("10.0.0.30", kStart, kLate, "active", "00:11:22:33:44:55", name) +
                          lease("10.0.0.31", kStart, kLate));
    EXPECT_EQ(t, std::string(kHeader) +
                     "10.0.0.30        00:11:22:33:44:55    2026/12/17 06:54:51       2026/12/17 "
                     "08:54:51\n"
                     "10.0.0.31        00:11:22:33:44:55    2026/12/17 06:54:51       2026/12/17 "
                     "08:54:51\n");
    // Words that only look like keywords inside other lines change nothing.
    std::string tricky = lease("10.0.0.32", kStart, kLate, "free", "00:11:22:33:44:55",
                               "  client-hostname \"friends phone binding state active;\";\n");
    EXPECT_EQ(table(tricky), kHeader);
}

using DhcpBinding = dhcp_test::DhcpTest;

TEST_F(DhcpBinding, ShowReadsTheLeaseFileAndClearEmptiesIt)
{
    EXPECT_EQ(exec("show ip dhcp binding"), 0);
    EXPECT_EQ(out, "");  // no file: nothing
    // The command takes no now from the test, so the lease ends far ahead, in 2037.
    sysm_test::spit(root / "var/lib/dhcp/dhcpd.leases",
                    lease("10.0.0.40", kStart, "Thu Dec 31 23:00:00 2037"));
    EXPECT_EQ(exec("show ip dhcp binding"), 0);
    EXPECT_EQ(out, std::string(kHeader) +
                       "10.0.0.40        00:11:22:33:44:55    2026/12/17 06:54:51       2037/12/31 "
                       "23:00:00\n");
    // The clear acts on the file itself, so the next show finds no record and leaves out even the
    // header, as it did before the file existed.
    EXPECT_EQ(config("clear ip dhcp binding"), 0);
    EXPECT_EQ(file("var/lib/dhcp/dhcpd.leases"), "");
    EXPECT_EQ(exec("show ip dhcp binding"), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
