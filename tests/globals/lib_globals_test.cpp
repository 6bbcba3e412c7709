// The library root record: what creation sets up and that teardown frees it all.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/cli/cli_tree.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/log/lib_fm.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {
TEST(LibGlobals, CreationSetsUpEveryPart)
{
    lib_globals *g = lib_globals_create("mcdbd");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(lib_globals_process, g);
    EXPECT_STREQ(g->progname, "mcdbd");
    // The 25 characters compared end with the blank after the version number; the rest of the
    // banner is not checked.
    EXPECT_EQ(std::strncmp(g->version_banner, "\r\nSoftware version 1.0.0 ", 25), 0)
        << g->version_banner;
    EXPECT_NE(g->cwd, nullptr);
    ASSERT_NE(g->master, nullptr);
    ASSERT_NE(g->ctree, nullptr);
    EXPECT_EQ(g->ctree->ready, 1u);
    EXPECT_EQ(g->ctree->modes->allocated, 8u);
    ASSERT_NE(g->fm, nullptr);
    ASSERT_NE(g->fm->groups[FM_FREC_CLASS], nullptr);
    EXPECT_EQ(g->fm->nhooks, 1);
    EXPECT_EQ(g->vr_vec->allocated, 1u);
    EXPECT_EQ(g->vrf_vec->allocated, 1u);
    EXPECT_EQ(g->aux_vec->allocated, 1u);
    EXPECT_EQ(g->state & LIB_GLOBALS_FINISHING, 0);

    // Optional parts (VRs, timers) are torn down with the rest; ASan reports any leak.
    vr_get_or_create(g, 0);
    // No event loop runs here, so the 60-second timer is still waiting when teardown has to free
    // it.
    thread_add_timer(
        g, [](thread *) { return 0; }, nullptr, 60);
    EXPECT_EQ(lib_globals_finish(g), 0);
    EXPECT_EQ(lib_globals_process, nullptr);
    // A null record is accepted and counts as success.
    EXPECT_EQ(lib_globals_finish(nullptr), 0);
}

TEST(LibGlobals, LogLevelOfTheDaemonEntry)
{
    // The level 4 of cfgmsh also applies to cfgmsh-x, so a longer name that starts this way is
    // treated alike.
    const struct {
        const char *name;
        uint32_t level;
    } cases[] = {{"sysmd", 2}, {"mcdbd", 2}, {"cfgmsh", 4}, {"cfgmsh-x", 4}};
    for (auto c : cases) {
        lib_globals *g = lib_globals_create(c.name);
        // Fatal, because the next line reads the head of the list.
        ASSERT_EQ(g->log_modules->count, 1u);
        auto *entry = static_cast<log_module_entry *>(g->log_modules->head->data);
        EXPECT_STREQ(entry->name, c.name);
        EXPECT_EQ(entry->default_level, c.level) << c.name;
        lib_globals_finish(g);
    }
}

TEST(LibGlobals, LongProgramNameIsCut)
{
    lib_globals *g = lib_globals_create("a-very-long-program-name");
    // Of the 24 characters 15 are kept, which with the closing NUL makes 16 bytes.
    EXPECT_STREQ(g->progname, "a-very-long-pro");
    lib_globals_finish(g);
}

TEST(LibGlobals, SecondRecordLeavesTheProcessPointer)
{
    lib_globals *a = lib_globals_create("a");
    lib_globals *b = lib_globals_create("b");
    // The first record keeps the process pointer. Finishing b must not clear it, since it points
    // to a.
    EXPECT_EQ(lib_globals_process, a);
    lib_globals_finish(b);
    EXPECT_EQ(lib_globals_process, a);
    lib_globals_finish(a);
}
}  // namespace
