// The helper /proc files (debugMask, stats), the filter messages' acknowledgements, the
// counter hooks, the packet callback tables and the kernel-log dump.
#include "dpl_kmod/dpl_debug_common.h"
#include "dpl_kmod/dpl_helper_debug.h"
#include "dpl_kmod/dpl_pkt.h"
#include "tests/dpl_kmod/kmod_fixture.h"

namespace kmod {
namespace {

// The tests drive the module through its user-space back end and check both the return codes and
// the globals behind them. The base fixture loads the module before a test and unloads it
// afterwards, so a test that unloads it must load it again before ending. Proc files are reached
// through read and write, filter messages through a peer socket, and log tests clear the kernel
// log first and then compare its whole text.
class HelperDebug : public Kmod {
protected:
    // A failed read comes back as an empty string, so the error code is lost here. One call
    // returns at most 1024 bytes.
    std::string read(const char *path)
    {
        char buf[1024];
        long n = ks_user_proc_read(path, buf, sizeof(buf));
        return n < 0 ? std::string() : std::string(buf, size_t(n));
    }
    // Passes on the raw result: the number of bytes taken, or a negative errno. The terminating
    // zero is not sent.
    long write(const char *path, const std::string &text)
    {
        return ks_user_proc_write(path, text.data(), text.size());
    }
};

TEST_F(HelperDebug, FilesExistWithTheirModes)
{
    int mode = 0;
    ASSERT_EQ(ks_user_proc_exists("dpl/helper", nullptr), 0);
    for (const char *p : {"dpl/helper/debugMask", "dpl/helper/stats", "dpl/logging"}) {
        ASSERT_EQ(ks_user_proc_exists(p, &mode), 0) << p;
        EXPECT_EQ(mode, 0644) << p;
    }
    EXPECT_EQ(read("dpl/helper/debugMask"),
              "helper debugMask = 0x00000001\n"
              "Mask bit: Misc: <31 ~ 24>  TX : <23 ~ 16>   RX : <15 ~ 8>  General : <7 ~ 0>\n");
}

TEST_F(HelperDebug, DebugMaskWritesSetTheValueAndItsFlags)
{
    // The rows run in order on the same mask, so a zero also proves that an earlier flag was
    // cleared: 0x1800 follows the all-ones row and leaves rx, tx and tx_verbose off. Bit 0x400
    // drives debug_rx, 0x40000 debug_tx and 0x80000 debug_tx_verbose. Text without a number, such
    // as "abc", is accepted and sets the mask to 0.
    struct {
        std::string text;
        long rc;
        uint32_t mask;
        int rx, rx_verbose, prm, tx, tx_verbose;
    } cases[] = {
        {"0x80000", 7, 0x80000, 0, 0, 0, 0, 1},
        {"1024\n", 5, 1024, 1, 0, 0, 0, 0},
        {"0xFFFFFFFF", 10, 0xffffffffu, 1, 1, 1, 1, 1},
        {"  0x1800", 8, 0x1800, 0, 1, 1, 0, 0},
        {"abc", 3, 0, 0, 0, 0, 0, 0},
        {"0x40000" + std::string(70, ' '), 77, 0x40000, 0, 0, 0, 1, 0},  // all bytes taken
    };
    for (const auto &c : cases) {
        EXPECT_EQ(write("dpl/helper/debugMask", c.text), c.rc) << c.text;
        EXPECT_EQ(helperDebugMask, c.mask) << c.text;
        EXPECT_EQ(debug_rx, c.rx) << c.text;
        EXPECT_EQ(debug_rx_verbose, c.rx_verbose) << c.text;
        EXPECT_EQ(debug_prm_test, c.prm) << c.text;
        EXPECT_EQ(debug_tx, c.tx) << c.text;
        EXPECT_EQ(debug_tx_verbose, c.tx_verbose) << c.text;
    }
    char line[64];
    // The last row left 0x40000, shown padded to eight hex digits. Only the first line of the file
    // is compared.
    std::snprintf(line, sizeof(line), "helper debugMask = 0x%08x\n", 0x40000);
    EXPECT_EQ(read("dpl/helper/debugMask").substr(0, std::strlen(line)), line);
    // Beyond 32 bits, or a copy fault: refused, nothing changes.
    EXPECT_EQ(write("dpl/helper/debugMask", "99999999999"), -EINVAL);
    // Makes the copy in the next write fail. The mask checked after it must still be the 0x40000
    // from the table.
    ks_user_fault_copy_after(0);
    EXPECT_EQ(write("dpl/helper/debugMask", "0x1"), -EFAULT);
    EXPECT_EQ(helperDebugMask, 0x40000u);
}

TEST_F(HelperDebug, StatsReadAndClear)
{
    const std::string zero =
        "Receive Stats:-\n pkts received 0\nReceive Errors:-\n pkts lost 0\n"
        " pkts dropped (Error) 0\n pkts dropped (congestion) 0\n"
        "Transmit Stats:-\n tx requests 0\n tx packets transmitted 0\n"
        "Transmit Errors:-\n NULL pkts 0\n pkts dropped 0\n";
    EXPECT_EQ(read("dpl/helper/stats"), zero);
    // Nothing in the module counts; a platform could. Sums over the two lost counters and the
    // two transmit channels.
    dpl_helper_pkt_master &m = *p_dpl_helper_pkt_master;
    m.rx_received = 5;
    m.rx_lost[0] = 1;
    m.rx_lost[1] = 2;
    m.tx[0].requests = 3;
    m.tx[1].requests = 4;
    m.tx[1].dropped = 9;
    std::string s = read("dpl/helper/stats");
    // The lost counters give 1 + 2 = 3, the requests 3 + 4 = 7 and the drops 0 + 9 = 9. The
    // newline in the searched text keeps 5 from matching a longer number such as 50.
    EXPECT_NE(s.find(" pkts received 5\n"), std::string::npos);
    EXPECT_NE(s.find(" pkts lost 3\n"), std::string::npos);
    EXPECT_NE(s.find(" tx requests 7\n"), std::string::npos);
    EXPECT_NE(s.find(" pkts dropped 9\n"), std::string::npos);
    // Text without the word "clear" is taken in full and leaves the counters alone. Below, the
    // word in the middle of a sentence is enough to reset them.
    EXPECT_EQ(write("dpl/helper/stats", "keep"), 4);
    EXPECT_EQ(read("dpl/helper/stats"), s);
    EXPECT_EQ(write("dpl/helper/stats", "please clear them"), 17);
    EXPECT_EQ(read("dpl/helper/stats"), zero);
    ks_user_fault_copy_after(0);
    EXPECT_EQ(write("dpl/helper/stats", "clear"), -EFAULT);
}

TEST_F(HelperDebug, UnloadRemovesTheHelperFilesBeforeTheFolder)
{
    _dpl_module_deinit();
    for (const char *p : {"dpl/helper/debugMask", "dpl/helper/stats", "dpl/helper", "dpl"})
        EXPECT_EQ(ks_user_proc_exists(p, nullptr), -ENOENT) << p;
    ASSERT_EQ(_dpl_module_init(), 0);  // for the fixture's unload
}

TEST_F(HelperDebug, FilterMessagesAreAcknowledgedAndShortBodiesRefused)
{
    ks_socket *peer = open_peer();
    // A 36-byte body with the flags in the first four bytes and the protocol in the next four,
    // both in host order.
    Bytes ip(36, 0);
    uint32_t on = 0x21, proto = 6;
    std::memcpy(ip.data(), &on, 4);
    std::memcpy(ip.data() + 4, &proto, 4);
    // Sends one message with an acknowledgement requested and returns the error code, which
    // follows the 16-byte header of the reply. Other datagrams are skipped, and 12345 means that
    // no acknowledgement came.
    auto ack = [&](uint16_t type, const Bytes &body) {
        send(peer, msg(type, HAL_NLM_F_ACK, 1, body));
        for (const Bytes &d : drain(peer))
            if (get_h16(d, 4) == HAL_NLMSG_ERROR) return int32_t(get_h32(d, 16));
        return 12345;
    };
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_IP_PACKET, ip), 0);
    EXPECT_EQ(flag_enable_pkt_debug, 1);
    EXPECT_EQ(debugparam.debugflags, 0x21u);
    EXPECT_EQ(debugparam.proto, 6u);
    // One byte less than the body accepted above is refused with -1.
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_IP_PACKET, Bytes(35, 0)), -1);
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_IPV6_PACKET, Bytes(75, 0)), -1);
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_L2_PACKET, Bytes(3, 0)), -1);
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_ARP_PACKET, Bytes{1, 0, 0, 0}), 0);
    EXPECT_EQ(flag_enable_arp_pkt_debug, 1);
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_ARP_PACKET, Bytes{0, 0, 0, 0}), 0);
    EXPECT_EQ(ack(DPL_HELPER_MSG_DEBUG_IP_PACKET, Bytes(36, 0)), 0);  // flags 0: off
    EXPECT_EQ(flag_enable_pkt_debug, 0);
    // By now the ARP and the IP filter have both been sent zero flags.
    EXPECT_EQ(pkt_log_info, 0);
}

int hook_calls;
// Adding 100 makes the result differ from the wrapper's default of 0 and shows that the ifindex
// arrived: 7 gives 107.
int hook_enable(uint32_t ifindex)
{
    hook_calls++;
    return int(ifindex) + 100;
}

TEST_F(HelperDebug, CounterHooksAndCallbackTables)
{
    EXPECT_EQ(dpl_if_enable_dbgCntrs(1), 0);  // no table yet
    EXPECT_EQ(dpl_debug_hw_cb_register(nullptr), -1);
    ASSERT_EQ(dpl_debug_init(), 0);
    ASSERT_EQ(dpl_debug_init(), 0);  // once
    // Value-initialised, so the hooks not assigned below are null and their wrappers return 0.
    dpl_debug_hw_callbacks hooks{};
    hooks.hw_if_enable_dbgCntrs = hook_enable;
    // This succeeds, yet the enable wrapper still returns 0 until a table with that hook is
    // registered.
    EXPECT_EQ(dpl_debug_hw_cb_set_and_register(), 0);
    EXPECT_EQ(dpl_if_enable_dbgCntrs(1), 0);
    ASSERT_EQ(dpl_debug_hw_cb_register(&hooks), 0);
    EXPECT_EQ(dpl_if_enable_dbgCntrs(7), 107);
    EXPECT_EQ(dpl_if_disable_dbgCntrs(7), 0);  // that hook is not set
    EXPECT_EQ(dpl_if_dbgCntrs_getPktErrs(7, nullptr), 0);
    EXPECT_EQ(dpl_if_dbgCntrs_getErrStats(7, nullptr), 0);
    EXPECT_EQ(dpl_debug_hw_cb_unregister(), 0);
    EXPECT_EQ(dpl_if_enable_dbgCntrs(7), 0);
    // Only the call with ifindex 7 made between registering and unregistering reached the hook.
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(dpl_debug_deinit(), 0);
    EXPECT_EQ(p_dpl_debug_table, nullptr);

    static const dpl_pkt_hw_callbacks hw{};
    static const dpl_pkt_os_callbacks os{};
    dpl_pkt_set_hw_callbacks(&hw);
    dpl_pkt_set_os_callbacks(&os);
    EXPECT_EQ(dpl_pkt_hw_cb, &hw);
    EXPECT_EQ(dpl_pkt_os_cb, &os);
    // The pointers are global and outlive the test, so they are reset here.
    dpl_pkt_set_hw_callbacks(nullptr);
    dpl_pkt_set_os_callbacks(nullptr);
}

// The helper files' load lines and their kernel-log priorities: each failure at error priority
// (an entry already standing at the path makes its creation fail), success at debug priority.
TEST_F(HelperDebug, LoadLinesAndTheirPriorities)
{
    const struct {
        const char *blocker;  // an entry made before the load, or NULL
        const char *line;
        int prio;
    } rows[] = {
        {nullptr, "Registered helper proc files successfully\n", KS_KLOG_DEBUG},
        {"dpl/helper", "FAILED to create helper proc dir dpl/helper\n", KS_KLOG_ERR},
        {"dpl/helper/debugMask", "FAILED to create pkt debug proc file debugMask\n", KS_KLOG_ERR},
        {"dpl/helper/stats", "FAILED to create pkt stats proc file stats\n", KS_KLOG_ERR},
    };
    for (const auto &r : rows) {
        // The fixture has already loaded the module, so it is unloaded first to let the blocker
        // take the path before the load under test.
        _dpl_module_deinit();
        if (r.blocker != nullptr) {
            ASSERT_NE(ks_proc_create(r.blocker, 0644, nullptr, nullptr, nullptr), nullptr);
        }
        // Cleared after the unload, so that the exact comparison below sees just the lines of this
        // load.
        ks_user_klog_clear();
        // The load succeeds even when a helper file or its folder cannot be created; the failure
        // shows only in the log.
        ASSERT_EQ(_dpl_module_init(), 0);
        EXPECT_STREQ(ks_user_klog(), r.line) << r.line;
        EXPECT_EQ(ks_user_klog_last_prio(), r.prio) << r.line;
        if (r.blocker != nullptr) {
            // Unload, remove the blocker, then load again, so that the next row and the fixture's
            // teardown both find a normally loaded module.
            _dpl_module_deinit();
            ks_proc_remove(r.blocker, nullptr);
            ASSERT_EQ(_dpl_module_init(), 0);
        }
    }
}

TEST_F(HelperDebug, KernelLogDumpSixteenBytesALine)
{
    // Eighteen bytes fill one line of 16 and leave two for a second. Values from 0xe0 to 0xf1 have
    // the top bit set, so a sign-extended print would show up as extra digits.
    uint8_t data[18];
    for (int i = 0; i < 18; i++) data[i] = uint8_t(0xe0 + i);
    ks_user_klog_clear();
    pkt_kernel_dump(data, sizeof(data));
    // The text has no newline of its own but the expected log has one after it, so dpl_print ends
    // the line. It also shows that the dump closed its last line.
    dpl_print("done");
    EXPECT_STREQ(ks_user_klog(),
                 "--------  \n"
                 " e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 ea eb ec ed ee ef\n"
                 " f0 f1\n"
                 "-------\n"
                 "done\n");
    EXPECT_EQ(ks_user_klog_last_prio(), KS_KLOG_DEFAULT);
}

}  // namespace
}  // namespace kmod
