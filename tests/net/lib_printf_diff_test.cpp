// The printf engine against the C library's snprintf: random formats from a fixed seed, limited
// to the flags, widths, precisions and values where the engine means to agree with C printf.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "lib/net/lib_printf.h"

namespace {

using Arg = std::variant<int, long, unsigned, unsigned long, double, const char *, void *>;
constexpr size_t kMaxArgs = 3;

struct Case {
    std::string format;
    std::vector<Arg> args;
};

std::string describe(const Case &c)
{
    std::ostringstream s;
    s << "format \"" << c.format << "\" args";
    for (const Arg &a : c.args) std::visit([&](auto v) { s << " " << v; }, a);
    return s.str();
}

// Both engines at one buffer size: the same result and the same bytes, NUL included.
template <class... Ts>
void compare(const Case &c, size_t size, Ts... ts)
{
    char ours[256], libc[256];
    std::memset(ours, 0x55, sizeof ours);
    std::memset(libc, 0x55, sizeof libc);
    // A trailing unused argument keeps every call a call with arguments.
    int n_ours = lib_snprintf(ours, size, c.format.c_str(), ts..., 0);
    int n_libc = std::snprintf(libc, size, c.format.c_str(), ts..., 0);
    ASSERT_EQ(n_libc, n_ours) << describe(c) << " size " << size;
    size_t written = std::min(static_cast<size_t>(n_libc), size - 1) + 1;
    ASSERT_EQ(std::string(libc, written), std::string(ours, written))
        << describe(c) << " size " << size;
}

template <class... Ts>
void run(const Case &c, size_t i, size_t size, Ts... ts)
{
    if (i == c.args.size()) {
        compare(c, size, ts...);
        return;
    }
    if constexpr (sizeof...(Ts) < kMaxArgs)
        std::visit([&](auto v) { run(c, i + 1, size, ts..., v); }, c.args[i]);
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // One to three directives (at most kMaxArgs arguments) between runs of ordinary text.
    Case next()
    {
        Case c;
        int directives = pick(1, 3);
        text(c.format);
        for (int d = 0; d < directives; d++) {
            Case one;
            do {
                one = directive();
            } while (c.args.size() + one.args.size() > kMaxArgs);
            c.format += one.format;
            c.args.insert(c.args.end(), one.args.begin(), one.args.end());
            text(c.format);
        }
        return c;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    void text(std::string &out)
    {
        for (int n = pick(0, 5); n > 0; n--) {
            char ch = static_cast<char>(pick(' ', '~'));
            out += ch == '%' ? '=' : ch;
        }
    }

    Case directive()
    {
        for (;;) {
            Case c;
            if (build(c)) return c;
        }
    }

    // One directive, or false when it falls where the engine differs from C printf by design:
    // '#' with o (the "0" is always added) or with x/X of 0, '+' or blank with %p, a null %p
    // left-justified in a wide field, the zero flag with a precision that would widen the field,
    // %.0f (truncates), '#' with f, %f values that need rounding, have "99" after a fraction
    // digit, are -0.0 or not finite, and 'h' values that C would narrow. Never generated: a
    // negative '*' width, '.' without digits, '.*', 'L', 'll', unknown letters.
    bool build(Case &c)
    {
        static const char kLetters[] = "diuoxXcspf%";
        char conv = kLetters[pick(0, sizeof kLetters - 2)];
        if (conv == '%') {
            c.format = "%%";
            return true;
        }
        std::string flags;
        for (char f : {'-', '0', '+', ' ', '#'})
            if (chance(20)) flags += f;
        std::shuffle(flags.begin(), flags.end(), rng_);
        auto has = [&](char f) { return flags.find(f) != std::string::npos; };

        int width = 0;
        std::string width_text;
        int width_kind = pick(0, 9);
        if (width_kind >= 4 && width_kind < 8) {
            width = pick(1, 25);
            width_text = std::to_string(width);
        } else if (width_kind >= 8) {
            width = pick(0, 25);
            width_text = "*";
            c.args.push_back(width);
        }

        int precision = -1;
        std::string precision_text;
        if (chance(50)) {
            precision = conv == 'f' ? pick(1, 9) : pick(0, 12);
            precision_text = (chance(10) ? ".0" : ".") + std::to_string(precision);
        }

        std::string length;
        bool integer = std::strchr("diuoxX", conv) != nullptr;
        if (integer) {
            int k = pick(0, 4);
            length = k == 0 ? "h" : k == 1 ? "l" : "";
        } else if (conv == 'f' && chance(20)) {
            length = "l";
        }

        int prefix_len = 0;
        switch (conv) {
            case 'd':
            case 'i': {
                long v;
                if (length == "h")
                    v = pick(SHRT_MIN, SHRT_MAX);
                else if (length == "l")
                    v = static_cast<long>(wide());
                else
                    v = static_cast<int>(word());
                if (length == "l")
                    c.args.push_back(v);
                else
                    c.args.push_back(static_cast<int>(v));
                if (v < 0 || has('+') || has(' ')) prefix_len = 1;
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long v;
                if (length == "h")
                    v = static_cast<unsigned long>(pick(0, USHRT_MAX));
                else if (length == "l")
                    v = wide();
                else
                    v = word();
                if (length == "l")
                    c.args.push_back(v);
                else
                    c.args.push_back(static_cast<unsigned>(v));
                if (has('#')) {
                    if (conv == 'o' || v == 0) return false;
                    if (conv != 'u') prefix_len = 2;
                }
                break;
            }
            case 'c':
                c.args.push_back(pick(-128, 255));
                break;
            case 's': {
                static const char *const kStrings[] = {
                    "", "a", "eth0", "vlan0.100", "mcast_start failed", "0123456789abcdefghij",
                };
                c.args.push_back(kStrings[pick(0, std::size(kStrings) - 1)]);
                break;
            }
            case 'p': {
                if (has('+') || has(' ')) return false;
                bool null = chance(20);
                if (null && has('-') && width > 5) return false;
                c.args.push_back(
                    null ? nullptr : reinterpret_cast<void *>(static_cast<uintptr_t>(wide() | 1)));
                prefix_len = 2;
                break;
            }
            case 'f': {
                if (has('#')) return false;
                // m / 10^k, nothing to round at the precision, and at most 12 digits printed
                // so the double's own error stays far below the last one (C prints the exact
                // binary value).
                int k = pick(0, 3);
                if (precision >= 0 && precision < k) return false;
                int printed = precision < 0 ? 6 : precision;
                long limit = 1;
                for (int i = pick(1, std::min(9, 12 - printed)) + k; i > 0; i--) limit *= 10;
                long m = std::uniform_int_distribution<long>(0, limit - 1)(rng_);
                double v = static_cast<double>(m);
                for (int i = 0; i < k; i++) v /= 10;
                // Never -0.0: the engine has no negative mark for it.
                c.args.push_back(m != 0 && chance(30) ? -v : v);
                break;
            }
        }
        bool zero_padded = integer || conv == 'p';
        if (zero_padded && has('0') && !has('-') && precision >= 0 &&
            precision + prefix_len > width)
            return false;

        c.format = "%" + flags + width_text + precision_text + length + conv;
        return true;
    }

    // Mostly small values, sometimes the extremes, sometimes any bit pattern.
    uint32_t word()
    {
        switch (pick(0, 5)) {
            case 0:
                return static_cast<uint32_t>(pick(0, 9));
            case 1:
                return static_cast<uint32_t>(pick(-1000, 1000));
            case 2:
                return static_cast<uint32_t>(INT_MIN) + static_cast<uint32_t>(pick(0, 1));
            case 3:
                return static_cast<uint32_t>(INT_MAX) - static_cast<uint32_t>(pick(0, 1));
            default:
                return static_cast<uint32_t>(rng_());
        }
    }
    uint64_t wide()
    {
        switch (pick(0, 3)) {
            case 0:
                return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word())));
            case 1:
                return static_cast<uint64_t>(LONG_MIN) + static_cast<uint64_t>(pick(0, 1));
            default:
                return static_cast<uint64_t>(rng_()) << 32 | rng_();
        }
    }

    std::mt19937 rng_;
};

TEST(LibPrintfDiff, AgreesWithSnprintf)
{
    Generator gen(20240611);
    std::mt19937 sizes(7);
    for (int i = 0; i < 4000; i++) {
        Case c = gen.next();
        run(c, 0, 256);
        if (HasFatalFailure()) return;
        // Again cut short, mostly inside the text (size 1 leaves only the NUL).
        size_t size = std::uniform_int_distribution<size_t>(1, 64)(sizes);
        run(c, 0, size);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
