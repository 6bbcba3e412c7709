// The printf engine: each conversion, its intended differences from C printf, the address and
// prefix conversions read from their byte layouts, and truncation at the buffer size.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/net/lib_printf.h"
#include "lib/net/prefix.h"

namespace {

// Formats into a roomy buffer; the result must be the length of the text written.
std::string F(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = lib_vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    EXPECT_EQ(n, static_cast<int>(strlen(buf))) << format;
    return std::string(buf);
}

struct Case {
    std::string expect;
    std::string got;
};

void check(const std::vector<Case> &cases)
{
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].got, cases[i].expect) << "case " << i;
}

TEST(LibPrintf, IntegerConversions)
{
    check({
        {"   -42", F("%6d", -42)},
        {"42   ", F("%-5d", 42)},
        {"-0042", F("%05d", -42)},
        {"007", F("%.3d", 7)},
        {"", F("%.0d", 0)},
        {"+", F("%+.0d", 0)},  // the sign prefix does not depend on the value
        {"+5", F("%+d", 5)},
        {" 5", F("% d", 5)},
        {"-2147483648", F("%i", INT_MIN)},
        {"4294967295", F("%u", 0xffffffffu)},
        {"0xff", F("%#x", 255)},
        {"0XFF", F("%#X", 255)},
        {"010", F("%#o", 8)},
        {"0", F("%x", 0)},
        {"0x0", F("%#x", 0)},
        {"00", F("%#o", 0)},
        {"deadbeef", F("%x", 0xdeadbeefu)},
        // The zero flag never widens the field past the width; a precision limits the zeros.
        {"     005", F("%08.3d", 5)},
        {"007", F("%03.5d", 7)},
        {"  0x0ff", F("%#07.3x", 255)},
        {"0x000ff", F("%#07x", 255)},
        {"-5", F("%0d", -5)},  // width 0 left-justifies
        {"-7   |", F("%-05d|", -7)},
        {"  +00012", F("%+8.5d", 12)},
        {"00012   |", F("%-8.5d|", 12)},
        // Widths from the argument list; a negative one gives no padding.
        {"   1", F("%*d", 4, 1)},
        {"1|", F("%*d|", -4, 1)},
        {"   9", F("%*7d", 4, 9)},
        // 'h' takes a whole int; 'l' takes a 64-bit long; 'L' is like no modifier.
        {"70000", F("%hd", 70000)},
        {"12345", F("%hx", 0x12345)},
        {"-9223372036854775808", F("%ld", LONG_MIN)},
        {"ffffffffffffffff", F("%lx", ULONG_MAX)},
        {"1777777777777777777777", F("%lo", ULONG_MAX)},
        {"18446744073709551615", F("%lu", ULONG_MAX)},
        {"-3", F("%Ld", -3)},
    });
}

TEST(LibPrintf, DirectiveParsingAndArgumentUse)
{
    check({
        {"%", F("%%")},
        {"a%5%b", F("a%5%b")},
        {"ab", F("ab%")},       // lone percent at the end: nothing
        {"ab", F("ab%-08.3")},  // unfinished directive: dropped
        {"x%", F("x%%")},
        {"%.d7", F("%.d%d", 7)},      // invalid, no argument taken
        {"%lld 5", F("%lld %d", 5)},  // no 64-bit conversions: literal, no argument taken
        {"%hhx|5", F("%hhx|%d", 5)},
        {"[]5", F("[%e]%d", 5)},  // unknown letter: nothing, no argument
        {"[]5", F("[%n]%d", 5)},
        {"[]5", F("[%8E]%d", 5)},
        {"[]7", F("[%M]%d", 1UL, 7)},  // M and N take one argument and print nothing
        {"[]7", F("[%N]%d", 1UL, 7)},
        {"[]7", F("[%lM]%d", 1, 7)},
        {"%1-d", F("%1-d", 3)},
        {"%!d", F("%!d")},
        {"%[", F("%[")},      // punctuation between the alphabets is no letter
        {"%\n.", F("%\n.")},  // outside the directive character range
        {"%.-3d", F("%.-3d")},
        {"%l%", F("%l%")},
        {"5 6 x", F("%d %i %c", 5, 6, 'x')},
    });
}

TEST(LibPrintf, CharactersStringsAndPointers)
{
    char unterminated[3] = {'a', 'b', 'c'};
    void *ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(0x7f12345678abULL));
    void *high = reinterpret_cast<void *>(static_cast<uintptr_t>(0xffff800000001000ULL));
    check({
        {"A", F("%c", 65)},
        {"  A", F("%3c", 65)},
        {"A  |", F("%-3c|", 65)},
        {"\xe9", F("%c", static_cast<signed char>(0xe9))},  // own low byte of a negative char
        {"abc", F("%.3s", "abcdef")},
        {"ab  |", F("%-4s|", "ab")},
        {"  ab", F("%4s", "ab")},
        {"   ab", F("%5.2s", "abcdef")},
        {"abc", F("%.3s", unterminated)},  // the precision bounds the read
        {"abcdef", F("%.9s", "abcdef")},
        {"(null)", F("%s", static_cast<const char *>(nullptr))},
        {"(nil)", F("%p", nullptr)},
        {"   (nil)", F("%8p", nullptr)},
        {"   (nil)", F("%-8p", nullptr)},
        {"(nil)", F("%5p", nullptr)},
        {"0x7f12345678ab", F("%p", ptr)},
        {"0xffff800000001000", F("%p", high)},  // the whole 64-bit pointer
        {"  0x7f12345678ab", F("%16p", ptr)},
        {"0x7f12345678ab  |", F("%-16p|", ptr)},
    });
}

TEST(LibPrintf, FixedPoint)
{
    check({
        {"45.7", F("%3.1f", 45.67)},
        {"1.0", F("%.1f", 0.96)},
        {"10.0", F("%.1f", 9.96)},
        {"1.500000", F("%f", 1.5)},
        {"2", F("%.0f", 2.7)},  // truncated, not rounded
        {"-2", F("%.0f", -2.7)},
        {"1.3   |", F("%-6.1f|", 1.25)},
        {"-001.50", F("%07.2f", -1.5)},
        {"  -1.50", F("%7.2f", -1.5)},
        {"+1.3", F("%+.1f", 1.25)},
        {" 0.50", F("% .2f", 0.5)},
        {"0.000000", F("%f", 0.0)},
        {"0.100000", F("%f", 0.1)},
        {"1.00", F("%.2f", 0.999)},
        {"100.0", F("%.1f", 99.95)},
        {"0.299000", F("%f", 0.299)},  // no digit is pushed up by the one after it
        {"72.299", F("%.3f", 72.299)},
        {"0.300000", F("%f", 0.3)},  // 0.29999999999999998890 as a double
        {"123456789.125", F("%.3f", 123456789.125)},
        {"4294967296.00", F("%.2f", 4294967296.0)},
        {"0.3333333333", F("%.10f", 1.0 / 3)},
        {"0.5" + std::string(126, '0'), F("%.300f", 0.5)},  // at most 127 fraction digits
        {"3.140000", F("%Lf", 3.14)},                       // 'L' still takes a double
        {"NaN", F("%f", NAN)},
        {"NaN", F("%8f", -NAN)},  // no sign, no padding
        {"  -Inf", F("%6f", -INFINITY)},
        {"+Inf", F("%+f", INFINITY)},
    });
}

// Records are written byte by byte from their layout: family at 0, length at 1, address at 4.
TEST(LibPrintf, AddressesAndPrefixes)
{
    const uint8_t v4[4] = {10, 0, 0, 1};
    auto v6 = [](std::initializer_list<uint16_t> groups) {
        std::vector<uint8_t> a;
        for (uint16_t g : groups) {
            a.push_back(static_cast<uint8_t>(g >> 8));
            a.push_back(static_cast<uint8_t>(g & 0xff));
        }
        return a;
    };
    auto R = [](const std::vector<uint8_t> &a) { return F("%R", a.data()); };

    alignas(4) uint8_t p4[8] = {2, 24, 0, 0, 192, 168, 1, 0};
    alignas(4) uint8_t p6[20] = {10, 32, 0, 0, 0x20, 0x01, 0x0d, 0xb8};
    alignas(4) uint8_t other[20] = {7, 8, 0, 0, 1, 2, 3, 4};
    alignas(4) uint8_t full[20] = {10, 128, 0, 0};
    memset(full + 4, 0xff, 16);
    prefix_ipv4 pv4{};
    pv4.family = AF_PREFIX_INET;
    pv4.prefixlen = 8;
    pv4.addr = htonl(0x0a000000);
    prefix pfx{};
    pfx.family = AF_PREFIX_INET;
    pfx.prefixlen = 0;

    check({
        {"10.0.0.1", F("%r", v4)},
        {"10.0.0.1        |", F("%-16r|", v4)},
        {"  10.0.0.1", F("%10r", v4)},
        {"10.0.0.1", F("%.2r", v4)},  // precision ignored
        {"255.255.255.255", F("%r", full + 4)},
        {"2001:db8::1", R(v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}))},
        {"::", R(v6({0, 0, 0, 0, 0, 0, 0, 0}))},
        {"::1", R(v6({0, 0, 0, 0, 0, 0, 0, 1}))},
        {"::1:2:3:4:5:6:7", R(v6({0, 1, 2, 3, 4, 5, 6, 7}))},
        {"::1:0:0:0:0:0:1", R(v6({0, 1, 0, 0, 0, 0, 0, 1}))},
        {"1:0:2::3:0:0", R(v6({1, 0, 2, 0, 0, 3, 0, 0}))},
        {"1:2:3:4:5:6::", R(v6({1, 2, 3, 4, 5, 6, 0, 0}))},
        {"1:2:3:4:5:6:7:0", R(v6({1, 2, 3, 4, 5, 6, 7, 0}))},
        {"1:0:3:4:5:6:7:8", R(v6({1, 0, 3, 4, 5, 6, 7, 8}))},
        {"1::", R(v6({1, 0, 0, 0, 0, 0, 0, 0}))},
        {"fe80::abcd:ef", R(v6({0xfe80, 0, 0, 0, 0, 0, 0xabcd, 0xef}))},
        {"::ffff:a00:1", R(v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 1}))},  // never a dotted quad
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", F("%R", full + 4)},
        {"  ::1|", F("%5R|", v6({0, 0, 0, 0, 0, 0, 0, 1}).data())},
        {"192.168.1.0/24", F("%P", p4)},
        {"10.0.0.0/8", F("%P", &pv4)},
        {"0.0.0.0/0", F("%P", &pfx)},
        {"2001:db8::/32", F("%Q", p6)},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", F("%Q", full)},
        {"192.168.1.0/24", F("%O", p4)},
        {"10.0.0.0/8", F("%O", &pv4)},
        {"2001:db8::/32   |", F("%-16O|", p6)},
        {"[]", F("[%O]", other)},
        {"[]", F("[%9O]", other)},
        {"%r %P", F("%r %P", nullptr, nullptr)},  // a null record: the directive stays literal
    });
}

// Every size from 0 to past the end: the text is cut at size - 1 and NUL-terminated, nothing
// beyond size is touched, and the result stays the complete length.
TEST(LibPrintf, TruncatesAtBufferSize)
{
    char buf[8];
    EXPECT_EQ(lib_snprintf(buf, sizeof buf, "%s", "abcdefghij"), 10);
    EXPECT_STREQ(buf, "abcdefg");

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t v4[4] = {192, 0, 2, 1};
    struct Fmt {
        std::string full;
        std::function<int(char *, size_t)> print;
    };
    const Fmt formats[] = {
        {"x     005|ab    |0xff",
         [](char *o, size_t n) { return lib_snprintf(o, n, "x%08.3d|%-6s|%#x", 5, "ab", 255); }},
        {"2001:db8::1 via  192.0.2.1",
         [&](char *o, size_t n) { return lib_snprintf(o, n, "%R via %10r", v6, v4); }},
        {"-001.50 Z (nil) %",
         [](char *o, size_t n) {
             return lib_snprintf(o, n, "%07.2f %c %5p %%", -1.5, 'Z', nullptr);
         }},
        {"%lld%.d%5%", [](char *o, size_t n) { return lib_snprintf(o, n, "%lld%.d%5%"); }},
    };
    for (const Fmt &f : formats) {
        for (size_t size = 0; size <= f.full.size() + 1; size++) {
            SCOPED_TRACE(f.full + " size " + std::to_string(size));
            char out[64];
            memset(out, '#', sizeof out);
            EXPECT_EQ(f.print(out, size), static_cast<int>(f.full.size()));
            size_t kept = size == 0 ? 0 : std::min(size - 1, f.full.size());
            EXPECT_EQ(std::string(out, kept), f.full.substr(0, kept));
            if (size > 0) {
                EXPECT_EQ(out[kept], '\0');
            }
            for (size_t i = size; i < sizeof out; i++) ASSERT_EQ(out[i], '#') << i;
        }
    }
    EXPECT_EQ(lib_snprintf(nullptr, 0, "%5d", 1), 5);  // counting only

    // A huge width is counted in full but written only as far as the buffer goes.
    EXPECT_EQ(lib_snprintf(buf, sizeof buf, "%100000d", 1), 100000);
    EXPECT_STREQ(buf, "       ");
}

}  // namespace
