// A VR's host-settings record: creation, teardown, the configuration lock release and the
// removal of the VR's configuration file.
#include "lib/cli/vr_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/net/lib_printf.h"
#include "lib/net/vr.h"
#include "platform/sysroot.h"

namespace {

// Runs as the delete callback of the users list. Either password form may be NULL, which free
// accepts.
void user_free(void *data)
{
    auto *u = static_cast<vr_host_user *>(data);
    std::free(u->name);
    std::free(u->password);
    std::free(u->password_encrypt);
    std::free(u);
}

}  // namespace

vr *vr_host_context_vr(cli_context *ctx)
{
    if (ctx->vr != nullptr) return ctx->vr;
    lib_globals *g = cli_context_globals(ctx);
    return g != nullptr ? vr_lookup_by_id(g, 0) : nullptr;
}

vr_host *vr_host_get(vr *v)
{
    if (v == nullptr) return nullptr;
    // The record is built on the first call; later calls return the same one, so settings already
    // made are kept.
    if (v->host == nullptr) {
        auto *h = static_cast<vr_host *>(mfh_calloc(sizeof(vr_host)));
        h->owner = v;
        h->flags = VR_HOST_FLAGS_INITIAL;
        h->word = -1;
        // The pointer is borrowed, not copied, so a record's banner may belong to the globals and
        // must not be freed blindly.
        h->motd = v->owner != nullptr ? v->owner->version_banner : nullptr;
        h->users = list_new_with_callbacks(nullptr, user_free);
        v->host = h;
    }
    return v->host;
}

bool vr_host_motd_shared(const vr_host *h)
{
    // Compares pointers, not text: a separately allocated banner with identical wording still
    // counts as the record's own.
    return h != nullptr && h->motd != nullptr && h->owner != nullptr &&
           h->owner->owner != nullptr && h->motd == h->owner->owner->version_banner;
}

void vr_host_free(vr *v)
{
    if (v == nullptr || v->host == nullptr) return;
    vr_host *h = v->host;
    std::free(h->name);
    std::free(h->config_file);
    std::free(h->password);
    std::free(h->password_encrypt);
    std::free(h->enable);
    std::free(h->enable_encrypt);
    // Freeing the shared banner would leave the globals and other VRs with a dangling pointer. The
    // test reads h, so it has to run before h is freed.
    if (!vr_host_motd_shared(h)) std::free(h->motd);
    list_free_checked(h->users);
    std::free(h);
    v->host = nullptr;
}

void vr_host_delete(vr *v)
{
    if (v == nullptr) return;
    // The files go first because their path is read from the host record, which the next step
    // frees.
    if (v->flags & VR_FLAG_HOST_DIR) vr_host_file_remove(v);
    vr_host_free(v);
}

void vr_host_config_owner_set(vr_host *h, cli_context *ctx)
{
    h->lock_owner = ctx;
    h->lock_session = ctx->shell_pid;
}

bool vr_host_config_owned_by(const vr_host *h, const cli_context *ctx)
{
    // Both parts must match, since one context can serve several shell sessions: a lock taken
    // under shell_pid 100 is not owned once the same context runs with 200.
    return h->lock_owner == ctx && h->lock_session == ctx->shell_pid;
}

void vr_host_config_owner_release(cli_context *ctx)
{
    vr *v = ctx != nullptr ? ctx->vr : nullptr;
    if (v == nullptr || v->host == nullptr) return;
    // Only lock_owner is cleared; a NULL owner marks the lock free, whatever lock_session still
    // holds.
    if (vr_host_config_owned_by(v->host, ctx) && v->host->multi_config == 0)
        v->host->lock_owner = nullptr;
}

namespace {

// Releases each VR's lock held through ctx, by session when one is given.
void locks_release(lib_globals *g, const cli_context *ctx, const uint32_t *session)
{
    if (g == nullptr || g->vr_vec == nullptr) return;
    for (uint32_t i = 0; i < vector_active(g->vr_vec); i++) {
        auto *v = static_cast<vr *>(vector_slot_get(g->vr_vec, i));
        vr_host *h = v != nullptr ? v->host : nullptr;
        // ctx is only compared here, never dereferenced.
        if (h == nullptr || h->lock_owner != ctx) continue;
        if (session == nullptr || h->lock_session == *session) h->lock_owner = nullptr;
    }
}

}  // namespace

void vr_host_config_session_end(lib_globals *g, const cli_context *ctx, uint32_t session)
{
    // The ended session is passed in, so the result does not depend on what ctx->shell_pid holds
    // by now.
    locks_release(g, ctx, &session);
}

void vr_host_config_context_end(lib_globals *g, const cli_context *ctx)
{
    locks_release(g, ctx, nullptr);
}

void vr_host_file_remove(vr *v)
{
    if (v == nullptr || v->host == nullptr || v->host->config_file == nullptr) return;
    // The result is ignored, so a file that is already gone does not stop the folder's removal.
    std::remove(pal_sysroot(v->host->config_file).c_str());
    lib_globals *g = v->owner;
    if (g == nullptr || g->cwd == nullptr || v->name == nullptr) return;
    // The name comes from the interface daemon: never let it climb out of the folder.
    std::string name(v->name);
    // An empty name or "." would make the path below mean the working directory itself.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    char dir[4096 + 64];
    lib_snprintf(dir, sizeof dir, "%s%c%s", g->cwd, '/', v->name);
    // A directory is removed only when empty, so a configuration file inside it has to be deleted
    // first.
    std::remove(dir);
}
