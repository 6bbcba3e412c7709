// Interface-range expansion: macro lookup, the element syntax (prefix, number, optional end),
// the interface check per generated name, and the merge of overlapping ranges.
#include "lib/cli/cli_range.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"

namespace {

// Turns an argument such as "ge1-3,ge5" or a macro name into a list of prefix-and-number ranges
// held by the command context. The entry function first looks at up to two elements to tell a
// macro or a lone name from a range list, then parses element by element. Generated names are
// checked by walk, which also leaves the last interface in the context. Once the new list is
// installed in the context, failures go through fail_list, so no half-built list stays behind.
// Typed ranges are merged only after every element has passed.
constexpr mfh_memory_type kMtypeRangeRecord = 788;
constexpr uint32_t kRangeNumberMax = 65535;
// Keeps the start text, and so both the prefix and the number cut from it, inside buffers of
// CLI_RANGE_NAME_MAX + 1 bytes.
constexpr size_t kStartMax = 15;

// The messages are passed as the format argument of the output callback, so "%%" prints as a
// single '%'.
const char *const kStringInvalid = "%% String is invalid\n";
const char *const kInvalidRange = "%% Invalid range\n";
const char *const kTooLong = "%% One of interfaces is over 16 characters\n";
const char *const kRangeMissing = "%% One or more interface in range does not exist\n";
const char *const kNoSuchInterface = "%% No such interface\n";
const char *const kMacroAlone = "%% Either range of interfaces or single macro allowed\n";

void record_free(void *p)
{
    std::free(p);
}

// Returns 1, the error result of the expansion, so callers can print and leave in one statement.
// Without an output callback the error is still returned, only silently.
int fail(cli_context *ctx, const char *message)
{
    if (ctx->out != nullptr) ctx->out(ctx->out_arg, message);
    return 1;
}

// One comma-separated element split at its first '-' run (leading '-' skipped).
struct element {
    std::string_view start;
    std::string_view end;  // empty: no range end
    bool only_dashes = false;
};

// "ge1-3" and "ge1--3" both give start "ge1" and end "3", because a run of dashes counts as one.
// Later dashes stay in the end: "ge1-3-5" gives "3-5", which the digit check of the caller then
// refuses. The views point into the caller's text, which must outlive them.
element split_element(std::string_view e)
{
    element out;
    size_t i = e.find_first_not_of('-');
    if (i == std::string_view::npos) {
        out.only_dashes = true;
        return out;
    }
    e.remove_prefix(i);
    size_t dash = e.find('-');
    out.start = e.substr(0, dash);
    if (dash != std::string_view::npos) {
        std::string_view rest = e.substr(dash);
        size_t j = rest.find_first_not_of('-');
        if (j != std::string_view::npos) out.end = rest.substr(j);
    }
    return out;
}

// True for an empty text, which lets an element without a range end pass the same check.
bool all_digits(std::string_view s)
{
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Decimal value of an all-digit text; false above 65,535 (never truncated to 16 bits).
bool parse_number(std::string_view s, uint16_t *out)
{
    uint32_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so v is at most 65,535 before the next multiplication and
        // cannot overflow 32 bits however many digits follow.
        if (v > kRangeNumberMax) return false;
    }
    *out = static_cast<uint16_t>(v);
    return true;
}

// The name is a view without a terminator, so lengths are compared first and then the bytes.
// strnlen also copes with a stored name that fills its whole array and has no NUL.
ifmd_range_macro *macro_find(lib_globals *g, std::string_view name)
{
    if (g == nullptr || g->range_macros == nullptr || name.size() > sizeof(ifmd_range_macro::name))
        return nullptr;
    for (list_node *n = g->range_macros->head; n != nullptr; n = n->next) {
        auto *m = static_cast<ifmd_range_macro *>(n->data);
        if (m != nullptr && strnlen(m->name, sizeof m->name) == name.size() &&
            std::memcmp(m->name, name.data(), name.size()) == 0)
            return m;
    }
    return nullptr;
}

// The interface daemon owns the interfaces and only looks them up; the others create them.
interface *interface_check(lib_globals *g, const char *name)
{
    if (g->module_id == MODULE_ID_IFMD) return if_lookup_by_name(&g->ifm, name);
    return if_get_by_name(&g->ifm, name);
}

// Generates prefix + first ... prefix + last and checks each; 0, or the message of the failure.
const char *walk(cli_context *ctx, const char *prefix, uint16_t first, uint16_t last,
                 const char *missing)
{
    // Large enough for the longest text built here: a prefix of up to 16 characters plus five
    // digits and the NUL is 22 bytes.
    char name[48];
    // The counter is 32 bits wide because a 16-bit one would wrap from 65,535 to 0 and never pass
    // a last value of 65,535.
    for (uint32_t n = first; n <= last; n++) {
        int len = std::snprintf(name, sizeof name, "%s%u", prefix, n);
        // The limit applies to the whole generated name: a 13-character prefix passes with 999 (16
        // characters) and fails at 1000 (17).
        if (len < 0 || static_cast<uint32_t>(len) > CLI_RANGE_NAME_MAX) return kTooLong;
        interface *ifp = interface_check(ctx->globals, name);
        if (ifp == nullptr) return missing;
        // Overwritten for each name, so it ends at the last interface that was found, also when a
        // later name fails.
        ctx->submode_obj = ifp;
    }
    return nullptr;
}

// The context owns its list: the old one is freed before the pointer changes, and passing null
// just clears it. The identity test keeps a list from being freed while it is being installed
// again.
void list_replace(cli_context *ctx, list *l)
{
    if (ctx->if_range != nullptr && ctx->if_range != l) list_free(ctx->if_range);
    ctx->if_range = l;
}

// For errors after the new list was installed: drops the list with the records gathered so far,
// then reports.
int fail_list(cli_context *ctx, const char *message)
{
    list_replace(ctx, nullptr);
    return fail(ctx, message);
}

// Called only for a lone element, so a trailing ',' or '-' is all that can follow the macro name.
// That is refused before the context's old list is touched.
int expand_macro(cli_context *ctx, std::string_view text, ifmd_range_macro *m)
{
    char last = text.back();
    if (last == ',' || last == '-') return fail(ctx, kInvalidRange);
    list_replace(ctx, cli_range_list_new());
    for (list_node *n = m->members != nullptr ? m->members->head : nullptr; n != nullptr;
         n = n->next) {
        auto *member = static_cast<ifmd_range_macro_member *>(n->data);
        if (member == nullptr) continue;
        // Bounds the prefix before walk prints it with "%s"; an array filled without a NUL is
        // longer than the limit and stops here.
        if (strnlen(member->prefix, sizeof member->prefix) > CLI_RANGE_NAME_MAX)
            return fail_list(ctx, kTooLong);
        const char *err = walk(ctx, member->prefix, member->first, member->last, kRangeMissing);
        if (err != nullptr) return fail_list(ctx, err);
        // The list frees its records, so it gets its own copy; sharing the macro's member would
        // free the macro's data along with the list.
        auto *copy = static_cast<ifmd_range_macro_member *>(
            mfh_malloc(kMtypeRangeRecord, sizeof(ifmd_range_macro_member)));
        *copy = *member;
        list_append(ctx->if_range, copy);
    }
    ctx->if_range_flag = 1;
    return 0;
}

// Records of the same prefix that overlap or touch are joined into the later one.
void merge(list *l)
{
    list_node *a = l->head;
    while (a != nullptr) {
        // Read before the inner loop, which may remove node a from the list.
        list_node *next = a->next;
        auto *ra = static_cast<ifmd_range_macro_member *>(a->data);
        for (list_node *b = a->next; b != nullptr; b = b->next) {
            auto *rb = static_cast<ifmd_range_macro_member *>(b->data);
            if (std::strcmp(ra->prefix, rb->prefix) != 0) continue;
            // The 16-bit bounds are promoted to int, so adding 1 to 65,535 does not wrap. Ranges
            // 1-3 and 4-6 touch, since 4 <= 3 + 1, and become 1-6; 1-3 and 5-6 stay apart.
            if (rb->first <= ra->last + 1 && ra->first <= rb->last + 1) {
                if (ra->first < rb->first) rb->first = ra->first;
                if (ra->last > rb->last) rb->last = ra->last;
                list_remove_node(l, a);
                std::free(ra);
                // One join is enough for a: its numbers now live in the later record, which is
                // compared with the rest when the outer loop reaches it.
                break;
            }
        }
        a = next;
    }
}

}  // namespace

// No compare function is set, so the records carry no sort order; they are appended in the order
// of the text.
list *cli_range_list_new()
{
    return list_new_with_callbacks(nullptr, record_free);
}

int cli_interface_range_expand(cli_context *ctx, const char *arg)
{
    std::string_view text = arg != nullptr ? arg : "";
    std::string_view elements[2];
    size_t count = 0;
    // Stops at two non-empty elements, which is enough to tell a lone element from a list. Empty
    // ones are passed over, so "ge1," counts as one.
    for (size_t at = 0; at < text.size() && count < 2;) {
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > at) elements[count++] = text.substr(at, comma - at);
        at = comma + 1;
    }
    if (count == 0) return fail(ctx, kStringInvalid);
    element first = split_element(elements[0]);
    if (first.only_dashes) return fail(ctx, kStringInvalid);

    // Without a range end the first element may be a macro name. A macro must stand alone, so one
    // followed by a second element is an error. A lone name that is no macro is accepted on its
    // length, and the context's list and flag stay as they were.
    if (first.end.empty()) {
        ifmd_range_macro *m = macro_find(ctx->globals, first.start);
        if (count == 1) {
            if (m != nullptr && expand_macro(ctx, text, m) != 0) return 1;
            if (text.size() <= CLI_RANGE_NAME_MAX) return 0;
            return fail(ctx, kTooLong);
        }
        if (m != nullptr) return fail(ctx, kMacroAlone);
    }

    list_replace(ctx, cli_range_list_new());
    // A range list must end in a number, which refuses "ge1-3," and "ge1,ge" before any interface
    // is looked up or created.
    if (!std::isdigit(static_cast<unsigned char>(text.back())))
        return fail_list(ctx, kInvalidRange);

    uint32_t index = 0;
    for (size_t at = 0; at < text.size(); at++) {
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(at, comma - at);
        // Left on the comma; the loop's increment then steps over it.
        at = comma;
        if (piece.empty()) continue;

        // Cleared for each element, so an error anywhere in the loop leaves the flag at 0.
        ctx->if_range_flag = 0;
        element e = split_element(piece);
        if (e.only_dashes) return fail_list(ctx, kStringInvalid);
        if (e.start.size() > kStartMax || e.end.size() > CLI_RANGE_NAME_MAX)
            return fail_list(ctx, kTooLong);
        if (!all_digits(e.end)) return fail_list(ctx, kInvalidRange);

        // Up to the first '.' everything is prefix; after it digits form the number.
        char prefix[CLI_RANGE_NAME_MAX + 1];
        char number[CLI_RANGE_NAME_MAX + 1];
        size_t np = 0, nn = 0;
        size_t dot = e.start.find('.');
        // "eth0.12" gives prefix "eth0." and number 12: the digit before the dot belongs to the
        // name. "ge1" has no dot, so its digits are taken from the start and it gives "ge" and 1.
        size_t from = dot == std::string_view::npos ? 0 : dot + 1;
        for (size_t i = 0; i < from; i++) prefix[np++] = e.start[i];
        for (size_t i = from; i < e.start.size(); i++) {
            char c = e.start[i];
            if (std::isdigit(static_cast<unsigned char>(c)))
                number[nn++] = c;
            else
                prefix[np++] = c;
        }
        prefix[np] = number[nn] = '\0';  // at most 15 characters came in
        if (np == 0 || nn == 0) return fail_list(ctx, kNoSuchInterface);

        uint16_t lo, hi;
        if (!parse_number({number, nn}, &lo)) return fail_list(ctx, kInvalidRange);
        hi = lo;
        if (!e.end.empty() && !parse_number(e.end, &hi)) return fail_list(ctx, kInvalidRange);
        // Reversed bounds are accepted: "ge5-3" becomes 3-5. walk needs the lower one first,
        // because it checks nothing when first is above last.
        if (hi < lo) std::swap(lo, hi);

        // Only picks the message. In "ge1,ge2" a missing ge1 is reported as no such interface,
        // while a missing ge2, at index 1, is reported as part of a range.
        bool ranged = lo != hi || !e.end.empty() || index > 0;
        const char *err = walk(ctx, prefix, lo, hi, ranged ? kRangeMissing : kNoSuchInterface);
        if (err != nullptr) return fail_list(ctx, err);

        auto *r =
            static_cast<ifmd_range_macro_member *>(mfh_calloc(sizeof(ifmd_range_macro_member)));
        r->first = lo;
        r->last = hi;
        // np + 1 takes the NUL along, which the strcmp in merge relies on.
        std::memcpy(r->prefix, prefix, np + 1);
        list_append(ctx->if_range, r);
        if (!e.end.empty() || index > 0) ctx->if_range_flag = 1;
        index++;
    }
    merge(ctx->if_range);
    ctx->if_range_flag = 1;
    return 0;
}
