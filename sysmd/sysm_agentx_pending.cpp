// The AgentX seam while the library's sub-agent is not in the tree: a sender that sends nothing
// and a start-up step that registers nothing; both log nothing.
#include "sysmd/sysm_agentx_pending.h"

#include "lib/base/lib_utils.h"

namespace {

void notify_pending(lib_globals *, const uint32_t *, uint32_t, const sysm_notify_var *, uint32_t,
                    uint32_t)
{
}

}  // namespace

sysm_agentx_send_notify_fn sysm_agentx_send_notify = notify_pending;

int sysm_agentx_start(lib_globals *)
{
    lib_version_banner_set();
    return 0;
}
