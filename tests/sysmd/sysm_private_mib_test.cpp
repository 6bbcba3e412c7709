// The private MIB's handlers called as the AgentX request code calls them: scalars with their
// writes (reload delay, erase, boot file), the fan table over scripted data-plane replies, the
// power rows, and the pending-user objects' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/agentx/agentx_mib.h"
#include "lib/thread/thread.h"
#include "sysmd/provision/sysm_private_mib.h"
#include "sysmd/sysm_hal.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

// Each test picks a row and calls its handlers directly. A read goes through the row's find_var
// with a complete OID. A write uses the function that find_var returned for that same instance, so
// lookup and write are exercised together.
class PrivateMib : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        sysm_private_mib_write_state_init(g);
        rows = sysm_private_mib_rows(0);
    }
    void TearDown() override
    {
        // A test that stops halfway can leave a reload pending. It is cancelled before the base
        // class tears down, and the pointer is cleared so nothing refers to the cancelled thread.
        if (sg->t_reload != nullptr) thread_cancel(sg->t_reload);
        sg->t_reload = nullptr;
        SvcTest::TearDown();
    }
    // Finds a row by its exact OID below the table's prefix. Lengths are compared first, so {12,
    // 1} does not match the column {12, 1, 3}. Returns nullptr when no row has that OID.
    agentx_mib_variable *row(std::initializer_list<uint32_t> oid)
    {
        for (size_t i = 0; i < SYSM_PRIVATE_MIB_ROWS; ++i) {
            agentx_mib_variable *r = &rows[i];
            if (r->oid_len == oid.size() && std::equal(oid.begin(), oid.end(), r->oid)) return r;
        }
        return nullptr;
    }
    // GET of a scalar row's instance (row OID + 0); the value bytes, or nullopt-like "none".
    bool get(agentx_mib_variable *r, std::string *value, const std::vector<uint32_t> &index = {0})
    {
        uint32_t name[AGENTX_MAX_OID_LEN];
        size_t len = r->oid_len;
        memcpy(name, r->oid, len * 4);
        for (uint32_t i : index) name[len++] = i;
        size_t vlen = 0;
        agentx_write_fn w = nullptr;
        // The 1 asks for exactly this instance. The fan test passes 0 there to ask for the next
        // one.
        uint8_t *v = r->find_var(r, name, &len, 1, &vlen, &w, 0);
        if (v == nullptr) return false;
        // The length comes from the handler, so values with zero bytes, such as a MAC address, are
        // kept whole.
        value->assign(reinterpret_cast<char *>(v), vlen);
        return true;
    }
    int32_t get_int(agentx_mib_variable *r, const std::vector<uint32_t> &index = {0})
    {
        std::string v;
        // A failed read is recorded as a test failure but does not stop the helper. The value is
        // then empty and 0 is returned, as for any size other than four bytes.
        EXPECT_TRUE(get(r, &v, index));
        int32_t x = 0;
        if (v.size() == 4) memcpy(&x, v.data(), 4);
        return x;
    }
    int set(agentx_mib_variable *r, uint8_t type, const void *value, size_t len)
    {
        uint32_t name[AGENTX_MAX_OID_LEN];
        size_t nlen = r->oid_len;
        memcpy(name, r->oid, nlen * 4);
        name[nlen++] = 0;
        size_t vlen = 0;
        agentx_write_fn w = nullptr;
        uint8_t *found = r->find_var(r, name, &nlen, 1, &vlen, &w, 0);
        // The row offered no write function for this instance, so there is nothing to call.
        if (w == nullptr) return -1;
        // The write function takes a non-const pointer, so it gets a private copy and cannot
        // change the caller's value.
        std::string copy(static_cast<const char *>(value), len);
        // Only the action phase is called, so the tests expect both the checks and the effect of a
        // write from this single call.
        return w(int(AGENTX_SET_ACTION), reinterpret_cast<uint8_t *>(copy.data()), type, len, found,
                 name, nlen, r, 0);
    }
    int set_int(agentx_mib_variable *r, int32_t v) { return set(r, AGENTX_TYPE_INTEGER, &v, 4); }
    int set_text(agentx_mib_variable *r, const std::string &s)
    {
        return set(r, AGENTX_TYPE_OCTET_STRING, s.data(), s.size());
    }
    int set_c64(agentx_mib_variable *r, uint64_t v)
    {
        // A 64-bit counter travels as two 32-bit words, high word first: 1 << 63 becomes
        // {0x80000000, 0}.
        uint32_t halves[2] = {uint32_t(v >> 32), uint32_t(v)};
        return set(r, AGENTX_TYPE_COUNTER64, halves, 8);
    }
    uint64_t get_c64(agentx_mib_variable *r)
    {
        std::string v;
        EXPECT_TRUE(get(r, &v));
        uint32_t halves[2] = {};
        if (v.size() == 8) memcpy(halves, v.data(), 8);
        // The high word is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return (uint64_t(halves[0]) << 32) | halves[1];
    }
    agentx_mib_variable *rows = nullptr;
};

TEST_F(PrivateMib, FortySevenRowsInAscendingOrderUnderBothPrefixes)
{
    agentx_mib_variable *b = sysm_private_mib_rows(1);
    for (size_t i = 0; i < SYSM_PRIVATE_MIB_ROWS; ++i) {
        EXPECT_EQ(rows[i].oid_len, b[i].oid_len);
        EXPECT_EQ(memcmp(rows[i].oid, b[i].oid, rows[i].oid_len * 4), 0);
        if (i > 0) {
            // Each row is compared with the one before it. A strict "less than" also rules out two
            // rows with the same OID.
            EXPECT_LT(agentx_oid_compare(rows[i - 1].oid, rows[i - 1].oid_len, rows[i].oid,
                                         rows[i].oid_len),
                      0)
                << i;
        }
    }
    EXPECT_EQ(rows[SYSM_PRIVATE_MIB_ROWS - 1].type, AGENTX_TYPE_COUNTER64);
}

TEST_F(PrivateMib, ReloadDelayAsHundredthsOfASecond)
{
    agentx_mib_variable *r = row({201});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(get_c64(r), 0u);
    EXPECT_EQ(set_int(r, 5), AGENTX_ERR_WRONG_TYPE);
    // The object counts hundredths of a second: 8,640,000 / 100 = 86,400 seconds, the value
    // expected in reload_delay.
    EXPECT_EQ(set_c64(r, 8640000), 0);  // one day
    ASSERT_NE(sg->t_reload, nullptr);
    EXPECT_EQ(sg->reload_delay, 86400u);
    uint64_t left = get_c64(r);
    EXPECT_LE(left, 8640000u);
    // The time left counts down while the test runs. The lower bound allows 10,000 hundredths, or
    // 100 seconds, for a slow machine.
    EXPECT_GE(left, 8630000u);
    // 31 days and a value that would wrap in 32 bits are refused; the pending reload stays.
    EXPECT_EQ(set_c64(r, 31ull * 86400 * 100), AGENTX_ERR_GEN_ERR);
    // The low 32 bits of this value are zero, so a handler that truncated it would take it for 0,
    // which cancels the reload.
    EXPECT_EQ(set_c64(r, 1ull << 63), AGENTX_ERR_GEN_ERR);
    EXPECT_EQ(sg->reload_delay, 86400u);
    // Writing 0 cancels the pending reload, and the object then reads 0 again.
    EXPECT_EQ(set_c64(r, 0), 0);
    EXPECT_EQ(sg->t_reload, nullptr);
    EXPECT_EQ(get_c64(r), 0u);
}

TEST_F(PrivateMib, ActionAndBootFileWrites)
{
    agentx_mib_variable *action = row({1});
    EXPECT_EQ(get_int(action), 1);
    EXPECT_EQ(set_int(action, 4), AGENTX_ERR_WRONG_VALUE);
    EXPECT_EQ(set_text(action, "x"), AGENTX_ERR_WRONG_TYPE);
    spit(root / "mnt/flash/startup.conf", "hostname a\n");
    // Value 2 erases the startup configuration, which is why the file is created just before.
    EXPECT_EQ(set_int(action, 2), 0);
    EXPECT_FALSE(sysm_test::exists(root / "mnt/flash/startup.conf"));

    agentx_mib_variable *boot = row({13});
    spit(root / "sys/rtk_hw_info/bootfile", "old.bix\n");
    spit(root / "mnt/flash/image1.bix", "x");
    spit(root / "mnt/flash/notes.txt", "x");
    std::string v;
    ASSERT_TRUE(get(boot, &v));
    // The file ends in a newline, which must not be part of the value.
    EXPECT_EQ(v, "old.bix");
    struct row_case {
        std::string name;
        int status;
    };
    // notes.txt exists but lacks the .bix ending, while missing.bix has the ending but no file.
    // The accepted name comes last, so the file read afterwards holds what that write left.
    const row_case cases[] = {
        {std::string(50, 'a'), AGENTX_ERR_WRONG_LENGTH},
        {"notes.txt", AGENTX_ERR_WRONG_VALUE},
        {"missing.bix", AGENTX_ERR_WRONG_VALUE},
        {".hidden.bix", AGENTX_ERR_WRONG_VALUE},
        {"a/b.bix", AGENTX_ERR_WRONG_VALUE},
        {"image1.bix", 0},
    };
    for (const row_case &c : cases) EXPECT_EQ(set_text(boot, c.name), c.status) << c.name;
    std::string written = slurp(root / "sys/rtk_hw_info/bootfile");
    // The name is padded with zero bytes to a fixed 50: 10 characters of image1.bix and 40 zeros.
    ASSERT_EQ(written.size(), 50u);
    EXPECT_EQ(written, std::string("image1.bix") + std::string(40, '\0'));
    // This row still answers with the name although the erase above removed the file.
    EXPECT_EQ(get(row({15}), &v), true);
    EXPECT_EQ(v, "startup.conf");
}

TEST_F(PrivateMib, VlanMacInThreeSpellings)
{
    agentx_mib_variable *mac = row({105});
    std::string v;
    // Without the vlan_mac file the object has no instance, rather than an empty value.
    EXPECT_FALSE(get(mac, &v));
    for (const char *text : {"00-e0-4c-01-02-03", "00:e0:4c:01:02:03", "00e0.4c01.0203"}) {
        spit(root / "sys/rtk_hw_info/vlan_mac", std::string(text) + "\n");
        ASSERT_TRUE(get(mac, &v)) << text;
        // The length 6 is needed because the address starts with a zero byte, where a plain C
        // string would end.
        EXPECT_EQ(v, std::string("\x00\xe0\x4c\x01\x02\x03", 6)) << text;
    }
}

TEST_F(PrivateMib, FanTableFromTheDataPlane)
{
    std::string info = hal_test::unhex("01 02 0000 00000000");  // two fans, reported by RPM
    hal_test::put32(info, 0);
    hal_test::put32(info, 0);
    dpl->reply(475, info);
    hal_fan_record rec{};
    rec.fan = 1;
    rec.status = 1;
    rec.rpm = 1500;
    uint8_t body[HAL_FAN_RECORD_SIZE];
    hal_fan_record_encode(rec, body);
    dpl->reply(474, std::string(reinterpret_cast<char *>(body), sizeof body));
    agentx_mib_variable *status = row({12, 1, 3});
    agentx_mib_variable *speed = row({12, 1, 10});
    EXPECT_EQ(get_int(status, {1}), 1);  // below 2,001 RPM
    EXPECT_EQ(get_int(speed, {1}), 1500);
    std::string v;
    EXPECT_FALSE(get(status, &v, {3}));  // no third fan
    // The next instance after the column is fan 1; after fan 2 there is none.
    uint32_t name[AGENTX_MAX_OID_LEN] = {12, 1, 3};
    size_t len = 3, vlen = 0;
    agentx_write_fn w = nullptr;
    // The name holds only the column, so the lookup has to append the index itself: len grows from
    // 3 to 4 and name[3] becomes 1.
    ASSERT_NE(status->find_var(status, name, &len, 0, &vlen, &w, 0), nullptr);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(name[3], 1u);
    // len is still 4 from the call above, so this asks for what follows 12.1.3.2.
    name[3] = 2;
    EXPECT_EQ(status->find_var(status, name, &len, 0, &vlen, &w, 0), nullptr);
}

TEST_F(PrivateMib, PendingUserChecks)
{
    agentx_mib_variable *name = row({22, 1});
    agentx_mib_variable *pass = row({22, 2});
    agentx_mib_variable *form = row({22, 3});
    agentx_mib_variable *priv = row({22, 4});
    EXPECT_EQ(get_int(priv), 15);
    EXPECT_EQ(set_int(priv, 5), AGENTX_ERR_WRONG_VALUE);
    EXPECT_EQ(set_int(priv, 10), 0);
    EXPECT_EQ(get_int(priv), 10);
    EXPECT_EQ(set_int(form, 3), AGENTX_ERR_WRONG_VALUE);
    EXPECT_EQ(set_int(name, 1), AGENTX_ERR_WRONG_TYPE);
    // One character too many: 17 is refused by length, before "bob" is accepted below.
    EXPECT_EQ(set_text(name, std::string(17, 'a')), AGENTX_ERR_WRONG_LENGTH);
    EXPECT_EQ(set_text(name, "bob"), 0);
    EXPECT_EQ(set_text(pass, ""), AGENTX_ERR_WRONG_LENGTH);
    EXPECT_EQ(set_text(pass, std::string(107, 'p')), AGENTX_ERR_WRONG_LENGTH);
    EXPECT_EQ(set_text(pass, "Secr3t-pass"), 0);
    std::string v;
    // The read must succeed and yield an empty value. A missing instance would fail here.
    ASSERT_TRUE(get(pass, &v));
    EXPECT_EQ(v, "");  // never read back
    ASSERT_TRUE(get(name, &v));
    EXPECT_EQ(v, "bob");
    // The value is refused even though a name and a password are already pending.
    EXPECT_EQ(set_int(row({22, 5}), 2), AGENTX_ERR_WRONG_VALUE);
}

TEST_F(PrivateMib, PowerRowsByLayout)
{
    std::string v;
    dpl->reply(477, std::string(1, '\x07'));  // not a layout these rows know
    EXPECT_FALSE(get(row({23, 2}), &v));
    dpl->reply(477, std::string(1, '\x03'));  // dual AC
    std::string dual;
    // The reply holds the words 1 and 0, and the two rows read 1 and 2, so the rows translate the
    // reply instead of passing it through.
    hal_test::put32(dual, 1);
    hal_test::put32(dual, 0);
    dpl->reply(479, dual);
    EXPECT_EQ(get_int(row({23, 2})), 1);
    EXPECT_EQ(get_int(row({23, 6})), 2);
    EXPECT_FALSE(get(row({7, 1, 1, 1}), &v));  // modules only for layout 5
}

}  // namespace
