// mcdbd's AgentX words at start-up: a clean sub-agent state before the MIB groups register.
#include "lib/agentx/agentx_session.h"
#include "mcdbd/mcdb_api.h"

// Socket -1, a fresh module list with its compare callback, the session words cleared. The list
// made with the globals is freed first, so nothing of it is left behind.
void mcdb_agentx_words_init(lib_globals *g)
{
    if (g == nullptr) return;
    agentx_globals_finish(g);
    agentx_globals_init(g);
}
