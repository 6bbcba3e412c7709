// Requests of the master that reach the sub-agent outside a pending exchange. The request
// handling (Get, GetNext, GetBulk, the set phases) is not here yet: every command is logged as
// unknown and answered with nothing, so the master times the request out.
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/log/log.h"

int agentx_handle_packet(lib_globals *g, agentx_session *, uint32_t, agentx_pdu *pdu, void *)
{
    bool d = (g->agentx_debug & AGENTX_DEBUG_PROCESS) != 0;
    if (pdu->command == AGENTX_MSG_RESPONSE) {
        if (d) zlog_info(g, "AgentX: -> Response");
        return 1;
    }
    if (d) zlog_info(g, "AgentX: -> unknown command %d (%02x)", int(pdu->command), pdu->command);
    return 0;
}
