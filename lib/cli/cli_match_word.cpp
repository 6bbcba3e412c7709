// Match values of one input word by token kind: exact and abbreviated keywords, numbers in a
// range, addresses, prefixes, MAC forms, times, bandwidths, range lists and free words.
#include "lib/cli/cli_match_word.h"

#include <arpa/inet.h>
#include <cstring>
#include <string_view>

#include "lib/cli/cli.h"
#include "lib/ds/list.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_alnum(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Maps ASCII letters only and does not depend on the locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char *plain_word_end(const char *p, const char *end)
{
    while (p < end && !is_blank(*p)) p++;
    return p;
}

// A word in which double quotes enclose blanks and a backslash escapes the next character.
const char *quoted_word_end(const char *p, const char *end)
{
    bool quoted = false;
    while (p < end) {
        if (*p == '\\') {
            // The backslash and the character after it are taken together, so an escaped quote or
            // blank neither toggles quoting nor ends the word. A backslash in last place ends the
            // word at end.
            p = p + 1 < end ? p + 2 : end;
            continue;
        }
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && is_blank(*p))
            break;
        p++;
    }
    return p;
}

bool holds_line_break(const char *p, const char *e)
{
    // The word is not terminated at e, so the search is bounded by its length.
    size_t n = static_cast<size_t>(e - p);
    return std::memchr(p, '\n', n) != nullptr || std::memchr(p, '\r', n) != nullptr;
}

int match_keyword(const cli_tree_node *n, std::string_view w)
{
    std::string_view k(n->text);
    // A typed word may be shorter than the keyword but not longer. For "show", "sho" gives 15,
    // "show" gives 16 and "shows" gives 0.
    if (w.size() > k.size()) return CLI_MATCH_NONE;
    for (size_t i = 0; i < w.size(); i++)
        if (lower(w[i]) != lower(k[i])) return CLI_MATCH_NONE;
    if (w.size() == k.size()) return CLI_MATCH_EXACT;
    // A hidden keyword matches only when typed in full; the exact case has already returned above.
    return (n->flags & CLI_NODE_HIDDEN) ? CLI_MATCH_NONE : CLI_MATCH_KEYWORD_PREFIX;
}

int match_range(const cli_tree_node *n, std::string_view w)
{
    size_t i = 0;
    bool plus = false, minus = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        plus = w[0] == '+';
        minus = w[0] == '-';
        i = 1;
    }
    uint64_t v = 0;
    for (; i < w.size(); i++) {
        if (!is_digit(w[i])) return CLI_MATCH_NONE;
        v = v * 10 + static_cast<uint64_t>(w[i] - '0');
        // Checked after each digit, so v stays far below the 64-bit limit however many digits are
        // typed.
        if (v > UINT32_MAX) return CLI_MATCH_NONE;
    }
    // cmd is null on a node where no command ends, and such a node accepts the plus sign.
    if (plus && n->cmd != nullptr && (n->cmd->attr & CLI_ATTR_NO_PLUS)) return CLI_MATCH_NONE;
    if (minus) {
        // With bounds 0 to 10, "-0" matches and "-5" does not; with bounds 1 to 10 both are
        // refused.
        if (n->range_min != 0) return CLI_MATCH_NONE;
        // -0 is 0; any other negative number fits only a range of bounds 0 and 0
        if (v != 0 && n->range_max != 0) return CLI_MATCH_NONE;
        return CLI_MATCH_RANGE;
    }
    uint32_t u = static_cast<uint32_t>(v);
    return (u >= n->range_min && u <= n->range_max) ? CLI_MATCH_RANGE : CLI_MATCH_NONE;
}

// Fields of 1-2 digits separated by single ':', at most three; the first below 24 (when a
// ':' follows it), the others below 60.
int match_time(std::string_view w)
{
    int field = 0, digits = 0, value = 0;
    // Runs one step past the last character, so the end of the word closes the last field just as
    // a ':' does.
    for (size_t i = 0; i <= w.size(); i++) {
        if (i < w.size() && is_digit(w[i])) {
            if (++digits > 2) return CLI_MATCH_NONE;
            value = value * 10 + (w[i] - '0');
            continue;
        }
        bool colon = i < w.size();
        if (colon && w[i] != ':') return CLI_MATCH_NONE;
        // An empty field before a ':' can never become a time, while one at the end may still be
        // typed: "12::" is refused and "12:" is partial.
        if (digits == 0) return colon ? CLI_MATCH_NONE : CLI_MATCH_PARTIAL;
        if (field == 0 ? (colon && value >= 24) : value >= 60) return CLI_MATCH_NONE;
        field++;
        if (colon && field == 3) return CLI_MATCH_NONE;
        digits = value = 0;
    }
    // "12:30:45" closes three fields and is complete; "12:30" closes two and stays partial, so it
    // selects no node.
    return field == 3 ? CLI_MATCH_TIME : CLI_MATCH_PARTIAL;
}

// Digits and at most three dots, octets of 1-3 digits up to 255.
int match_ipv4(std::string_view w)
{
    int dots = 0, digits = 0, value = 0;
    for (char c : w) {
        if (c == '.') {
            // A dot needs a digit before it, so "10..1" and ".1" are refused.
            if (digits == 0 || ++dots > 3) return CLI_MATCH_NONE;
            digits = value = 0;
        } else if (is_digit(c)) {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return CLI_MATCH_NONE;
        } else {
            return CLI_MATCH_NONE;
        }
    }
    return (dots == 3 && digits > 0) ? CLI_MATCH_IPV4 : CLI_MATCH_PARTIAL;
}

// '/' and decimal digits with value at most max: complete, partial (nothing after the '/')
// or no match.
int match_mask(std::string_view m, unsigned max, int complete)
{
    if (m.empty()) return CLI_MATCH_PARTIAL;
    unsigned v = 0;
    for (char c : m) {
        if (!is_digit(c)) return CLI_MATCH_NONE;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps v small: with max 128 it never exceeds 1289.
        if (v > max) return CLI_MATCH_NONE;
    }
    return complete;
}

int match_ipv4_prefix(std::string_view w)
{
    size_t slash = w.find('/');
    // Without a slash, find returns npos and substr yields the whole word.
    int a = match_ipv4(w.substr(0, slash));
    if (a == CLI_MATCH_NONE) return CLI_MATCH_NONE;
    if (slash == std::string_view::npos || a != CLI_MATCH_IPV4) return CLI_MATCH_PARTIAL;
    return match_mask(w.substr(slash + 1), 32, CLI_MATCH_IPV4_PREFIX);
}

constexpr size_t IPV6_TEXT_MAX = 52;

bool ipv6_valid(std::string_view a)
{
    char buf[IPV6_TEXT_MAX];
    // inet_pton needs a terminated string, so the copy must leave room for the '\0'.
    if (a.size() >= sizeof buf) return false;
    std::memcpy(buf, a.data(), a.size());
    buf[a.size()] = '\0';
    in6_addr addr;
    return inet_pton(AF_INET6, buf, &addr) == 1;
}

int match_ipv6(std::string_view w)
{
    if (w.size() >= IPV6_TEXT_MAX) return CLI_MATCH_NONE;
    for (char c : w)
        if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.' ||
              c == '%'))
            return CLI_MATCH_NONE;
    // Text made of allowed characters that is not yet an address is partial: "2001:db8" gives 1,
    // "2001:db8::1" gives 7.
    return ipv6_valid(w) ? CLI_MATCH_IPV6 : CLI_MATCH_PARTIAL;
}

int match_ipv6_prefix(std::string_view w)
{
    size_t slash = w.find('/');
    int a = match_ipv6(w.substr(0, slash));
    if (a == CLI_MATCH_NONE) return CLI_MATCH_NONE;
    // Works as in match_ipv4_prefix: an address without a mask does not select a prefix node,
    // while "2001:db8::/32" does.
    if (slash == std::string_view::npos || a != CLI_MATCH_IPV6) return CLI_MATCH_PARTIAL;
    return match_mask(w.substr(slash + 1), 128, CLI_MATCH_IPV6_PREFIX);
}

// Groups of letters or digits separated by sep: at most group_max characters each, no empty
// group (but the last, while being typed). Complete with seps separators and, when chars is
// not 0, that many characters.
int match_mac(std::string_view w, char sep, int group_max, int seps, int chars)
{
    int nsep = 0, nchar = 0, group = 0;
    for (char c : w) {
        if (c == sep) {
            // A separator needs a non-empty group before it, and one separator too many is refused
            // at once.
            if (group == 0 || ++nsep > seps) return CLI_MATCH_NONE;
            group = 0;
        } else if (is_alnum(c)) {
            if (++group > group_max) return CLI_MATCH_NONE;
            nchar++;
        } else {
            return CLI_MATCH_NONE;
        }
    }
    // With sep ':', "00:11:22:33:44:55" has 5 separators and 12 characters and is complete.
    // "0:1:2:3:4:5" has only 6 characters and stays partial.
    if (nsep == seps && group > 0 && (chars == 0 || nchar == chars)) return CLI_MATCH_MAC;
    return CLI_MATCH_PARTIAL;
}

int match_mac_colon(std::string_view w)
{
    return match_mac(w, ':', 2, 5, 12);
}
int match_mac_dash(std::string_view w)
{
    return match_mac(w, '-', 2, 5, 12);
}
int match_mac_dot(std::string_view w)
{
    // Passing 0 for chars lifts the total, so groups may be shorter than four characters: "1.2.3"
    // is complete.
    return match_mac(w, '.', 4, 2, 0);
}

int match_mac_generic(std::string_view w)
{
    int best = CLI_MATCH_NONE;
    // Each form refuses the separators of the other two, so at most one can be complete. Otherwise
    // the best value is kept: "001a" has no separator yet and is partial in all three.
    for (int v : {match_mac_colon(w), match_mac_dot(w), match_mac_dash(w)}) {
        if (v == CLI_MATCH_MAC) return v;
        if (v > best) best = v;
    }
    return best;
}

// A number below 1000 of at most 5 characters (one '.' after a non-zero integer part,
// followed by exactly one digit), then a unit letter K, M or G.
int match_bandwidth(std::string_view w)
{
    size_t i = 0;
    unsigned whole = 0;
    int dot_at = -1;
    for (; i < w.size() && (is_digit(w[i]) || w[i] == '.'); i++) {
        if (w[i] == '.') {
            // Refuses a second dot, a leading dot and a zero integer part, so "0.5M" does not
            // match.
            if (dot_at >= 0 || i == 0 || whole == 0) return CLI_MATCH_NONE;
            dot_at = static_cast<int>(i);
        } else if (dot_at < 0) {
            whole = whole * 10 + static_cast<unsigned>(w[i] - '0');
            if (whole >= 1000) return CLI_MATCH_NONE;
        } else if (static_cast<int>(i) > dot_at + 1) {
            return CLI_MATCH_NONE;  // one digit after the '.'
        }
    }
    // i is the length of the number without its unit; the longest one with a fraction is "999.9",
    // five characters.
    if (i == 0 || i > 5) return CLI_MATCH_NONE;
    if (i == w.size()) return CLI_MATCH_PARTIAL;
    // The dot must be followed by its digit before the unit. In "10.5M" dot_at is 2 and i is 4,
    // which fits; in "10.K" i is 3, which is refused.
    if (dot_at >= 0 && static_cast<size_t>(dot_at) + 2 != i) return CLI_MATCH_NONE;
    char unit = w[i];
    if (unit != 'K' && unit != 'M' && unit != 'G') return CLI_MATCH_NONE;
    // The unit must end the word, so "10M" matches and "10Mb" does not.
    return i + 1 == w.size() ? CLI_MATCH_BANDWIDTH : CLI_MATCH_NONE;
}

int match_range_list(std::string_view w, uint32_t min, uint32_t max)
{
    char buf[CLI_MAX_ARG_LEN];
    if (w.size() >= sizeof buf) return CLI_MATCH_NONE;
    std::memcpy(buf, w.data(), w.size());
    buf[w.size()] = '\0';
    // The list is built only to learn whether the text is a valid range list, and is freed at
    // once. The argument kept later is the text itself.
    list *l = cli_range_list_parse(buf, min, max);
    if (l == nullptr) return CLI_MATCH_NONE;
    list_free(l);
    // Range lists score the same as a free word, so a sibling WORD that matches the same input
    // ties with them and the line is ambiguous.
    return CLI_MATCH_WORD;
}

}  // namespace

const char *cli_match_word_end(const char *p, const char *end)
{
    return plain_word_end(p, end);
}

int cli_match_word(const cli_tree_node *node, const char *p, const char *blank_end, const char *end,
                   const char **word_end)
{
    const char *e = blank_end;
    std::string_view w(p, static_cast<size_t>(e - p));
    int v = CLI_MATCH_NONE;
    switch (node->kind) {
        case CLI_TOKEN_KEYWORD:
            v = match_keyword(node, w);
            break;
        case CLI_TOKEN_LITERAL_PIPE:
        case CLI_TOKEN_LITERAL_GT:
            // Only one character is consumed, so in "|include" the next word starts right after
            // the '|' without a blank.
            e = p + 1;
            v = *p == node->text[0] ? CLI_MATCH_EXACT : CLI_MATCH_NONE;
            break;
        case CLI_TOKEN_RANGE:
            v = match_range(node, w);
            break;
        case CLI_TOKEN_TIME:
            v = match_time(w);
            break;
        case CLI_TOKEN_IPV4:
            v = match_ipv4(w);
            break;
        case CLI_TOKEN_IPV4_PREFIX:
            v = match_ipv4_prefix(w);
            break;
        case CLI_TOKEN_IPV6:
            v = match_ipv6(w);
            break;
        case CLI_TOKEN_IPV6_PREFIX:
            v = match_ipv6_prefix(w);
            break;
        case CLI_TOKEN_MAC_COLON:
            v = match_mac_colon(w);
            break;
        case CLI_TOKEN_MAC_DASH:
            v = match_mac_dash(w);
            break;
        case CLI_TOKEN_MAC_DOT:
            v = match_mac_dot(w);
            break;
        case CLI_TOKEN_MAC_GENERIC:
            v = match_mac_generic(w);
            break;
        case CLI_TOKEN_BANDWIDTH:
            v = match_bandwidth(w);
            break;
        case CLI_TOKEN_URL:
            // Accepts any text up to the next blank. Unlike WORD, quotes do not extend it over
            // blanks.
            v = CLI_MATCH_WORD;
            break;
        case CLI_TOKEN_VLAN_RANGE:
            v = match_range_list(w, 2, 4094);
            break;
        case CLI_TOKEN_VLAN_RANGE2:
            v = match_range_list(w, 1, 4094);
            break;
        case CLI_TOKEN_INSTANCE_RANGE0:
            v = match_range_list(w, 0, 63);
            break;
        case CLI_TOKEN_INSTANCE_RANGE1:
            v = match_range_list(w, 1, 63);
            break;
        case CLI_TOKEN_LINE:
            // Takes the rest of the line, blanks included. Its value is the lowest that can select
            // a node, so any sibling with a complete match wins.
            e = end;
            v = CLI_MATCH_LINE;
            break;
        case CLI_TOKEN_RNG_MACRO:
            e = quoted_word_end(p, end);
            // This value and the one for IFRANGE rank below WORD, so a free-word sibling is
            // preferred to either.
            v = CLI_MATCH_RNG_MACRO;
            break;
        case CLI_TOKEN_IFRANGE:
            e = quoted_word_end(p, end);
            v = CLI_MATCH_IFRANGE;
            break;
        case CLI_TOKEN_WORD:
        case CLI_TOKEN_COMMUNITY:
        case CLI_TOKEN_IFNAME:
            // The end is computed again because blank_end would cut a quoted text at its first
            // blank.
            e = quoted_word_end(p, end);
            v = CLI_MATCH_WORD;
            break;
        default:
            // A kind without a case keeps CLI_MATCH_NONE and so never selects a node.
            break;
    }
    // A line break kept by a quote, a backslash or a LINE word never reaches an argument (or the
    // help of a line): such a word matches nothing.
    if (v > CLI_MATCH_NONE && holds_line_break(p, e)) v = CLI_MATCH_NONE;
    *word_end = e;
    return v;
}
