// The children of this process that run a program and have not ended, from /proc: a test tells
// which of the daemons it started still run without knowing their pids.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

// Children of this process whose command name (/proc/PID/comm) is name, not yet ended.
inline std::vector<pid_t> live_children(const std::string &name)
{
    std::vector<pid_t> out;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent *e = readdir(dir)) {
        std::string stat = testfile::read(std::string("/proc/") + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        char state = stat[close + 2];
        pid_t ppid = pid_t(atoi(stat.c_str() + close + 4));
        if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == name && state != 'Z')
            out.push_back(pid_t(atoi(e->d_name)));
    }
    closedir(dir);
    return out;
}
