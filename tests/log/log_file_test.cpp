// Logger files: the two line formats, opening the files, rotation at the size limit, a rotation
// held off by another writer's flock, and a RAM log removed under the daemon.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tests/log/log_fixture.h"

namespace {

// Runs a line writer into memory and returns what it wrote.
template <typename Fn>
std::string captured(Fn write)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST_F(LogTest, LineFormatA)
{
    struct row {
        int granularity;
        const char *line;
    } rows[] = {
        {ZLOG_TIMESTAMP_SECONDS, "2024 Mar 05 18:11:33 SYSM-6: NTP: removed\n"},
        {ZLOG_TIMESTAMP_MILLISECONDS, "2024 Mar 05 18:11:33000 SYSM-6: NTP: removed\n"},
        {ZLOG_TIMESTAMP_MICROSECONDS, "2024 Mar 05 18:11:33000000 SYSM-6: NTP: removed\n"},
    };
    for (const row &r : rows) {
        zlog_timestamp_granularity = r.granularity;
        EXPECT_EQ(captured([](FILE *f) { pal_log_line_write(f, "SYSM", "-6", ": NTP: removed"); }),
                  r.line);
    }
}

TEST_F(LogTest, LineFormatB)
{
    // Always seconds, whatever the granularity.
    zlog_timestamp_granularity = ZLOG_TIMESTAMP_MILLISECONDS;
    struct row {
        const char *text;
        const char *line;
    } rows[] = {
        {": NTP: removed", "2024 Mar 05 18:11:33 SYSM-6:  NTP  removed\n"},
        {": plain message", "2024 Mar 05 18:11:33 SYSM-6:  plain message \n"},
        {"blue: NTP: removed", "2024 Mar 05 18:11:33 SYSM-6: blue  NTP: removed\n"},
        {"::a:b", "2024 Mar 05 18:11:33 SYSM-6: a b\n"},
        {":", "2024 Mar 05 18:11:33 SYSM-6:  \n"},
        {"no colon", "2024 Mar 05 18:11:33 SYSM %-6 no colon\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(captured([&](FILE *f) { pal_log_ramlog_line_write(f, "SYSM", "-6", r.text); }),
                  r.line)
            << r.text;
}

TEST_F(LogTest, OpeningFiles)
{
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);

    // A limit of 0 (left by "no logging ...") means the default again.
    ASSERT_EQ(pal_syslog_set_file(zl, "/mnt/flash1/log", 0), 0);
    EXPECT_EQ(zl->logfile_limit, 400000);
    ASSERT_EQ(zlog_set_buffer_file(g, zl, "/var/log/ramlog", 0), 0);
    EXPECT_EQ(zl->ramlog_limit, 400000u);

    // Missing folders are made with mode 0750.
    ASSERT_EQ(pal_syslog_set_file(zl, "/data/logs/app.log", 1000), 0);
    EXPECT_STREQ(zl->logfile, "/data/logs/app.log");
    EXPECT_TRUE(exists("/data/logs/app.log"));
    struct stat st;
    ASSERT_EQ(stat(real("/data/logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // A relative name is joined to the working directory.
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    EXPECT_EQ(pal_syslog_set_file(zl, "rel/app.log", 1000), 0);
    EXPECT_EQ(std::string(zl->logfile), root / "rel/app.log");
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_TRUE(exists("/rel/app.log"));

    // A name that cannot be opened leaves no file; the RAM log is switched off again.
    EXPECT_EQ(pal_syslog_set_file(zl, "/data/logs", 1000), -1);
    EXPECT_EQ(zl->logfile, nullptr);
    EXPECT_EQ(zlog_set_buffer_file(g, zl, "/data/logs", 1000), -1);
    EXPECT_EQ(zl->ramlog, nullptr);
    EXPECT_EQ(zl->flags & ZLOG_DEST_RAMLOG, 0);
    EXPECT_EQ(zlog_set_buffer_file(g, nullptr, "/var/log/ramlog", 1000), -1);  // no default
}

// A file is rotated once it is larger than (limit - 100) / 4: unsigned for the RAM log, signed
// for the log file.
TEST_F(LogTest, RotationAtLimit)
{
    struct row {
        bool ramlog;
        int32_t limit;
        size_t size;  // bytes already in the file
        bool rotated;
    } rows[] = {
        {true, 500, 100, false}, {true, 500, 101, true},  {false, 500, 100, false},
        {false, 500, 101, true}, {true, 50, 5000, false}, {false, 50, 0, true},
    };
    zlog *zl = open_daemon_log();
    ASSERT_NE(zl, nullptr);
    zl->flags = 0;
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(n++);
        const std::string p = r.ramlog ? "/var/log/ramlog" : "/mnt/flash1/log";
        if (r.ramlog) {
            zl->flags = ZLOG_DEST_RAMLOG;
            zl->logfile_on = 0;
            zl->ramlog_limit = static_cast<uint32_t>(r.limit);
        } else {
            zl->flags = 0;
            zl->logfile_on = 1;
            zl->logfile_limit = r.limit;
        }
        const std::string old(r.size, 'x');
        put(p, old);
        put(p + ".0", "zero\n");
        put(p + ".1", "one\n");
        unlink(real(p + ".2").c_str());

        zlog_warning(g, "new");
        const std::string line = r.ramlog ? "2024 Mar 05 18:11:33 SYSM-4:  new \n"
                                          : "2024 Mar 05 18:11:33 SYSM-4: new\n";
        if (r.rotated) {
            EXPECT_EQ(slurp(p), line);
            EXPECT_EQ(slurp(p + ".0"), old);
            EXPECT_EQ(slurp(p + ".1"), "zero\n");
            EXPECT_EQ(slurp(p + ".2"), "one\n");
        } else {
            EXPECT_EQ(slurp(p), old + line);
            EXPECT_EQ(slurp(p + ".0"), "zero\n");
            EXPECT_FALSE(exists(p + ".2"));
        }
    }
}

TEST_F(LogTest, HeldLockPreventsRotation)
{
    zlog *zl = open_daemon_log(500);
    ASSERT_NE(zl, nullptr);
    zl->flags = ZLOG_DEST_RAMLOG;
    zl->logfile_on = 0;
    const std::string old(200, 'x');
    put("/var/log/ramlog", old);

    int fd = open(real("/var/log/ramlog").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);  // another daemon rotating the shared file
    zlog_warning(g, "first");
    EXPECT_FALSE(exists("/var/log/ramlog.0"));
    EXPECT_EQ(slurp("/var/log/ramlog"), old + "2024 Mar 05 18:11:33 SYSM-4:  first \n");

    close(fd);
    zlog_warning(g, "second");
    EXPECT_EQ(slurp("/var/log/ramlog"), "2024 Mar 05 18:11:33 SYSM-4:  second \n");
    EXPECT_EQ(slurp("/var/log/ramlog.0"), old + "2024 Mar 05 18:11:33 SYSM-4:  first \n");
}

// A RAM log removed under the daemon is created anew, and later destinations still get the line.
TEST_F(LogTest, RemovedRamLogIsCreatedAnew)
{
    zlog *zl = open_daemon_log(500);
    ASSERT_NE(zl, nullptr);
    put("/var/log/ramlog", std::string(200, 'x'));
    ASSERT_EQ(unlink(real("/var/log/ramlog").c_str()), 0);

    zlog_warning(g, "after removal");
    EXPECT_EQ(slurp("/var/log/ramlog"), "2024 Mar 05 18:11:33 SYSM-4:  after removal \n");
    EXPECT_EQ(slurp("/mnt/flash1/log"), "2024 Mar 05 18:11:33 SYSM-4: after removal\n");
    EXPECT_FALSE(exists("/var/log/ramlog.0"));
}

TEST_F(LogTest, RotateCopiesOnlyExistingGenerations)
{
    mkdir(real("/var").c_str(), 0755);
    const std::string p = "/var/f";
    put(p, "current");
    put(p + ".1", "one");
    ASSERT_EQ(pal_log_rotate(real(p).c_str(), 2), 0);
    EXPECT_EQ(slurp(p), "current");
    EXPECT_EQ(slurp(p + ".0"), "current");
    EXPECT_EQ(slurp(p + ".1"), "one");
    EXPECT_EQ(slurp(p + ".2"), "one");
}

}  // namespace
