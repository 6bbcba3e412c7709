// Fixture for tests of stream links: a scratch system root with /tmp, a globals record, and a
// scheduler whose select() never sleeps: when nothing is ready it moves a fake clock on by the
// time-out instead, so timers of seconds run at once and in order.
#pragma once

#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "lib/base/pal_time.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_range_macro.h"
#include "lib/thread/thread.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/scratch_dir.h"

namespace link_test {

inline long fake_uptime;
inline struct timeval fake_wall;
inline int fake_uptime_fn(long *s)
{
    *s = fake_uptime;
    return 0;
}
inline int fake_wall_fn(struct timeval *tv)
{
    *tv = fake_wall;
    return 0;
}
inline const pal_clock_source kFakeClock = {fake_uptime_fn, fake_wall_fn};

inline void advance(const struct timeval &d)
{
    long before = fake_wall.tv_sec;
    fake_wall.tv_sec += d.tv_sec;
    fake_wall.tv_usec += d.tv_usec;
    if (fake_wall.tv_usec >= 1000000) {
        fake_wall.tv_sec++;
        fake_wall.tv_usec -= 1000000;
    }
    fake_uptime += fake_wall.tv_sec - before;
}

// Seconds on the fake clock since the fixture started.
inline long elapsed()
{
    return fake_uptime - 1000;
}

inline int virtual_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *tv)
{
    fd_set r0 = *r, w0 = *w, e0 = *e;
    timeval zero{};
    int rc = ::select(n, r, w, e, &zero);
    if (rc != 0) return rc;
    if (tv != nullptr) {
        advance(*tv);
        return 0;
    }
    // Nothing scheduled and nothing ready: a peer in another process may still be on its way.
    *r = r0, *w = w0, *e = e0;
    timeval wait = {2, 0};
    rc = ::select(n, r, w, e, &wait);
    if (rc != 0) return rc;
    errno = EBADF;  // the test is stuck: make the fetch fail instead of hanging
    return -1;
}

}  // namespace link_test

class LinkTest : public ::testing::Test {
protected:
    // Frees the interface-range macros the link delivered into the globals.
    void free_range_macros()
    {
        if (g->range_macros == nullptr) return;
        for (list_node *n = g->range_macros->head; n != nullptr; n = n->next)
            list_free(static_cast<ifmd_range_macro *>(n->data)->members);
        list_free(g->range_macros);
        g->range_macros = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mkdir((root / "tmp").c_str(), 0755);
        link_test::fake_uptime = 1000;
        link_test::fake_wall = {1700000000, 0};
        pal_clock_set_source(&link_test::kFakeClock);
        thread_set_select(link_test::virtual_select);
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override
    {
        lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
        unsetenv("OVRA_SYSROOT");
    }

    // Fetches and runs one callback; false when the fetch failed.
    bool step()
    {
        thread fetch;
        if (thread_wait_runnable(g, &fetch) == nullptr) return false;
        thread_call(&fetch);
        return true;
    }
    // Runs callbacks until done() holds; false after max callbacks or a failed fetch.
    bool run_until(const std::function<bool()> &done, int max = 100)
    {
        for (int i = 0; i < max; i++) {
            if (done()) return true;
            if (!step()) return false;
        }
        return done();
    }

    std::string real(const std::string &abs) const { return root.path() + abs; }

    scratch_dir root;
    lib_globals *g = nullptr;
};

// A command context on the link's globals as module module_id would hold it, printing into
// `printed`; the interface range a command collects in it is freed at the end.
class LinkCliTest : public LinkTest {
protected:
    explicit LinkCliTest(uint32_t module_id) : module_id_(module_id) {}
    void SetUp() override
    {
        LinkTest::SetUp();
        g->module_id = module_id_;
        ctx.globals = g;
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &printed;
    }
    void TearDown() override
    {
        list_free_checked(ctx.if_range);
        LinkTest::TearDown();
    }

    cli_context ctx{};
    std::string printed;

private:
    uint32_t module_id_;
};
