// Assertion failure report and process end.
#include "lib/base/lib_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *lib_assert_file_stem(const char *path, char *buf, unsigned size)
{
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    // Searching from base keeps a dot in a directory name from counting.
    const char *dot = std::strrchr(base, '.');
    size_t n = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    // Leaves room for the NUL, so LIB_ASSERT's 64-byte buffer holds at most 63 characters; size
    // must be at least 1.
    if (n >= size) n = size - 1;
    std::memcpy(buf, base, n);
    buf[n] = '\0';
    return buf;
}

void lib_assert_fail(const char *expr, const char *file, int line, const char *func)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    // abort() need not flush open streams, so the message goes out first.
    std::fflush(stderr);
    std::abort();
}
