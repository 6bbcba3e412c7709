/*
 * Appends printf-style text to a std::string: short results pass through a 256-byte stack buffer,
 * longer ones are formatted a second time straight into the string.
 */
#include "lib/base/str_format.h"

#include <cstdio>

void str_vappendf(std::string &out, const char *format, va_list args)
{
    char small[256];
    va_list again;
    // The first vsnprintf consumes args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else {
        size_t at = out.size();
        // The extra byte takes vsnprintf's NUL and is cut off again below.
        out.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

void str_appendf(std::string &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    str_vappendf(out, format, args);
    va_end(args);
}

std::string str_format(const char *format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    str_vappendf(out, format, args);
    va_end(args);
    return out;
}
