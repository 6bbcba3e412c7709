// Fault management: the "FREC" group, raises and their notification hooks.
#include "lib/log/lib_fm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/log/log.h"

namespace {
// Records raised faults and tells interested hooks about them. Setup turns the constant table into
// the FREC group of fault definitions and registers a hook that prints to stdout. A raise then
// finds the group by class slot, takes or creates an instance of the group's first definition,
// updates it at the head of the context's list, logs it and calls each hook whose filters match.
// Groups, hooks, instances and counters all live in the fm_context, which owns the groups and
// instances and frees them at the end.
struct frec_entry {
    uint16_t id;
    uint32_t category, severity, recovery, cause;
    const char *name;
};

// The columns after the id are category, severity, recovery and cause. They index the display
// tables below: entry 4 has 2, 5 and 1, shown as PROC, CRITIC and COMP_RST. The numbers, not the
// words inside the name, decide the log level and the hook filtering.
constexpr frec_entry kFrecSource[] = {
    {0, 0, 2, 0, 73, "FaultRecTest/Evt=COM/Sev=Unknown/Rec=None"},
    {1, 0, 2, 0, 73, "FaultRecTest/Evt=COM/Sev=Warning/Rec=None"},
    {2, 0, 2, 0, 73, "FaultRecTest/Evt=COM/Sev=Minor/Rec=None"},
    {3, 0, 2, 0, 73, "FaultRecTest/Evt=COM/Sev=Major/Rec=None"},
    {4, 2, 5, 1, 73, "FaultRecTest/Evt=PRO/Sev=CRIT/Rec=CompRst"},
};
// Sizes both the definitions array and the claimed flags, which are indexed by id, so the ids must
// run from 0 to kFrecCount - 1.
constexpr uint16_t kFrecCount = sizeof kFrecSource / sizeof kFrecSource[0];

constexpr const char *kCategoryNames[] = {"COMM  ", "QOS   ", "PROC  ", "EQUIP ",
                                          "ENVIR ", "ALL   ", "MAX   "};
// Index 0 is CLEAR, which is why the printer shows severity 0 as CLEARED and anything else as
// RAISED.
constexpr const char *kSeverityNames[] = {"CLEAR  ", "UNKNOWN", "WARNING", "MINOR  ",
                                          "MAJOR  ", "CRITIC ", "MAX "};
constexpr const char *kRecoveryNames[] = {"NONE     ", "COMP_RST ", "COMP_F/O ",
                                          "NODE_S/O ", "NODE_F/O ", "NODE_F/F ",
                                          "APPL_RST ", "CLUS_RES ", "MAX      "};

// An index past the end yields the last entry, so each table must keep its MAX row last. With the
// 7 categories, index 9 gives table[6], "MAX".
template <size_t N>
const char *name_of(const char *const (&table)[N], uint32_t i)
{
    return table[i < N ? i : N - 1];
}

// Does nothing when the slot is already filled, so it can be called again. Registration is all or
// nothing: one bad row leaves the slot empty, and fm_raise then returns -1 for this class.
void frec_group_register(fm_context *ctx)
{
    if (ctx->groups[FM_FREC_CLASS] != nullptr) return;
    // Checked before anything is allocated, so this return has nothing to free. The id limit also
    // keeps the array indexing below in bounds.
    for (const auto &e : kFrecSource)
        if (e.id > 4 || e.name[0] == '\0' || e.category > 4 || e.severity > 5 || e.recovery > 7 ||
            e.cause >= 75)
            return;

    auto *group = static_cast<fm_group *>(mfh_calloc(sizeof(fm_group)));
    std::strcpy(group->name, "FREC");
    group->ndefs = kFrecCount;
    group->defs = static_cast<fm_fault_def *>(mfh_calloc(sizeof(fm_fault_def) * kFrecCount));
    bool claimed[kFrecCount] = {};
    for (const auto &e : kFrecSource) {
        if (claimed[e.id]) {  // two entries for one id: register nothing
            std::free(group->defs);
            std::free(group);
            return;
        }
        claimed[e.id] = true;
        fm_fault_def *d = &group->defs[e.id];
        // fm_raise compares this slot with the raised class to recognise an instance.
        d->class_slot = FM_FREC_CLASS;
        d->fault_id = e.id;
        d->category = e.category;
        d->severity = e.severity;
        d->recovery = e.recovery;
        d->cause = e.cause;
        std::snprintf(d->name, sizeof d->name, "%s", e.name);
    }
    // The group is published only once it is complete, so the early returns never leave a
    // half-filled one behind.
    ctx->groups[FM_FREC_CLASS] = group;
}

void printer_hook_register(fm_context *ctx)
{
    if (ctx->nhooks >= FM_MAX_HOOKS) return;
    // The printer is recognised by its any-class filter and by having this context as its
    // argument, which stops a second setup from printing each fault twice.
    for (const auto &h : ctx->hooks)
        if (h.handler != nullptr && h.cls == FM_CLASS_ANY && h.arg == ctx) return;
    for (auto &h : ctx->hooks) {
        if (h.handler == nullptr) {
            // The minimum severity of 0 and the two wildcards let every notification through.
            h = {FM_GROUP_ANY, 0, FM_CLASS_ANY, fmPrintNotification, ctx};
            ctx->nhooks++;
            return;
        }
    }
}

// The instance must be on this list, as the count drops without a check. It is not freed here: the
// caller either frees it or links it in again.
void fault_list_unlink(fm_context *ctx, fm_instance *f)
{
    if (f->prev)
        f->prev->next = f->next;
    else
        ctx->faults.head = f->next;
    if (f->next)
        f->next->prev = f->prev;
    else
        ctx->faults.tail = f->prev;
    f->next = f->prev = nullptr;
    ctx->faults.count--;
}

// The head is the most recently raised fault. The instance must be off the list already, because
// its old links are overwritten.
void fault_list_push_head(fm_context *ctx, fm_instance *f)
{
    f->prev = nullptr;
    f->next = ctx->faults.head;
    if (ctx->faults.head)
        ctx->faults.head->prev = f;
    else
        ctx->faults.tail = f;
    ctx->faults.head = f;
    ctx->faults.count++;
}

// The memory-fault path of the allocator.
int fm_memory_fault_raise(lib_globals *g, int cls)
{
    return fm_raise(g, cls, 0, nullptr, "memory", 151);
}
}  // namespace

const char *fm_category_name(uint32_t i)
{
    return name_of(kCategoryNames, i);
}
const char *fm_severity_name(uint32_t i)
{
    return name_of(kSeverityNames, i);
}
const char *fm_recovery_name(uint32_t i)
{
    return name_of(kRecoveryNames, i);
}

// The zeroed context is a valid empty one: no faults, no groups and every hook slot free. Creating
// it also points the allocator's fault hook at fm_raise.
fm_context *fm_context_create()
{
    lib_fm_memory_fault_raise = fm_memory_fault_raise;
    return static_cast<fm_context *>(mfh_calloc(sizeof(fm_context)));
}

void fm_context_free(fm_context *ctx)
{
    if (ctx == nullptr) return;
    // Unlinking moves the head on, so the loop ends with an empty list.
    while (fm_instance *f = ctx->faults.head) {
        fault_list_unlink(ctx, f);
        std::free(f);
    }
    for (fm_group *group : ctx->groups) {
        if (group == nullptr) continue;
        std::free(group->defs);
        std::free(group);
    }
    std::free(ctx);
}

void fm_frec_setup(fm_context *ctx)
{
    frec_group_register(ctx);
    printer_hook_register(ctx);
}

int fm_raise(lib_globals *g, int cls, uint32_t len, void *ptr, const char *file, uint32_t line)
{
    fm_context *ctx = g->fm;
    // Counted before the checks, so a rejected raise also uses up a number and the stored seq
    // values can have gaps.
    ctx->raise_count++;
    if (cls < 0 || cls >= FM_CLASS_SLOTS) return -1;
    fm_group *group = ctx->groups[cls];
    if (group == nullptr || group->ndefs == 0) return -1;

    fm_instance *f = ctx->faults.head;
    while (f != nullptr && !(f->def->class_slot == static_cast<uint32_t>(cls) &&
                             f->def->fault_id == 0 && f->len == 0 && f->ptr == nullptr))
        f = f->next;
    // A reused instance is unlinked first and then pushed like a new one, which moves it to the
    // front.
    if (f != nullptr) {
        fault_list_unlink(ctx, f);
    } else {
        f = static_cast<fm_instance *>(mfh_calloc(sizeof(fm_instance)));
        // A raise carries no fault id, so it stands for definition 0 of its class.
        f->def = &group->defs[0];
    }
    fault_list_push_head(ctx, f);

    f->len = len;
    f->ptr = ptr;
    f->state = 1;
    f->count++;
    f->seq = ctx->raise_count;
    std::snprintf(f->file, sizeof f->file, "%s", file);
    f->line = line;
    pal_uptime_timeval(&f->last);
    // A new instance is zeroed, so its first raise brings the count to 1. Only then is the first
    // time set and the instance counted as active; later raises change just the last time.
    if (f->count == 1) {
        f->first = f->last;
        ctx->nactive++;
    }

    const fm_fault_def *d = f->def;
    // Severity 1 logs at level 6, severity 5 at level 3 and the rest at level 4. Definition 0 of
    // FREC has severity 2 and so logs at level 4.
    int level = d->severity == 1 ? 6 : (d->severity == 5 ? 3 : 4);
    zlog_printf(g, g->log_daemon, level,
                "Fault:\"%s\" RAISED Gr:%s Id:%d Len:%d Ptr:%p Sev:%s Rec:%s File:%s Line:%u "
                "Cnt:%u",
                d->name, group->name, d->fault_id, static_cast<int>(len), ptr,
                fm_severity_name(d->severity), fm_recovery_name(d->recovery), f->file, line,
                f->count);

    // Hooks run inside the raise, after the instance is updated and logged, so a slow hook delays
    // the caller.
    for (const auto &h : ctx->hooks) {
        if (h.handler == nullptr) continue;
        if (h.cls != static_cast<uint32_t>(cls) && h.cls != FM_CLASS_ANY) continue;
        // Despite its name, this filter is compared with the category of the fault.
        if (h.group_filter != FM_GROUP_ANY && h.group_filter != d->category) continue;
        if (h.min_severity > d->severity) continue;
        // The fault id, len and ptr go out as 0, 0 and null; the values the caller raised with
        // appear only in the log line above.
        h.handler(g, h.arg, static_cast<uint32_t>(cls), 0, d->category, d->severity, d->recovery,
                  d->cause, f->last.tv_sec, f->last.tv_usec, 0, nullptr, file, line);
    }
    return 0;
}

void fmPrintNotification(lib_globals *, void *arg, uint32_t cls, uint32_t fault_id,
                         uint32_t category, uint32_t severity, uint32_t recovery, uint32_t cause,
                         int32_t, int32_t, uint32_t len, void *ptr, const char *file, uint32_t line)
{
    // The argument must be the fm_context given at registration, since the names are looked up in
    // it.
    auto *ctx = static_cast<fm_context *>(arg);
    const fm_group *group = cls < FM_CLASS_SLOTS ? ctx->groups[cls] : nullptr;
    const char *gname = group ? group->name : "";
    // An unknown class or fault id prints empty names instead of reading past the arrays.
    const char *dname = group && fault_id < group->ndefs ? group->defs[fault_id].name : "";
    std::printf("\nFault notification >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    std::printf(
        "%s \"%s\" Gr:%s Id:%d Len:%d Ptr:%p Evt:%s Sev:%s Rec:%s File:%s Line:%u "
        "Cause:%u\n",
        severity != 0 ? "RAISED" : "CLEARED", dname, gname, static_cast<int>(fault_id),
        static_cast<int>(len), ptr, fm_category_name(category), fm_severity_name(severity),
        fm_recovery_name(recovery), file, line, cause);
    std::printf("\n<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    std::fflush(stdout);
}
