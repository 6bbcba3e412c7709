// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// The L2 snooping service of the multicast database: the IGMP start and teardown of a VR,
// the service registration with its snooping stream (5-second reconnect), deregistration, and
// the service's slots (service-unit id, router-port change, snooping per VLAN), with the
// engine's interface clear and single-holder test.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/vector.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/lib_msgbuf.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"

namespace {

constexpr mfh_memory_type MTYPE_IGMP_SVC_REG = 424;

// Taking the slot by reference lets it be cleared together with the cancel. A non-null slot
// therefore means a thread is still pending, which arm_read and retry_arm rely on; a null slot is
// accepted.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// VRF 0 of the VR: its slot once indexed, else the VR's VRF without a name.
vrf *vr_default_vrf(vr *v)
{
    if (v == nullptr) return nullptr;
    auto *f = static_cast<vrf *>(vector_slot_get(v->vrf_vec, 0));
    return f ? f : vrf_lookup_by_name(v, nullptr);
}

// Adapter with the untyped return that the VRF's get_instance slot needs. mcdb_igmp_snoop_init
// installs it and mcdb_mcast_igmp_uninit takes it out again.
void *get_instance_hook(vrf *f)
{
    return mcdb_igmp_get_instance(f);
}

// The registration's access-list slot: the VR's destination-control lists of the database.
int alist_apply(void *, vr *v, const char *name, uint32_t group)
{
    access_list *l = mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, name);
    // A name without a list gets its own code, so that the engine can tell a list that is not
    // there from one that gave a verdict.
    if (l == nullptr) return IGMP_ALIST_NONE;
    prefix p{};
    p.family = 2;
    // Length 32 makes the list judge exactly this one group. The four bytes are copied as they
    // stand, so the group keeps the byte order it came in.
    p.prefixlen = 32;
    memcpy(p.addr, &group, 4);
    return static_cast<int>(mcdb_access_list_apply(l, &p));
}

mcdb_bridge *bridge_of_su_id(mcdb_master *master, uint32_t su_id)
{
    // Bridges are found by name, and the name is the decimal bridge number taken from the su-id:
    // bridge 7 is looked up as "7". Twelve bytes hold the ten digits of the largest 32-bit number
    // and the terminator.
    char name[12];
    snprintf(name, sizeof name, "%u", mcdb_su_id_bridge(su_id));
    return mcdb_bridge_lookup(master, name);
}

// Sends the message that registers this stream for IGMP snooping. Returns 0 when the whole message
// went out and -1 otherwise.
int reg_write(int fd)
{
    hallink_settle();  // the data-plane process hears the requests in flight first
    uint8_t reg[HAL_REGISTER_MSG_LEN];
    hallink_register_msg_encode(reg, {HAL_REGISTER_MSG_LEN, HAL_SOCK_PROTO_IGMP_SNOOP});
    // One attempt without waiting: MSG_DONTWAIT is needed because the descriptor is made
    // non-blocking only after this call. A short write counts as failure, since half a
    // registration cannot be completed later. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of SIGPIPE.
    return send(fd, reg, sizeof reg, MSG_NOSIGNAL | MSG_DONTWAIT) ==
                   static_cast<ssize_t>(sizeof reg)
               ? 0
               : -1;
}

// May be called repeatedly: it does nothing while a read is pending or while sock is -1, the mark
// of a registration without a stream.
void arm_read(mcast4_igmp_svc_reg *reg)
{
    if (reg->t_read == nullptr && reg->sock >= 0)
        reg->t_read =
            thread_add_read(reg->instance->lib_globals, mcast4_igmp_sock_read, reg, reg->sock);
}

void retry_arm(mcast4_igmp_svc_reg *reg)
{
    // One retry at a time: a reset and a failed connect can both ask for it, and the first timer
    // armed stands.
    if (reg->t_retry == nullptr)
        reg->t_retry = thread_add_timer(reg->instance->lib_globals, mcast4_igmp_l2_sock_retry, reg,
                                        IGMP_SNOOP_RETRY_SECONDS);
}

// ---- router-port reprogramming ----

// One router-port change of a port: the VLAN's groups to reprogram for it and how far it got.
struct rport_job {
    // Identifies the instance the job belongs to; rport_forget deletes jobs by comparing this
    // pointer, so the job never outlives the service.
    l2mcast *mcast;
    // The job holds the bare pointer across slices. rport_job_run reads the interface's fields
    // only after a record for it has been found again.
    interface *port;
    uint32_t su_id;
    // Nonzero when the port ceases to be a router port; it swaps every add and delete in
    // rport_group.
    int stopped;
    // Addresses rather than record pointers, because records can be freed between two slices.
    std::vector<uint32_t> groups;
    // Index of the first group not yet taken; a later slice goes on from here.
    size_t next;
};
// The queue owns its jobs and only the front one is worked on. A job is deleted by rport_slice
// when done or by rport_forget when its instance goes.
std::deque<rport_job *> rport_jobs;  // in the order the changes came
// One event serves the whole queue, whichever instance the jobs belong to; null when no slice is
// pending.
thread *t_rport = nullptr;
void rport_schedule(l2mcast *mcast);

// The forwarding entries of one group for the port becoming (or ceasing to be) a router port.
void rport_group(const char *br, uint16_t vid, uint32_t ifx, l2if *pl, uint32_t su_id,
                 uint32_t group, int stopped)
{
    // Without a record of its own the port has no per-source entries for the group, so one entry
    // with source 0 decides: added when the port becomes a router port, deleted when it stops.
    mcdb_grec *own = mcdb_grec_lookup(pl->port, su_id, group);
    if (own == nullptr) {
        if (stopped)
            mcdb_hal_mcast_group_delete(br, 0, group, MCDB_ENTRY_FORWARD, vid, ifx);
        else
            mcdb_hal_mcast_group_add(br, 0, group, MCDB_ENTRY_FORWARD, vid, ifx);
        return;
    }
    // The kind of entry the port's own sources have when it is an ordinary member: blocked sources
    // in exclude mode, forwarded ones in include mode.
    uint16_t mode = own->mode == MCDB_FILTER_EXCLUDE ? MCDB_ENTRY_BLOCK : MCDB_ENTRY_FORWARD;
    // A router port must get the group from all sources, so the entries that narrow it by source
    // are removed, and put back once it stops being one. Example: an include record with sources A
    // and B and stopped 0 gives two deletes here and then one add with source 0 below.
    for (ptree_node *s = ptree_top(own->sources); s; s = ptree_next(s)) {
        if (s->info == nullptr) continue;
        uint32_t src = mcdb_srec_addr(static_cast<mcdb_srec *>(s->info));
        if (stopped)
            mcdb_hal_mcast_group_add(br, src, group, mode, vid, ifx);
        else
            mcdb_hal_mcast_group_delete(br, src, group, mode, vid, ifx);
    }
    // Include mode needs the source-0 entry only for the router role, so it comes and goes with
    // that role. For an exclude record the source-0 entry is left alone in both directions.
    if (own->mode == MCDB_FILTER_INCLUDE) {
        if (stopped)
            mcdb_hal_mcast_group_delete(br, 0, group, MCDB_ENTRY_FORWARD, vid, ifx);
        else
            mcdb_hal_mcast_group_add(br, 0, group, MCDB_ENTRY_FORWARD, vid, ifx);
    }
}

// Up to `count` more groups of the job; a slice (sliced) also stops at its time bound. True when
// the job is done. A slice looks the port, its record and the VLAN up again: a job whose port
// or VLAN went is done, a group the VLAN no longer has is passed over.
bool rport_job_run(rport_job *job, size_t count, bool sliced)
{
    l2mcast *mcast = job->mcast;
    // Done here means the caller may delete the job; there is no instance left to program for.
    if (mcast->igmp == nullptr || mcast->master == nullptr) return true;
    igif *pg = mcast4_igmp_if_lookup(mcast->igmp, job->port, job->su_id);
    mcdb_bridge *bridge = bridge_of_su_id(mcast->master, job->su_id);
    l2if *pl = pg ? mcdb_l2if(job->port) : nullptr;
    // With any of these gone there is nothing to program, so the remaining groups are dropped by
    // reporting the job as done.
    if (pg == nullptr || pg->owner == nullptr || bridge == nullptr || pl == nullptr ||
        pl->port == nullptr)
        return true;
    uint16_t vid = mcdb_su_id_vid(job->su_id);
    const char *br = bridge->name;
    uint32_t ifx = job->port->ifindex;
    int64_t t0 = pal_monotonic_ns();
    // Passed-over groups count towards the limit too, so a slice stays bounded even when most of
    // the groups have left the VLAN since the job was made.
    for (size_t done = 0; job->next < job->groups.size() && done < count; done++) {
        // The position advances before the tests, so that a group passed over is not met again by
        // the next slice.
        uint32_t group = job->groups[job->next++];
        if (group == 0) continue;
        // Tested only in slices: an unsliced run follows directly on the collection of the groups,
        // so its list is still current.
        if (sliced && mcast4_igmp_hst_grec_lookup(pg->owner, group) == nullptr) continue;
        rport_group(br, vid, ifx, pl, job->su_id, group, job->stopped);
        // The clock is read only at done 63, 127 and so on, which keeps its cost small next to the
        // programming itself.
        if (sliced && (done & 63) == 63) {
            if (pal_monotonic_ns() - t0 >= MCDB_RPORT_SLICE_NS) break;
        }
    }
    // Decided by position and not by how the loop ended: a slice that runs out of time just after
    // the last group still finishes the job.
    return job->next >= job->groups.size();
}

// Runs one slice of the front job. An unfinished job stays at the front, so that a later change,
// perhaps the opposite one for the same port, cannot overtake it.
int rport_slice(thread *)
{
    // The event has fired, so its slot is cleared first; otherwise rport_schedule would take it
    // for pending and the queue would stall.
    t_rport = nullptr;
    if (rport_jobs.empty()) return 0;
    rport_job *job = rport_jobs.front();
    if (rport_job_run(job, MCDB_RPORT_SLICE_GROUPS, true)) {
        rport_jobs.pop_front();
        delete job;
    }
    // Going on through a new event rather than a loop gives other threads a turn between slices.
    if (!rport_jobs.empty()) rport_schedule(rport_jobs.front()->mcast);
    return 0;
}

// Does nothing while a slice is pending, so each job that joins the queue may call it.
void rport_schedule(l2mcast *mcast)
{
    if (t_rport == nullptr && mcast->master != nullptr && mcast->master->globals != nullptr)
        t_rport = thread_add_event(mcast->master->globals, rport_slice, 0);
}

// The jobs of an instance that goes.
void rport_forget(l2mcast *mcast)
{
    // Erasing from a deque invalidates its iterators, hence the walk goes on from the one erase
    // returns.
    for (auto it = rport_jobs.begin(); it != rport_jobs.end();)
        if ((*it)->mcast == mcast) {
            delete *it;
            it = rport_jobs.erase(it);
        } else {
            ++it;
        }
    // The event stays when jobs of another instance are still queued, as it serves those as well.
    if (rport_jobs.empty() && t_rport != nullptr) {
        thread_cancel(t_rport);
        t_rport = nullptr;
    }
}

}  // namespace

// ---- the snooping stream ----

int mcast4_igmp_l2_sock_connected(msg_client *c, msg_server_entry *, int fd)
{
    // Connect callback of the client; owner is the registration that mcdb_igmp_svc_reg stored
    // there.
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(c->owner);
    mcast4_igmp_instance *igmp = reg->instance;
    // The registration must be the first thing on the stream. If it cannot be written the stream
    // is of no use, so the client is closed and -1 returned.
    if (reg_write(fd) != 0) {
        IGMP_EVENTS(igmp, "Svc Reg", "AF_IGMP_SNOOP registration write failed: %s(%d)",
                    strerror(errno), errno);
        msg_client_close(c);
        return -1;
    }
    const char *label = "L2 Svc Sock SetOpt";
    int fl = fcntl(fd, F_GETFL, 0);
    // A failure is only logged, and the stream is used as it is.
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Can't set Non-blocking: %s(%d)",
                    strerror(errno), errno);
    // Must be set before arm_read, which does nothing while sock is negative.
    reg->sock = fd;
    reg->flags |= IGMP_SVC_SOCK_OPENED;
    // Bytes of a frame held from an earlier stream (reset by the send side) are not this one's.
    mcast4_igmp_sock_forget(reg);
    arm_read(reg);
    return 0;
}

// Drops the current stream and arms the reconnect. The threads are cancelled before the close so
// that none of them runs on a closed descriptor, and sock goes back to -1 so that arm_read stays
// idle until a new stream is up.
void mcast4_igmp_l2_sock_reset(mcast4_igmp_svc_reg *reg)
{
    if (reg == nullptr) return;
    cancel(reg->t_read);
    cancel(reg->t_stall);
    mcast4_igmp_sock_forget(reg);
    if (reg->client) msg_client_close(reg->client);
    reg->sock = -1;
    retry_arm(reg);
}

int mcast4_igmp_l2_sock_retry(thread *t)
{
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(t->arg);
    // Cleared before the connect, because retry_arm would otherwise see the fired timer as pending
    // and the retries would end after one failure.
    reg->t_retry = nullptr;
    if (msg_client_connect(reg->client) < 0) retry_arm(reg);
    return 0;
}

// ---- registration ----

mcast4_igmp_svc_reg *mcdb_igmp_svc_reg(mcast4_igmp_instance *igmp, l2mcast *mcast)
{
    if (igmp == nullptr) {
        MCDB_LOG_ERR("IGMP instance not found");
        return nullptr;
    }
    const char *label = "Svc Reg";
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(
        mfh_malloc(MTYPE_IGMP_SVC_REG, sizeof(mcast4_igmp_svc_reg)));
    *reg = {};
    // The assignment above clears the whole record, so the thread slots start out null as arm_read
    // and retry_arm expect.
    reg->instance = igmp;
    // Two uses: the engine hands it back as the first argument of the slots, and
    // mcast4_igmp_svc_dereg finds the registration by it together with the type.
    reg->owner = mcast;
    reg->handle = reg;
    reg->type = IGMP_SVC_TYPE_L2;
    reg->sock = -1;
    // The slots through which the engine reaches the database. For example,
    // mcast4_igmp_other_querier_timer calls router_port with stopped 1 when a learnt router port
    // times out.
    reg->sid_get = mcdb_mcast_if_su_id_get;
    reg->lmem = mcdb_mcast_igmp_lmem;
    reg->router_port = mcdb_mcast_igmp_mrt_if_update;
    reg->vlan_state = mcdb_hal_igmp_snooping_set;
    reg->static_apply = mcdb_igmp_static_grp_apply;
    reg->static_mode = mcdb_igmp_get_static_grp_mode;
    reg->access_check = igmp_snooping_gr_access_check;
    reg->alist_apply = alist_apply;
    reg->client = msg_client_new(igmp->lib_globals, MSG_CLIENT_READ_NONE);
    msg_client_set_path(reg->client, IGMP_SNOOP_PATH);
    // Callback and owner are set before the first connect, since the callback takes the
    // registration from the client's owner.
    reg->client->connect_cb = mcast4_igmp_l2_sock_connected;
    reg->client->owner = reg;
    // A stream that cannot connect now does not fail the registration: it retries.
    if (msg_client_connect(reg->client) < 0) {
        IGMP_EVENTS(igmp, label, "AF_IGMP_SNOOP socket () Failed!");
        retry_arm(reg);
    }
    // The flag and the list entry come before the walk below, so that existing interface records
    // are gone over with the service already registered.
    igmp->svc_flags |= IGMP_SVC_L2;
    list_append(igmp->svc_regs, reg);
    // Brings in the interfaces that had records before the service came.
    for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
         n = avl_next_inorder(igmp->igifs->root, n)) {
        auto *ifg = static_cast<igif *>(n->data);
        // The get puts the VLAN interfaces' records made before the registration in snooping
        // mode.
        mcast4_igmp_if_get(igmp, ifg->ifp, ifg->su_id);
        mcast4_igmp_if_start_join(ifg, reg);
    }
    if (mcast) mcast->svc = reg;
    return reg;
}

int mcast4_igmp_svc_dereg(mcast4_igmp_instance *igmp, void *owner, uint32_t type,
                          mcast4_igmp_svc_reg **reg_out)
{
    // Only the two known service types are accepted; everything else is rejected before the list
    // is searched.
    if (igmp == nullptr || (type != IGMP_SVC_TYPE_L2 && type != IGMP_SVC_TYPE_L3))
        return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_svc_reg *reg = nullptr;
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *r = static_cast<mcast4_igmp_svc_reg *>(n->data);
        // Both must match, so an L2 and an L3 registration of the same owner are kept apart.
        if (r->type == type && r->owner == owner) {
            reg = r;
            break;
        }
    }
    if (reg == nullptr) return IGMP_ERR_NO_SUCH_SVC_REG;
    // These threads carry the registration as their argument, so they must be gone before it is
    // freed. The retry timer is included, or a reconnect would run on freed memory.
    cancel(reg->t_read);
    cancel(reg->t_retry);
    cancel(reg->t_stall);
    mcast4_igmp_sock_forget(reg);
    free(reg->rx_block);
    igmp->svc_flags &=
        static_cast<uint16_t>(type == IGMP_SVC_TYPE_L2 ? ~IGMP_SVC_L2 : ~IGMP_SVC_L3);
    msg_client_free(reg->client);  // closes the stream
    reg->sock = -1;
    list_remove_data(igmp->svc_regs, reg);
    free(reg);
    // Clears the caller's own pointer to the freed registration, such as mcast->svc. On an error
    // return it is left untouched.
    if (reg_out) *reg_out = nullptr;
    return 0;
}

// ---- start and teardown of a VR's IGMP side ----

mcast4_igmp_instance *mcdb_igmp_get_instance(vrf *f)
{
    // Walks from the VRF over its VR to the database master and the master's snooping side. A gap
    // anywhere on that path is logged and gives null.
    if (f == nullptr || f->vr == nullptr || f->vr->proto == nullptr) {
        MCDB_LOG_ERR("NULL parameter");
        return nullptr;
    }
    auto *master = static_cast<mcdb_master *>(f->vr->proto);
    if (master->mcast == nullptr || master->mcast->igmp == nullptr) {
        MCDB_LOG_ERR("NULL parameter");
        return nullptr;
    }
    return master->mcast->igmp;
}

int mcdb_igmp_snoop_init(l2mcast *mcast)
{
    mcdb_master *master = mcast ? mcast->master : nullptr;
    vrf *f = master ? vr_default_vrf(master->vr) : nullptr;
    // Also reached with a null mcast or one without a master, as both leave the VRF null.
    if (f == nullptr) {
        MCDB_LOG_ERR("VRF not found ");
        MCDB_LOG_ERR("IGMP snoop init failed");
        return RESULT_ERROR;
    }
    mcast4_igmp_instance *igmp = nullptr;
    // An instance that already serves the VRF is shared; a new one is made only when the hook is
    // absent or gives none.
    if (f->get_instance != nullptr) igmp = static_cast<mcast4_igmp_instance *>(f->get_instance(f));
    if (igmp == nullptr)
        igmp = mcast4_igmp_instance_new(master->globals, f, mcast->rx_buf, mcast->tx_buf);
    if (igmp == nullptr) {
        MCDB_LOG_ERR("IGMP initialisation failed");
        MCDB_LOG_ERR("IGMP snoop init failed");
        return RESULT_ERROR;
    }
    // The setting is kept as a pending flag on the master, and takes effect here, where an
    // instance exists to carry it.
    if (master->pending_flags & MCDB_PENDING_REPORT_SUPPRESS_OFF)
        igmp_snoop_report_suppression_disable(igmp);
    // A shared instance may already have its list, which must be kept.
    if (igmp->access_hosts == nullptr) igmp->access_hosts = list_new();
    igmp->access_timeout = IGMP_ACCESS_TIMEOUT_DEFAULT;
    // Set before the hook and the registration: the hook finds the instance through this pointer,
    // and so does mcdb_mcast_igmp_uninit if the registration fails.
    mcast->igmp = igmp;
    igmp->owner_word = master->owner_word;
    igmp->debug = master->debug_word;
    f->get_instance = get_instance_hook;
    if (mcdb_igmp_svc_reg(igmp, mcast) == nullptr) {
        MCDB_LOG_ERR("IGMP svc registration failed");
        mcdb_mcast_igmp_uninit(mcast);
        MCDB_LOG_ERR("IGMP snoop init failed");
        return RESULT_ERROR;
    }
    return 0;
}

void mcdb_mcast_igmp_uninit(l2mcast *mcast)
{
    if (mcast == nullptr || mcast->igmp == nullptr || mcast->master == nullptr ||
        mcast->master->vr == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return;
    }
    vrf *f = vr_default_vrf(mcast->master->vr);
    if (f == nullptr) {
        MCDB_LOG_ERR("VRF not found");
        return;
    }
    mcast4_igmp_instance *igmp = mcast->igmp;
    // Queued jobs point at this mcast, so they go before anything they would look up is torn down.
    rport_forget(mcast);
    if (igmp->access_hosts) {
        // The list's entries are freed one by one here, before the list itself is given up.
        for (list_node *n = igmp->access_hosts->head; n; n = n->next) free(n->data);
        list_free(igmp->access_hosts);
        igmp->access_hosts = nullptr;
    }
    cancel(igmp->access_timer);
    if (mcast4_igmp_svc_dereg(igmp, mcast, IGMP_SVC_TYPE_L2, &mcast->svc) < 0)
        MCDB_LOG_ERR("IGMP svc deregistration failed");
    // The instance lives as long as some service is registered with it; another registration, an
    // L3 one for example, keeps it alive here.
    if (igmp->svc_regs->count == 0) mcast4_igmp_instance_free(igmp);  // "IGMP UnInit"
    mcast->igmp = nullptr;
    // From here on a lookup through the VRF finds no instance, which
    // mcast4_igmp_general_report_timer takes as a reason to report nothing.
    f->get_instance = nullptr;
}

// ---- slots of the L2 service ----

int mcdb_mcast_if_su_id_get(void *owner, interface *ifp, uint16_t vid, uint32_t *su_id)
{
    if (owner == nullptr || ifp == nullptr || su_id == nullptr) {
        MCDB_LOG_ERR("NULL parameters passed");
        return MCDB_ERR_NULL_POINTER;
    }
    l2if *l = mcdb_l2if(ifp);
    if (l == nullptr) {
        MCDB_LOG_ERR("l2if %s is NULL", ifp->name);
        return MCDB_ERR_NULL_POINTER;
    }
    bool vlan_if = ifp->hw_type == IF_HW_TYPE_VLAN;
    // For a bridge port the su-id is built from its bridge's number and the vid passed in. A VLAN
    // interface goes on to the name parsing below even if it gets in here.
    if (ifp->layer == 1 && l->port != nullptr) {
        if (l->bridge == nullptr) return MCDB_ERR_INVALID_IF;
        if (!vlan_if) {
            *su_id = mcdb_su_id(mcdb_bridge_number(l->bridge), vid);
            return 0;
        }
    }
    if (ifp->layer == 0 && !vlan_if) {
        MCDB_LOG_ERR("Interface %s is L3", ifp->name);
        return MCDB_ERR_INVALID_IF;
    }
    uint32_t bridge = 0;
    uint16_t v = 0;
    // Bridge and VLAN come from the interface's name and the vid argument is not used. A name that
    // does not parse as a VLAN interface is reported as a physical L2 interface, and su_id is left
    // unwritten.
    if (strncmp(ifp->name, "vlan", 4) != 0 || mcdb_vlan_if_name_parse(ifp->name, &bridge, &v) != 0)
        return IGMP_ERR_L2_PHYSICAL_IF;
    *su_id = mcdb_su_id(bridge, v);
    return 0;
}

int mcdb_mcast_igmp_mrt_if_update(void *owner, interface *port, uint32_t su_id, int stopped)
{
    // Slot behind router_port: owner is the l2mcast given at registration. Stopped is nonzero when
    // the port is no longer a router port.
    auto *mcast = static_cast<l2mcast *>(owner);
    if (mcast == nullptr || port == nullptr || mcast->master == nullptr) {
        MCDB_LOG_ERR("NULL parameter");
        return MCDB_ERR_NULL_POINTER;
    }
    mcdb_bridge *bridge = bridge_of_su_id(mcast->master, su_id);
    l2if *pl = mcdb_l2if(port);
    if (mcast->igmp == nullptr || pl == nullptr) {
        MCDB_LOG_ERR("Null prameter passed ");
        return MCDB_ERR_NULL_POINTER;
    }
    if (bridge == nullptr || bridge->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return RESULT_ERROR;
    }
    uint16_t vid = mcdb_su_id_vid(su_id);
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    // The change is refused unless the VLAN exists and has its interface; the groups are then
    // taken from the VLAN's own record, the owner of the port's record.
    if (vlan == nullptr || vlan->vlan_ifp == nullptr) {
        MCDB_LOG_ERR("Vlan info not found ");
        return MCDB_ERR_NULL_POINTER;
    }
    if (pl->port == nullptr) return MCDB_ERR_NULL_POINTER;
    igif *pg = mcast4_igmp_if_lookup(mcast->igmp, port, su_id);
    if (pg == nullptr) {
        MCDB_LOG_ERR("Igif not found for interface %s\n", port->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    if (pg->owner == nullptr || pg->owner->host_groups == nullptr) return MCDB_ERR_IGIF_NOT_FOUND;
    // The VLAN's groups as they stand now, in the trie's order; a large set (or one queued
    // behind another port's change) is reprogrammed in slices, changes in the order they came.
    auto *job = new rport_job{mcast, port, su_id, stopped, {}, 0};
    for (ptree_node *n = ptree_top(pg->owner->host_groups); n; n = ptree_next(n))
        if (n->info)
            job->groups.push_back(mcast4_igmp_grec_group(static_cast<mcast4_igmp_grec *>(n->info)));
    // Run at once only when nothing is queued, since a direct run would overtake earlier changes.
    if (rport_jobs.empty() && job->groups.size() <= MCDB_RPORT_SLICE_GROUPS) {
        rport_job_run(job, job->groups.size(), false);
        delete job;
        return 0;
    }
    // The queue owns the job from here. The 0 returned then means accepted, not yet programmed.
    rport_jobs.push_back(job);
    rport_schedule(mcast);
    return 0;
}

int mcdb_hal_igmp_snooping_set(void *owner, interface *vlan_ifp, int on)
{
    auto *mcast = static_cast<l2mcast *>(owner);
    if (mcast == nullptr) {
        MCDB_LOG_ERR("L2MCAST is NULL");
        return RESULT_ERROR;
    }
    if (mcast->master == nullptr) {
        MCDB_LOG_ERR("mcdb_master not found");
        return RESULT_ERROR;
    }
    if (mcast->igmp == nullptr) {
        MCDB_LOG_ERR("IGI is NULL");
        return RESULT_ERROR;
    }
    l2if *l = vlan_ifp ? mcdb_l2if(vlan_ifp) : nullptr;
    if (l == nullptr || l->bridge == nullptr) {
        MCDB_LOG_ERR("L2IF is NULL");
        return RESULT_ERROR;
    }
    mcast4_igmp_instance *igmp = mcast->igmp;
    // The interface must already have a record under its su-id; nothing is sent to the data plane
    // for one the engine does not know.
    if (mcast4_igmp_if_lookup(igmp, vlan_ifp, mcast4_igmp_svc_reg_get_sid(igmp, vlan_ifp)) ==
        nullptr)
        return IGMP_ERR_NO_SUCH_IFF;
    // Only the value 1 enables; all others disable.
    if (on != 1) {
        hal_igmp_snooping_vlan_set(l->bridge->name, vlan_ifp->ifindex,
                                   DPL_MSG_IGMP_SNOOPING_DISABLE);
        MCDB_LOG_DEBUG("[HW] Disabled snooping for %s", vlan_ifp->name);
        return 0;
    }
    hal_igmp_snooping_vlan_set(l->bridge->name, vlan_ifp->ifindex, DPL_MSG_IGMP_SNOOPING_ENABLE);
    MCDB_LOG_DEBUG("[HW] Enabled snooping for %s", vlan_ifp->name);
    // The VLAN configuration of (bridge, VLAN) named by the interface, as every other lookup.
    uint32_t bridge = 0;
    uint16_t vid = 0;
    // Snooping is already on at this point, so a name that does not parse costs just the router
    // ports below and is not an error.
    if (mcdb_vlan_if_name_parse(vlan_ifp->name, &bridge, &vid) != 0) return 0;
    mcdb_bridge_config *bc = mcast->master->bridge_configs
                                 ? mcdb_bridge_config_lookup(mcast->master->bridge_configs, bridge)
                                 : nullptr;
    mcdb_vlan_config key{};
    // The search key needs the VLAN number alone; the tree belongs to one bridge already.
    key.vid = vid;
    avl_node *vn = bc && bc->vlans ? avl_lookup(bc->vlans, &key) : nullptr;
    auto *vc = vn ? static_cast<mcdb_vlan_config *>(vn->data) : nullptr;
    if (vc == nullptr || vc->mrouters == nullptr || igmp->lib_globals == nullptr) return 0;
    // The configured router ports are programmed again after the enable. They are kept as
    // interface names, and a name without an interface at present is passed over.
    for (avl_node *n = avl_next_inorder(vc->mrouters->root, nullptr); n;
         n = avl_next_inorder(vc->mrouters->root, n)) {
        interface *p = if_lookup_by_name(&igmp->lib_globals->ifm, static_cast<char *>(n->data));
        if (p != nullptr) mcdb_hal_mrouter_port_set(p, mcdb_l2if(p), vid, p->ifindex, 1);
    }
    return 0;
}

// ---- interface clear and single holder ----

int mcast4_igmp_if_clear(igif *ifg, const uint32_t *group, int force)
{
    if (ifg == nullptr) return IGMP_ERR_INVALID_VALUE;
    mcast4_igmp_instance *igmp = ifg->instance;
    auto clear_one = [&](mcast4_igmp_grec *g) {
        // A record that is static and not also dynamic comes from configuration rather than from a
        // host, so it survives the clear unless force is 1.
        if ((g->flags & IGMP_GREC_STATIC) && !(g->flags & IGMP_GREC_DYNAMIC) && force != 1)
            return 0;
        return mcast4_igmp_igr_fsm_process_event(g, 10, nullptr);
    };
    int ret = 0;
    if (group != nullptr) {
        mcast4_igmp_grec *g = mcast4_igmp_igr_grec_lookup(ifg, *group);
        if (g == nullptr) return IGMP_ERR_NO_SUCH_GROUP_REC;
        ret = clear_one(g);
    } else {
        // The records are gathered before any is cleared, because an event can change the trie
        // that the walk depends on.
        list *recs = list_new();
        for (ptree_node *n = ptree_top(ifg->groups); n; n = ptree_next(n))
            if (n->info) list_append(recs, n->info);
        bool l2 = mcast4_igmp_l2_svc_registered(igmp);
        for (list_node *n = recs->head; n; n = n->next) {
            auto *g = static_cast<mcast4_igmp_grec *>(n->data);
            // Without an L2 service the interface and its record are marked before the event, so
            // that the marks are in place while it is processed.
            if (!l2) {
                ifg->aux |= IGIF_AUX_CLEARED;
                g->flags2 |= IGMP_GREC2_NO_LMEM;
            }
            // The result handed back in the end is that of the last record cleared; an interface
            // without groups gives 0.
            ret = clear_one(g);
        }
        list_free(recs);
    }
    // A querier runs its query timer at once instead of waiting out the interval, so that hosts
    // still listening can soon report again after the clear.
    if ((ifg->oper & IGIF_OPER_QUERIER) && igmp != nullptr) {
        if (ifg->t_query) thread_cancel(ifg->t_query);
        ifg->t_query = thread_add_timer(igmp->lib_globals, mcast4_igmp_querier_timer, ifg, 0);
    }
    return ret;
}

int mcdb_is_single_igmp_entry(mcast4_igmp_instance *igmp, interface *port, uint32_t group,
                              uint32_t su_id)
{
    // The error paths answer 1 as well, so 1 means that no other holder was found, not that the
    // arguments were good.
    if (igmp == nullptr || port == nullptr || group == 0) {
        mcdb_log_err("mcdb_mcast_fib", __LINE__, __func__, "NULL parameter passed ");
        return 1;
    }
    igif *pg = mcast4_igmp_if_lookup(igmp, port, su_id);
    if (pg == nullptr) {
        MCDB_LOG_ERR("Igif not found for interface %s", port->name);
        return 1;
    }
    if (pg->owner == nullptr) {
        MCDB_LOG_ERR("Host-gif not found for interface %s\n", port->name);
        return 1;
    }
    // The members of the VLAN record are the records whose owner it is (they share its su-id).
    uint32_t held = 0;
    // Example: ports A and B of one VLAN both hold 239.1.1.1. Asked for A, the loop meets B's
    // record, which has another interface but the same owner, and answers 0. Once B has left only
    // A's own record remains and the answer is 1.
    mcast4_igmp_grec *const *recs = mcast4_igmp_holders(igmp, 0, su_id, group, &held);
    for (uint32_t i = 0; i < held; i++)
        if (recs[i]->igif != pg && recs[i]->igif->owner == pg->owner) return 0;
    return 1;
}
