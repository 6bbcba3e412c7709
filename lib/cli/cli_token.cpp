// Tokenizer of command strings: splits "show ip (A.B.C.D|) {detail|brief}" into brackets,
// separators, markers and word tokens, and gives each upper-case variable name its kind.
#include "lib/cli/cli_token.h"

#include <cstring>
#include <string_view>

#include "lib/cli/cli_tree.h"

namespace {

// Cuts a NUL-terminated command string into tokens, one per call, with the caller's position as
// the only state carried between calls. Blanks are skipped, then the first character decides the
// kind and which character class extends the token. Names starting in upper case are looked up
// whole in a table to find their variable kind. Tokens point into the command string, so it must
// outlive them; the bounds of a range token are read from its text in a separate step.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_letter(char c)
{
    return is_lower(c) || is_upper(c);
}

// Upper case is accepted after the first character, so "showIP" is one keyword. An underscore is
// not: "show_ip" yields "show", and the next call stops at the '_'.
bool keyword_char(char c)
{
    return is_letter(c) || is_digit(c) || c == '+' || c == '-';
}
// Takes in ':', '.', '/' and '-' so that names like "A.B.C.D/M" and "XX-XX-XX-XX-XX-XX" stay one
// token.
bool upper_char(char c)
{
    return is_letter(c) || is_digit(c) || c == ':' || c == '_' || c == '-' || c == '.' || c == '/';
}
// Both angle brackets are in the set, so the scan ends at the first other character and not at the
// first '>'.
bool range_char(char c)
{
    return is_digit(c) || c == '+' || c == '-' || c == '/' || c == '<' || c == '>';
}

struct named_kind {
    std::string_view name;
    uint32_t kind;
};

// Matched on the whole name, so "A.B.C.D" does not catch "A.B.C.D/M" and the order of entries does
// not matter. Several names may share one kind.
constexpr named_kind upper_kinds[] = {
    {"LINE", CLI_TOKEN_LINE},
    {"A.B.C.D", CLI_TOKEN_IPV4},
    {"A.B.C.D/M", CLI_TOKEN_IPV4_PREFIX},
    {"X:X::X:X", CLI_TOKEN_IPV6},
    {"X:X::X:X/M", CLI_TOKEN_IPV6_PREFIX},
    {"HH:MM:SS", CLI_TOKEN_TIME},
    {"AA:NN", CLI_TOKEN_COMMUNITY},
    {"XX:XX:XX:XX:XX:XX", CLI_TOKEN_MAC_COLON},
    {"XX-XX-XX-XX-XX-XX", CLI_TOKEN_MAC_DASH},
    {"XXXX.XXXX.XXXX", CLI_TOKEN_MAC_DOT},
    {"IFNAME", CLI_TOKEN_IFNAME},
    {"IFNAME1", CLI_TOKEN_IFNAME},
    {"MROUTER_IFNAME", CLI_TOKEN_IFNAME},
    {"LACP_IFNAME", CLI_TOKEN_IFNAME},
    {"IFRANGE", CLI_TOKEN_IFRANGE},
    {"RNG_MACRO", CLI_TOKEN_RNG_MACRO},
    {"VLAN_RANGE", CLI_TOKEN_VLAN_RANGE},
    {"VLAN_RANGE2", CLI_TOKEN_VLAN_RANGE2},
    {"BANDWIDTH", CLI_TOKEN_BANDWIDTH},
    {"MAC_GENERIC", CLI_TOKEN_MAC_GENERIC},
    {"INSTANCE_RANGE0", CLI_TOKEN_INSTANCE_RANGE0},
    {"INSTANCE_RANGE1", CLI_TOKEN_INSTANCE_RANGE1},
    {"SFTP-URL", CLI_TOKEN_URL},
    {"SCP-URL", CLI_TOKEN_URL},
    {"TFTP-URL", CLI_TOKEN_URL},
    {"FTP-URL", CLI_TOKEN_URL},
};

uint32_t upper_kind(std::string_view name)
{
    for (const auto &k : upper_kinds)
        if (k.name == name) return k.kind;
    // A name outside the table is still a valid variable: it becomes a plain word, so a misspelt
    // table name is not reported here.
    return CLI_TOKEN_WORD;
}

// [+-] and 1-10 digits with no 32-bit overflow; a '-' negates modulo 2^32.
bool range_number(std::string_view s, uint32_t *out)
{
    if (s.empty() || s.size() > 10) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Tested after every digit, before the value could grow past 32 bits unnoticed.
        if (v > UINT32_MAX) return false;
    }
    *out = neg ? static_cast<uint32_t>(0 - v) : static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// Relies on the numeric order of the kinds: any kind numbered from CLI_TOKEN_RANGE up counts as a
// word, and the two literals below it are named one by one. A new kind must be numbered with this
// in mind.
bool cli_token_is_word(uint32_t kind)
{
    return kind == CLI_TOKEN_LITERAL_PIPE || kind == CLI_TOKEN_LITERAL_GT ||
           kind >= CLI_TOKEN_RANGE;
}

// "<1-4094>" gives 1 and 4094. The text is split at its first '-' and ends at the first '>' after
// that. Both results start at 0 and are stored only once both numbers have parsed, so a caller
// never sees just one bound.
void cli_token_range_bounds(const char *text, size_t len, uint32_t *min, uint32_t *max)
{
    *min = *max = 0;
    std::string_view s(text, len);
    if (s.empty() || s[0] != '<') return;
    s.remove_prefix(1);
    size_t dash = s.find('-');
    if (dash == std::string_view::npos) return;
    std::string_view rest = s.substr(dash + 1);
    size_t gt = rest.find('>');
    if (gt == std::string_view::npos) return;
    uint32_t lo = 0, hi = 0;
    if (!range_number(s.substr(0, dash), &lo) || !range_number(rest.substr(0, gt), &hi)) return;
    *min = lo;
    *max = hi;
}

// Reading "(A.B.C.D|)" takes four calls: an opening parenthesis, an IPv4 variable, a separator and
// a closing parenthesis. On false the position rests on the character that stopped the scan, so a
// caller can tell the end of the text from a stray character. The kind is not set then.
bool cli_token_next(const char **pos, cli_token *tok)
{
    const char *p = *pos;
    while (is_blank(*p)) p++;
    tok->text = p;
    // Right for the single-character tokens; the longer ones overwrite it.
    tok->len = 1;
    char c = *p;
    switch (c) {
        case '(':
            tok->kind = CLI_TOKEN_PAREN_OPEN;
            break;
        case ')':
            tok->kind = CLI_TOKEN_PAREN_CLOSE;
            break;
        case '{':
            tok->kind = CLI_TOKEN_CBRACE_OPEN;
            break;
        case '}':
            tok->kind = CLI_TOKEN_CBRACE_CLOSE;
            break;
        case '[':
            tok->kind = CLI_TOKEN_SQBRACKET_OPEN;
            break;
        case ']':
            tok->kind = CLI_TOKEN_SQBRACKET_CLOSE;
            break;
        case '`':
            tok->kind = CLI_TOKEN_QUOTE_OPEN;
            break;
        case '\'':
            tok->kind = CLI_TOKEN_QUOTE_CLOSE;
            break;
        case '>':
            tok->kind = CLI_TOKEN_LITERAL_GT;
            break;
        // Reached only when a token starts with the dot; inside an upper-case name the dot is part
        // of the name.
        case '.':
            tok->kind = CLI_TOKEN_DOT;
            break;
        case '?':
            tok->kind = CLI_TOKEN_QUESTION;
            break;
        case '*':
            tok->kind = CLI_TOKEN_KEYWORD;
            break;
        case '|':
            // A doubled bar is the literal '|' that a user types, a single one separates
            // alternatives. Looking one character ahead is within the string, as the current one
            // is not its NUL.
            if (p[1] == '|') {
                tok->kind = CLI_TOKEN_LITERAL_PIPE;
                tok->len = 2;
            } else {
                tok->kind = CLI_TOKEN_PIPE;
            }
            break;
        case '<': {
            const char *e = p + 1;
            while (range_char(*e)) e++;
            tok->kind = CLI_TOKEN_RANGE;
            tok->len = static_cast<size_t>(e - p);
            break;
        }
        default: {
            const char *e = p + 1;
            if (is_digit(c) || is_lower(c)) {
                while (keyword_char(*e)) e++;
                tok->kind = CLI_TOKEN_KEYWORD;
            } else if (is_upper(c)) {
                while (upper_char(*e)) e++;
                // Classified only after the whole name has been scanned, since the table compares
                // full names.
                tok->kind = upper_kind(std::string_view(p, static_cast<size_t>(e - p)));
            } else {
                *pos = p;
                return false;  // end of text or a character that ends the string
            }
            tok->len = static_cast<size_t>(e - p);
            break;
        }
    }
    *pos = p + tok->len;
    return true;
}
