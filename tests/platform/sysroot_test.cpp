// System root: prefixing under OVRA_SYSROOT, untouched relative paths, size limits, mkdir -p,
// the small file helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/ovra_error_codes.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"

namespace {

// Sets OVRA_SYSROOT for one test (nullptr: unset) and restores the previous value.
class Sysroot : public ::testing::Test {
protected:
    // Only saves the variable and leaves it as it is, so each test calls set_root before it
    // resolves a path.
    void SetUp() override
    {
        const char *old = std::getenv("OVRA_SYSROOT");
        had_ = old != nullptr;
        // Copied into a string because a later setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (had_) old_ = old;
    }
    void TearDown() override
    {
        if (had_)
            setenv("OVRA_SYSROOT", old_.c_str(), 1);
        else
            unsetenv("OVRA_SYSROOT");
    }
    static void set_root(const char *root)
    {
        if (root)
            setenv("OVRA_SYSROOT", root, 1);
        else
            unsetenv("OVRA_SYSROOT");
    }

private:
    // Keeps unset apart from set but empty, so TearDown puts back exactly the state it found.
    bool had_ = false;
    std::string old_;
};

TEST_F(Sysroot, PrefixesAbsolutePathsOnly)
{
    // Trailing slashes of the root are dropped before joining: "/tmp/r//" with
    // "/sys/rtk_hw_info/mac" gives one slash at the seam. By the same rule "/" shrinks to an empty
    // root, which prefixes nothing.
    struct {
        const char *root;  // nullptr: unset
        const char *in;
        const char *want;
        const char *dir;
    } cases[] = {
        {nullptr, "/etc/ntp.conf", "/etc/ntp.conf", ""},
        {"", "/etc/ntp.conf", "/etc/ntp.conf", ""},
        {"/", "/tmp/.mcdb_show", "/tmp/.mcdb_show", ""},
        {"/tmp/r", "/etc/ntp.conf", "/tmp/r/etc/ntp.conf", "/tmp/r"},
        {"/tmp/r//", "/sys/rtk_hw_info/mac", "/tmp/r/sys/rtk_hw_info/mac", "/tmp/r"},
        {"/tmp/r", "/", "/tmp/r/", "/tmp/r"},
        {"/tmp/r", "etc/ntp.conf", "etc/ntp.conf", "/tmp/r"},
        {"/tmp/r", "", "", "/tmp/r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "(unset)") + " " + c.in);
        set_root(c.root);
        char buf[64];
        // Asserted, not expected: after a null return buf would be uninitialised and the next
        // comparison would read it.
        ASSERT_EQ(pal_sysroot_path(c.in, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(pal_sysroot(c.in), c.want);
        EXPECT_STREQ(pal_sysroot_dir(), c.dir);
    }
}

TEST_F(Sysroot, BufferMustHoldPathAndNul)
{
    set_root("/r");
    const char *in = "/etc/x";  // -> "/r/etc/x", 8 characters
    char buf[16];
    // A known fill makes a stray write by the failing call below visible.
    std::memset(buf, 'Z', sizeof buf);
    // The 8 characters need 9 bytes with the NUL, so size 8 is one short and size 9 fits exactly.
    EXPECT_EQ(pal_sysroot_path(in, buf, 8), nullptr);
    EXPECT_EQ(buf[0], 'Z');  // nothing written on failure
    EXPECT_EQ(pal_sysroot_path(in, buf, 9), buf);
    EXPECT_STREQ(buf, "/r/etc/x");
    EXPECT_EQ(pal_sysroot_path(nullptr, buf, sizeof buf), nullptr);

    set_root(nullptr);
    EXPECT_EQ(pal_sysroot_path("etc", buf, 3), nullptr);  // relative copies need room too
    EXPECT_EQ(pal_sysroot_path("etc", buf, 4), buf);
}

TEST_F(Sysroot, ResolvesInPlace)
{
    set_root("/scratch/root");
    char buf[64] = "/var/run/mcdbd.pid";
    // Source and destination are the same buffer and the result is 13 characters longer, so the
    // path has to be moved up before the prefix is written over its start.
    ASSERT_EQ(pal_sysroot_path(buf, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "/scratch/root/var/run/mcdbd.pid");
}

TEST_F(Sysroot, MakesParentsUnderTheRoot)
{
    scratch_dir tmp;
    ASSERT_TRUE(tmp.ok());
    set_root(tmp.path().c_str());

    ASSERT_EQ(pal_sysroot_make_parents("/usr/local/etc/ntp.keys", 0755), 0);
    struct stat st;
    ASSERT_EQ(stat((tmp / "usr/local/etc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((tmp / "usr/local/etc/ntp.keys").c_str(), &st), 0);     // only the parents
    EXPECT_EQ(pal_sysroot_make_parents("/usr/local/etc/other", 0755), 0);  // existing is fine
    EXPECT_EQ(pal_sysroot_make_parents("/top", 0755), 0);                  // parent is the root

    // A file where a folder should be.
    int fd = open((tmp / "etc").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // The parent /etc/ssh would have to pass through the regular file etc, so no folder can be
    // made there.
    EXPECT_EQ(pal_sysroot_make_parents("/etc/ssh/sshd_config", 0755), PAL_SYSTEM_CALL_FAIL_ERROR);
    // Takes a path that already includes the root and creates the last part too; doubled and
    // trailing slashes are accepted.
    EXPECT_EQ(pal_mkdir_p((tmp / "a//b/c/").c_str(), 0700), 0);
    EXPECT_EQ(stat((tmp / "a/b/c").c_str(), &st), 0);
}

TEST_F(Sysroot, FileHelpersGoThroughTheRoot)
{
    scratch_dir tmp;
    ASSERT_TRUE(tmp.ok());
    set_root(tmp.path().c_str());
    ASSERT_EQ(file_write_buffer("/token", "  first second\n", 15), 0);
    struct stat st;
    EXPECT_EQ(stat((tmp / "token").c_str(), &st), 0);

    // Exactly "first" and its NUL; leading blanks are skipped and the token ends at the next one.
    char tok[6];
    ASSERT_EQ(file_read_token("/token", tok, sizeof tok), 0);
    EXPECT_STREQ(tok, "first");
    // A token too long for the buffer is cut to size - 1 characters and still returns 0, unlike a
    // path that does not fit.
    char small[3];
    ASSERT_EQ(file_read_token("/token", small, sizeof small), 0);
    EXPECT_STREQ(small, "fi");
    EXPECT_EQ(file_read_token("/missing", tok, sizeof tok), -2);
    // Writing does not create missing parent folders; it fails with the same -2 as reading a
    // missing file.
    EXPECT_EQ(file_write_buffer("/no/such/dir/file", "x", 1), -2);
}

}  // namespace
