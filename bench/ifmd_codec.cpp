// Interface-daemon codecs at switch scale: message 328 for 4,094 VLANs (decode and visit,
// decode and name, and decode and apply: the VLAN interfaces created, then removed again by the
// library's part of 329), and the per-port bulk messages for 48 ports (325 per VLAN, 330, 95 per
// port), decoded directly and through the receive path. Each reports messages per second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "tests/support/ifmd_test_util.h"

namespace {

using ifmd_test::bytes;
using ifmd_test::cat;
using ifmd_test::put16;
using ifmd_test::put32;
using ifmd_test::tlv;

constexpr int kPorts = 48;
constexpr uint32_t kVlans = 4094;
constexpr uint32_t kPortIfindexBase = 1000;

// VLANs 1..4094 as 128 big-endian words.
bytes full_map()
{
    uint32_t words[128] = {};
    for (uint32_t v = 1; v <= kVlans; v++) words[v / 32] |= 1u << (v % 32);
    bytes b;
    for (uint32_t w : words) put32(b, w);
    return b;
}

bytes ports_list()
{
    bytes b;
    for (int p = 0; p < kPorts; p++) put32(b, kPortIfindexBase + static_cast<uint32_t>(p));
    return b;
}

bytes range_body()
{
    bytes b;
    put16(b, 1);
    return cat({b, tlv(0, {'1'}), tlv(1, full_map()), tlv(2, {'v', 'l', 'a', 'n'})});
}

// Message 325: VLAN 10 on every port.
bytes bulk_body()
{
    bytes b;
    put16(b, 10);
    return cat({b, tlv(0, ports_list())});
}

struct daemon {
    lib_globals *g;
    ifmd_client *client;
    daemon()
    {
        g = lib_globals_create("mcdbd");
        g->module_id = 46;
        client = ifmd_client_create(g);
        vr_get_or_create(g, 0);
        ifmd_client_service_set(client, 0);
    }
    ~daemon()
    {
        ifmd_client_free(client);
        lib_globals_finish(g);
    }
};

int decode(ifmd_parser_fn dec, uint16_t type, const bytes &body, ifmd_callback_fn handler,
           ifmd_conn *conn = nullptr)
{
    ifmd_msg_header h = {0, 0, type, static_cast<uint16_t>(body.size() + 16), 1};
    auto *cursor = const_cast<uint8_t *>(body.data());
    auto remaining = static_cast<uint16_t>(body.size());
    return dec(&cursor, &remaining, &h, conn, handler);
}

uint64_t sink;

// Visits every VLAN of the map.
int count_range(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *m = static_cast<ifmd_msg_bridge_vlan_range *>(msg);
    for (uint32_t v = 0; v < 4096; v++) sink += ifmd_vlan_map_test(m->vlan_map, v);
    return 0;
}

// What mcdbd's range handler does per VLAN before touching its model: the interface name.
int walk_range(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *m = static_cast<ifmd_msg_bridge_vlan_range *>(msg);
    char name[32];
    for (uint32_t v = 0; v < 4096; v++) {
        if (!ifmd_vlan_map_test(m->vlan_map, v)) continue;
        std::snprintf(name, sizeof name, "%s%s.%u", "vlan", m->bridge_name, v);
        sink += static_cast<uint8_t>(name[5]);
    }
    return 0;
}

lib_globals *apply_globals;

// Applies the range to the library's records: one VLAN interface per VLAN.
int create_range(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    auto *m = static_cast<ifmd_msg_bridge_vlan_range *>(msg);
    char name[40];
    for (uint32_t v = 0; v < 4096; v++) {
        if (!ifmd_vlan_map_test(m->vlan_map, v)) continue;
        std::snprintf(name, sizeof name, "%s%s.%u", m->prefix, m->bridge_name, v);
        name[15] = '\0';
        if_get_by_name(&apply_globals->ifm, name);
    }
    return 0;
}

// A handler of the list messages: visits and frees the list it owns.
template <class Rec, class Elem>
int take_list(Elem *Rec::*list, uint16_t Rec::*count, void *msg)
{
    auto *m = static_cast<Rec *>(msg);
    for (uint16_t i = 0; i < m->*count; i++) sink += (m->*list)[i];
    std::free(m->*list);
    return 0;
}

int bulk_handler(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    return take_list(&ifmd_msg_vlan_bulk_port::list, &ifmd_msg_vlan_bulk_port::count, msg);
}

int port_range_handler(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    return take_list(&ifmd_msg_vlan_port_range::list, &ifmd_msg_vlan_port_range::count, msg);
}

int port_vlans_handler(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    return take_list(&ifmd_msg_port_vlan_list::list, &ifmd_msg_port_vlan_list::count, msg);
}

void BM_VlanAddRange4094_Decode(benchmark::State &state)
{
    bytes body = range_body();
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(ifmd_decode_bridge_vlan_range, 328, body, count_range));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("messages/s; each visits its 4,094 VLANs");
}
BENCHMARK(BM_VlanAddRange4094_Decode);

void BM_VlanAddRange4094_DecodeAndName(benchmark::State &state)
{
    bytes body = range_body();
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(ifmd_decode_bridge_vlan_range, 328, body, walk_range));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("messages/s; each formats 4,094 VLAN interface names");
}
BENCHMARK(BM_VlanAddRange4094_DecodeAndName);

void BM_VlanRange4094_ApplyAndDelete(benchmark::State &state)
{
    daemon d;
    apply_globals = d.g;
    bytes body = range_body();
    ifmd_conn *conn = d.client->conn;
    for (auto _ : state) {
        decode(ifmd_decode_bridge_vlan_range, 328, body, create_range);
        // The library's part of 329: the same 4,094 interfaces looked up and deleted.
        decode(ifmd_decode_bridge_vlan_range, 329, body, nullptr, conn);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("messages/s; 328 creates 4,094 interfaces, 329 deletes them");
}
BENCHMARK(BM_VlanRange4094_ApplyAndDelete)->Unit(benchmark::kMillisecond);

void BM_VlanBulkPort48(benchmark::State &state)
{
    bytes body = bulk_body();
    for (auto _ : state) decode(ifmd_decode_vlan_bulk_port, 325, body, bulk_handler);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("messages/s; one VLAN on 48 ports");
}
BENCHMARK(BM_VlanBulkPort48);

void BM_VlanPortRange48(benchmark::State &state)
{
    bytes body = cat({tlv(0, full_map()), tlv(1, ports_list())});
    for (auto _ : state) decode(ifmd_decode_vlan_port_range, 330, body, port_range_handler);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("messages/s; 4,094 VLANs on 48 ports");
}
BENCHMARK(BM_VlanPortRange48);

void BM_PortVlanList48Ports(benchmark::State &state)
{
    // One message per port with as many VLAN values as a message holds (2,000).
    std::vector<bytes> bodies;
    for (int p = 0; p < kPorts; p++) {
        bytes vlans;
        for (uint16_t v = 1; v <= 2000; v++) put16(vlans, v);
        bytes b;
        put32(b, kPortIfindexBase + static_cast<uint32_t>(p));
        bodies.push_back(cat({b, tlv(0, vlans)}));
    }
    for (auto _ : state)
        for (const bytes &b : bodies) decode(ifmd_decode_port_vlan_list, 95, b, port_vlans_handler);
    state.SetItemsProcessed(state.iterations() * kPorts);
    state.SetLabel("messages/s; 2,000 VLANs per port message");
}
BENCHMARK(BM_PortVlanList48Ports);

// The same 325 messages through the socket, framing, VR check and dispatch: one per VLAN.
void BM_ReceivePath_VlanBulkPort48(benchmark::State &state)
{
    daemon d;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    ifmd_conn *conn = d.client->conn;
    conn->mc->fd = sv[0];
    conn->ready = 1;
    d.client->handlers[IFMD_MSG_VLAN_PORT_BULK_ADD] = bulk_handler;
    bytes frame = ifmd_test::frame(IFMD_MSG_VLAN_PORT_BULK_ADD, bulk_body());
    constexpr int kBatch = 64;  // fits the socket buffer
    bytes batch;
    for (int i = 0; i < kBatch; i++) batch.insert(batch.end(), frame.begin(), frame.end());
    for (auto _ : state) {
        if (write(sv[1], batch.data(), batch.size()) != static_cast<ssize_t>(batch.size())) break;
        for (int i = 0; i < kBatch; i++) ifmd_client_read(conn->mc, nullptr, sv[0]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel("messages/s through read, header, VR check, decode");
    close(sv[1]);
}
BENCHMARK(BM_ReceivePath_VlanBulkPort48);

}  // namespace

BENCHMARK_MAIN();
