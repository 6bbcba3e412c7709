// "show system resources": the memory and CPU usage figures of sysm_stats.h.
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_stats.h"

// Prints the memory line first, then the five CPU lines. Each block depends only on its own
// getter, where 0 means the figures are filled in, so a failed memory read drops one line and a
// failed CPU read ends the output.
void sysm_system_resources_print(cli_context *ctx)
{
    sysm_memory_usage m;
    // The total is shifted down by 20 bits, so 1073741824 prints as 1024, while the free figure is
    // printed unshifted.
    if (sysm_memory_usage_get(&m) == 0)
        cli_say(ctx, "The memory total %luMb, free %lu bytes, usage is %3.1f%%\n",
                static_cast<unsigned long>(m.total >> 20), static_cast<unsigned long>(m.free),
                m.usage);
    sysm_cpu_usage u;
    if (sysm_cpu_usage_get(&u) != 0) return;
    cli_say(ctx, "%-25s: %d%%\n", "Last 5 second CPU usage", u.last_5s);
    cli_say(ctx, "%-25s: %d%%\n", "Last 30 second CPU usage", u.last_30s);
    cli_say(ctx, "%-25s: %d%%\n", "Last 1 minute CPU usage", u.last_1min);
    cli_say(ctx, "%-25s: %d%%\n", "Last 5 minute CPU usage", u.last_5min);
    cli_say(ctx, "%-25s: %d%%\n", "From running CPU usage", u.since_start);
}

int sysm_system_resources_show(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr)
        cli_say(ctx, "%% SYSM Globals didn't initiated\n");
    else
        sysm_system_resources_print(ctx);
    // The result is 1 on both paths, printed or not.
    return 1;
}
