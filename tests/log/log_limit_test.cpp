// The rate limit of repeated lines: a burst per call site and window, then one line with the
// count of what was held back when the window ends; other call sites keep their own burst.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/lib_globals.h"
#include "lib/log/log_limit.h"
#include "lib/thread/thread.h"
#include "tests/log/log_fixture.h"

namespace {

class LogLimit : public LogTest {
protected:
    // Lines forwarded so far that hold text.
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (const forwarded_line &l : log_test_forwarded)
            if (l.text.find(text) != std::string::npos) n++;
        return n;
    }
};

void bad_record(lib_globals *g, int i)
{
    ZLOG_LIMITED(g, ZLOG_WARNINGS, "Invalid record %d", i);
}

void other_site(lib_globals *g)
{
    ZLOG_LIMITED(g, ZLOG_ERRORS, "Other peer gone");
}

TEST_F(LogLimit, BurstThenOneSuppressedLineWhenTheWindowEnds)
{
    ASSERT_NE(open_daemon_log(), nullptr);
    for (int i = 0; i < 8000; i++) bad_record(g, i);
    EXPECT_EQ(count("Invalid record"), ZLOG_LIMIT_BURST);
    EXPECT_EQ(count("Invalid record 4"), 1u);  // the first five were written
    EXPECT_EQ(count("similar lines suppressed"), 0u);
    // Another call site has its own burst.
    other_site(g);
    EXPECT_EQ(count("Other peer gone"), 1u);

    // The window's end is a timer of the scheduler.
    thread *t = thread_timer_next(g->master, 0);
    for (int i = 1; t == nullptr && i < THREAD_TIMER_LISTS; i++)
        t = thread_timer_next(g->master, i);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(thread_timer_remaining(t), ZLOG_LIMIT_INTERVAL_S);

    zlog_limit_flush(g);
    ASSERT_EQ(count("similar lines suppressed"), 1u);
    EXPECT_EQ(log_test_forwarded.back().text,
              "7995 similar lines suppressed (last: Invalid record 7999)");
    // A new window: the burst again.
    log_test_forwarded.clear();
    for (int i = 0; i < 7; i++) bad_record(g, i);
    EXPECT_EQ(count("Invalid record"), ZLOG_LIMIT_BURST);
    zlog_limit_flush(g);
    EXPECT_EQ(count("2 similar lines suppressed"), 1u);
    // A window that held nothing back ends without a line.
    log_test_forwarded.clear();
    bad_record(g, 1);
    zlog_limit_flush(g);
    EXPECT_EQ(log_test_forwarded.size(), 1u);
}

TEST_F(LogLimit, WindowEndsOnItsTimer)
{
    ASSERT_NE(open_daemon_log(), nullptr);
    for (int i = 0; i < 10; i++) bad_record(g, i);
    thread *t = nullptr;
    for (int i = 0; t == nullptr && i < THREAD_TIMER_LISTS; i++)
        t = thread_timer_next(g->master, i);
    ASSERT_NE(t, nullptr);
    thread fired = *t;  // the loop runs a copy of the record, as here
    thread_cancel(t);
    fired.func(&fired);
    EXPECT_EQ(count("5 similar lines suppressed (last: Invalid record 9)"), 1u);
    log_test_forwarded.clear();
    bad_record(g, 1);
    EXPECT_EQ(count("Invalid record 1"), 1u);
}

}  // namespace
