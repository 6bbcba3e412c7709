// Entering interface configuration mode for one interface or a range of interfaces.
#include "lib/cli/cli_if_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_range.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"

namespace {

char *internal_name(int argc, char **argv)
{
    if (argc == 2) {
        size_t len = std::strlen("vlan0.") + std::strlen(argv[1]) + 1;
        char *name = static_cast<char *>(std::malloc(len));
        if (name != nullptr) std::snprintf(name, len, "%s%s", "vlan0.", argv[1]);
        return name;
    }
    return if_name_from_display(argv[0]);
}

}  // namespace

int cli_interface_mode_enter(cli_context *ctx, int argc, char **argv, cli_interface_enter_fn check)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g == nullptr || argc < 1 || argv == nullptr || argv[0] == nullptr) return 1;
    char *name = internal_name(argc, argv);
    if (name == nullptr) {
        CLI_OUT(ctx, "%% Memory allocation failure for IFNAME\n");
        return 1;
    }
    // A range left from an earlier command is not this one's.
    list_free_checked(ctx->if_range);
    ctx->if_range = nullptr;
    ctx->if_range_flag = 0;
    int rc = cli_interface_range_expand(ctx, name);
    if (rc != 0) {
        std::free(name);
        return rc;
    }
    interface *ifp = nullptr;
    if (ctx->if_range_flag == 0) {
        list_free_checked(ctx->if_range);
        ctx->if_range = nullptr;
        ifp = if_get_by_name(&g->ifm, name);
        if (ifp == nullptr) {
            std::free(name);
            CLI_OUT(ctx, "Failed to find/create interface\n");
            return 1;
        }
    }
    std::free(name);
    if (check != nullptr && check(ctx, ifp) != 0) return 1;
    // A range has no single current interface: the session sets one per run.
    ctx->submode_obj = ifp;
    ctx->mode = CLI_MODE_INTERFACE;
    return 0;
}
