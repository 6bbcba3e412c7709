// Hardware-event and reload notifications, sent through the AgentX sub-agent session.
#include "sysmd/sysm_notify.h"

#include <cstring>

#include "lib/agentx/agentx_mib.h"
#include "lib/base/pal_time.h"

namespace {

// Indexed by event code: code 2 gives trap 5 and code 6 gives trap 4. Codes 0 and 3 both give trap
// 1, so a trap does not identify its code. An entry must not be 0, which means nothing to send.
constexpr uint32_t kHwEventTraps[] = {1, 2, 5, 1, 2, 3, 4};
constexpr uint32_t kHwEventBranch = 102;
constexpr uint32_t kReloadBranch = 131;
constexpr uint32_t kReloadTrap = 1;

// 1.3.6.1.4.1.E.7.101.branch
void prefix_of(uint32_t enterprise, uint32_t branch, uint32_t *out)
{
    const uint32_t p[AGENTX_TRAP_PREFIX_LEN] = {1, 3, 6, 1, 4, 1, enterprise, 7, 101, branch};
    std::memcpy(out, p, sizeof p);
}

}  // namespace

uint32_t sysm_hw_event_trap(uint32_t code)
{
    return code < sizeof kHwEventTraps / sizeof kHwEventTraps[0] ? kHwEventTraps[code] : 0;
}

void sysm_hw_event_notify(lib_globals *g, uint32_t code)
{
    uint32_t trap = sysm_hw_event_trap(code);
    if (trap == 0) return;
    for (uint32_t e : SYSM_ENTERPRISES) {
        uint32_t prefix[AGENTX_TRAP_PREFIX_LEN];
        prefix_of(e, kHwEventBranch, prefix);
        agentx_send_notify(g, prefix, trap, nullptr, 0, pal_uptime_seconds());
    }
}

void sysm_reload_notify(lib_globals *g, const char *reason)
{
    // strlen below cannot take null, so a missing reason is sent as an empty string of length 0.
    if (reason == nullptr) reason = "";
    for (uint32_t e : SYSM_ENTERPRISES) {
        uint32_t prefix[AGENTX_TRAP_PREFIX_LEN];
        prefix_of(e, kReloadBranch, prefix);
        agentx_notify_var var{};
        // The variable's name is the trap prefix with one more part, 1, so var.oid needs room for
        // AGENTX_TRAP_PREFIX_LEN + 1 parts.
        std::memcpy(var.oid, prefix, sizeof prefix);
        var.oid[AGENTX_TRAP_PREFIX_LEN] = 1;
        var.oid_len = AGENTX_TRAP_PREFIX_LEN + 1;
        var.type = AGENTX_TYPE_OCTET_STRING;
        var.value_len = static_cast<uint32_t>(std::strlen(reason));
        // Only the pointer is stored here, so reason must stay valid throughout the call.
        var.value = reason;
        agentx_send_notify(g, prefix, kReloadTrap, &var, 1, pal_uptime_seconds());
    }
}
