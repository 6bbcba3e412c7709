// VR lookups by name and the current VR taken from an interface.
#include "lib/net/vr_lookup.h"

#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/vector.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"

// Walks the VR vector from slot 0 past empty slots, comparing names exactly, and makes an
// interface's VR the globals' current one.
vr *vr_lookup_by_name(const vector *vrs, const char *name)
{
    if (vrs == nullptr) return nullptr;
    for (uint32_t i = 0; i < vector_active(vrs); i++) {
        auto *v = static_cast<vr *>(vector_slot_get(vrs, i));
        if (v == nullptr) continue;
        // An unnamed VR matches only a NULL name; the v->name test keeps strcmp off NULL.
        if (name == nullptr ? v->name == nullptr : v->name && strcmp(v->name, name) == 0) return v;
    }
    return nullptr;
}

void *vr_instance_lookup_by_name(const vector *vrs, const char *name)
{
    vr *v = vr_lookup_by_name(vrs, name);
    // NULL can also mean that the VR exists without a protocol record.
    return v ? v->proto : nullptr;
}

int if_vr_context_set(lib_globals *g, interface *ifp)
{
    if (g == nullptr || ifp == nullptr) return RESULT_ERROR;
    vr *cur = g->vr_in_cxt;
    vr *v = ifp->vr ? ifp->vr : cur;
    // f is only tested, not stored.
    vrf *f = ifp->vrf ? ifp->vrf : (cur ? vrf_lookup_by_name(cur, nullptr) : nullptr);
    if (v == nullptr || f == nullptr) return RESULT_ERROR;
    // Lasts until the scheduler's next fetch, which resets it to slot 0's VR.
    g->vr_in_cxt = v;
    return 0;
}
