// printf into C++ strings, with no length limit: what every module's file and program-argument
// builders use instead of a fixed buffer of their own.
#pragma once

#include <cstdarg>
#include <string>

// Appends the formatted text to out.
void str_appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void str_vappendf(std::string &out, const char *format, va_list args);
// The formatted text.
std::string str_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
