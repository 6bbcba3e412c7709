// The printf engine: a character-class table and per-state masks parse each directive, a table
// indexed by the conversion letter gives the argument kind and the handler that writes the text.
// It differs from C printf on purpose (width 0 left-justifies, %.0f truncates, no 64-bit length
// modifiers, unknown letters print nothing); callers throughout the system rely on that.
#include "lib/net/lib_printf.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "lib/net/prefix.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Bounded writer: writes what fits before end, counts everything.

struct lib_printf_out {
    // pos never passes end, and end itself is not written here: lib_vsnprintf keeps that byte for
    // the final NUL.
    char *pos;
    char *end;
    // Counts text that was dropped as well, so padding and results come out the same however small
    // the buffer is.
    int64_t len = 0;

    void put(char c)
    {
        if (pos < end) *pos++ = c;
        len++;
    }
    void fill(char c, int64_t n)
    {
        // Callers pass width minus length without checking it first, so a negative count must mean
        // no padding at all.
        if (n <= 0) return;
        // The smaller of the room left and n. With 3 bytes left and n = 10, three are written and
        // len still grows by 10.
        int64_t k = end - pos < n ? end - pos : n;
        if (k > 0) {
            memset(pos, c, static_cast<size_t>(k));
            pos += k;
        }
        len += n;
    }
    void write(const char *s, int64_t n)
    {
        if (n <= 0) return;
        int64_t k = end - pos < n ? end - pos : n;
        if (k > 0) {
            memcpy(pos, s, static_cast<size_t>(k));
            pos += k;
        }
        len += n;
    }
    // Saturates instead of wrapping, because a negative result would tell lib_vsnprintf to copy
    // the directive literally.
    int result() const { return len > INT_MAX ? INT_MAX : static_cast<int>(len); }
};

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// ---------------------------------------------------------------------------------------------
// Integer emitters, chosen by flags & 3.

// Digits of value in order, most significant first; value 0 with precision 0 gives none.
int int_digits(uint64_t value, unsigned base, const char *digits, int precision, char *buf)
{
    if (value == 0 && precision == 0) return 0;
    // Large enough for 64 bits even in base 2. Remainders arrive least significant first, so they
    // are collected here and reversed into buf.
    char rev[64];
    int n = 0;
    // The test comes last so that value 0 still yields one digit "0" when the precision is not 0.
    do {
        rev[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < n; i++) buf[i] = rev[n - 1 - i];
    return n;
}

// Spaces, prefix, precision zeros, digits. For %6.3d of 42 there are 2 digits and 1 zero, which
// leaves 6 - 0 - 2 - 1 = 3 spaces: "   042".
int emit_right_spaces(char *out, char *end, const char *prefix, int prefix_len, uint64_t value,
                      unsigned base, const char *digits, int width, int precision)
{
    char d[64];
    int n = int_digits(value, base, digits, precision, d);
    // An absent precision is -1, which is never above n, so it adds no zeros.
    int64_t zeros = precision > n ? precision - n : 0;
    lib_printf_out o{out, end};
    o.fill(' ', int64_t{width} - prefix_len - n - zeros);
    o.write(prefix, prefix_len);
    o.fill('0', zeros);
    o.write(d, n);
    return o.result();
}

int emit_left(char *out, char *end, const char *prefix, int prefix_len, uint64_t value,
              unsigned base, const char *digits, int width, int precision)
{
    char d[64];
    int n = int_digits(value, base, digits, precision, d);
    lib_printf_out o{out, end};
    o.write(prefix, prefix_len);
    o.fill('0', int64_t{precision} - n);
    o.write(d, n);
    // Uses the counted length, not the bytes stored, so a truncated number is still followed by
    // the right amount of counted padding.
    o.fill(' ', width - o.len);
    return o.result();
}

// The zeros never widen the field: a precision only limits them, it does not add more.
int emit_right_zeros(char *out, char *end, const char *prefix, int prefix_len, uint64_t value,
                     unsigned base, const char *digits, int width, int precision)
{
    char d[64];
    int n = int_digits(value, base, digits, precision, d);
    // What the field has left after prefix and digits. It is negative when the number is wider
    // than the field.
    int64_t room = int64_t{width} - prefix_len - n;
    int64_t zeros;
    // With 42, %06d has room 4 and fills it all: "000042". %06.3d needs only 1 zero and leaves 3
    // spaces: "   042". %03.8d would need 6 zeros but has room for 1: "042".
    if (precision < 0)
        zeros = room;
    else if (precision > n)
        zeros = precision - n < room ? precision - n : room;
    else
        zeros = 0;
    if (zeros < 0) zeros = 0;
    lib_printf_out o{out, end};
    o.fill(' ', room - zeros);
    o.write(prefix, prefix_len);
    o.fill('0', zeros);
    o.write(d, n);
    return o.result();
}

// The index is the LEFT bit (1) plus the ZERO bit (2), so the order depends on those flag values.
// With both set, entry 3 makes '-' win over '0'.
constexpr lib_printf_int_emit_fn *kIntEmitters[4] = {emit_right_spaces, emit_left, emit_right_zeros,
                                                     emit_left};

int emit_int(char *out, char *end, const lib_printf_spec *spec, const char *prefix, uint64_t value,
             unsigned base, const char *digits)
{
    return kIntEmitters[spec->flags & 3](out, end, prefix, static_cast<int>(strlen(prefix)), value,
                                         base, digits, spec->width, spec->precision);
}

// ---------------------------------------------------------------------------------------------
// Conversion handlers.

int conv_nothing(char *, char *, const lib_printf_spec *, const lib_printf_arg *)
{
    // A zero length, unlike a negative one, makes the directive vanish from the output. Whether an
    // argument is used up depends on the kind in the table, not on this handler.
    return 0;
}

int conv_signed(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    // The word holds only the magnitude, so the minus must come from the mark set by fetch_arg. A
    // minus outranks '+', and '+' outranks the space.
    const char *prefix = arg->negative                      ? "-"
                         : (spec->flags & LIB_PRINTF_PLUS)  ? "+"
                         : (spec->flags & LIB_PRINTF_SPACE) ? " "
                                                            : "";
    return emit_int(out, end, spec, prefix, arg->word, 10, kLowerDigits);
}

int conv_unsigned(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    // The '+' and space flags have no effect on unsigned conversions.
    return emit_int(out, end, spec, "", arg->word, 10, kLowerDigits);
}

// The alternate-form prefixes do not depend on the value: %#x of 0 is "0x0".
int conv_octal(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    // The "0" is added to the digits and does not count towards the precision: %#o of 8 gives
    // "010", and %#o of 0 gives "00".
    return emit_int(out, end, spec, (spec->flags & LIB_PRINTF_ALT) ? "0" : "", arg->word, 8,
                    kLowerDigits);
}

int conv_hex(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return emit_int(out, end, spec, (spec->flags & LIB_PRINTF_ALT) ? "0x" : "", arg->word, 16,
                    kLowerDigits);
}

int conv_hex_upper(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return emit_int(out, end, spec, (spec->flags & LIB_PRINTF_ALT) ? "0X" : "", arg->word, 16,
                    kUpperDigits);
}

int conv_pointer(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    // The "0x" appears without the '#' flag, and flags, width and precision then work as for other
    // integers.
    if (arg->word != 0) return emit_int(out, end, spec, "0x", arg->word, 16, kLowerDigits);
    lib_printf_out o{out, end};
    // "(nil)" has five characters, so padding starts at width 6. Precision and the '0' flag play
    // no part.
    if (spec->width >= 6) o.fill(' ', spec->width - 5);  // before, whatever the '-' flag
    o.write("(nil)", 5);
    return o.result();
}

// A text padded with spaces to the width, before or after.
int padded(char *out, char *end, const lib_printf_spec *spec, const char *text, int64_t len,
           bool left)
{
    // Pads with spaces only, so '0' has no effect on the conversions that end here. Text longer
    // than the width is written whole.
    lib_printf_out o{out, end};
    if (!left) o.fill(' ', spec->width - len);
    o.write(text, len);
    if (left) o.fill(' ', spec->width - len);
    return o.result();
}

// A negative argument (a char above 127 passed through a signed char) prints its own low byte.
int conv_char(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg,
              bool left)
{
    // Undoes the split into sign and magnitude. The char 0xE9 passed as -23 arrives as word 23
    // with the mark set; 0 - 23 has the low byte 0xE9 again.
    uint64_t v = arg->negative ? 0 - arg->word : arg->word;
    char c = static_cast<char>(v & 0xff);
    // The length is given, not measured, so a zero character is written and counted like any
    // other.
    return padded(out, end, spec, &c, 1, left);
}
int conv_char_right(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_char(out, end, spec, arg, false);
}
int conv_char_left(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_char(out, end, spec, arg, true);
}

// The precision bounds how far the string is read, so it may point to an unterminated array.
int conv_string(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg,
                bool left)
{
    const char *s = reinterpret_cast<const char *>(static_cast<uintptr_t>(arg->word));
    // The replacement goes through the same precision limit: %.3s of a null pointer prints "(nu".
    if (s == nullptr) s = "(null)";
    size_t len =
        spec->precision >= 0 ? strnlen(s, static_cast<size_t>(spec->precision)) : strlen(s);
    return padded(out, end, spec, s, static_cast<int64_t>(len), left);
}
int conv_string_right(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_string(out, end, spec, arg, false);
}
int conv_string_left(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_string(out, end, spec, arg, true);
}

// ---------------------------------------------------------------------------------------------
// Fixed point. Integer digits come from repeated division, fraction digits from the fraction
// scaled to an integer, not from the C library; rounding is decimal, half up, on one extra
// digit, and %.0f truncates instead of rounding.

constexpr int kFloatDigits = 128;

int conv_float(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg,
               bool left)
{
    double v = arg->dbl;
    lib_printf_out o{out, end};
    // Returns before the sign and the width are looked at, so NaN is always three characters
    // without padding.
    if (std::isnan(v)) {
        o.write("NaN", 3);
        return o.result();
    }
    // Chosen before rounding, so -0.001 with %.2f prints "-0.00". Negative zero prints no minus,
    // because fetch_arg tests v < 0.
    char sign = arg->negative                      ? '-'
                : (spec->flags & LIB_PRINTF_PLUS)  ? '+'
                : (spec->flags & LIB_PRINTF_SPACE) ? ' '
                                                   : 0;
    if (std::isinf(v)) {
        // Room for a sign and "Inf" without a terminator, as padded takes the length. The '0' flag
        // gives spaces here, not zeros.
        char text[4];
        int n = 0;
        if (sign) text[n++] = sign;
        memcpy(text + n, "Inf", 3);
        return padded(out, end, spec, text, n + 3, left);
    }
    int precision = spec->precision < 0 ? 6 : spec->precision;

    // Integer digits, least significant first; one spare slot for a rounding carry.
    uint8_t idig[kFloatDigits + 1];
    int ni = 0;
    double ip;
    double fp = std::modf(v, &ip);
    // The loop below would give no digits for a value under 1, and the text needs a "0" before the
    // point.
    if (ip == 0) {
        idig[ni++] = 0;
    } else {
        // The limit leaves room in idig for the digit that a rounding carry may append.
        while (ip != 0 && ni < kFloatDigits - 1) {
            // Splits off the last digit and leaves the quotient in ip: 123 / 10 = 12.3 gives ip 12
            // and q 0.3. The 0.1 added after scaling keeps a q slightly below 0.3 from being cut
            // to 2, and the clamp keeps the result a single digit.
            double q = std::modf(ip / 10, &ip);
            int d = static_cast<int>(q * 10 + 0.1);
            idig[ni++] = static_cast<uint8_t>(d > 9 ? 9 : d);
        }
    }

    // Fraction digits, one more than printed, most significant first.
    uint8_t fdig[kFloatDigits];
    int nf = 0;
    // Without this block nf stays 0 and the fraction is never looked at, which is why %.0f of 2.9
    // prints "2".
    if (precision > 0) {
        // The extra digit is needed for rounding, so at most 127 fraction digits are printed,
        // whatever precision was asked for.
        int want = precision + 1 < kFloatDigits ? precision + 1 : kFloatDigits;
        // The fraction scaled to an integer of up to 17 digits and rounded to the nearest:
        // repeated multiplication with a fixed bias would turn 0.299 into 0.300. A double
        // holds no more than 17 significant digits; later ones print as 0.
        int exact = want < 17 ? want : 17;
        // At most 10 to the 17th, so the scaled fraction fits the 64-bit integer it is converted
        // to below.
        long double scale = 1;
        for (int k = 0; k < exact; k++) scale *= 10;
        long double scaled = std::nearbyint(static_cast<long double>(fp) * scale);
        // Without this the value would have one digit too many and its leading 1 would be lost.
        // With %.1f, 0.9999 scales to 100 and is set to 99; the rounding below then carries into
        // the integer part and gives "1.0".
        if (scaled >= scale) scaled = scale - 1;  // a fraction just below 1
        if (scaled < 0) scaled = 0;
        auto digits = static_cast<uint64_t>(scaled);
        // Filled from the back, since the remainder gives the last digit first. Leading zeros of
        // the fraction come out by themselves: 0.05 scaled to 50 with three digits becomes 0, 5,
        // 0.
        for (int k = exact - 1; k >= 0; k--) {
            fdig[k] = static_cast<uint8_t>(digits % 10);
            digits /= 10;
        }
        for (nf = exact; nf < want; nf++) fdig[nf] = 0;
        // Round on the extra digit; carries run across the point into the integer digits.
        fdig[nf - 1] += 5;
        int carry = 0;
        for (int k = nf - 1; k >= 0; k--) {
            fdig[k] += carry;
            carry = fdig[k] > 9;
            if (carry) fdig[k] -= 10;
        }
        for (int k = 0; carry && k < ni; k++) {
            idig[k] += 1;
            carry = idig[k] > 9;
            if (carry) idig[k] = 0;
        }
        // The carry ran through all integer digits, so the number grows by one: 9.99 with %.1f
        // becomes "10.0".
        if (carry) idig[ni++] = 1;
        nf--;  // the extra digit is not printed
    }

    // Holds the largest digit counts of both parts and the point. The sign is kept out so that
    // zeros can be put between it and the digits.
    char text[1 + kFloatDigits + 1 + 1 + kFloatDigits];
    int len = 0;
    for (int k = ni - 1; k >= 0; k--) text[len++] = static_cast<char>('0' + idig[k]);
    if (precision > 0) {
        text[len++] = '.';
        for (int k = 0; k < nf; k++) text[len++] = static_cast<char>('0' + fdig[k]);
    }
    // The sign takes part in the width. For %08.2f of -3.14159 the text "3.14" and the sign make
    // 5, so 3 zeros follow the minus: "-0003.14".
    int64_t total = len + (sign ? 1 : 0);
    if (left) {
        if (sign) o.put(sign);
        o.write(text, len);
        o.fill(' ', spec->width - total);
    } else if (spec->flags & LIB_PRINTF_ZERO) {
        if (sign) o.put(sign);
        o.fill('0', spec->width - total);
        o.write(text, len);
    } else {
        o.fill(' ', spec->width - total);
        if (sign) o.put(sign);
        o.write(text, len);
    }
    return o.result();
}
int conv_float_right(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_float(out, end, spec, arg, false);
}
int conv_float_left(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_float(out, end, spec, arg, true);
}

// ---------------------------------------------------------------------------------------------
// Addresses and prefixes. Records are read by their byte layout (family at 0, length at 1,
// address at 4) so a prefix_ipv4 may stand where a family-2 prefix is read.

int ipv4_text(const uint8_t *addr, char *buf)
{
    // The four bytes are in network order. buf needs INET_ADDRSTRLEN bytes, terminator included.
    if (inet_ntop(AF_INET, addr, buf, INET_ADDRSTRLEN) == nullptr) return 0;
    return static_cast<int>(strlen(buf));
}

// Our own IPv6 form, not inet_ntop's: a leading zero group always starts "::", otherwise the
// first run of two or more zero groups is compressed whatever its length, and no dotted quad.
int ipv6_text(const uint8_t *addr, char *buf)
{
    uint16_t g[8];
    // Joins each byte pair with the high byte first, whatever the byte order of the host.
    for (int i = 0; i < 8; i++) g[i] = static_cast<uint16_t>(addr[2 * i] << 8 | addr[2 * i + 1]);
    int len = 0;
    // Appends one group in lower-case hex without leading zeros. The do loop makes a zero group
    // print as "0".
    auto group = [&](uint16_t v) {
        char tmp[4];
        int n = 0;
        do {
            tmp[n++] = kLowerDigits[v & 0xf];
            v >>= 4;
        } while (v != 0);
        while (n > 0) buf[len++] = tmp[--n];
    };
    int i = 0;
    // One leading zero group is enough here: 0:1:2:3:4:5:6:7 prints as "::1:2:3:4:5:6:7". An
    // all-zero address ends as just "::".
    if (g[0] == 0) {
        buf[len++] = ':';
        buf[len++] = ':';
        while (i < 8 && g[i] == 0) i++;
    } else {
        for (; i < 8; i++) {
            // The i < 7 test comes before g[i + 1] is read, so a lone zero in the last group
            // prints as "0". In 2001:db8:0:0:1:0:0:1 the first pair matches and the result is
            // "2001:db8::1:0:0:1".
            if (g[i] == 0 && i < 7 && g[i + 1] == 0) {
                buf[len++] = ':';  // the group before already wrote one
                while (i < 8 && g[i] == 0) i++;
                break;
            }
            group(g[i]);
            if (i < 7) buf[len++] = ':';
        }
    }
    // Writes what follows the "::", with later zero groups in full. No colon goes before the first
    // group because the "::" already supplies it. When nothing was compressed, i is 8 and the loop
    // does not run.
    for (int first = i; i < 8; i++) {
        if (i > first) buf[len++] = ':';
        group(g[i]);
    }
    buf[len] = '\0';
    return len;
}

const uint8_t *record_of(const lib_printf_arg *arg)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(arg->word));
}

uint8_t record_family(const uint8_t *rec)
{
    return rec[offsetof(prefix, family)];
}
uint8_t record_prefixlen(const uint8_t *rec)
{
    return rec[offsetof(prefix, prefixlen)];
}
const uint8_t *record_addr(const uint8_t *rec)
{
    return rec + offsetof(prefix, addr);
}

// Address text then "/" and the length, into buf (at least 48 bytes).
int prefix_text(const uint8_t *rec, bool v6, char *buf)
{
    // Needs a non-null record, which conv_address checks first.
    int len = v6 ? ipv6_text(record_addr(rec), buf) : ipv4_text(record_addr(rec), buf);
    // Overwrites the NUL left by the address text and adds no new one, so callers must use the
    // returned length.
    buf[len++] = '/';
    unsigned l = record_prefixlen(rec);
    // Each test looks at the whole length, so inner zeros stay: 105 gives 1, 0, 5, and 24 starts
    // at the tens. The value is not checked against the address family.
    if (l >= 100) buf[len++] = static_cast<char>('0' + l / 100);
    if (l >= 10) buf[len++] = static_cast<char>('0' + l / 10 % 10);
    buf[len++] = static_cast<char>('0' + l % 10);
    return len;
}

// ipv4 and ipv6 take a pointer to the bare address bytes, the others a pointer to a record.
// prefix4 and prefix6 go by the conversion letter alone; prefix_any is the one that reads the
// family byte.
enum class addr_form : uint8_t { ipv4, ipv6, prefix4, prefix6, prefix_any };

// A null record has no text: the directive is then copied literally.
int conv_address(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg,
                 addr_form form, bool left)
{
    const uint8_t *rec = record_of(arg);
    if (rec == nullptr) return -1;
    char buf[64];
    int len = 0;
    switch (form) {
        case addr_form::ipv4:
            len = ipv4_text(rec, buf);
            break;
        case addr_form::ipv6:
            len = ipv6_text(rec, buf);
            break;
        case addr_form::prefix4:
            len = prefix_text(rec, false, buf);
            break;
        case addr_form::prefix6:
            len = prefix_text(rec, true, buf);
            break;
        case addr_form::prefix_any:
            // A family that is neither of the two prints nothing, not even padding, while a null
            // pointer has the directive copied.
            if (record_family(rec) == AF_PREFIX_INET)
                len = prefix_text(rec, false, buf);
            else if (record_family(rec) == AF_PREFIX_INET6)
                len = prefix_text(rec, true, buf);
            else
                return 0;
            break;
    }
    return padded(out, end, spec, buf, len, left);
}

// Fixes form and side at compile time, giving plain functions with the handler signature that the
// table can point to.
template <addr_form Form, bool Left>
int conv_addr(char *out, char *end, const lib_printf_spec *spec, const lib_printf_arg *arg)
{
    return conv_address(out, end, spec, arg, Form, Left);
}

// ---------------------------------------------------------------------------------------------
// Conversion table, one entry per letter 'A'..'z'.

enum lib_printf_kind : uint8_t {
    // The argument stays in the list for the next conversion: "%y%d" with 5 prints "5".
    KIND_NONE = 0,
    KIND_INT = 2,
    KIND_LONG = 3,
    KIND_USHORT = 5,
    KIND_UINT = 6,
    KIND_ULONG = 7,
    KIND_DOUBLE = 8,
    KIND_POINTER = 10,
};

struct lib_printf_conv {
    // lib_vsnprintf picks one of the two by the '-' flag. Integer conversions put the same handler
    // in both, as emit_int reads the flag itself.
    lib_printf_conv_fn *right;
    lib_printf_conv_fn *left;
    // Indexed by the length field of the spec, so the order must match the values parse_length
    // stores.
    uint8_t kinds[4];  // no modifier, 'h', 'l', 'L'
};

// The range includes the few characters between 'Z' and 'a'. Those have no character class, so
// their entries are never reached.
constexpr int kLetters = 'z' - 'A' + 1;

// Built at compile time. Every entry first gets conv_nothing, so a letter not set below still has
// a handler to call.
constexpr std::array<lib_printf_conv, kLetters> kConvTable = [] {
    std::array<lib_printf_conv, kLetters> t{};
    for (auto &e : t)
        e = {conv_nothing, conv_nothing, {KIND_NONE, KIND_NONE, KIND_NONE, KIND_NONE}};
    auto set = [&](char letter, lib_printf_conv e) { t[letter - 'A'] = e; };
    // 'h' reads a full int, because a short is promoted when passed, and the value is not cut
    // back: %hd of 70000 prints 70000. 'L' reads the same as no modifier.
    constexpr uint8_t kSigned[4] = {KIND_INT, KIND_INT, KIND_LONG, KIND_INT};
    constexpr uint8_t kUnsigned[4] = {KIND_UINT, KIND_UINT, KIND_ULONG, KIND_UINT};
    auto with = [](lib_printf_conv_fn *r, lib_printf_conv_fn *l, const uint8_t(&k)[4]) {
        return lib_printf_conv{r, l, {k[0], k[1], k[2], k[3]}};
    };
    // For letters whose argument type does not change with a modifier, such as %s and %ls.
    auto all = [](lib_printf_conv_fn *r, lib_printf_conv_fn *l, uint8_t k) {
        return lib_printf_conv{r, l, {k, k, k, k}};
    };
    set('d', with(conv_signed, conv_signed, kSigned));
    set('i', with(conv_signed, conv_signed, kSigned));
    set('u', with(conv_unsigned, conv_unsigned, kUnsigned));
    set('o', with(conv_octal, conv_octal, kUnsigned));
    set('x', with(conv_hex, conv_hex, kUnsigned));
    set('X', with(conv_hex_upper, conv_hex_upper, kUnsigned));
    set('c', all(conv_char_right, conv_char_left, KIND_INT));
    set('s', all(conv_string_right, conv_string_left, KIND_POINTER));
    set('p', all(conv_pointer, conv_pointer, KIND_POINTER));
    set('f', all(conv_float_right, conv_float_left, KIND_DOUBLE));
    set('r',
        all(conv_addr<addr_form::ipv4, false>, conv_addr<addr_form::ipv4, true>, KIND_POINTER));
    set('R',
        all(conv_addr<addr_form::ipv6, false>, conv_addr<addr_form::ipv6, true>, KIND_POINTER));
    set('P', all(conv_addr<addr_form::prefix4, false>, conv_addr<addr_form::prefix4, true>,
                 KIND_POINTER));
    set('Q', all(conv_addr<addr_form::prefix6, false>, conv_addr<addr_form::prefix6, true>,
                 KIND_POINTER));
    set('O', all(conv_addr<addr_form::prefix_any, false>, conv_addr<addr_form::prefix_any, true>,
                 KIND_POINTER));
    // These letters print nothing but still take their argument, so the conversions after them
    // stay in step with the list.
    constexpr uint8_t kSkip[4] = {KIND_ULONG, KIND_ULONG, KIND_USHORT, KIND_ULONG};
    set('M', with(conv_nothing, conv_nothing, kSkip));
    set('N', with(conv_nothing, conv_nothing, kSkip));
    return t;
}();

// Each argument is fetched by its C type: long and pointers are 64 bits on this host.
void fetch_arg(uint8_t kind, va_list *ap, lib_printf_arg *arg)
{
    // Cleared first so that handlers of KIND_NONE letters get defined contents. The list is passed
    // by pointer so that each read moves the caller's position.
    arg->negative = 0;
    arg->word = 0;
    switch (kind) {
        case KIND_INT: {
            int v = va_arg(*ap, int);
            arg->negative = v < 0;
            // Widened and negated as unsigned, because -INT_MIN does not fit an int: the word
            // becomes 2147483648.
            arg->word = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                              : static_cast<uint64_t>(v);
            break;
        }
        case KIND_LONG: {
            long v = va_arg(*ap, long);
            arg->negative = v < 0;
            // The same unsigned negation keeps LONG_MIN correct, with 2 to the 63rd as its
            // magnitude.
            arg->word = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            break;
        }
        case KIND_USHORT:
            // An unsigned short arrives promoted to int, so it must be read as int and then
            // masked.
            arg->word = static_cast<unsigned>(va_arg(*ap, int)) & 0xffff;
            break;
        case KIND_UINT:
            arg->word = va_arg(*ap, unsigned);
            break;
        case KIND_ULONG:
            arg->word = va_arg(*ap, unsigned long);
            break;
        case KIND_DOUBLE: {
            double v = va_arg(*ap, double);
            arg->negative = v < 0;
            arg->dbl = std::fabs(v);
            break;
        }
        case KIND_POINTER:
            arg->word = reinterpret_cast<uintptr_t>(va_arg(*ap, void *));
            break;
        default:
            break;  // KIND_NONE takes nothing
    }
}

// ---------------------------------------------------------------------------------------------
// Directive parsing: character classes, parse states and their segment parsers.

// Classes are bits numbered like the states they lead into, in order of preference.
enum : uint8_t {
    // Each number serves as a state and as a bit position in the class masks. The lowest allowed
    // bit wins, so changing the order changes how formats parse.
    ST_START = 0,
    ST_FLAGS = 1,
    ST_WIDTH = 2,
    ST_POINT = 3,
    ST_PRECISION = 4,
    ST_LENGTH = 5,
    ST_CONVERSION = 6,
    ST_PERCENT = 7,
};
constexpr uint8_t cls(uint8_t state)
{
    return static_cast<uint8_t>(1u << state);
}

constexpr char kClassFirst = 0x20;
constexpr char kClassLast = 0x7a;

// A character may carry several classes; '0' is a flag, a width digit and a precision digit. The
// mask of the current state decides which of them count.
constexpr std::array<uint8_t, kClassLast - kClassFirst + 1> kCharClass = [] {
    std::array<uint8_t, kClassLast - kClassFirst + 1> t{};
    auto add = [&](char c, uint8_t state) { t[c - kClassFirst] |= cls(state); };
    for (char c : {' ', '#', '+', '-', '0'}) add(c, ST_FLAGS);
    add('*', ST_WIDTH);
    for (char c = '0'; c <= '9'; c++) {
        add(c, ST_WIDTH);
        add(c, ST_PRECISION);
    }
    add('.', ST_POINT);
    for (char c : {'h', 'l', 'L'}) add(c, ST_LENGTH);
    // The three length letters are left out, so they can never end a directive.
    for (char c = 'A'; c <= 'z'; c++) {
        bool letter = c <= 'Z' || c >= 'a';
        if (letter && c != 'h' && c != 'l' && c != 'L') add(c, ST_CONVERSION);
    }
    add('%', ST_PERCENT);
    return t;
}();

// Indexed by the current state; the last two states end the directive and need no entry. After a
// length only a letter may follow, so %lld is copied as "%ll" and then "d". A point needs a digit,
// so "%.f" and "%.*s" are not directives either.
constexpr uint8_t kAllowedAfter[6] = {
    cls(ST_FLAGS) | cls(ST_WIDTH) | cls(ST_POINT) | cls(ST_LENGTH) | cls(ST_CONVERSION) |
        cls(ST_PERCENT),                                                                  // start
    cls(ST_FLAGS) | cls(ST_WIDTH) | cls(ST_POINT) | cls(ST_LENGTH) | cls(ST_CONVERSION),  // flags
    cls(ST_WIDTH) | cls(ST_POINT) | cls(ST_LENGTH) | cls(ST_CONVERSION),                  // width
    cls(ST_PRECISION),                                                                    // point
    cls(ST_PRECISION) | cls(ST_LENGTH) | cls(ST_CONVERSION),  // precision digits
    cls(ST_CONVERSION),                                       // length
};

// The argument is unsigned so that bytes above 127 fall outside the range instead of becoming
// negative indexes.
uint8_t char_class(unsigned char c)
{
    if (c < kClassFirst || c > kClassLast) return 0;
    return kCharClass[c - kClassFirst];
}

// Leading decimal digits, saturated so absurd widths cannot overflow.
int32_t parse_decimal(const char *s, size_t n)
{
    int64_t v = 0;
    for (size_t i = 0; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
        v = v * 10 + (s[i] - '0');
        // Clamping after each digit keeps the next multiplication far inside 64 bits.
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

void parse_flags(lib_printf_spec *spec, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        switch (s[i]) {
            case '-':
                spec->flags |= LIB_PRINTF_LEFT;
                break;
            case '0':
                spec->flags |= LIB_PRINTF_ZERO;
                break;
            case '+':
                spec->flags |= LIB_PRINTF_PLUS;
                break;
            case ' ':
                spec->flags |= LIB_PRINTF_SPACE;
                break;
            case '#':
                spec->flags |= LIB_PRINTF_ALT;
                break;
        }
    }
}

void parse_width(lib_printf_spec *spec, const char *s, size_t n)
{
    // The value itself is taken from the arguments only when the conversion letter is reached.
    if (s[0] == '*')
        spec->width_from_arg = 1;  // digits after the '*' are ignored
    else
        spec->width = parse_decimal(s, n);
}

void parse_precision(lib_printf_spec *spec, const char *s, size_t n)
{
    spec->precision = parse_decimal(s, n);
}

void parse_length(lib_printf_spec *spec, const char *s, size_t)
{
    // One character is enough to look at, since the length state does not allow a second one.
    spec->length = s[0] == 'h' ? 1 : s[0] == 'l' ? 2 : 3;
}

using segment_parser = void(lib_printf_spec *, const char *, size_t);
// Indexed by the state being left. The start state has no text of its own, and the point is a
// single character with nothing to store.
constexpr segment_parser *kSegmentParsers[6] = {nullptr, parse_flags,     parse_width,
                                                nullptr, parse_precision, parse_length};

}  // namespace

// Plain text is copied in runs, and each '%' starts a small state machine that fills a spec and
// calls the handler from the table. Handlers report only lengths, so the write position is always
// worked out from count.
int lib_vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
    char dummy[1];
    // With size 1 the capacity is 0, so the one byte of dummy takes the NUL and everything else is
    // just counted.
    if (size == 0 || buf == nullptr) {  // count only
        buf = dummy;
        size = 1;
    }
    const int64_t cap =
        size - 1 > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size - 1);
    char *const end = buf + cap;
    int64_t count = 0;
    // Once count passes the capacity this stays at end, so later writes find no room and only add
    // to the length.
    auto pos = [&] { return buf + (count < cap ? count : cap); };
    auto copy = [&](const char *s, int64_t n) {
        lib_printf_out o{pos(), end};
        o.write(s, n);
        count += n;
    };

    va_list ap;
    // fetch_arg needs the address of a real va_list. Where that type is an array, the parameter
    // args is only a pointer, so its address would have the wrong type.
    va_copy(ap, args);
    const char *f = format;
    while (*f != '\0') {
        if (*f != '%') {
            // strchrnul returns the terminator when no '%' follows, so the last run needs no
            // special case.
            const char *run = strchrnul(f, '%');
            copy(f, run - f);
            f = run;
            continue;
        }

        lib_printf_spec spec{};
        spec.precision = -1;
        spec.start = f;
        const char *p = f + 1;
        const char *segment = p;
        uint8_t state = ST_START;
        for (;;) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\0') {  // cut off by the end of the format: dropped
                f = p;
                break;
            }
            uint8_t next = char_class(c) & kAllowedAfter[state];
            if (next == 0) {  // invalid: copied literally through the offending character
                copy(spec.start, p + 1 - spec.start);
                f = p + 1;
                break;
            }
            // Takes the lowest bit left. In "%05d" the '0' could be a flag or a width digit and
            // becomes a flag; the '5' can only be width. In "%10d" the '0' comes after the width
            // has begun, where flags are no longer allowed.
            uint8_t new_state = static_cast<uint8_t>(std::countr_zero(next));
            if (new_state != state) {
                // A segment is parsed when its state is left, so the conversion letter also
                // completes the segment before it.
                if (kSegmentParsers[state] != nullptr)
                    kSegmentParsers[state](&spec, segment, static_cast<size_t>(p - segment));
                segment = p;
                state = new_state;
            }
            p++;
            // Allowed only directly after the first '%'. A form such as "%5%" is invalid and is
            // copied as it stands.
            if (state == ST_PERCENT) {
                copy("%", 1);
                f = p;
                break;
            }
            if (state == ST_CONVERSION) {
                spec.letter = static_cast<uint8_t>(c - 'A');
                spec.end = p;
                // Must be read before the value, as the '*' argument comes first in the list. A
                // negative width gives no padding, since the fills skip negative counts.
                if (spec.width_from_arg) spec.width = va_arg(ap, int);
                const lib_printf_conv &conv = kConvTable[spec.letter];
                lib_printf_arg arg;
                fetch_arg(conv.kinds[spec.length], &ap, &arg);
                // For integers this also selects emit_left. With the '0' flag, %0.5d of 42 would
                // otherwise reach emit_right_zeros, which has no room in a zero width and would
                // print "42" instead of "00042".
                if (spec.width == 0) spec.flags |= LIB_PRINTF_LEFT;
                lib_printf_conv_fn *fn = (spec.flags & LIB_PRINTF_LEFT) ? conv.left : conv.right;
                // The handler gets the space left and may write less than the length it returns;
                // count takes the full length.
                int r = fn(pos(), end, &spec, &arg);
                if (r >= 0)
                    count += r;
                else
                    copy(spec.start, spec.end - spec.start);
                f = p;
                break;
            }
        }
    }
    va_end(ap);

    *pos() = '\0';
    // count is 64 bits wide and goes on past INT_MAX, so the result is clamped, never negative.
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

int lib_snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The result is passed on unchanged, so it is the complete length here too, even when the text
    // was cut.
    int n = lib_vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}
