// Engine calls that later stages fill: querier election and query timers, packet receive on the
// snooping stream, the query and report senders, the host-side state machine, static groups, host
// access and access-list re-evaluation. Each answers as noted so that the records around them work.
#include <unistd.h>

#include <cerrno>

#include "lib/base/ovra_error_codes.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

// Querier election: nothing becomes querier yet.
int mcast4_igmp_querier_set(igif *)
{
    return 0;
}

int mcast4_igmp_querier_timer(thread *t)
{
    auto *ifg = static_cast<igif *>(t->arg);
    if (ifg != nullptr) ifg->t_query = nullptr;
    return 0;
}

// Packet receive: drains what the stream holds (a bounded number of reads, never waiting); the
// end of the stream or a read error resets it, which reconnects in 5 seconds.
int mcast4_igmp_sock_read(thread *t)
{
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(t->arg);
    reg->t_read = nullptr;
    uint8_t buf[4096];
    for (int i = 0; i < 16; i++) {
        ssize_t n = read(reg->sock, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        mcast4_igmp_l2_sock_reset(reg);
        return 0;
    }
    reg->t_read = thread_add_read(t->globals, mcast4_igmp_sock_read, reg, reg->sock);
    return 0;
}

// Host-side state machine: the consolidated record is kept as created.
int mcast4_igmp_hst_igr_fsm_process_event(mcast4_igmp_grec *grec, uint32_t, mcast4_igmp_src_list *)
{
    return grec ? 0 : IGMP_ERR_MALFORMED_ARG;
}

// Static groups: nothing is configured.
int mcdb_igmp_static_grp_apply(void *, const uint32_t *, igif *)
{
    return RESULT_ERROR;
}

// Static group mode: none, the mode is left as it is.
int mcdb_igmp_get_static_grp_mode(interface *, const char *, uint32_t, uint32_t *)
{
    return 0;
}

// Host access: every host is admitted.
int igmp_snooping_gr_access_check(uint16_t, uint32_t, void *, uint32_t)
{
    return 0;
}

int igmp_snoop_report_suppression_disable(mcast4_igmp_instance *)
{
    return 0;
}

int mcast4_igmp_if_access_list_update(igif *)
{
    return 0;
}

// Query and report senders: nothing is written yet.
int mcast4_igmp_send_general_query(igif *, int)
{
    return 0;
}

int mcast4_igmp_send_group_query(mcast4_igmp_grec *)
{
    return 0;
}

int mcast4_igmp_send_grp_src_query(mcast4_igmp_grec *, ptree *, uint16_t)
{
    return 0;
}

int mcast4_igmp_send_group_report(mcast4_igmp_grec *)
{
    return 0;
}

int mcast4_igmp_send_grp_src_report(mcast4_igmp_grec *, ptree *)
{
    return 0;
}

int mcast4_igmp_send_v12_report(igif *, mcast4_igmp_grec *, uint8_t, const uint32_t *)
{
    return 0;
}

int mcast4_igmp_send_v3_general_report(igif *, const uint32_t *)
{
    return 0;
}
