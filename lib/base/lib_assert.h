// Fatal checks: an assertion names the expression, the source file without its extension and
// the function, then ends the process. Some checks report a fixed line number.
#pragma once

[[noreturn]] void lib_assert_fail(const char *expr, const char *file, int line, const char *func);

// "lib/thread/thread.cpp" -> "thread" (the stem of the source file name).
const char *lib_assert_file_stem(const char *path, char *buf, unsigned size);

#define LIB_ASSERT_AT(expr, file, line)                            \
    do {                                                           \
        if (!(expr)) lib_assert_fail(#expr, file, line, __func__); \
    } while (0)

// Reports the expression text as written, e.g. LIB_ASSERT_TEXT(m != nullptr, "m != NULL", ...).
#define LIB_ASSERT_TEXT(expr, text, file, line)                   \
    do {                                                          \
        if (!(expr)) lib_assert_fail(text, file, line, __func__); \
    } while (0)

#define LIB_ASSERT(expr)                                                                          \
    do {                                                                                          \
        if (!(expr)) {                                                                            \
            char lib_assert_stem_[64];                                                            \
            lib_assert_fail(                                                                      \
                #expr, lib_assert_file_stem(__FILE__, lib_assert_stem_, sizeof lib_assert_stem_), \
                __LINE__, __func__);                                                              \
        }                                                                                         \
    } while (0)
