// Prefix lists: the per-VR masters, list and entry records, deletion, and the renderer and
// writers of the running configuration (which only the configuration daemon prints).
#include "lib/filter/prefix_list.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/vr_host.h"
#include "lib/net/vr.h"

namespace {

// Memory type passed to mfh_strdup for the description as well as for the name.
constexpr mfh_memory_type kMtypePrefixListName = 55;

// Takes the address of the VR's pointer so that it can be cleared after the free. A second call
// then finds null and does nothing.
void master_finish(prefix_master **slot)
{
    prefix_master *m = *slot;
    if (m == nullptr) return;
    while (m->head != nullptr) prefix_list_delete(m->head);
    // The loop above ends only because prefix_list_delete unlinks each list through its master
    // field, so every list on this chain must point back to this master.
    LIB_ASSERT(m->head == nullptr && m->tail == nullptr);
    std::free(m);
    *slot = nullptr;
}

void write_entry(cfgbuf *buf, const char *s, const prefix_list *l, const prefix_list_entry *e,
                 bool seqnum)
{
    cfgbuf_printf(buf, "ip%s prefix-list %s ", s, l->name);
    if (seqnum) cfgbuf_printf(buf, "seq %lu ", static_cast<unsigned long>(e->seq));
    cfgbuf_printf(buf, "%s", prefix_list_action_name(e->action));
    if (e->any != 0) {
        cfgbuf_printf(buf, " any");
    } else {
        char text[INET6_ADDRSTRLEN];
        int family = e->p.family == AF_PREFIX_INET6 ? AF_INET6 : AF_INET;
        if (pal_inet_ntop(family, e->p.addr, text, sizeof text) == nullptr) text[0] = '\0';
        cfgbuf_printf(buf, " %s/%d", text, int(e->p.prefixlen));
        // Zero means that a bound is not set, so none of the three can be written with the value
        // 0.
        if (e->ge != 0) cfgbuf_printf(buf, " ge %d", int(e->ge));
        if (e->le != 0) cfgbuf_printf(buf, " le %d", int(e->le));
        if (e->eq != 0) cfgbuf_printf(buf, " eq %d", int(e->eq));
    }
    cfgbuf_printf(buf, "\n");
}

int config_write(cli_context *ctx, int afi)
{
    lib_globals *g = ctx != nullptr ? ctx->globals : nullptr;
    // Other daemons return success without printing, so the same writer can be installed
    // everywhere and the configuration shows each list once.
    if (g == nullptr || g->module_id != MODULE_ID_CFGM) return 0;
    cfgbuf *own = nullptr;
    if (ctx->cfgbuf == nullptr)
        ctx->cfgbuf = own = cfgbuf_new(nullptr);
    else
        cfgbuf_new(ctx->cfgbuf);
    cfgbuf *buf = ctx->cfgbuf;
    // The separator depends on the count of description and entry lines, so a master without any
    // does not get a second mark.
    if (prefix_list_config_render(vr_host_context_vr(ctx), afi, buf) > 0) cfgbuf_printf(buf, "!\n");
    if (ctx->out != nullptr) cfgbuf_flush(buf, ctx->out, ctx->out_arg);
    if (own != nullptr) {
        cfgbuf_destroy(own);
        ctx->cfgbuf = nullptr;
    }
    return 0;
}

}  // namespace

// ---- Masters ----

prefix_master *prefix_master_new()
{
    // The zeroed memory gives an empty chain and no hook. Only seqnum has to be set, as numbering
    // starts switched on and zero would make the renderer write the "no" form.
    auto *m = static_cast<prefix_master *>(mfh_calloc(sizeof(prefix_master)));
    m->seqnum = 1;
    return m;
}

void prefix_list_vr_create(vr *v)
{
    if (v == nullptr) return;
    // Fills only empty slots, so calling this again for the same VR keeps the existing lists.
    if (v->prefix_ipv4 == nullptr) v->prefix_ipv4 = prefix_master_new();
    if (v->prefix_ipv6 == nullptr) v->prefix_ipv6 = prefix_master_new();
    if (v->prefix_orf == nullptr) v->prefix_orf = prefix_master_new();
}

void prefix_list_finish_ipv4(vr *v)
{
    if (v != nullptr) master_finish(&v->prefix_ipv4);
}

void prefix_list_finish_ipv6(vr *v)
{
    if (v != nullptr) master_finish(&v->prefix_ipv6);
}

void prefix_list_finish_orf(vr *v)
{
    if (v != nullptr) master_finish(&v->prefix_orf);
}

void prefix_list_vr_finish(vr *v)
{
    // A null VR may be passed on, because each of the three functions checks it.
    prefix_list_finish_ipv4(v);
    prefix_list_finish_ipv6(v);
    prefix_list_finish_orf(v);
}

// ---- Lists and entries ----

prefix_list *prefix_list_add(prefix_master *m, const char *name, const char *desc)
{
    // The name is not looked up first, so a caller that needs unique names must check before
    // adding.
    if (m == nullptr || name == nullptr) return nullptr;
    auto *l = static_cast<prefix_list *>(mfh_calloc(sizeof(prefix_list)));
    l->name = mfh_strdup(kMtypePrefixListName, name);
    if (desc != nullptr) l->desc = mfh_strdup(kMtypePrefixListName, desc);
    l->master = m;
    // New lists go to the tail, which makes the order of creation the order in the configuration.
    l->prev = m->tail;
    if (m->tail != nullptr)
        m->tail->next = l;
    else
        m->head = l;
    m->tail = l;
    m->recent = l;
    return l;
}

prefix_list_entry *prefix_list_entry_add(prefix_list *l, uint32_t seq, uint32_t action,
                                         const prefix *p, uint32_t ge, uint32_t le, uint32_t eq,
                                         bool any)
{
    if (l == nullptr) return nullptr;
    auto *e = static_cast<prefix_list_entry *>(mfh_calloc(sizeof(prefix_list_entry)));
    e->seq = seq;
    e->action = action;
    e->ge = ge;
    e->le = le;
    e->eq = eq;
    e->any = any ? 1 : 0;
    if (!any && p != nullptr) e->p = *p;

    // Finds the first entry with a larger number, so equal numbers keep their order of arrival.
    // With 5, 10 and 20 stored, another 10 goes between 10 and 20; without a larger number the
    // entry goes to the tail.
    prefix_list_entry *at = l->head;
    while (at != nullptr && at->seq <= seq) at = at->next;
    e->next = at;
    e->prev = at != nullptr ? at->prev : l->tail;
    if (e->prev != nullptr)
        e->prev->next = e;
    else
        l->head = e;
    if (at != nullptr)
        at->prev = e;
    else
        l->tail = e;
    l->count++;
    return e;
}

void prefix_list_delete(prefix_list *l)
{
    if (l == nullptr) return;
    // Read before anything is freed, since the master is still needed for unlinking and for the
    // hook after the list itself is gone.
    prefix_master *m = l->master;
    while (l->head != nullptr) {
        prefix_list_entry *e = l->head;
        l->head = e->next;
        std::free(e);
        l->count--;
    }
    l->tail = nullptr;

    // A missing neighbour means the list is at an end of the chain, so the master's own pointer
    // has to move instead.
    if (l->next != nullptr)
        l->next->prev = l->prev;
    else if (m != nullptr)
        m->tail = l->prev;
    if (l->prev != nullptr)
        l->prev->next = l->next;
    else if (m != nullptr)
        m->head = l->next;

    std::free(l->desc);
    // Cleared whichever list is deleted, so recent can never point to freed memory.
    if (m != nullptr) m->recent = nullptr;
    std::free(l->name);
    std::free(l);
    // Called last, when the list is already unlinked and freed, so the hook sees only the lists
    // that remain.
    if (m != nullptr && m->delete_hook != nullptr) m->delete_hook();
}

// ---- Texts ----

const char *prefix_list_action_name(uint32_t action)
{
    switch (action) {
        case PREFIX_ACTION_DENY:
            return "deny";
        case PREFIX_ACTION_PERMIT:
            return "permit";
        default:
            return "";
    }
}

int prefix_list_config_render(vr *v, int afi, cfgbuf *buf)
{
    if (v == nullptr || buf == nullptr) return 0;
    prefix_master *m = afi == PREFIX_AFI_IPV6 ? v->prefix_ipv6 : v->prefix_ipv4;
    if (m == nullptr) return 0;
    const char *s = afi == PREFIX_AFI_IPV6 ? "v6" : "";
    // Counts descriptions and entries only. A list with a description and two entries adds 3,
    // while the sequence-number line below adds nothing.
    int count = 0;
    if (m->seqnum == 0) {
        cfgbuf_printf(buf, "no ip%s prefix-list sequence-number\n", s);
        cfgbuf_printf(buf, "!\n");
    }
    for (const prefix_list *l = m->head; l != nullptr; l = l->next) {
        if (l->desc != nullptr) {
            cfgbuf_printf(buf, "ip%s prefix-list %s description %s\n", s, l->name, l->desc);
            count++;
        }
        for (const prefix_list_entry *e = l->head; e != nullptr; e = e->next) {
            // Switching numbering off only hides the numbers in the text; the entries keep them
            // and stay sorted by them.
            write_entry(buf, s, l, e, m->seqnum != 0);
            count++;
        }
    }
    return count;
}

int prefix_list_config_write_ipv4(cli_context *ctx)
{
    return config_write(ctx, PREFIX_AFI_IPV4);
}

int prefix_list_config_write_ipv6(cli_context *ctx)
{
    return config_write(ctx, PREFIX_AFI_IPV6);
}

void prefix_list_config_writers_install(cli_tree *tree)
{
    if (tree == nullptr) return;
    // Ties each writer to its own CLI mode. The module check is made when a writer runs, not here.
    cli_config_write_set(tree, CLI_MODE_PREFIX_LIST_IPV4, prefix_list_config_write_ipv4);
    cli_config_write_set(tree, CLI_MODE_PREFIX_LIST_IPV6, prefix_list_config_write_ipv6);
}
