// Family-48 messages through the kernel module's dispatcher on the user-space back end: one
// input is one sendmsg from the peer, whose queue is drained afterwards. The frame of a 9009
// also goes through the packet printers, received and transmitted, with every filter on.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_helper_debug.h"
#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_os.h"
#include "dpl_kmod/ks/ks_user.h"

namespace {

ks_socket *peer;

// 9003 for vlan0.1 (ifindex 10, a MAC): a device of the module, so lookups, the subnet checks,
// injection and the packet printers can run; made again after an input that cost the peer its
// devices. (tap0 and tap1 hold ifindex 1 and 2: a create asking for either is refused.)
void ensure_device()
{
    if (ks_user_dev_find("vlan0.1")) return;
    uint8_t m[16 + 71 + 14] = {};
    const uint32_t len = sizeof(m);
    const uint16_t type = 9003;
    std::memcpy(m, &len, 4);
    std::memcpy(m + 4, &type, 2);
    std::memcpy(m + 16, "vlan0.1", 7);
    m[16 + 69] = 10;  // ifindex 10, big-endian
    const uint8_t tlv3[14] = {0, 3, 0, 14, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1};
    std::memcpy(m + 16 + 71, tlv3, sizeof(tlv3));
    ks_user_sendmsg(peer, m, sizeof(m));
}

void setup_once()
{
    static bool done = false;
    if (done) return;
    done = true;
    _dpl_module_init();
    // Every level on, so every log text is formatted and posted too.
    dpl_enable_and_disable_log_process(1, DPL_MODULE_ALL, 0xff);
    // The management and capture devices exist in the kernel.
    static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    ks_user_dev_add("tap0", mac);
    ks_user_dev_add("tap1", mac);
    int err = 0;
    peer = ks_user_socket(AF_DPL, &err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    uint8_t addr[12] = {};
    const uint32_t groups = 1;
    std::memcpy(addr + 8, &groups, 4);
    ks_user_bind(peer, addr, sizeof(addr));  // again the peer, also after a malformed input
    ensure_device();
    // Every filter on with the detail bit; a 9022/9023 input then changes them itself.
    uint8_t on[76] = {0x11};
    dpl_msg_helper_debug_ip_packet_set_unset(on, 36);
    dpl_msg_helper_debug_ipv6_packet_set_unset(on, 76);
    dpl_msg_helper_debug_arp_packet_set_unset(on, 4);
    ks_user_sendmsg(peer, data, size);
    uint16_t type = 0;
    uint32_t flen = 0;
    if (size >= 56) {
        std::memcpy(&type, data + 4, 2);
        std::memcpy(&flen, data + 52, 4);
    }
    if (type == 9009 && flen <= size - 56) {
        // Copies of just the frame, so reads past it are caught.
        std::vector<uint8_t> frame(data + 56, data + 56 + flen);
        dpl_helper_debug_rx_pkt(dpl_helper_if_get_by_name("vlan0.1"), frame.data(), flen);
        ks_netdev *dev = ks_user_dev_find("vlan0.1");
        if (dev) {
            ks_buf *b = ks_user_buf_make(dev, frame.data(), flen);
            if (b) {
                dpl_helper_debug_tx_pkt(b);
                ks_buf_free(b);
            }
        }
    }
    uint8_t buf[16384];
    while (ks_user_recvmsg(peer, buf, sizeof(buf), 0, nullptr, nullptr, nullptr) > 0) {
    }
    return 0;
}
