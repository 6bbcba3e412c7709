// Module logger (levels, 9025 bodies, text helpers), the kernel-service wrappers, and the
// load and unload with /proc/dpl/logging.
#include "tests/dpl_kmod/kmod_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "dpl_kmod/dpl_oss.h"
#include "lib/base/ovra_error_codes.h"
#include "tests/support/wait.h"

namespace kmod {
namespace {

using Logger = Kmod;

// ASSERT_EQ on the final load matters beyond this test, as the fixture's own teardown unloads once
// more. The directory is checked apart from the file, so a directory left behind by the unload
// would also be caught.
TEST_F(Logger, LoadCreatesTheLoggingFileAndFamilyUnloadRemovesThem)
{
    int mode = 0;
    ASSERT_EQ(ks_user_proc_exists("dpl/logging", &mode), 0);
    EXPECT_EQ(mode, 0644);
    EXPECT_TRUE(ks_user_family_registered(AF_DPL));
    _dpl_module_deinit();
    EXPECT_EQ(ks_user_proc_exists("dpl/logging", nullptr), -ENOENT);
    EXPECT_EQ(ks_user_proc_exists("dpl", nullptr), -ENOENT);
    EXPECT_FALSE(ks_user_family_registered(AF_DPL));
    ASSERT_EQ(_dpl_module_init(), 0);  // for TearDown, and loading twice works
}

// The rows run in order against one dpl_log_info, so a refused write is proved by the value an
// earlier row left. The result counts bytes taken, not digits: "12abc" gives 5 and stores 12. An
// empty write gives 0 and stores 0. The last row has 61 bytes with its 9 at index 60, beyond the
// 50 that are taken, so the value is 0.
TEST_F(Logger, LoggingFileReadsAndWrites)
{
    char buf[64];
    long n = ks_user_proc_read("dpl/logging", buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, size_t(n)), "0\n");
    const struct {
        std::string text;
        long result;
        uint32_t value;
    } cases[] = {
        {"42\n", 3, 42},
        {"+7", 2, 7},
        {"12abc", 5, 12},
        {"4294967295", 10, 4294967295u},
        {"4294967296", -EINVAL, 4294967295u},  // refused, value kept
        {"-1", -EINVAL, 4294967295u},
        {"", 0, 0},
        {std::string(60, '0') + "9", 50, 0},  // only the first 50 bytes are taken
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ks_user_proc_write("dpl/logging", c.text.data(), c.text.size()), c.result)
            << c.text;
        EXPECT_EQ(dpl_log_info, c.value) << c.text;
    }
    // Set directly and not through the file, so that the read must format the variable and cannot
    // echo the last text written.
    dpl_log_info = 9;
    n = ks_user_proc_read("dpl/logging", buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, size_t(n)), "9\n");
    // With 0 the very next copy from user space faults, and the write must pass that on as
    // -EFAULT.
    ks_user_fault_copy_after(0);
    EXPECT_EQ(ks_user_proc_write("dpl/logging", "1", 1), -EFAULT);
}

// No level is changed here, so the test relies on the defaults: INFO is off, WARNING and ERROR are
// on.
TEST_F(Logger, LevelsGateTextsAndLongTextsAreCut)
{
    ks_socket *p = open_peer();
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "info");
    EXPECT_TRUE(recv(p).empty());
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "error");
    EXPECT_EQ(log_text(recv(p)), "error");
    // Several bits: sent when any is on, the level travels as passed.
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO | DPL_LEVEL_WARNING, "either");
    Bytes d = recv(p);
    EXPECT_EQ(get_h32(d, 20), uint32_t(DPL_LEVEL_INFO | DPL_LEVEL_WARNING));
    // The cut applies to the formatted result, not to the format: "%s" grows to 300 characters and
    // 255 of them arrive.
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "%s", std::string(300, 'z').c_str());
    EXPECT_EQ(log_text(recv(p)), std::string(255, 'z'));
    dpl_log(25, DPL_LEVEL_ERROR, "ignored");
    EXPECT_TRUE(recv(p).empty());
}

// This entry point takes the length from its caller and refuses what is too long, where dpl_log
// cuts. The text starts at byte 32, so 511 characters fill bytes 32 to 542 and byte 543 must be
// the NUL.
TEST_F(Logger, LogTextLimitIs511)
{
    ks_socket *p = open_peer();
    std::string t511(511, 'a');
    EXPECT_EQ(dpl_msg_send_log_to_user(4, 8, t511.data(), 511, 0), 0);
    Bytes d = recv(p);
    ASSERT_EQ(d.size(), 560u);
    EXPECT_EQ(log_text(d), t511);
    EXPECT_EQ(d[32 + 511], 0);
    std::string t512(512, 'a');
    EXPECT_EQ(dpl_msg_send_log_to_user(4, 8, t512.data(), 512, 0), -1);
    EXPECT_TRUE(recv(p).empty());
}

// pkt_log_info counts modules that are switched on, not calls. The second enable of the same
// module leaves it at 1, and so a single disable brings it back to 0.
TEST_F(Logger, PacketLogSwitchCountsModulesOnce)
{
    ks_socket *p = open_peer();
    dpl_pkt_log(DPL_LOG_IP_PKT, DPL_LEVEL_INFO, "pkt");
    EXPECT_TRUE(recv(p).empty());
    dpl_enable_debug_log(DPL_LOG_IP_PKT);
    dpl_enable_debug_log(DPL_LOG_IP_PKT);
    EXPECT_EQ(pkt_log_info, 1);
    dpl_pkt_log(DPL_LOG_IP_PKT, DPL_LEVEL_INFO, "pkt");
    Bytes d = recv(p);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[16], 1);  // kind: packet log
    dpl_disable_debug_log(DPL_LOG_IP_PKT);
    EXPECT_EQ(pkt_log_info, 0);
    EXPECT_EQ(dpl_pkt_log(8, DPL_LEVEL_INFO, "x"), -1);
}

TEST_F(Logger, TextHelpers)
{
    char buf[128] = {};
    EXPECT_EQ(dpl_add_log_level(buf, 0), 6);
    EXPECT_STREQ(buf, "INFO: ");
    // The buffer still holds "INFO: ", yet the result is "ERROR: " alone, so this helper writes
    // from the start and does not append. With two bits set, one name is written.
    EXPECT_EQ(dpl_add_log_level(buf, 8 | 16), 7);
    EXPECT_STREQ(buf, "ERROR: ");
    buf[0] = 0;
    EXPECT_EQ(dpl_add_log_module(buf, DPL_LOG_SAVI_TCAM), 11);
    EXPECT_STREQ(buf, "SAVI-TCAM: ");
    buf[0] = 0;
    EXPECT_EQ(dpl_add_log_module(buf, DPL_LOG_CLI), 0);
    EXPECT_EQ(dpl_add_log_module(buf, 25), 0);
    // Each level that is on adds its name and a comma, which is why a comma stands before the
    // closing bracket. The result is the length without the NUL.
    EXPECT_EQ(dpl_read_levels_log(buf, DPL_LOG_MSG, sizeof(buf)),
              int(std::strlen("(WARNING: ,ERROR: ,FATAL ERROR: ,)\n")));
    EXPECT_STREQ(buf, "(WARNING: ,ERROR: ,FATAL ERROR: ,)\n");
    EXPECT_EQ(dpl_read_levels_log(buf, DPL_LOG_LAST_MODULE, sizeof(buf)), 0);
    // The count stays below the size given even when the full text does not fit.
    EXPECT_LT(dpl_read_levels_log(buf, DPL_LOG_MSG, 8), 8);
    EXPECT_EQ(dpl_get_value_for_module1("fibre"), 5);
    EXPECT_EQ(dpl_get_value_for_module1("msg"), 4);
    EXPECT_EQ(dpl_get_value_for_module1("cli"), 65535);
    EXPECT_EQ(dpl_log_conf(24, 1), -1);
    // Both calls return the level from before their change: enabling gives the default, and
    // disabling gives the default with bit 1 that the enabling had just added.
    EXPECT_EQ(dpl_enable_log(DPL_LOG_MSG, 1), DPL_LOG_DEFAULT_LEVEL);
    EXPECT_EQ(dpl_disable_log(DPL_LOG_MSG, 1), DPL_LOG_DEFAULT_LEVEL | 1);
}

TEST_F(Logger, ServiceWrappers)
{
    void *p = oss_malloc(16, OSS_MEM_HEAP);
    ASSERT_NE(p, nullptr);
    // The last of the 16 bytes is read to show that the block arrives zeroed.
    EXPECT_EQ(static_cast<uint8_t *>(p)[15], 0);
    oss_free(p, OSS_MEM_HEAP);
    EXPECT_EQ(oss_malloc(16, 2), nullptr);
    EXPECT_EQ(oss_sem_new("s", OSS_SEM_MUTEX, 1, 0, nullptr), STATUS_ERROR);
    oss_sem_id_t id;
    EXPECT_EQ(oss_sem_new("s", OSS_SEM_MUTEX, 1, 0, &id), 0);
    oss_atomic_t a;
    oss_atomic_set(&a, 2);
    // From 2 the first call leaves 1 and answers 0; the second reaches zero and answers 1.
    EXPECT_EQ(oss_atomic_dec_and_test(&a), 0);
    EXPECT_EQ(oss_atomic_dec_and_test(&a), 1);
    EXPECT_EQ(dpl_atoi("-12x"), -12);
    EXPECT_LT(oss_rand(), 0x80000000u);
    oss_printf("k%d\n", 1);
    EXPECT_NE(std::string(ks_user_klog()).find("k1\n"), std::string::npos);
    // The list needs zeroed memory, since the test fills in nothing but the del callback before
    // adding to it.
    auto *list = static_cast<dpl_list *>(ks_zalloc(sizeof(dpl_list), KS_ALLOC_KERNEL));
    // The callback is a plain function pointer, so the lambda cannot capture a local counter. A
    // static keeps its value between repeated runs, hence the reset below.
    static int deleted;
    deleted = 0;
    list->del = [](void *d) {
        deleted++;
        ks_free(d);
    };
    for (int i = 0; i < 3; i++) ASSERT_NE(dpl_listnode_add(list, ks_zalloc(4, 0)), nullptr);
    EXPECT_EQ(dpl_listnode_add(list, nullptr), nullptr);
    EXPECT_EQ(list->count, 3u);
    // Two steps back from the tail of three nodes must reach the head, which checks the prev links
    // as well as the order.
    EXPECT_EQ(list->tail->prev->prev, list->head);
    dpl_list_delete(list);
    EXPECT_EQ(deleted, 3);
}

// A thread that works until it is asked to stop: stop waits for it and gives its result.
TEST_F(Logger, KernelThreadRunsUntilStopped)
{
    // Both threads touch these fields, so they are atomic. asked_outside starts at -1, so the 0
    // expected at the end can only come from the call.
    struct work {
        std::atomic<int> rounds{0};
        std::atomic<int> asked_outside{-1};
    } w;
    w.asked_outside = dpl_kthread_should_stop();  // not inside a module thread
    dpl_kthread_t t = dpl_kthread_create(
        [](void *d) {
            auto *w = static_cast<work *>(d);
            while (!dpl_kthread_should_stop()) {
                w->rounds++;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 7;
        },
        &w, "dpl_test");
    ASSERT_NE(t, nullptr);
    // EXPECT and not ASSERT: the thread uses w on this stack frame, so the stop below must be
    // reached even when the wait fails.
    EXPECT_TRUE(testwait::until([&] { return w.rounds >= 3; }, testwait::deadline_ms(), 1));
    EXPECT_EQ(dpl_kthread_stop(t), 7);
    int after = w.rounds;
    // Five milliseconds are several rounds of the 1 ms loop, enough for a thread still running to
    // show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.rounds, after);  // joined: it runs no more
    EXPECT_EQ(w.asked_outside, 0);
}

// A thread whose function returned on its own is still stopped once, with its result; what
// cannot start gives no thread, and stopping none is an error.
TEST_F(Logger, KernelThreadEarlyReturnAndFailures)
{
    dpl_kthread_t t = dpl_kthread_create([](void *) { return -5; }, nullptr, "dpl_early");
    ASSERT_NE(t, nullptr);
    // Gives the function time to return, so that the stop meets a thread that has already
    // finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dpl_kthread_stop(t), -5);
    EXPECT_EQ(dpl_kthread_create(nullptr, nullptr, "none"), nullptr);
    // 0 makes the next allocation fail and -1 switches the failure off again, which has to happen
    // before other code allocates.
    ks_user_fail_alloc_after(0);
    EXPECT_EQ(dpl_kthread_create([](void *) { return 0; }, nullptr, "no_memory"), nullptr);
    ks_user_fail_alloc_after(-1);
    EXPECT_EQ(dpl_kthread_stop(nullptr), -EINVAL);
}

}  // namespace
}  // namespace kmod
