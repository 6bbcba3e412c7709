// The AgentX walk benchmark's sub-agent on lib/agentx: one table of --rows rows (column 1 the
// INTEGER index i, column 2 "row-<i>", column 3 i x 10) under the benchmark's OID, served to the
// master on 127.0.0.1:705 until killed. bench/agentx_walk.py runs it beside net-snmp's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"

namespace {

const uint32_t kOpenId[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 99};
// The table's entry; the rows below are its columns.
const uint32_t kEntry[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 99, 1, 1};
constexpr uint32_t kEntryLen = 12;

uint32_t rows = 10000;
int32_t value_int;  // FindVar answers point here (or at value_text) until the next call
char value_text[24];

// The table has one INTEGER index: the next instance after name (relative to the entry) is
// index+1, or the first when name stops at the column or before it.
uint8_t *table_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                    size_t *value_len, agentx_write_fn *write, int)
{
    if (write != nullptr) *write = nullptr;
    size_t n = *name_len < row->oid_len ? *name_len : row->oid_len;
    int c = agentx_oid_compare(name, uint32_t(n), row->oid, row->oid_len);
    uint32_t i = 0;
    if (exact) {
        if (c != 0 || *name_len != row->oid_len + 1u) return nullptr;
        i = name[row->oid_len];
    } else if (c > 0) {
        return nullptr;
    } else if (c < 0 || *name_len == row->oid_len) {
        i = 1;
    } else {
        i = name[row->oid_len];
        if (i == UINT32_MAX) return nullptr;
        i++;
    }
    if (i < 1 || i > rows) return nullptr;
    agentx_oid_copy(name, row->oid, row->oid_len);
    name[row->oid_len] = i;
    *name_len = row->oid_len + 1u;
    switch (row->magic) {
        case 2: {
            int len = std::snprintf(value_text, sizeof value_text, "row-%u", i);
            *value_len = size_t(len);
            return reinterpret_cast<uint8_t *>(value_text);
        }
        case 3:
            value_int = int32_t(i * 10);
            break;
        default:
            value_int = int32_t(i);
            break;
    }
    *value_len = 4;
    return reinterpret_cast<uint8_t *>(&value_int);
}

agentx_mib_variable table_rows[3] = {
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, table_find, 1, {1}, 0},
    {2, AGENTX_TYPE_OCTET_STRING, AGENTX_ACCESS_RO, 0, table_find, 1, {2}, 0},
    {3, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, table_find, 1, {3}, 0},
};

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    lib_globals *g = lib_globals_create("agentx_bench");
    if (g == nullptr) return 1;
    g->module_id = 46;
    agentx_subagent_init(g, kOpenId, sizeof kOpenId / sizeof kOpenId[0]);
    agentx_register_mib_module(g, table_rows, 3, kEntry, kEntryLen);
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
    thread fetch;
    while (thread_wait_runnable(g, &fetch) != nullptr) thread_call(&fetch);
    lib_globals_finish(g);
    return 0;
}
