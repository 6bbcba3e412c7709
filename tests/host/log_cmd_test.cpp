// Logging commands changing the daemon's log record and showing in the running configuration,
// module levels, the status printer, and the tail and time-window readers over fixture files.
#include <string>
#include <vector>

#include "lib/cli/log_cmd.h"
#include "lib/ds/list.h"
#include "tests/host/host_fixture.h"

namespace {

using host_test::spit;

// Drives the commands through the matcher and then looks at two results: the fields of the
// daemon's log record and the text of the running configuration. A setting that changes the record
// but is not written back would be lost on a reload, so most cases check both.
class LogCmd : public HostTest {
protected:
    zlog *zl() { return env->zl; }
    // Matches a whole line, so "logging console 2" is not found inside a longer line; a line at
    // the very start of the text would not match. It runs "show running-config", which replaces
    // env->out, so a command's own output has to be checked before this is called.
    bool config_has(const std::string &line)
    {
        std::string running = env->running_config();
        return running.find("\n" + line + "\n") != std::string::npos;
    }
    // Takes the first record in the list, which must not be empty; the daemon here has its own
    // module at the head, shown as "sysmd".
    log_module_entry *entry()
    {
        return static_cast<log_module_entry *>(g->log_modules->head->data);
    }
};

// Leaving out the level does not mean the default: console takes 2 and monitor takes 7, while both
// defaults are 4. Only a departure from the default state appears in the configuration.
TEST_F(LogCmd, ConsoleAndMonitor)
{
    ASSERT_EQ(config("logging console"), 0);
    EXPECT_EQ(zl()->console_level, 2u);  // not the default 4
    EXPECT_TRUE(config_has("logging console 2"));

    // 8 is outside the accepted levels, so the matcher refuses the line before a handler runs and
    // the level stays 2.
    EXPECT_EQ(config("logging console 8"), -100 - CLI_PARSE_NO_MATCH);
    EXPECT_EQ(zl()->console_level, 2u);

    // Switching off also puts the level back to 4, so the 2 set earlier does not survive to the
    // next switch-on.
    ASSERT_EQ(config("no logging console"), 0);
    EXPECT_EQ(zl()->flags & ZLOG_DEST_CONSOLE, 0);
    EXPECT_EQ(zl()->console_level, 4u);
    EXPECT_TRUE(config_has("no logging console"));
    ASSERT_EQ(config("logging console 4"), 0);
    EXPECT_FALSE(config_has("logging console 4"));  // the default is not written
    EXPECT_FALSE(config_has("no logging console"));

    ASSERT_EQ(config("logging monitor"), 0);
    EXPECT_EQ(zl()->monitor_level, 7u);
    // The daemon-wide maximum has to rise with the destination, here to 7.
    EXPECT_EQ(g->log_max_level, 7);
    EXPECT_TRUE(config_has("logging monitor 7"));
    ASSERT_EQ(config("no logging monitor"), 0);
    EXPECT_EQ(zl()->monitor_on, 0u);
    EXPECT_EQ(zl()->monitor_level, 4u);
    EXPECT_TRUE(config_has("no logging monitor"));
}

// For both destinations, switching off twice returns 1 with a message the second time, and the
// output is read straight after that command, before another run replaces it.
TEST_F(LogCmd, LogFileAndBuffer)
{
    ASSERT_EQ(config("no logging logfile"), 0);
    EXPECT_EQ(zl()->logfile_on, 0u);
    // Off means the path is dropped and the limit is 0, not just a cleared switch, so code reading
    // the record must expect a null path.
    EXPECT_EQ(zl()->logfile, nullptr);
    EXPECT_EQ(zl()->logfile_limit, 0);
    EXPECT_TRUE(config_has("no logging logfile"));
    EXPECT_EQ(config("no logging logfile"), 1);
    EXPECT_EQ(out(), "No log file configured.\n");

    // Switching on again takes the default size limit in place of the 0 left behind.
    ASSERT_EQ(config("logging logfile 4"), 0);
    EXPECT_EQ(zl()->logfile_on, 1u);
    EXPECT_STREQ(zl()->logfile, "/mnt/flash1/log");
    EXPECT_EQ(zl()->logfile_limit, static_cast<int32_t>(ZLOG_DEFAULT_SIZE_LIMIT));
    EXPECT_FALSE(config_has("no logging logfile"));
    ASSERT_EQ(config("logging logfile 6"), 0);
    EXPECT_TRUE(config_has("logging logfile 6"));

    ASSERT_EQ(config("logging buffer 6"), 0);
    EXPECT_EQ(zl()->ramlog_level, 6u);
    EXPECT_TRUE(config_has("logging buffer 6"));
    ASSERT_EQ(config("no logging buffer"), 0);
    EXPECT_EQ(zl()->flags & ZLOG_DEST_RAMLOG, 0);
    EXPECT_TRUE(config_has("no logging buffer"));
    EXPECT_EQ(config("no logging buffer"), 1);
    EXPECT_EQ(out(), "No log file configured.\n");
    ASSERT_EQ(config("logging buffer 4"), 0);
    // Level 4 is the default, so switching back on removes the "no" line and only the destination
    // flag tells that the buffer is in use.
    EXPECT_NE(zl()->flags & ZLOG_DEST_RAMLOG, 0);
    EXPECT_FALSE(config_has("no logging buffer"));

    // A log file that cannot be opened: the switch goes off.
    std::string dir = real("/mnt/flash1");
    std::string moved = real("/mnt/flash1.moved");
    // With a plain file in the folder's place, opening /mnt/flash1/log fails even for root, which
    // permission bits would not stop.
    ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
    spit(dir, "a file where the folder was\n");
    EXPECT_EQ(config("logging logfile 3"), 1);
    EXPECT_EQ(out(), "Specified log file /mnt/flash1/log is not set.\n");
    EXPECT_EQ(zl()->logfile_on, 0u);
}

// The timestamp granularity is a global outside the log record, so it outlives the daemon's
// globals; the fixture's TearDown puts it back to seconds for the next test.
TEST_F(LogCmd, TimestampRecordPriorityAndLogFileCancel)
{
    ASSERT_EQ(config("logging timestamp milliseconds"), 0);
    EXPECT_EQ(zlog_timestamp_granularity, ZLOG_TIMESTAMP_MILLISECONDS);
    ASSERT_EQ(config("no logging timestamp"), 0);
    EXPECT_EQ(zlog_timestamp_granularity, ZLOG_TIMESTAMP_SECONDS);
    // Already at seconds, the command reports 1 but prints nothing, unlike the log file and buffer
    // commands.
    EXPECT_EQ(config("no logging timestamp"), 1);
    EXPECT_EQ(out(), "");

    ASSERT_EQ(config("log record-priority"), 0);
    EXPECT_EQ(zl()->record_priority, 1u);
    EXPECT_TRUE(config_has("log record-priority"));
    ASSERT_EQ(config("no log record-priority"), 0);
    EXPECT_FALSE(config_has("log record-priority"));

    // At privilege 1 the line still matches: the result is the handler's own 1, not a parse result
    // at or below -100.
    EXPECT_EQ(run(CONFIG_MODE, "no log file", 1), 1);
    EXPECT_EQ(out(), "% Error while canceling Logging to a file\n");

    // The commands of privilege 16 are not there for privilege 15.
    EXPECT_EQ(run(CONFIG_MODE, "logging console 3", 15), -100 - CLI_PARSE_NO_MATCH);
}

// Follows one module record through set, ignored, set by "all" and reset: its level goes 4, 6, 6,
// 5, 2, while default_level stays the value that "no" returns to.
TEST_F(LogCmd, ModuleLevels)
{
    EXPECT_EQ(entry()->level, 4u);  // the start-up maximum
    EXPECT_EQ(entry()->default_level, 2u);
    ASSERT_EQ(config("logging level sysm 6"), 0);
    EXPECT_EQ(entry()->level, 6u);
    EXPECT_EQ(g->log_max_level, 6);
    // The trailing space belongs to the written line; without it the whole-line match would fail.
    EXPECT_TRUE(config_has("logging level sysm 6 "));

    // The command succeeds with 0 even though it names no module of this daemon, so a return of 0
    // does not prove that a level changed.
    ASSERT_EQ(config("logging level mcdb 3"), 0);  // another daemon's word
    EXPECT_EQ(entry()->level, 6u);
    ASSERT_EQ(config("logging level all 5"), 0);
    EXPECT_EQ(entry()->level, 5u);

    ASSERT_EQ(run(EXEC_MODE, "show logging level modules"), 0);
    // The columns are the name, the default level 2 and the current level 5. A word for another
    // daemon prints no row at all and still returns 0.
    EXPECT_EQ(out(), "sysmd                   2                           5\n");
    ASSERT_EQ(run(EXEC_MODE, "show logging level modules sysm"), 0);
    EXPECT_EQ(out(), "sysmd                   2                           5\n");
    ASSERT_EQ(run(EXEC_MODE, "show logging level modules mcdb"), 0);
    EXPECT_EQ(out(), "");

    ASSERT_EQ(config("no logging level sysm"), 0);
    EXPECT_EQ(entry()->level, 2u);
    // The maximum also comes down, from 5 to 2, when the module's level drops.
    EXPECT_EQ(g->log_max_level, 2);
    // The default level is not the start-up one: it is written too.
    EXPECT_TRUE(config_has("logging level sysm 2 "));

    // Every word of the command is accepted.
    for (const char *w : {"all",   "auth",   "bgp",   "dvmrp", "sysm", "dpl",    "isis",  "lacp",
                          "ldp",   "trunkd", "mcdb",  "mstp",  "mrib", "disd",   "ifmd",  "tvmd",
                          "oam",   "ospf",   "ospf6", "ptp",   "rip",  "rmon",   "pim",   "rib",
                          "ripng", "vrrp",   "sflow", "trill", "rsvp", "auxsvd", "cfgmsh"}) {
        std::string line = std::string("logging level ") + w + " 3";
        EXPECT_EQ(config(line.c_str()), 0) << w;
        EXPECT_STREQ(zlog_module_word(w), w);
    }
    // The daemon name maps to the command word, but not by cutting a final "d": "sysmd" gives
    // "sysm", while "ifmd" stays whole.
    EXPECT_STREQ(zlog_module_word("sysmd"), "sysm");
    EXPECT_STREQ(zlog_module_word("mcdbd"), "mcdb");
    EXPECT_STREQ(zlog_module_word("ifmd"), "ifmd");
}

// The printer is called directly rather than through run(), which would empty the captured text
// first, so the test clears env->out itself between calls.
TEST_F(LogCmd, ShowLogging)
{
    // A null topic prints the console, monitor, timestamp and file parts together; a topic word
    // narrows the output to one, and an unknown word gives only the message.
    ASSERT_EQ(zlog_show_logging(&env->ctx, nullptr), 0);
    EXPECT_EQ(out(),
              "Logging console     : enabled Severity: (warnings)\n"
              "Logging monitor     : enabled Severity: (warnings)\n"
              "Logging timestamp   : seconds\n"
              "File logging        : enabled  File Name   : /mnt/flash1/log  Severity   : "
              "(warnings)  Size   : 400000\n");
    env->out.clear();
    config("no logging console");
    env->out.clear();
    zlog_show_logging(&env->ctx, "console");
    EXPECT_EQ(out(), "Console logging     : disabled\n");
    env->out.clear();
    zlog_show_logging(&env->ctx, "monitor");
    EXPECT_EQ(out(), "Logging monitor     : enabled Severity: (warnings)\n");
    env->out.clear();
    zlog_show_logging(&env->ctx, "other");
    EXPECT_EQ(out(), "bad argument passed\n");
}

// ---- reading the files back ----

class LogFiles : public LogCmd {
protected:
    // The path is given as the daemon sees it, while the fixture files are written through real(),
    // so the reader must resolve it under the scratch root.
    std::string show_tail(int count)
    {
        env->out.clear();
        EXPECT_EQ(zlog_show_file_tail(&env->ctx, "/var/log/test", count), 0);
        return out();
    }
    // Splits both bounds at single spaces into one argument vector, as a command line would
    // deliver them: the upper bound fills words 0 to 3 and the lower one 4 to 7. A double space
    // would add an empty word and shift the lower bound.
    std::string window(const char *upper, const char *lower, int *rc = nullptr, bool all = false)
    {
        struct tm u, l;
        std::string ut(upper), lt(lower);
        std::vector<std::string> words;
        for (const std::string &s : {ut, lt}) {
            size_t at = 0;
            for (size_t sp; (sp = s.find(' ', at)) != std::string::npos; at = sp + 1)
                words.push_back(s.substr(at, sp - at));
            words.push_back(s.substr(at));
        }
        // The pointers are taken only once the word list is complete, since a growing vector moves
        // its strings and would leave earlier pointers dangling.
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        log_time_tokens_parse(&u, 0, argv.data());
        log_time_tokens_parse(&l, 4, argv.data());
        env->out.clear();
        int r = all ? zlog_search_files_by_time(&env->ctx, "/var/log/test", &u, &l)
                    : zlog_file_filter_by_time(&env->ctx, "/var/log/test", &u, &l);
        if (rc != nullptr) *rc = r;
        return out();
    }
};

TEST_F(LogFiles, TailTakesTheRestFromTheNewestLinesOfOlderGenerations)
{
    spit(real("/var/log/test"), "c1\nc2\n\nc3\n");
    spit(real("/var/log/test.0"), "b1\nb2\nb3\nb4\n");
    spit(real("/var/log/test.1"), "a1\n");
    // The blank line is neither printed nor counted: the current file gives c1 to c3, and the two
    // still wanted are the last two of test.0, printed ahead of them.
    EXPECT_EQ(show_tail(5), "b3\nb4\nc1\nc2\nc3\n");
    EXPECT_EQ(show_tail(2), "c2\nc3\n");
    // More than there is: everything, a missing generation skipped.
    EXPECT_EQ(show_tail(20), "a1\nb1\nb2\nb3\nb4\nc1\nc2\nc3\n");

    // A last line without a line end, a line longer than 255 characters.
    spit(real("/var/log/test"), "x1\n" + std::string(300, 'L') + "\nx3");
    // The long line is cut to 255 characters and its other 45 are dropped. Were they counted as a
    // line of their own, the tail of 2 would start with them instead.
    EXPECT_EQ(show_tail(2), std::string(255, 'L') + "\nx3\n");
}

TEST_F(LogFiles, TimeWindowOverOneFileAndItsGenerations)
{
    spit(real("/var/log/test"),
         "2024 Mar 05 10:00:00 SYSM-4: first\n"
         "not a time at all\n"
         "2024 Mar 05 11:30:00 SYSM-4: second\n"
         "2024 Mar 05 12:00:00 SYSM-4: third\n");
    spit(real("/var/log/test.1"), "2024 Mar 04 23:59:59 SYSM-4: older\n");

    // Inclusive bounds, newest first; the line without a time lies before any real bound.
    EXPECT_EQ(window("2024 Mar 05 11:30:00", "2024 Mar 05 10:00:00"),
              "2024 Mar 05 11:30:00 SYSM-4: second\n2024 Mar 05 10:00:00 SYSM-4: first\n");
    // A lower bound of 11:00:01 leaves out the 10:00:00 line.
    EXPECT_EQ(window("2024 Mar 05 23:00:00", "2024 Mar 05 11:00:01"),
              "2024 Mar 05 12:00:00 SYSM-4: third\n2024 Mar 05 11:30:00 SYSM-4: second\n");

    // The library bounds narrow the window too.
    struct tm saved = zlog_search_upper;
    // In struct tm the year counts from 1900 and months from 0, so this is 2024 Mar 05 11:00:00.
    // The earlier of the two upper bounds wins: 11:30 and 12:00 drop out although the caller
    // allowed up to 23:00.
    zlog_search_upper = {};
    zlog_search_upper.tm_year = 124;
    zlog_search_upper.tm_mon = 2;
    zlog_search_upper.tm_mday = 5;
    zlog_search_upper.tm_hour = 11;
    EXPECT_EQ(window("2024 Mar 05 23:00:00", "2024 Mar 05 00:00:00"),
              "2024 Mar 05 10:00:00 SYSM-4: first\n");
    // The bound is a library global, so leaving it set would narrow the searches below.
    zlog_search_upper = saved;

    int rc = -1;
    // The search goes on past the absent test.0 to test.1, whose line comes last because it is the
    // oldest.
    EXPECT_EQ(window("2024 Mar 05 23:00:00", "2024 Mar 04 00:00:00", &rc, true),
              "2024 Mar 05 12:00:00 SYSM-4: third\n2024 Mar 05 11:30:00 SYSM-4: second\n"
              "2024 Mar 05 10:00:00 SYSM-4: first\n2024 Mar 04 23:59:59 SYSM-4: older\n");
    EXPECT_EQ(rc, 0);

    spit(real("/var/log/test"), "");  // empty counts as unreadable
    window("2024 Mar 05 23:00:00", "2024 Mar 04 00:00:00", &rc);
    EXPECT_EQ(rc, 1);
    // With test.1 gone as well, no generation holds anything to read, so the search over all of
    // them also returns 1.
    std::remove(real("/var/log/test.1").c_str());
    window("2024 Mar 05 23:00:00", "2024 Mar 04 00:00:00", &rc, true);
    EXPECT_EQ(rc, 1);
}

TEST(LogTime, DiffAndTokens)
{
    struct tm a, b;
    // Writable arrays, because the parser takes char * words and string literals do not convert to
    // that.
    char w[][12] = {"2024", "Mar", "05", "10:00:30", "2024", "Mar", "05", "10:00:00"};
    char *argv[] = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
    ASSERT_EQ(log_time_tokens_parse(&a, 0, argv), 0);
    ASSERT_EQ(log_time_tokens_parse(&b, 4, argv), 0);
    EXPECT_EQ(a.tm_year, 124);
    EXPECT_EQ(a.tm_sec, 30);
    // The difference is first minus second in seconds: 10:00:30 less 10:00:00 is 30, and swapping
    // them gives -30.
    EXPECT_EQ(log_time_diff(&a, &b), 30);
    EXPECT_EQ(log_time_diff(&b, &a), -30);
}

}  // namespace
