// The DHCP server's commands: the pool, fixed-address, option and on/off commands with their
// checks, the pool, binding and status shows, and the CLI_MODE_DHCPD_POOL running-configuration
// writer.
#include "sysmd/provision/sysm_dhcpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/str_format.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_defer.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/pal_dhcpd_leases.h"
#include "sysmd/pal_proc.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_root.h"

namespace {

// Handler results: a refused command returns 1, and a command that changed nothing may still
// return 0.
constexpr int kOk = 0;
constexpr int kFail = 1;

void invalid(cli_context *ctx, const char *what)
{
    // The doubled percent sign prints as one, so "mask" gives "% Invalid mask value".
    cli_say(ctx, "%% Invalid %s value\n", what);
}

// On success out receives four bytes in network order, so it may be a uint32_t or a byte array.
// inet_pton() takes the full dotted form alone and leaves a NULL text to the test before it.
bool ipv4_parse(const char *text, void *out)
{
    return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

// Host names that reach dhcpd.conf: letters, digits, '.', '-', starting with a letter or digit.
bool hostname_ok(const char *s)
{
    // The length is tested before the first character, so an empty text is refused without looking
    // further. The cast to unsigned char is needed because isalnum() is undefined for negative
    // values.
    size_t n = std::strlen(s);
    if (n == 0 || n > SYSM_DHCPD_HOSTNAME_MAX || !std::isalnum(static_cast<unsigned char>(s[0])))
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// Pool and fixed-address names: letters, digits, '_', '.', '-'.
bool name_ok(const char *s)
{
    // An empty name is refused here, since the loop below would let it through.
    if (*s == '\0') return false;
    for (; *s != '\0'; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

// Two digits make one byte, so the count must be even: "0a1f" passes as two bytes and "0a1" is
// refused. An empty text is refused as well.
bool hex_string_check(const char *s)
{
    size_t n = std::strlen(s);
    if (n == 0 || n % 2 != 0) return false;
    for (size_t i = 0; i < n; i++)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Free callback for the route and DNS lists, whose entries are strdup() copies.
void text_free(void *p)
{
    free(p);
}

// The pool a CLI_MODE_DHCPD_POOL command works on: the context's, while it is still listed.
sysm_dhcpd_pool *current_pool(cli_context *ctx)
{
    // The context's pointer is compared with the listed pools before it is used, so a pool deleted
    // from another session gives nullptr rather than a stale record. Pool-mode handlers start with
    // this call and fail on nullptr.
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || ctx == nullptr || ctx->submode_obj == nullptr) return nullptr;
    for (list_node *n = server->pools->head; n != nullptr; n = n->next)
        if (n->data == ctx->submode_obj) return static_cast<sysm_dhcpd_pool *>(n->data);
    return nullptr;
}

// Addresses are stored in network order; comparing ranges with < needs them in host order.
uint32_t host_order(uint32_t net)
{
    return ntohl(net);
}

// First and last address of a pool's subnet, host order.
void subnet_range(const sysm_dhcpd_pool *p, uint32_t *lo, uint32_t *hi)
{
    uint32_t mask = 0;
    std::memcpy(&mask, p->mask, 4);
    *lo = host_order(p->network.addr);
    *hi = *lo | ~host_order(mask);
}

// ---- commands whose answer waits for dhcpd's configuration test ----

// A command's steps run in its handler until dhcpd's test has to run with the server on; then
// the answer is deferred and the test runs through the background runner, the steps going on
// from its completion. A context that cannot answer later runs every test in place. Texts are
// gathered and printed once, at the end (the line keeps the last print only).
struct dhcpd_cmd {
    // cmd_run() clears this when the handler's part is over, so a later step must print through
    // the deferred answer.
    cli_context *ctx = nullptr;  // the handler's context, while the handler runs
    cli_deferred answer{};
    // Tells cmd_finish() who delivers the result: cmd_run() while this is true, the deferred
    // answer afterwards.
    bool in_handler = true;
    // Set once, at the first restart that could be put off. From then on the restarts of this
    // command go to the background, and one hold is outstanding until cmd_finish().
    bool deferred = false;
    // Set when the answer cannot be deferred, and kept for the rest of the command, so its later
    // restarts block as well.
    bool in_place = false;
    bool finished = false;
    // Read by cmd_run() if the command ended inside the handler; a deferred command passes its
    // result to cli_deferred_finish() instead.
    int result = kOk;
    std::string text;
};
using cmd_ptr = std::shared_ptr<dhcpd_cmd>;  // held by the steps; the last one frees it

// The counterpart for commands run as steps: the text is gathered in the command, not printed,
// because the session's context may not be usable at that moment.
void invalid(const cmd_ptr &c, const char *what)
{
    str_appendf(c->text, "%% Invalid %s value\n", what);
}

// Ends the command with the handler result rc.
void cmd_finish(const cmd_ptr &c, int rc)
{
    // Call this once, as the last step of a command. The result is stored first, because inside
    // the handler cmd_run() picks it up after the body returns.
    c->finished = true;
    c->result = rc;
    if (c->in_handler) return;  // the handler prints and returns it
    // The session may have gone while the test ran. Then there is nobody to answer, and just the
    // hold is released.
    if (cli_context *ctx = cli_deferred_context(&c->answer)) {
        if (!c->text.empty()) cli_say(ctx, "%s", c->text.c_str());
        cli_deferred_finish(&c->answer, rc);
    }
    // Pairs with the hold taken in restart_step() when the answer was deferred. Left out, the hold
    // would stay in force after the command ended.
    sysm_dhcpd_restart_hold(false);
}

// sysm_dhcpd_restart(1) as a step; k gets its result.
void restart_step(const cmd_ptr &c, std::function<void(int rc)> k)
{
    // With the server off the step goes straight on with 0, which callers read as success, so
    // settings are stored without being tested.
    if (!sysm_dhcpd_enabled()) return k(0);  // no test runs
    // The choice between background and in-place is made at the first restart and kept, so a
    // second restart of the same command neither defers again nor takes a second hold.
    if (!c->deferred && !c->in_place) {
        // Deferring is possible just while the handler runs, as it needs the handler's context; 0
        // means the session agreed to wait.
        if (c->in_handler && cli_defer(c->ctx, &c->answer) == 0) {
            c->deferred = true;
            sysm_dhcpd_restart_hold(true);
        } else {
            c->in_place = true;
        }
    }
    // In place, k has run by the time this returns. In the background it can run much later, so k
    // must own what it uses and look pools up again before touching them.
    if (c->in_place) return k(sysm_dhcpd_restart(1));
    sysm_dhcpd_restart_submit(1, std::move(k));
}

// Runs a command's steps: the handler's result, 0 when the answer was deferred.
int cmd_run(cli_context *ctx, const std::function<void(const cmd_ptr &c)> &body)
{
    // The shared pointer is captured by the steps, so the command state outlives this function
    // when the answer is deferred.
    cmd_ptr c = std::make_shared<dhcpd_cmd>();
    c->ctx = ctx;
    body(c);
    // Cleared after the body and before returning, so a step that completes later answers through
    // the deferral and does not use the handler's context.
    c->in_handler = false;
    c->ctx = nullptr;
    // The 0 here just ends the handler; the real result and the gathered text follow from
    // cmd_finish().
    if (c->deferred) return 0;
    if (!c->text.empty()) cli_say(ctx, "%s", c->text.c_str());
    return c->result;
}

// The common tail: a restart, then success.
int restart_then_ok(cli_context *ctx)
{
    // The restart's result is dropped: callers have already stored their change and do not take it
    // back.
    return cmd_run(ctx,
                   [](const cmd_ptr &c) { restart_step(c, [c](int) { cmd_finish(c, kOk); }); });
}

// Whether p is still one of the server's pools.
bool pool_listed(const sysm_dhcpd_pool *p)
{
    // For steps that resume after a wait. It compares pointers without reading p, so it may be
    // called with the address of a pool deleted in the meantime.
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr) return false;
    for (list_node *n = server->pools->head; n != nullptr; n = n->next)
        if (n->data == p) return true;
    return false;
}

// ---- configure mode ----

int sysm_dhcpd_enable_cmd(cli_context *ctx, int, char **)
{
    // The other DHCP roles are checked before anything changes, so a refusal leaves the server as
    // it was.
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr) return kFail;
    if (sysm_hook.dhcp_relay_on()) {
        // The text goes through "%s" because its percent sign is single; as a format string, "%D"
        // would be read as a conversion.
        cli_say(ctx, "%s", "%DHCP server can not be enabled. Please disable DHCP relay first.\n");
        return kFail;
    }
    if (sysm_hook.dhcp_relay_no_l3_on()) {
        cli_say(ctx,
                "%% DHCP server can not be enabled. Please disable DHCP relay share-vlan "
                "first.\n");
        return kFail;
    }
    // Snooping state is read from the global record, not through a hook like the relay and client
    // checks around it.
    if (sysm_gp != nullptr && sysm_gp->dhcp_snoop_state != 0) {
        cli_say(ctx,
                "%% DHCP server can not be enabled. Please disable DHCP snooping binding "
                "first.\n");
        return kFail;
    }
    if (sysm_hook.dhcpc_configured()) {
        cli_say(ctx, "%% DHCP server can not be enabled. Please disable DHCP client first.\n");
        return kFail;
    }
    // This must come before the restart step, which skips the restart while the server is off.
    server->enabled = 1;
    return cmd_run(ctx, [](const cmd_ptr &c) {
        restart_step(c, [c](int) {  // its result is not reported
            // The hardware is switched on after the restart has finished, and the interface daemon
            // is told after that. A nonzero result from the hardware call is a failure, and it is
            // logged.
            if (hal_dhcp_server_hw_set(1) != 0) {
                sysm_dhcpd_stop(false);
                sysm_dhcpd_log(4, "Error run dhcpd-server in hw");
            }
            sysm_ifmd_send_dhcp_server_enable(1);
            cmd_finish(c, kOk);
        });
    });
}

int sysm_dhcpd_disable_cmd(cli_context *, int, char **)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr) return kFail;
    // Clearing the switch first makes restart steps that begin later skip their test.
    server->enabled = 0;
    // A hardware failure is logged and the disable goes on, so the daemon is still stopped and the
    // interface daemon still told.
    if (hal_dhcp_server_hw_set(0) != 0) sysm_dhcpd_log(4, "Error stop dhcpd-server in HW");
    sysm_dhcpd_stop(true);
    sysm_ifmd_send_dhcp_server_enable(0);
    return kOk;
}

// Enters pool mode, creating the pool on first use. A name already listed opens the existing pool
// with its settings unchanged. No restart runs here; it comes with the pool-mode commands.
int sysm_dhcpd_pool_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || argc < 1) return kFail;
    if (!name_ok(argv[0])) {
        invalid(ctx, "Pool name");
        return kFail;
    }
    sysm_dhcpd_pool *pool = nullptr;
    for (list_node *n = server->pools->head; n != nullptr && pool == nullptr; n = n->next) {
        auto *p = static_cast<sysm_dhcpd_pool *>(n->data);
        if (std::strcmp(p->name, argv[0]) == 0) pool = p;
    }
    if (pool == nullptr) {
        // Value initialisation leaves network.family 0 and the lease times 0, which the rest of
        // the module reads as "not set".
        pool = new (std::nothrow) sysm_dhcpd_pool{};
        if (pool == nullptr) {
            cli_say(ctx, "Error pool create\n");
            return kFail;
        }
        pool->name = strdup(argv[0]);
        // The lists own their strings: the callback frees them when the pool is freed.
        pool->routes = list_new_with_callbacks(nullptr, text_free);
        pool->dns = list_new_with_callbacks(nullptr, text_free);
        list_append(server->pools, pool);
    }
    // current_pool() later finds the pool by this pointer, so it must be the listed record itself.
    ctx->submode_obj = pool;
    ctx->mode = CLI_MODE_DHCPD_POOL;
    return kOk;
}

int sysm_dhcpd_pool_delete_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || argc < 1) return kFail;
    for (list_node *n = server->pools->head; n != nullptr;) {
        // The next node is taken first, because the current one may be removed below.
        list_node *next = n->next;
        auto *p = static_cast<sysm_dhcpd_pool *>(n->data);
        if (std::strcmp(p->name, argv[0]) == 0) {
            // The pool is unlinked, then forgotten by the sessions, then freed. Freed earlier, it
            // would leave the list or a session pointing at released memory.
            list_remove_node(server->pools, n);
            cfgm_confses_obj_deleted(sysm_lib_globals(), p);  // sessions in its mode forget it
            sysm_dhcpd_pool_free(p);
        }
        n = next;
    }
    // The restart is requested even when no pool had that name.
    return restart_then_ok(ctx);
}

// Parses XXXX.XXXX.XXXX (at most two points, exactly 12 digits).
bool mac_parse(const char *s, uint8_t mac[6])
{
    size_t digits = 0, points = 0;
    for (const char *c = s; *c != '\0'; c++) {
        if (std::isxdigit(static_cast<unsigned char>(*c)))
            digits++;
        else if (*c == '.')
            points++;
        else
            return false;
    }
    // Twelve digits in fourteen characters leave two points, and these must be at positions 4 and
    // 9: "0011.2233.4455" passes, "00.112233.4455" does not. The length is tested before s[4] and
    // s[9], so a short text is not read past its end.
    if (digits != 12 || points > 2 || std::strlen(s) != 14 || s[4] != '.' || s[9] != '.')
        return false;
    // The three groups are joined without points, "0011.2233.4455" becoming "001122334455", since
    // the converter wants plain digits. The thirteenth byte holds the terminator.
    char hex[13];
    std::memcpy(hex, s, 4);
    std::memcpy(hex + 4, s + 5, 4);
    std::memcpy(hex + 8, s + 10, 4);
    hex[12] = '\0';
    return hex_string_to_bytes(hex, mac) == 6;
}

// The server record must exist, as it is not tested here. Removing by address is also how a failed
// add is undone.
void hosts_remove_addr(const uint8_t addr[4])
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    for (list_node *n = server->hosts->head; n != nullptr;) {
        list_node *next = n->next;
        auto *h = static_cast<sysm_dhcpd_host *>(n->data);
        // The entry is unlinked before it is freed, and the next node was saved above, so the walk
        // can continue.
        if (std::memcmp(h->addr, addr, 4) == 0) {
            list_remove_node(server->hosts, n);
            sysm_dhcpd_host_free(h);
        }
        n = next;
    }
}

// The arguments are name, MAC and address, in that order. Everything is parsed before the list is
// touched, so bad input leaves no partial entry.
int sysm_dhcpd_host_add_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || argc < 3) return kFail;
    uint8_t mac[6], addr[4];
    if (!mac_parse(argv[1], mac)) {
        cli_say(ctx, "Error: hardware-address dont valid\n");
        return kFail;
    }
    if (!ipv4_parse(argv[2], addr)) {
        invalid(ctx, "Ip address");
        return kFail;
    }
    if (!name_ok(argv[0])) {
        invalid(ctx, "Name");
        return kFail;
    }
    // An entry sharing its address, name or MAC with a listed one leaves the list as it is and
    // returns success. Addresses therefore stay unique among added entries, and the undo below,
    // which removes by address, takes out just the new one.
    for (list_node *n = server->hosts->head; n != nullptr; n = n->next) {
        auto *h = static_cast<sysm_dhcpd_host *>(n->data);
        if (std::memcmp(h->addr, addr, 4) == 0 || std::strcmp(h->name, argv[0]) == 0 ||
            std::memcmp(h->mac, mac, 6) == 0)
            return kOk;
    }
    auto *h = new sysm_dhcpd_host{};
    h->name = strdup(argv[0]);
    std::memcpy(h->mac, mac, 6);
    std::memcpy(h->addr, addr, 4);
    list_append(server->hosts, h);
    // The address is copied into the steps, which may run after this function's locals are gone.
    std::array<uint8_t, 4> a;
    std::memcpy(a.data(), addr, 4);
    return cmd_run(ctx, [a](const cmd_ptr &c) {
        restart_step(c, [c, a](int rc) {
            // Just -1 counts as a refusal of the new configuration. With the server off the step
            // delivers 0 and the entry stays.
            if (rc != -1) return cmd_finish(c, kOk);
            hosts_remove_addr(a.data());
            // A second restart runs after the entry was removed, so dhcpd is brought back to the
            // list without it before the error is reported.
            restart_step(c, [c](int) {
                str_appendf(c->text, "Error add hardware-address\n");
                cmd_finish(c, kFail);
            });
        });
    });
}

int sysm_dhcpd_host_delete_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || argc < 1) return kFail;
    uint8_t addr[4];
    if (!ipv4_parse(argv[0], addr)) {
        invalid(ctx, "Ip address");
        return kFail;
    }
    // An address with no entry is not an error: nothing is removed and the restart still runs.
    hosts_remove_addr(addr);
    return restart_then_ok(ctx);
}

int sysm_dhcpd_binding_clear_cmd(cli_context *ctx, int, char **)
{
    // If the lease file call returns false there is no restart, and the command still succeeds.
    if (!sysm_dhcpd_leases_clear()) return kOk;
    return restart_then_ok(ctx);
}

// ---- pool mode ----

int sysm_dhcpd_network_cmd(cli_context *ctx, int argc, char **argv)
{
    // The pool is looked up before any step starts; later steps check again with pool_listed(),
    // since it may be deleted while a test runs.
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr || argc < 3) return kFail;
    // The body runs inside the handler, so it may read argv. The steps it leaves behind capture
    // copies and the command state, not argv.
    return cmd_run(ctx, [p, argc, argv](const cmd_ptr &c) {
        // Keep what the pool had, to restore it on every refusal.
        prefix_ipv4 old_net = p->network, old_first = p->first, old_last = p->last;
        std::array<uint8_t, 4> old_mask;
        std::memcpy(old_mask.data(), p->mask, 4);
        // Puts the saved values back and ends the command with failure. Before the assignment
        // further down this writes back what is already there; after a failed test it undoes the
        // new network. With restart true, another restart runs before the answer.
        auto refuse = [c, p, old_net, old_first, old_last, old_mask](bool restart) {
            // During a background test another session may delete the pool. Then there is nothing
            // to restore, and writing would touch freed memory.
            if (pool_listed(p)) {
                p->network = old_net;
                p->first = old_first;
                p->last = old_last;
                std::memcpy(p->mask, old_mask.data(), 4);
            }
            if (!restart) return cmd_finish(c, kFail);
            restart_step(c, [c](int) { cmd_finish(c, kFail); });
        };

        const char *first_text, *last_text;
        uint32_t net = 0, mask = 0;
        // Four arguments are address, mask, start and end; three are prefix, start and end. Both
        // forms leave net and mask in network order for the common checks.
        if (argc >= 4) {
            if (!ipv4_parse(argv[0], &net)) {
                invalid(c, "Ip address");
                return refuse(false);
            }
            if (!ipv4_parse(argv[1], &mask)) {
                invalid(c, "mask");
                return refuse(false);
            }
            uint32_t inv = ~ntohl(mask);
            if ((inv & (inv + 1)) != 0) {
                str_appendf(c->text, "Inconsistent address and mask\n");
                return refuse(true);
            }
            first_text = argv[2];
            last_text = argv[3];
        } else {
            prefix_ipv4 pfx{};
            // A bare address is refused here: without the slash there is no prefix length to make
            // the mask from.
            if (std::strchr(argv[0], '/') == nullptr || !prefix_ipv4_parse(argv[0], &pfx)) {
                invalid(c, "IPv4 address");
                return refuse(false);
            }
            net = pfx.addr;
            prefix_masklen_to_ipv4_mask(pfx.prefixlen, &mask);
            first_text = argv[1];
            last_text = argv[2];
        }
        if ((net & ~mask) != 0) {
            str_appendf(c->text, "Bad subnet number/mask combination\n");
            return refuse(true);
        }
        uint32_t lo = ntohl(net), hi = lo | ~ntohl(mask);
        for (list_node *n = sysm_dhcpd_get()->pools->head; n != nullptr; n = n->next) {
            auto *o = static_cast<sysm_dhcpd_pool *>(n->data);
            // A pool without a network has no range: as network 0 with mask 0 it would span
            // every address and refuse every other pool's network.
            if (o == p || o->network.family == 0 || std::strcmp(o->name, p->name) == 0) continue;
            uint32_t olo, ohi;
            subnet_range(o, &olo, &ohi);
            if (lo <= ohi && olo <= hi) {
                str_appendf(c->text, "Pool addresses overlap with \"%s\" pool addresses\n",
                            o->name);
                return refuse(true);
            }
        }
        uint32_t first = 0, last = 0;
        if (!ipv4_parse(first_text, &first) || !ipv4_parse(last_text, &last)) {
            invalid(c, "IPv4 address");
            return refuse(true);
        }
        uint32_t f = ntohl(first), l = ntohl(last);
        // Equal start and end are accepted and make a range of one address.
        if (l < f) {
            str_appendf(c->text, "Start address must be less than the end\n");
            return refuse(true);
        }
        // The start and end may lie on the borders of the subnet, since lo and hi themselves pass.
        if (f < lo || l > hi) {
            str_appendf(c->text, "Range not correct for current ip and netmask\n");
            return refuse(true);
        }
        // The pool is changed just here, after the last check, and the fields are set together so
        // that the test sees a consistent network, mask and range.
        p->network = {AF_PREFIX_INET, prefix_ipv4_mask_to_masklen(mask), net};
        std::memcpy(p->mask, &mask, 4);
        p->first = {AF_PREFIX_INET, 32, first};
        p->last = {AF_PREFIX_INET, 32, last};
        restart_step(c, [c, refuse](int rc) {
            // With the server off the step delivers 0, so the network is kept untested.
            if (rc != -1) return cmd_finish(c, kOk);
            str_appendf(c->text, "Error add network-address\n");
            // Restores the former network and restarts once more, so that dhcpd runs with the
            // settings the pool shows.
            refuse(true);
        });
    });
}

int sysm_dhcpd_network_unset_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr) return kFail;
    // A zeroed network has family 0, the mark for "not set". The overlap check, the show and the
    // configuration writer then skip it; routes, DNS servers and options stay in the pool.
    p->network = {};
    p->first = {};
    p->last = {};
    std::memset(p->mask, 0, 4);
    return restart_then_ok(ctx);
}

// The text must not be an entry of this list itself, because entries are freed while the loop
// still compares against it.
void texts_remove(list *l, const char *text)
{
    for (list_node *n = l->head; n != nullptr;) {
        list_node *next = n->next;
        if (std::strcmp(static_cast<const char *>(n->data), text) == 0) {
            // The string is released by hand beside the removal of its node.
            free(n->data);
            list_remove_node(l, n);
        }
        n = next;
    }
}

// Shared by the default-route and dns-server commands; route picks the list and the error text.
// Values are stored as the text the operator typed, after it passed as an address or a host name.
int text_add(cli_context *ctx, int argc, char **argv, bool route)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr || argc < 1) return kFail;
    uint32_t a;
    if (!ipv4_parse(argv[0], &a) && !hostname_ok(argv[0])) {
        invalid(ctx, "Hostname");
        return kFail;
    }
    list *l = route ? p->routes : p->dns;
    // A repeated entry is accepted without being added and without a restart, so a text appears
    // once in the list. That lets the undo below remove by text.
    for (list_node *n = l->head; n != nullptr; n = n->next)
        if (std::strcmp(static_cast<const char *>(n->data), argv[0]) == 0) return kOk;
    char *copy = strdup(argv[0]);
    if (copy == nullptr) {
        cli_say(ctx, route ? "Error add default-route\n" : "Error add DNS server\n");
        return kFail;
    }
    list_append(l, copy);
    // Without a network the entry is just stored; the restart comes when network-address is set.
    if (p->network.family == 0) return kOk;
    // The steps need their own copy of the word, as argv belongs to the handler's call.
    std::string word = argv[0];
    return cmd_run(ctx, [p, l, word](const cmd_ptr &c) {
        restart_step(c, [c, p, l, word](int rc) {
            if (rc != -1) return cmd_finish(c, kOk);
            // The list belongs to the pool, so the pool must be found alive before l is touched.
            if (pool_listed(p)) texts_remove(l, word.c_str());
            restart_step(c, [c](int) { cmd_finish(c, kOk); });
        });
    });
}

int text_unset(cli_context *ctx, int argc, char **argv, bool route)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr || argc < 1) return kFail;
    // Removing a text that is not in the list changes nothing and is not an error.
    texts_remove(route ? p->routes : p->dns, argv[0]);
    if (p->network.family == 0) return kOk;
    return restart_then_ok(ctx);
}

int sysm_dhcpd_route_cmd(cli_context *ctx, int argc, char **argv)
{
    return text_add(ctx, argc, argv, true);
}
int sysm_dhcpd_route_unset_cmd(cli_context *ctx, int argc, char **argv)
{
    return text_unset(ctx, argc, argv, true);
}
int sysm_dhcpd_dns_cmd(cli_context *ctx, int argc, char **argv)
{
    return text_add(ctx, argc, argv, false);
}
int sysm_dhcpd_dns_unset_cmd(cli_context *ctx, int argc, char **argv)
{
    return text_unset(ctx, argc, argv, false);
}

// Handles four commands: max picks the field, and the "no" forms pass argc 0, which leaves v at 0,
// the mark for "not set". For that reason a typed 0 is refused.
int lease_set(cli_context *ctx, int argc, char **argv, bool max)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr) return kFail;
    uint32_t v = 0;
    if (argc >= 1) {
        char *end = nullptr;
        unsigned long long n = std::strtoull(argv[0], &end, 10);
        // strtoull() accepts a minus sign and wraps the value, so "-18446744073709551615" would
        // come out as 1 without the sign test. Trailing characters stop the parse early, leaving
        // *end set; a value too large for the type returns its maximum and fails the upper limit.
        if (argv[0][0] == '-' || *end != '\0' || n < 1 || n > 4294967295ull) {
            invalid(ctx, max ? "Max-lease-time" : "Default-lease-time");
            return kFail;
        }
        v = uint32_t(n);
    }
    (max ? p->lease_max : p->lease_default) = v;
    return restart_then_ok(ctx);
}

int sysm_dhcpd_lease_default_cmd(cli_context *ctx, int argc, char **argv)
{
    return lease_set(ctx, argc, argv, false);
}
int sysm_dhcpd_lease_default_unset_cmd(cli_context *ctx, int, char **)
{
    return lease_set(ctx, 0, nullptr, false);
}
int sysm_dhcpd_lease_max_cmd(cli_context *ctx, int argc, char **argv)
{
    return lease_set(ctx, argc, argv, true);
}
int sysm_dhcpd_lease_max_unset_cmd(cli_context *ctx, int, char **)
{
    return lease_set(ctx, 0, nullptr, true);
}

int sysm_dhcpd_option121_cmd(cli_context *ctx, int argc, char **argv)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr || argc < 1) return kFail;
    // The value is taken as the last argument, so it does not matter whether the "hex" keyword is
    // passed to the handler.
    const char *w = argv[argc - 1];
    size_t n = std::strlen(w);
    // Between 10 and 18 hexadecimal digits in an even number, so 5 to 9 bytes. The upper limit
    // matches the field: 18 digits and the terminator fill the 19 bytes of opt121.
    if (!hex_string_check(w) || n < 10 || n > 18) {
        cli_say(ctx, "Error: option-121 dont valid\n");
        return kFail;
    }
    // The extra byte copies the terminator, which the show and the writer rely on.
    std::memcpy(p->opt121, w, n + 1);
    return restart_then_ok(ctx);
}

int sysm_dhcpd_option121_unset_cmd(cli_context *ctx, int, char **)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr) return kFail;
    // An empty text means the option is not set, and both the show and the writer skip it.
    p->opt121[0] = '\0';
    return restart_then_ok(ctx);
}

// The form keyword and its value among the arguments ("ascii", "hex" or "ip", then the rest).
int option_parse(cli_context *ctx, int argc, char **argv, uint32_t *form, uint8_t *data,
                 uint8_t *length)
{
    // The handler may get words before the form keyword, so the first argument equal to one of the
    // three is searched for. No keyword, or one with nothing after it, gives -1 without a text.
    int k = 0;
    while (k < argc && std::strcmp(argv[k], "ascii") != 0 && std::strcmp(argv[k], "hex") != 0 &&
           std::strcmp(argv[k], "ip") != 0)
        k++;
    if (k + 1 >= argc) return -1;
    // A value split into several arguments is joined again with single spaces, so the quoted
    // string and the address list are each handled as one text.
    std::string value = argv[k + 1];
    for (int i = k + 2; i < argc; i++) value += std::string(" ") + argv[i];
    if (argv[k][0] == 'a') {
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // The size test comes first, because a lone quote would otherwise count as both the
        // opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            cli_say(ctx, "%% Please enclose the string in quotes (example \"option text\")\n");
            return -1;
        }
        // The quotes are dropped: "abc" with its quotes has 5 characters, and substr(1, 3) leaves
        // abc.
        std::string text = value.substr(1, value.size() - 2);
        // At most 255 bytes, so the size fits the one-byte length and the caller's buffer.
        if (text.empty() || text.size() > SYSM_DHCPD_OPTION_MAX) {
            cli_say(ctx, "%% The string is too long\n");
            return -1;
        }
        // The configuration writer puts the text between quotation marks again, so one inside
        // would end the string early when the line is read back.
        if (text.find('"') != std::string::npos) {
            cli_say(ctx, "%% Invalid string: quotation mark in option is disallowed\n");
            return -1;
        }
        if (text.find('\'') != std::string::npos) {
            cli_say(ctx, "%% Invalid string: apostrophe in option is disallowed\n");
            return -1;
        }
        if (text.find('\\') != std::string::npos) {
            cli_say(ctx, "%% Invalid string: backslash in option is disallowed\n");
            return -1;
        }
        // The shared check, and no byte above ASCII: dhcpd reads a quoted string byte by byte as
        // signed characters, so 0xff ends its file.
        if (!text_is_clean(text) ||
            std::any_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x7e; })) {
            cli_say(ctx, "%% Invalid string: non-printable character in option is disallowed\n");
            return -1;
        }
        *form = SYSM_DHCPD_OPT_ASCII;
        // The bytes are copied without a terminator; the length alone tells where they end.
        std::memcpy(data, text.data(), text.size());
        *length = uint8_t(text.size());
        return 0;
    }
    if (argv[k][0] == 'h') {
        // At most 255 characters pass, and an even count is required next, so the longest value is
        // 254 digits or 127 bytes.
        if (value.size() >= 256) {
            cli_say(ctx, "%% The argument is too long");
            return -1;
        }
        if (!hex_string_check(value.c_str())) {
            cli_say(ctx, "%% Invalid hexadecimal string\n");
            return -1;
        }
        // The text is already known to be valid hexadecimal, and a result of 0 or less is still
        // treated as failure before the length is narrowed to one byte.
        int n = hex_string_to_bytes(value.c_str(), data);
        if (n <= 0) return -1;
        *form = SYSM_DHCPD_OPT_HEX;
        *length = uint8_t(n);
        return 0;
    }
    // ip: addresses separated by spaces; the length byte holds at most 63 of them.
    size_t count = 0;
    // Addresses are collected here first, so the caller's buffer is written just after the whole
    // line proved valid. 63 of them take 252 of the 256 bytes.
    uint8_t buf[256];
    const char *s = value.c_str();
    bool bad = false;
    while (*s != '\0' && !bad) {
        while (*s == ' ') s++;
        // Reached after trailing spaces: the line has ended and there is no further word.
        if (*s == '\0') break;
        const char *e = s;
        while (*e != '\0' && *e != ' ') e++;
        std::string word(s, size_t(e - s));
        // The count is tested before the parse, because the parse writes at buf + 4 * count. The
        // last permitted address starts at 4 * 62 = 248, and a 64th is refused before anything is
        // written.
        if (count >= 63 || !ipv4_parse(word.c_str(), buf + 4 * count))
            bad = true;
        else
            count++;
        s = e;
    }
    // A line with no address at all is refused together with a malformed one.
    if (bad || count == 0) {
        cli_say(ctx, "%% Invalid ip-address line\n");
        return -1;
    }
    *form = SYSM_DHCPD_OPT_IP;
    // Four bytes an address in network order, so two addresses give a length of 8; addr_text()
    // reads them back in that form.
    std::memcpy(data, buf, 4 * count);
    *length = uint8_t(4 * count);
    return 0;
}

// Shared by options 43 and 60; o43 picks the fields.
int option_set(cli_context *ctx, int argc, char **argv, bool o43)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr) return kFail;
    uint32_t form = 0;
    // Parsing goes into locals, so a refused value leaves the pool's present option untouched. 256
    // bytes cover the longest form, the 255-byte string.
    uint8_t data[256];
    uint8_t length = 0;
    if (option_parse(ctx, argc, argv, &form, data, &length) != 0) return kFail;
    (o43 ? p->opt43_form : p->opt60_form) = form;
    (o43 ? p->opt43 : p->opt60).assign(data, data + length);
    return restart_then_ok(ctx);
}

int option_unset(cli_context *ctx, bool o43)
{
    sysm_dhcpd_pool *p = current_pool(ctx);
    if (p == nullptr) return kFail;
    // Swapping with an empty vector releases the buffer, which clear() would keep. The form field
    // is left alone, as it has no meaning while the bytes are empty.
    std::vector<uint8_t>().swap(o43 ? p->opt43 : p->opt60);
    return restart_then_ok(ctx);
}

int sysm_dhcpd_option43_cmd(cli_context *ctx, int argc, char **argv)
{
    return option_set(ctx, argc, argv, true);
}
int sysm_dhcpd_option43_unset_cmd(cli_context *ctx, int, char **)
{
    return option_unset(ctx, true);
}
int sysm_dhcpd_option60_cmd(cli_context *ctx, int argc, char **argv)
{
    return option_set(ctx, argc, argv, false);
}
int sysm_dhcpd_option60_unset_cmd(cli_context *ctx, int, char **)
{
    return option_unset(ctx, false);
}

// ---- shows ----

std::string addr_text(const void *a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, buf, sizeof buf);
    return buf;
}

const char kDashes[] = "-----------------------------------------------------------\n";

int sysm_dhcpd_show_pools(cli_context *ctx, int, char **)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr) return kOk;
    cli_say(ctx, "%s", kDashes);
    cli_say(ctx, "%-40s\n", "DHCPD pools");
    cli_say(ctx, "%s", kDashes);
    // current_pool() serves here as a test of the session's mode: the count line is left out when
    // the session stands in a listed pool.
    if (current_pool(ctx) == nullptr) cli_say(ctx, "Count:%d \n", int(server->pools->count));
    for (list_node *n = server->pools->head; n != nullptr; n = n->next) {
        auto *p = static_cast<sysm_dhcpd_pool *>(n->data);
        cli_say(ctx, "Name: %-40s\n", p->name);
        // Family 0 means no network was set, so the subnet and range lines are left out.
        if (p->network.family != 0) {
            cli_say(ctx, "Subnet: %s Mask: %s\n", addr_text(&p->network.addr).c_str(),
                    addr_text(p->mask).c_str());
            cli_say(ctx, "First: %s Last: %s\n", addr_text(&p->first.addr).c_str(),
                    addr_text(&p->last.addr).c_str());
        }
        if (p->lease_default != 0) cli_say(ctx, "default-lease-time %d\n", int(p->lease_default));
        if (p->lease_max != 0) cli_say(ctx, "max-lease-time     %d\n", int(p->lease_max));
        // The two lists share one loop; an empty list prints neither its title nor a line.
        for (auto [title, l] :
             {std::pair{"Default routes:\n", p->routes}, std::pair{"DNS-servers:\n", p->dns}}) {
            if (l->count == 0) continue;
            cli_say(ctx, "%s", title);
            for (list_node *t = l->head; t != nullptr; t = t->next)
                cli_say(ctx, " %s", static_cast<const char *>(t->data));
            cli_say(ctx, "\n");
        }
        if (p->opt121[0] != '\0') cli_say(ctx, "option-121 %s\n", p->opt121);
        cli_say(ctx, "%s", kDashes);
    }
    if (server->hosts->count != 0) {
        cli_say(ctx, "Fixed address:\n");
        for (list_node *n = server->hosts->head; n != nullptr; n = n->next) {
            auto *h = static_cast<sysm_dhcpd_host *>(n->data);
            // The MAC is printed in the XXXX.XXXX.XXXX form that mac_parse() accepts, so it can be
            // copied into a command.
            cli_say(ctx, "%s %02X%02X.%02X%02X.%02X%02X %s\n", h->name, h->mac[0], h->mac[1],
                    h->mac[2], h->mac[3], h->mac[4], h->mac[5], addr_text(h->addr).c_str());
        }
        cli_say(ctx, "\n");
    }
    return kOk;
}

int sysm_dhcpd_show_binding(cli_context *ctx, int, char **)
{
    return sysm_dhcpd_leases_show(ctx);
}

// The two lines can differ. The first is the configured switch, read as disabled when there is no
// record; the second asks whether a dhcpd process is there now.
int sysm_dhcpd_show_status(cli_context *ctx, int, char **)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    cli_say(ctx, "Config: %s", server != nullptr && server->enabled ? "Enabled\n" : "Disabled\n");
    cli_say(ctx, "Status: %s", pal_proc_running("dhcpd") ? "Running\n" : "Not running\n");
    return kOk;
}

// ---- commands ----

#define NEG "Negate a command or set its defaults"
CLI_HELP_ARRAY(kEnableHelp, "Configure ip parameters", "Configure dhcp-server",
               "Enable dhcp-server");
CLI_HELP_ARRAY(kDisableHelp, NEG, "Configure ip parameters", "Configure dhcp-server",
               "Disable dhcp-server");
CLI_HELP_ARRAY(kPoolHelp, "Configure ip parameters", "Configure dhcp services", "Configure pool",
               "Name pool");
CLI_HELP_ARRAY(kNoPoolHelp, NEG, "Configure ip parameters", "Configure dhcp-server",
               "Configure pool", "Name pool");
CLI_HELP_ARRAY(kHostHelp, "Configure ip parameters", "Configure dhcp-server",
               "Configure hardware address", "Name hardware",
               "MAC address in format XXXX.XXXX.XXXX", "IP address in format i.i.i.i");
CLI_HELP_ARRAY(kNoHostHelp, NEG, "Configure ip parameters", "Configure dhcp-server",
               "Configure hardware address", "IP address in format i.i.i.i");
CLI_HELP_ARRAY(kClearHelp, "Clear", "Configure ip parameters", "Configure dhcp-server",
               "DHCP server binding table (leases file)");
// Alternatives have their own texts in the order of the syntax: the address and mask of the first
// form, the prefix of the second, then the range start and end that both share.
CLI_HELP_ARRAY(kNetworkHelp, "Set subnet and mask", "Network IP address in format i.i.i.i",
               "IP network mask in format m.m.m.m", "Network IP address (e.g. 10.0.0.1/8)",
               "Range start IP address in format i.i.i.i",
               "Range end IP address in format i.i.i.i");
CLI_HELP_ARRAY(kNoNetworkHelp, NEG, "Unset subnet and mask");
CLI_HELP_ARRAY(kRouteHelp, "Default Routers", "IP address in format i.i.i.i", "Hostname");
CLI_HELP_ARRAY(kNoRouteHelp, NEG, "Default Routers", "IP address in format i.i.i.i", "Hostname");
CLI_HELP_ARRAY(kDnsHelp, "DNS server", "IP address in format i.i.i.i", "Hostname");
CLI_HELP_ARRAY(kNoDnsHelp, NEG, "DNS server", "IP address in format i.i.i.i", "Hostname");
CLI_HELP_ARRAY(kLeaseDefaultHelp, "Set default-lease-time", "default-lease-time");
CLI_HELP_ARRAY(kNoLeaseDefaultHelp, NEG, "Unset default-lease-time");
CLI_HELP_ARRAY(kLeaseMaxHelp, "Set max-lease-time", "max-lease-time");
CLI_HELP_ARRAY(kNoLeaseMaxHelp, NEG, "Unset max-lease-time");
CLI_HELP_ARRAY(kOpt121Help, "Configure option 121", "hex", "option in format HHHHHHHHHHHHHHHHHH");
CLI_HELP_ARRAY(kNoOpt121Help, NEG, "Configure option 121");
// One text for the command and two for each form, the keyword and its value.
CLI_HELP_ARRAY(kOpt43Help, "Configure option 43", "ASCII string",
               "ASCII string. Example: option-43 ascii \"test-string\"",
               "Data is a hexadecimal string", "Hexadecimal string",
               "Data is one or more IP addresses", "One or more server's IP address");
CLI_HELP_ARRAY(kNoOpt43Help, NEG, "Configure option 43");
CLI_HELP_ARRAY(kOpt60Help, "Configure option 60", "ASCII string",
               "ASCII string. Example: option-60 ascii \"test-string\"",
               "Data is a hexadecimal string", "Hexadecimal string",
               "Data is one or more IP addresses", "One or more server's IP address");
CLI_HELP_ARRAY(kNoOpt60Help, NEG, "Configure option 60");
CLI_HELP_ARRAY(kShowPoolsHelp, "Show running system information", "Configure ip parameters",
               "Configure dhcp-server", "Pool");
CLI_HELP_ARRAY(kShowBindingHelp, "Show running system information", "Configure ip parameters",
               "Configure dhcp-server", "Binding");
CLI_HELP_ARRAY(kShowStatusHelp, "Show running system information", "Show ip parameters",
               "Display status of DHCP-Server");

CLI_CMD(enable_def, "ip dhcp-server enable", sysm_dhcpd_enable_cmd, kEnableHelp);
CLI_CMD(disable_def, "no ip dhcp-server enable", sysm_dhcpd_disable_cmd, kDisableHelp);
CLI_CMD(pool_def, "ip dhcp pool WORD", sysm_dhcpd_pool_cmd, kPoolHelp);
CLI_CMD(pool_delete_def, "no ip dhcp pool WORD", sysm_dhcpd_pool_delete_cmd, kNoPoolHelp);
CLI_CMD(host_add_def, "ip dhcp-server hardware-address WORD WORD A.B.C.D", sysm_dhcpd_host_add_cmd,
        kHostHelp);
CLI_CMD(host_delete_def, "no ip dhcp-server hardware-address A.B.C.D", sysm_dhcpd_host_delete_cmd,
        kNoHostHelp);
CLI_CMD(clear_def, "clear ip dhcp binding", sysm_dhcpd_binding_clear_cmd, kClearHelp);
// The two alternatives reach the handler as four or three arguments, and it tells them apart by
// that count.
CLI_CMD(network_def, "network-address (A.B.C.D A.B.C.D | A.B.C.D/M) A.B.C.D A.B.C.D",
        sysm_dhcpd_network_cmd, kNetworkHelp);
CLI_CMD(network_unset_def, "no network-address", sysm_dhcpd_network_unset_cmd, kNoNetworkHelp);
CLI_CMD(route_def, "default-route (A.B.C.D | HOSTNAME)", sysm_dhcpd_route_cmd, kRouteHelp);
CLI_CMD(route_unset_def, "no default-route (A.B.C.D | HOSTNAME)", sysm_dhcpd_route_unset_cmd,
        kNoRouteHelp);
CLI_CMD(dns_def, "dns-server (A.B.C.D | HOSTNAME)", sysm_dhcpd_dns_cmd, kDnsHelp);
CLI_CMD(dns_unset_def, "no dns-server (A.B.C.D | HOSTNAME)", sysm_dhcpd_dns_unset_cmd, kNoDnsHelp);
CLI_CMD(lease_default_def, "default-lease-time <1-4294967295>", sysm_dhcpd_lease_default_cmd,
        kLeaseDefaultHelp);
CLI_CMD(lease_default_unset_def, "no default-lease-time", sysm_dhcpd_lease_default_unset_cmd,
        kNoLeaseDefaultHelp);
CLI_CMD(lease_max_def, "max-lease-time <1-4294967295>", sysm_dhcpd_lease_max_cmd, kLeaseMaxHelp);
CLI_CMD(lease_max_unset_def, "no max-lease-time", sysm_dhcpd_lease_max_unset_cmd, kNoLeaseMaxHelp);
CLI_CMD(opt121_def, "option-121 hex WORD", sysm_dhcpd_option121_cmd, kOpt121Help);
CLI_CMD(opt121_unset_def, "no option-121", sysm_dhcpd_option121_unset_cmd, kNoOpt121Help);
// The ascii and ip forms take a LINE because their values may contain spaces; hex is a single
// word.
CLI_CMD(opt43_def, "option-43 (ascii LINE|hex WORD|ip LINE)", sysm_dhcpd_option43_cmd, kOpt43Help);
CLI_CMD(opt43_unset_def, "no option-43", sysm_dhcpd_option43_unset_cmd, kNoOpt43Help);
CLI_CMD(opt60_def, "option-60 (ascii LINE|hex WORD|ip LINE)", sysm_dhcpd_option60_cmd, kOpt60Help);
CLI_CMD(opt60_unset_def, "no option-60", sysm_dhcpd_option60_unset_cmd, kNoOpt60Help);
CLI_CMD(show_pools_def, "show ip dhcp pools", sysm_dhcpd_show_pools, kShowPoolsHelp);
CLI_CMD(show_binding_def, "show ip dhcp binding", sysm_dhcpd_show_binding, kShowBindingHelp);
CLI_CMD(show_status_def, "show ip dhcp-server", sysm_dhcpd_show_status, kShowStatusHelp);

}  // namespace

// The column widths match the format in sysm_dhcpd_lease_line(): 17 characters for the address,
// then 21 for the MAC and its gap. Change them together.
const char *const kBindingHeader =
    "IP address       Hardware address     Lease issue time          Lease expiration\n\n";

std::string sysm_dhcpd_lease_line(const sysm_dhcpd_lease &l)
{
    // The address buffer holds the longest form, 15 characters and the terminator.
    char addr[16], line[160];
    std::snprintf(addr, sizeof addr, "%d.%d.%d.%d", l.addr[0], l.addr[1], l.addr[2], l.addr[3]);
    const struct tm &a = l.start, &b = l.end;
    // struct tm counts years from 1900 and months from 0, so year 124 and month 0 print as
    // 2024/01.
    std::snprintf(line, sizeof line,
                  "%-17s%02X:%02X:%02X:%02X:%02X:%02X    %4d/%02d/%02d %02d:%02d:%02d       "
                  "%4d/%02d/%02d %02d:%02d:%02d\n",
                  addr, l.mac[0], l.mac[1], l.mac[2], l.mac[3], l.mac[4], l.mac[5],
                  a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec,
                  b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
    return line;
}

// The header depends on whether there are leases at all, not on whether one is active, so a list
// of inactive leases gives the header alone. sysm_dhcpd_leases_show() follows the same rule.
std::string sysm_dhcpd_leases_text(const std::vector<sysm_dhcpd_lease> &leases)
{
    std::string s;
    if (leases.empty()) return s;
    s = kBindingHeader;
    for (const sysm_dhcpd_lease &l : leases)
        if (l.active) s += sysm_dhcpd_lease_line(l);
    return s;
}

int sysm_dhcpd_leases_show(cli_context *ctx)
{
    // Prints the same table straight to the session, one call a line, instead of building one
    // large text. An empty list prints nothing, not even the header.
    std::vector<sysm_dhcpd_lease> leases = sysm_dhcpd_leases_read();
    if (ctx == nullptr || ctx->out == nullptr || leases.empty()) return 0;
    cli_say(ctx, "%s", kBindingHeader);
    for (const sysm_dhcpd_lease &l : leases)
        if (l.active) cli_say(ctx, "%s", sysm_dhcpd_lease_line(l).c_str());
    return 0;
}

void sysm_dhcpd_cli_init(lib_globals *g)
{
    cli_tree *tree = g->ctree;
    cli_module_bitmap none{}, own{};
    // The show commands are installed with this module's bit set, while the configuration commands
    // below go in with an empty bitmap.
    module_bitmap_from_id(&own, g->module_id);
    for (cli_command_def *d : {&enable_def, &disable_def, &pool_def, &pool_delete_def,
                               &host_add_def, &host_delete_def, &clear_def})
        cli_install_command_modules(tree, CONFIG_MODE, none, CLI_PRIV_NORMAL, 0, d);
    for (cli_command_def *d :
         {&network_def, &network_unset_def, &route_def, &route_unset_def, &dns_def, &dns_unset_def,
          &lease_default_def, &lease_default_unset_def, &lease_max_def, &lease_max_unset_def,
          &opt121_def, &opt121_unset_def, &opt43_def, &opt43_unset_def, &opt60_def,
          &opt60_unset_def})
        cli_install_command_modules(tree, CLI_MODE_DHCPD_POOL, none, CLI_PRIV_NORMAL, 0, d);
    for (cli_command_def *d : {&show_pools_def, &show_binding_def, &show_status_def})
        cli_install_command_modules(tree, EXEC_MODE, own, CLI_PRIV_NORMAL, 0, d);
}

int sysm_dhcpd_config_write(cli_context *ctx)
{
    sysm_dhcpd_server *server = sysm_dhcpd_get();
    if (server == nullptr || ctx == nullptr) return 0;
    // Pool settings are written with a leading space under their "ip dhcp pool" line, which opens
    // the mode they belong to.
    for (list_node *n = server->pools->head; n != nullptr; n = n->next) {
        auto *p = static_cast<sysm_dhcpd_pool *>(n->data);
        cli_say(ctx, "ip dhcp pool %s\n", p->name);
        if (p->network.family != 0)
            cli_say(ctx, " network-address %s %s %s %s\n", addr_text(&p->network.addr).c_str(),
                    addr_text(p->mask).c_str(), addr_text(&p->first.addr).c_str(),
                    addr_text(&p->last.addr).c_str());
        if (p->lease_default != 0) cli_say(ctx, " default-lease-time %d\n", int(p->lease_default));
        if (p->lease_max != 0) cli_say(ctx, " max-lease-time %d\n", int(p->lease_max));
        for (list_node *t = p->routes->head; t != nullptr; t = t->next)
            cli_say(ctx, " default-route %s\n", static_cast<const char *>(t->data));
        for (list_node *t = p->dns->head; t != nullptr; t = t->next)
            cli_say(ctx, " dns-server %s\n", static_cast<const char *>(t->data));
        if (p->opt121[0] != '\0') cli_say(ctx, " option-121 hex %s\n", p->opt121);
        // The first pass writes option 60 and the second option 43, with the same code for both.
        for (int k = 0; k < 2; k++) {
            const char *which = k == 0 ? "option-60" : "option-43";
            uint32_t form = k == 0 ? p->opt60_form : p->opt43_form;
            const std::vector<uint8_t> &bytes = k == 0 ? p->opt60 : p->opt43;
            // The size fits one byte because option_parse() accepts at most 255 bytes.
            auto len = uint8_t(bytes.size());
            const uint8_t *data = bytes.data();
            if (len == 0) continue;
            std::string line = std::string(" ") + which;
            // The stored form decides the notation, so each value is written back with the keyword
            // it was entered with and can be parsed again.
            if (form == SYSM_DHCPD_OPT_HEX) {
                line += " hex ";
                // Two digits and the terminator; "%.2x" keeps the leading zero, so byte 0x0a
                // becomes "0a" and the digit count stays even.
                char b[3];
                for (uint8_t i = 0; i < len; i++) {
                    snprintf(b, sizeof b, "%.2x", data[i]);
                    line += b;
                }
            } else if (form == SYSM_DHCPD_OPT_IP) {
                line += " ip";
                // Each address is a group of four bytes. For a length of 8 the starts are 0 and 4;
                // at 8 the test 11 < 8 fails and the loop ends.
                for (uint8_t i = 0; i + 3 < len; i += 4) line += " " + addr_text(data + i);
            } else {
                // The length is passed explicitly since the bytes have no terminator. The quotes
                // can simply be added, as the parser refuses a value that contains one.
                line += " ascii \"" + std::string(reinterpret_cast<const char *>(data), len) + "\"";
            }
            cli_say(ctx, "%s\n", line.c_str());
        }
    }
    for (list_node *n = server->hosts->head; n != nullptr; n = n->next) {
        auto *h = static_cast<sysm_dhcpd_host *>(n->data);
        cli_say(ctx, "ip dhcp-server hardware-address %s %02X%02X.%02X%02X.%02X%02X %s\n", h->name,
                h->mac[0], h->mac[1], h->mac[2], h->mac[3], h->mac[4], h->mac[5],
                addr_text(h->addr).c_str());
    }
    // Written last, after the pools and hosts. When the lines are run in this order from a stopped
    // server, restart_step() skips the restart for the earlier ones, and a single restart comes
    // with this line.
    if (server->enabled) cli_say(ctx, "ip dhcp-server enable\n");
    return 0;
}
