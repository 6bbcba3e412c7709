// Reading the record of the recording stand-in (tools/sim/standin): under a system root,
// standin.record holds a line a run, "run name=NAME argc=N arg1=TEXT ... stdin=HEX".
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace standin {

inline std::string record_path(const std::string &root)
{
    return root + "/standin.record";
}

// The whole record under root, "" when nothing ran yet.
inline std::string record(const std::string &root)
{
    std::ifstream in(record_path(root), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The record lines of the runs of program name (of every program when name is empty) whose line
// contains naming (every one when it is empty), in the order they ran.
inline std::vector<std::string> runs(const std::string &root, const std::string &name = "",
                                     const std::string &naming = "")
{
    std::vector<std::string> out;
    std::istringstream in(record(root));
    for (std::string line; std::getline(in, line);)
        if ((name.empty() || line.rfind("run name=" + name + " ", 0) == 0) &&
            (naming.empty() || line.find(naming) != std::string::npos))
            out.push_back(line);
    return out;
}

// A record line's arguments joined by blanks (escapes kept), e.g. "-g 0 -- bob".
inline std::string args_of(const std::string &line)
{
    std::string out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        if (w.rfind("arg", 0) != 0 || w.rfind("argc=", 0) == 0) continue;
        if (!out.empty()) out += ' ';
        out += w.substr(w.find('=') + 1);
    }
    return out;
}

// A record line's standard input, decoded from hex.
inline std::string stdin_of(const std::string &line)
{
    size_t at = line.find(" stdin=");
    std::string hex = at == std::string::npos ? "" : line.substr(at + 7), out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A record line without its stdin part.
inline std::string without_stdin(const std::string &line)
{
    return line.substr(0, line.find(" stdin="));
}

// Waits until the record under root holds text; false at the deadline.
inline bool recorded(const std::string &root, const std::string &text,
                     int ms = testwait::deadline_ms())
{
    return testwait::until([&] { return record(root).find(text) != std::string::npos; }, ms);
}

// Forgets the runs so far.
inline void clear(const std::string &root)
{
    unlink(record_path(root).c_str());
}

}  // namespace standin
