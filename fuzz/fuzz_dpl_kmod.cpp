// Family-48 messages through the kernel module's dispatcher on the user-space back end: one
// input is one sendmsg from the peer, whose queue is drained afterwards.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_os.h"
#include "dpl_kmod/ks/ks_user.h"

namespace {

ks_socket *peer;

void setup_once()
{
    static bool done = false;
    if (done) return;
    done = true;
    _dpl_module_init();
    // Every level on, so every log text is formatted and posted too.
    dpl_enable_and_disable_log_process(1, DPL_MODULE_ALL, 0xff);
    // A record with a device and the management device, so lookups can succeed.
    static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    ks_netdev *dev = ks_user_dev_add("vlan0.1", mac);
    ks_user_dev_add("tap0", mac);
    auto *rec = static_cast<dpl_if *>(ks_zalloc(sizeof(dpl_if), KS_ALLOC_KERNEL));
    rec->ifindex = 1;
    rec->type = DPL_IF_TYPE_IP;
    std::snprintf(rec->name, sizeof(rec->name), "vlan0.1");
    rec->dev = dev;
    ks_write_lock_bh(&dpl_helper_rwlock);
    dpl_helper_if_map_register(rec);
    ks_write_unlock_bh(&dpl_helper_rwlock);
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
    ks_user_sendmsg(peer, data, size);
    uint8_t buf[16384];
    while (ks_user_recvmsg(peer, buf, sizeof(buf), 0, nullptr, nullptr, nullptr) > 0) {
    }
    return 0;
}
