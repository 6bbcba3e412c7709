// Test fixture for the kernel module on its user-space back end: loads the module, opens
// family-48 sockets, builds messages in host order and reads datagrams back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_msg.h"
#include "dpl_kmod/dpl_os.h"
#include "dpl_kmod/ks/ks_user.h"

namespace kmod {

using Bytes = std::vector<uint8_t>;

inline void put_h16(Bytes &b, uint16_t v)
{
    uint8_t x[2];
    std::memcpy(x, &v, 2);
    b.insert(b.end(), x, x + 2);
}
inline void put_h32(Bytes &b, uint32_t v)
{
    uint8_t x[4];
    std::memcpy(x, &v, 4);
    b.insert(b.end(), x, x + 4);
}
inline void put_be16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put_be32(Bytes &b, uint32_t v)
{
    put_be16(b, uint16_t(v >> 16));
    put_be16(b, uint16_t(v));
}
inline void put_name(Bytes &b, const std::string &name, size_t width)
{
    Bytes f(width, 0);
    std::memcpy(f.data(), name.data(), std::min(name.size(), width));
    b.insert(b.end(), f.begin(), f.end());
}
inline uint32_t get_h32(const Bytes &b, size_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline uint16_t get_h16(const Bytes &b, size_t off)
{
    uint16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}

// A whole message: 16-byte host-order header, then the body.
inline Bytes msg(uint16_t type, uint16_t flags, uint32_t seq, const Bytes &body = {},
                 uint32_t pid = 0)
{
    Bytes m;
    put_h32(m, uint32_t(16 + body.size()));
    put_h16(m, type);
    put_h16(m, flags);
    put_h32(m, seq);
    put_h32(m, pid);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// 9009 bodies: name char[33] + 3, u32 length, the frame; the full layout when the skip byte
// at 9256 is given.
inline Bytes pkt_rx(const std::string &name, const Bytes &frame, int skip = -1)
{
    Bytes b;
    put_name(b, name, 36);
    put_h32(b, uint32_t(frame.size()));
    b.insert(b.end(), frame.begin(), frame.end());
    if (skip >= 0) {
        b.resize(DPL_MSG_PKT_BUF, 0);
        b[DPL_MSG_PKT_SKIP_OFF] = uint8_t(skip);
    }
    return msg(DPL_HELPER_MSG_PKT_RX, 0, 1, b);
}

// Interface body: two names, big-endian ifindex, one byte, then TLVs.
inline Bytes if_body(const std::string &name, uint32_t ifindex, const Bytes &tlvs = {})
{
    Bytes b;
    put_name(b, name, 33);
    put_name(b, name + "-2", 33);
    put_be32(b, ifindex);
    b.push_back(0x5a);
    b.insert(b.end(), tlvs.begin(), tlvs.end());
    return b;
}
inline Bytes tlv(uint16_t type, const Bytes &value)
{
    Bytes t;
    put_be16(t, type);
    put_be16(t, uint16_t(4 + value.size()));
    t.insert(t.end(), value.begin(), value.end());
    return t;
}
inline Bytes be32v(uint32_t v)
{
    Bytes b;
    put_be32(b, v);
    return b;
}

inline Bytes addr_groups(uint32_t groups)
{
    Bytes a(16, 0);
    std::memcpy(a.data() + 8, &groups, 4);
    return a;
}

class Kmod : public ::testing::Test {
protected:
    void SetUp() override
    {
        ks_user_set_cap_net_admin(1);
        ks_user_fail_alloc_after(-1);
        ks_user_klog_clear();
        live_before_ = ks_user_live_allocations();
        ASSERT_EQ(_dpl_module_init(), 0);
    }
    void TearDown() override
    {
        for (ks_socket *s : socks_)
            if (s) ks_user_close(s);
        socks_.clear();
        _dpl_module_deinit();
        for (ks_netdev *d : others_) ks_user_dev_remove(d);
        others_.clear();
        // Everything the module allocated went back with its sockets and the unload.
        EXPECT_EQ(ks_user_live_allocations(), live_before_);
    }

    // 9003 from s (acknowledgement asked): the acknowledged error; other datagrams are read
    // and dropped.
    int32_t create(ks_socket *s, const std::string &name, uint32_t ifindex,
                   const Bytes &mac = {0x00, 0x01, 0x00, 0x06, 0x02, 0, 0, 0, 0, 9})
    {
        Bytes tlvs = mac.empty() ? Bytes{} : tlv(3, mac);
        send(s,
             msg(DPL_HELPER_MSG_IF_CREATE_NETDEV, HAL_NLM_F_ACK, 3, if_body(name, ifindex, tlvs)));
        int32_t err = 12345;
        for (const Bytes &d : drain(s))
            if (get_h16(d, 4) == HAL_NLMSG_ERROR) err = int32_t(get_h32(d, 16));
        return err;
    }
    // A kernel device the module did not create (tap0, lo, eth0), gone after the unload.
    ks_netdev *other_dev(const std::string &name, const uint8_t *mac = nullptr)
    {
        ks_netdev *d = ks_user_dev_add(name.c_str(), mac);
        others_.push_back(d);
        return d;
    }

    ks_socket *open_sock()
    {
        int err = 0;
        ks_socket *s = ks_user_socket(AF_DPL, &err);
        EXPECT_NE(s, nullptr) << err;
        socks_.push_back(s);
        return s;
    }
    void close_sock(ks_socket *s)
    {
        for (auto &x : socks_)
            if (x == s) x = nullptr;
        ks_user_close(s);
    }
    // The data-plane process: a socket bound with groups 1.
    ks_socket *open_peer()
    {
        ks_socket *s = open_sock();
        Bytes a = addr_groups(1);
        EXPECT_EQ(ks_user_bind(s, a.data(), int(a.size())), 0);
        return s;
    }
    long send(ks_socket *s, const Bytes &m) { return ks_user_sendmsg(s, m.data(), m.size()); }
    // Next datagram, or empty when the queue is empty.
    Bytes recv(ks_socket *s, size_t cap = 65536, int *flags = nullptr)
    {
        Bytes b(cap);
        long n = ks_user_recvmsg(s, b.data(), cap, 0, flags, nullptr, nullptr);
        if (n < 0) return {};
        b.resize(size_t(n));
        return b;
    }
    std::vector<Bytes> drain(ks_socket *s)
    {
        std::vector<Bytes> all;
        for (Bytes b = recv(s); !b.empty(); b = recv(s)) all.push_back(b);
        return all;
    }
    // Text of a 9025 datagram.
    static std::string log_text(const Bytes &d)
    {
        uint32_t n = get_h32(d, 16 + 12);
        return std::string(reinterpret_cast<const char *>(d.data() + 32), n);
    }
    // A record with a device, as the device table would register it.
    dpl_if *add_if(const std::string &name, uint32_t ifindex, ks_netdev *dev = nullptr,
                   uint32_t type = DPL_IF_TYPE_IP)
    {
        auto *r = static_cast<dpl_if *>(ks_zalloc(sizeof(dpl_if), KS_ALLOC_KERNEL));
        r->ifindex = ifindex;
        r->type = type;
        std::snprintf(r->name, sizeof(r->name), "%s", name.c_str());
        r->sub_type = dpl_helper_get_if_sub_type(r->name);
        r->dev = dev;
        ks_write_lock_bh(&dpl_helper_rwlock);
        int rc = dpl_helper_if_map_register(r);
        ks_write_unlock_bh(&dpl_helper_rwlock);
        if (rc < 0) {
            ks_free(r);
            return nullptr;
        }
        return r;
    }

    std::vector<ks_socket *> socks_;
    std::vector<ks_netdev *> others_;
    long live_before_ = 0;
};

}  // namespace kmod
