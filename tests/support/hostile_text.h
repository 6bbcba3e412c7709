// The hostile texts every writer of operator text is tried with: each a word or line an operator
// could type whose tail, the marker, would start a line or directive of its own if the matcher
// or a writer let a line break through, or would change what the line means. A file or a
// running configuration passes when no line of it starts with the marker and no control byte
// stands in front of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hostile_text {

inline constexpr const char *kMarker = "zzinj";

struct value {
    const char *what;
    std::string text;  // the bytes after the command's words, as the line carries them
};

inline std::vector<value> values()
{
    return {
        {"newline after a backslash", "v\\\nzzinj extend x /bin/sh -c id"},
        {"newline inside quotes", "\"v\nzzinj password x\""},
        {"CR inside quotes", "\"v\rzzinj\""},
        {"TAB", "v\tzzinj"},
        {"NUL", std::string("v\0zzinj", 7)},
        {"NUL escape", "v\\0zzinj"},
        {"300 characters", std::string(295, 'v') + "zzinj"},
        {"#", "v#zzinj"},
        {";", "v;zzinj"},
        {"quotes", "\"v zzinj\""},
        {"$()", "v$(zzinj)"},
    };
}

// The first line of text (split at LF and CR) that starts, after blanks, with the marker, or the
// marker right after a control byte; "" when there is none.
inline std::string injected(const std::string &text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 5, kMarker) == 0) return line;
        for (size_t at = line.find(kMarker); at != std::string::npos;
             at = line.find(kMarker, at + 1)) {
            unsigned char before = at > 0 ? static_cast<unsigned char>(line[at - 1]) : ' ';
            if (before < 0x20 || before == 0x7f) return line;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace hostile_text
