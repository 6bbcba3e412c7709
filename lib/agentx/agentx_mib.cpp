// Registration of MIB modules and the sub-agent's start-up call.
#include "lib/agentx/agentx_mib.h"

#include <cstdio>
#include <cstring>

#include "lib/agentx/agentx_session.h"
#include "lib/base/memory.h"
#include "lib/ds/list.h"

namespace {
constexpr mfh_memory_type MTYPE_AGENTX_MIB_MODULE = 28;
// The sub-agent's description with its version, set by every start-up call; nothing sends it
// (the Open-PDU carries its own fixed text).
char subagent_description[100];
}  // namespace

int agentx_mib_module_compare(void *a, void *b)
{
    auto *ma = static_cast<agentx_mib_module *>(a);
    auto *mb = static_cast<agentx_mib_module *>(b);
    return agentx_oid_compare(ma->prefix, ma->prefix_len, mb->prefix, mb->prefix_len);
}

list_node *agentx_register_mib_module(lib_globals *g, agentx_mib_variable *rows, int row_count,
                                      const uint32_t *prefix, uint32_t prefix_len)
{
    // The length is checked before anything is allocated or copied: the prefix array holds
    // AGENTX_MAX_OID_LEN entries, and the limit also lets the length fit the uint8_t field.
    if (g == nullptr || g->agentx_modules == nullptr || prefix_len > AGENTX_MAX_OID_LEN)
        return nullptr;
    auto *m = static_cast<agentx_mib_module *>(
        mfh_malloc(MTYPE_AGENTX_MIB_MODULE, sizeof(agentx_mib_module)));
    // Fields not assigned below, such as flags, timeout and range_subid, thus start at 0.
    std::memset(m, 0, sizeof *m);
    agentx_oid_copy(m->prefix, prefix, prefix_len);
    m->prefix_len = uint8_t(prefix_len);
    // The table is referenced, not copied, so it must live as long as the module.
    m->rows = rows;
    m->row_count = row_count;
    m->entry_size = sizeof(agentx_mib_variable);
    m->session = &g->agentx_sess;
    m->priority = AGENTX_DEFAULT_PRIORITY;
    return list_insert_sorted(g->agentx_modules, m);
}

void agentx_subagent_init(lib_globals *g, const uint32_t *id, uint32_t len)
{
    // Only the pointer is stored, in both id fields, so the caller's array must outlive the
    // globals' use of it.
    g->agentx_open_id = g->agentx_open_id2 = id;
    g->agentx_open_id_len = g->agentx_open_id2_len = len;
    std::snprintf(subagent_description, sizeof subagent_description, "ovra-%s", "1.0.0");
    // A missing command tree is harmless here, as agentx_cli_init returns at once on null.
    agentx_cli_init(g->ctree);
}
