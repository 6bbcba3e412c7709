// The children of this process that run a program and have not ended, from /proc: a test tells
// which of the daemons it started still run without knowing their pids; and what /proc/PID/stat
// says of a process.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

// What /proc/PID/stat says of a process: its command name, its state letter ('Z' a zombie, 'X'
// dead) and its parent; state 0 when there is no such process.
struct proc_stat {
    std::string name;
    char state = 0;
    pid_t ppid = 0;
    bool running() const { return state != 0 && state != 'Z' && state != 'X'; }
};

inline proc_stat proc_stat_of(const std::string &pid)
{
    proc_stat out;
    std::string stat = testfile::read("/proc/" + pid + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
        return out;
    out.name = stat.substr(open + 1, close - open - 1);
    out.state = stat[close + 2];
    out.ppid = pid_t(atoi(stat.c_str() + close + 4));
    return out;
}

// Children of this process whose command name (/proc/PID/comm) is name, not yet ended.
inline std::vector<pid_t> live_children(const std::string &name)
{
    std::vector<pid_t> out;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent *e = readdir(dir)) {
        proc_stat st = proc_stat_of(e->d_name);
        if (st.ppid == getpid() && st.name == name && st.state != 'Z')
            out.push_back(pid_t(atoi(e->d_name)));
    }
    closedir(dir);
    return out;
}
