// Atomic file writer: content and mode of the new file, nothing left behind on failure.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/atomic_file.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/read_file.h"

namespace {

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

mode_t mode_of(const std::string &path)
{
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    scratch_dir tmp_;
};

TEST_F(AtomicFile, WritesContentWithItsModeAndReplaces)
{
    std::string path = tmp_ / "ntp.keys";
    mode_t old_umask = umask(077);  // the given mode wins over the umask
    EXPECT_EQ(pal_file_write_atomic(path.c_str(), "1 MD5 key\n", 10, 0640), 0);
    umask(old_umask);
    EXPECT_EQ(testfile::read(path), "1 MD5 key\n");
    EXPECT_EQ(mode_of(path), 0640u);

    // Replacing a world-readable file with a secret one: new inode, new mode, new content.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(pal_file_write_atomic(path.c_str(), "", 0, 0600), 0);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(entries(tmp_.path()), std::set<std::string>{"ntp.keys"});
}

// The unsynced variant (pid files): the same whole replacement, mode and clean failures.
TEST_F(AtomicFile, WholeWriteWithoutSyncReplacesAndFailsClean)
{
    std::string path = tmp_ / "mcdbd.pid";
    ASSERT_EQ(pal_file_write_whole(path.c_str(), "41\n", 3, 0644), 0);
    ASSERT_EQ(pal_file_write_whole(path.c_str(), "4242\n", 5, 0644), 0);
    EXPECT_EQ(testfile::read(path), "4242\n");
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_EQ(entries(tmp_.path()), std::set<std::string>{"mcdbd.pid"});
    std::string missing = tmp_ / "no/such/mcdbd.pid";
    EXPECT_EQ(pal_file_write_whole(missing.c_str(), "1\n", 2, 0644), PAL_FILE_OPEN_ERROR);
    ASSERT_EQ(mkdir((tmp_ / "dir").c_str(), 0755), 0);
    EXPECT_EQ(pal_file_write_whole((tmp_ / "dir").c_str(), "1\n", 2, 0644), RESULT_ERROR);
    EXPECT_EQ(entries(tmp_.path()), (std::set<std::string>{"dir", "mcdbd.pid"}));
    EXPECT_TRUE(entries(tmp_ / "dir").empty());
}

// Deferred syncs (a daemon's start-up): the bytes land at once, each file and folder is owed one
// sync however often it was written, the owed syncs run a few at a time later, and a file that
// went since is skipped without an error.
TEST_F(AtomicFile, DeferredSyncsAreOwedOnceAndRunLater)
{
    std::string a = tmp_ / "a.conf", b = tmp_ / "b.conf";
    pal_file_syncs_defer(true);
    ASSERT_EQ(pal_file_write_atomic(a.c_str(), "one\n", 4, 0644), 0);
    ASSERT_EQ(pal_file_write_atomic(a.c_str(), "two\n", 4, 0644), 0);
    ASSERT_EQ(pal_file_write_atomic(b.c_str(), "b\n", 2, 0600), 0);
    EXPECT_EQ(pal_file_sync(a.c_str()), 0);
    pal_file_syncs_defer(false);
    EXPECT_EQ(testfile::read(a), "two\n");
    EXPECT_EQ(mode_of(b), 0600u);
    EXPECT_EQ(pal_file_syncs_owed(), 3u) << "two files and their folder";
    // Written after the deferral ended: synced at once, nothing more owed.
    ASSERT_EQ(pal_file_write_atomic((tmp_ / "c.conf").c_str(), "c\n", 2, 0644), 0);
    EXPECT_EQ(pal_file_syncs_owed(), 3u);
    ASSERT_EQ(unlink(b.c_str()), 0);
    EXPECT_EQ(pal_file_syncs_run(1), 0);
    EXPECT_EQ(pal_file_syncs_owed(), 2u);
    EXPECT_EQ(pal_file_syncs_run(10), 0) << "the file that went is skipped";
    EXPECT_EQ(pal_file_syncs_owed(), 0u);
}

TEST_F(AtomicFile, FailuresLeaveNoTemporary)
{
    ASSERT_EQ(mkdir((tmp_ / "dir").c_str(), 0755), 0);
    struct {
        std::string path;
        int want;
    } cases[] = {
        {tmp_ / "missing/file", PAL_FILE_OPEN_ERROR},
        {tmp_ / "dir", RESULT_ERROR},  // rename cannot replace a folder
        {tmp_ / "dir/", PAL_FILE_OPEN_ERROR},
        {"", PAL_FILE_OPEN_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pal_file_write_atomic(c.path.c_str(), "x", 1, 0600), c.want);
    }
    EXPECT_EQ(entries(tmp_.path()), std::set<std::string>{"dir"});
    EXPECT_TRUE(entries(tmp_ / "dir").empty());
}

TEST_F(AtomicFile, ShortWriteKeepsTheOldFile)
{
    std::string path = tmp_ / "sshd_config";
    ASSERT_EQ(pal_file_write_atomic(path.c_str(), "old\n", 4, 0644), 0);
    // In a forked copy: a file size limit makes the write fail part way (EFBIG).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {16, 16};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string big(1000, 'n');
        _exit(pal_file_write_atomic(path.c_str(), big.data(), big.size(), 0644) ==
                      PAL_FILE_WRITE_ERROR
                  ? 0
                  : 1);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(testfile::read(path), "old\n");
    EXPECT_EQ(entries(tmp_.path()), std::set<std::string>{"sshd_config"});
}

// A set: every good item is written with its mode, a failing one keeps its old file and
// spoils no other, nothing temporary stays, and the first failure is the result.
TEST_F(AtomicFile, ASetWritesEachItemOnItsOwn)
{
    ASSERT_EQ(mkdir((tmp_ / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp_ / "b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp_ / "b/dir").c_str(), 0755), 0);
    std::ofstream(tmp_ / "a/one") << "old";
    std::string p1 = tmp_ / "a/one", p2 = tmp_ / "missing/two", p3 = tmp_ / "b/three",
                p4 = tmp_ / "b/dir", p5 = tmp_ / "a/five";
    pal_file_write_item items[] = {{p1.c_str(), "1", 1, 0600, 9},
                                   {p2.c_str(), "2", 1, 0644, 9},
                                   {p3.c_str(), "33", 2, 0644, 9},
                                   {p4.c_str(), "4", 1, 0644, 9},
                                   {p5.c_str(), "", 0, 0600, 9}};
    EXPECT_EQ(pal_file_write_atomic_set(items, 5), PAL_FILE_OPEN_ERROR);
    EXPECT_EQ(items[0].result, 0);
    EXPECT_EQ(items[1].result, PAL_FILE_OPEN_ERROR);
    EXPECT_EQ(items[2].result, 0);
    EXPECT_EQ(items[3].result, RESULT_ERROR);  // a folder is in the way
    EXPECT_EQ(items[4].result, 0);
    EXPECT_EQ(testfile::read(p1), "1");
    EXPECT_EQ(mode_of(p1), 0600u);
    EXPECT_EQ(testfile::read(p3), "33");
    EXPECT_EQ(mode_of(p3), 0644u);
    EXPECT_EQ(testfile::read(p5), "");
    EXPECT_EQ(entries(tmp_ / "a"), (std::set<std::string>{"one", "five"}));
    EXPECT_EQ(entries(tmp_ / "b"), (std::set<std::string>{"three", "dir"}));
    EXPECT_EQ(entries(p4), std::set<std::string>{});
    EXPECT_EQ(pal_file_write_atomic_set(items, 0), 0);
}

TEST_F(AtomicFile, BuilderCommitsOnlyWhenAsked)
{
    std::string path = tmp_ / "resolv.conf";
    {
        pal_file_builder b(path, 0644);
        b.add("nameserver 192.0.2.1\n");
    }
    EXPECT_TRUE(entries(tmp_.path()).empty());

    pal_file_builder b(path, 0644);
    b.add("# generated\n").addf("nameserver %s\nport %d\n", "192.0.2.53", 53);
    EXPECT_EQ(b.commit(), 0);
    EXPECT_EQ(testfile::read(path), "# generated\nnameserver 192.0.2.53\nport 53\n");
}

// The file is replaced (a new inode) only when its bytes or its mode differ.
TEST_F(AtomicFile, UnchangedFileIsLeftAlone)
{
    std::string path = tmp_ / "snmpd.conf";
    auto inode = [&] {
        struct stat st = {};
        stat(path.c_str(), &st);
        return st.st_ino;
    };
    bool written = false;
    ASSERT_EQ(pal_file_write_if_changed(path.c_str(), "a\n", 2, 0600, &written), 0);
    EXPECT_TRUE(written);
    ino_t first = inode();
    struct {
        const char *text;
        mode_t mode;
        bool written;
    } cases[] = {{"a\n", 0600, false}, {"a\n", 0644, true}, {"a\nb", 0644, true},
                 {"a\n", 0644, true},  {"", 0644, true},    {"", 0644, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.mode));
        ino_t before = inode();
        ASSERT_EQ(pal_file_write_if_changed(path.c_str(), c.text, strlen(c.text), c.mode, &written),
                  0);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(inode() != before, c.written);
        EXPECT_EQ(testfile::read(path), c.text);
        EXPECT_EQ(mode_of(path), c.mode);
    }
    EXPECT_NE(inode(), first);
    EXPECT_EQ(entries(tmp_.path()), (std::set<std::string>{"snmpd.conf"}));
    // A link in its place is replaced, never followed.
    std::string target = tmp_ / "target";
    std::ofstream(target) << "";
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(pal_file_write_if_changed(path.c_str(), "", 0, 0644, &written), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(testfile::read(target), "");
}

TEST_F(AtomicFile, SysrootVariantResolvesFirst)
{
    const char *old = std::getenv("OVRA_SYSROOT");
    std::string saved = old ? old : "";
    setenv("OVRA_SYSROOT", tmp_.path().c_str(), 1);
    ASSERT_EQ(pal_sysroot_make_parents("/etc/ntp.conf", 0755), 0);
    int rc = pal_sysroot_file_write_atomic("/etc/ntp.conf", "server a\n", 9, 0644);
    if (old)
        setenv("OVRA_SYSROOT", saved.c_str(), 1);
    else
        unsetenv("OVRA_SYSROOT");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testfile::read(tmp_ / "etc/ntp.conf"), "server a\n");
}

}  // namespace
