// A whole file as a string, for tests that read what a daemon or a program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testfile {

// The file's bytes; "" when it cannot be read.
inline std::string read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testfile
