// Golden files: texts a test's output must match byte for byte, kept below tests/ in the source
// tree. OVRA_UPDATE_GOLDEN=1 in a test's environment makes every comparison write the output
// it got into its golden file first (review the change with git diff before committing it).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace testgolden {

// The path of a golden file, rel being below tests/ ("sysmd/golden/ntp.conf").
inline std::string path(const std::string &rel)
{
    return std::string(OVRA_SOURCE_DIR "/tests/") + rel;
}

// The text of a golden file, "" when it does not exist.
inline std::string read(const std::string &rel)
{
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True when the comparisons rewrite the golden files (OVRA_UPDATE_GOLDEN=1).
inline bool updating()
{
    const char *e = std::getenv("OVRA_UPDATE_GOLDEN");
    return e != nullptr && std::strcmp(e, "1") == 0;
}

// Success when got is the text of golden file rel; the failure names the file and its first
// line that differs. While updating, got is written into the file first (its folder made).
inline ::testing::AssertionResult matches(const std::string &rel, const std::string &got)
{
    if (updating()) {
        std::string p = path(rel);
        for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
            mkdir(p.substr(0, at).c_str(), 0755);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << got;
    }
    const std::string want = read(rel);
    if (got == want) return ::testing::AssertionSuccess();
    std::istringstream w(want), g(got);
    std::string wl, gl;
    int n = 1;
    for (;; n++) {
        bool more_w = static_cast<bool>(std::getline(w, wl));
        bool more_g = static_cast<bool>(std::getline(g, gl));
        if (!more_w) wl = "<end>";
        if (!more_g) gl = "<end>";
        if (wl != gl || (!more_w && !more_g)) break;
    }
    return ::testing::AssertionFailure()
           << "output differs from golden file tests/" << rel << " at line " << n
           << " (OVRA_UPDATE_GOLDEN=1 rewrites it)\n  golden: " << wl << "\n  got:    " << gl
           << "\nwhole output:\n"
           << got;
}

}  // namespace testgolden
