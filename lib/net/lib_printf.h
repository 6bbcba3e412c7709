// The library's printf engine: every log line, reply and configuration line is formatted here.
// Usual conversions plus %r %R (IPv4/IPv6 address) and %P %Q %O (prefixes); see lib_printf.cpp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Flag bits of a directive.
enum : uint8_t {
    LIB_PRINTF_LEFT = 0x01,   // '-'
    LIB_PRINTF_ZERO = 0x02,   // '0'
    LIB_PRINTF_PLUS = 0x04,   // '+'
    LIB_PRINTF_SPACE = 0x08,  // ' '
    LIB_PRINTF_ALT = 0x10,    // '#'
};

// One parsed directive, reset at its '%'.
struct lib_printf_spec {
    uint8_t flags;
    uint8_t width_from_arg;  // the width text began with '*'
    int32_t width;           // 0 when absent (and then the text is left-justified)
    int32_t precision;       // -1 when absent
    uint8_t length;          // 0 none, 1 'h', 2 'l', 3 'L'
    uint8_t letter;          // conversion letter - 'A'
    const char *start;       // the '%'
    const char *end;         // just past the conversion letter
};

// One fetched argument. Integers are kept as magnitude plus sign mark; on this host a long and a
// pointer are 64 bits wide, so the word is too.
struct lib_printf_arg {
    uint8_t negative;
    union {
        uint64_t word;  // integer magnitude, character or pointer
        double dbl;     // absolute value
    };
};

// Writes the conversion between out and end (only what fits) and returns the length of its
// complete text, or a negative value to have the directive copied literally.
using lib_printf_conv_fn = int(char *out, char *end, const lib_printf_spec *spec,
                               const lib_printf_arg *arg);

// Writes prefix and digits of value padded to width and precision; returns the complete length.
using lib_printf_int_emit_fn = int(char *out, char *end, const char *prefix, int prefix_len,
                                   uint64_t value, unsigned base, const char *digits, int width,
                                   int precision);

// Formats into buf, writing at most size - 1 characters and a NUL (nothing when size is 0).
// Returns the length of the complete text without the NUL: a result >= size means truncation.
int lib_vsnprintf(char *buf, size_t size, const char *format, va_list args);
int lib_snprintf(char *buf, size_t size, const char *format, ...);
