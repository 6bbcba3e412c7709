// Range lists of command arguments ("2-10,12;20-15") and the integer conversion of handler
// arguments.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/ds/list.h"

namespace {

// Parses number lists such as "2-10,12;20-15" into sorted, merged ranges, and separately converts
// a single signed integer argument. The list parser cuts the text at separators, inserts each item
// by its low bound, joins neighbours, and only then checks the limits at both ends of the list. A
// failure frees whatever was built and returns null, so a caller gets a complete list or none.
constexpr mfh_memory_type MTYPE_CLI_RANGE = 781;
constexpr size_t RANGE_NUMBER_MAX = 31;

void range_free(void *p)
{
    std::free(p);
}

// Compares instead of subtracting, since the difference of two 32-bit unsigned values does not fit
// an int.
int range_cmp(void *a, void *b)
{
    uint32_t la = static_cast<cli_range_entry *>(a)->low;
    uint32_t lb = static_cast<cli_range_entry *>(b)->low;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Decimal digits (at most 31; an empty number is 0), saturating at UINT32_MAX.
bool range_number(std::string_view s, uint32_t *out)
{
    if (s.size() > RANGE_NUMBER_MAX) return false;
    uint64_t v = 0;
    for (char c : s) {
        // v is at most UINT32_MAX here, so the 64-bit product cannot overflow. "4294967296" comes
        // out as 4294967295. The characters are not checked: the parser has already let only
        // digits through.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) v = UINT32_MAX;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// One item: low, or low-high (reversed bounds swapped).
bool range_item(std::string_view item, cli_range_entry *r)
{
    size_t dash = item.find('-');
    std::string_view lo = item.substr(0, dash);
    std::string_view hi = dash == std::string_view::npos ? lo : item.substr(dash + 1);
    if (hi.find('-') != std::string_view::npos) return false;  // "--" or a second '-'
    if (!range_number(lo, &r->low) || !range_number(hi, &r->high)) return false;
    if (r->low > r->high) std::swap(r->low, r->high);
    return true;
}

}  // namespace

// An empty text gives an empty list, while null means a null or refused text. A text of separators
// only, such as ",", is refused too. The caller owns the returned list.
list *cli_range_list_parse(const char *text, uint32_t minimum, uint32_t maximum)
{
    if (text == nullptr) return nullptr;
    std::string_view s(text);
    if (s.find_first_not_of("0123456789-,;") != std::string_view::npos) return nullptr;
    // The low number would be empty and read as 0, turning "-5" into 0-5.
    if (!s.empty() && s[0] == '-') return nullptr;
    list *l = list_new_with_callbacks(range_cmp, range_free);
    if (s.empty()) return l;

    while (!s.empty()) {
        size_t sep = s.find_first_of(",;");
        std::string_view item = s.substr(0, sep);
        s = sep == std::string_view::npos ? std::string_view{} : s.substr(sep + 1);
        if (item.empty()) continue;  // separators in a row
        cli_range_entry r;
        if (!range_item(item, &r)) {
            list_free(l);
            return nullptr;
        }
        auto *e = static_cast<cli_range_entry *>(mfh_malloc(MTYPE_CLI_RANGE, sizeof r));
        *e = r;
        list_insert_sorted(l, e);
    }
    // Merge ranges that overlap or touch.
    for (list_node *n = l->head; n != nullptr && n->next != nullptr;) {
        auto *a = static_cast<cli_range_entry *>(n->data);
        auto *b = static_cast<cli_range_entry *>(n->next->data);
        // Widened to 64 bits so that a high bound of 4294967295 does not wrap to 0. With 2-10, 11
        // and 12, the first grows to 2-11 and then to 2-12; n stays in place after a join so the
        // grown range meets its next neighbour.
        if (static_cast<uint64_t>(a->high) + 1 >= b->low) {
            if (b->high > a->high) a->high = b->high;
            list_delete_data(l, b);
        } else {
            n = n->next;
        }
    }
    // Two comparisons suffice because the ranges are sorted and disjoint by now. Before the merge,
    // 2-10 followed by 3-4 would show 4 at the tail and hide the 10.
    if (l->count == 0 || static_cast<cli_range_entry *>(l->head->data)->low < minimum ||
        static_cast<cli_range_entry *>(l->tail->data)->high > maximum) {
        list_free(l);
        return nullptr;
    }
    return l;
}

// The result -1 is also a valid value, from "-1" or "4294967295", so only the status tells an
// error apart. A null text returns before the status is written.
int cli_parse_int(const char *text, int *status)
{
    if (text == nullptr) return -1;
    std::string_view s(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    // One to ten digits after the sign; ten digits cannot overflow the 64-bit sum.
    bool ok = !s.empty() && s.size() <= 10;
    for (char c : s) {
        if (!ok) break;
        if (c < '0' || c > '9')
            ok = false;
        else
            v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The accepted span is -2147483648 to 4294967295, the signed and unsigned 32-bit ranges
    // together.
    if (ok && v > (neg ? 2147483648ULL : 4294967295ULL)) ok = false;
    if (!ok) {
        if (status != nullptr) *status = -1;
        return -1;
    }
    if (status != nullptr) *status = 0;
    // -0 gives 0; values above INT_MAX come back as their 32-bit pattern.
    uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int>(neg ? 0u - u : u);
}
