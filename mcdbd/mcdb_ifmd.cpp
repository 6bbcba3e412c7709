// The interface daemon's Service Reply as mcdbd judges it: every service asked for must be
// granted, else the daemon logs what is missing and ends.
#include "mcdbd/mcdb_ifmd.h"

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "mcdbd/mcdbd.h"

int mcdb_ifmd_recv_service(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr || conn == nullptr) return MCDB_ERR_NULL_POINTER;
    auto *s = static_cast<ifmd_service *>(msg);
    ifmd_client *client = conn->client;
    lib_globals *g = client->owner;
    if (conn->service.client_id != s->client_id) conn->service.client_id = s->client_id;
    if (client->debug) {
        zlog_debug(g, "IFMD Service");
        zlog_debug(g, " Version: %d", s->version);
        zlog_debug(g, " Reserved: %d", s->reserved);
        zlog_debug(g, " Protocol ID: %s (%d)", module_display_name(s->protocol_id),
                   static_cast<int>(s->protocol_id));
        zlog_debug(g, " Client ID: %d", static_cast<int>(s->client_id));
        zlog_debug(g, " Bits: %d", static_cast<int>(s->services & 0xffffffffu));
        zlog_debug(g, " Restart State: %d", s->restart_state);
        for (uint32_t b = 0; b < 32; b++)
            if (s->services & (1ull << b)) zlog_debug(g, "  %s", ifmd_service_name(b));
        if (s->presence & IFMD_SERVICE_PRESENT_RESTART)
            for (int afi = 1; afi <= 2; afi++)
                for (int safi = 1; safi <= 5; safi++)
                    if (s->restart_flags[afi][safi])
                        zlog_debug(g, " Restart: AFI %d SAFI %d", afi, safi);
    }
    if (s->version == 0) {
        zlog_error(g, "IFMD server protocol version error");
        return -1;
    }
    uint32_t requested = static_cast<uint32_t>(conn->service.services);
    uint32_t granted = static_cast<uint32_t>(s->services);
    if ((requested & granted) == requested) {
        conn->ready = 1;  // serviced
        return 0;
    }
    mcdb_log_error_always(g, "IFMD service is not sufficient");
    for (uint32_t b = 0; b < 32; b++)
        if ((requested & (1u << b)) && !(granted & (1u << b)))
            mcdb_log_error_always(g, "%s service not available", ifmd_service_name(b));
    mcdb_fatal_exit(g, nullptr);
}
