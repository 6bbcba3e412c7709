// Regular files only, and an open that never waits: a FIFO planted where a daemon reads a file
// (a key under a user's home, a configuration file) is refused at once, as a folder or a link
// (with O_NOFOLLOW) is; a regular file reads whole with its mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
