// A VR's host-settings record: creation, teardown and the configuration lock release.
#include "lib/cli/vr_host.h"

#include <cstdlib>

#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/net/vr.h"

vr_host *vr_host_get(vr *v)
{
    if (v == nullptr) return nullptr;
    if (v->host == nullptr) {
        auto *h = static_cast<vr_host *>(mfh_calloc(sizeof(vr_host)));
        h->owner = v;
        h->flags = VR_HOST_FLAGS_INITIAL;
        v->host = h;
    }
    return v->host;
}

void vr_host_free(vr *v)
{
    if (v == nullptr || v->host == nullptr) return;
    std::free(v->host);
    v->host = nullptr;
}

void vr_host_config_owner_release(cli_context *ctx)
{
    vr *v = ctx != nullptr ? ctx->vr : nullptr;
    if (v == nullptr || v->host == nullptr) return;
    if (v->host->lock_owner == ctx && v->host->multi_config == 0) v->host->lock_owner = nullptr;
}
