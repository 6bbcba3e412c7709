// A test that runs a program of this machine (a judge such as tshark or snmpd, or a tool such as
// ip) looks it up here first: a missing one skips the test visibly, or fails it under CI=true,
// with "missing program: NAME (Debian package PKG)". The package comes from
// tools/test-programs.list, which tools/check_test_programs.py keeps complete.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace need_program {

inline bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The Debian package that brings name, from the list beside tools/deps.sh ("" when unlisted).
inline std::string package_of(const std::string &name)
{
    std::ifstream in(OVRA_SOURCE_DIR "/tools/test-programs.list");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string program, package;
        if (words >> program >> package && program == name) return package;
    }
    return "";
}

// The path of program name: on PATH or in the system folders a root's PATH may lack; "" when
// it is nowhere.
inline std::string path(const std::string &name)
{
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty()) continue;
        std::string p = dir + "/" + name;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

inline std::string missing_text(const std::string &name)
{
    std::string pkg = package_of(name);
    return "missing program: " + name + " (Debian package " +
           (pkg.empty() ? "unknown: add it to tools/test-programs.list" : pkg) + ")";
}

}  // namespace need_program

// In a test body or fixture SetUp: ends the test when program name is missing, skipped (or
// failed under CI=true) with the missing-program line.
#define NEED_PROGRAM(name)                                                                  \
    do {                                                                                    \
        if (need_program::path(name).empty()) {                                             \
            if (need_program::under_ci()) GTEST_FAIL() << need_program::missing_text(name); \
            GTEST_SKIP() << need_program::missing_text(name);                               \
        }                                                                                   \
    } while (0)
