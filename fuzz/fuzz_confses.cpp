// Configuration-session requests as the configuration daemon sends them (36-byte header and
// text), one after another on the line, run against a small command tree with an interface
// range and a per-interface command. The input is the byte stream of the line.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/log_off.h"
#include "lib/base/module.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_range.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"

namespace {

constexpr size_t kMaxInput = 65536;  // fits the socket buffer at once

int enter_range(cli_context *ctx, int, char **argv)
{
    int rc = cli_interface_range_expand(ctx, argv[0]);
    if (rc == 0) ctx->mode = CLI_MODE_INTERFACE;
    return rc;
}

int enter_interface(cli_context *ctx, int, char **argv)
{
    ctx->submode_obj = if_lookup_by_name(&ctx->globals->ifm, argv[0]);
    if (ctx->submode_obj == nullptr) {
        ctx->out(ctx->out_arg, "%% No such interface\n");
        return 1;
    }
    ctx->mode = CLI_MODE_INTERFACE;
    return 0;
}

int per_interface(cli_context *ctx, int argc, char **argv)
{
    auto *ifp = static_cast<interface *>(ctx->submode_obj);
    if (argc > 0 && argv[0][0] == '1') {
        argv[0][0] = '0';  // handlers may change their arguments in place
        ctx->out(ctx->out_arg, "%% IP address removed on %s\n", ifp != nullptr ? ifp->name : "-");
        return 1;
    }
    ctx->out(ctx->out_arg, "%s\n", ifp != nullptr ? ifp->name : "-");
    return argc > 0 ? std::atoi(argv[0]) : 0;
}

int print_twice(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "%s", argv[0]);
    ctx->out(ctx->out_arg, "%s%s", argv[0], argv[0]);
    return 0;
}

const char *const h_range[] = {"interface range", "range", nullptr};
const char *const h_if[] = {"interface", "name", nullptr};
const char *const h_shut[] = {"shutdown", "value", nullptr};
const char *const h_vlan[] = {"no", "vlan", "id", nullptr};
const char *const h_echo[] = {"echo", "text", nullptr};
cli_command_def d_range{"interface-range IFRANGE", enter_range, h_range, 0, 0, {}, 0, 0};
cli_command_def d_if{"interface IFNAME", enter_interface, h_if, 0, 0, {}, 0, 0};
cli_command_def d_shut{"shutdown (<0-9>|)", per_interface, h_shut, 0, 0, {}, 0, 0};
cli_command_def d_vlan{"no vlan <1-4094>", print_twice, h_vlan, 0, 0, {}, 0, 0};
cli_command_def d_echo{"echo LINE", print_twice, h_echo, 0, 0, {}, 0, 0};

struct harness {
    lib_globals *g = nullptr;
    cfgm_line_state *line = nullptr;
};

harness *setup()
{
    // No configuration daemon: the line stays down and the test plays it over a socket pair.
    setenv("OVRA_SYSROOT", "/nonexistent-ovra-fuzz-root", 1);
    auto *h = new harness;
    h->g = lib_globals_create("fuzz");
    fuzz_log_off(h->g);
    h->g->module_id = MODULE_ID_IFMD;  // ranges are only looked up, never created
    vr_get_or_create(h->g, 0);
    vr_get_or_create(h->g, 1);
    for (const char *name : {"ge1", "ge2", "ge3", "ge4", "po1", "vlan0.1", "vlan0.2"})
        if_get_by_name(&h->g->ifm, name);
    cli_tree *tree = h->g->ctree;
    for (cli_mode_id m :
         {cli_mode_id{EXEC_MODE}, cli_mode_id{CONFIG_MODE}, cli_mode_id{CLI_MODE_INTERFACE}})
        cli_install_default_commands(tree, m);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_range);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_if);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_vlan);
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_echo);
    cli_install_command(tree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, &d_shut);
    cli_tree_sort(tree);
    cfgm_line_init(h->g);
    h->line = cfgm_line_state_get(h->g);
    return h;
}

void drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static harness *h = setup();
    if (size > kMaxInput) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);

    msg_client *c = h->g->cfgm_client;
    // Each input is a new connection: the reassembler starts empty, as at connect.
    c->frame->have = 0;
    c->fd = sv[0];
    h->line->fd = sv[0];
    // One request per call, as the read event would run it, until the stream ends or a
    // request is refused (the line would then be reset).
    while (cfgm_confses_save(c, nullptr, sv[0]) >= 0) drain(sv[1]);
    drain(sv[1]);

    cfgm_confses_states_free(h->line->states);
    c->fd = -1;
    h->line->fd = -1;
    close(sv[0]);
    close(sv[1]);
    return 0;
}
