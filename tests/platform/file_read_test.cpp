// Regular files only, and an open that never waits: a FIFO planted where a daemon reads, appends
// to or rewrites a file (a key under a user's home, a configuration file, a log) is refused at
// once, as a folder or a link (with O_NOFOLLOW) is; a regular file reads whole with its mode.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_read.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(FileRead, OnlyRegularFilesOpenAndNothingWaits)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir / "plain") << "line one\nline two\n";
    ASSERT_EQ(chmod((dir / "plain").c_str(), 0640), 0);
    ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    // Nobody opens the other end: a blocking open would wait here for ever.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);

    struct {
        const char *name;
        int flags;
        bool opens;
    } cases[] = {
        {"plain", 0, true},      {"link", 0, true},    {"link", O_NOFOLLOW, false},
        {"fifo", 0, false},      {"folder", 0, false}, {"missing", 0, false},
        {"/dev/null", 0, false},
    };
    int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (const auto &c : cases) {
        int fd = pal_file_open_regular(at, c.name, c.flags);
        EXPECT_EQ(fd >= 0, c.opens) << c.name << " flags " << c.flags;
        if (fd < 0) continue;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
        close(fd);
    }
    close(at);

    // Writers too: an append, a rewrite in place or a new temporary refuses whatever is not a
    // regular file without waiting for a reader (with one there, the open succeeds and is still
    // refused); an existing name stops O_EXCL. The console and a flash partition take their
    // character device as well, never a FIFO.
    int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    close(reader);
    struct {
        const char *name;
        int flags;
        bool device;
        int fails;  // errno when refused, 0 when it opens
    } writes[] = {
        {"fifo", O_WRONLY | O_APPEND | O_CREAT, false, EINVAL},
        {"fifo", O_WRONLY | O_TRUNC, false, EINVAL},
        {"fifo", O_RDWR, false, EINVAL},
        {"fifo", O_WRONLY | O_CREAT | O_EXCL, false, EEXIST},
        {"fifo", O_RDWR, true, EINVAL},
        {"/dev/null", O_WRONLY | O_APPEND, false, EINVAL},
        {"/dev/null", O_WRONLY | O_APPEND, true, 0},
        {"folder", O_WRONLY, false, EISDIR},
        {"new", O_WRONLY | O_CREAT | O_EXCL, false, 0},
        {"plain", O_WRONLY | O_APPEND, false, 0},
    };
    at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (const auto &c : writes) {
        errno = 0;
        int fd = c.device ? pal_file_open_device(at, c.name, c.flags, 0600)
                          : pal_file_open_regular(at, c.name, c.flags, 0600);
        EXPECT_EQ(fd < 0 ? errno : 0, c.fails) << c.name << " flags " << c.flags;
        if (fd < 0) continue;
        int fl = fcntl(fd, F_GETFL);
        EXPECT_EQ(fl & O_NONBLOCK, 0) << c.name;
        EXPECT_EQ(fl & O_APPEND, c.flags & O_APPEND) << c.name;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
        close(fd);
    }
    close(at);
    // A reader that holds the FIFO open meanwhile saw nothing written.
    ASSERT_EQ(unlink((dir / "fifo").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    int held = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(pal_file_open_regular(AT_FDCWD, (dir / "fifo").c_str(), O_WRONLY | O_APPEND), -1);
    char byte;
    EXPECT_EQ(read(held, &byte, 1), 0);
    close(held);

    // The stream form: fopen's modes, the same refusals.
    for (const char *how : {"re", "r+", "we", "w+", "ae", "a+e"}) {
        FILE *f = pal_file_fopen_regular((dir / "fifo").c_str(), how);
        EXPECT_EQ(f, nullptr) << how;
        if (f != nullptr) fclose(f);
    }
    FILE *f = pal_file_fopen_regular((dir / "stream").c_str(), "a+e");
    ASSERT_NE(f, nullptr);
    fputs("appended\n", f);
    fclose(f);
    f = pal_file_fopen_regular((dir / "stream").c_str(), "ae");
    ASSERT_NE(f, nullptr);
    fputs("twice\n", f);
    fclose(f);
    std::ifstream in(dir / "stream");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "appended\ntwice\n");

    // The whole reader through the system root (none set: the path as it is).
    unsetenv("OVRA_SYSROOT");
    std::string text;
    mode_t mode = 0;
    ASSERT_EQ(pal_file_read_regular((dir / "plain").c_str(), &text, &mode), 0);
    EXPECT_EQ(text, "line one\nline two\n");
    EXPECT_EQ(mode, 0640u);
    for (const char *name : {"fifo", "folder", "missing"})
        EXPECT_EQ(pal_file_read_regular((dir / name).c_str(), &text, &mode), -1) << name;
}

}  // namespace
